#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

// Reading an answer file for the recogniser: a RIFF WAVE file in MS ADPCM
// (as the recorder writes answers) or 16-bit PCM, mixed to mono and
// resampled to 16 kHz. Any thread; no shared state.
namespace scoring {

inline constexpr int kRecogniserRate = 16000;

struct MonoAudio {
    std::vector<std::int16_t> samples; // 16 kHz mono
    [[nodiscard]] double seconds() const { return double(samples.size()) / kRecogniserRate; }
};

// Decoded file contents before resampling: interleaved 16-bit frames.
struct DecodedWave {
    int channels = 0;
    int sampleRate = 0;
    std::vector<std::int16_t> interleaved;
};

// Parses WAVE bytes. Throws ScoringError naming what is wrong ("not a WAVE
// file", "no audio data", an unsupported or damaged format); never trusts a
// chunk size it reads.
[[nodiscard]] DecodedWave decodeWave(std::span<const std::uint8_t> bytes);

// Averages the channels of interleaved frames.
[[nodiscard]] std::vector<std::int16_t> mixToMono(std::span<const std::int16_t> interleaved, int channels);

// Reads, decodes, mixes and resamples an answer file. Errors name the file.
[[nodiscard]] MonoAudio readAnswerAudio(const std::filesystem::path &path);

} // namespace scoring
