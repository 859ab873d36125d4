#pragma once

#include "platform/Notice.h"

#include <QString>
#include <QStringList>

#include <filesystem>
#include <string>
#include <vector>

// Helpers shared by the tests of every subsystem.
namespace testutil {

// One error box or message box that a handler showed.
struct ShownBox {
    QString caption;
    QString text;
    platform::MsgIcon icon = platform::MsgIcon::Error;
};

// Replaces the error display and notices with recorders (done by both test
// mains); the window test main also hands message boxes to scriptedAnswer.
// Message boxes answer OK or Yes (or what answerNext says).
void installScriptedUi();
// Keeps loaded, for the process's life, the system libraries that leak
// each time they are unloaded and loaded again (done by both test mains).
void pinLeakyLibraries();
// Records a message box in shownMessages and returns its scripted answer.
platform::MsgResult scriptedAnswer(const platform::MessageRequest &request);
std::vector<ShownBox> &shownErrors();
std::vector<ShownBox> &shownMessages();
void clearShown();
// The answer the next message box gets (once); OK or Yes by default.
void answerNext(platform::MsgResult result);

// Sets an environment variable for its lifetime, then restores the old
// value (or its absence).
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const std::string &value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    std::string m_old;
    bool m_had = false;
};

// A fresh temporary folder, removed by the destructor. It also points
// XDG_DATA_HOME at itself, so "c:\" maps inside it while the object lives.
class TempDataHome
{
public:
    TempDataHome();
    ~TempDataHome();
    TempDataHome(const TempDataHome &) = delete;
    TempDataHome &operator=(const TempDataHome &) = delete;

    [[nodiscard]] const std::filesystem::path &path() const { return m_path; }
    // Host path of drive C ("<tmp>/quenvar").
    [[nodiscard]] std::filesystem::path driveC() const { return m_path / "quenvar"; }

private:
    std::filesystem::path m_path;
    ScopedEnv m_xdg;
};

// A fresh temporary folder, removed by the destructor.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    [[nodiscard]] const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

void writeFile(const std::filesystem::path &p, std::string_view bytes);
[[nodiscard]] std::string readFile(const std::filesystem::path &p);

// Runs a shell command, returns its exit status; stdout goes to *out when
// given.
int run(const std::string &command, std::string *out = nullptr);

// True when a program is on PATH.
[[nodiscard]] bool haveTool(const std::string &name);

// Chinese names whose GBK bytes are valid UTF-8 as well ("图片" is "ͼƬ"
// when misread), each followed by ".txt"; found by checking every GB2312
// character, so a reader that guesses the encoding from the bytes fails
// them. The first is "图片.txt".
[[nodiscard]] std::vector<QString> ambiguousGbkNames();

// Folder of the shared real-world test data (archives, data packets).
[[nodiscard]] std::filesystem::path testdataDir();

// Processes events for the given milliseconds (lets queued messages and
// timers run).
void pump(int ms);

// What the virtual microphone records: any rate of 8000-48000 Hz and one or
// two channels (0), or only the given ones; it fails after failAfter
// seconds when that is above 0 (an unplugged headset).
struct MicrophoneLayout {
    int rate = 0;
    int channels = 0;
    double failAfter = 0;
};

// Writes an alsa-lib configuration into `folder` whose default device is the
// virtual microphone with the given layout; returns its path.
std::filesystem::path writeMicrophoneConfig(const std::filesystem::path &folder, const MicrophoneLayout &layout = {},
                                            const std::string &name = "virtual-microphone.conf");

// A microphone for tests of the real capture path: points alsa-lib's
// default device at the project's paced virtual microphone (a two-tone
// signal delivered in real time: 300 Hz on the left or only channel, 450 Hz
// on the right). PortAudio reads the configuration whenever a capture
// component is built; the configuration lives in the given folder.
class VirtualMicrophone
{
public:
    explicit VirtualMicrophone(const std::filesystem::path &folder, const MicrophoneLayout &layout = {});
    VirtualMicrophone(const VirtualMicrophone &) = delete;
    VirtualMicrophone &operator=(const VirtualMicrophone &) = delete;

private:
    ScopedEnv m_config;
};

} // namespace testutil
