/*
 * Tests the main window TForm1 on its own: the five buttons' captions, places, enabled states and
 * tab order, the folders made when it is shown, the stretching picture, the tray menu and its
 * shortcuts, the tray icon's blinking, the close button, and the recordings and about windows it
 * opens. Each test first makes a TempDataHome, so the folders the form creates land under
 * home.driveC(), as the folder test checks.
 */
#include "TestUtil.h"
#include "app/Unit1.h"
#include "platform/AppWindows.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QAction>
#include <QMenu>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

TEST(MainWindowTest, ButtonsHaveTheirCaptionsPlacesAndInitialStates)
{
    // Declared before the form, so the temporary home is destroyed after it.
    testutil::TempDataHome home;
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Quenvar"));
    struct Expect {
        QPushButton *button;
        const char *caption;
        int top;
        bool enabled;
    };
    // The tops step by 80 from 136 (136, 216, 296, 376, 456), and every button is 169 by 41 at x
    // 600; only 考试模式 and 练习模式 start disabled.
    for (const Expect &e : {Expect{form.Btn5, "装入试题", 136, true}, Expect{form.RzBitBtn4, "考试模式", 216, false},
                            Expect{form.Btn1, "练习模式", 296, false}, Expect{form.RzBitBtn2, "录音回放", 376, true},
                            Expect{form.RzBitBtn1, "关于我们", 456, true}}) {
        EXPECT_EQ(e.button->text(), QString::fromUtf8(e.caption));
        EXPECT_EQ(e.button->geometry(), QRect(600, e.top, 169, 41));
        EXPECT_EQ(e.button->isEnabled(), e.enabled) << e.caption;
    }
    // Tab order: 装入试题, 练习模式, 考试模式, 关于我们, 录音回放.
    EXPECT_EQ(form.Btn5->nextInFocusChain(), form.Btn1);
    EXPECT_EQ(form.Btn1->nextInFocusChain(), form.RzBitBtn4);
    EXPECT_EQ(form.RzBitBtn4->nextInFocusChain(), form.RzBitBtn1);
    EXPECT_EQ(form.RzBitBtn1->nextInFocusChain(), form.RzBitBtn2);
}

TEST(MainWindowTest, ShowingTheWindowRunsTheFolderCheck)
{
    testutil::TempDataHome home;
    TForm1 form;
    form.show();
    EXPECT_TRUE(fs::is_directory(home.driveC() / "recording"));
    EXPECT_TRUE(fs::is_directory(home.driveC() / "testtank"));
    // Shown again after a run deleted the test folder: it comes back.
    form.hide();
    // Removed while hidden, so the second show must rebuild it: the check runs on every show, not
    // just the first.
    fs::remove_all(home.driveC() / "testtank");
    form.show();
    EXPECT_TRUE(fs::is_directory(home.driveC() / "testtank"));
}

TEST(MainWindowTest, PictureStretchesButButtonsStay)
{
    testutil::TempDataHome home;
    TForm1 form;
    form.show();
    form.resize(1600, 900);
    // Lets pending events run so the resize has been applied before geometries are read.
    testutil::pump(10);
    EXPECT_EQ(form.img1->geometry(), QRect(0, 0, 1600, 900));
    // The same place as in the first test, though the window is now 1600 by 900.
    EXPECT_EQ(form.Btn5->geometry(), QRect(600, 136, 169, 41));
}

TEST(MainWindowTest, TrayMenuHasItsTwoItemsWithShortcuts)
{
    testutil::TempDataHome home;
    TForm1 form;
    EXPECT_EQ(form.Tray->toolTip(), QStringLiteral("Quenvar"));
    EXPECT_EQ(form.Aboutus1->text(), QStringLiteral("关于我们"));
    EXPECT_EQ(form.Aboutus1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_A));
    // The caption holds four spaces, and the comparison is exact.
    EXPECT_EQ(form.N1->text(), QStringLiteral("关    闭"));
    EXPECT_EQ(form.N1->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_C));
}

TEST(MainWindowTest, CtrlCActsInTheTrayMenuOnlyNeverWindowWide)
{
    testutil::TempDataHome home;
    TForm1 form;
    int closes = 0, abouts = 0;
    QObject::connect(form.N1, &QAction::triggered, [&] { ++closes; });
    QObject::connect(form.Aboutus1, &QAction::triggered, [&] { ++abouts; });
    // A window-wide shortcut of the same keys proves the keystroke reaches
    // the active main window's shortcuts.
    QAction probe(&form);
    probe.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_V));
    form.addAction(&probe);
    int probes = 0;
    QObject::connect(&probe, &QAction::triggered, [&] { ++probes; });
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier);
    // The probe must fire first, so the zero counts below mean Ctrl+C and Ctrl+A were ignored, not
    // that no keystroke arrived.
    ASSERT_EQ(probes, 1);
    QTest::keyClick(&form, Qt::Key_C, Qt::ControlModifier);
    // Sent again to a child button, so a keystroke from inside the window is covered too.
    QTest::keyClick(form.Btn5, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(&form, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(closes, 0) << "the copy keystroke does not end the program";
    EXPECT_EQ(abouts, 0);
    EXPECT_TRUE(form.isVisible());
    // The close item is still in the tray menu; only its window-wide effect is absent.
    EXPECT_TRUE(form.traymenu->actions().contains(form.N1));
}

TEST(MainWindowTest, TrayIconAlternatesOnceASecond)
{
    testutil::TempDataHome home;
    TForm1 form;
    EXPECT_EQ(form.trayIconIndex(), 0);
    // 1150 ms rather than 1000 leaves a margin past the first tick; the next 1000 ms lands past
    // the second, at about 2150 ms.
    testutil::pump(1150);
    EXPECT_EQ(form.trayIconIndex(), 1);
    testutil::pump(1000);
    EXPECT_EQ(form.trayIconIndex(), 0);
}

TEST(MainWindowTest, WithoutNotificationAreaTheFrameKeepsItsCloseButton)
{
    testutil::TempDataHome home;
    TForm1 form;
    // The expected state depends on the machine: with no notification area the close button stays.
    EXPECT_EQ(form.hasCloseButton(), !QSystemTrayIcon::isSystemTrayAvailable());
    EXPECT_EQ(bool(form.windowFlags() & Qt::WindowCloseButtonHint), form.hasCloseButton());
}

TEST(MainWindowTest, RecordingsAndAboutOpenWithoutModality)
{
    testutil::TempDataHome home;
    TForm1 form;
    QWidget recordings;
    QWidget about;
    // These application-wide pointers are aimed at widgets on this stack frame, so the test sets
    // them back to nullptr before returning.
    app::Form3 = &recordings;
    app::aboutus = &about;
    form.RzBitBtn2Click();
    EXPECT_TRUE(recordings.isVisible());
    EXPECT_FALSE(recordings.isModal());
    form.Aboutus1Click();
    EXPECT_TRUE(about.isVisible());
    // Hidden so the about button can be seen to show the same window the tray item showed.
    about.hide();
    form.RzBitBtn1Click();
    EXPECT_TRUE(about.isVisible());
    app::Form3 = nullptr;
    app::aboutus = nullptr;
}

TEST(MainWindowTest, OpenRecordingsAndAboutWindowsComeBackToTheFront)
{
    testutil::TempDataHome home;
    TForm1 form;
    QWidget recordings;
    QWidget about;
    app::Form3 = &recordings;
    app::aboutus = &about;
    form.RzBitBtn2Click();
    form.RzBitBtn1Click();
    recordings.setWindowState(Qt::WindowMinimized);
    about.setWindowState(Qt::WindowMinimized);
    form.RzBitBtn2Click();
    EXPECT_FALSE(recordings.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(recordings.isVisible());
    form.Aboutus1Click();
    EXPECT_FALSE(about.windowState() & Qt::WindowMinimized);
    // Minimised again so the about button's restore is checked apart from the tray item's.
    about.setWindowState(Qt::WindowMinimized);
    form.RzBitBtn1Click();
    EXPECT_FALSE(about.windowState() & Qt::WindowMinimized);
    app::Form3 = nullptr;
    app::aboutus = nullptr;
}
