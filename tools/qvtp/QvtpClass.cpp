/*
 * Implements qvtp class. parse reads the options and the three positional words. classCommand
 * opens the results store and fetches the runs of the named test, from the optional start time on.
 * It then either exports each student's answers into a folder, or builds the class table and
 * writes it as a PDF and a CSV that share one base name. Wrong usage returns 2 after kClassUsage
 * is printed. A store that cannot be opened, a failed read, no matching runs or a file that cannot
 * be written each return 1.
 */
#include "QvtpClass.h"

#include "history/report/AnswerExport.h"
#include "history/report/ClassCsv.h"
#include "history/report/ClassPdf.h"
#include "history/report/ClassTable.h"
#include "history/report/StoreAccess.h"

#include <QDate>
#include <QFile>
#include <QSaveFile>

#include <exception>
#include <optional>
#include <ostream>

namespace qvtp {

const char *const kClassUsage =
    "Usage:\n"
    "  qvtp class report URL --test TITLE [--since DATE] OUT\n"
    "      the class's results of a test as OUT.pdf (table, class averages, histogram\n"
    "      of totals, most often missed words) and OUT.csv (UTF-8, for a spreadsheet)\n"
    "  qvtp class export URL --test TITLE [--since DATE] DIR\n"
    "      every student's kept answers of the test, one NUMBER_NAME.zip per student\n"
    "URL: postgresql://user@host:port/database or sqlite:///path/runs.db\n"
    "DATE: YYYY-MM-DD (from the start of that day, local time) or YYYY-MM-DDTHH:MM[:SS]\n";

namespace {

// since stays an invalid QDateTime when --since is absent; periodText and the no-runs message
// treat that as having no start time.
struct ClassArgs {
    std::string command;
    QString url;
    QString test;
    QDateTime since;
    QString target;
};

// A plain YYYY-MM-DD date is tried first and becomes 00:00 of that day in local time. Only if that
// fails is a full ISO date and time accepted.
std::optional<QDateTime> parseDate(const std::string &text)
{
    const QString t = QString::fromStdString(text);
    const QDate day = QDate::fromString(t, Qt::ISODate);
    if (day.isValid())
        return day.startOfDay();
    const QDateTime when = QDateTime::fromString(t, Qt::ISODate);
    if (when.isValid())
        return when;
    return std::nullopt;
}

// Words after "class"; nullopt on wrong usage (message already written).
std::optional<ClassArgs> parse(const std::vector<std::string> &args, std::ostream &err)
{
    ClassArgs a;
    std::vector<std::string> positional;
    // Options may come anywhere among the positional words, and a repeated --test keeps its last
    // value. A --test or --since that is the last word has no value, so it falls into the
    // unknown-option branch.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--test" && i + 1 < args.size()) {
            a.test = QString::fromStdString(args[++i]);
        } else if (args[i] == "--since" && i + 1 < args.size()) {
            const auto since = parseDate(args[++i]);
            if (!since) {
                err << "qvtp: not a date: " << args[i] << " (YYYY-MM-DD)\n";
                return std::nullopt;
            }
            a.since = *since;
        } else if (args[i].rfind("--", 0) == 0) {
            err << "qvtp: unknown option " << args[i] << '\n';
            return std::nullopt;
        } else {
            positional.push_back(args[i]);
        }
    }
    // A wrong word count, an unknown command word or a missing --test returns nullopt without a
    // message of its own; classCommand then prints the usage.
    if (positional.size() != 3 || (positional[0] != "report" && positional[0] != "export") || a.test.isEmpty())
        return std::nullopt;
    a.command = positional[0];
    a.url = QString::fromStdString(positional[1]);
    a.target = QString::fromStdString(positional[2]);
    return a;
}

// QSaveFile writes to a temporary file and replaces path only on commit, so a failed write leaves
// any earlier file in place.
bool writeWhole(const QString &path, const QByteArray &bytes)
{
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

// Gives the period line passed to the PDF: the start time to the minute, or the all-records text
// when since is invalid.
QString periodText(const QDateTime &since)
{
    return since.isValid() ? QStringLiteral("自 %1 起").arg(since.toString(QStringLiteral("yyyy-MM-dd HH:mm")))
                           : QStringLiteral("全部记录");
}

} // namespace

int classCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        out << kClassUsage;
        return 0;
    }
    const std::optional<ClassArgs> a = parse(args, err);
    if (!a) {
        err << kClassUsage;
        return 2;
    }
    QString error;
    std::unique_ptr<history::RunSource> store = history::openStore(a->url, &error);
    if (!store) {
        err << "qvtp: cannot open " << a->url.toStdString() << ": " << error.toStdString() << '\n';
        return 1;
    }
    // runs returns no error value of its own, so the store's error() is checked afterwards to tell
    // a failed read from an empty result.
    const QList<history::RunRecord> runs = store->runs(a->test, a->since);
    if (!store->error().isEmpty()) {
        err << "qvtp: cannot read the runs: " << store->error().toStdString() << '\n';
        return 1;
    }
    if (runs.isEmpty()) {
        err << "qvtp: no runs of \"" << a->test.toStdString() << "\" in " << a->url.toStdString();
        if (a->since.isValid())
            err << " since " << a->since.toString(Qt::ISODate).toStdString();
        err << '\n';
        return 1;
    }

    // Export problems are printed but do not stop the summary line; any problem makes the exit
    // code 1.
    if (a->command == "export") {
        const history::ExportResult result = history::exportAnswers(*store, runs, a->target);
        for (const QString &p : result.problems)
            err << "qvtp: " << p.toStdString() << '\n';
        out << "wrote " << result.archives.size() << " archives with " << result.answers << " answers into "
            << a->target.toStdString();
        if (result.notKept > 0)
            out << " (" << result.notKept << " answers not kept in the store)";
        out << '\n';
        return result.problems.isEmpty() ? 0 : 1;
    }

    // An OUT ending in .pdf or .csv, in any letter case, loses those four characters. So both
    // report.PDF and report give report.pdf and report.csv.
    QString base = a->target;
    if (base.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) || base.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive))
        base.chop(4);
    const QString pdf = base + QStringLiteral(".pdf");
    const QString csv = base + QStringLiteral(".csv");
    const history::ClassTable table = history::buildClassTable(runs, a->test);
    // The PDF is written first; if it throws, no CSV is written at all.
    try {
        history::writeClassPdf(table, pdf, periodText(a->since));
    } catch (const std::exception &e) {
        err << "qvtp: " << e.what() << '\n';
        return 1;
    }
    if (!writeWhole(csv, history::classCsv(table))) {
        err << "qvtp: Cannot create file \"" << csv.toStdString() << "\"\n";
        return 1;
    }
    out << "wrote " << pdf.toStdString() << " and " << csv.toStdString() << ": " << table.rows.size()
        << " students, " << table.runCount << " runs\n";
    return 0;
}

} // namespace qvtp
