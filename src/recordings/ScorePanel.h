#pragma once

#include "platform/Dialogs.h"
#include "scoring/AnswerScorer.h"

#include <QString>
#include <QWidget>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QTreeWidget;

// The scores beside the recordings window's list: every answer of the
// recordings folder with its score ("得分"), filled in by a worker thread
// as the scores are computed; the selected answer's reference with the
// missed words in red, its rate and pauses; and "评分报告", a PDF report of
// the run.
//
// Threads: the widget lives on the UI thread. Scoring runs on one worker
// thread at a time, which touches no widget: each result is posted back to
// the UI thread. A new refresh or the panel's end cancels the old work
// (between answers) and waits for it.
class ScorePanel : public QWidget
{
    Q_OBJECT
public:
    explicit ScorePanel(QWidget *parent = nullptr);
    ~ScorePanel() override;

    // Lists the answers in recordingsFolder and scores them against the
    // test installed in testFolder (host paths) on the worker thread.
    void refresh(const std::filesystem::path &recordingsFolder, const std::filesystem::path &testFolder);

    // True while the worker has answers left to score.
    [[nodiscard]] bool busy() const { return m_pending > 0; }

    // One answer's row.
    struct Entry {
        QString file;        // relative to the recordings folder
        QString title;       // the manifest's item, when known
        bool done = false;
        QString error;       // a file that could not be scored
        scoring::AnswerScore score;
    };
    [[nodiscard]] const std::vector<Entry> &entries() const { return m_entries; }

    // Writes the report of the listed answers as a PDF. Throws
    // std::runtime_error when the file cannot be written.
    void writeReport(const QString &pdfPath) const;
    // "评分报告": asks for a file name, then writes the report.
    void btnReportClick();

    QTreeWidget *scoreList = nullptr;
    QTextBrowser *scorePane = nullptr;
    QProgressBar *scoreBusy = nullptr;
    QPushButton *btnReport = nullptr;
    platform::TSaveDialog reportSaveDialog;

private:
    void stopWorker();
    void showSelected();
    void deliver(int generation, std::size_t index, const scoring::AnswerScore &score, const QString &error);

    std::vector<Entry> m_entries;
    QString m_testName;
    std::filesystem::path m_recordingsFolder;
    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    int m_generation = 0;
    int m_pending = 0;
};

// The reference as HTML: heard words as they are, missed words in red,
// then the rate and the pauses.
[[nodiscard]] QString scoreHtml(const scoring::AnswerScore &score);
