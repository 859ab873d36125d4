/*
 * Sets up a process for fuzzing once, reports a broken invariant by aborting or throwing, and
 * gives each input a temporary folder whose confinement can be checked. initialize makes a private
 * data home and, when no Qt application exists, an offscreen one whose error and message hooks
 * never wait. Sandbox::put records each input's name so requireConfined can tell it from a stray
 * write, and outputFiles lists out/ sorted, so two listings compare equal when the same files are
 * there.
 */
#include "FuzzSupport.h"

#include "platform/AppSetup.h"
#include "platform/Dialogs.h"
#include "platform/ErrorDisplay.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <system_error>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

OnBroken g_onBroken = OnBroken::Abort;

fs::path makeTempDir(const char *pattern)
{
    std::string templ = (fs::temp_directory_path() / pattern).string();
    // mkdtemp replaces the trailing XXXXXX in place, so templ becomes the created folder's path;
    // on failure broken never returns.
    if (!::mkdtemp(templ.data()))
        broken("cannot create a temporary folder");
    return templ;
}

} // namespace

const std::vector<TargetInfo> &targets()
{
    static const std::vector<TargetInfo> all{
        {"unwrap_package", unwrapPackage}, {"unrar_extract", unrarExtract}, {"data_packet", dataPacket},
        {"rtf_reader", rtfReader},         {"plain_text", plainText},       {"wave_file", waveFile},
        {"zip_restore", zipRestore},       {"qvtp_check", qvtpCheck},
    };
    return all;
}

void initialize()
{
    // Later calls return at once, so the data home and the application are made once per process.
    static bool done = false;
    if (done)
        return;
    done = true;
    platform::ensureUtf8Locale();
    // A data home of its own: components that map drive C must never reach
    // the user's real folders while they are fed random input.
    static const fs::path home = makeTempDir("quenvar-fuzz-home-XXXXXX");
    // Set before any QApplication is made here, so Qt's data locations resolve inside the
    // temporary folder.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    if (!QCoreApplication::instance()) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // argc and argv are static because QApplication keeps references to them for its whole
        // life; the application is never deleted.
        static int argc = 1;
        static char name[] = "quenvar-fuzz";
        static char *argv[] = {name, nullptr};
        static QApplication *app = new QApplication(argc, argv);
        (void)app;
        platform::fixNumericLocale();
        // Nothing a fuzzed input triggers may wait for a person.
        platform::setErrorSink([](const QString &, const QString &) {});
        platform::setMessageScript([](const platform::MessageRequest &) { return platform::MsgResult::Ok; });
    }
}

void setOnBroken(OnBroken mode) { g_onBroken = mode; }

void broken(const std::string &what)
{
    // Throw mode lets a test catch the failure and name the input; the default aborts.
    if (g_onBroken == OnBroken::Throw)
        throw InvariantBroken(what);
    std::fprintf(stderr, "fuzz: invariant broken: %s\n", what.c_str());
    std::abort();
}

Sandbox::Sandbox() : m_root(makeTempDir("quenvar-fuzz-XXXXXX")) { fs::create_directory(out()); }

Sandbox::~Sandbox()
{
    std::error_code ec;
    // Make every folder writable again first: an input may have created
    // read-only ones, and a removal that fails would fill the disk over a
    // long campaign.
    for (auto it = fs::recursive_directory_iterator(m_root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Links are skipped so that adding permissions never follows one to a folder outside the
        // sandbox.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(m_root, ec);
}

fs::path Sandbox::put(const std::string &name, Bytes bytes)
{
    const fs::path path = m_root / name;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open is caught here too.
    if (!f)
        broken("cannot write the input file");
    m_inputs.push_back(name);
    return path;
}

void Sandbox::requireConfined() const
{
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(m_root, ec)) {
        const std::string name = entry.path().filename().string();
        // out/ is the one folder the code under test may fill.
        if (name == "out")
            continue;
        bool input = false;
        for (const auto &i : m_inputs)
            input = input || i == name;
        if (!input)
            broken("a file was written outside the output folder: " + name);
    }
    // weakly_canonical resolves links, so base is out/'s real path and link targets compare
    // against it.
    const fs::path base = fs::weakly_canonical(out(), ec);
    for (auto it = fs::recursive_directory_iterator(out(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_symlink(ec))
            continue;
        const fs::path target = fs::weakly_canonical(it->path(), ec);
        // With out/ at /tmp/a/out, a link resolving to /tmp/a/in.bin gives "../in.bin" and breaks;
        // an empty result means no common root.
        const auto rel = target.lexically_relative(base);
        if (rel.empty() || *rel.begin() == "..")
            broken("a link in the output folder points outside it: " + it->path().string());
    }
}

std::vector<fs::path> Sandbox::outputFiles() const
{
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(out(), ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        // Links are left out, even to regular files, so only real files count.
        if (it->is_regular_file(ec) && !it->is_symlink(ec))
            files.push_back(it->path().lexically_relative(out()));
    }
    // Sorted, so the order of directory iteration cannot make two equal listings differ.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace fuzz
