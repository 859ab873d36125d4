// Start-up and idle cost of the program, each against a bare Qt window on
// the same private X server in the same run.
//
//   bench_startup [--rounds N] [--idle SECONDS] [--files N]
//
// Start-up: the time from starting a process to the moment its main window
// is mapped (an X MapNotify event for the window of that title), median of
// N rounds, and the time to the window's first painting beside it. Each
// round starts, in turn, the bare window, the program with
// an empty data folder, and the program with a large installed test and a
// large answers folder (N files in each). Goal: the program's time at most
// 1.2 times the bare window's, in both cases. Beside them, without a goal,
// the bare window showing one line of Chinese text.
//
// Idle: the processor time of every thread of the program (from
// /proc/PID/task/*/schedstat) over SECONDS with the main window shown and
// nothing happening, as a share of one core. Goal: under 0.1 %.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

struct Home {
    fs::path data;
    fs::path runtime;
};

Home makeHome(const fs::path &root, const std::string &name, int files)
{
    Home h{root / (name + "-data"), root / (name + "-run")};
    fs::create_directories(h.data / "quenvar" / "recording");
    fs::create_directories(h.data / "quenvar" / "testtank");
    fs::create_directories(h.runtime);
    ::chmod(h.runtime.c_str(), 0700);
    // Sparse files: the size a folder listing sees, without the disk.
    for (int i = 0; i < files; ++i) {
        const fs::path sub = i % 10 == 9 ? fs::path("part") / std::to_string(i / 100) : fs::path();
        for (const char *folder : {"recording", "testtank"}) {
            const fs::path dir = h.data / "quenvar" / folder / sub;
            fs::create_directories(dir);
            const fs::path file = dir / ("answer" + std::to_string(i) + ".wav");
            std::ofstream(file).close();
            fs::resize_file(file, 4u << 20);
        }
    }
    return h;
}

pid_t launch(const std::string &exe, const std::string &display, const Home &home, const char *arg)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("DISPLAY", display.c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        ::setenv("XDG_DATA_HOME", home.data.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", home.runtime.c_str(), 1);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(exe.c_str(), exe.c_str(), arg, static_cast<char *>(nullptr));
        ::_exit(127);
    }
    return pid;
}

void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// Waits for a top-level window titled `title` to be mapped; returns when.
bool waitMapped(Display *dpy, const char *title, Clock::time_point deadline, Clock::time_point &when,
                Window *window = nullptr)
{
    const int fd = ConnectionNumber(dpy);
    for (;;) {
        while (XPending(dpy) > 0) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type != MapNotify)
                continue;
            const auto now = Clock::now();
            char *name = nullptr;
            if (XFetchName(dpy, ev.xmap.window, &name) && name) {
                const bool match = std::strcmp(name, title) == 0;
                XFree(name);
                if (match) {
                    when = now;
                    if (window)
                        *window = ev.xmap.window;
                    return true;
                }
            }
        }
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero())
            return false;
        fd_set set;
        FD_ZERO(&set);
        FD_SET(fd, &set);
        timeval tv{0, static_cast<suseconds_t>(std::min<long long>(
                          std::chrono::duration_cast<std::chrono::microseconds>(left).count(), 100000))};
        ::select(fd + 1, &set, nullptr, nullptr, &tv);
    }
}

int ignoreXErrors(Display *, XErrorEvent *)
{
    return 0;
}

// Waits until the middle of a mapped window shows something other than the
// black an unpainted window shows on Xvfb: the window's first painting.
bool waitPainted(Display *dpy, Window window, Clock::time_point deadline, Clock::time_point &when)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(dpy, window, &attributes))
        return false;
    const int x = attributes.width / 2;
    const int y = attributes.height / 2;
    while (Clock::now() < deadline) {
        if (XImage *image = XGetImage(dpy, window, x, y, 1, 1, AllPlanes, ZPixmap)) {
            const unsigned long pixel = XGetPixel(image, 0, 0);
            XDestroyImage(image);
            if ((pixel & 0xffffff) != 0) {
                when = Clock::now();
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(250));
    }
    return false;
}

const char *const kLabelTitle = "bare Qt window with a label";

struct Start {
    double mapped = -1; // seconds from start to the mapped window
    double painted = -1; // seconds from start to its first painting
};

Start startOnce(Display *dpy, const std::string &exe, const char *title, const std::string &display, const Home &home,
                pid_t *keep = nullptr, const char *arg = nullptr)
{
    XSync(dpy, True); // drop earlier events
    const auto t0 = Clock::now();
    const pid_t pid = launch(exe, display, home, arg);
    Clock::time_point mapped, painted;
    Window window = 0;
    const bool ok = waitMapped(dpy, title, t0 + std::chrono::seconds(20), mapped, &window);
    const bool drawn = ok && waitPainted(dpy, window, t0 + std::chrono::seconds(20), painted);
    if (keep && ok) {
        *keep = pid;
    } else {
        stop(pid);
    }
    Start s;
    if (ok)
        s.mapped = std::chrono::duration<double>(mapped - t0).count();
    if (drawn)
        s.painted = std::chrono::duration<double>(painted - t0).count();
    return s;
}

double cpuSeconds(pid_t pid)
{
    double total = 0;
    std::error_code ec;
    for (const auto &task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long ns = 0;
        if (in >> ns)
            total += ns / 1e9;
    }
    return total;
}

// Share of one core used by pid over `seconds`, after it settled.
double idleShare(pid_t pid, double seconds)
{
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double c0 = cpuSeconds(pid);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double c1 = cpuSeconds(pid);
    return (c1 - c0) / std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 7;
    double idleSeconds = 30;
    int files = 3000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (a == "--idle")
            idleSeconds = std::max(1.0, std::atof(argv[i + 1]));
        else if (a == "--files")
            files = std::max(0, std::atoi(argv[i + 1]));
    }

    // A private X server; it tells its display number through a pipe. Other
    // servers come and go on this machine: a display number taken in the
    // meantime means trying again.
    pid_t xvfb = -1;
    std::string display;
    Display *dpy = nullptr;
    for (int attempt = 0; attempt < 5 && !dpy; ++attempt) {
        if (xvfb > 0)
            stop(xvfb);
        int pipeFds[2];
        if (::pipe(pipeFds) != 0)
            return 2;
        xvfb = ::fork();
        if (xvfb == 0) {
            ::close(pipeFds[0]);
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 2);
            const std::string fd = std::to_string(pipeFds[1]);
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                     static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        char buf[32] = {};
        const ssize_t got = ::read(pipeFds[0], buf, sizeof buf - 1);
        ::close(pipeFds[0]);
        if (got <= 0)
            continue;
        display = ":" + std::to_string(std::atoi(buf));
        for (int i = 0; i < 20 && !dpy; ++i) {
            dpy = XOpenDisplay(display.c_str());
            if (!dpy)
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    if (!dpy) {
        std::fprintf(stderr, "cannot start or open a private X server\n");
        if (xvfb > 0)
            stop(xvfb);
        return 2;
    }
    XSelectInput(dpy, DefaultRootWindow(dpy), SubstructureNotifyMask);
    // A window that goes away while it is read must not end the benchmark.
    XSetErrorHandler(ignoreXErrors);

    char tmpl[] = "/tmp/bench_startup-XXXXXX";
    const fs::path work = ::mkdtemp(tmpl);
    const Home bareHome = makeHome(work, "bare", 0);
    const Home emptyHome = makeHome(work, "empty", 0);
    const Home largeHome = makeHome(work, "large", files);

    // A first start of each fills the caches (fonts, libraries) for all.
    startOnce(dpy, BARE_WINDOW, "bare Qt window", display, bareHome);
    startOnce(dpy, QUENVAR_APP, "Quenvar", display, emptyHome);

    startOnce(dpy, BARE_WINDOW, kLabelTitle, display, bareHome, nullptr, "--label");

    std::vector<double> bare, empty, large, label, barePaint, emptyPaint, largePaint, labelPaint;
    bool failed = false;
    for (int r = 0; r < rounds; ++r) {
        const Start b = startOnce(dpy, BARE_WINDOW, "bare Qt window", display, bareHome);
        const Start t = startOnce(dpy, BARE_WINDOW, kLabelTitle, display, bareHome, nullptr, "--label");
        const Start e = startOnce(dpy, QUENVAR_APP, "Quenvar", display, emptyHome);
        const Start l = startOnce(dpy, QUENVAR_APP, "Quenvar", display, largeHome);
        failed = failed || b.mapped < 0 || t.mapped < 0 || e.mapped < 0 || l.mapped < 0;
        bare.push_back(b.mapped);
        empty.push_back(e.mapped);
        large.push_back(l.mapped);
        label.push_back(t.mapped);
        labelPaint.push_back(t.painted);
        barePaint.push_back(b.painted);
        emptyPaint.push_back(e.painted);
        largePaint.push_back(l.painted);
    }
    const double mb = median(bare), me = median(empty), ml = median(large);
    std::printf("start-up (window mapped, median of %d)\n", rounds);
    std::printf("  bare Qt window                       %7.0f ms\n", mb * 1000);
    std::printf("  program, empty data folder           %7.0f ms   (%.2fx, goal <= 1.20x)\n", me * 1000, me / mb);
    std::printf("  program, %d + %d files installed  %7.0f ms   (%.2fx, goal <= 1.20x)\n", files, files, ml * 1000,
                ml / mb);
    // Not a goal: what one line of Chinese text costs a bare window, the
    // font database and a CJK font, which the program's window pays too.
    const double mt = median(label);
    std::printf("  bare Qt window with one Chinese label %6.0f ms   (the program: %.2fx and %.2fx of it)\n", mt * 1000,
                me / mt, ml / mt);
    // Mapping is the goal's measure; this says when the window first shows
    // something (its middle no longer black), for comparison.
    const double pb = median(barePaint), pe = median(emptyPaint), pl = median(largePaint);
    std::printf("first painting (middle of the window no longer black, median of %d)\n", rounds);
    std::printf("  bare Qt window                       %7.0f ms\n", pb * 1000);
    std::printf("  program, empty data folder           %7.0f ms   (%.2fx)\n", pe * 1000, pe / pb);
    std::printf("  program, %d + %d files installed  %7.0f ms   (%.2fx)\n", files, files, pl * 1000, pl / pb);
    const double pt = median(labelPaint);
    std::printf("  bare Qt window with one Chinese label %6.0f ms   (the program: %.2fx and %.2fx of it)\n", pt * 1000,
                pe / pt, pl / pt);

    pid_t pid = -1;
    double idleOurs = -1, idleBare = -1;
    if (startOnce(dpy, QUENVAR_APP, "Quenvar", display, largeHome, &pid).mapped >= 0) {
        idleOurs = idleShare(pid, idleSeconds);
        stop(pid);
    }
    if (startOnce(dpy, BARE_WINDOW, "bare Qt window", display, bareHome, &pid).mapped >= 0) {
        idleBare = idleShare(pid, idleSeconds / 2);
        stop(pid);
    }
    std::printf("idle at the main window over %.0f s\n", idleSeconds);
    std::printf("  program                              %7.3f %% of one core (goal < 0.100 %%)\n", idleOurs * 100);
    std::printf("  bare Qt window                       %7.3f %% of one core\n", idleBare * 100);

    XCloseDisplay(dpy);
    stop(xvfb);
    fs::remove_all(work);
    const bool pass = !failed && idleOurs >= 0 && me <= 1.2 * mb && ml <= 1.2 * mb && idleOurs < 0.001;
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
