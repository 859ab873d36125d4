#include "SoundServer.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char **environ;

namespace fs = std::filesystem;

namespace testutil {

namespace {

std::string quote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

bool SoundServer::available()
{
    return haveTool("pulseaudio") && haveTool("pactl") && haveTool("pacat");
}

SoundServer::SoundServer(const fs::path &folder, const Options &options)
    : m_folder(folder)
    , m_socket((folder / "native").string())
{
    fs::create_directories(folder / "runtime");
    fs::create_directories(folder / "state");
    fs::permissions(folder / "runtime", fs::perms::owner_all, fs::perm_options::replace);

    // The server's environment: the machine's, with its home, runtime and
    // state folders inside ours, so nothing of a real session is touched.
    std::vector<std::string> env;
    const auto replaced = [](const std::string &entry) {
        for (const char *name : {"HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "PULSE_", "DBUS_SESSION_BUS_ADDRESS="})
            if (entry.rfind(name, 0) == 0)
                return true;
        return false;
    };
    for (char **e = environ; *e; ++e)
        if (!replaced(*e))
            env.emplace_back(*e);
    env.push_back("HOME=" + folder.string());
    env.push_back("XDG_RUNTIME_DIR=" + (folder / "runtime").string());
    env.push_back("XDG_CONFIG_HOME=" + (folder / "config").string());
    env.push_back("PULSE_RUNTIME_PATH=" + (folder / "runtime").string());
    env.push_back("PULSE_STATE_PATH=" + (folder / "state").string());
    // The server's own alsa-lib sees the virtual microphone as its default
    // device (a build of it without the sanitizers, which the server lacks).
    const fs::path micConf = folder / "microphone.conf";
    writeFile(micConf, std::string("pcm_type.quenvarmic { lib \"") + QUENVAR_MIC_PLUGIN_PLAIN
                           + "\" }\npcm.!default { type quenvarmic }\n");
    for (auto it = env.begin(); it != env.end();)
        it = it->rfind("ALSA_CONFIG_PATH=", 0) == 0 ? env.erase(it) : it + 1;
    env.push_back("ALSA_CONFIG_PATH=" + micConf.string());
    std::vector<char *> envp;
    for (std::string &e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<std::string> args{
        "pulseaudio",
        "-n", // no configuration of the machine: only the modules below
        "--daemonize=no",
        "--exit-idle-time=-1",
        "--use-pid-file=no",
        "--disable-shm=yes",
        "--realtime=no",
        "--high-priority=no",
        "--log-target=file:" + (folder / "server.log").string(),
        "-L",
        "module-native-protocol-unix auth-anonymous=1 socket=" + m_socket,
        "-L",
        "module-null-sink sink_name=speakers",
        "-L",
        // The plugin has no memory-mapped access and no timer of its own
        // that the server's timer-based scheduling could use.
        "module-alsa-source device=default source_name=microphone tsched=0 mmap=0 rate="
            + std::to_string(options.micRate) + " channels=" + std::to_string(options.micChannels),
    };
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&m_pid, "pulseaudio", nullptr, nullptr, argv.data(), envp.data()) != 0) {
        m_pid = -1;
        m_error = "pulseaudio could not be started";
        return;
    }

    m_server = std::make_unique<ScopedEnv>("PULSE_SERVER", "unix:" + m_socket);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            m_error = "pulseaudio ended at start-up; see " + (folder / "server.log").string() + ":\n"
                + readFile(folder / "server.log");
            return;
        }
        if (fs::exists(m_socket) && pactl("info") == 0) {
            m_running = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!m_running) {
        m_error = "pulseaudio did not answer within 15 s";
        return;
    }
    if (pactl("set-default-sink speakers") != 0 || pactl("set-default-source microphone") != 0) {
        m_running = false;
        m_error = "pactl could not choose the default devices";
        return;
    }
    if (!startClock()) {
        m_running = false;
        return;
    }
    const fs::path conf = folder / "asound.conf";
    writeFile(conf, "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
    m_alsa = std::make_unique<ScopedEnv>("ALSA_CONFIG_PATH", conf.string());
}

bool SoundServer::startClock()
{
    // The null sink renders in blocks as long as the latency its streams ask
    // for, two seconds while none asks for less, and it takes up a new
    // stream only at the end of the block under way: the first sound of a
    // newly opened output came 0-2 s late, where a sound card's sink (which
    // rewinds) starts it at once. A silent stream that asks for 20 ms keeps
    // the sink ticking like a card.
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/zero", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"pacat", "--playback", "--raw", "--format=s16le", "--rate=44100",
                                  "--channels=2", "--latency-msec=20", "--client-name=sink-clock"};
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&m_clockPid, "pacat", &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (spawned != 0) {
        m_clockPid = -1;
        m_error = "pacat could not be started";
        return false;
    }
    // Ready once the sink has taken up the short latency.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string sinks;
        if (pactl("list sinks", &sinks) == 0) {
            const auto at = sinks.find("configured ");
            if (at != std::string::npos && std::atol(sinks.c_str() + at + 11) > 0
                && std::atol(sinks.c_str() + at + 11) <= 100000)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    m_error = "the null sink did not take up a short latency within 5 s";
    return false;
}

namespace {

void stopProcess(pid_t pid)
{
    kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace

SoundServer::~SoundServer()
{
    m_alsa.reset();
    if (m_clockPid > 0)
        stopProcess(m_clockPid);
    if (m_pid > 0)
        stopProcess(m_pid);
    m_server.reset();
}

int SoundServer::pactl(const std::string &args, std::string *out) const
{
    return run("PULSE_SERVER=" + quote("unix:" + m_socket) + " pactl " + args + (out ? " 2>&1" : " >/dev/null 2>&1"),
               out);
}

} // namespace testutil
