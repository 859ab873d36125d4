#include "app/ProgramWindows.h"

#include "TestUtil.h"
#include "about/usabout.h"
#include "app/Unit1.h"
#include "package/Unit4.h"
#include "platform/AppWindows.h"
#include "recordings/Unit3.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>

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
