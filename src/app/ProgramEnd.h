#pragma once

#include <QObject>

#include <functional>
#include <vector>

class QSessionManager;
class QSocketNotifier;

namespace app {

// Every way the program can be asked to end leads to the same place: the
// tray menu's "关    闭", which closes the main window; the test window of a
// run goes with it, its recorder stopped and the answer finalised, and the
// message loop ends so the process exits 0.
//
// Asked through:
//   - the main window's close request (the window manager, "关    闭");
//   - SIGTERM (shutdown, logout, kill), SIGHUP (the terminal went away) and
//     SIGINT (Ctrl+C in the terminal that started it);
//   - the session manager's quit request (a Quit event sent to the
//     application from outside the program's own ending).
//
// The signal handlers only write the signal's number into a socket pair;
// a QSocketNotifier on the other end brings the news to the UI thread, where
// the ending runs as a handler like any other. Further signals while the
// program ends are read and dropped, so a logout's SIGHUP followed by its
// SIGTERM cannot cut the ending short.
//
// One object at a time, made after the QApplication; UI thread only (the
// signal handlers excepted).
class ProgramEnd : public QObject
{
    Q_OBJECT
public:
    // What asked the program to end, for the record of tests and the log.
    enum class Cause { CloseRequest, Signal, SessionQuit };

    // `closeMainWindow` performs "关    闭"; by default it closes app::Form1.
    explicit ProgramEnd(std::function<void()> closeMainWindow = {});
    ~ProgramEnd() override;
    ProgramEnd(const ProgramEnd &) = delete;
    ProgramEnd &operator=(const ProgramEnd &) = delete;

    // The signals handled, in the order they are installed.
    [[nodiscard]] static const std::vector<int> &handledSignals();

    // Stops the program's message loop. Before main() has entered it (a
    // close handled while the start-up still runs) a plain quit would be
    // lost, since Qt ignores quit() outside its loop; the end is then kept
    // and exec() returns without running the loop.
    static void quitLoop();

    // Runs the message loop unless the end has already come; the exit code.
    int exec();

    // Ends the program the way "关    闭" does.
    void request(Cause cause);

    [[nodiscard]] bool ending() const { return m_ending; }
    // Signal number that asked for the end, 0 if none did.
    [[nodiscard]] int endingSignal() const { return m_signal; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readSignals();
    void saveState(QSessionManager &manager);

    std::function<void()> m_closeMainWindow;
    QSocketNotifier *m_notifier = nullptr;
    int m_fds[2] = {-1, -1};
    bool m_looping = false;
    bool m_quitBeforeLoop = false;
    bool m_ending = false;
    bool m_quitting = false;
    int m_signal = 0;
};

} // namespace app
