/*
 * Builds 16-bit mono test audio at kAnswerRate and writes it out as answer files. Speech comes
 * from espeak-ng through a temporary WAVE file, which is decoded, mixed to one channel and
 * resampled. Noise, hum and mixing levels come from a few local helpers that measure RMS and set
 * levels against a full scale of 32768. writeAnswerFile copies the mono signal into both channels
 * and encodes it as MS ADPCM. Only kAnswerRate is shared, and each noise source gives the same
 * samples for the same seed.
 */
#include "SpeechFixtures.h"

#include "audio/wavefile/MMWaveIO.h"
#include "audio/codec/MSAdpcm.h"
#include "scoring/AnswerAudio.h"
#include "audio/chain/Resampler.h"

#include <QProcess>
#include <QTemporaryDir>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <stdexcept>

namespace speechfixtures {

std::vector<std::int16_t> synthesise(const std::string &text, const std::string &voice, int speed)
{
    // The directory and the WAVE file in it are removed when dir goes out of scope, so the file
    // must be read into memory before the function returns.
    QTemporaryDir dir;
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    espeak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), QString::fromStdString(voice),
                                               QStringLiteral("-s"), QString::number(speed),
                                               QStringLiteral("-w"), wav, QString::fromStdString(text)});
    // A timeout and a non-zero exit status both throw, so a missing or failing espeak-ng never
    // comes back as an empty vector.
    if (!espeak.waitForFinished(60000) || espeak.exitCode() != 0)
        throw std::runtime_error("espeak-ng failed for voice " + voice);
    std::ifstream in(wav.toStdString(), std::ios::binary);
    // The extra parentheses around the first iterator make this a variable definition rather than
    // a function declaration.
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const scoring::DecodedWave decoded = scoring::decodeWave(bytes);
    // The channels are mixed down before resampling, so the samples go from the rate espeak-ng
    // wrote to kAnswerRate as a single mono stream.
    return audio::resample16(scoring::mixToMono(decoded.interleaved, decoded.channels), 1, decoded.sampleRate,
                             kAnswerRate);
}

namespace {

// Sums three one-pole low-pass filters of Gaussian white noise plus a direct white term. The level
// is not normalised, so callers rescale it by rms. The same seed repeats the sequence within one
// standard library.
std::vector<double> pink(std::size_t n, unsigned seed)
{
    // Paul Kellet's economy filter over white noise.
    std::mt19937 rng(seed);
    std::normal_distribution<double> white(0.0, 1.0);
    std::vector<double> out(n);
    double b0 = 0, b1 = 0, b2 = 0;
    for (double &v : out) {
        const double w = white(rng);
        b0 = 0.99765 * b0 + w * 0.0990460;
        b1 = 0.96300 * b1 + w * 0.2965164;
        b2 = 0.57000 * b2 + w * 1.0526913;
        v = b0 + b1 + b2 + w * 0.1848;
    }
    return out;
}

double rms(const std::vector<double> &v)
{
    double s = 0;
    for (double x : v)
        s += x * x;
    // Empty input gives 0 instead of dividing by zero.
    return v.empty() ? 0 : std::sqrt(s / double(v.size()));
}

std::int16_t clip(double v)
{
    // Clamping before rounding keeps the cast in range: 40000.0 becomes 32767 and -40000.0 becomes
    // -32768.
    return std::int16_t(std::lround(std::clamp(v, -32768.0, 32767.0)));
}

std::vector<std::int16_t> scaled(const std::vector<double> &v, double targetDbfs)
{
    // Sets the RMS to targetDbfs below full scale. For example, -30 dBFS gives an RMS of about
    // 32768 × 0.0316 ≈ 1036. The 1e-9 floor avoids dividing by zero, and all-zero input stays all
    // zeros.
    const double gain = 32768.0 * std::pow(10.0, targetDbfs / 20.0) / std::max(rms(v), 1e-9);
    std::vector<std::int16_t> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = clip(v[i] * gain);
    return out;
}

} // namespace

void addPinkNoise(std::vector<std::int16_t> &mono, double snrDb, unsigned seed)
{
    // Speech power over 10 ms frames that hold speech, so the silences
    // between words do not dilute it.
    constexpr std::size_t frame = kAnswerRate / 100;
    double power = 0;
    std::size_t counted = 0;
    for (std::size_t f = 0; f + frame <= mono.size(); f += frame) {
        double s = 0;
        for (std::size_t i = f; i < f + frame; ++i)
            s += double(mono[i]) * mono[i];
        s /= frame;
        // The threshold is the mean square of a -50 dBFS level: 32768 × 10^-2.5 ≈ 103.6, squared ≈
        // 10737. Quieter frames count as silence.
        if (s > std::pow(32768.0 * std::pow(10.0, -50.0 / 20.0), 2)) {
            power += s;
            ++counted;
        }
    }
    // Input with no frame above the threshold, such as pure silence, is left unchanged and gets no
    // noise.
    if (counted == 0)
        return;
    const double speechRms = std::sqrt(power / double(counted));
    std::vector<double> n = pink(mono.size(), seed);
    // The noise RMS is set to speechRms / 10^(snrDb/20). For example, at 10 dB that is speechRms /
    // 3.16.
    const double gain = speechRms / std::pow(10.0, snrDb / 20.0) / std::max(rms(n), 1e-9);
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = clip(mono[i] + n[i] * gain);
}

std::vector<std::int16_t> silence(double seconds)
{
    // The length is truncated: 0.5 s gives 22050 samples.
    return std::vector<std::int16_t>(std::size_t(seconds * kAnswerRate), 0);
}

std::vector<std::int16_t> hum(double seconds)
{
    std::vector<double> v(std::size_t(seconds * kAnswerRate));
    for (std::size_t i = 0; i < v.size(); ++i)
        v[i] = std::sin(2 * M_PI * 50.0 * double(i) / kAnswerRate) + 0.3 * std::sin(2 * M_PI * 150.0 * double(i) / kAnswerRate);
    return scaled(v, -30.0);
}

std::vector<std::int16_t> noise(double seconds, unsigned seed)
{
    return scaled(pink(std::size_t(seconds * kAnswerRate), seed), -30.0);
}

void writeAnswerFile(const std::filesystem::path &path, const std::vector<std::int16_t> &mono)
{
    // Interleaved left/right pairs, with both channels identical.
    std::vector<std::int16_t> stereo(mono.size() * 2);
    for (std::size_t i = 0; i < mono.size(); ++i)
        stereo[2 * i] = stereo[2 * i + 1] = mono[i];
    const WaveFormatPtr format = msadpcm::answerFormat();
    const std::vector<std::uint8_t> blocks = msadpcm::encode(stereo, 2, format->nBlockAlign, 1);
    auto io = wioCreateFile(path, format.get());
    if (!io)
        throw std::runtime_error("cannot create " + path.string());
    // An empty input skips the write, but the file is still created and closed. A write result of
    // zero or less counts as failure.
    if (!blocks.empty() && wioWriteData(*io, blocks.data(), std::int32_t(blocks.size())) <= 0)
        throw std::runtime_error("cannot write " + path.string());
    if (!wioCloseFile(*io))
        throw std::runtime_error("cannot finish " + path.string());
}

std::string firstHalf(const std::string &text)
{
    std::istringstream in(text);
    // Splits on any whitespace.
    std::vector<std::string> words{std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
    std::string out;
    for (std::size_t i = 0; i < words.size() / 2; ++i)
        out += (i ? " " : "") + words[i];
    return out;
}

} // namespace speechfixtures
