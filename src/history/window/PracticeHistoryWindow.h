#pragma once

#include "history/Records.h"
#include "history/window/ScoreSeries.h"

#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <optional>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QPushButton;
class QTextBrowser;
class QTreeWidget;
class TMediaPlayer;

namespace history {

// The practice-record window "练习记录": the runs a store keeps, newest
// first (date, test, mode, scores), the answers of the selected run, the
// missed words of a scored answer, playback of a kept answer, deleting a
// run after a question, and the scores over time as a chart (per test, or
// per kind of task for one test). When the runs carry students' names (a
// class's store read with the teacher's role) the list shows number and
// name, and a second filter picks one student. UI thread only.
class PracticeHistoryWindow : public QWidget
{
    Q_OBJECT
public:
    // Reads source, which must outlive the window.
    explicit PracticeHistoryWindow(RunSource &source, QWidget *parent = nullptr);
    // The same over a store the window owns.
    explicit PracticeHistoryWindow(std::unique_ptr<RunSource> source, QWidget *parent = nullptr);
    ~PracticeHistoryWindow() override;

    // Reads the runs again and keeps the filters where they can stay.
    void reload();
    // Shows one test's runs ("" for every test) / one student's (the key of
    // studentKey; "" for every student).
    void setTestFilter(const QString &testTitle);
    void setStudentFilter(const QString &key);
    // Selects a listed run / an answer of the selected run (-1: none).
    void selectRun(int row);
    void selectAnswer(int row);

    // "播放录音": plays the selected answer's kept file.
    void btnPlayClick();
    // "删除记录": after the question, deletes the selected run from the store.
    void btnDeleteClick();

    // The runs listed now, in list order.
    [[nodiscard]] const QList<RunRecord> &listedRuns() const { return m_listed; }
    // The lines the chart draws now.
    [[nodiscard]] const QList<ScoreSeries> &chartSeries() const { return m_series; }
    // Whether the list shows students' numbers and names.
    [[nodiscard]] bool showsStudents() const { return m_classRuns; }
    // A student's key in the student filter.
    [[nodiscard]] static QString studentKey(const RunRecord &run);

    QComboBox *testFilter = nullptr;
    QComboBox *studentFilter = nullptr;
    QLabel *studentFilterLabel = nullptr;
    QTreeWidget *runList = nullptr;
    QTreeWidget *answerList = nullptr;
    QTextBrowser *answerPane = nullptr;
    QPushButton *btnPlay = nullptr;
    QPushButton *btnDelete = nullptr;
    QPushButton *btnRefresh = nullptr;
    TMediaPlayer *player = nullptr;
    QChartView *chartView = nullptr;
    QLabel *statusLabel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void build();
    void fillFilters();
    void fillRuns();
    void fillAnswers();
    void showAnswer();
    void drawChart();
    [[nodiscard]] const RunRecord *selectedRun() const;
    [[nodiscard]] const AnswerRecord *selectedAnswer() const;

    std::unique_ptr<RunSource> m_owned;
    RunSource &m_source;
    QList<RunRecord> m_all;
    QList<RunRecord> m_listed;
    QList<ScoreSeries> m_series;
    bool m_classRuns = false;
    QTemporaryDir m_playDir;
};

// The answer pane's HTML: the answer, its score, the missed words in red,
// its rate and pauses when the scorer recorded them.
[[nodiscard]] QString answerHtml(const AnswerRecord &answer);

} // namespace history
