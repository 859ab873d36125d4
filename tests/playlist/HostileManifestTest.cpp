#include "RunnerFixture.h"
#include "platform/ConfinedPath.h"
#include "platform/TTimer.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <map>

namespace fs = std::filesystem;
using manifest::Row;
using runner::Fixture;

namespace {

// Every record is item 2, sub-item a, so it sorts after opening()'s item 1; type is the numeric
// file kind, and path, hint and font fill the FilePath, PlayHint and Font fields.
Row rec(int type, const char *path, const char *hint = "", const char *font = "")
{
    Row r;
    r.itemId = QStringLiteral("2");
    r.subItemId = QStringLiteral("a");
    r.fileType = QString::number(type);
    r.filePath = QString::fromUtf8(path);
    r.playDesc = QStringLiteral("D");
    r.playHint = QString::fromUtf8(hint);
    r.font = QString::fromUtf8(font);
    return r;
}

// The record whose leaf the tree selects: it sorts first and is never performed.
Row opening()
{
    Row r = rec(2, "a0.txt");
    // Item 1 places it before every rec() row.
    r.itemId = QStringLiteral("1");
    return r;
}

QString refused(const char *folder, const char *field, const char *value)
{
    // Expected refusal text, built by platform::unsafePathMessage from the folder, the field and
    // the raw value.
    return platform::unsafePathMessage(QString::fromUtf8(folder), QString::fromUtf8(field), QString::fromUtf8(value));
}

// Every file below root except the program's two folders, with its bytes
// (links by their target), so that any creation, change or removal shows.
std::map<std::string, std::string> outsideState(const fs::path &root)
{
    std::map<std::string, std::string> state;
    const fs::path tank = root / "quenvar/testtank";
    const fs::path recording = root / "quenvar/recording";
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path p = it->path();
        // The program's folders and their contents are left out, since the run may write there;
        // disable_recursion_pending stops the iterator from descending into them.
        if (p == tank || p == recording) {
            it.disable_recursion_pending();
            continue;
        }
        // A link is recorded by its target and not followed, so a link leading out is compared by
        // where it points.
        if (it->is_symlink())
            state[p.string()] = "-> " + fs::read_symlink(p).string();
        else if (it->is_regular_file())
            state[p.string()] = testutil::readFile(p);
        else
            state[p.string()] = "<dir>";
    }
    return state;
}

class HostileManifestTest : public ::testing::Test
{
protected:
    // The run values are static in TForm2, so each test starts from a reset.
    void SetUp() override { TForm2::resetRunValues(); }
};

} // namespace

TEST_F(HostileManifestTest, NamesLeavingTheFoldersFailTheirRecordAndTouchNothingOutside)
{
    // The first record is the selected leaf's and is never performed.
    Fixture f({opening(),
               rec(2, "..\\..\\secret.txt"),
               rec(0, "q.mp3", "..\\..\\..\\answer.wav", "ref.txt"),
               rec(0, "q.mp3", "ok.wav", "Evil\\Secret2.TXT"),
               rec(4, "q.mp3", "", "d:\\secret.txt"),
               rec(6, "/etc/passwd"),
               rec(1, "v.mp4", "C:\\Recording\\..\\x.wav"),
               rec(3, "c:\\testtank\\..\\secret.txt"),
               rec(2, "part1/..\\../secret.txt")},
              false);
    const fs::path home = f.home.path();
    // Decoy files outside both folders, each named by one of the records above; their text
    // contains "secret" so the memo checks can spot it.
    testutil::writeFile(home / "secret.txt", "top secret");
    testutil::writeFile(home / "answer.wav", "an older file");
    testutil::writeFile(home / "outside/secret2.txt", "second secret");
    // The fixture made a real folder for the name; a link leading out takes its place.
    fs::remove_all(f.home.driveC() / "testtank/Evil");
    // Evil now leads to home/outside, so "Evil\Secret2.TXT" would reach outside/secret2.txt
    // through the letter-case lookup.
    fs::create_directory_symlink(home / "outside", f.home.driveC() / "testtank/Evil");
    // The snapshot is taken after the fixture and decoys exist, so only the run itself can change
    // it.
    const auto before = outsideState(home);

    f.create();
    ASSERT_TRUE(f.form);
    std::vector<QString> expected;
    // Each step clears earlier errors and performs one record, then requires exactly the expected
    // messages, joined by '|'.
    const auto step = [&](const QString &error) {
        testutil::clearShown();
        f.tick();
        QStringList shown;
        for (const auto &b : testutil::shownErrors())
            shown << b.text;
        EXPECT_EQ(shown.join(u'|').toStdString(), error.toStdString());
        EXPECT_FALSE(f.form->mmoContentMemo->toPlainText().contains(QStringLiteral("secret")));
        EXPECT_FALSE(f.form->answerMemo->toPlainText().contains(QStringLiteral("secret")));
        // A failing record leaves the tick timer on: the run goes on.
        EXPECT_TRUE(f.form->timer->Enabled());
    };
    step(refused("c:\\testtank\\", "FilePath", "..\\..\\secret.txt"));
    // The answer name is refused before the recorder is told of it, so its log stays empty.
    step(refused("c:\\recording\\", "PlayHint", "..\\..\\..\\answer.wav"));
    EXPECT_TRUE(f.log.calls.empty()) << "the recorder never heard of the file";
    f.finishAudio();
    // The hint ok.wav is accepted and recorded; only the reference answer named in Font, through
    // the Evil link, is refused.
    step(refused("c:\\testtank\\", "Font", "Evil\\Secret2.TXT"));
    // The recording itself was fine and started before the reference answer.
    EXPECT_EQ(f.log.calls, (std::vector<QString>{"file c:\\recording\\ok.wav", "start"}));
    f.finishAudio();
    step(refused("c:\\testtank\\", "Font", "d:\\secret.txt"));
    f.finishAudio();
    step(refused("c:\\testtank\\", "FilePath", "/etc/passwd"));
    // A video record whose hint leaves c:\recording through its own absolute spelling; finishVideo
    // then ends the video.
    step(refused("c:\\recording\\", "PlayHint", "C:\\Recording\\..\\x.wav"));
    f.finishVideo();
    step(refused("c:\\testtank\\", "FilePath", "c:\\testtank\\..\\secret.txt"));
    // One ".." cancels part1 and the second climbs above testtank.
    step(refused("c:\\testtank\\", "FilePath", "part1/..\\../secret.txt"));

    EXPECT_EQ(outsideState(home), before);
    // No logged call carries a "..", so every accepted name was passed on in normalised form.
    for (const QString &call : f.log.calls)
        EXPECT_FALSE(call.contains(QStringLiteral(".."))) << call.toStdString();
}

TEST_F(HostileManifestTest, AnswerInASubFolderThatExistsStillRecords)
{
    // Only part1 exists on disk; the second name spells it Part1.
    Fixture f({opening(), rec(0, "q.mp3", "part1\\a.wav", "ref.txt"), rec(0, "q.mp3", "Part1/b.wav", "ref.txt")},
              false);
    std::filesystem::create_directories(f.home.driveC() / "recording/part1");
    f.create();
    f.tick();
    f.finishAudio();
    f.tick();
    for (const auto &b : testutil::shownErrors())
        ADD_FAILURE() << b.text.toStdString();
    // Each file call keeps the letter case the name was written with, and the first recording is
    // stopped before the second file is set.
    EXPECT_EQ(f.log.calls, (std::vector<QString>{"file c:\\recording\\part1\\a.wav", "start", "stop",
                                                 "file c:\\recording\\Part1\\b.wav", "start"}));
}
