#pragma once

#include "TestUtil.h"

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>

namespace testutil {

// A private PulseAudio sound server for tests, like the one a student's
// desktop runs, but with no sound card and no desktop session: its output
// is a null sink ("speakers") and its input ("microphone") is an ALSA
// source on the project's paced virtual microphone, set to 48000 Hz mono
// like a USB headset: a sound card as far as the server can tell, with the
// microphone's 300 Hz tone. A silent stream (pacat, "sink-clock") keeps the
// null sink ticking every 20 ms, as a sound card's sink does. While the object lives, libpulse clients
// (libmpv's ao=pulse) reach it through PULSE_SERVER, and alsa-lib's default
// device is the `pulse` plugin (libasound2-plugins) pointed at it, which is
// how PortAudio records from it. Everything it keeps lives in the given
// folder; the destructor stops the server.
//
// It runs as root too (CI does): without --system the server only warns,
// and it loads no configuration of the machine (-n), keeps no state outside
// the folder and accepts clients only on its own socket.
class SoundServer
{
public:
    struct Options {
        int micRate = 48000;   // what the server records the microphone at
        int micChannels = 1;
    };

    SoundServer(const std::filesystem::path &folder, const Options &options);
    explicit SoundServer(const std::filesystem::path &folder)
        : SoundServer(folder, Options{})
    {
    }
    ~SoundServer();
    SoundServer(const SoundServer &) = delete;
    SoundServer &operator=(const SoundServer &) = delete;

    // True when the server answers; error() says why not.
    [[nodiscard]] bool running() const { return m_running; }
    [[nodiscard]] const std::string &error() const { return m_error; }

    // Runs pactl against this server; returns its exit status.
    int pactl(const std::string &args, std::string *out = nullptr) const;

    // Takes the microphone away, as when a headset is unplugged.
    bool unplugMicrophone() { return pactl("unload-module module-alsa-source") == 0; }

    // True when the machine has the programs the server needs.
    [[nodiscard]] static bool available();

private:
    bool startClock();

    std::filesystem::path m_folder;
    std::string m_socket;
    pid_t m_pid = -1;
    pid_t m_clockPid = -1;
    bool m_running = false;
    std::string m_error;
    std::unique_ptr<ScopedEnv> m_server;
    std::unique_ptr<ScopedEnv> m_alsa;
};

} // namespace testutil
