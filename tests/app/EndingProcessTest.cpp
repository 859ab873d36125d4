// The program ended by a signal in the middle of an answer, as a shutdown,
// a logout or a closed terminal ends it: a real process (the program with a
// scripted "练习模式", EndingDriver.cpp) records from the paced virtual
// microphone; the test sends the signal and checks that the process exits 0
// and that the answer, read by sox and ffprobe, holds everything recorded up
// to the signal.

#include "../playlist/ManifestUtil.h"
#include "SessionManager.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char **environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using manifest::Row;

namespace {

double secondsBetween(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double>(b - a).count();
}

std::uint32_t le32(const std::string &b, std::size_t at)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// What a WAVE file's header says, and how the file is laid out.
struct WaveFacts {
    std::uint32_t riffSize = 0;
    std::uint32_t byteRate = 0;
    std::uint32_t dataSize = 0;  // as the header says
    std::size_t dataOffset = 0;  // first data byte
    std::size_t chunkEnd = 0;    // where the chunks, walked by their sizes, end
    std::size_t fileSize = 0;
    [[nodiscard]] double headerSeconds() const { return byteRate ? double(dataSize) / byteRate : -1; }
    // Sound written so far, while the header's sizes may still be stale
    // (nothing follows the data before the stop).
    [[nodiscard]] double writtenSeconds() const
    {
        return byteRate && dataOffset ? double(fileSize - dataOffset) / byteRate : -1;
    }
};

WaveFacts readWave(const fs::path &file)
{
    const std::string b = testutil::readFile(file);
    WaveFacts w;
    w.fileSize = b.size();
    if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0)
        return w;
    w.riffSize = le32(b, 4);
    std::size_t at = 12;
    while (at + 8 <= b.size()) {
        const std::uint32_t size = le32(b, at + 4);
        if (b.compare(at, 4, "fmt ") == 0 && at + 16 <= b.size())
            w.byteRate = le32(b, at + 8 + 8);
        if (b.compare(at, 4, "data") == 0 && w.dataOffset == 0) {
            w.dataSize = size;
            w.dataOffset = at + 8;
        }
        at += 8 + std::size_t(size) + (size & 1);
    }
    w.chunkEnd = at;
    return w;
}

double soxSeconds(const fs::path &file)
{
    std::string out;
    if (testutil::run("sox '" + file.string() + "' -n stat 2>&1", &out) != 0)
        return -1;
    const auto at = out.find("Length (seconds):");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 17);
}

double ffprobeSeconds(const fs::path &file)
{
    std::string out;
    if (testutil::run("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + file.string() + "'", &out) != 0)
        return -1;
    return std::atof(out.c_str());
}

// Waits for a child without blocking past the deadline; its wait status, or
// -1 when it is still running.
int waitUntil(pid_t pid, Clock::time_point deadline)
{
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return status;
        if (Clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A virtual display of the test's own, for a program that must talk to an
// X session (the session manager's protocol runs beside the X connection).
class VirtualDisplay
{
public:
    VirtualDisplay()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addclose(&files, fds[0]);
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-screen", "0", "1024x768x24"};
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawnp(&m_pid, "Xvfb", &files, nullptr, argv.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
        ::close(fds[1]);
        std::string number;
        char c;
        while (m_pid > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            m_name = ":" + number;
    }
    ~VirtualDisplay()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    VirtualDisplay(const VirtualDisplay &) = delete;
    VirtualDisplay &operator=(const VirtualDisplay &) = delete;
    [[nodiscard]] const std::string &name() const { return m_name; }

private:
    pid_t m_pid = -1;
    std::string m_name;
};

// The parameter: a signal, or this for the session manager's quit at logout.
constexpr int kSessionQuit = 0;

class EndingProcessTest : public ::testing::TestWithParam<int>
{
protected:
    testutil::TempDataHome home;
    testutil::TempDir runtime;
    testutil::ScopedEnv runtimeEnv{"XDG_RUNTIME_DIR", runtime.path().string()};
    testutil::VirtualMicrophone mic{home.path()};

    [[nodiscard]] fs::path tank() const { return home.driveC() / "testtank"; }
    [[nodiscard]] fs::path answers() const { return home.driveC() / "recording"; }

    // A test whose second record asks for an answer while a long prompt
    // plays, so the answer is still being recorded when the signal comes.
    void installTest()
    {
        fs::create_directories(tank() / "audio");
        fs::create_directories(tank() / "text");
        ASSERT_EQ(testutil::run("ffmpeg -nostdin -y -f lavfi -i sine=frequency=500:duration=30 -q:a 5 '"
                                + (tank() / "audio" / "long.mp3").string() + "' >/dev/null 2>&1"),
                  0);
        testutil::writeFile(tank() / "text" / "intro.txt", "Part one.");
        testutil::writeFile(tank() / "text" / "key.txt", "Model answer.");
        Row intro;
        intro.itemId = QStringLiteral("1 第一部分");
        intro.subItemId = QStringLiteral("1-0 说明");
        intro.fileType = QStringLiteral("2");
        intro.filePath = QStringLiteral("text\\intro.txt");
        Row answer = intro;
        answer.subItemId = QStringLiteral("1-1 回答");
        answer.fileType = QStringLiteral("0");
        answer.filePath = QStringLiteral("audio\\long.mp3");
        answer.playHint = QStringLiteral("a1.wav");
        answer.font = QStringLiteral("text\\key.txt");
        Row last = intro;
        last.subItemId = QStringLiteral("1-2 结束");
        testutil::writeFile(tank() / "information.xml",
                            manifest::packet({intro, answer, last}, manifest::Encoding::GbkBare));
    }
};

} // namespace

TEST_P(EndingProcessTest, SignalDuringAnAnswerFinalisesItAndExitsZero)
{
    const int signo = GetParam();
    installTest();
    ASSERT_FALSE(HasFailure());

    // The session's quit reaches the program through the X session: a
    // display, the xcb platform and a session manager it registers with.
    std::unique_ptr<VirtualDisplay> display;
    std::unique_ptr<testutil::SessionManager> session;
    std::vector<std::unique_ptr<testutil::ScopedEnv>> sessionEnv;
    if (signo == kSessionQuit) {
        display = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
        session = std::make_unique<testutil::SessionManager>();
        ASSERT_TRUE(session->error().empty()) << session->error();
        sessionEnv.push_back(std::make_unique<testutil::ScopedEnv>("DISPLAY", display->name()));
        sessionEnv.push_back(std::make_unique<testutil::ScopedEnv>("QT_QPA_PLATFORM", "xcb"));
        sessionEnv.push_back(std::make_unique<testutil::ScopedEnv>("SESSION_MANAGER", session->address()));
        // The xcb platform plugin leaves 112 bytes of a library it unloads
        // at exit; the sanitizer's leak report would turn status 0 into 1.
        const char *asan = std::getenv("ASAN_OPTIONS");
        sessionEnv.push_back(std::make_unique<testutil::ScopedEnv>(
            "ASAN_OPTIONS", std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0"));
    }

    char arg0[] = "quenvar";
    char *argv[] = {arg0, nullptr};
    // The program's own output goes to a file, shown when something fails.
    const fs::path log = runtime.path() / "program.log";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, QUENVAR_ENDING_DRIVER, &files, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    ASSERT_EQ(spawned, 0);

    // Capture has begun once the first buffer reached the file; the bytes
    // then present say how long before that it began.
    const fs::path file = answers() / "a1.wav";
    const auto giveUp = Clock::now() + std::chrono::seconds(60);
    Clock::time_point captureStart{};
    while (Clock::now() < giveUp) {
        if (fs::exists(file)) {
            const WaveFacts w = readWave(file);
            if (w.writtenSeconds() > 0) {
                captureStart = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(w.writtenSeconds()));
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (captureStart == Clock::time_point{}) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        std::string listing;
        testutil::run("ls -laR '" + home.driveC().string() + "'", &listing);
        FAIL() << "the run never started recording\n" << listing << testutil::readFile(log);
    }

    if (session && !session->waitForClient(20)) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << "the program never registered with the session manager\n" << testutil::readFile(log);
    }

    // Well into the answer, and between two of the writer's buffers.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    const WaveFacts before = readWave(file);
    const auto sent = Clock::now();
    if (session)
        session->endSession();
    else
        ASSERT_EQ(::kill(pid, signo), 0);
    const int status = waitUntil(pid, sent + std::chrono::seconds(20));
    const auto ended = Clock::now();
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FAIL() << (session ? "the session's end" : strsignal(signo)) << " did not end the program\n"
               << testutil::readFile(log);
    }
    if (session) {
        EXPECT_TRUE(session->waitForDie(1)) << "the program answered the save-yourself before it ended";
    }
    const double exitSeconds = secondsBetween(sent, ended);
    std::printf("[ ending ] %s: exit status %d after %.3f s\n",
                session ? "the session manager's save-yourself and die" : strsignal(signo),
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, exitSeconds);
    EXPECT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << testutil::readFile(log);
    EXPECT_LT(exitSeconds, 2.0) << "the program must be gone within 2 s of the signal";

    // The header covers every byte written: sizes patched at the stop, not
    // left at an earlier update.
    const WaveFacts after = readWave(file);
    ASSERT_GT(after.byteRate, 0u);
    EXPECT_EQ(after.chunkEnd, after.fileSize) << "the chunk sizes account for the whole file";
    EXPECT_EQ(after.riffSize + 8, after.fileSize);
    EXPECT_GT(after.headerSeconds(), before.writtenSeconds()) << "capture went on until the signal";

    // The answer lasts from the start of capture up to the signal (it cannot
    // run past the process's exit).
    const double recordedAtLeast = secondsBetween(captureStart, sent);
    const double recordedAtMost = secondsBetween(captureStart, ended);
    const double sox = soxSeconds(file);
    const double ffprobe = ffprobeSeconds(file);
    std::printf("[ ending ] answer: header %.3f s, sox %.3f s, ffprobe %.3f s, recorded %.3f..%.3f s\n",
                after.headerSeconds(), sox, ffprobe, recordedAtLeast, recordedAtMost);
    for (const double seconds : {sox, ffprobe}) {
        EXPECT_GT(seconds, recordedAtLeast - 0.1);
        EXPECT_LT(seconds, recordedAtMost + 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingProcessTest, ::testing::Values(SIGTERM, SIGHUP, kSessionQuit),
                         [](const ::testing::TestParamInfo<int> &info) {
                             return std::string(info.param == SIGTERM  ? "SIGTERM"
                                                    : info.param == SIGHUP ? "SIGHUP"
                                                                           : "SessionManagersQuit");
                         });
