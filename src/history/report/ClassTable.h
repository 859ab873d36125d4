#pragma once

#include "history/Records.h"

#include <QList>
#include <QPair>
#include <QString>

#include <optional>

// The class table of one test: one row per student with the student's
// latest run, each answer's class average, the spread of the run totals and
// the words most often missed. Built from plain run records, so the PDF, the
// CSV and the tests read the same numbers. Any thread; no state.
namespace history {

// One column of the table: a recorded answer of the test.
struct AnswerColumn {
    int rowId = 0;
    QString title;
    QString kind;
};

// One student's row.
struct StudentRow {
    QString number;
    QString name;
    RunRecord run;                      // the student's latest finished run (latest interrupted one if none finished)
    int attempts = 0;                   // the student's runs of the test in the period
    QList<std::optional<int>> scores;   // one per column; none when not recorded or not scored
    [[nodiscard]] std::optional<int> total() const { return run.total(); }
};

struct ClassTable {
    QString testTitle;
    QList<AnswerColumn> columns;              // in manifest order (RowID)
    QList<StudentRow> rows;                   // by number, then name
    QList<std::optional<double>> averages;    // per column, over the students scored there
    std::optional<double> averageTotal;       // over the rows with a total
    QList<QPair<QString, int>> missedWords;   // word and how many students missed it; most often first
    int runCount = 0;                         // every run the table was built from
};

// The table of the runs given (all of one test). Runs without a student's
// number or name are one student, "未登记".
[[nodiscard]] ClassTable buildClassTable(const QList<RunRecord> &runs, const QString &testTitle);

// The run totals in equal bins from 0 to the highest possible total (100
// for each column that has a score); the last bin includes its upper end.
struct Histogram {
    double binWidth = 0;
    double maximum = 0;
    QList<int> counts;
};
[[nodiscard]] Histogram totalsHistogram(const ClassTable &table, int bins = 10);

// The words of the table's missedWords list to show: at most limit.
inline constexpr int kMissedWordsShown = 20;

// What the table shows for a student without a number and name.
[[nodiscard]] QString unregisteredStudent();

// "练习" or "考试" for a run's mode, and the kind of task in Chinese.
[[nodiscard]] QString modeText(const QString &mode);
[[nodiscard]] QString kindText(const QString &kind);

} // namespace history
