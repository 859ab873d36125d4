// The authoring tool, run as a program.

#include "PackageTestUtil.h"
#include "TestUtil.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

int qvtp(const std::string &args, std::string *out = nullptr, std::string *err = nullptr, const fs::path &errFile = {})
{
    if (out)
        out->clear();
    const std::string redirect = errFile.empty() ? " 2>/dev/null" : " 2>'" + errFile.string() + "'";
    const int rc = testutil::run(std::string(QVTP_EXE) + " " + args + redirect, out);
    if (err && !errFile.empty())
        *err = testutil::readFile(errFile);
    return rc;
}

std::string q(const fs::path &p) { return "'" + p.string() + "'"; }

const char *const kFields =
    R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
    R"(<FIELD attrname="RowID" fieldtype="i4"/><FIELD attrname="ItemID" fieldtype="string" WIDTH="100"/>)"
    R"(<FIELD attrname="SubItemID" fieldtype="string" WIDTH="100"/><FIELD attrname="FileType" fieldtype="string" WIDTH="100"/>)"
    R"(<FIELD attrname="FilePath" fieldtype="string" WIDTH="100"/><FIELD attrname="PlayTime" fieldtype="string" WIDTH="100"/>)"
    R"(<FIELD attrname="PlayDesc" fieldtype="string" WIDTH="100"/><FIELD attrname="PlayHint" fieldtype="string" WIDTH="100"/>)"
    R"(<FIELD attrname="Font" fieldtype="string" WIDTH="100"/></FIELDS><PARAMS/></METADATA><ROWDATA>)";

const char *const kManifest =
    R"(<?xml version="1.0" standalone="yes"?><DATAPACKET Version="2.0"><METADATA><FIELDS>)"
    R"(<FIELD attrname="RowID" fieldtype="i4"/><FIELD attrname="ItemID" fieldtype="string" WIDTH="100"/>)"
    R"(<FIELD attrname="SubItemID" fieldtype="string" WIDTH="100"/><FIELD attrname="FileType" fieldtype="string" WIDTH="100"/>)"
    R"(<FIELD attrname="FilePath" fieldtype="string" WIDTH="100"/><FIELD attrname="PlayTime" fieldtype="string" WIDTH="100"/>)"
    R"(<FIELD attrname="PlayDesc" fieldtype="string" WIDTH="100"/><FIELD attrname="PlayHint" fieldtype="string" WIDTH="100"/>)"
    R"(<FIELD attrname="Font" fieldtype="string" WIDTH="100"/></FIELDS><PARAMS/></METADATA><ROWDATA>)"
    R"(<ROW RowID="1" ItemID="1" SubItemID="a" FileType="2" FilePath="封面.txt" PlayTime="0"/>)"
    R"(<ROW RowID="2" ItemID="1" SubItemID="b" FileType="3" FilePath="听力\第一题.wav" PlayTime="0"/>)"
    R"(<ROW RowID="3" ItemID="1" SubItemID="b" FileType="5" FilePath="准备" PlayTime="30000"/>)"
    R"(<ROW RowID="4" ItemID="1" SubItemID="b" FileType="0" FilePath="听力\第一题.wav" PlayTime="0" PlayHint="答1.wav" Font="答案.txt"/>)"
    R"(</ROWDATA></DATAPACKET>)";

// A test folder that passes the check.
void cleanTest(const fs::path &src)
{
    fs::create_directories(src / "听力");
    testutil::writeFile(src / "information.xml", kManifest);
    testutil::writeFile(src / "封面.txt", "英语听说考试");
    testutil::writeFile(src / "听力" / "第一题.wav", pkgtest::silentWav());
    testutil::writeFile(src / "答案.txt", "参考答案");
}

} // namespace

TEST(QvtpTest, PackThenUnpackRoundTripsAFolder)
{
    testutil::TempDir dir;
    const fs::path src = dir.path() / "src";
    cleanTest(src);
    ASSERT_EQ(qvtp("pack " + q(src) + " " + q(dir.path() / "t.qvtp")), 0);
    ASSERT_EQ(qvtp("unpack " + q(dir.path() / "t.qvtp") + " " + q(dir.path() / "out")), 0);
    EXPECT_EQ(pkgtest::treeOf(dir.path() / "out"), pkgtest::treeOf(src));

    std::string out;
    EXPECT_EQ(qvtp("check " + q(dir.path() / "t.qvtp"), &out), 0);
    EXPECT_EQ(out, "no problems found\n");
}

TEST(QvtpTest, CheckListsBadIntegersAndMissingFiles)
{
    testutil::TempDir dir;
    const fs::path src = dir.path() / "src";
    cleanTest(src);
    fs::remove(src / "听力" / "第一题.wav");
    std::string manifest = kManifest;
    manifest.replace(manifest.find("PlayTime=\"30000\""), 16, "PlayTime=\"30s\"");
    manifest.replace(manifest.find("FileType=\"0\""), 12, "FileType=\"\"");
    testutil::writeFile(src / "information.xml", manifest);
    std::string out;
    EXPECT_EQ(qvtp("check " + q(src), &out), 1);
    EXPECT_EQ(out, "error: RowID 2: FilePath = \"听力\\第一题.wav\": missing\n"
                   "error: RowID 3: PlayTime = \"30s\": not an integer; the preparation fails\n"
                   "error: RowID 4: FileType = \"\": not an integer; the record fails\n");
}

TEST(QvtpTest, UsageAndFailuresGoToStandardErrorWithTheirExitCodes)
{
    testutil::TempDir dir;
    std::string out;
    std::string err;
    const fs::path errFile = dir.path() / "err.txt";
    EXPECT_EQ(qvtp("", &out, &err, errFile), 2);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find("Usage:"), std::string::npos);
    EXPECT_EQ(qvtp("pack onlyone", &out, &err, errFile), 2);

    testutil::writeFile(dir.path() / "bad.qvtp", std::string(8, '\x10') + "not zlib at all");
    EXPECT_EQ(qvtp("unpack " + q(dir.path() / "bad.qvtp") + " " + q(dir.path() / "o"), &out, &err, errFile), 1);
    EXPECT_EQ(err, "qvtp: Error\n");
    EXPECT_EQ(qvtp("check " + q(dir.path() / "absent"), &out, &err, errFile), 1);
    EXPECT_EQ(err, "qvtp: no such package or folder: " + (dir.path() / "absent").string() + "\n");
    fs::create_directories(dir.path() / "nomanifest");
    EXPECT_EQ(qvtp("check " + q(dir.path() / "nomanifest"), &out, &err, errFile), 1);
    EXPECT_EQ(out, "error: information.xml: information.xml is missing\n");
}

namespace {

std::string row(const char *id, const char *item, const char *type, const char *path, const char *time = "0",
                const char *hint = "", const char *font = "")
{
    return std::string("<ROW RowID=\"") + id + "\" ItemID=\"" + item + "\" SubItemID=\"s\" FileType=\"" + type
           + "\" FilePath=\"" + path + "\" PlayTime=\"" + time + "\" PlayDesc=\"d\" PlayHint=\"" + hint + "\" Font=\""
           + font + "\"/>";
}

} // namespace

TEST(QvtpTest, CheckFindsEveryFaultTheProgramWouldMeet)
{
    testutil::TempDir dir;
    const fs::path src = dir.path() / "faults";
    fs::create_directories(src / "听力");
    testutil::writeFile(src / "a.wav", pkgtest::silentWav());
    testutil::writeFile(src / "Ref.txt", "参考答案");
    testutil::writeFile(src / "notaudio.mp3", "just some text, not audio at all");
    testutil::writeFile(dir.path() / "secret.txt", "outside");
    testutil::writeFile(src / "information.xml",
                        std::string(kFields) + row("1", "1", "3", "a.wav") + row("2", "2", "x", "a.wav")
                            + row("3", "2", "9", "a.wav") + row("4", "2", "5", "准备", "30s")
                            + row("5", "2", "2", "") + row("6", "2", "2", "缺少.txt") + row("7", "2", "2", "听力")
                            + row("8", "2", "2", "..\\secret.txt") + row("9", "2", "4", "a.wav", "0", "", "ref.txt")
                            + row("10", "2", "0", "a.wav", "0", "", "Ref.txt")
                            + row("11", "2", "0", "a.wav", "0", "..\\x.wav", "Ref.txt")
                            + row("12", "2", "0", "a.wav", "0", "答.wav", "Ref.txt")
                            + row("13", "2", "0", "a.wav", "0", "答.WAV", "Ref.txt")
                            + row("14", "2", "3", "notaudio.mp3")
                            + row("15", "2", "1", "a.wav", "0", "part1\\b.wav") + "</ROWDATA></DATAPACKET>");
    std::string out;
    EXPECT_EQ(qvtp("check " + q(src), &out), 1);
    EXPECT_EQ(out,
              "error: RowID 2: FileType = \"x\": not an integer; the record fails\n"
              "error: RowID 3: FileType = \"9\": not a kind (0-6); the record is performed as the one before it\n"
              "error: RowID 4: PlayTime = \"30s\": not an integer; the preparation fails\n"
              "error: RowID 5: FilePath = \"\": empty; the record reads a file from it\n"
              "error: RowID 6: FilePath = \"缺少.txt\": missing\n"
              "error: RowID 7: FilePath = \"听力\": a folder, not a file\n"
              "error: RowID 8: FilePath = \"..\\secret.txt\": outside the test folder; the program refuses it\n"
              "warning: RowID 9: Font = \"ref.txt\": found only by ignoring letter case (Ref.txt); works here and on "
              "Windows, but spell it as on disk\n"
              "error: RowID 10: PlayHint = \"\": empty; the answer has no file to go to\n"
              "error: RowID 11: PlayHint = \"..\\x.wav\": outside the answers folder; the program refuses it\n"
              "error: RowID 13: PlayHint = \"答.WAV\": the same answer file as RowID 12; the earlier answer is "
              "overwritten\n"
              "error: RowID 14: FilePath = \"notaudio.mp3\": the program's media engine cannot open it (not a format "
              "the player knows)\n"
              "warning: RowID 15: PlayHint = \"part1\\b.wav\": in a sub-folder, which the program does not create; "
              "the recording fails without it\n"
              "note: RowID 1: never performed: the tree selects its leaf first and the run starts with the record "
              "after it\n");

    // -v adds each media file's length as the engine reads it.
    EXPECT_EQ(qvtp("check -v " + q(src), &out), 1);
    EXPECT_NE(out.find("media: RowID 12: FilePath = \"a.wav\": 1.0 s\n"), std::string::npos) << out;

    // A link inside the test that leads out counts as outside.
    testutil::writeFile(src / "information.xml", std::string(kFields) + row("1", "1", "2", "封面.txt")
                                                     + row("2", "2", "2", "out\\secret.txt")
                                                     + "</ROWDATA></DATAPACKET>");
    testutil::writeFile(src / "封面.txt", "cover");
    fs::create_directory_symlink(dir.path(), src / "out");
    EXPECT_EQ(qvtp("check " + q(src), &out), 1);
    EXPECT_EQ(out, "error: RowID 2: FilePath = \"out\\secret.txt\": outside the test folder; the program refuses it\n");
}

TEST(QvtpTest, CheckFindsBrokenManifests)
{
    testutil::TempDir dir;
    std::string out;
    fs::create_directories(dir.path() / "none");
    EXPECT_EQ(qvtp("check " + q(dir.path() / "none"), &out), 1);
    EXPECT_EQ(out, "error: information.xml: information.xml is missing\n");

    testutil::writeFile(dir.path() / "junk/information.xml", "<html>not a packet</html>");
    EXPECT_EQ(qvtp("check " + q(dir.path() / "junk"), &out), 1);
    EXPECT_EQ(out.rfind("error: information.xml: information.xml is not a data packet: ", 0), 0u) << out;

    std::string lacking = kFields;
    lacking.erase(lacking.find("<FIELD attrname=\"PlayHint\""), std::string("<FIELD attrname=\"PlayHint\" fieldtype=\"string\" WIDTH=\"100\"/>").size());
    testutil::writeFile(dir.path() / "lacking/information.xml", lacking + row("1", "1", "2", "a.txt") + "</ROWDATA></DATAPACKET>");
    testutil::writeFile(dir.path() / "lacking/a.txt", "a");
    EXPECT_EQ(qvtp("check " + q(dir.path() / "lacking"), &out), 1);
    EXPECT_EQ(out, "error: information.xml: PlayHint: the manifest has no such field; the program reads it\n");
}

TEST(QvtpTest, CheckKeepsEveryValueInsideItsOwnLine)
{
    // A manifest's character references can put line breaks and other
    // control characters in any value; quoted as they are, a record number
    // "1&#10;no problems found" printed a line of its own that reads as a
    // clean report.
    testutil::TempDir dir;
    const fs::path src = dir.path() / "src";
    cleanTest(src);
    std::string manifest = kManifest;
    manifest.replace(manifest.find("RowID=\"1\""), 9, "RowID=\"1&#10;no problems found\"");
    manifest.replace(manifest.find("封面.txt"), std::string("封面.txt").size(), "封面&#13;&#9;&#x2028;&#x85;.txt");
    testutil::writeFile(src / "information.xml", manifest);
    std::string out;
    EXPECT_EQ(qvtp("check " + q(src), &out), 1);
    EXPECT_EQ(out, "error: RowID 1\\nno problems found: FilePath = \"封面\\r\\t\\u2028\\x85.txt\": missing\n");
}

TEST(QvtpTest, PackRefusesAFolderWithoutManifestAndNeverPacksPackages)
{
    testutil::TempDir dir;
    std::string out;
    fs::create_directories(dir.path() / "empty");
    testutil::writeFile(dir.path() / "empty/a.txt", "a");
    EXPECT_EQ(qvtp("pack " + q(dir.path() / "empty") + " " + q(dir.path() / "e.qvtp"), &out), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "e.qvtp"));

    const fs::path src = dir.path() / "src";
    cleanTest(src);
    testutil::writeFile(src / "old.QVTP", "an earlier package");
    // Packed into the folder itself, twice: neither run takes a package in.
    ASSERT_EQ(qvtp("pack " + q(src) + " " + q(src / "test.qvtp"), &out), 0);
    ASSERT_EQ(qvtp("pack " + q(src) + " " + q(src / "test.qvtp"), &out), 0);
    ASSERT_EQ(qvtp("unpack " + q(src / "test.qvtp") + " " + q(dir.path() / "out"), &out), 0);
    auto expected = pkgtest::treeOf(src);
    expected.erase("test.qvtp");
    expected.erase("old.QVTP");
    EXPECT_EQ(pkgtest::treeOf(dir.path() / "out"), expected);
}

TEST(QvtpTest, UnpackFailsOnEveryEntryItCouldNotInstall)
{
    testutil::TempDir dir;
    testutil::writeFile(dir.path() / "enc.qvtp",
                        pkgtest::package(testutil::readFile(pkgtest::rarSample("rar4_encrypted_data.rar"))));
    std::string out;
    std::string err;
    EXPECT_EQ(qvtp("unpack " + q(dir.path() / "enc.qvtp") + " " + q(dir.path() / "o"), &out, &err,
                   dir.path() / "err.txt"),
              1);
    EXPECT_EQ(err, "qvtp: Pas de mot de passe! (0)\n"
                   "qvtp: not unpacked: foo.txt (已加密，无法解压)\n"
                   "qvtp: not unpacked: bar.txt (解压在此前出错后中断)\n");
}
