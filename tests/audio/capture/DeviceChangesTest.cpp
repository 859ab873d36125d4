// The real capture path on microphones that are not the one the recorder
// asks for: a headset that records only 48000 Hz mono or 22050 Hz stereo,
// one that is plugged in after the first recorder was built, and one that
// is unplugged while it records. Each test points alsa-lib at the paced
// virtual microphone in the layout it needs; PortAudio reads the
// configuration again for every recorder built.

#include "AudioTestUtil.h"
#include "SoundServer.h"
#include "TestUtil.h"
#include "audio/wavefile/MMWRec.h"
#include "audio/codec/MSAdpcm.h"
#include "platform/ErrorDisplay.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

using namespace audiotest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Amplitude of the tone at `hz` in one channel of interleaved stereo.
double toneAmplitude(const std::vector<std::int16_t> &stereo, int channel, double hz, double rate)
{
    const std::size_t frames = stereo.size() / 2;
    double re = 0;
    double im = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const double x = stereo[2 * i + static_cast<std::size_t>(channel)];
        re += x * std::cos(2 * M_PI * hz * static_cast<double>(i) / rate);
        im += x * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate);
    }
    return 2 * std::hypot(re, im) / static_cast<double>(frames);
}

struct Answer {
    std::string bytes;
    std::vector<std::int16_t> pcm; // decoded, interleaved stereo
};

// Reads an answer file and decodes its ADPCM with our decoder.
Answer readAnswer(const fs::path &p)
{
    Answer a;
    a.bytes = testutil::readFile(p);
    if (a.bytes.size() < 90)
        return a;
    const std::uint32_t n = le32(a.bytes, 74);
    if (a.bytes.size() < 78u + n)
        return a;
    auto fmt = msadpcm::answerFormat();
    msadpcm::Decoder dec(msadpcm::parseFormat(fmt.get()));
    const std::vector<std::uint8_t> data(a.bytes.begin() + 78, a.bytes.begin() + 78 + n);
    a.pcm = dec.decode(data);
    return a;
}

class DeviceChangesTest : public ::testing::Test
{
protected:
    testutil::TempDataHome home;

    DeviceChangesTest()
    {
        fs::create_directories(home.driveC() / "recording");
        testutil::clearShown();
    }

    // Records from the microphone for about `seconds` and returns how long
    // the recorder ran, from Start to Stop.
    static double record(TMMWaveRecorder &recorder, const char *name, double seconds)
    {
        recorder.ApplyAnswerLayout();
        recorder.Wave()->SetFileName(QStringLiteral("c:\\recording\\") + QString::fromLatin1(name));
        const auto started = Clock::now();
        platform::guarded([&] { recorder.Start(); });
        const auto running = Clock::now();
        platform::processMessagesUntil(started + std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
        const auto stopping = Clock::now();
        platform::guarded([&] { recorder.Stop(); });
        std::printf("start took %.3f s, stop %.3f s\n", std::chrono::duration<double>(running - started).count(),
                    std::chrono::duration<double>(Clock::now() - stopping).count());
        return std::chrono::duration<double>(Clock::now() - started).count();
    }
};

} // namespace

// A headset that records only 48000 Hz mono, and a card that records only
// 22050 Hz stereo: the answer is 44100 Hz stereo all the same, lasts as long
// as the recording did, and holds the microphone's tones where they were.
TEST_F(DeviceChangesTest, MicrophonesOfOtherRatesAndChannelsAreConverted)
{
    struct Case {
        testutil::MicrophoneLayout layout;
        double leftHz;
        double rightHz; // 0: the left channel's tone on both
    };
    for (const Case &c : {Case{{48000, 1, 0}, 300, 0}, Case{{22050, 2, 0}, 300, 450}}) {
        SCOPED_TRACE(std::to_string(c.layout.rate) + " Hz, " + std::to_string(c.layout.channels) + " channel(s)");
        const testutil::VirtualMicrophone mic(home.path(), c.layout);
        TMMWaveRecorder recorder;
        ASSERT_GE(recorder.WaveIn()->DeviceCount(), 1);
        const double ran = record(recorder, "converted.wav", 2.5);
        ASSERT_TRUE(testutil::shownErrors().empty()) << testutil::shownErrors().front().text.toStdString();
        EXPECT_EQ(recorder.State(), wsClosed);

        const Answer a = readAnswer(home.driveC() / "recording" / "converted.wav");
        ASSERT_FALSE(a.pcm.empty());
        EXPECT_EQ(le16(a.bytes, 22), 2) << "stereo";
        EXPECT_EQ(le32(a.bytes, 24), 44100u);
        const double seconds = static_cast<double>(a.pcm.size()) / 2 / 44100;
        std::printf("%d Hz x%d: recorded %.2f s in %.2f s\n", c.layout.rate, c.layout.channels, seconds, ran);
        EXPECT_NEAR(seconds, ran, 0.3);

        // Skip the first tenth of a second (the converter's settling).
        const std::vector<std::int16_t> body(a.pcm.begin() + 2 * 4410, a.pcm.end());
        const double rightHz = c.rightHz > 0 ? c.rightHz : c.leftHz;
        const double otherLeft = c.leftHz == 300 ? 450 : 300;
        // The microphone's tones have an amplitude of 8000.
        EXPECT_NEAR(toneAmplitude(body, 0, c.leftHz, 44100), 8000, 800);
        EXPECT_NEAR(toneAmplitude(body, 1, rightHz, 44100), 8000, 800);
        EXPECT_LT(toneAmplitude(body, 0, otherLeft, 44100), 200) << "a tone at the wrong frequency";
        if (c.rightHz > 0) {
            EXPECT_LT(toneAmplitude(body, 1, c.leftHz, 44100), 200) << "the channels were mixed";
        }
        // A tone resampled at a wrong ratio would sit beside its frequency.
        EXPECT_LT(toneAmplitude(body, 0, c.leftHz * 48000 / 44100, 44100), 400);
    }
}

// The device table is read afresh for every recorder: a microphone plugged
// in after the first recorder found none is used by the next one.
TEST_F(DeviceChangesTest, MicrophonePluggedInLaterIsFoundByTheNextRecorder)
{
    const fs::path none = home.path() / "no-microphone.conf";
    testutil::writeFile(none, "pcm.!default { type hw card 97 }\n");
    {
        const testutil::ScopedEnv config("ALSA_CONFIG_PATH", none.string());
        TMMWaveRecorder before;
        EXPECT_EQ(before.WaveIn()->DeviceCount(), 0);
        record(before, "before.wav", 0.1);
        ASSERT_EQ(testutil::shownErrors().size(), 1u);
        EXPECT_EQ(testutil::shownErrors()[0].text, QStringLiteral("No wave audio recording device found."));
    }
    testutil::clearShown();

    const testutil::VirtualMicrophone mic(home.path());
    TMMWaveRecorder after;
    EXPECT_GE(after.WaveIn()->DeviceCount(), 1) << "the new microphone is in the table";
    const double ran = record(after, "after.wav", 1.0);
    ASSERT_TRUE(testutil::shownErrors().empty()) << testutil::shownErrors().front().text.toStdString();
    const Answer a = readAnswer(home.driveC() / "recording" / "after.wav");
    EXPECT_NEAR(static_cast<double>(a.pcm.size()) / 2 / 44100, ran, 0.3);
}

// A headset unplugged while it records: the answer ends there with a whole
// file, the error box says what happened, and the next recorder records.
TEST_F(DeviceChangesTest, MicrophoneUnpluggedDuringAnAnswerEndsItWithAWholeFile)
{
    {
        const testutil::VirtualMicrophone mic(home.path(), {0, 0, 1.5});
        TMMWaveRecorder recorder;
        recorder.ApplyAnswerLayout();
        recorder.Wave()->SetFileName("c:\\recording\\unplugged.wav");
        platform::guarded([&] { recorder.Start(); });
        ASSERT_TRUE(recorder.State() & wsRecording);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (testutil::shownErrors().empty() && Clock::now() < deadline)
            platform::processMessagesUntil(Clock::now() + std::chrono::milliseconds(20));
        ASSERT_EQ(testutil::shownErrors().size(), 1u) << "the loss is reported";
        EXPECT_EQ(testutil::shownErrors()[0].text,
                  QStringLiteral("WaveInAddBuffer:\n\rThe recording device was disconnected or stopped "
                                 "delivering sound."));
        EXPECT_EQ(recorder.State(), wsClosed) << "the device was closed";
        platform::guarded([&] { recorder.Stop(); }); // what the runner does when the prompt ends
        EXPECT_EQ(testutil::shownErrors().size(), 1u);

        // The file is complete: its sizes agree with its length, sox reads
        // it, and it holds what was recorded before the device went away.
        const Answer a = readAnswer(home.driveC() / "recording" / "unplugged.wav");
        ASSERT_GT(a.bytes.size(), 90u);
        EXPECT_EQ(le32(a.bytes, 4), a.bytes.size() - 8);
        EXPECT_EQ(a.bytes.size(), 90u + le32(a.bytes, 74));
        const double seconds = static_cast<double>(a.pcm.size()) / 2 / 44100;
        std::printf("unplugged after 1.5 s: the answer holds %.2f s\n", seconds);
        EXPECT_GT(seconds, 1.0);
        EXPECT_LT(seconds, 1.8);
        testutil::TempDir tmp;
        EXPECT_EQ(decodeWithSox(home.driveC() / "recording" / "unplugged.wav", tmp.path()), a.pcm);
    }
    testutil::clearShown();

    const testutil::VirtualMicrophone mic(home.path());
    TMMWaveRecorder next;
    record(next, "next.wav", 0.5);
    EXPECT_TRUE(testutil::shownErrors().empty());
    EXPECT_FALSE(readAnswer(home.driveC() / "recording" / "next.wav").pcm.empty());
}

// Through a sound server (the desktop's way): alsa-lib's pulse plugin on a
// private PulseAudio whose microphone records 48000 Hz mono. The answer
// lasts as long as the recording ran and holds the microphone's tone.
TEST_F(DeviceChangesTest, RecordingThroughASoundServer)
{
    testutil::SoundServer server(home.path() / "sound-server");
    ASSERT_TRUE(server.running()) << server.error();
    for (int round = 0; round < 2; ++round) {
        TMMWaveRecorder recorder;
        ASSERT_GE(recorder.WaveIn()->DeviceCount(), 1);
        const double ran = record(recorder, "served.wav", 3.0);
        ASSERT_TRUE(testutil::shownErrors().empty()) << testutil::shownErrors().front().text.toStdString();
        const Answer a = readAnswer(home.driveC() / "recording" / "served.wav");
        ASSERT_FALSE(a.pcm.empty());
        const double seconds = static_cast<double>(a.pcm.size()) / 2 / 44100;
        std::printf("sound server, round %d: recorded %.2f s in %.2f s\n", round, seconds, ran);
        EXPECT_NEAR(seconds, ran, 0.3);
        const std::vector<std::int16_t> body(a.pcm.begin() + 2 * 4410, a.pcm.end());
        EXPECT_NEAR(toneAmplitude(body, 0, 300, 44100), 8000, 800) << "the microphone's tone";
        EXPECT_NEAR(toneAmplitude(body, 1, 300, 44100), 8000, 800);
    }
}

// A headset unplugged from a desktop with no other input: the sound server
// takes its source away (the module goes), so the recording stream loses
// its source. The answer ends there with a whole file, the error box says
// so, and the recorder is closed; a microphone that comes back is recorded
// by the next recorder.
TEST_F(DeviceChangesTest, SoundServerMicrophoneUnpluggedDuringAnAnswer)
{
    testutil::SoundServer server(home.path() / "sound-server");
    ASSERT_TRUE(server.running()) << server.error();
    // Its output's monitor is an input too, which the server would move the
    // stream to: that output goes first, with the headset's speakers.
    ASSERT_EQ(server.pactl("unload-module module-null-sink"), 0);

    TMMWaveRecorder recorder;
    recorder.ApplyAnswerLayout();
    recorder.Wave()->SetFileName("c:\\recording\\unplugged.wav");
    platform::guarded([&] { recorder.Start(); });
    ASSERT_TRUE(recorder.State() & wsRecording);
    platform::processMessagesUntil(Clock::now() + std::chrono::milliseconds(1500));
    ASSERT_TRUE(testutil::shownErrors().empty()) << testutil::shownErrors().front().text.toStdString();
    const auto unplugged = Clock::now();
    ASSERT_TRUE(server.unplugMicrophone());
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (testutil::shownErrors().empty() && Clock::now() < deadline)
        platform::processMessagesUntil(Clock::now() + std::chrono::milliseconds(20));
    const double noticed = std::chrono::duration<double>(Clock::now() - unplugged).count();
    ASSERT_EQ(testutil::shownErrors().size(), 1u) << "the loss is reported";
    EXPECT_EQ(testutil::shownErrors()[0].text,
              QStringLiteral("WaveInAddBuffer:\n\rThe recording device was disconnected or stopped "
                             "delivering sound."));
    EXPECT_EQ(recorder.State(), wsClosed) << "the device was closed";
    platform::guarded([&] { recorder.Stop(); });
    EXPECT_EQ(testutil::shownErrors().size(), 1u);

    const Answer a = readAnswer(home.driveC() / "recording" / "unplugged.wav");
    ASSERT_GT(a.bytes.size(), 90u);
    EXPECT_EQ(le32(a.bytes, 4), a.bytes.size() - 8);
    EXPECT_EQ(a.bytes.size(), 90u + le32(a.bytes, 74));
    const double seconds = static_cast<double>(a.pcm.size()) / 2 / 44100;
    std::printf("sound server's microphone unplugged after 1.5 s: noticed after %.2f s, the answer holds %.2f s\n",
                noticed, seconds);
    EXPECT_GT(seconds, 1.0);
    EXPECT_LT(seconds, 1.5 + noticed + 0.3);
    testutil::TempDir tmp;
    EXPECT_EQ(decodeWithSox(home.driveC() / "recording" / "unplugged.wav", tmp.path()), a.pcm);

    // Plugged in again: the next recorder records from it.
    testutil::clearShown();
    ASSERT_EQ(server.pactl("load-module module-alsa-source device=default source_name=microphone tsched=0 mmap=0 "
                           "rate=48000 channels=1"),
              0);
    ASSERT_EQ(server.pactl("set-default-source microphone"), 0);
    TMMWaveRecorder next;
    record(next, "next.wav", 1.0);
    EXPECT_TRUE(testutil::shownErrors().empty()) << testutil::shownErrors().front().text.toStdString();
    EXPECT_FALSE(readAnswer(home.driveC() / "recording" / "next.wav").pcm.empty());
}
