/*
 * Drives the main window's launch buttons and its tray icon. btn1Click starts a practice run and
 * RzBitBtn4Click an exam run; each opens a TForm2, published in app::CurrentTestWindow, and hides
 * the main window. The tests check which controls each mode shows and that recordings left in
 * c:\recording are removed at launch. They also check that closing the run clears
 * app::CurrentTestWindow and brings the main window back, and that during a run the tray and a
 * second launch only bring the existing test window forward. app::Form1 points at a local window
 * and is cleared before each test ends.
 */
#include "RunnerFixture.h"
#include "app/Unit1.h"
#include "media/TDSTrackBar.h"
#include "media/TMediaPlayer.h"
#include "platform/AppWindows.h"
#include "platform/TTimer.h"
#include "ui/ClickLabel.h"

#include <QCheckBox>
#include <QLabel>
#include <QTreeWidget>
#include <QPointer>
#include <QSystemTrayIcon>

#include <filesystem>
#include <gtest/gtest.h>

using manifest::Row;
using runner::Fixture;

namespace {

// Every record is item 1, sub-item a; a recording record (type 0) also names a reference answer
// file in font, the others none.
Row rec(const char *path, int type, const char *hint = "")
{
    Row r;
    r.itemId = "1";
    r.subItemId = "a";
    r.filePath = QString::fromUtf8(path);
    r.fileType = QString::number(type);
    r.playHint = QString::fromUtf8(hint);
    r.font = type == 0 ? QStringLiteral("key.txt") : QString();
    return r;
}

} // namespace

TEST(LaunchTest, PracticeAndExamRunsOpenFreshWindowsWithTheirControls)
{
    TForm2::resetRunValues();
    // A text record, a recording whose answer goes to a1.wav, then another text record.
    Fixture f({rec("0.txt", 2), rec("q1.mp3", 0, "a1.wav"), rec("t2.txt", 2)}, false);
    TForm1 main;
    app::Form1 = &main;
    main.show();
    // A leftover recording that the practice launch must delete.
    testutil::writeFile(f.home.driveC() / "recording" / "old.wav", "x");

    main.btn1Click();
    // A QPointer turns null once the window is destroyed, which is how the test sees that closing
    // deletes it.
    QPointer<TForm2> practice = qobject_cast<TForm2 *>(app::CurrentTestWindow);
    ASSERT_TRUE(practice);
    EXPECT_EQ(practice->windowTitle(), QStringLiteral("Quenvar【练习模式】"));
    EXPECT_TRUE(practice->isVisible());
    EXPECT_FALSE(main.isVisible()) << "the main window hides during a run";
    EXPECT_FALSE(std::filesystem::exists(f.home.driveC() / "recording" / "old.wav"));
    EXPECT_TRUE(practice->lblNext->isVisible());
    EXPECT_TRUE(practice->Labelprior->isVisible());
    EXPECT_TRUE(practice->treeview1->isVisible());
    EXPECT_TRUE(practice->TrackBar->isVisible());
    // Practice mode hides the headset picture; exam mode shows it.
    EXPECT_FALSE(practice->Image1->isVisible());
    EXPECT_TRUE(practice->RzCheckBox1->isVisible());
    EXPECT_TRUE(practice->MediaPlayer->isVisible());
    EXPECT_TRUE(practice->timer->Enabled());
    practice->close();
    // Pending events are processed, so the window is gone before the checks.
    Fixture::drain();
    EXPECT_FALSE(practice);
    EXPECT_EQ(app::CurrentTestWindow, nullptr);
    EXPECT_TRUE(main.isVisible());

    // An answer from the earlier run, which the exam launch removes in turn.
    testutil::writeFile(f.home.driveC() / "recording" / "a1.wav", "previous answer");
    main.RzBitBtn4Click();
    QPointer<TForm2> exam = qobject_cast<TForm2 *>(app::CurrentTestWindow);
    ASSERT_TRUE(exam);
    EXPECT_EQ(exam->windowTitle(), QStringLiteral("Quenvar【考试模式】"));
    EXPECT_FALSE(std::filesystem::exists(f.home.driveC() / "recording" / "a1.wav"));
    EXPECT_FALSE(exam->lblNext->isVisible());
    EXPECT_FALSE(exam->Labelprior->isVisible());
    EXPECT_FALSE(exam->treeview1->isVisible());
    EXPECT_FALSE(exam->TrackBar->isVisible());
    EXPECT_TRUE(exam->Image1->isVisible());
    EXPECT_FALSE(exam->RzCheckBox1->isVisible());
    EXPECT_FALSE(exam->MediaPlayer->isVisible());
    // A recording keeps the step-back label hidden; the first record of
    // another kind shows it again.
    exam->timer->fire();
    EXPECT_FALSE(exam->Labelprior->isVisible());
    EXPECT_EQ(f.log.calls.size(), 2u);
    // Ending the recording's audio lets the next tick perform the text record.
    f.finishAudio();
    exam->timer->fire();
    EXPECT_TRUE(exam->Labelprior->isVisible());
    EXPECT_FALSE(exam->lblNext->isVisible()) << "the mode's settings stay";
    EXPECT_FALSE(exam->treeview1->isVisible());
    // Deleting the window ends the run here; app::Form1 is reset because main is a local about to
    // go out of scope.
    delete exam.data();
    app::Form1 = nullptr;
}

TEST(LaunchTest, DuringARunTheTrayBringsBackTheTestWindowAndNoSecondRunStarts)
{
    TForm2::resetRunValues();
    Fixture f({rec("0.txt", 2), rec("q1.mp3", 0, "a1.wav"), rec("t2.txt", 2)}, false);
    TForm1 main;
    app::Form1 = &main;
    // With this on, minimising the run's window hides it and leaves only the tray icon.
    main.setMinimisesToTray(true);
    main.show();
    main.btn1Click();
    QPointer<TForm2> run = qobject_cast<TForm2 *>(app::CurrentTestWindow);
    ASSERT_TRUE(run);
    const auto answer = f.home.driveC() / "recording" / "a1.wav";
    // Stands for an answer being recorded; it has to survive the tray restore and the repeated
    // launches.
    testutil::writeFile(answer, "the answer being recorded");

    // Minimising the test window leaves the tray icon only.
    run->setWindowState(run->windowState() | Qt::WindowMinimized);
    Fixture::drain();
    EXPECT_FALSE(run->isVisible());
    EXPECT_FALSE(main.isVisible());

    // A double click on the tray icon brings back the run, not the main
    // window, and the answers stay.
    emit main.Tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(run->isVisible());
    EXPECT_FALSE(run->windowState() & Qt::WindowMinimized);
    EXPECT_FALSE(main.isVisible());
    EXPECT_TRUE(std::filesystem::exists(answer)) << "showing the window again keeps the answers";

    // Whoever asks for the main window during the run, it stays hidden, and
    // a second launch only brings the running one forward.
    main.show();
    EXPECT_FALSE(main.isVisible());
    // Hidden first, so the second launch has to show the same window again.
    run->hide();
    main.RzBitBtn4Click();
    // Neither button creates a new window or clears the answers of the running one.
    main.btn1Click();
    EXPECT_EQ(app::CurrentTestWindow, run.data());
    EXPECT_TRUE(run->isVisible());
    EXPECT_TRUE(std::filesystem::exists(answer));

    // Once the run's window closes, the main window is back and the tray
    // restores it.
    run->close();
    Fixture::drain();
    EXPECT_FALSE(run);
    EXPECT_TRUE(main.isVisible());
    main.hide();
    // With no run open, the tray brings back the main window instead.
    emit main.Tray->activated(QSystemTrayIcon::DoubleClick);
    EXPECT_TRUE(main.isVisible());
    app::Form1 = nullptr;
}
