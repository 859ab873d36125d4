#pragma once

#include "history/Records.h"

#include <QDateTime>
#include <QList>
#include <QString>

// The lines of the practice-record chart: each run's mean answer score
// (0..100, so tests with more answers are not drawn higher) over the run's
// start. Any thread; no state.
namespace history {

struct ScorePoint {
    QDateTime when;
    double score = 0;
};

struct ScoreSeries {
    QString name;
    QList<ScorePoint> points; // oldest first
};

// One line per test, named by the test's title. Runs without a scored
// answer give no point.
[[nodiscard]] QList<ScoreSeries> seriesByTest(const QList<RunRecord> &runs);

// One line per kind of task ("朗读", "回答"), the mean of that kind's scored
// answers in each run, and "全部题目" over every scored answer; lines without
// points are left out.
[[nodiscard]] QList<ScoreSeries> seriesByKind(const QList<RunRecord> &runs);

// The same lines with the points of one day merged into their mean at that
// day's noon: runs of many students (a teacher's view) give the class's
// trend instead of a zigzag between students.
[[nodiscard]] QList<ScoreSeries> dailyMeans(const QList<ScoreSeries> &series);

// The mean score of a run's scored answers (of one kind; every kind when
// kind is empty); none when no such answer was scored.
[[nodiscard]] std::optional<double> meanScore(const RunRecord &run, const QString &kind = {});

} // namespace history
