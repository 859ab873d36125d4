// The authoring tool's check on an unpacked test: whatever the manifest, it
// answers with findings and an exit status of 0 or 1, says "no problems
// found" exactly when it exits 0, throws nothing, and changes nothing in the
// folder it checks (it only reads).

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
    const bool clean = out.str().find("no problems found") != std::string::npos;
    require(clean == (status == 0), "\"no problems found\" does not match the exit status");

    box.requireConfined();
    require(box.outputFiles() == before, "the check changed the folder it checked");
}

} // namespace fuzz
