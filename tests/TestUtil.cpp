/*
 * Test helpers shared by the test mains and tests: recorders for error and message boxes, kept in
 * function-local static vectors that tests read and clear, plus a one-shot scripted answer for the
 * next box. installScriptedUi routes the platform's error sink and notice reporter into those
 * recorders. The rest scopes environment variables, makes and removes temporary folders, reads and
 * writes files, runs shell commands, pumps Qt events, writes the virtual microphone's alsa-lib
 * configuration and builds Chinese file names whose GBK bytes are also valid UTF-8.
 */
#include "TestUtil.h"

#include "platform/CodePage.h"
#include "platform/ErrorDisplay.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <dlfcn.h>
#include <sys/wait.h>

namespace fs = std::filesystem;

namespace testutil {

namespace {

std::optional<platform::MsgResult> &nextAnswer()
{
    static std::optional<platform::MsgResult> a;
    return a;
}

fs::path makeTemp()
{
    // mkdtemp overwrites the six X's in place, so afterwards tmpl names the folder it created.
    std::string tmpl = (fs::temp_directory_path() / "quenvar-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    return fs::path(tmpl);
}

} // namespace

std::vector<ShownBox> &shownErrors()
{
    static std::vector<ShownBox> v;
    return v;
}

std::vector<ShownBox> &shownMessages()
{
    static std::vector<ShownBox> v;
    return v;
}

void clearShown()
{
    shownErrors().clear();
    shownMessages().clear();
}

void answerNext(platform::MsgResult result)
{
    nextAnswer() = result;
}

platform::MsgResult scriptedAnswer(const platform::MessageRequest &r)
{
    shownMessages().push_back({r.caption, r.text, r.icon});
    // The scripted answer is reset after one use, so only the next box gets it.
    if (nextAnswer()) {
        const platform::MsgResult a = *nextAnswer();
        nextAnswer().reset();
        return a;
    }
    // Without one, Yes/No and Yes/No/Cancel boxes get Yes; every other box, OK/Cancel included,
    // gets Ok.
    return r.buttons == platform::MsgButtons::YesNo || r.buttons == platform::MsgButtons::YesNoCancel
               ? platform::MsgResult::Yes
               : platform::MsgResult::Ok;
}

void pinLeakyLibraries()
{
    // alsa-lib loads its a52 plugin, and with it FFmpeg, cairo and pixman,
    // whenever PortAudio lists the devices, and unloads it afterwards.
    // pixman allocates its tables when it is loaded and never frees them,
    // so each unload leaves them behind, where the leak check finds them
    // (the program itself keeps pixman once libmpv is loaded). Kept loaded,
    // it allocates them once and they stay reachable.
    for (const char *soname : {"libpixman-1.so.0"})
        ::dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void installScriptedUi()
{
    platform::setErrorSink([](const QString &caption, const QString &text) {
        shownErrors().push_back({caption, text, platform::MsgIcon::Error});
    });
    // The answer is dropped: a notice is only recorded.
    platform::setNoticeReporter([](const platform::MessageRequest &r) { scriptedAnswer(r); });
}

ScopedEnv::ScopedEnv(const char *name, const std::string &value) : m_name(name)
{
    // getenv's pointer may not survive the setenv below, so the old value is copied into m_old
    // first.
    if (const char *old = std::getenv(name)) {
        m_had = true;
        m_old = old;
    }
    setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv()
{
    if (m_had)
        setenv(m_name, m_old.c_str(), 1);
    else
        unsetenv(m_name);
}

// m_path is declared before m_xdg, so it is already set when m_xdg reads it; swapping the two
// members would break this.
TempDataHome::TempDataHome() : m_path(makeTemp()), m_xdg("XDG_DATA_HOME", m_path.string()) {}

TempDataHome::~TempDataHome()
{
    std::error_code ec;
    // Gives the owner full rights on the top folder again in case a test took them away; errors
    // are ignored, like those of remove_all.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(m_path, ec);
}

TempDir::TempDir() : m_path(makeTemp()) {}

TempDir::~TempDir()
{
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

void writeFile(const fs::path &p, std::string_view bytes)
{
    fs::create_directories(p.parent_path());
    // trunc replaces any earlier content; the parent folders were created just before.
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path &p)
{
    std::ifstream f(p, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int run(const std::string &command, std::string *out)
{
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buf{};
    std::size_t n;
    // The output is read to the end even when it is not wanted, so the command never blocks on a
    // full pipe before pclose waits for it.
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0)
        if (out)
            out->append(buf.data(), n);
    const int status = pclose(pipe);
    // A command that ends by a signal gives -1; one that exits with 3 gives 3.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool haveTool(const std::string &name)
{
    return run("command -v " + name + " >/dev/null 2>&1") == 0;
}

fs::path testdataDir()
{
    // A git worktree lies beside the others, not beside shared/: the
    // environment may point at the data instead.
    if (const char *dir = std::getenv("QUENVAR_TESTDATA_DIR"); dir && *dir)
        return fs::path(dir);
    return fs::path(QUENVAR_TESTDATA_DIR);
}

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    // WaitForMoreEvents sleeps up to 5 ms when nothing is queued, so the loop does not spin; the
    // total may run a few milliseconds past ms.
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

fs::path writeMicrophoneConfig(const fs::path &folder, const MicrophoneLayout &layout, const std::string &name)
{
    const fs::path conf = folder / name;
    std::string device = "type quenvarmic";
    // Fields left at 0 are omitted, so the plugin's own defaults apply: {44100, 2, 0} gives "type
    // quenvarmic rate 44100 channels 2".
    if (layout.rate > 0)
        device += " rate " + std::to_string(layout.rate);
    if (layout.channels > 0)
        device += " channels " + std::to_string(layout.channels);
    if (layout.failAfter > 0)
        device += " fail_after " + std::to_string(layout.failAfter);
    writeFile(conf, std::string("pcm_type.quenvarmic { lib \"") + QUENVAR_MIC_PLUGIN + "\" }\npcm.!default { "
                        + device + " }\n");
    return conf;
}

VirtualMicrophone::VirtualMicrophone(const std::filesystem::path &folder, const MicrophoneLayout &layout)
    : m_config("ALSA_CONFIG_PATH", writeMicrophoneConfig(folder, layout).string())
{
}

std::vector<QString> ambiguousGbkNames()
{
    // GB2312 characters whose two bytes form one UTF-8 character: a lead
    // byte 0xC2-0xDF followed by a trail byte 0xA1-0xBF.
    std::vector<QString> characters;
    for (int lead = 0xC2; lead <= 0xDF; ++lead) {
        for (int trail = 0xA1; trail <= 0xBF; ++trail) {
            const std::string bytes{char(lead), char(trail)};
            const QString c = platform::fromAnsi(bytes);
            // Keeps only byte pairs that decode to a single CJK unified ideograph and are valid
            // UTF-8 as well.
            if (c.size() == 1 && c[0].unicode() >= 0x4E00 && c[0].unicode() <= 0x9FFF && platform::isValidUtf8(bytes))
                characters.push_back(c);
        }
    }
    std::vector<QString> names{QStringLiteral("图片.txt")};
    // Two-character names spread over the whole range.
    const std::size_t step = std::max<std::size_t>(1, characters.size() / 8);
    for (std::size_t i = 0; i + step < characters.size() && names.size() < 8; i += step)
        names.push_back(characters[i] + characters[i + step / 2] + QStringLiteral(".txt"));
    return names;
}

} // namespace testutil
