/*
 * Turns runs into chart lines. meanScore averages a run's scored answers; seriesByTest and
 * seriesByKind give each run one point at its start time, grouped by test or by kind; dailyMeans
 * collapses each line to one point per local day. Each line is sorted oldest first.
 */
#include "history/window/ScoreSeries.h"

#include "history/report/ClassTable.h"

#include <QMap>

#include <algorithm>

namespace history {

// Unscored answers are skipped rather than counted as zero, e.g. scores 80, none and 60 give 70.
std::optional<double> meanScore(const RunRecord &run, const QString &kind)
{
    double sum = 0;
    int n = 0;
    for (const AnswerRecord &a : run.answers)
        if (a.score && (kind.isEmpty() || a.kind == kind)) {
            sum += *a.score;
            ++n;
        }
    if (n == 0)
        return std::nullopt;
    return sum / n;
}

namespace {

// stable_sort keeps points with equal times in run order.
void sortByTime(QList<ScoreSeries> &series)
{
    for (ScoreSeries &s : series)
        std::stable_sort(s.points.begin(), s.points.end(),
                         [](const ScorePoint &a, const ScorePoint &b) { return a.when < b.when; });
}

} // namespace

QList<ScoreSeries> seriesByTest(const QList<RunRecord> &runs)
{
    // A QMap keyed by title, so the lines come out in title order.
    QMap<QString, ScoreSeries> byTitle;
    for (const RunRecord &run : runs)
        if (const auto mean = meanScore(run)) {
            ScoreSeries &s = byTitle[run.testTitle];
            s.name = run.testTitle;
            s.points.append({run.started, *mean});
        }
    QList<ScoreSeries> out = byTitle.values();
    sortByTime(out);
    return out;
}

QList<ScoreSeries> seriesByKind(const QList<RunRecord> &runs)
{
    QList<ScoreSeries> out;
    // The empty kind comes last and gives the all-answers line, because meanScore treats an empty
    // kind as every kind.
    for (const QString &kind : {QStringLiteral("reading"), QStringLiteral("answering"), QString()}) {
        ScoreSeries s;
        s.name = kind.isEmpty() ? QStringLiteral("全部题目") : kindText(kind);
        for (const RunRecord &run : runs)
            if (const auto mean = meanScore(run, kind))
                s.points.append({run.started, *mean});
        if (!s.points.isEmpty())
            out.append(s);
    }
    sortByTime(out);
    return out;
}

QList<ScoreSeries> dailyMeans(const QList<ScoreSeries> &series)
{
    QList<ScoreSeries> out;
    for (const ScoreSeries &s : series) {
        // Keyed by local date in a QMap, so the days come out oldest first. For example, scores 70
        // and 90 on one day become 80 at that day's local noon.
        QMap<QDate, QPair<double, int>> days;
        for (const ScorePoint &p : s.points) {
            auto &d = days[p.when.toLocalTime().date()];
            d.first += p.score;
            ++d.second;
        }
        ScoreSeries merged{s.name, {}};
        for (auto it = days.cbegin(); it != days.cend(); ++it)
            merged.points.append({QDateTime(it.key(), QTime(12, 0)), it.value().first / it.value().second});
        out.append(merged);
    }
    return out;
}

} // namespace history
