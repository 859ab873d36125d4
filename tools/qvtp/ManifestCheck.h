#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

// Checks an unpacked test folder for everything the program would meet
// while running it: the manifest, each record's kind and numbers, the files
// the kind reads, the answer names, the media the engine must open, and
// the records the run never reaches. Runs on the tool's main thread; opens
// media through the program's own engine (libmpv) with null outputs.
namespace qvtp {

enum class Severity { Error, Warning, Note };

struct Finding {
    Severity severity = Severity::Error;
    QString rowId;   // empty for findings about the whole manifest
    QString field;   // empty when none applies
    QString value;
    QString what;
};

// A media file the engine opened, with its length.
struct MediaLength {
    QString rowId;
    QString field;
    QString value;
    qint64 milliseconds = 0;
};

struct CheckResult {
    std::vector<Finding> findings;
    std::vector<MediaLength> media;
    [[nodiscard]] bool hasErrors() const;
};

[[nodiscard]] CheckResult checkTestFolder(const std::filesystem::path &folder);

// One line of the report: "error: RowID 3: FileType = \"x\": not an integer".
[[nodiscard]] QString findingLine(const Finding &f);

// Text that came from a package (values, record numbers, entry names,
// parser messages quoting them), fit to be printed inside one line of a
// report: control characters and line separators become escapes (\n, \r,
// \t, \xHH, \uHHHH), so the text can neither start a line of its own nor
// send commands to the terminal. Everything else is kept as it is,
// backslashes in Windows paths included.
[[nodiscard]] QString printable(const QString &text);
[[nodiscard]] std::string printable(const std::string &utf8);

} // namespace qvtp
