/*
 * Joins the program's run events to a history::RunKeeper for as long as one RunHistory lives. The
 * constructor fills platform::runEvents() with handlers: starting keeps the run's start (in class
 * mode after the student prompt), beforeAnswersCleared hands it to beginRun, ended calls endRun
 * and scored passes answers on. attach() gives the main window afterwards; only in class mode does
 * it make the status label, start the outbox and follow its pending count. The destructor empties
 * the run events again.
 */
#include "app/RunHistory.h"

#include "history/store/Outbox.h"
#include "history/store/RunKeeper.h"
#include "platform/Dialogs.h"
#include "platform/WinPath.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace app {

namespace {

std::filesystem::path testFolder()
{
    // The same folder goes to beginRun and endRun of every run.
    return platform::hostPath("c:\\testtank\\");
}

} // namespace

bool askStudent(QWidget *parent, platform::RunStart &start)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("StudentDialog"));
    dialog.setWindowTitle(QStringLiteral("考生信息"));
    auto *form = new QFormLayout(&dialog);
    auto *name = new QLineEdit(start.studentName, &dialog);
    name->setObjectName(QStringLiteral("edtName"));
    auto *number = new QLineEdit(start.studentNumber, &dialog);
    number->setObjectName(QStringLiteral("edtNumber"));
    form->addRow(QStringLiteral("姓名"), name);
    form->addRow(QStringLiteral("学号"), number);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    form->addRow(buttons);
    // Both are needed: a teacher tells runs apart by them.
    auto update = [&] {
        buttons->button(QDialogButtonBox::Ok)
            ->setEnabled(!name->text().trimmed().isEmpty() && !number->text().trimmed().isEmpty());
    };
    QObject::connect(name, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(number, &QLineEdit::textChanged, &dialog, update);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    // Run once before exec, so names carried in from start already enable OK; with either field
    // empty OK starts disabled.
    update();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Stored trimmed, the same form the OK check tested.
    start.studentName = name->text().trimmed();
    start.studentNumber = number->text().trimmed();
    return true;
}

RunHistory::StudentPrompt &RunHistory::studentPrompt()
{
    // Function-local static: one prompt for the process, which tests can assign before a run
    // starts.
    static StudentPrompt prompt = askStudent;
    return prompt;
}

RunHistory::RunHistory() : m_keeper(std::make_unique<history::RunKeeper>())
{
    platform::RunEvents &events = platform::runEvents();
    events.installed = [this](const QString &file) { m_keeper->packageInstalled(file); };
    events.starting = [this](platform::RunStart &start) {
        // Kept even outside class mode, where start passes through unchanged, so beginRun gets the
        // run's mode either way.
        m_pendingStart = start;
        if (!m_keeper->classMode())
            return true;
        // The name asked last time is offered again (one student per
        // session at a machine, most often).
        start.studentName = property("studentName").toString();
        start.studentNumber = property("studentNumber").toString();
        // A cancel returns false, which makes startRun return before any test window is made; the
        // remembered name stays as it was.
        if (!studentPrompt()(m_main, start))
            return false;
        // Dynamic properties on this object carry the answers into the next run's prompt.
        setProperty("studentName", start.studentName);
        setProperty("studentNumber", start.studentNumber);
        m_pendingStart = start;
        return true;
    };
    events.beforeAnswersCleared = [this](const std::filesystem::path &recordings) {
        m_keeper->beginRun(m_pendingStart, recordings, testFolder());
        // Cleared after use, so each beginRun takes the start asked for just before it.
        m_pendingStart = {};
    };
    events.ended = [this](const std::filesystem::path &recordings, bool completed) {
        // A box only when endRun fails and the keeper names a problem; a failure with an empty
        // problem passes silently.
        if (!m_keeper->endRun(recordings, testFolder(), completed) && !m_keeper->problem().isEmpty())
            platform::messageBox(nullptr, QStringLiteral("本次练习的录音未能存入练习记录：") + m_keeper->problem(),
                                 QStringLiteral("练习记录"), platform::MsgIcon::Warning, platform::MsgButtons::Ok);
        // The run may have added to the outbox, so the status line is refreshed at once.
        if (m_keeper->classMode())
            showPending(m_keeper->pendingCount());
    };
    events.scored = [this](const platform::ScoredAnswer &answer) { m_keeper->scored(answer); };
}

RunHistory::~RunHistory()
{
    // Empties every handler, since each one captures this; startRun checks starting before calling
    // it.
    platform::runEvents() = {};
}

void RunHistory::attach(QWidget *mainWindow)
{
    m_main = mainWindow;
    // A problem the keeper already holds is shown over the main window, in either mode.
    if (!m_keeper->problem().isEmpty())
        platform::messageBox(mainWindow, m_keeper->problem(), QStringLiteral("练习记录"), platform::MsgIcon::Warning,
                             platform::MsgButtons::Ok);
    // Outside class mode no label is made, so showPending and placeStatus do nothing.
    if (!m_keeper->classMode())
        return;
    m_status = new QLabel(mainWindow);
    m_status->setObjectName(QStringLiteral("lblOutbox"));
    m_status->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 150); padding: 2px 8px; }"));
    m_status->setAccessibleName(QStringLiteral("上传状态"));
    mainWindow->installEventFilter(this);
    m_keeper->startOutbox();
    // Queued, so the label changes from the UI thread's loop whichever thread emits
    // pendingChanged.
    connect(m_keeper->outbox(), &history::Outbox::pendingChanged, this, &RunHistory::showPending, Qt::QueuedConnection);
    showPending(m_keeper->pendingCount());
}

void RunHistory::showPending(int count)
{
    if (!m_status)
        return;
    m_status->setText(count > 0 ? QStringLiteral("%1 次练习等待上传到学校的服务器").arg(count)
                                : QStringLiteral("练习记录已全部上传到学校的服务器"));
    // Sized to the text first, since placeStatus uses its height.
    m_status->adjustSize();
    placeStatus();
    m_status->show();
    m_status->raise();
}

void RunHistory::placeStatus()
{
    // Bottom-left with an 8-pixel margin: a 768-high window and a 22-high label give y = 768 − 22
    // − 8 = 738.
    if (m_status && m_main)
        m_status->move(8, m_main->height() - m_status->height() - 8);
}

bool RunHistory::eventFilter(QObject *watched, QEvent *event)
{
    // Every resize of the main window, maximising included, moves the label; the event is not
    // consumed.
    if (watched == m_main && event->type() == QEvent::Resize)
        placeStatus();
    return QObject::eventFilter(watched, event);
}

} // namespace app
