#include "history/report/ClassTable.h"

#include <QCollator>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace history {

QString unregisteredStudent() { return QStringLiteral("未登记"); }

QString modeText(const QString &mode)
{
    if (mode == QLatin1String("exam"))
        return QStringLiteral("考试");
    if (mode == QLatin1String("practice"))
        return QStringLiteral("练习");
    return mode;
}

QString kindText(const QString &kind)
{
    if (kind == QLatin1String("reading"))
        return QStringLiteral("朗读");
    if (kind == QLatin1String("answering"))
        return QStringLiteral("回答");
    return QStringLiteral("其他");
}

namespace {

// Student numbers in their numeric order (2 before 10) where both are
// digits only; other text by the collator.
int compareNumbers(const QCollator &collator, const QString &a, const QString &b)
{
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (digits.match(a).hasMatch() && digits.match(b).hasMatch()) {
        QString x = a, y = b;
        while (x.size() > 1 && x.startsWith(u'0'))
            x.remove(0, 1);
        while (y.size() > 1 && y.startsWith(u'0'))
            y.remove(0, 1);
        if (x.size() != y.size())
            return x.size() < y.size() ? -1 : 1;
        if (const int c = x.compare(y))
            return c;
    }
    return collator.compare(a, b);
}

// A finished run outranks an interrupted one; among equals the later start wins.
bool preferred(const RunRecord &a, const RunRecord &b)
{
    if (a.interrupted != b.interrupted)
        return !a.interrupted;
    return a.started > b.started;
}

} // namespace

ClassTable buildClassTable(const QList<RunRecord> &runs, const QString &testTitle)
{
    ClassTable table;
    table.testTitle = testTitle;
    table.runCount = int(runs.size());

    // Students by number and name together: two students may share a name,
    // and a mistyped number must not merge two people.
    QMap<QPair<QString, QString>, StudentRow> students;
    for (const RunRecord &run : runs) {
        const QPair<QString, QString> key{run.studentNumber.trimmed(), run.studentName.trimmed()};
        StudentRow &row = students[key];
        if (row.attempts == 0 || preferred(run, row.run))
            row.run = run;
        row.number = key.first;
        row.name = key.second.isEmpty() && key.first.isEmpty() ? unregisteredStudent() : key.second;
        ++row.attempts;
    }

    QMap<int, AnswerColumn> columns;
    for (const StudentRow &row : students)
        for (const AnswerRecord &a : row.run.answers)
            if (!columns.contains(a.rowId))
                columns.insert(a.rowId, AnswerColumn{a.rowId, a.title, a.kind});
    table.columns = columns.values();

    QCollator collator;
    collator.setNumericMode(true);
    QList<StudentRow> rows = students.values();
    std::stable_sort(rows.begin(), rows.end(), [&collator](const StudentRow &a, const StudentRow &b) {
        if (const int c = compareNumbers(collator, a.number, b.number))
            return c < 0;
        return collator.compare(a.name, b.name) < 0;
    });

    QList<double> sums(table.columns.size(), 0.0);
    QList<int> counts(table.columns.size(), 0);
    double totalSum = 0;
    int totalCount = 0;
    QHash<QString, int> missed;
    QHash<QString, int> firstSeen; // keeps equal counts in the order words were first met
    for (StudentRow &row : rows) {
        row.scores.fill(std::nullopt, table.columns.size());
        QSet<QString> missedByThisStudent;
        for (const AnswerRecord &a : row.run.answers) {
            const auto column = std::find_if(table.columns.cbegin(), table.columns.cend(),
                                             [&a](const AnswerColumn &c) { return c.rowId == a.rowId; });
            const auto i = std::distance(table.columns.cbegin(), column);
            // A record answered twice in one run keeps its last answer.
            row.scores[i] = a.score;
            for (const QString &w : a.missedWords)
                missedByThisStudent.insert(w.toLower());
        }
        for (qsizetype i = 0; i < row.scores.size(); ++i)
            if (row.scores[i]) {
                sums[i] += *row.scores[i];
                ++counts[i];
            }
        if (const auto total = row.total()) {
            totalSum += *total;
            ++totalCount;
        }
        // Each student counts once per word, so one student's many
        // attempts do not make the class's list.
        for (const AnswerRecord &a : row.run.answers)
            for (const QString &w : a.missedWords) {
                const QString word = w.toLower();
                if (missedByThisStudent.remove(word)) {
                    ++missed[word];
                    if (!firstSeen.contains(word))
                        firstSeen.insert(word, int(firstSeen.size()));
                }
            }
    }
    for (qsizetype i = 0; i < sums.size(); ++i)
        table.averages.append(counts[i] ? std::optional<double>(sums[i] / counts[i]) : std::nullopt);
    if (totalCount)
        table.averageTotal = totalSum / totalCount;

    for (auto it = missed.cbegin(); it != missed.cend(); ++it)
        table.missedWords.append({it.key(), it.value()});
    std::sort(table.missedWords.begin(), table.missedWords.end(),
              [&firstSeen](const QPair<QString, int> &a, const QPair<QString, int> &b) {
                  if (a.second != b.second)
                      return a.second > b.second;
                  return firstSeen.value(a.first) < firstSeen.value(b.first);
              });
    table.rows = rows;
    return table;
}

Histogram totalsHistogram(const ClassTable &table, int bins)
{
    Histogram h;
    bins = std::max(bins, 1);
    int scoredColumns = 0;
    for (const auto &avg : table.averages)
        if (avg)
            ++scoredColumns;
    h.maximum = 100.0 * std::max(scoredColumns, 1);
    // A total above the columns' maximum (a run scored on a column no
    // other student reached) widens the range instead of falling off it.
    for (const StudentRow &row : table.rows)
        if (const auto t = row.total())
            h.maximum = std::max(h.maximum, double(*t));
    h.binWidth = h.maximum / bins;
    h.counts.fill(0, bins);
    for (const StudentRow &row : table.rows)
        if (const auto t = row.total()) {
            const int bin = std::min(bins - 1, int(std::floor(*t / h.binWidth)));
            ++h.counts[bin];
        }
    return h;
}

} // namespace history
