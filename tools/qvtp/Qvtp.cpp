/*
 * Implements the tool's command dispatcher and the pack, unpack and check commands. run matches
 * the argument words against the exact shape of each command and hands off to the functions here
 * or in the score, class and manifest units. When nothing matches, it prints the usage with exit
 * code 2. pack writes the folder to an intermediate RAR archive beside the output and wraps that
 * as the package. unpack installs a package into a RAR archive and extracts it with the RAR
 * component. check first unpacks a package file into a scratch folder, so packages and folders go
 * through the same manifest check.
 */
#include "Qvtp.h"
#include "QvtpScore.h"
#include "QvtpClass.h"

#include "ManifestCheck.h"
#include "ManifestTable.h"

#include "history/store/ServerSetup.h"
#include "package/ArchivePath.h"
#include "package/DFUnRar.h"
#include "package/InstallReport.h"
#include "package/PackageWriter.h"
#include "package/Rar4Writer.h"
#include "package/UnwrapPackage.h"
#include "playlist/TClientDataSet.h"
#include "platform/WinPath.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <sstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace qvtp {

// Printed to out with exit code 0 on -h or --help, and to err with exit code 2 when run matches no
// command.
const char *const kUsage =
    "Usage:\n"
    "  qvtp pack FOLDER OUT.qvtp     write FOLDER (information.xml at its top) as a test package\n"
    "  qvtp unpack PACKAGE FOLDER    extract a package into FOLDER as the program installs it\n"
    "  qvtp check [-v] PACKAGE|FOLDER  list what the program would meet: manifest, kinds,\n"
    "                                numbers, files, answer names, media (-v: media lengths)\n"
    "  qvtp manifest TABLE OUT.xml   turn a spreadsheet table (CSV or tab separated) into a manifest\n"
    "  qvtp table MANIFEST OUT.csv   turn a manifest into a table for a spreadsheet\n"
    "  qvtp score ...                score recorded answers (qvtp score --help)\n"
    "  qvtp class ...                a class's results: report (PDF, CSV), export (ZIP per student)\n"
    "                                (qvtp class --help)\n"
    "  qvtp server init URL          create or upgrade the results store on a school's PostgreSQL\n"
    "                                server (postgresql://owner@host/database) and its two roles\n"
    "Exit status: 0 success, 1 failure or problems found, 2 wrong usage.\n";

namespace {

// A scratch folder under the system's temporary folder, removed at the end.
class ScratchDir
{
public:
    // mkdtemp replaces the trailing XXXXXX in place and creates the folder. When it fails, m_path
    // stays empty, so callers must test path() before use, and the destructor then removes
    // nothing.
    ScratchDir()
    {
        std::string pattern = (fs::temp_directory_path() / "qvtp-XXXXXX").string();
        if (::mkdtemp(pattern.data()))
            m_path = pattern;
    }
    // Removal errors go into ec and are ignored, so the destructor never throws.
    ~ScratchDir()
    {
        std::error_code ec;
        if (!m_path.empty())
            fs::remove_all(m_path, ec);
    }
    // Copying is disabled so that a single object owns the folder and removes it.
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;
    [[nodiscard]] const fs::path &path() const { return m_path; }

private:
    fs::path m_path;
};

// Converts a filesystem path to a QString through its narrow string, for the Qt-based package and
// RAR calls.
QString q(const fs::path &p) { return QString::fromStdString(p.string()); }

} // namespace

// Returns 1 without writing anything when the folder or the information.xml at its top is missing.
int pack(const std::string &folder, const std::string &outPackage, std::ostream &out, std::ostream &err)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        err << "qvtp: not a folder: " << folder << '\n';
        return 1;
    }
    if (!fs::is_regular_file(fs::path(folder) / "information.xml", ec)) {
        err << "qvtp: " << folder << " has no information.xml at its top: not a test\n";
        return 1;
    }
    // The intermediate archive sits next to the output as OUT.qvtp.rar.part. It is removed on both
    // success and failure.
    const fs::path rar = fs::path(outPackage + ".rar.part");
    // Packages inside the folder (this one from an earlier run, or any
    // other) are never part of a test.
    const fs::path output = fs::weakly_canonical(outPackage, ec);
    // Both sides go through weakly_canonical, which also works for an output that does not exist
    // yet, so a relative OUT and the walked entry path compare equal. The extension test ignores
    // letter case.
    const auto skip = [&output](const fs::path &p) {
        std::error_code e;
        return QString::fromStdString(p.extension().string()).compare(QLatin1String(".qvtp"), Qt::CaseInsensitive) == 0
               || fs::weakly_canonical(p, e) == output;
    };
    try {
        package::packFolder(folder, rar, package::Rar4Writer::Names::Unicode, skip);
        package::writePackage(rar, outPackage);
    } catch (const std::exception &e) {
        fs::remove(rar, ec);
        err << "qvtp: " << e.what() << '\n';
        return 1;
    }
    const auto rarSize = fs::file_size(rar, ec);
    fs::remove(rar, ec);
    out << "packed " << folder << " into " << outPackage << " (" << rarSize << " bytes of archive)\n";
    return 0;
}

// create_directories also accepts a folder that already exists. The is_directory test afterwards
// catches both a failed creation and a path that is an existing file.
int unpack(const std::string &packagePath, const std::string &folder, std::ostream &out, std::ostream &err)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (!fs::is_directory(folder, ec)) {
        err << "qvtp: cannot create folder " << folder << '\n';
        return 1;
    }
    // The archive lands in the target folder first, as temp.rar does in the
    // program, and goes once extracted.
    const fs::path archive = fs::path(folder) / ".qvtp-unpack.rar";
    // installPackage turns the package into the RAR archive at archive. Any exception it throws
    // gives exit code 1 before extraction starts.
    try {
        package::installPackage(QString::fromStdString(packagePath), q(archive));
    } catch (const std::exception &e) {
        err << "qvtp: " << e.what() << '\n';
        return 1;
    }
    int failures = 0;
    unsigned entries = 0;
    // Extract() runs here without returning early. OnError counts each reported error. OnProgress
    // keeps only the latest entry count rather than summing, so the success line shows the last
    // count the component reported.
    TDFUnRar rar;
    rar.Directory = q(folder);
    rar.FileName = q(archive);
    rar.setMode(DFRAR_EXTRACT);
    rar.OverrideEvent = OR_ALWAYS;
    rar.OnError = [&](TDFUnRar *, const QString &message, int id) {
        ++failures;
        err << "qvtp: " << printable(message).toStdString() << " (" << id << ")\n";
    };
    rar.OnProgress = [&](TDFUnRar *, unsigned n, unsigned, unsigned, unsigned) { entries = n; };
    rar.Extract();
    // The archive is removed before the failure list is printed, whether extraction succeeded or
    // not.
    fs::remove(archive, ec);
    // Entries left out without a message of the component's own
    // (encrypted ones, those behind the first failure) count as well.
    for (const TDFUnRarFailure &f : rar.Failures())
        err << "qvtp: not unpacked: " << (f.FileName.isEmpty() ? std::string("(no name)") : printable(f.FileName).toStdString())
            << " (" << package::failureReason(f.Reason).toStdString() << ")\n";
    // Either a reported error or an entry skipped without a message makes the exit code 1, and the
    // success line is then not printed.
    if (failures > 0 || !rar.Failures().empty())
        return 1;
    out << "unpacked " << entries << " entries into " << folder << '\n';
    return 0;
}

// The ScratchDir is built even when target is a folder. It is only used, and its failed creation
// only matters, when target is a regular file.
int check(const std::string &target, std::ostream &out, std::ostream &err, bool lengths)
{
    std::error_code ec;
    fs::path folder = target;
    ScratchDir scratch;
    if (fs::is_regular_file(target, ec)) {
        if (scratch.path().empty()) {
            err << "qvtp: cannot create a temporary folder\n";
            return 1;
        }
        // unpack's success line goes to a discarded stream so that only findings reach out, while
        // its errors still reach err.
        std::ostringstream quiet;
        if (unpack(target, scratch.path().string(), quiet, err) != 0)
            return 1;
        folder = scratch.path();
    } else if (!fs::is_directory(target, ec)) {
        err << "qvtp: no such package or folder: " << target << '\n';
        return 1;
    }
    const CheckResult result = checkTestFolder(folder);
    for (const Finding &f : result.findings)
        out << findingLine(f).toStdString() << '\n';
    // With -v, each media length prints in seconds with one decimal; for example, 2340 ms prints
    // as 2.3 s.
    if (lengths)
        for (const MediaLength &m : result.media)
            out << "media: RowID " << printable(m.rowId).toStdString() << ": " << m.field.toStdString() << " = \""
                << printable(m.value).toStdString() << "\": " << QString::number(double(m.milliseconds) / 1000.0, 'f', 1).toStdString()
                << " s\n";
    if (result.findings.empty())
        out << "no problems found\n";
    // The exit code comes from hasErrors, not from whether any findings were printed.
    return result.hasErrors() ? 1 : 0;
}

// Each command is matched by its exact word count, so extra or missing words fall through to the
// usage with exit code 2. score and class take any number of words and check them themselves.
int run(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        out << kUsage;
        return 0;
    }
    if (args.size() == 3 && args[0] == "pack")
        return pack(args[1], args[2], out, err);
    if (args.size() == 3 && args[0] == "unpack")
        return unpack(args[1], args[2], out, err);
    if (args.size() == 2 && args[0] == "check")
        return check(args[1], out, err);
    // -v is only recognised directly after check, never after the target.
    if (args.size() == 3 && args[0] == "check" && args[1] == "-v")
        return check(args[2], out, err, true);
    if (args.size() == 3 && args[0] == "manifest")
        return manifestCommand(args[1], args[2], out, err);
    if (args.size() == 3 && args[0] == "table")
        return tableCommand(args[1], args[2], out, err);
    if (!args.empty() && args[0] == "score")
        return score({args.begin() + 1, args.end()}, out, err);
    if (!args.empty() && args[0] == "class")
        return classCommand({args.begin() + 1, args.end()}, out, err);
    if (args.size() == 3 && args[0] == "server" && args[1] == "init") {
        QString error, report;
        if (!history::initServer(QString::fromStdString(args[2]), &error, &report)) {
            err << "qvtp server init: " << error.toStdString() << "\n";
            return 1;
        }
        out << report.toStdString();
        return 0;
    }
    err << kUsage;
    return 2;
}

} // namespace qvtp
