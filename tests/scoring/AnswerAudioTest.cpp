/*
 * Checks how answer audio is read. A local builder writes 16-bit PCM WAVE bytes in memory, and
 * decodeWave, mixToMono and audio::resample16 are checked on those bytes. readAnswerAudio is
 * checked on files written by the speech fixtures, where it must give 16 kHz mono equal to
 * decoding the whole file at once. Damaged headers, cut-off data, missing files and folders must
 * end in a ScoringError with a readable message.
 */
#include "SpeechFixtures.h"

#include "audio/chain/Resampler.h"
#include "scoring/AnswerAudio.h"
#include "scoring/AnswerScorer.h"
#include "scoring/ScoringError.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

using namespace scoring;

namespace {

// Builds a canonical 44-byte PCM WAVE header: the RIFF size is 36 plus the data bytes, the format
// tag is 1 and there are 16 bits per sample, followed by the samples interleaved as given. For
// example, 4 mono samples give 8 data bytes, a RIFF size of 44 and 52 bytes in all. Bits per
// sample sits at byte 34 and the fmt chunk size at bytes 16 to 19; the damage test overwrites
// both.
std::vector<std::uint8_t> pcmWave(const std::vector<std::int16_t> &samples, int rate, int channels)
{
    // Appends the low n bytes of v, least significant first, because every WAVE field is
    // little-endian.
    auto le = [](std::vector<std::uint8_t> &b, std::uint32_t v, int n) {
        for (int i = 0; i < n; ++i)
            b.push_back(std::uint8_t(v >> (8 * i)));
    };
    std::vector<std::uint8_t> b{'R', 'I', 'F', 'F'};
    le(b, 36 + std::uint32_t(samples.size() * 2), 4);
    for (char c : std::string("WAVEfmt "))
        b.push_back(std::uint8_t(c));
    le(b, 16, 4);
    le(b, 1, 2);
    le(b, std::uint32_t(channels), 2);
    le(b, std::uint32_t(rate), 4);
    le(b, std::uint32_t(rate * channels * 2), 4);
    le(b, std::uint32_t(channels * 2), 2);
    le(b, 16, 2);
    for (char c : std::string("data"))
        b.push_back(std::uint8_t(c));
    le(b, std::uint32_t(samples.size() * 2), 4);
    for (std::int16_t s : samples)
        le(b, std::uint16_t(s), 2);
    return b;
}

// Returns the message of the ScoringError that decoding throws, or "no error" when decoding
// succeeds, so a wrong expectation shows up as a string mismatch; other exception types are not
// caught.
std::string errorOf(const std::vector<std::uint8_t> &bytes)
{
    try {
        (void)decodeWave(bytes);
    } catch (const ScoringError &e) {
        return e.what();
    }
    return "no error";
}

} // namespace

TEST(AnswerAudioTest, AnAnswerFileRoundTripsToSixteenKilohertzMono)
{
    QTemporaryDir dir;
    std::vector<std::int16_t> tone(speechfixtures::kAnswerRate); // one second of 1 kHz
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = std::int16_t(8000 * std::sin(2 * M_PI * 1000.0 * double(i) / speechfixtures::kAnswerRate));
    const std::string path = dir.filePath(QStringLiteral("a.wav")).toStdString();
    speechfixtures::writeAnswerFile(path, tone);

    const MonoAudio audio = readAnswerAudio(path);
    // Whole ADPCM blocks: the last one is padded, so up to 2035 frames more.
    EXPECT_GE(audio.samples.size(), 16000u);
    // The padding bound in 16 kHz samples is 2036 × 16000 / 44100, which is 738 in integer
    // division, so at most 16740 samples are allowed, with 2 of slack.
    EXPECT_LE(audio.samples.size(), 16000u + 2036u * 16000u / 44100u + 2u);
    // Still a 1 kHz tone of the same level: count zero crossings and power.
    int crossings = 0;
    double power = 0;
    // The window from 1000 to 15000 keeps clear of the first 1000 samples and of everything past
    // one second, where the padding lies.
    for (std::size_t i = 1000; i < 15000; ++i) {
        crossings += (audio.samples[i - 1] < 0) != (audio.samples[i] < 0);
        power += double(audio.samples[i]) * audio.samples[i];
    }
    // 14000 samples at 16 kHz last 0.875 s, which is 875 cycles of 1 kHz with two sign changes
    // each, so about 1750 crossings.
    EXPECT_NEAR(crossings, 2 * 1000 * 14000 / 16000, 20);
    // The RMS of a sine of amplitude 8000 is 8000/√2, about 5657; the 300 of leeway covers coding
    // and resampling error.
    EXPECT_NEAR(std::sqrt(power / 14000), 8000 / std::sqrt(2.0), 300);
}

TEST(AnswerAudioTest, AnAnswerReadPieceByPieceIsTheWholeFileDecodedAtOnce)
{
    // The reader decodes, mixes and resamples a few thousand samples at a
    // time; what it gives must be what the whole file gives in one go, for
    // the recorder's files and for PCM of any rate, channels and length.
    auto wholeAtOnce = [](const std::string &path) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const DecodedWave w = decodeWave(bytes);
        return audio::resample16(mixToMono(w.interleaved, w.channels), 1, w.sampleRate, kRecogniserRate);
    };
    // A repeatable test signal: a chirp whose frequency rises with i, plus noise from a linear
    // congruential generator. seed >> 20 lies between 0 and 4095, so the noise runs from -2048 to
    // 2047 and the sum stays within ±8047, inside int16.
    auto signal = [](std::size_t n, unsigned seed) {
        std::vector<std::int16_t> v(n);
        for (std::size_t i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            v[i] = std::int16_t(6000 * std::sin(double(i) * double(i) * 1e-6) + int(seed >> 20) - 2048);
        }
        return v;
    };
    QTemporaryDir dir;
    const std::string answer = dir.filePath(QStringLiteral("answer.wav")).toStdString();
    // An odd tail of 777 frames past three seconds.
    speechfixtures::writeAnswerFile(answer, signal(3 * speechfixtures::kAnswerRate + 777, 1));
    const std::vector<std::int16_t> expected = wholeAtOnce(answer);
    EXPECT_GT(expected.size(), 3u * 16000u);
    // The samples must be equal one for one, not merely close.
    EXPECT_EQ(readAnswerAudio(answer).samples, expected);

    struct Pcm {
        int rate;
        int channels;
        std::size_t frames;
    };
    // The cases are 13 frames past a multiple of 4096, an exact multiple, an odd length, a single
    // frame and three channels, at rates below, above and equal to 16 kHz.
    for (const Pcm &p : {Pcm{22050, 1, 4096 * 5 + 13}, Pcm{48000, 2, 4096 * 3}, Pcm{16000, 2, 9999}, Pcm{8000, 3, 1}}) {
        const std::string path = dir.filePath(QStringLiteral("pcm.wav")).toStdString();
        // Each buffer holds frames × channels samples, interleaved.
        const std::vector<std::uint8_t> bytes = pcmWave(signal(p.frames * std::size_t(p.channels), 2), p.rate, p.channels);
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before it is read; every case overwrites the same path.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        EXPECT_EQ(readAnswerAudio(path).samples, wholeAtOnce(path)) << p.rate << " Hz, " << p.channels << " channels";
    }
}

TEST(AnswerAudioTest, StereoPcmIsMixedAndTruncatedDataIsReadAsFarAsItGoes)
{
    std::vector<std::int16_t> frames{1000, 3000, -2000, -4000, 7, 9};
    std::vector<std::uint8_t> bytes = pcmWave(frames, 16000, 2);
    // Six interleaved samples in two channels make three frames.
    const DecodedWave w = decodeWave(bytes);
    EXPECT_EQ(w.channels, 2);
    // Mixing averages each frame: (1000+3000)/2, (-2000-4000)/2 and (7+9)/2.
    EXPECT_EQ(mixToMono(w.interleaved, w.channels), (std::vector<std::int16_t>{2000, -3000, 8}));
    bytes.resize(bytes.size() - 4); // recording cut off: data size larger than the file
    // Dropping 4 of the 12 data bytes leaves 8 bytes, which is 4 samples, while the header still
    // claims 12.
    EXPECT_EQ(decodeWave(bytes).interleaved.size(), 4u);
}

TEST(AnswerAudioTest, DamagedFilesGiveAClearErrorNotACrash)
{
    // Five bytes cannot hold the RIFF and WAVE tags.
    EXPECT_EQ(errorOf({'h', 'e', 'l', 'l', 'o'}), "not a WAVE file");
    std::vector<std::uint8_t> pcm = pcmWave({1, 2, 3, 4}, 16000, 1);
    // The first 36 bytes end with the fmt chunk, so no data chunk follows.
    std::vector<std::uint8_t> noData(pcm.begin(), pcm.begin() + 36);
    EXPECT_EQ(errorOf(noData), "no audio data");
    std::vector<std::uint8_t> eightBit = pcm;
    // Bits per sample goes from 16 to 8.
    eightBit[34] = 8;
    EXPECT_EQ(errorOf(eightBit), "unsupported PCM format (16-bit PCM or MS ADPCM expected)");
    std::vector<std::uint8_t> huge = pcm;
    // With a fmt size of 0x7FFFFFFF, skipping the fmt chunk goes past the end, and the decoder
    // reports that it found no data chunk.
    huge[16] = 0xFF; huge[17] = 0xFF; huge[18] = 0xFF; huge[19] = 0x7F; // fmt size beyond the file
    EXPECT_EQ(errorOf(huge), "no audio data");

    // An answer file whose ADPCM header is damaged: the recorder's format
    // with a block size too small for its channels.
    QTemporaryDir dir;
    const std::string path = dir.filePath(QStringLiteral("bad.wav")).toStdString();
    speechfixtures::writeAnswerFile(path, std::vector<std::int16_t>(44100, 0));
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // The RIFF header takes 12 bytes and the fmt chunk header 8; the format tag, channels, rate
    // and byte rate take 12 more, giving offset 32.
    f.seekp(12 + 8 + 12); // nBlockAlign in "fmt "
    // Block align 4, written little-endian.
    const char tiny[2] = {4, 0};
    f.write(tiny, 2);
    f.close();
    try {
        (void)scoreAnswerFile(path, QStringLiteral("hello world"), TaskKind::Reading);
        ADD_FAILURE() << "no error";
    } catch (const ScoringError &e) {
        // rfind at position 0 is a starts-with test: the message begins with the file name and
        // then describes the damage.
        EXPECT_EQ(std::string(e.what()).rfind("bad.wav: damaged MS ADPCM format: ", 0), 0u) << e.what();
    }
    try {
        (void)readAnswerAudio(dir.filePath(QStringLiteral("missing.wav")).toStdString());
        ADD_FAILURE() << "no error";
    } catch (const ScoringError &e) {
        EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos);
    }
    // A folder named like an answer opens as a stream but has no size.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.wav")));
    try {
        (void)readAnswerAudio(dir.filePath(QStringLiteral("folder.wav")).toStdString());
        ADD_FAILURE() << "no error";
    } catch (const ScoringError &e) {
        EXPECT_NE(std::string(e.what()).find("cannot open"), std::string::npos) << e.what();
    }
}
