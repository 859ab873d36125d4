// Every way of asking the program to end reaches "关    闭" once and stops
// the message loop: close requests before and during the loop, signals
// (raised in this very process, so a missing handler would kill the test),
// and the session manager's Quit event.

#include "TestUtil.h"
#include "app/ProgramEnd.h"
#include "app/Unit1.h"
#include "platform/AppWindows.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

using app::ProgramEnd;

namespace {

// Runs the loop of `end` with `inLoop` scheduled inside it; a loop nobody
// stops is ended after a while with code 99, so a lost request fails the
// test instead of hanging it.
int runLoop(ProgramEnd &end, const std::function<void()> &inLoop)
{
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    rescue.start(20000);
    if (inLoop)
        QTimer::singleShot(0, inLoop);
    return end.exec();
}

struct sigaction currentAction(int signo)
{
    struct sigaction now = {};
    ::sigaction(signo, nullptr, &now);
    return now;
}

} // namespace

TEST(ProgramEndTest, CloseRequestBeforeTheLoopRunsStillEndsTheProgram)
{
    testutil::TempDataHome home;
    ProgramEnd end;
    TForm1 form1;
    app::Form1 = &form1;
    form1.show();
    // The window manager's request handled while start-up is still going on
    // (Qt's own quit would be dropped here: no loop runs yet).
    form1.close();
    EXPECT_FALSE(form1.isVisible());
    EXPECT_EQ(runLoop(end, {}), 0);
    app::Form1 = nullptr;
}

TEST(ProgramEndTest, CloseRequestDuringTheLoopEndsItOnce)
{
    testutil::TempDataHome home;
    ProgramEnd end;
    TForm1 form1;
    app::Form1 = &form1;
    form1.show();
    EXPECT_EQ(runLoop(end, [&] { form1.close(); }), 0);
    EXPECT_FALSE(form1.isVisible());
    app::Form1 = nullptr;
}

TEST(ProgramEndTest, EachHandledSignalEndsTheLoopThroughTheTrayMenuClose)
{
    for (const int signo : ProgramEnd::handledSignals()) {
        int closes = 0;
        ProgramEnd end([&] {
            ++closes;
            ProgramEnd::quitLoop();
        });
        const int rc = runLoop(end, [signo] { std::raise(signo); });
        EXPECT_EQ(rc, 0) << strsignal(signo);
        EXPECT_EQ(closes, 1) << strsignal(signo);
        EXPECT_EQ(end.endingSignal(), signo);
        EXPECT_TRUE(end.ending());
    }
}

TEST(ProgramEndTest, SignalBeforeTheLoopIsKeptUntilItRuns)
{
    int closes = 0;
    ProgramEnd end([&] {
        ++closes;
        ProgramEnd::quitLoop();
    });
    std::raise(SIGTERM);
    EXPECT_EQ(closes, 0) << "nothing of Qt runs inside the signal handler";
    EXPECT_EQ(runLoop(end, {}), 0);
    EXPECT_EQ(closes, 1);
}

TEST(ProgramEndTest, FurtherSignalsWhileEndingAreDropped)
{
    int closes = 0;
    ProgramEnd end([&] {
        ++closes;
        // A logout sends SIGHUP and SIGTERM close together; the second must
        // neither kill the process nor start a second ending.
        std::raise(SIGTERM);
        QCoreApplication::processEvents();
        ProgramEnd::quitLoop();
    });
    EXPECT_EQ(runLoop(end, [] { std::raise(SIGHUP); }), 0);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(end.endingSignal(), SIGHUP);
}

TEST(ProgramEndTest, SessionQuitEndsTheProgramTheSameWay)
{
    int closes = 0;
    ProgramEnd end([&] {
        ++closes;
        ProgramEnd::quitLoop();
    });
    // What the session manager's "die" amounts to inside Qt.
    const int rc = runLoop(end, [] {
        QEvent quit(QEvent::Quit);
        QCoreApplication::sendEvent(qApp, &quit);
    });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(end.endingSignal(), 0);
}

TEST(ProgramEndTest, TheMainWindowsTrayCloseIsWhatRunsByDefault)
{
    testutil::TempDataHome home;
    ProgramEnd end;
    TForm1 form1;
    app::Form1 = &form1;
    form1.show();
    EXPECT_EQ(runLoop(end, [] { std::raise(SIGTERM); }), 0);
    EXPECT_FALSE(form1.isVisible()) << "the main window closed";
    app::Form1 = nullptr;
}

TEST(ProgramEndTest, PreviousSignalDispositionsComeBackAfterwards)
{
    const auto before = currentAction(SIGTERM);
    {
        ProgramEnd end;
        EXPECT_NE(currentAction(SIGTERM).sa_handler, before.sa_handler);
    }
    EXPECT_EQ(currentAction(SIGTERM).sa_handler, before.sa_handler);
    EXPECT_EQ(currentAction(SIGHUP).sa_handler, SIG_DFL);
}
