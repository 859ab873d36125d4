/*
 * Tests the recordings window TForm3: its fixed layout and dialog settings, the live file list
 * that follows a folder, packing the recordings into a zip, restoring from one, deleting to the
 * desktop trash and handing control back to the main window. File dialogs are answered by scripts
 * installed through answerSave and answerOpen. Each script records the filter, default extension
 * and initial folder it saw, and DialogScriptsOff clears both scripts when a test ends. Message
 * boxes are captured by testutil. Each test calls clearShown before the step whose messages it
 * counts, and answerNext presets the reply to the next question.
 */
#include "TestUtil.h"
#include "platform/Dialogs.h"
#include "ZipFixtures.h"
#include "platform/AppTitle.h"
#include "platform/AppWindows.h"
#include "recordings/Unit3.h"

#include <QDir>
#include <QFileSystemModel>
#include <QListView>
#include <QPushButton>
#include <gtest/gtest.h>

#include <set>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;

namespace {

QString qs(const fs::path &p)
{
    // Goes through std::string, so the QString holds the path exactly as std::filesystem spells
    // it.
    return QString::fromStdString(p.string());
}

// Answers the next save or open dialog with a file (empty: cancel) and
// remembers what the dialog was set up with.
struct DialogSeen {
    // shown counts the dialogs answered. Each script call rebuilds the whole struct and carries
    // the old count plus one.
    QString filter, defaultExt, initialDir;
    int shown = 0;
};

void answerSave(const fs::path &file, DialogSeen &seen)
{
    // The lambda copies the path but holds seen by reference, so seen must outlive the last
    // dialog. An empty path sets an empty FileName and returns false, which the form treats as
    // Cancel.
    platform::TSaveDialog::setScript([file, &seen](platform::TSaveDialog &d) {
        seen = {d.Filter, d.DefaultExt, d.InitialDir, seen.shown + 1};
        d.FileName = qs(file);
        return !file.empty();
    });
}

void answerOpen(const fs::path &file, DialogSeen &seen)
{
    // Same as answerSave, but for the open dialog used by restoring.
    platform::TOpenDialog::setScript([file, &seen](platform::TOpenDialog &d) {
        seen = {d.Filter, d.DefaultExt, d.InitialDir, seen.shown + 1};
        d.FileName = qs(file);
        return !file.empty();
    });
}

std::set<QString> listed(TForm3 &form)
{
    std::set<QString> names;
    // Reads names under the view's current root straight from the model, so the result shows what
    // the model has loaded so far, not what is on disk.
    const QModelIndex root = form.lst1->rootIndex();
    for (int i = 0; i < form.lst1Model->rowCount(root); ++i)
        names.insert(form.lst1Model->fileName(form.lst1Model->index(i, 0, root)));
    return names;
}

// Waits (generously) for the file list to show what is expected.
bool waitForList(TForm3 &form, const std::set<QString> &expected)
{
    // Up to 500 rounds of 10 ms, about 5 s, because QFileSystemModel loads and updates rows in the
    // background. Comparing sets ignores the order of the rows.
    for (int i = 0; i < 500 && listed(form) != expected; ++i)
        testutil::pump(10);
    return listed(form) == expected;
}

struct DialogScriptsOff {
    // Resets both dialog scripts even when an ASSERT leaves the test early, so a stale script
    // cannot answer another test's dialog.
    ~DialogScriptsOff()
    {
        platform::TSaveDialog::setScript({});
        platform::TOpenDialog::setScript({});
    }
};

} // namespace

TEST(TForm3Test, WindowHasItsControlsAndSettings)
{
    TForm3 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("我的录音"));
    // The list keeps its own 319 × 480; the scores stand to its right.
    EXPECT_EQ(form.size(), QSize(319 + TForm3::kScorePanelWidth, 480));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("录音打包"));
    EXPECT_EQ(form.Button1->geometry(), QRect(33, 8, 96, 33));
    EXPECT_EQ(form.RzButton1->text(), QStringLiteral("历史录音"));
    EXPECT_EQ(form.RzButton1->geometry(), QRect(160, 8, 89, 33));
    EXPECT_EQ(form.lst1->geometry(), QRect(8, 48, 305, 424));
    EXPECT_EQ(form.lst1->viewMode(), QListView::IconMode);
    // The form's extractor replaces existing files without asking, which restoring relies on.
    EXPECT_EQ(form.VCLUnZip1.OverwriteMode, Always);
    // The save and open dialogs use differently worded filters, and each is checked as written.
    EXPECT_EQ(form.zipSaveDialog1.Filter, QStringLiteral("zipfile|*.zip"));
    EXPECT_EQ(form.zipOpenDialog1.Filter, QStringLiteral("zip file|*.zip"));
}

TEST(TForm3Test, ListShowsRecordingsAndFoldersAndFollowsTheFolder)
{
    testutil::TempDataHome home;
    const fs::path rec = home.driveC() / "recording";
    fs::create_directories(rec / "old");
    writeFile(rec / "1.wav", "a");
    // The hidden file with an upper-case extension and the folder old are listed, while notes.txt
    // is not. The listing takes .wav in any case, plus folders.
    writeFile(rec / ".hidden.WAV", "h");
    writeFile(rec / "notes.txt", "n");
    writeFile(rec / "old" / "2.wav", "b");
    TForm3 form;
    form.show();
    EXPECT_EQ(form.listFolder(), qs(rec));
    EXPECT_TRUE(waitForList(form, {"1.wav", ".hidden.WAV", "old"}));

    // Files that appear and vanish show without a command.
    writeFile(rec / "3.wav", "c");
    fs::remove(rec / "1.wav");
    EXPECT_TRUE(waitForList(form, {"3.wav", ".hidden.WAV", "old"}));

    // Entering a folder and going back up.
    const QModelIndex old = form.lst1Model->index(qs(rec / "old"));
    // openItem on a folder index makes it the list's root. goUp returns to the parent.
    form.openItem(old);
    EXPECT_EQ(form.listFolder(), qs(rec / "old"));
    EXPECT_TRUE(waitForList(form, {"2.wav"}));
    form.goUp();
    EXPECT_EQ(form.listFolder(), qs(rec));
    form.hide();
}

TEST(TForm3Test, MissingRecordingsFolderShowsTheDesktop)
{
    testutil::TempDataHome home;
    TForm3 form;
    // setListFolder reports false for a folder that does not exist, and the list does not stay on
    // that path.
    EXPECT_FALSE(form.setListFolder(QStringLiteral("c:\\recording")));
    EXPECT_NE(form.listFolder(), qs(home.driveC() / "recording"));
}

TEST(TForm3Test, PackingWritesTheArchiveAndTellsSoOrTellsTheFailure)
{
    testutil::TempDataHome home;
    DialogScriptsOff off;
    const fs::path rec = home.driveC() / "recording";
    fs::create_directories(rec / "sub");
    writeFile(rec / "1.wav", "one");
    writeFile(rec / "sub" / "2.wav", "two");
    // Files in sub join the archive under bare names, so sub/2.wav enters as 2.wav and the two
    // files named 1.wav share one name.
    writeFile(rec / "sub" / "1.wav", "duplicate name");
    TForm3 form;
    testutil::clearShown();

    // Cancelled: nothing happens.
    DialogSeen seen;
    // With an empty path the script returns false. The dialog is still shown once and its settings
    // are recorded, but nothing is packed and no message appears.
    answerSave({}, seen);
    form.Button1Click();
    EXPECT_EQ(seen.shown, 1);
    EXPECT_EQ(seen.filter, QStringLiteral("zipfile|*.zip"));
    EXPECT_EQ(seen.defaultExt, QStringLiteral("zip"));
    // The initial folder is the executable's folder with a trailing separator.
    EXPECT_EQ(seen.initialDir, platform::executableDir() + QDir::separator());
    EXPECT_TRUE(testutil::shownMessages().empty());

    const fs::path archive = home.path() / "answers.zip";
    answerSave(archive, seen);
    // This time the pack goes through the button's click signal, not a direct Button1Click call.
    // Both routes must pack.
    form.Button1->click();
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].text, QStringLiteral("压缩文件成功"));
    EXPECT_EQ(testutil::shownMessages()[0].caption, QStringLiteral("成功"));
    EXPECT_EQ(testutil::shownMessages()[0].icon, platform::MsgIcon::Information);
    EXPECT_TRUE(testutil::shownErrors().empty());
    const zipfix::RawArchive a = zipfix::parse(readFile(archive));
    std::set<std::string> names;
    for (const auto &e : a.entries)
        names.insert(e.name);
    EXPECT_EQ(names, (std::set<std::string>{"1.wav", "2.wav"}));
    // FilesList is emptied after packing, so the next pack does not carry this run's names along.
    EXPECT_TRUE(form.VCLZip1.FilesList.isEmpty());
    EXPECT_TRUE(form.Button1->isEnabled());

    // An empty recordings folder still gives an archive and the success.
    testutil::clearShown();
    fs::remove_all(rec);
    fs::create_directories(rec);
    answerSave(home.path() / "empty.zip", seen);
    form.Button1Click();
    // 22 bytes is the size of a zip end record alone, that is, an archive with no entries.
    EXPECT_EQ(fs::file_size(home.path() / "empty.zip"), 22u);
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].text, QStringLiteral("压缩文件成功"));

    // A target that is not an archive: one message, its own text not shown
    // (after the question about the existing file).
    testutil::clearShown();
    writeFile(home.path() / "bad.zip", "not a zip");
    answerSave(home.path() / "bad.zip", seen);
    form.Button1->click();
    // The question about the existing file comes first, then the failure. The failure text leaves
    // out the component's error, and bad.zip keeps its bytes.
    ASSERT_EQ(testutil::shownMessages().size(), 2u);
    EXPECT_EQ(testutil::shownMessages()[1].text, QStringLiteral("压缩文件失败"));
    EXPECT_EQ(testutil::shownMessages()[1].caption, QStringLiteral("错误"));
    EXPECT_EQ(testutil::shownMessages()[1].icon, platform::MsgIcon::Information);
    EXPECT_TRUE(testutil::shownErrors().empty());
    EXPECT_EQ(readFile(home.path() / "bad.zip"), "not a zip");
    // Both buttons are enabled again after a failed pack.
    EXPECT_TRUE(form.Button1->isEnabled());
    EXPECT_TRUE(form.RzButton1->isEnabled());
}

TEST(TForm3Test, PackingIntoAnExistingArchiveAsksAboutUpdatingAndReportsAnUnreadableAnswer)
{
    testutil::TempDataHome home;
    DialogScriptsOff off;
    const fs::path rec = home.driveC() / "recording";
    fs::create_directories(rec);
    writeFile(rec / "a1.wav", "first answer");
    TForm3 form;
    // The dialog's own question is off, so the form asks instead, with wording that says the
    // archive is updated.
    EXPECT_FALSE(form.zipSaveDialog1.ConfirmOverwrite) << "the dialog's own question would say replace";
    const fs::path archive = home.path() / "answers.zip";
    DialogSeen seen;
    answerSave(archive, seen);
    form.Button1Click();
    const std::string first = readFile(archive);

    // The question says what happens to an existing archive; No packs nothing.
    testutil::clearShown();
    writeFile(rec / "a2.wav", "second answer");
    // Presets No for the next question, and the archive must then stay byte for byte as the first
    // pack left it.
    testutil::answerNext(platform::MsgResult::No);
    form.Button1Click();
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].text,
              QStringLiteral("“answers.zip”已存在。\n录音将加入这个压缩文件：其中同名的录音换成较新的，其他内容保留。"
                             "\n要继续吗?"));
    EXPECT_EQ(testutil::shownMessages()[0].caption, QStringLiteral("录音打包"));
    EXPECT_EQ(testutil::shownMessages()[0].icon, platform::MsgIcon::Question);
    EXPECT_EQ(readFile(archive), first);

    // An answer that cannot be read fails the pack, names the answer, and
    // the archive stays as it was.
    testutil::clearShown();
    // On Linux, reading /proc/self/mem from the start fails with an I/O error, so this answer
    // exists but cannot be read. No reply is preset, so the question is followed by the failure
    // that names broken.wav.
    fs::create_symlink("/proc/self/mem", rec / "broken.wav");
    form.Button1Click();
    ASSERT_EQ(testutil::shownMessages().size(), 2u);
    EXPECT_EQ(testutil::shownMessages()[1].text, QStringLiteral("压缩文件失败\n无法读取录音“broken.wav”。"));
    EXPECT_EQ(testutil::shownMessages()[1].caption, QStringLiteral("错误"));
    EXPECT_EQ(readFile(archive), first);
    EXPECT_TRUE(form.Button1->isEnabled());
}

TEST(TForm3Test, DeletingAnAnswerMovesItToTheTrashAfterTheQuestion)
{
    testutil::TempDataHome home;
    const fs::path rec = home.driveC() / "recording";
    fs::create_directories(rec);
    writeFile(rec / "a1.wav", "answer one");
    writeFile(rec / "a2.wav", "answer two");
    TForm3 form;
    form.show();
    ASSERT_TRUE(waitForList(form, {"a1.wav", "a2.wav"}));
    // Replaces the view's selection with the one model index of the named file.
    const auto select = [&](const char *name) {
        const QModelIndex i = form.lst1Model->index(qs(rec / name));
        form.lst1->selectionModel()->select(i, QItemSelectionModel::ClearAndSelect);
    };
    testutil::clearShown();
    select("a1.wav");
    // No keeps the file. The second deleteSelection has no preset reply and goes ahead.
    testutil::answerNext(platform::MsgResult::No);
    form.deleteSelection();
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].text, QStringLiteral("确实要删除“a1.wav”吗?"));
    EXPECT_TRUE(fs::exists(rec / "a1.wav"));

    form.deleteSelection();
    EXPECT_FALSE(fs::exists(rec / "a1.wav"));
    // The desktop's trash of this data home: the file can be restored.
    EXPECT_EQ(readFile(home.path() / "Trash" / "files" / "a1.wav"), "answer one");
    EXPECT_TRUE(fs::exists(home.path() / "Trash" / "info" / "a1.wav.trashinfo"));
    EXPECT_TRUE(fs::exists(rec / "a2.wav"));
    form.hide();
}

TEST(TForm3Test, RestoringReplacesSameNamesKeepsOthersAndTheListShowsThem)
{
    testutil::TempDataHome home;
    DialogScriptsOff off;
    const fs::path rec = home.driveC() / "recording";
    fs::create_directories(rec);
    writeFile(rec / "1.wav", "current one");
    writeFile(rec / "keep.wav", "keep");
    const fs::path archive = home.path() / "old.zip";
    {
        testutil::TempDir src;
        writeFile(src.path() / "1.wav", "restored one");
        writeFile(src.path() / "2.wav", "restored two");
        TVCLZip zip;
        zip.setZipName(qs(archive));
        // The "*.*" pattern takes every file in src, and both enter as top-level names.
        zip.FilesList.append(qs(src.path() / "*.*"));
        ASSERT_EQ(zip.Zip(), 2);
    }
    TForm3 form;
    form.show();
    EXPECT_TRUE(waitForList(form, {"1.wav", "keep.wav"}));
    testutil::clearShown();
    DialogSeen seen;
    answerOpen(archive, seen);
    // Restoring writes into the recording folder: 1.wav is replaced, 2.wav is added and keep.wav
    // is left alone.
    form.RzButton1->click();
    EXPECT_EQ(seen.filter, QStringLiteral("zip file|*.zip"));
    EXPECT_EQ(seen.initialDir, platform::executableDir() + QDir::separator());
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].text, QStringLiteral("文件解压成功"));
    EXPECT_EQ(testutil::shownMessages()[0].caption, QStringLiteral("成功"));
    EXPECT_EQ(readFile(rec / "1.wav"), "restored one");
    EXPECT_EQ(readFile(rec / "2.wav"), "restored two");
    EXPECT_EQ(readFile(rec / "keep.wav"), "keep");
    EXPECT_TRUE(waitForList(form, {"1.wav", "2.wav", "keep.wav"}));

    // Not an archive: the error display shows the component's text.
    testutil::clearShown();
    // Plain text given as an archive produces no success message. Instead the error display shows
    // the component's own text, with the application title as caption, and both buttons are usable
    // again.
    writeFile(home.path() / "fake.zip", "hello");
    answerOpen(home.path() / "fake.zip", seen);
    form.RzButton1->click();
    EXPECT_TRUE(testutil::shownMessages().empty());
    ASSERT_EQ(testutil::shownErrors().size(), 1u);
    EXPECT_EQ(testutil::shownErrors()[0].text, QStringLiteral("Incomplete Zip File."));
    EXPECT_EQ(testutil::shownErrors()[0].caption, platform::applicationTitle());
    EXPECT_TRUE(form.RzButton1->isEnabled());
    EXPECT_TRUE(form.Button1->isEnabled());
    form.hide();
}

TEST(TForm3Test, ClosingShowsTheMainWindowAndEnablesItsButton)
{
    // A bare widget stands in as app::Form1. Its button is disabled and carries the object name
    // RzBitBtn2.
    QWidget main;
    auto *button = new QPushButton(&main);
    button->setObjectName(QStringLiteral("RzBitBtn2"));
    button->setEnabled(false);
    app::Form1 = &main;
    TForm3 form;
    form.show();
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(main.isVisible());
    EXPECT_TRUE(button->isEnabled());
    // Already enabled: stays so.
    form.show();
    form.close();
    EXPECT_TRUE(button->isEnabled());
    // Resets the global so no later code reaches the widget destroyed at the end of this test.
    app::Form1 = nullptr;
}

// With QUENVAR_SCREENSHOT=<file.png> the window is saved as a picture,
// listing a few recordings (run under Xvfb for the desktop's icons).
TEST(TForm3Test, ScreenshotOnRequest)
{
    const char *out = std::getenv("QUENVAR_SCREENSHOT");
    // Runs only when the environment names an output file.
    if (!out)
        GTEST_SKIP() << "QUENVAR_SCREENSHOT not set";
    testutil::TempDataHome home;
    const fs::path rec = home.driveC() / "recording";
    fs::create_directories(rec / "第二部分");
    for (const char *name : {"第一题.wav", "第二题.wav", "第三题.wav", "朗读短文.wav", "角色扮演.wav"})
        writeFile(rec / name, std::string(44, '\0'));
    TForm3 form;
    form.show();
    // Waits for all six names, the folder included, then pumps 300 ms more so the view is drawn
    // before the grab.
    ASSERT_TRUE(waitForList(form, {"第一题.wav", "第二题.wav", "第三题.wav", "朗读短文.wav", "角色扮演.wav", "第二部分"}));
    testutil::pump(300);
    EXPECT_TRUE(form.grab().save(QString::fromLocal8Bit(out)));
    form.hide();
}
