// Restoring answers from an archive: whatever the archive, the reader
// raises only its own errors, and extraction writes nothing but regular
// files inside the folder it restores into: no climbing names, no absolute
// names, no links.

#include "FuzzSupport.h"

#include "recordings/VCLUnZip.h"

namespace fuzz {

void zipRestore(Bytes input)
{
    Sandbox box;
    const auto archive = box.put("in.zip", input);
    TVCLUnZip zip;
    zip.DoProcessMessages = false;
    zip.setZipName(QString::fromStdString(archive.string()));
    int restored = -1; // unknown when a damaged entry ends the restore part way
    try {
        zip.ReadZip();
        require(zip.Count() >= 0, "negative entry count");
        zip.DoAll = true;
        zip.setDestDir(QString::fromStdString(box.out().string()));
        zip.RecreateDirs = true;
        zip.RetainAttributes = true;
        zip.OverwriteMode = Always;
        restored = zip.UnZip();
        require(restored >= 0 && restored <= zip.Count(), "more files restored than the archive lists");
    } catch (const EZipError &) {
    }
    box.requireConfined();
    // Entries restored before a damaged one stay; a restore that finished
    // left no file it did not count (a failed entry leaves nothing).
    if (restored >= 0)
        require(box.outputFiles().size() <= std::size_t(restored), "files left behind that were not restored");
}

} // namespace fuzz
