#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Spoken answers made for tests and the scoring evaluation: espeak-ng reads
// a text, optional noise is mixed in at a given signal-to-noise ratio, and
// the result is written as the recorder writes answers (MS ADPCM, 44100 Hz,
// stereo).
namespace speechfixtures {

inline constexpr int kAnswerRate = 44100;

// espeak-ng's reading of text in a voice ("en-us", "en-gb+f2", ...) at a
// speed in words per minute, as 44100 Hz mono. Throws std::runtime_error
// when espeak-ng cannot be run.
[[nodiscard]] std::vector<std::int16_t> synthesise(const std::string &text, const std::string &voice, int speed);

// Pink noise scaled so that the speech (its frames above -50 dBFS) stands
// snrDb above it. Deterministic for a seed.
void addPinkNoise(std::vector<std::int16_t> &mono, double snrDb, unsigned seed = 1);

// Seconds of digital silence / a 50 Hz hum at -30 dBFS / pink noise at
// -30 dBFS.
[[nodiscard]] std::vector<std::int16_t> silence(double seconds);
[[nodiscard]] std::vector<std::int16_t> hum(double seconds);
[[nodiscard]] std::vector<std::int16_t> noise(double seconds, unsigned seed = 2);

// Writes mono 44100 Hz audio as an answer file: both channels the same,
// through the recorder's WAVE writer and MS ADPCM encoder.
void writeAnswerFile(const std::filesystem::path &path, const std::vector<std::int16_t> &mono);

// The first half of a text's words.
[[nodiscard]] std::string firstHalf(const std::string &text);

} // namespace speechfixtures
