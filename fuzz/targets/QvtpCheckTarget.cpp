// The authoring tool's check on an unpacked test: whatever the manifest, it
// answers with one line per finding (no value of the manifest starts a line
// of its own), "no problems found" alone when there is none, an exit status
// of 1 exactly when a finding is an error, throws nothing, and changes
// nothing in the folder it checks (it only reads).

#include "FuzzSupport.h"

#include "Qvtp.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace fuzz {

namespace {

void writeFile(const fs::path &path, std::string_view bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
}

} // namespace

void qvtpCheck(Bytes input)
{
    Sandbox box;
    const fs::path folder = box.out();
    // A few files for the manifest to name, in the shapes tests use: a text,
    // a rich text in a sub-folder with other letter case, and an empty file.
    writeFile(folder / "information.xml", text(input));
    writeFile(folder / "question.txt", "Read the passage aloud.\n");
    writeFile(folder / "Part1" / "Passage.rtf", "{\\rtf1\\ansi Hello}");
    writeFile(folder / "empty.mp3", "");
    const auto before = box.outputFiles();

    std::ostringstream out;
    std::ostringstream err;
    const int status = qvtp::check(folder.string(), out, err);
    require(status == 0 || status == 1, "an exit status other than 0 or 1");
    std::istringstream lines(out.str());
    int findings = 0;
    int errors = 0;
    int clean = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line == "no problems found")
            ++clean;
        else if (line.starts_with("error: "))
            ++errors;
        else
            require(line.starts_with("warning: ") || line.starts_with("note: "), "a line that is no finding");
        ++findings;
    }
    findings -= clean;
    require(clean == (findings == 0 ? 1 : 0), "\"no problems found\" beside findings, or neither");
    require((errors > 0) == (status == 1), "the exit status does not match the errors found");

    box.requireConfined();
    require(box.outputFiles() == before, "the check changed the folder it checked");
}

} // namespace fuzz
