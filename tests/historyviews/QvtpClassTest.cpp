/*
 * Runs the qvtp "class" subcommands in-process through qvtp::run, catching its standard output and
 * error in string streams. ClassStore installs a store opener that serves fillClass data for one
 * URL and refuses any other. The tests cover the report (PDF and CSV), the export (one archive per
 * student, failing on a damaged answer), and the exit codes: 1 for store and data errors, 2 for
 * wrong usage, and 0 for help.
 */
#include "HistoryFixtures.h"
#include "TestUtil.h"

#include "Qvtp.h"
#include "QvtpClass.h"
#include "history/report/StoreAccess.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <sstream>

using namespace historyfixtures;

namespace {

// Hands the tool an in-memory class for one URL, as the store would for a
// server's.
class ClassStore
{
public:
    ClassStore()
    {
        fillClass(source);
        // The lambda keeps this, so a ClassStore must live as long as any command that may open a
        // store; the destructor resets the opener.
        history::setStoreOpener([this](const QString &url, QString *error) -> std::unique_ptr<history::RunSource> {
            opened << url;
            if (url != QLatin1String("postgresql://teacher@db.school/quenvar")) {
                *error = QStringLiteral("could not connect to server: Connection refused");
                return nullptr;
            }
            // Each open gets a new Borrowed, so the tool owns and destroys the wrapper but never
            // the fixture's source, and changes made to source during a test reach the tool.
            return std::make_unique<Borrowed>(source);
        });
    }
    ~ClassStore() { history::setStoreOpener({}); }

    MemoryRunSource source;
    QStringList opened;

private:
    // Forwards every RunSource call to the shared MemoryRunSource.
    struct Borrowed : history::RunSource {
        explicit Borrowed(MemoryRunSource &s) : s(s) {}
        QList<history::RunRecord> runs(const QString &t, const QDateTime &d) override { return s.runs(t, d); }
        QByteArray answerBytes(const QUuid &r, int row) override { return s.answerBytes(r, row); }
        bool removeRun(const QUuid &r) override { return s.removeRun(r); }
        QString error() const override { return s.error(); }
        MemoryRunSource &s;
    };
};

// The exit code together with everything the command wrote to each stream.
struct Result {
    int code;
    std::string out;
    std::string err;
};

Result qvtpRun(const std::vector<std::string> &args)
{
    std::ostringstream out, err;
    const int code = qvtp::run(args, out, err);
    return {code, out.str(), err.str()};
}

const std::string kUrl = "postgresql://teacher@db.school/quenvar";

} // namespace

TEST(QvtpClassTest, ReportWritesPdfAndCsvOfTheTestSinceTheDate)
{
    ClassStore store;
    testutil::TempDir dir;
    const std::string out = (dir.path() / "一班.pdf").string();
    // --since drops 李雷's day-1 practice run, which leaves four runs from three students.
    const Result r = qvtpRun({"class", "report", kUrl, "--test", kMockTest.toStdString(), "--since", "2026-12-02", out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(store.opened, QStringList{QString::fromStdString(kUrl)});
    EXPECT_TRUE(QFile::exists(QString::fromStdString((dir.path() / "一班.pdf").string())));
    // The CSV is written beside the PDF under the same base name.
    QFile csv(QString::fromStdString((dir.path() / "一班.csv").string()));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(csv.readAll());
    // The practice run of the 1st is before the date: 李雷 has two runs left.
    EXPECT_TRUE(text.contains(QStringLiteral("20230101,李雷,2026-12-03 10:00,考试,2,80,70,90,60,300")))
        << text.toStdString();
    EXPECT_EQ(r.out, "wrote " + (dir.path() / "一班.pdf").string() + " and " + (dir.path() / "一班.csv").string()
                         + ": 3 students, 4 runs\n");
}

TEST(QvtpClassTest, ExportWritesOneArchivePerStudentAndADamagedAnswerFailsTheCommand)
{
    ClassStore store;
    testutil::TempDir dir;
    const std::string out = (dir.path() / "answers").string();
    // kSampleTest has only 韩梅梅's run with one answer, so one archive named by her number and name
    // is expected.
    Result r = qvtpRun({"class", "export", kUrl, "--test", kSampleTest.toStdString(), out});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "wrote 1 archives with 1 answers into " + out + "\n");
    EXPECT_EQ(QDir(QString::fromStdString(out)).entryList(QDir::Files), QStringList{QStringLiteral("20230102_韩梅梅.zip")});

    const history::RunRecord mei = store.source.runs(kSampleTest).first();
    store.source.damage(mei.id, mei.answers.first().rowId);
    r = qvtpRun({"class", "export", kUrl, "--test", kSampleTest.toStdString(), out});
    // The damaged answer makes the command fail with exit code 1.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("damaged (checksum differs)"), std::string::npos) << r.err;
    // No archive is claimed for a student whose every answer was refused.
    EXPECT_EQ(r.out, "wrote 0 archives with 0 answers into " + out + "\n");
}

TEST(QvtpClassTest, UnreachableStoreNoRunsAndWrongUsageAreReportedWithTheirExitCodes)
{
    ClassStore store;
    testutil::TempDir dir;
    const std::string out = (dir.path() / "r").string();

    // The opener's error text is passed through after the URL it refused.
    Result r = qvtpRun({"class", "report", "postgresql://teacher@elsewhere/quenvar", "--test", "x", out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "qvtp: cannot open postgresql://teacher@elsewhere/quenvar: could not connect to server: "
                     "Connection refused\n");

    r = qvtpRun({"class", "report", kUrl, "--test", "没有这个试题", out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "qvtp: no runs of \"没有这个试题\" in " + kUrl + "\n");
    // With no runs, no PDF is written.
    EXPECT_FALSE(QFile::exists(QString::fromStdString(out + ".pdf")));

    store.source.refuseReading = QStringLiteral("permission denied for table runs");
    r = qvtpRun({"class", "report", kUrl, "--test", kMockTest.toStdString(), out});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "qvtp: cannot read the runs: permission denied for table runs\n");

    // These cases cover a missing --test, a missing output path, a --since that is not a date, an
    // unknown subcommand and an unknown option.
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"class", "report", kUrl, out}, {"class", "report", kUrl, "--test", "x"},
          {"class", "report", kUrl, "--test", "x", "--since", "yesterday", out},
          {"class", "grade", kUrl, "--test", "x", out}, {"class", "export", kUrl, "--test", "x", "--verbose", out}}) {
        r = qvtpRun(args);
        // args[1] is printed on failure to show which case broke.
        EXPECT_EQ(r.code, 2) << args[1];
        EXPECT_NE(r.err.find("qvtp class report URL --test TITLE"), std::string::npos);
    }
    // Help goes to standard output with exit code 0.
    r = qvtpRun({"class", "--help"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, qvtp::kClassUsage);
}
