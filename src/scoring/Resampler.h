#pragma once

#include <cstdint>
#include <span>
#include <vector>

// Sample-rate conversion of 16-bit mono audio over libsoxr (high quality).
// Any thread; each call is independent.
namespace scoring {

// Returns the input converted from inRate to outRate (a copy when they are
// equal). Throws ScoringError when the resampler fails.
[[nodiscard]] std::vector<std::int16_t> resample(std::span<const std::int16_t> mono, int inRate, int outRate);

} // namespace scoring
