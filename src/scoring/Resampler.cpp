/*
 * Converts 16-bit mono samples between rates with one high-quality libsoxr oneshot call, into a
 * buffer sized from the rate ratio and trimmed to what was written.
 */
#include "scoring/Resampler.h"

#include "scoring/ScoringError.h"

#include <soxr.h>

#include <cmath>
#include <string>

namespace scoring {

std::vector<std::int16_t> resample(std::span<const std::int16_t> mono, int inRate, int outRate)
{
    if (inRate == outRate || mono.empty())
        return {mono.begin(), mono.end()};
    // Room for the exact ratio plus slack: 44100 samples from 44100 to 16000 Hz gives 16016.
    const std::size_t outCapacity = std::size_t(std::ceil(double(mono.size()) * outRate / inRate)) + 16;
    std::vector<std::int16_t> out(outCapacity);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    const soxr_error_t error = soxr_oneshot(inRate, outRate, 1, mono.data(), mono.size(), nullptr, out.data(),
                                            out.size(), &done, &io, &quality, nullptr);
    if (error)
        throw ScoringError(std::string("resampling failed: ") + error);
    out.resize(done);
    return out;
}

} // namespace scoring
