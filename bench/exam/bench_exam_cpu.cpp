// Processor cost of a whole exam run, the way a student's machine without a
// working graphics driver meets it: the program's windows on an X server
// with Mesa's software rasteriser, prompts played through a private
// PulseAudio server, answers recorded from the paced virtual microphone
// through the same server. The benchmark installs its own test (three
// answers and two video records, built by make-exam-test and packed with
// qvtp) through "装入试题", runs it in exam mode to the end message and
// prints:
//   - the process's processor time as a share of one core over the whole
//     run, over the stretches where an answer records without video and
//     over the stretches where a video plays, and its peak memory (the
//     answers' scoring that follows the run included);
//   - for every answer the blocks the connector paced to the meters against
//     the blocks in the recording, and the blocks each meter took in;
//   - for every video record the frames the video window drew per second of
//     video against the clip's frame rate;
//   - every answer's length against its prompt's.
// Each figure is printed with its goal; the exit status is 1 when one is
// missed.
//
//   bench_exam_cpu [--package exam.qvtp] [--minutes 4] [--no-xvfb]
//
// --minutes is how long the run may take before the benchmark gives up; a
// long test (EXAM_SECONDS=300 make-exam-test, packed with qvtp) needs more.
//
// Without --no-xvfb it starts itself again under `xvfb-run` at
// 1280 x 1024 with QT_QPA_PLATFORM=xcb and LIBGL_ALWAYS_SOFTWARE=1.

#include "app/ProgramWindows.h"
#include "app/Unit1.h"
#include "audio/metering/MMConect.h"
#include "audio/metering/MMLevel.h"
#include "media/MpvBackend.h"
#include "media/TVideoWindow.h"
#include "platform/AppSetup.h"
#include "platform/AppWindows.h"
#include "platform/Dialogs.h"
#include "platform/ErrorDisplay.h"
#include "platform/Messages.h"
#include "playlist/Unit2.h"
#include "recordings/ScorePanel.h"
#include "ui/Fonts.h"

#include "SoundServer.h"
#include "TestUtil.h"

#include <QApplication>
#include <QTimer>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Goals.
constexpr double kRunGoal = 10.0;       // % of one core over the whole run
constexpr double kRecordingGoal = 5.0;  // while an answer records without video
constexpr double kVideoGoal = 25.0;     // while a video plays
constexpr double kMemoryGoalMb = 150.0; // peak resident memory
constexpr double kAnswerSlack = 0.3;    // s, answer against its prompt
constexpr double kFrameShare = 0.9;     // frames drawn per second against the clip's rate
constexpr double kPacedShare = 0.9;     // blocks paced to the meters against the blocks recorded

double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec)
        + static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Resident memory now, from /proc/self/status.
double residentMegabytes()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double peakMegabytes()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// Processor time of each thread of the process so far, in seconds, by
// thread id, with the thread's name (/proc/self/task/*/schedstat counts
// nanoseconds on the processor), and the times it went to sleep (each a
// wake-up later: on a virtual machine a wake-up costs tens of microseconds).
struct ThreadTime {
    std::string name;
    double seconds = 0;
    long long sleeps = 0;
};
using ThreadTimes = std::map<int, ThreadTime>;

ThreadTimes threadTimes()
{
    ThreadTimes out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator("/proc/self/task", ec)) {
        const int tid = std::atoi(entry.path().filename().c_str());
        std::ifstream stat(entry.path() / "schedstat");
        unsigned long long ns = 0;
        if (!(stat >> ns))
            continue;
        std::ifstream comm(entry.path() / "comm");
        ThreadTime t;
        std::getline(comm, t.name);
        if (tid == getpid())
            t.name = "UI thread";
        t.seconds = static_cast<double>(ns) / 1e9;
        std::ifstream status(entry.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                t.sleeps = std::atoll(line.c_str() + 24);
        out[tid] = t;
    }
    return out;
}

// Follows every thread of the process, including those that end within a
// stretch (libmpv's per record, PortAudio's per recording): each sample adds
// what each thread spent since the sample before to a sum by thread name
// (threads of one name, such as a pool's, are summed). A thread that ends
// loses at most what it spent since the last sample.
struct ThreadUse {
    double seconds = 0;
    long long wakes = 0;
};

class ThreadSampler
{
public:
    void sample(std::map<std::string, ThreadUse> *into)
    {
        ThreadTimes now = threadTimes();
        if (into) {
            for (const auto &[tid, t] : now) {
                const auto before = m_last.find(tid);
                const bool known = before != m_last.end() && before->second.name == t.name;
                ThreadUse &use = (*into)[t.name];
                use.seconds += t.seconds - (known ? before->second.seconds : 0);
                use.wakes += t.sleeps - (known ? before->second.sleeps : 0);
            }
        }
        m_last = std::move(now);
    }

private:
    ThreadTimes m_last;
};

// The threads that spent the most in a stretch, as shares of one core.
// with the wake-ups a second of each.
void printThreads(const char *title, const std::map<std::string, ThreadUse> &sum, double wall)
{
    if (wall <= 0)
        return;
    std::vector<std::pair<double, std::string>> rows;
    for (const auto &[name, use] : sum)
        rows.emplace_back(use.seconds, name);
    std::sort(rows.rbegin(), rows.rend());
    std::printf("    %s, by thread:", title);
    int shown = 0;
    for (const auto &[seconds, name] : rows) {
        if (shown++ == 10 || 100.0 * seconds / wall < 0.05)
            break;
        std::printf("  %s %.2f %% (%.0f/s)", name.c_str(), 100.0 * seconds / wall,
                    static_cast<double>(sum.at(name).wakes) / wall);
    }
    std::printf("\n");
}

// Times the UI thread has gone to sleep so far (each one a wake-up later).
long long uiThreadSleeps()
{
    std::ifstream in("/proc/self/task/" + std::to_string(getpid()) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::atoll(line.c_str() + 24);
    return 0;
}

std::string quoted(const fs::path &p)
{
    return "'" + p.string() + "'";
}

double mediaSeconds(const fs::path &file)
{
    std::string out;
    if (testutil::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + quoted(file), &out) != 0)
        return -1;
    return std::atof(out.c_str());
}

// Frames per second of a clip's video stream ("25/1").
double frameRate(const fs::path &file)
{
    std::string out;
    if (testutil::run("ffprobe -v error -select_streams v:0 -show_entries stream=r_frame_rate -of csv=p=0 "
                          + quoted(file),
                      &out)
        != 0)
        return -1;
    int num = 0;
    int den = 1;
    if (std::sscanf(out.c_str(), "%d/%d", &num, &den) < 1 || den == 0)
        return -1;
    return static_cast<double>(num) / den;
}

double soxSeconds(const fs::path &file)
{
    std::string out;
    if (testutil::run("sox " + quoted(file) + " -n stat 2>&1", &out) != 0)
        return -1;
    const auto at = out.find("Length (seconds):");
    return at == std::string::npos ? -1 : std::atof(out.c_str() + at + 17);
}

// Bytes in a WAVE file's data chunk; -1 when there is none.
long long dataBytes(const fs::path &file)
{
    std::ifstream in(file, std::ios::binary);
    char riff[12];
    if (!in.read(riff, 12) || std::memcmp(riff, "RIFF", 4) != 0)
        return -1;
    char head[8];
    while (in.read(head, 8)) {
        std::uint32_t size = 0;
        std::memcpy(&size, head + 4, 4);
        if (std::memcmp(head, "data", 4) == 0)
            return size;
        in.seekg(size + (size & 1), std::ios::cur);
    }
    return -1;
}

// What the program had done when a record began.
struct Mark {
    int fileType = 0;
    QString filePath;
    QString answer;
    Clock::time_point wall;
    double cpu = 0;
    long long fed = 0;    // blocks the connector handed to the meters
    long long shown1 = 0; // blocks the left meter took in while shown
    long long shown2 = 0;
    int frames = 0;       // frames the video window drew
    bool openGL = false;  // the video window draws through OpenGL
    double resident = 0;  // MB
    std::map<std::string, ThreadUse> threads; // by thread name, until the next mark
    long long sleeps = 0;                  // the UI thread's, so far
};

struct Stretch {
    double wall = 0;
    double cpu = 0;
    [[nodiscard]] double share() const { return wall > 0 ? 100.0 * cpu / wall : 0; }
};

const char *verdict(bool ok)
{
    return ok ? "PASS" : "FAIL";
}

int reexecUnderXvfb(int argc, char **argv)
{
    std::vector<std::string> args{"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", "env", "QT_QPA_PLATFORM=xcb",
                                  "LIBGL_ALWAYS_SOFTWARE=1", "QUENVAR_EXAM_BENCH_INNER=1"};
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("readlink");
        return 2;
    }
    self[n] = 0;
    args.emplace_back(self);
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    std::vector<char *> cargs;
    for (std::string &a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    execvp("xvfb-run", cargs.data());
    std::perror("xvfb-run");
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    std::string package = QUENVAR_EXAM_PACKAGE;
    int minutes = 4;
    bool underXvfb = std::getenv("QUENVAR_EXAM_BENCH_INNER") != nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--package") == 0 && i + 1 < argc)
            package = argv[++i];
        else if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--no-xvfb") == 0)
            underXvfb = true;
    }
    if (!underXvfb)
        return reexecUnderXvfb(argc, argv);
    if (!fs::is_regular_file(package)) {
        std::fprintf(stderr, "no test package at %s\n", package.c_str());
        return 2;
    }

    // A fresh drive C and runtime folder; the real ones are never touched.
    testutil::TempDataHome home;
    fs::create_directories(home.path() / "runtime");
    fs::permissions(home.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    testutil::ScopedEnv runtime("XDG_RUNTIME_DIR", (home.path() / "runtime").string());

    // Sound through a private server where the machine has one, else the
    // virtual microphone straight through alsa-lib and no sound output.
    std::unique_ptr<testutil::SoundServer> server;
    std::unique_ptr<testutil::VirtualMicrophone> mic;
    if (testutil::SoundServer::available()) {
        server = std::make_unique<testutil::SoundServer>(home.path() / "sound-server");
        if (!server->running()) {
            std::fprintf(stderr, "sound server: %s\n", server->error().c_str());
            server.reset();
        }
    }
    if (server) {
        media::MpvBackend::setExtraOptions({{"ao", "pulse"}});
    } else {
        mic = std::make_unique<testutil::VirtualMicrophone>(home.path());
        media::MpvBackend::setExtraOptions({{"ao", "null"}});
    }

    platform::ensureUtf8Locale();
    QApplication application(argc, argv);
    platform::fixNumericLocale();
    ui::setupFonts();
    QApplication::setQuitOnLastWindowClosed(false);

    std::vector<QString> messages;
    std::vector<QString> errors;
    platform::setErrorSink([&](const QString &, const QString &text) { errors.push_back(text); });
    platform::setMessageScript([&](const platform::MessageRequest &r) {
        messages.push_back(r.text);
        return r.buttons == platform::MsgButtons::Ok || r.buttons == platform::MsgButtons::OkCancel
                   ? platform::MsgResult::Ok
                   : platform::MsgResult::Yes;
    });

    int status = 0;
    {
        app::ProgramWindows windows;
        TForm1 &form1 = windows.main();

        // "装入试题" with the benchmark's package.
        platform::TOpenDialog::setScript([&](platform::TOpenDialog &d) {
            d.FileName = QString::fromStdString(package);
            return true;
        });
        platform::guarded([&] { form1.btn5Click(); });
        platform::TOpenDialog::setScript(nullptr);
        const fs::path tank = home.driveC() / "testtank";
        if (!errors.empty() || !fs::is_regular_file(tank / "information.xml")) {
            std::fprintf(stderr, "installing %s failed: %s\n", package.c_str(),
                         errors.empty() ? "no manifest" : qPrintable(errors.front()));
            return 2;
        }
        testutil::pump(500);
        messages.clear();
        std::printf("installed             %.0f MB resident, %.0f MB at most so far\n", residentMegabytes(),
                    peakMegabytes());

        // Follows the run: a mark whenever the runner moves to a record.
        std::vector<Mark> marks;
        ThreadSampler sampler;
        QTimer threadWatch;
        threadWatch.setInterval(1000);
        QObject::connect(&threadWatch, &QTimer::timeout,
                         [&] { sampler.sample(marks.empty() ? nullptr : &marks.back().threads); });
        // A mark as each record has started: the window tells when the run
        // moves on, and the mark is taken at the next pass of the message
        // loop, once the record has set itself up (made its player, started
        // the recorder) or has entered its wait. The benchmark's own wake-ups
        // count in the process's time too, so it does not look every so often.
        const auto mark = [&] {
            const TForm2::RunValues &r = TForm2::runValues();
            Mark m;
            m.fileType = r.fileType;
            m.filePath = r.filePath;
            m.answer = r.fileType == TForm2::RecordAudioTimed || r.fileType == TForm2::RecordVideoTimed
                           ? r.playHint
                           : QString();
            sampler.sample(marks.empty() ? nullptr : &marks.back().threads);
            m.wall = Clock::now();
            m.sleeps = uiThreadSleeps();
            m.cpu = cpuSeconds();
            m.resident = residentMegabytes();
            if (auto *w = qobject_cast<TForm2 *>(app::CurrentTestWindow)) {
                m.fed = w->mcnctrConnector->LevelBlocksFed();
                m.shown1 = w->mlvl1->BlocksShown();
                m.shown2 = w->mlvl2->BlocksShown();
                m.frames = w->vplayer1->framesDrawn();
                m.openGL = w->vplayer1->Mode() == vmVMR;
            }
            marks.push_back(m);
        };
        QObject markContext;
        TForm2::setRecordObserver([&] { QTimer::singleShot(0, &markContext, mark); });

        const double cpuStart = cpuSeconds();
        const auto wallStart = Clock::now();
        threadWatch.start();
        platform::guarded([&] { form1.RzBitBtn4Click(); });
        const auto deadline = Clock::now() + std::chrono::minutes(minutes);
        while (messages.empty() && errors.empty() && Clock::now() < deadline)
            platform::processMessagesUntil(Clock::now() + std::chrono::milliseconds(1000));
        const auto wallEnd = Clock::now();
        const double cpuEnd = cpuSeconds();
        TForm2::setRecordObserver(nullptr);
        threadWatch.stop();

        if (!errors.empty()) {
            std::fprintf(stderr, "the run showed an error: %s\n", qPrintable(errors.front()));
            return 2;
        }
        if (messages.empty()) {
            std::fprintf(stderr, "the run did not end within %d minutes\n", minutes);
            return 2;
        }

        const double runWall = std::chrono::duration<double>(wallEnd - wallStart).count();
        Stretch whole{runWall, cpuEnd - cpuStart};
        Stretch recording;
        Stretch video;
        std::map<std::string, ThreadUse> recordingThreads;
        long long recordingWakes = 0;
        std::map<std::string, ThreadUse> videoThreads;
        const auto tankFile = [&](const QString &windowsPath) {
            return tank / QString(windowsPath).replace(QLatin1Char('\\'), QLatin1Char('/')).toStdString();
        };

        std::printf("platform              %s\n", qPrintable(QGuiApplication::platformName()));
        std::printf("sound                 %s\n", server ? "private PulseAudio server" : "virtual microphone, no output");

        bool metersOk = true;
        bool framesOk = true;
        bool answersOk = true;
        int answers = 0;
        int videos = 0;
        for (std::size_t i = 0; i + 1 < marks.size(); ++i) {
            const Mark &a = marks[i];
            const Mark &b = marks[i + 1];
            const double wall = std::chrono::duration<double>(b.wall - a.wall).count();
            const double cpu = b.cpu - a.cpu;
            const bool plays = a.fileType == TForm2::RecordVideoTimed || a.fileType == TForm2::PlayVideo;
            if (a.fileType == TForm2::RecordAudioTimed) {
                recording.wall += wall;
                recording.cpu += cpu;
                recordingWakes += b.sleeps - a.sleeps;
                for (const auto &[name, use] : a.threads) {
                    recordingThreads[name].seconds += use.seconds;
                    recordingThreads[name].wakes += use.wakes;
                }
            }
            if (plays) {
                video.wall += wall;
                video.cpu += cpu;
                for (const auto &[name, use] : a.threads) {
                    videoThreads[name].seconds += use.seconds;
                    videoThreads[name].wakes += use.wakes;
                }
            }
            std::printf("record %zu  kind %d  %-20s %5.2f s  %5.1f %% of one core  %3.0f MB at its start (at %.3f)\n",
                        i, a.fileType, qPrintable(a.filePath), wall, wall > 0 ? 100.0 * cpu / wall : 0.0, a.resident,
                        std::chrono::duration<double>(a.wall.time_since_epoch()).count());
            if (plays) {
                ++videos;
                const fs::path clip = tankFile(a.filePath);
                const double seconds = mediaSeconds(clip);
                const double rate = frameRate(clip);
                const int frames = b.frames - a.frames;
                const double drawn = seconds > 0 ? frames / seconds : 0;
                const bool ok = drawn >= kFrameShare * rate;
                framesOk = framesOk && ok;
                std::printf("    video: %d frames drawn for %.2f s of video = %.1f per second (clip %.1f; goal >= %.1f): %s\n",
                            frames, seconds, drawn, rate, kFrameShare * rate, verdict(ok));
            }
            if (!a.answer.isEmpty()) {
                ++answers;
                const fs::path file = home.driveC() / "recording" / a.answer.toStdString();
                const double recorded = soxSeconds(file);
                const double prompt = mediaSeconds(tankFile(a.filePath));
                const bool lengthOk = recorded > 0 && std::abs(recorded - prompt) <= kAnswerSlack;
                answersOk = answersOk && lengthOk;
                std::printf("    answer %s: %.2f s for a prompt of %.2f s (%+.2f s; goal within +-%.1f s): %s\n",
                            qPrintable(a.answer), recorded, prompt, recorded - prompt, kAnswerSlack,
                            verdict(lengthOk));
                // The answer format: 4096-byte buffers of MS ADPCM become
                // 41 blocks for the meters each. The connector shows the
                // newest buffer: when a buffer comes before the blocks of
                // the one before were due (a sound server delivers
                // unevenly), those are skipped. A starved event loop
                // skips most of them.
                const long long bytes = dataBytes(file);
                const long long expected = bytes > 0 ? bytes / 4096 * 41 : 0;
                const long long fed = b.fed - a.fed;
                const long long shown1 = b.shown1 - a.shown1;
                const long long shown2 = b.shown2 - a.shown2;
                const bool ok = expected > 0 && fed >= kPacedShare * expected && fed <= expected + 41
                                && shown1 == fed && shown2 == fed;
                metersOk = metersOk && ok;
                std::printf("    meters: %lld blocks paced of %lld recorded (%.1f %%, %.0f per second); left meter took "
                            "%lld, right %lld (goal: every paced block on both meters, at least %.0f %% paced): %s\n",
                            fed, expected, expected > 0 ? 100.0 * fed / expected : 0.0, wall > 0 ? fed / wall : 0.0,
                            shown1, shown2, 100 * kPacedShare, verdict(ok));
            }
        }

        // The recordings window that ends the run scores the answers on a
        // worker: its memory counts as the run's too, so the peak is read once
        // every answer has its score.
        const auto scoringDeadline = Clock::now() + std::chrono::minutes(minutes);
        const auto scoring = [] {
            for (QWidget *w : QApplication::allWidgets())
                if (auto *panel = qobject_cast<ScorePanel *>(w); panel && panel->busy())
                    return true;
            return false;
        };
        while (scoring() && Clock::now() < scoringDeadline)
            platform::processMessagesUntil(Clock::now() + std::chrono::milliseconds(200));
        const double memory = peakMegabytes();
        const bool runOk = whole.share() < kRunGoal;
        const bool recOk = recording.wall > 0 && recording.share() < kRecordingGoal;
        const bool vidOk = video.wall > 0 && video.share() < kVideoGoal;
        const bool memOk = memory < kMemoryGoalMb;
        const bool countsOk = answers == 3 && videos == 2;
        bool openGL = false;
        for (const Mark &m : marks)
            openGL = openGL || ((m.fileType == TForm2::RecordVideoTimed || m.fileType == TForm2::PlayVideo) && m.openGL);
        std::printf("video surface         %s\n", openGL ? "OpenGL (vmVMR)" : "software (vmNormal)");
        std::printf("whole run             %.1f s, %.2f s of processor = %.1f %% of one core (goal < %.0f %%): %s\n",
                    whole.wall, whole.cpu, whole.share(), kRunGoal, verdict(runOk));
        std::printf("answer recording      %.1f s, %.1f %% of one core (goal < %.0f %%): %s\n", recording.wall,
                    recording.share(), kRecordingGoal, verdict(recOk));
        printThreads("the same", recordingThreads, recording.wall);
        if (recording.wall > 0)
            std::printf("    the UI thread woke %.0f times a second\n", recordingWakes / recording.wall);
        std::printf("video playing         %.1f s, %.1f %% of one core (goal < %.0f %%): %s\n", video.wall,
                    video.share(), kVideoGoal, verdict(vidOk));
        printThreads("the same", videoThreads, video.wall);
        std::printf("peak memory           %.0f MB, the answers' scoring after the run included (goal < %.0f MB): %s\n",
                    memory, kMemoryGoalMb, verdict(memOk));
        std::printf("meters                %s\n", verdict(metersOk));
        std::printf("video frames          %s\n", verdict(framesOk));
        std::printf("answer lengths        %s\n", verdict(answersOk));
        if (!countsOk)
            std::printf("the run performed %d answers and %d video records instead of 3 and 2: FAIL\n", answers,
                        videos);
        status = runOk && recOk && vidOk && memOk && metersOk && framesOk && answersOk && countsOk ? 0 : 1;
    }
    platform::setMessageScript(nullptr);
    platform::setErrorSink(nullptr);
    media::MpvBackend::setExtraOptions({});
    return status;
}
