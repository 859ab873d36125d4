#include "TestUtil.h"
#include "platform/ConfinedPath.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using platform::confineName;
using platform::PathVerdict;

namespace {

// Both folders end in a backslash, and every expected windowsPath is this prefix followed by the
// cleaned name.
const QString kTank = QStringLiteral("c:\\testtank\\");
const QString kRec = QStringLiteral("c:\\recording\\");

// Only the verdict is compared here; the name is decoded from UTF-8 first, so multi-byte literals
// arrive as the characters they spell.
PathVerdict verdict(const QString &folder, const char *name)
{
    return confineName(folder, QString::fromUtf8(name)).verdict;
}

} // namespace

TEST(ConfinedPathTest, NamesThatStayInsideAreNormalisedIntoTheFolder)
{
    testutil::TempDataHome home;
    // On disk the folder is spelt "Audio" while the name asks for "audio": windowsPath keeps the
    // name's spelling, but host resolves to the existing entry.
    fs::create_directories(home.driveC() / "testtank/Audio");
    fs::create_directories(home.driveC() / "recording/part1");
    const auto a = confineName(kTank, QStringLiteral("audio/q1.mp3"));
    ASSERT_EQ(a.verdict, PathVerdict::Inside);
    EXPECT_EQ(a.windowsPath, "c:\\testtank\\audio\\q1.mp3");
    EXPECT_EQ(a.host, home.driveC() / "testtank/Audio/q1.mp3") << "letter case is matched as the program maps it";
    EXPECT_EQ(confineName(kRec, QStringLiteral("part1\\a.wav")).windowsPath, "c:\\recording\\part1\\a.wav");
    // "." is dropped and "part1\.." cancels out, so the name collapses to b.wav directly under the
    // folder: a detour, not a climb.
    EXPECT_EQ(confineName(kRec, QStringLiteral(".\\part1\\..\\b.wav")).windowsPath, "c:\\recording\\b.wav");
    // Doubled separators and mixed slashes count as one separator.
    EXPECT_EQ(confineName(kRec, QStringLiteral("part1\\\\/c.wav")).windowsPath, "c:\\recording\\part1\\c.wav");
    // The folder's own drive, spelt out in any letter case, may name a file inside.
    EXPECT_EQ(confineName(kTank, QStringLiteral("C:\\TestTank\\Audio\\q1.mp3")).windowsPath,
              "c:\\testtank\\Audio\\q1.mp3");
    EXPECT_EQ(confineName(kRec, QStringLiteral("中文\\回答.wav")).windowsPath, "c:\\recording\\中文\\回答.wav");
}

TEST(ConfinedPathTest, ClimbingAbsoluteAndForeignDrivesAreRefused)
{
    testutil::TempDataHome home;
    fs::create_directories(home.driveC() / "testtank/part1");
    // A ".." that would pop above the folder gives Climbs, even when the name then comes back down
    // into a sibling folder such as testtank.
    EXPECT_EQ(verdict(kRec, "..\\..\\..\\x.wav"), PathVerdict::Climbs);
    EXPECT_EQ(verdict(kRec, "..\\testtank\\information.xml"), PathVerdict::Climbs);
    EXPECT_EQ(verdict(kTank, "part1/../../x"), PathVerdict::Climbs);
    EXPECT_EQ(verdict(kTank, "part1\\..\\/..\\x"), PathVerdict::Climbs);
    // An absolute name on the folder's own drive is judged by where it lands; c:\recording is a
    // sibling of c:\testtank, so this is Climbs, not OtherDrive.
    EXPECT_EQ(verdict(kTank, "C:\\RECORDING\\a.wav"), PathVerdict::Climbs);
    EXPECT_EQ(verdict(kTank, "c:\\testtank\\..\\x"), PathVerdict::Climbs);
    // A drive letter with no separator after it is still refused as leaving the folder.
    EXPECT_EQ(verdict(kTank, "c:secret.txt"), PathVerdict::Climbs);
    // A rooted name with no drive letter is Absolute, whether it uses a forward slash, a backslash
    // or a UNC share.
    EXPECT_EQ(verdict(kTank, "/etc/passwd"), PathVerdict::Absolute);
    EXPECT_EQ(verdict(kTank, "\\Windows\\win.ini"), PathVerdict::Absolute);
    EXPECT_EQ(verdict(kTank, "\\\\server\\share\\x"), PathVerdict::Absolute);
    EXPECT_EQ(verdict(kTank, "d:\\x.txt"), PathVerdict::OtherDrive);
    EXPECT_EQ(verdict(kTank, "D:x.txt"), PathVerdict::OtherDrive);
    // A drive prefix in a later component still counts as another drive.
    EXPECT_EQ(verdict(kTank, "part1\\e:\\x.txt"), PathVerdict::OtherDrive);
    // A ".." that stays inside is only a detour.
    EXPECT_EQ(verdict(kTank, "part1\\..\\x.txt"), PathVerdict::Inside);
}

TEST(ConfinedPathTest, LinksLeadingOutAreRefusedWhereverTheyStand)
{
    testutil::TempDataHome home;
    const fs::path tank = home.driveC() / "testtank";
    fs::create_directories(tank / "audio");
    fs::create_directories(home.path() / "outside");
    testutil::writeFile(home.path() / "outside/secret.txt", "secret");
    // Each link leads out in a different way: an absolute directory link, a relative file link
    // climbing two levels, a link to a file not yet made, a link to itself, and one relative link
    // that stays inside.
    fs::create_directory_symlink(home.path() / "outside", tank / "Evil");
    fs::create_symlink("../../outside/secret.txt", tank / "relative.txt");
    fs::create_directories(home.driveC() / "recording");
    fs::create_symlink(home.path() / "outside/new.wav", home.driveC() / "recording/dangling.wav");
    fs::create_symlink("audio", tank / "alias");
    fs::create_symlink("loop", tank / "loop");

    EXPECT_EQ(verdict(kTank, "Evil\\secret.txt"), PathVerdict::LinkOut);
    EXPECT_EQ(verdict(kTank, "evil/SECRET.TXT"), PathVerdict::LinkOut) << "found through the letter-case lookup";
    EXPECT_EQ(verdict(kTank, "relative.txt"), PathVerdict::LinkOut);
    EXPECT_EQ(verdict(kRec, "dangling.wav"), PathVerdict::LinkOut) << "creating it would follow the link";
    // A link that points to itself cannot be resolved; it is refused rather than followed round.
    EXPECT_EQ(verdict(kTank, "loop"), PathVerdict::LinkOut);
    EXPECT_EQ(verdict(kTank, "alias\\q.mp3"), PathVerdict::Inside) << "a link that stays inside is fine";
}

TEST(ConfinedPathTest, AFolderThatIsItselfALinkStillConfines)
{
    testutil::TempDataHome home;
    testutil::TempDir real;
    fs::create_directories(home.driveC());
    fs::create_directories(real.path() / "tank/sub");
    // The folder itself is a link to a directory outside the data home, yet a name under it is
    // still Inside and a ".." still Climbs.
    fs::create_directory_symlink(real.path() / "tank", home.driveC() / "testtank");
    EXPECT_EQ(verdict(kTank, "sub\\a.txt"), PathVerdict::Inside);
    EXPECT_EQ(verdict(kTank, "..\\a.txt"), PathVerdict::Climbs);
}

TEST(ConfinedPathTest, RefusalNamesFolderFieldAndValue)
{
    testutil::TempDataHome home;
    try {
        (void)platform::confinedPath(kRec, QStringLiteral("PlayHint"), QStringLiteral("..\\..\\x.wav"));
        FAIL() << "a climbing name must be refused";
    } catch (const platform::EUnsafePath &e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  "试题中的文件路径超出了 c:\\recording\\ 文件夹，已拒绝：PlayHint = \"..\\..\\x.wav\"");
    }
    // For an accepted name it returns just the Windows path.
    EXPECT_EQ(platform::confinedPath(kRec, QStringLiteral("PlayHint"), QStringLiteral("a.wav")),
              "c:\\recording\\a.wav");
}
