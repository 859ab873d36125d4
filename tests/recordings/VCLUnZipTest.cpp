/*
 * Tests TVCLUnZip, and the round trip through TVCLZip, against archives made by the zip tool, by
 * Python's zipfile, by hand byte by byte, and by damaging good copies. Helpers build archives from
 * Python row literals (pythonZip) or raw bytes (zipWithNames), make a small tree of text, random,
 * empty and nested files (makeTree), and run a standard extraction (unzipAll). The tests cover
 * byte-exact extraction, kept times and modes, overwrite modes, corrupt and truncated data, error
 * classes for files that are not archives, names that climb out of the destination, selection by
 * pattern and name encodings. A randomised damage run must never leave a file outside the
 * destination.
 */
#include "TestUtil.h"
#include "ZipFixtures.h"
#include "recordings/VCLUnZip.h"
#include "recordings/VCLZip.h"
#include "platform/CodePage.h"
#include "recordings/ZipSupport.h"

#include <QString>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include <zlib.h>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;
using zipfix::q;

namespace {

QString qs(const fs::path &p)
{
    return QString::fromStdString(p.string());
}

// Extracts every entry into dest with a trailing slash appended and returns UnZip's count of files
// written. recreateDirs and mode are the only knobs the tests vary.
int unzipAll(const fs::path &archive, const fs::path &dest, bool recreateDirs = true,
             TUZOverwriteMode mode = Always)
{
    TVCLUnZip unzip;
    unzip.setZipName(qs(archive));
    unzip.setDestDir(qs(dest) + "/");
    unzip.DoAll = true;
    unzip.RecreateDirs = recreateDirs;
    unzip.OverwriteMode = mode;
    return unzip.UnZip();
}

// Writes an archive with Python's zipfile from (name, data, method) rows.
void pythonZip(const fs::path &archive, const std::string &rows)
{
    // Each row goes through writestr, with abs(m) as the compression type (0 stored, 8 deflated).
    // A negative m wraps the name in a ZipInfo with the fixed time written in the script, so the
    // entry's date is known.
    testutil::TempDir tmp;
    writeFile(tmp.path() / "mk.py", "import zipfile,sys\n"
                                    "z=zipfile.ZipFile(sys.argv[1],'w')\n"
                                    "for n,d,m in " + rows + ":\n"
                                    "  z.writestr(zipfile.ZipInfo(n,(2021,5,6,7,8,10)) if m<0 else n,d,abs(m))\n"
                                    "z.close()\n");
    // rows is pasted into Python source, so it must be a valid Python list of (name, bytes,
    // method) tuples.
    ASSERT_EQ(testutil::run("python3 " + q(tmp.path() / "mk.py") + " " + q(archive)), 0);
}

void makeTree(const fs::path &root)
{
    // Five files, one of them empty and one two folders deep, plus emptydir with nothing inside,
    // which only a folder entry can recreate.
    fs::create_directories(root / "sub" / "deeper");
    fs::create_directories(root / "emptydir");
    writeFile(root / "a.wav", zipfix::randomBytes(11, 200000));
    writeFile(root / "b.txt", zipfix::textBytes(12, 900000));
    writeFile(root / "zero", "");
    writeFile(root / "sub" / "c.wav", zipfix::randomBytes(13, 70000));
    writeFile(root / "sub" / "deeper" / "d.txt", zipfix::textBytes(14, 4000));
}

} // namespace

TEST(VCLUnZipTest, ExtractsArchivesOfZipAndPythonByteForByte)
{
    testutil::TempDir tmp;
    const fs::path src = tmp.path() / "src";
    makeTree(src);
    // From store-only to maximum deflate. zip -r also writes folder entries, so the count is at
    // least the five files.
    for (const char *level : {"-0", "-1", "-6", "-9"}) {
        const fs::path archive = tmp.path() / (std::string("z") + level + ".zip");
        ASSERT_EQ(testutil::run("cd " + q(src) + " && zip -q -r " + level + " " + q(archive) + " ."), 0);
        const fs::path out = tmp.path() / (std::string("out") + level);
        // Files plus the folder entries zip adds.
        EXPECT_GE(unzipAll(archive, out), 5) << level;
        EXPECT_EQ(zipfix::compareTrees(src, out), "") << level;
        EXPECT_TRUE(fs::is_directory(out / "emptydir")) << level;
    }

    const fs::path py = tmp.path() / "py.zip";
    // A stored block of bytes 0 to 255 repeated 100 times, deflated repeated text, a non-ASCII
    // name and an empty file.
    pythonZip(py, "[('p/stored.bin',bytes(range(256))*100,0),"
                  "('p/deflated.txt',b'hello '*5000,8),('名字.txt','中文'.encode(),8),('top.txt',b'',8)]");
    const fs::path pout = tmp.path() / "pyout";
    EXPECT_EQ(unzipAll(py, pout), 4);
    std::string expected;
    for (int i = 0; i < 100; ++i)
        for (int b = 0; b < 256; ++b)
            expected += static_cast<char>(b);
    EXPECT_EQ(readFile(pout / "p" / "stored.bin"), expected);
    std::string hello;
    for (int i = 0; i < 5000; ++i)
        hello += "hello ";
    EXPECT_EQ(readFile(pout / "p" / "deflated.txt"), hello);
    // Python flags non-ASCII names as UTF-8.
    EXPECT_EQ(readFile(pout / "名字.txt"), "中文");
    EXPECT_EQ(readFile(pout / "top.txt"), "");

    // Without RecreateDirs everything lands in the destination itself.
    const fs::path flat = tmp.path() / "flat";
    // With RecreateDirs off, p/stored.bin lands as flat/stored.bin and no p folder is made.
    EXPECT_EQ(unzipAll(py, flat, false), 4);
    EXPECT_TRUE(fs::exists(flat / "stored.bin"));
    EXPECT_FALSE(fs::exists(flat / "p"));
}

TEST(VCLUnZipTest, OurArchivesRoundTripWithTimesAndAttributes)
{
    testutil::TempDir tmp;
    const fs::path src = tmp.path() / "src";
    makeTree(src);
    // The mtime and the read-only mode of a.wav must survive the round trip. 0444 clears every
    // write bit, which the check st_mode & 0222 below confirms.
    zipfix::setMtime(src / "a.wav", 1600000000);
    ::chmod((src / "a.wav").c_str(), 0444);
    TVCLZip zip;
    zip.setZipName(qs(tmp.path() / "o.zip"));
    zip.FilesList.append(qs(src / "*.*"));
    // Recursing with StorePaths off packs sub/c.wav and sub/deeper/d.txt under bare names, so out
    // holds all five files at its top level.
    zip.Recurse = true;
    zip.StorePaths = false;
    ASSERT_EQ(zip.Zip(), 5);
    // The directory just written is kept and extracted from directly.
    ASSERT_EQ(zip.Count(), 5);
    zip.setDestDir(qs(tmp.path() / "out"));
    zip.DoAll = true;
    EXPECT_EQ(zip.UnZip(), 5);
    EXPECT_EQ(readFile(tmp.path() / "out" / "c.wav"), readFile(src / "sub" / "c.wav"));
    EXPECT_EQ(readFile(tmp.path() / "out" / "b.txt"), readFile(src / "b.txt"));
    EXPECT_EQ(zipfix::mtime(tmp.path() / "out" / "a.wav"), 1600000000);
    struct stat st {};
    ::stat((tmp.path() / "out" / "a.wav").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0222, 0u);
}

TEST(VCLUnZipTest, OverwriteModesDecideOverExistingFiles)
{
    testutil::TempDir tmp;
    const fs::path archive = tmp.path() / "w.zip";
    pythonZip(archive, "[('f.txt',b'from archive',-8)]"); // dated 2021-05-06 07:08:10
    const fs::path dest = tmp.path() / "dest";
    fs::create_directories(dest);
    const fs::path f = dest / "f.txt";
    // The entry's DOS date fills the high 16 bits and its time the low 16, the form
    // fromDosDateTime reads. A replaced file must carry this time.
    const std::time_t entryTime = zipsupport::fromDosDateTime(
        zipfix::parse(readFile(archive)).entries[0].date << 16 | zipfix::parse(readFile(archive)).entries[0].time);

    struct Case {
        TUZOverwriteMode mode;
        std::time_t existingTime;
        bool replaced;
    };
    // Each existing file is dated 100 s before or after the entry. ifNewer replaces only when the
    // entry is newer (existing at entryTime - 100), and ifOlder only when it is older. Never keeps
    // the file, and so does Prompt with no handler, while Always replaces. A kept file keeps its
    // own mtime.
    for (const Case &c : {Case{Never, entryTime - 100, false}, Case{Prompt, entryTime - 100, false},
                          Case{ifNewer, entryTime - 100, true}, Case{ifNewer, entryTime + 100, false},
                          Case{ifOlder, entryTime + 100, true}, Case{ifOlder, entryTime - 100, false},
                          Case{Always, entryTime + 100, true}}) {
        // Each round starts from a fresh writable file, so only the mode and the time decide.
        writeFile(f, "existing");
        ::chmod(f.c_str(), 0644);
        zipfix::setMtime(f, c.existingTime);
        EXPECT_EQ(unzipAll(archive, dest, true, c.mode), c.replaced ? 1 : 0) << c.mode;
        EXPECT_EQ(readFile(f), c.replaced ? "from archive" : "existing") << c.mode;
        EXPECT_EQ(zipfix::mtime(f), c.replaced ? entryTime : c.existingTime) << c.mode;
    }

    // A prompt handler decides per file.
    writeFile(f, "existing");
    TVCLUnZip unzip;
    unzip.setZipName(qs(archive));
    unzip.setDestDir(qs(dest));
    unzip.DoAll = true;
    QString asked;
    // Prompt is the default mode, so the handler is asked with the full target path. Setting
    // overwrite to true makes the entry replace the file.
    unzip.OnPromptForOverwrite = [&](TVCLUnZip &, bool &overwrite, const QString &file) {
        asked = file;
        overwrite = true;
    };
    EXPECT_EQ(unzip.UnZip(), 1);
    EXPECT_EQ(asked, qs(f));
    EXPECT_EQ(readFile(f), "from archive");

    // A read-only target is skipped silently, or replaced with ReplaceReadOnly.
    if (::geteuid() != 0) {
        writeFile(f, "read-only");
        ::chmod(f.c_str(), 0444);
        // Even with Always, a read-only target is left untouched and counted as not extracted.
        EXPECT_EQ(unzipAll(archive, dest), 0);
        EXPECT_EQ(readFile(f), "read-only");
        unzip.ReplaceReadOnly = true;
        unzip.OverwriteMode = Always;
        unzip.DoAll = true;
        EXPECT_EQ(unzip.UnZip(), 1);
        EXPECT_EQ(readFile(f), "from archive");
    }
}

TEST(VCLUnZipTest, CorruptEntriesLeaveNoFileAndUnZipReturnsNormally)
{
    testutil::TempDir tmp;
    const fs::path src = tmp.path() / "src";
    fs::create_directories(src);
    writeFile(src / "good.txt", zipfix::textBytes(1, 20000));
    writeFile(src / "stored.bin", zipfix::randomBytes(2, 3000));
    writeFile(src / "deflated.txt", zipfix::textBytes(3, 50000));
    const fs::path archive = tmp.path() / "c.zip";
    TVCLZip zip;
    zip.setZipName(qs(archive));
    zip.FilesList.append(qs(src / "*.*"));
    ASSERT_EQ(zip.Zip(), 3);
    std::string bytes = readFile(archive);
    const zipfix::RawArchive a = zipfix::parse(bytes);
    for (const zipfix::RawEntry &e : a.entries) {
        if (e.name == "good.txt")
            continue;
        // Flip a byte in the middle of the entry's data.
        const std::size_t data = e.offset + 30 + e.lName.size();
        bytes[data + e.csize / 2] ^= 0x5A;
    }
    writeFile(archive, bytes);
    const fs::path dest = tmp.path() / "dest";
    // Only good.txt comes out. The damaged entries leave no partial file, and UnZip returns a
    // count instead of throwing.
    EXPECT_EQ(unzipAll(archive, dest), 1);
    EXPECT_EQ(readFile(dest / "good.txt"), readFile(src / "good.txt"));
    EXPECT_FALSE(fs::exists(dest / "stored.bin"));
    EXPECT_FALSE(fs::exists(dest / "deflated.txt"));
}

TEST(VCLUnZipTest, EntriesExpandingBeyondTheirSizeOrUnknownMethodsAreNotKept)
{
    testutil::TempDir tmp;
    const fs::path archive = tmp.path() / "s.zip";
    pythonZip(archive, "[('big.txt',b'x'*100000,8),('odd.txt',b'abc',0)]");
    std::string bytes = readFile(archive);
    zipfix::RawArchive a = zipfix::parse(bytes);
    // Record a smaller uncompressed size for big.txt and method 99 for odd.txt.
    const std::size_t bigCentral = a.cdOffset;
    // Bytes 24 to 27 of a central header hold the uncompressed size. big.txt was written first, so
    // its header starts at cdOffset, and recording 10 makes its 100000-byte inflation overrun the
    // size.
    bytes[bigCentral + 24] = 10;
    bytes[bigCentral + 25] = bytes[bigCentral + 26] = bytes[bigCentral + 27] = 0;
    // The second central header follows the first: 46 fixed bytes plus its name, extra and
    // comment. Byte 10 in it is the low byte of the method, set to 99.
    const std::size_t oddCentral = a.cdOffset + 46 + a.entries[0].name.size() + a.entries[0].extra.size() +
                                   a.entries[0].comment.size();
    bytes[oddCentral + 10] = 99;
    writeFile(archive, bytes);
    testutil::clearShown();
    const fs::path dest = tmp.path() / "dest";
    // Neither entry is written. A single message box reports the unknown method, and the entry
    // that grew too large is dropped without one.
    EXPECT_EQ(unzipAll(archive, dest), 0);
    EXPECT_FALSE(fs::exists(dest / "big.txt"));
    EXPECT_FALSE(fs::exists(dest / "odd.txt"));
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].text, "Unknown Compression Method");
    EXPECT_EQ(testutil::shownMessages()[0].caption, "Zip Error");
}

TEST(VCLUnZipTest, FilesThatAreNoArchivesOrCutShortRaiseTheirErrors)
{
    testutil::TempDir tmp;
    // Reads only the directory and returns the entry count. For a file that is not an archive, the
    // exception thrown depends on IncompleteZipMode.
    const auto readZip = [&](const fs::path &p, TIncompleteZipMode mode = izAssumeMulti) {
        TVCLUnZip u;
        u.setZipName(qs(p));
        u.IncompleteZipMode = mode;
        u.ReadZip();
        return u.Count();
    };
    const auto message = [&](const fs::path &p, TIncompleteZipMode mode) -> std::string {
        try {
            readZip(p, mode);
        } catch (const EZipError &e) {
            return e.what();
        }
        return "no error";
    };

    // A 0-byte file is an archive with no entries.
    writeFile(tmp.path() / "zero.zip", "");
    // An empty file reads as an archive with no entries, and extracting it writes nothing.
    EXPECT_EQ(readZip(tmp.path() / "zero.zip"), 0);
    EXPECT_EQ(unzipAll(tmp.path() / "zero.zip", tmp.path() / "zout"), 0);

    writeFile(tmp.path() / "text.zip", zipfix::textBytes(1, 100000));
    // One text file under the three modes gives three exception classes. The last two share one
    // message.
    EXPECT_EQ(message(tmp.path() / "text.zip", izAssumeMulti), "Incomplete Zip File");
    EXPECT_EQ(message(tmp.path() / "text.zip", izAssumeNotAZip), "Not a valid zip file!");
    EXPECT_EQ(message(tmp.path() / "text.zip", izAssumeBad), "Not a valid zip file!");
    EXPECT_THROW(readZip(tmp.path() / "text.zip"), EIncompleteZip);
    EXPECT_THROW(readZip(tmp.path() / "text.zip", izAssumeNotAZip), ENotAZipFile);
    EXPECT_THROW(readZip(tmp.path() / "text.zip", izAssumeBad), EBadZipFile);
    try {
        readZip(tmp.path() / "absent.zip");
        FAIL();
    } catch (const EFOpenError &e) {
        // A missing archive raises EFOpenError, whose message starts with the quoted path and goes
        // on with a reason.
        EXPECT_TRUE(std::string(e.what()).starts_with("Cannot open file \"" + (tmp.path() / "absent.zip").string() + "\". "));
    }

    // An archive cut inside its data loses the end record; with izAssumeBad
    // the whole entries before the cut are still found and extracted.
    const fs::path src = tmp.path() / "src";
    fs::create_directories(src);
    writeFile(src / "1.txt", zipfix::textBytes(2, 3000));
    writeFile(src / "2.bin", zipfix::randomBytes(3, 300000));
    const fs::path whole = tmp.path() / "whole.zip";
    TVCLZip zip;
    zip.setZipName(qs(whole));
    zip.FilesList = {qs(src / "1.txt"), qs(src / "2.bin")};
    ASSERT_EQ(zip.Zip(), 2);
    const std::string bytes = readFile(whole);
    // Half of whole.zip keeps the 3000-byte text entry whole but cuts into the 300000-byte random
    // one, losing the directory and the end record.
    writeFile(tmp.path() / "cut.zip", bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(message(tmp.path() / "cut.zip", izAssumeMulti), "Incomplete Zip File");
    // izAssumeBad recovers the one entry that lies whole before the cut, where izAssumeMulti
    // reports an incomplete archive.
    EXPECT_EQ(readZip(tmp.path() / "cut.zip", izAssumeBad), 1);
    {
        TVCLUnZip u;
        u.setZipName(qs(tmp.path() / "cut.zip"));
        u.IncompleteZipMode = izAssumeBad;
        u.setDestDir(qs(tmp.path() / "cutout"));
        u.DoAll = true;
        EXPECT_EQ(u.UnZip(), 1);
        EXPECT_EQ(readFile(tmp.path() / "cutout" / "1.txt"), readFile(src / "1.txt"));
    }

    // A directory pointing past the end, or garbage where it should be.
    std::string broken = bytes;
    // The end record is the last 22 bytes. Bytes 16 to 19 hold the directory offset, and writing
    // FF FF 0F into the low three gives 0x0FFFFF, or 1048575, well past a file of some 300 KB.
    const std::size_t end = broken.size() - 22;
    broken[end + 16] = static_cast<char>(0xFF);
    broken[end + 17] = static_cast<char>(0xFF);
    broken[end + 18] = static_cast<char>(0x0F);
    writeFile(tmp.path() / "past.zip", broken);
    EXPECT_EQ(message(tmp.path() / "past.zip", izAssumeMulti), "Not a valid zip file!");
    broken = bytes;
    const zipfix::RawArchive a = zipfix::parse(bytes);
    // A wrong first signature byte at a valid offset makes the directory unreadable as such, which
    // gives EBadZipFile.
    broken[a.cdOffset] = 'X';
    writeFile(tmp.path() / "garbage.zip", broken);
    EXPECT_THROW(readZip(tmp.path() / "garbage.zip"), EBadZipFile);
    // A negative directory offset means no end record was found.
    broken = bytes;
    // Byte 19 is the top byte of the offset. 0x80 makes it negative as a signed 32-bit value,
    // which is taken as no end record.
    broken[end + 19] = static_cast<char>(0x80);
    writeFile(tmp.path() / "neg.zip", broken);
    EXPECT_THROW(readZip(tmp.path() / "neg.zip"), EIncompleteZip);

    // An entry whose data runs past the end of the file.
    broken = bytes;
    // The second central header starts after 46 fixed bytes and the first name. Bytes 20 to 23 are
    // its compressed size, set to 0x0FFFFFFF, far beyond the file.
    const std::size_t second = a.cdOffset + 46 + a.entries[0].name.size();
    broken[second + 20] = broken[second + 21] = broken[second + 22] = static_cast<char>(0xFF);
    broken[second + 23] = 0x0F;
    writeFile(tmp.path() / "long.zip", broken);
    TVCLUnZip u;
    u.setZipName(qs(tmp.path() / "long.zip"));
    u.setDestDir(qs(tmp.path() / "longout"));
    u.DoAll = true;
    try {
        // Extraction writes 1.txt, then throws EFatalUnzipError on 2.bin. The earlier file stays,
        // and no partial 2.bin is left.
        u.UnZip();
        FAIL() << "no error";
    } catch (const EFatalUnzipError &e) {
        EXPECT_STREQ(e.what(), "Premature end of file reached");
    }
    EXPECT_TRUE(fs::exists(tmp.path() / "longout" / "1.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "longout" / "2.bin"));
}

TEST(VCLUnZipTest, EntryClimbingOutOfDestDirIsNotWritten)
{
    testutil::TempDir tmp;
    const fs::path archive = tmp.path() / "climb.zip";
    const fs::path dest = tmp.path() / "a" / "dest";
    fs::create_directories(dest);
    fs::create_directories(tmp.path() / "outside");
    // A symlink inside dest points to a folder outside it, so an entry written through the link
    // would escape dest.
    fs::create_directory_symlink(tmp.path() / "outside", dest / "link");
    pythonZip(archive, "[('../evil1.txt',b'1',8),('ok/../../evil2.txt',b'2',8),('..\\\\evil3.txt',b'3',0),"
                       "('/abs/inside.txt',b'4',8),('C:\\\\drive\\\\inside2.txt',b'5',8),('link/evil4.txt',b'6',8),"
                       "('good/fine.txt',b'7',8),('..',b'8',8)]");
    // Three of the eight entries are written. The absolute name and the drive-letter name lose
    // their root and land inside dest, and good/fine.txt stays as it is. Every ".." form, slash or
    // backslash, and the entry through the link is refused.
    EXPECT_EQ(unzipAll(archive, dest), 3);
    EXPECT_EQ(readFile(dest / "good" / "fine.txt"), "7");
    EXPECT_EQ(readFile(dest / "abs" / "inside.txt"), "4");
    EXPECT_EQ(readFile(dest / "drive" / "inside2.txt"), "5");
    // No file whose name contains "evil" may exist anywhere under tmp, including the linked
    // folder.
    for (const auto &de : fs::recursive_directory_iterator(tmp.path()))
        EXPECT_TRUE(de.path().filename().string().find("evil") == std::string::npos) << de.path();
    EXPECT_TRUE(fs::is_empty(tmp.path() / "outside"));

    // Without RecreateDirs the folders are dropped and the names stay inside.
    const fs::path flat = tmp.path() / "flat";
    // With RecreateDirs off, names lose their folders, so at least seven entries land in flat
    // itself and evil1.txt stays inside it.
    EXPECT_GE(unzipAll(archive, flat, false), 7);
    EXPECT_TRUE(fs::exists(flat / "evil1.txt"));
    EXPECT_FALSE(fs::exists(tmp.path() / "evil1.txt"));
}

TEST(VCLUnZipTest, FilesListSelectsEntriesWhenDoAllIsOff)
{
    testutil::TempDir tmp;
    const fs::path archive = tmp.path() / "sel.zip";
    pythonZip(archive, "[('a.wav',b'a',8),('b.txt',b'b',8),('sub/c.wav',b'c',8)]");
    TVCLUnZip u;
    u.setZipName(qs(archive));
    u.setDestDir(qs(tmp.path() / "out"));
    u.RecreateDirs = true;
    u.OverwriteMode = Always;
    // DoAll is off, so FilesList picks the entries. "*.wav" also matches sub/c.wav, while b.txt is
    // left out.
    u.FilesList = {QStringLiteral("*.wav")};
    int completed = -1;
    u.OnUnZipComplete = [&](TVCLUnZip &, int n) { completed = n; };
    EXPECT_EQ(u.UnZip(), 2);
    EXPECT_EQ(completed, 2);
    // UnZip empties FilesList when it finishes, and OnUnZipComplete receives the same count that
    // UnZip returns.
    EXPECT_TRUE(u.FilesList.isEmpty());
    EXPECT_TRUE(fs::exists(tmp.path() / "out" / "sub" / "c.wav"));
    EXPECT_FALSE(fs::exists(tmp.path() / "out" / "b.txt"));
    // A pattern written with a backslash matches the entry stored as sub/c.wav.
    u.FilesList = {QStringLiteral("sub\\*")};
    EXPECT_EQ(u.UnZip(), 1);
}

TEST(VCLUnZipTest, DestDirLosesItsTrailingSeparator)
{
    TVCLUnZip u;
    u.setDestDir(QStringLiteral("C:\\recording\\"));
    EXPECT_EQ(u.DestDir(), QStringLiteral("C:\\recording"));
    // The defaults of a new extractor: Prompt overwriting, attributes kept, izAssumeMulti.
    EXPECT_EQ(u.OverwriteMode, Prompt);
    EXPECT_TRUE(u.RetainAttributes);
    EXPECT_EQ(u.IncompleteZipMode, izAssumeMulti);
}

TEST(VCLUnZipTest, DamagedArchivesGiveErrorsOrSkippedEntriesNeverStrayFiles)
{
    testutil::TempDir tmp;
    const fs::path src = tmp.path() / "src";
    fs::create_directories(src / "sub");
    writeFile(src / "a.txt", zipfix::textBytes(1, 3000));
    writeFile(src / "b.bin", zipfix::randomBytes(2, 700));
    writeFile(src / "sub" / "c.txt", zipfix::textBytes(3, 900));
    const fs::path archive = tmp.path() / "good.zip";
    ASSERT_EQ(testutil::run("cd " + q(src) + " && zip -q -r " + q(archive) + " ."), 0);
    const std::string good = readFile(archive);

    // The fixed seed makes all 300 rounds repeat exactly.
    std::mt19937 rng(1234);
    const fs::path dest = tmp.path() / "box" / "dest";
    for (int round = 0; round < 300; ++round) {
        std::string bad = good;
        // Sets 1 to 8 random bytes to random values. Every fifth round also cuts the archive to a
        // random length below its size.
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; ++i)
            bad[rng() % bad.size()] = static_cast<char>(rng() & 0xFF);
        if (round % 5 == 0)
            bad.resize(rng() % bad.size());
        const fs::path damaged = tmp.path() / "box" / "damaged.zip";
        fs::create_directories(dest);
        writeFile(damaged, bad);
        TVCLUnZip u;
        u.setZipName(qs(damaged));
        u.setDestDir(qs(dest));
        u.DoAll = true;
        u.RecreateDirs = true;
        u.OverwriteMode = Always;
        // Odd rounds use izAssumeBad and even rounds izAssumeMulti, so both recovery paths see
        // damage.
        u.IncompleteZipMode = round % 2 ? izAssumeBad : izAssumeMulti;
        try {
            // Any zip error is accepted. What counts is that box then holds only dest and
            // damaged.zip, so nothing was written beside or above dest.
            u.UnZip();
        } catch (const EZipError &) {
        }
        for (const auto &de : fs::directory_iterator(tmp.path() / "box"))
            EXPECT_TRUE(de.path() == dest || de.path() == damaged) << de.path();
        fs::remove_all(tmp.path() / "box");
    }
    // Drops the messages shown during the rounds, so later tests start with none.
    testutil::clearShown();
}

namespace {

struct NamedEntry {
    std::string nameBytes;
    std::uint16_t flag;
    std::uint8_t host; // high byte of "version made by"
};

void put16(std::string &s, std::uint16_t v)
{
    // Little-endian, the byte order of every zip field.
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}

void put32(std::string &s, std::uint32_t v)
{
    put16(s, std::uint16_t(v & 0xFFFF));
    put16(s, std::uint16_t(v >> 16));
}

// A stored archive whose names, flags and hosts are exactly as given: the
// archivers of other systems write what no tool here would.
std::string zipWithNames(const std::vector<NamedEntry> &entries, const std::string &content)
{
    // Every entry shares one content, so one CRC serves all.
    const auto crc = std::uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(content.data()), uInt(content.size())));
    std::string local;
    std::string central;
    for (const NamedEntry &e : entries) {
        const auto offset = std::uint32_t(local.size());
        // Local header: signature, version needed, flag, method 0 (stored), time and date, CRC,
        // both sizes, name length and no extra field, followed by the name and the content.
        put32(local, 0x04034b50);
        put16(local, 20);
        put16(local, e.flag);
        put16(local, 0);
        put32(local, 0x21 << 16); // 1980-01-01
        put32(local, crc);
        put32(local, std::uint32_t(content.size()));
        put32(local, std::uint32_t(content.size()));
        put16(local, std::uint16_t(e.nameBytes.size()));
        put16(local, 0);
        local += e.nameBytes + content;
        put32(central, 0x02014b50);
        // Version made by puts e.host in the high byte and 20 in the low byte. With the UTF-8 flag
        // clear, the host decides how the name is decoded.
        put16(central, std::uint16_t(e.host << 8 | 20));
        put16(central, 20);
        put16(central, e.flag);
        put16(central, 0);
        put32(central, 0x21 << 16);
        put32(central, crc);
        put32(central, std::uint32_t(content.size()));
        put32(central, std::uint32_t(content.size()));
        put16(central, std::uint16_t(e.nameBytes.size()));
        put32(central, 0); // extra and comment lengths
        put32(central, 0); // disk, internal attributes
        put32(central, 0x20);
        put32(central, offset);
        central += e.nameBytes;
    }
    std::string out = local + central;
    // End record: both disk numbers 0, the entry count twice, the directory size, and an offset
    // equal to the local part's length, since the directory follows it directly. The comment
    // length is 0.
    put32(out, 0x06054b50);
    put32(out, 0);
    put16(out, std::uint16_t(entries.size()));
    put16(out, std::uint16_t(entries.size()));
    put32(out, std::uint32_t(central.size()));
    put32(out, std::uint32_t(local.size()));
    put16(out, 0);
    return out;
}

} // namespace

TEST(VCLUnZipTest, NamesFollowTheUtf8FlagElseTheCodePageOfTheHostThatMadeThem)
{
    testutil::TempDir tmp;
    // ambiguousGbkNames gives names whose GBK bytes are also valid UTF-8 (checked below), so only
    // the flag and the host can choose the right decoding.
    const std::vector<QString> names = testutil::ambiguousGbkNames();
    ASSERT_GE(names.size(), 5u);
    constexpr std::uint8_t kDos = 0, kUnix = 3, kNtfs = 11, kVfat = 14, kMac = 19;
    int n = 0;
    for (const QString &name : names) {
        const std::string gbk = platform::toAnsi(name);
        const std::string utf8 = name.toStdString();
        ASSERT_TRUE(platform::isValidUtf8(gbk));
        // GBK bytes from DOS, NTFS and VFAT hosts must be read through the code page. UTF-8 bytes
        // are read as UTF-8 when flagged with 0x0800 or when made on a Unix or Mac host. Every
        // case must produce the UTF-8 name on disk.
        const std::vector<std::pair<NamedEntry, std::string>> cases = {
            {{gbk, 0, kDos}, "dos"},          {{gbk, 0, kNtfs}, "ntfs"}, {{gbk, 0, kVfat}, "vfat"},
            {{utf8, 0x0800, kDos}, "flagged"}, {{utf8, 0, kUnix}, "unix"}, {{utf8, 0, kMac}, "mac"},
        };
        for (const auto &[entry, label] : cases) {
            // Each case gets its own numbered archive and destination folder, so results never
            // mix.
            const fs::path archive = tmp.path() / (std::to_string(++n) + ".zip");
            writeFile(archive, zipWithNames({entry}, "x"));
            const fs::path dest = tmp.path() / std::to_string(n);
            EXPECT_EQ(unzipAll(archive, dest), 1) << label;
            EXPECT_TRUE(fs::exists(dest / utf8)) << label << ": " << utf8;
        }
    }
}
