#include "app/ProgramWindows.h"

#include "TestUtil.h"
#include "about/usabout.h"
#include "app/Unit1.h"
#include "package/Unit4.h"
#include "platform/AppWindows.h"
#include "recordings/Unit3.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

// Counts the paintings of a window, and how many there had been when the
// other long-lived windows first existed.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *window) { window->installEventFilter(this); }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paintings;
        return false;
    }

    int paintings = 0;
};

} // namespace

TEST(ProgramWindowsTest, OtherWindowsFollowTheMainWindowsFirstPainting)
{
    testutil::TempDataHome home;
    {
        const app::ProgramWindows windows;
        EXPECT_EQ(app::Form1, &windows.main());
        EXPECT_TRUE(windows.main().isVisible());
        // Nothing has been painted yet: the message loop has not run.
        EXPECT_EQ(app::Form3, nullptr);
        EXPECT_EQ(app::aboutus, nullptr);
        EXPECT_EQ(app::Form4, nullptr);

        PaintWatch watch(&windows.main());
        int paintedBefore = -1;
        const QDeadlineTimer deadline(10000);
        while (!app::Form3 && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            if (app::Form3 && paintedBefore < 0)
                paintedBefore = watch.paintings;
        }
        ASSERT_NE(app::Form3, nullptr);
        EXPECT_GT(paintedBefore, 0);
        EXPECT_NE(qobject_cast<TForm3 *>(app::Form3), nullptr);
        EXPECT_NE(qobject_cast<Taboutus *>(app::aboutus), nullptr);
        EXPECT_NE(qobject_cast<TForm4 *>(app::Form4), nullptr);
        EXPECT_EQ(&windows.recordings(), app::Form3);
    }
    EXPECT_EQ(app::Form1, nullptr);
    EXPECT_EQ(app::Form3, nullptr);
    EXPECT_EQ(app::aboutus, nullptr);
    EXPECT_EQ(app::Form4, nullptr);
}

TEST(ProgramWindowsTest, AskingForTheRecordingsWindowMakesTheOthersAtOnce)
{
    testutil::TempDataHome home;
    const app::ProgramWindows windows;
    TForm3 &recordings = windows.recordings();
    EXPECT_EQ(app::Form3, &recordings);
    EXPECT_NE(app::aboutus, nullptr);
    EXPECT_NE(app::Form4, nullptr);
    // Made once: the painting that follows makes no second set.
    QWidget *about = app::aboutus;
    QWidget *install = app::Form4;
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(app::Form3, &recordings);
    EXPECT_EQ(app::aboutus, about);
    EXPECT_EQ(app::Form4, install);
}

// The buttons and an installation's progress reach the other windows
// through the application-wide references: a click between the main
// window's mapping and its first painting must not find them missing.
TEST(ProgramWindowsTest, AClickBeforeTheFirstPaintingStillOpensItsWindow)
{
    testutil::TempDataHome home;
    const app::ProgramWindows windows;
    ASSERT_EQ(app::Form3, nullptr);
    windows.main().RzBitBtn2Click();
    ASSERT_NE(app::Form3, nullptr);
    EXPECT_TRUE(app::Form3->isVisible());
    windows.main().RzBitBtn1Click();
    ASSERT_NE(app::aboutus, nullptr);
    EXPECT_TRUE(app::aboutus->isVisible());
    app::Form3->close();
    app::aboutus->close();
}

// What the first frame does not show comes after it: the program's icon and
// the tray, which settles the frame's close button.
TEST(ProgramWindowsTest, IconAndTrayFollowTheFirstPainting)
{
    testutil::TempDataHome home;
    QApplication::setWindowIcon(QIcon());
    const app::ProgramWindows windows;
    TForm1 &main = windows.main();
    EXPECT_EQ(main.Tray, nullptr);
    EXPECT_TRUE(QApplication::windowIcon().isNull());
    // Until the notification area has been looked for, the window has a
    // way out of its own.
    EXPECT_TRUE(main.hasCloseButton());
    EXPECT_FALSE(main.minimisesToTray());

    const QDeadlineTimer deadline(10000);
    while (!app::Form3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    ASSERT_NE(main.Tray, nullptr);
    EXPECT_EQ(main.Tray->contextMenu(), main.traymenu);
    EXPECT_EQ(main.Tray->toolTip(), QStringLiteral("Quenvar"));
    EXPECT_FALSE(QApplication::windowIcon().isNull());
    EXPECT_EQ(main.windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
    EXPECT_FALSE(app::Form3->windowIcon().isNull());
    const bool tray = QSystemTrayIcon::isSystemTrayAvailable();
    EXPECT_EQ(main.hasCloseButton(), !tray);
    EXPECT_EQ(main.minimisesToTray(), tray);
    EXPECT_EQ(bool(main.windowFlags() & Qt::WindowCloseButtonHint), !tray);
    EXPECT_TRUE(main.isVisible());
}

// A desktop's notification area found after the window is shown takes the
// close button away from the shown window in place: the window stays shown
// and keeps its native window.
TEST(ProgramWindowsTest, TheCloseButtonChangesOnAShownWindowInPlace)
{
    testutil::TempDataHome home;
    TForm1 main(nullptr, TForm1::TraySetUp::Later);
    main.show();
    QCoreApplication::processEvents();
    ASSERT_NE(main.windowHandle(), nullptr);
    const WId native = main.winId();
    ASSERT_TRUE(main.windowHandle()->flags() & Qt::WindowCloseButtonHint);

    main.settleFrame(true);
    QCoreApplication::processEvents();
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(main.winId(), native);
    EXPECT_FALSE(main.hasCloseButton());
    EXPECT_TRUE(main.minimisesToTray());
    EXPECT_FALSE(main.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(main.windowHandle()->flags() & Qt::WindowCloseButtonHint);
    // The rest of the frame is as before.
    EXPECT_TRUE(main.windowHandle()->flags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_TRUE(main.windowHandle()->flags() & Qt::WindowTitleHint);

    main.settleFrame(false);
    EXPECT_TRUE(main.isVisible());
    EXPECT_EQ(main.winId(), native);
    EXPECT_TRUE(main.windowHandle()->flags() & Qt::WindowCloseButtonHint);
}
