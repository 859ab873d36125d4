/*
 * Turns the class table into CSV text. csvText protects text cells against formulas and quotes
 * them when needed, and the two number helpers print scores and averages, with an empty cell for
 * none. classCsv writes, in order, a header with one column per answer, one line per student and a
 * final line of class averages.
 */
#include "history/report/ClassCsv.h"

#include <QStringList>

namespace history {

QString csvText(const QString &text)
{
    QString t = text;
    // A leading tab or carriage return is guarded too: "=SUM(A1)" becomes "'=SUM(A1)".
    if (!t.isEmpty() && (t[0] == u'=' || t[0] == u'+' || t[0] == u'-' || t[0] == u'@' || t[0] == u'\t'
                         || t[0] == u'\r'))
        t.prepend(u'\'');
    // Quoting comes after the apostrophe, so the quotes enclose it. Inner quotes are doubled: a"b
    // becomes "a""b".
    if (t.contains(u',') || t.contains(u'"') || t.contains(u'\n') || t.contains(u'\r'))
        t = u'"' + t.replace(QStringLiteral("\""), QStringLiteral("\"\"")) + u'"';
    return t;
}

namespace {

QString number(const std::optional<int> &v) { return v ? QString::number(*v) : QString(); }
// Averages keep one decimal: 83.333 is written as 83.3.
QString number(const std::optional<double> &v) { return v ? QString::number(*v, 'f', 1) : QString(); }

} // namespace

QByteArray classCsv(const ClassTable &table)
{
    QStringList lines;
    QStringList header{QStringLiteral("学号"), QStringLiteral("姓名"), QStringLiteral("开始时间"),
                       QStringLiteral("模式"), QStringLiteral("次数")};
    for (const AnswerColumn &c : table.columns)
        header << csvText(c.title.isEmpty() ? QStringLiteral("RowID %1").arg(c.rowId) : c.title);
    header << QStringLiteral("总分");
    lines << header.join(u',');

    for (const StudentRow &row : table.rows) {
        QString mode = modeText(row.run.mode);
        if (row.run.interrupted)
            mode += QStringLiteral("（中断）");
        QStringList cells{csvText(row.number), csvText(row.name),
                          row.run.started.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")), csvText(mode),
                          QString::number(row.attempts)};
        for (const auto &s : row.scores)
            cells << number(s);
        cells << number(row.total());
        lines << cells.join(u',');
    }

    QStringList average{QString(), QStringLiteral("班级平均"), QString(), QString(), QString()};
    for (const auto &a : table.averages)
        average << number(a);
    average << number(table.averageTotal);
    lines << average.join(u',');

    // Lines are joined with CRLF and end with a final CRLF. Dates are not escaped because their
    // format holds no comma.
    return QByteArray("\xEF\xBB\xBF") + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
}

} // namespace history
