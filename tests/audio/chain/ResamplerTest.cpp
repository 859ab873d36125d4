#include "audio/chain/Resampler.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <cstdlib>

using audio::Resampler;

namespace {

std::vector<std::int16_t> stereoTones(std::size_t frames, double rate, double leftHz, double rightHz,
                                      std::size_t silentFrames = 0)
{
    std::vector<std::int16_t> out(frames * 2);
    for (std::size_t i = silentFrames; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        out[2 * i] = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * M_PI * leftHz * t)));
        out[2 * i + 1] = static_cast<std::int16_t>(std::lround(10000 * std::sin(2 * M_PI * rightHz * t)));
    }
    return out;
}

template <typename T>
double toneAmplitude(const std::vector<T> &x, std::size_t channels, std::size_t channel, double hz, double rate)
{
    const std::size_t frames = x.size() / channels;
    double re = 0;
    double im = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double v = x[i * channels + channel];
        re += v * std::cos(2 * M_PI * hz * static_cast<double>(i) / rate);
        im += v * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(frames);
}

} // namespace

// A stream fed in uneven pieces comes out as long as it went in, with each
// channel's tone at its frequency and level, and the same as the stream
// converted in one piece.
TEST(ResamplerTest, StreamKeepsLengthTonesAndChannels)
{
    const std::size_t frames = 48000 * 2;
    const auto in = stereoTones(frames, 48000, 300, 1000);

    Resampler pieces(48000, 44100, 2);
    std::vector<std::int16_t> out;
    std::size_t at = 0;
    for (std::size_t step = 1; at < frames; step = step * 7 % 4093 + 1) {
        const std::size_t n = std::min(step, frames - at);
        pieces.process(in.data() + 2 * at, n, out);
        at += n;
    }
    pieces.flush(out);
    EXPECT_EQ(out.size(), 2u * 88200u);

    Resampler whole(48000, 44100, 2);
    std::vector<std::int16_t> once;
    whole.process(in.data(), frames, once);
    whole.flush(once);
    ASSERT_EQ(once.size(), out.size());
    int worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        worst = std::max(worst, std::abs(out[i] - once[i]));
    EXPECT_LE(worst, 2) << "rounding only";

    // Leave out the edges, where the tones start and stop abruptly.
    const std::vector<std::int16_t> body(out.begin() + 2 * 2205, out.end() - 2 * 2205);
    EXPECT_NEAR(toneAmplitude(body, 2, 0, 300, 44100), 10000, 100);
    EXPECT_NEAR(toneAmplitude(body, 2, 1, 1000, 44100), 10000, 100);
    EXPECT_LT(toneAmplitude(body, 2, 0, 1000, 44100), 20) << "channels kept apart";
    EXPECT_LT(toneAmplitude(body, 2, 1, 300, 44100), 20);
    EXPECT_LT(toneAmplitude(body, 2, 0, 300 * 48000.0 / 44100, 44100), 200) << "converted at the right ratio";
}

// Input and output start together: a sound that begins half a second in
// begins half a second into the output, at either direction of conversion.
TEST(ResamplerTest, NoDelayIsAdded)
{
    for (const auto &[from, to] : {std::pair{22050.0, 44100.0}, std::pair{48000.0, 44100.0}}) {
        SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
        const auto in = stereoTones(static_cast<std::size_t>(from), from, 1000, 1000, static_cast<std::size_t>(from / 2));
        Resampler r(from, to, 2);
        std::vector<std::int16_t> out;
        r.process(in.data(), in.size() / 2, out);
        r.flush(out);
        ASSERT_EQ(out.size() / 2, static_cast<std::size_t>(to));
        std::size_t first = 0;
        while (first < out.size() / 2 && std::abs(out[2 * first]) < 3000)
            ++first;
        EXPECT_NEAR(static_cast<double>(first) / to, 0.5, 0.001);
    }
}

// Whole pieces of float sound, mono, down to 16 kHz (as answers are
// scored).
TEST(ResamplerTest, OneShotFloatConversion)
{
    std::vector<float> in(44100);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = 0.5f * static_cast<float>(std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100));
    const std::vector<float> out = audio::resample(in, 1, 44100, 16000);
    ASSERT_EQ(out.size(), 16000u);
    const std::vector<float> body(out.begin() + 800, out.end() - 800);
    EXPECT_NEAR(toneAmplitude(body, 1, 0, 440, 16000), 0.5, 0.01);
    EXPECT_TRUE(audio::resample({}, 1, 44100, 16000).empty());
}

// Whole pieces of 16-bit sound, as answers are read for scoring: a second
// at 44100 Hz gives a second at 16000 Hz, within rounding of what libsoxr's
// own one-shot conversion gives (the scores were tuned on that), and equal
// rates give the input back untouched.
TEST(ResamplerTest, OneShotSixteenBitConversion)
{
    std::vector<std::int16_t> in(44100);
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<std::int16_t>(std::lround(9000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / 44100)
                                                      + 3000 * std::sin(2 * M_PI * 3100 * static_cast<double>(i) / 44100)));
    const std::vector<std::int16_t> out = audio::resample16(in, 1, 44100, 16000);
    ASSERT_EQ(out.size(), 16000u);
    const std::vector<std::int16_t> body(out.begin() + 800, out.end() - 800);
    EXPECT_NEAR(toneAmplitude(body, 1, 0, 440, 16000), 9000, 90);
    EXPECT_NEAR(toneAmplitude(body, 1, 0, 3100, 16000), 3000, 30);
    // The same samples every time: an answer scored twice scores the same.
    EXPECT_EQ(audio::resample16(in, 1, 44100, 16000), out);

    std::vector<std::int16_t> reference(16000 + 16);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    ASSERT_EQ(soxr_oneshot(44100, 16000, 1, in.data(), in.size(), nullptr, reference.data(), reference.size(), &done,
                           &io, &quality, nullptr),
              nullptr);
    ASSERT_EQ(done, out.size());
    int worst = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
        worst = std::max(worst, std::abs(out[i] - reference[i]));
    EXPECT_LE(worst, 2) << "rounding only";

    const std::vector<std::int16_t> stereo = {1, -2, 300, -400, 32767, -32768};
    EXPECT_EQ(audio::resample16(stereo, 2, 16000, 16000), stereo);
    EXPECT_TRUE(audio::resample16({}, 1, 44100, 16000).empty());
    EXPECT_THROW((void)audio::resample16(stereo, 0, 44100, 16000), audio::ResamplerError);
}

TEST(ResamplerTest, MisuseIsRefused)
{
    EXPECT_THROW(Resampler(0, 44100, 2), audio::ResamplerError);
    EXPECT_THROW(Resampler(44100, 48000, 0), audio::ResamplerError);

    Resampler ints(48000, 44100, 1);
    std::vector<float> floats;
    const float f[4] = {};
    EXPECT_THROW(ints.process(f, 4, floats), audio::ResamplerError) << "sample type differs";
    std::vector<std::int16_t> out;
    ints.flush(out);
    const std::int16_t s[4] = {};
    EXPECT_THROW(ints.process(s, 4, out), audio::ResamplerError) << "input already ended";
}
