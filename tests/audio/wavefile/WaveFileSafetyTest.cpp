// The answer file while it is being written: its header describes the whole
// blocks already in the file (so a file cut off by a crash plays), and a
// write the system refuses leaves a file whose sizes match what it holds.
// Write failures are made real with RLIMIT_FSIZE: beyond the limit the
// kernel refuses writes with EFBIG, exactly as a full disk refuses them.

#include "AudioTestUtil.h"
#include "TestUtil.h"
#include "audio/FakeWaveInDevice.h"
#include "audio/wavefile/MMWRec.h"
#include "audio/codec/MSAdpcm.h"
#include "audio/wavefile/WaveHeaderSync.h"
#include "platform/Messages.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/resource.h>

using namespace audiotest;
namespace fs = std::filesystem;

namespace {

void pumpMessages()
{
    for (int i = 0; i < 5; ++i)
        platform::ProcessMessages();
}

// Files written by this process may not grow past `bytes` while it lives.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit l = m_old;
        l.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &l);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

class WaveFileSafetyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        testutil::clearShown();
        fs::create_directories(home.driveC() / "recording");
        recorder.ApplyAnswerLayout();
    }
    void TearDown() override { WaveHeaderSync::setPeriod(std::chrono::milliseconds(500)); }

    // Delivers buffers of real ADPCM (a chirp, as the wave mapper would
    // encode it): ffmpeg refuses blocks whose headers are arbitrary bytes.
    void deliver(int buffers)
    {
        ASSERT_LE(buffers, static_cast<int>(dev.queuedBuffers()));
        static const std::vector<std::uint8_t> blocks = msadpcm::encode(chirp(2036 * 40, 44100, 2), 2, 2048);
        for (int i = 0; i < buffers; ++i) {
            const std::size_t at = (m_delivered++ % 20) * 4096;
            dev.deliver(blocks.data() + at, 4096);
        }
        pumpMessages();
    }

    fs::path answer(const char *name) const { return home.driveC() / "recording" / name; }

    // What a crash would leave: the file as it is on disk now.
    [[nodiscard]] fs::path snapshot(const fs::path &file)
    {
        const fs::path copy = home.path() / ("cut" + std::to_string(++m_snapshots) + ".wav");
        fs::copy_file(file, copy, fs::copy_options::overwrite_existing);
        return copy;
    }

    testutil::TempDataHome home;
    FakeWaveInDevice dev{1};
    ScopedWaveInDevice scope{dev};
    TMMWaveRecorder recorder;
    int m_snapshots = 0;
    std::size_t m_delivered = 0;
};

// Frames of ADPCM data in whole 2048-byte blocks of 2036 stereo frames.
std::size_t framesOf(std::uint32_t dataBytes)
{
    return dataBytes / 2048 * 2036;
}

// Sizes of a file that ends with its data (no "fact" yet or no room for it).
void expectSizesOfCutFile(const std::string &file, std::uint32_t n)
{
    ASSERT_GE(file.size(), 78u);
    EXPECT_EQ(le32(file, 74), n);
    EXPECT_EQ(le32(file, 4), 70u + n);
    EXPECT_EQ(n % 2048, 0u) << "whole blocks only";
}

// Sizes match length, and both decoders read every frame the header claims.
void expectPlayable(const fs::path &file, const fs::path &tmp, std::uint32_t n)
{
    const std::string bytes = testutil::readFile(file);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8) << "RIFF size matches the length";
    EXPECT_EQ(decodeWithSox(file, tmp).size(), framesOf(n) * 2) << "sox";
    EXPECT_EQ(decodeWithFfmpeg(file, tmp).size(), framesOf(n) * 2) << "ffmpeg";
    WioReadError err = WioReadError::None;
    const auto io = wioReadFileInfo(file, err);
    ASSERT_TRUE(io) << "our own reader";
    EXPECT_EQ(io->dataBytes, n);
}

} // namespace

TEST_F(WaveFileSafetyTest, HeaderFollowsTheRecordingAndACutFilePlays)
{
    WaveHeaderSync::setPeriod(std::chrono::milliseconds(0));
    recorder.Wave()->SetFileName("c:\\recording\\a1.wav");
    recorder.Start();
    // Before any data: a valid, empty WAVE file.
    {
        const std::string file = testutil::readFile(answer("a1.wav"));
        ASSERT_EQ(file.size(), 78u);
        expectSizesOfCutFile(file, 0);
        WioReadError err = WioReadError::None;
        EXPECT_TRUE(wioReadFileInfo(snapshot(answer("a1.wav")), err));
    }
    deliver(3);
    WaveHeaderSync::waitIdle();
    const fs::path cut = snapshot(answer("a1.wav"));
    const std::string file = testutil::readFile(cut);
    EXPECT_EQ(file.size(), 78u + 3 * 4096) << "the buffered bytes went to the file at the checkpoint";
    expectSizesOfCutFile(file, 3 * 4096);
    expectPlayable(cut, home.path(), 3 * 4096);

    // Between checkpoints the header keeps describing the earlier data (the
    // next buffer still makes the checkpoint that was due).
    WaveHeaderSync::setPeriod(std::chrono::hours(1));
    deliver(2);
    WaveHeaderSync::waitIdle();
    expectSizesOfCutFile(testutil::readFile(answer("a1.wav")), 4 * 4096);

    // The finished file is the usual one, with "fact" after the data.
    recorder.Stop();
    const std::string done = testutil::readFile(answer("a1.wav"));
    ASSERT_EQ(done.size(), 90u + 5 * 4096);
    EXPECT_EQ(le32(done, 4), done.size() - 8);
    EXPECT_EQ(le32(done, 74), 5u * 4096);
    EXPECT_EQ(done.substr(78 + 5 * 4096, 4), "fact");
    EXPECT_EQ(le32(done, 86 + 5 * 4096), 20360u);
    EXPECT_TRUE(testutil::shownErrors().empty());
}

TEST_F(WaveFileSafetyTest, HeaderNeverDescribesABlockThatIsNotWholeYet)
{
    WaveHeaderSync::setPeriod(std::chrono::milliseconds(0));
    const WaveFormatPtr fmt = msadpcm::answerFormat();
    TMMWave wave;
    wave.CreateWaveFile(QString::fromStdString(answer("w.wav").string()), fmt.get());
    const auto bytes = FakeWaveInDevice::pattern(0, 8192);
    ASSERT_EQ(wave.WriteWaveData(bytes.data(), 3000), 3000);
    WaveHeaderSync::waitIdle();
    expectSizesOfCutFile(testutil::readFile(answer("w.wav")), 2048);
    ASSERT_EQ(wave.WriteWaveData(bytes.data() + 3000, 1096), 1096);
    WaveHeaderSync::waitIdle();
    expectSizesOfCutFile(testutil::readFile(answer("w.wav")), 4096);
    wave.CloseWaveFile();
    EXPECT_EQ(wave.WriteError(), 0);
    EXPECT_EQ(testutil::readFile(answer("w.wav")).size(), 90u + 4096);
}

TEST_F(WaveFileSafetyTest, RefusedWriteStopsWithAConsistentFileAndIsReported)
{
    const std::string expectedError = std::string(kWaveCantWrite) + ":\n\r" + std::strerror(EFBIG) + ".";
    struct Case {
        const char *name;
        rlim_t limit;        // file size the system allows
        int periodMs;        // checkpoint period
        int buffers;         // 4096-byte buffers delivered
        std::uint32_t kept;  // data bytes the file ends with
        bool fact;           // whether "fact" still fitted
    };
    const Case cases[] = {
        // The third buffer is cut short by the limit: two buffers stay, and
        // the 12 bytes of "fact" fit into the room that is left.
        {"partial.wav", 78 + 2 * 4096 + 1000, 0, 3, 2 * 4096, true},
        // No room for "fact": the file ends with its data and says so.
        {"nofact.wav", 78 + 2 * 4096 + 5, 0, 3, 2 * 4096, false},
        // The 32 KiB write buffer fills at the eighth buffer and gets only
        // 20000 bytes in: nine whole blocks.
        {"buffered.wav", 78 + 20000, 3600000, 8, 9 * 2048, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::clearShown();
        WaveHeaderSync::setPeriod(std::chrono::milliseconds(c.periodMs));
        recorder.Wave()->SetFileName(QStringLiteral("c:\\recording\\") + QString::fromLatin1(c.name));
        {
            const FileSizeLimit limit(c.limit);
            recorder.Start();
            ASSERT_TRUE(recorder.State() & wsRecording);
            deliver(c.buffers);
            pumpMessages();
        }
        EXPECT_EQ(recorder.State(), wsClosed) << "the recording stops";
        EXPECT_EQ(recorder.Wave()->WriteError(), EFBIG);
        ASSERT_EQ(testutil::shownErrors().size(), 1u);
        EXPECT_EQ(testutil::shownErrors()[0].text.toStdString(), expectedError);

        const std::string file = testutil::readFile(answer(c.name));
        EXPECT_EQ(le32(file, 74), c.kept);
        EXPECT_EQ(file.size(), 78u + c.kept + (c.fact ? 12 : 0));
        if (c.fact)
            EXPECT_EQ(file.substr(78 + c.kept, 4), "fact");
        EXPECT_EQ(recorder.Wave()->FileSize(), static_cast<std::int64_t>(file.size()));
        expectPlayable(answer(c.name), home.path(), c.kept);
    }
}

TEST_F(WaveFileSafetyTest, WriteRefusedWhileFinishingIsReportedAfterTheStop)
{
    // Nothing reaches the file before the stop (no checkpoint, the buffer
    // is not full); the final flush is what the system refuses.
    WaveHeaderSync::setPeriod(std::chrono::hours(1));
    recorder.Wave()->SetFileName("c:\\recording\\late.wav");
    {
        const FileSizeLimit limit(78 + 5000);
        recorder.Start();
        deliver(3);
        recorder.Stop();
    }
    EXPECT_EQ(recorder.State(), wsClosed);
    pumpMessages();
    ASSERT_EQ(testutil::shownErrors().size(), 1u);
    EXPECT_EQ(testutil::shownErrors()[0].text.toStdString(),
              std::string(kWaveCantWrite) + ":\n\r" + std::strerror(EFBIG) + ".");
    const std::string file = testutil::readFile(answer("late.wav"));
    EXPECT_EQ(le32(file, 74), 4096u);
    EXPECT_EQ(file.size(), 78u + 4096 + 12);
    expectPlayable(answer("late.wav"), home.path(), 4096);
}

TEST_F(WaveFileSafetyTest, NearlyFullDiskStillStopsSilently)
{
    setFreeSpaceQuery([](const fs::path &) { return std::uintmax_t{47103}; });
    recorder.Wave()->SetFileName("c:\\recording\\full.wav");
    recorder.Start();
    deliver(1);
    EXPECT_EQ(recorder.State(), wsClosed);
    setFreeSpaceQuery(nullptr);
    pumpMessages();
    EXPECT_TRUE(testutil::shownErrors().empty());
    EXPECT_EQ(recorder.Wave()->WriteError(), 0);
    EXPECT_EQ(testutil::readFile(answer("full.wav")).size(), 94u);
}
