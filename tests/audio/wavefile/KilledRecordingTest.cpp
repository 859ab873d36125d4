// A recording process killed (SIGKILL) in the middle of an answer leaves an
// answer that sox and ffmpeg play, at most a little shorter than the time
// it was recording. The recorder runs in a child process: this executable
// started again with QUENVAR_RECORD_UNTIL_KILLED naming the answer file,
// recording from the paced virtual microphone in real time.

#include "AudioTestUtil.h"
#include "TestUtil.h"
#include "audio/wavefile/MMWRec.h"
#include "platform/Messages.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <signal.h>
#include <thread>

using namespace audiotest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char *kChildVariable = "QUENVAR_RECORD_UNTIL_KILLED";

// The answer's data size field as the header says it now.
std::uint32_t headerDataSize(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    char b[78] = {};
    if (!in.read(b, sizeof b))
        return 0;
    return le32(std::string(b, sizeof b), 74);
}

double secondsSince(Clock::time_point t)
{
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Duration in seconds as ffprobe reports it; -1 when it fails.
double ffprobeSeconds(const fs::path &file)
{
    const std::string cmd = "ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'";
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    double d = -1;
    if (std::fscanf(p, "%lf", &d) != 1)
        d = -1;
    ::pclose(p);
    return d;
}

enum class KillAt { Time, RightAfterHeaderUpdate };

struct Killed {
    double recordingSeconds = 0; // from Start's return to the kill
    fs::path file;
};

// Starts the child, lets it record, kills it with SIGKILL.
Killed recordAndKill(const fs::path &folder, const char *name, KillAt when, double seconds)
{
    Killed k;
    k.file = folder / name;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QString::fromStdString(k.file.string()));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KilledRecordingTest.ChildRecordsUntilKilled")});
    if (!child.waitForStarted(20000))
        return k;
    // The child says when Start has returned.
    QByteArray out;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!out.contains("RECORDING") && Clock::now() < deadline && child.state() == QProcess::Running) {
        child.waitForReadyRead(100);
        out += child.readAllStandardOutput();
    }
    const Clock::time_point started = Clock::now();
    if (!out.contains("RECORDING")) {
        child.kill();
        child.waitForFinished(10000);
        return k;
    }
    if (when == KillAt::Time) {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    } else {
        // Past the first update, wait for the next one and kill at once.
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const std::uint32_t before = headerDataSize(k.file);
        while (headerDataSize(k.file) == before && secondsSince(started) < 30)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    k.recordingSeconds = secondsSince(started);
    child.waitForFinished(10000);
    return k;
}

} // namespace

// The child's part: records until it is killed (ends by itself after a
// minute so that a lost parent leaves nothing behind).
TEST(KilledRecordingTest, ChildRecordsUntilKilled)
{
    const char *target = std::getenv(kChildVariable);
    if (!target)
        GTEST_SKIP() << "runs as the child of KillAtSeveralMomentsLeavesPlayableAnswers";
    testutil::TempDir scratch;
    const testutil::VirtualMicrophone mic(scratch.path());
    TMMWaveRecorder recorder;
    recorder.ApplyAnswerLayout();
    recorder.Wave()->SetFileName(QString::fromStdString(target));
    recorder.Start();
    ASSERT_TRUE(recorder.State() & wsRecording);
    std::fputs("RECORDING\n", stdout);
    std::fflush(stdout);
    platform::processMessagesUntil(Clock::now() + std::chrono::minutes(1));
    recorder.Stop();
}

TEST(KilledRecordingTest, KillAtSeveralMomentsLeavesPlayableAnswers)
{
    if (std::getenv(kChildVariable))
        GTEST_SKIP();
    testutil::TempDir dir;
    struct Moment {
        const char *name;
        KillAt when;
        double seconds;
    };
    const Moment moments[] = {
        {"early.wav", KillAt::Time, 0.3},
        {"mid.wav", KillAt::Time, 1.7},
        {"later.wav", KillAt::Time, 3.2},
        {"after_update.wav", KillAt::RightAfterHeaderUpdate, 1.2},
    };
    for (const Moment &m : moments) {
        SCOPED_TRACE(m.name);
        const Killed k = recordAndKill(dir.path(), m.name, m.when, m.seconds);
        ASSERT_GT(k.recordingSeconds, 0) << "the child started recording";
        ASSERT_TRUE(fs::exists(k.file));
        const std::string bytes = testutil::readFile(k.file);
        ASSERT_GE(bytes.size(), 78u);
        const std::uint32_t n = le32(bytes, 74);
        EXPECT_EQ(n % 2048, 0u) << "whole blocks";
        EXPECT_EQ(le32(bytes, 4), 70u + n);
        EXPECT_GE(bytes.size(), 78u + n) << "the header claims no byte the file lacks";

        const double wanted = k.recordingSeconds - 1.5;
        const double soxSeconds = decodeWithSox(k.file, dir.path()).size() / 2.0 / 44100.0;
        const double ffmpegSeconds = decodeWithFfmpeg(k.file, dir.path()).size() / 2.0 / 44100.0;
        EXPECT_GE(soxSeconds, wanted) << "killed after " << k.recordingSeconds << " s";
        EXPECT_GE(ffmpegSeconds, wanted) << "killed after " << k.recordingSeconds << " s";
        EXPECT_NEAR(soxSeconds, ffmpegSeconds, 0.001);
        std::printf("%s: killed after %.2f s of recording; sox decodes %.2f s\n", m.name, k.recordingSeconds,
                    soxSeconds);
        if (n > 0) {
            EXPECT_GT(soxSeconds, 0) << "sox decodes";
            EXPECT_GE(ffprobeSeconds(k.file), wanted);
        }
    }
}
