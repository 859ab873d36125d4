#pragma once

#include "platform/RunEvents.h"

#include <QObject>

#include <functional>
#include <memory>

class QLabel;
class QWidget;

namespace history {
class RunKeeper;
}

namespace app {

// Connects the windows to the results store for the program's life: installs
// the run handlers (platform/RunEvents.h) over a history::RunKeeper, starts
// the outbox in class mode (a school's server is configured), asks the
// student's name and number when a run starts in class mode, and keeps the
// main window's status line of runs waiting to be sent. UI thread.
class RunHistory : public QObject
{
    Q_OBJECT
public:
    RunHistory();
    ~RunHistory() override;

    // The main window: the status line goes on it, a store that cannot be
    // used is reported over it.
    void attach(QWidget *mainWindow);

    [[nodiscard]] history::RunKeeper &keeper() { return *m_keeper; }
    [[nodiscard]] QLabel *statusLine() const { return m_status; }

    // Asks for the student's name and number; false when the student
    // cancels. Tests replace it.
    using StudentPrompt = std::function<bool(QWidget *parent, platform::RunStart &start)>;
    static StudentPrompt &studentPrompt();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void showPending(int count);
    void placeStatus();

    std::unique_ptr<history::RunKeeper> m_keeper;
    platform::RunStart m_pendingStart;
    QWidget *m_main = nullptr;
    QLabel *m_status = nullptr;
};

// The class-mode prompt as a dialog: "姓名" and "学号", both needed.
bool askStudent(QWidget *parent, platform::RunStart &start);

} // namespace app
