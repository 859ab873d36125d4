#include "app/ProgramEnd.h"

#include "app/Unit1.h"
#include "platform/AppWindows.h"
#include "platform/ErrorDisplay.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace app {

namespace {

ProgramEnd *s_instance = nullptr;

// Write end of the socket pair, read by the handlers. Set before the
// handlers are installed and cleared after they are removed.
volatile std::sig_atomic_t s_signalFd = -1;

struct sigaction s_previous[3];

extern "C" void onTerminationSignal(int signo)
{
    // Only async-signal-safe calls here; errno belongs to whatever the
    // signal interrupted.
    const int savedErrno = errno;
    const int fd = s_signalFd;
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signo);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

void closeMainWindowByDefault()
{
    // "关    闭" itself, so every way out runs the same code.
    if (auto *form1 = qobject_cast<TForm1 *>(Form1))
        form1->N1Click();
    else if (Form1)
        Form1->close();
}

} // namespace

const std::vector<int> &ProgramEnd::handledSignals()
{
    static const std::vector<int> handled{SIGTERM, SIGHUP, SIGINT};
    return handled;
}

ProgramEnd::ProgramEnd(std::function<void()> closeMainWindow)
    : m_closeMainWindow(closeMainWindow ? std::move(closeMainWindow) : closeMainWindowByDefault)
{
    if (s_instance)
        throw std::logic_error("ProgramEnd: one at a time");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0)
        throw std::runtime_error("socketpair failed");
    s_instance = this;

    m_notifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { readSignals(); });

    s_signalFd = m_fds[0];
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Restarted system calls: a signal must not fail a read or write that
    // some library was in the middle of.
    action.sa_flags = SA_RESTART;
    const auto &handled = handledSignals();
    for (std::size_t i = 0; i < handled.size(); ++i)
        ::sigaction(handled[i], &action, &s_previous[i]);

    // The session manager's quit arrives as a Quit event sent to the
    // application; the program's own quit passes through untouched.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::saveStateRequest, this, &ProgramEnd::saveState, Qt::DirectConnection);
}

ProgramEnd::~ProgramEnd()
{
    const auto &handled = handledSignals();
    for (std::size_t i = 0; i < handled.size(); ++i)
        ::sigaction(handled[i], &s_previous[i], nullptr);
    s_signalFd = -1;
    if (qApp)
        qApp->removeEventFilter(this);
    delete m_notifier;
    ::close(m_fds[0]);
    ::close(m_fds[1]);
    s_instance = nullptr;
}

void ProgramEnd::quitLoop()
{
    ProgramEnd *self = s_instance;
    if (!self) {
        QCoreApplication::quit();
        return;
    }
    if (!self->m_looping) {
        self->m_quitBeforeLoop = true;
        return;
    }
    // Qt's quit closes every window first, the test window of a run among
    // them, and that window's close stops its recorder.
    const bool outer = self->m_quitting;
    self->m_quitting = true;
    QCoreApplication::quit();
    self->m_quitting = outer;
}

int ProgramEnd::exec()
{
    if (m_quitBeforeLoop)
        return 0;
    m_looping = true;
    const int rc = QApplication::exec();
    m_looping = false;
    return rc;
}

void ProgramEnd::request(Cause)
{
    if (m_ending)
        return;
    m_ending = true;
    platform::guarded([this] { m_closeMainWindow(); });
    // Closing the main window has stopped the loop. Should a window have
    // refused to close (Qt then lets the loop run on), the end still comes:
    // nobody is left to answer a box once the desktop has gone.
    if (m_looping)
        QCoreApplication::exit(0);
    else
        m_quitBeforeLoop = true;
}

void ProgramEnd::readSignals()
{
    unsigned char buffer[64];
    for (;;) {
        const ssize_t n = ::read(m_fds[1], buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (m_signal == 0)
            m_signal = buffer[0];
    }
    if (m_signal != 0)
        request(Cause::Signal);
}

bool ProgramEnd::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::Quit && !m_quitting) {
        request(Cause::SessionQuit);
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void ProgramEnd::saveState(QSessionManager &manager)
{
    // Nothing of a run can be resumed in a later session, and the program
    // takes no arguments: the session does not start it again. No
    // interaction is asked for, so a logout never waits on the program.
    manager.setRestartHint(QSessionManager::RestartNever);
}

} // namespace app
