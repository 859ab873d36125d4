#include "HistoryFixtures.h"
#include "TestUtil.h"

#include "history/report/AnswerExport.h"
#include "history/report/ClassCsv.h"
#include "history/report/ClassPdf.h"
#include "history/report/ClassTable.h"
#include "recordings/VCLUnZip.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

using namespace historyfixtures;
using history::ClassTable;

namespace {

std::string q(const QString &s) { return "'" + s.toStdString() + "'"; }

QString pdfText(const QString &pdf)
{
    std::string out;
    if (testutil::run("pdftotext -layout " + q(pdf) + " -", &out) != 0)
        return {};
    return QString::fromStdString(out);
}

} // namespace

TEST(ClassTableTest, EachStudentIsRowedByTheLatestFinishedRunWithClassAveragesAndMissedWordsOncePerStudent)
{
    MemoryRunSource source;
    fillClass(source);
    const ClassTable t = history::buildClassTable(source.runs(kMockTest), kMockTest);

    EXPECT_EQ(t.runCount, 5);
    ASSERT_EQ(t.columns.size(), 4);
    EXPECT_EQ(t.columns[0].rowId, 3);
    EXPECT_EQ(t.columns[3].rowId, 12);
    EXPECT_EQ(t.columns[3].title, QStringLiteral("第三部分 故事复述"));

    ASSERT_EQ(t.rows.size(), 3);
    // 李雷: the interrupted run of the 4th is later, but the finished exam of the 3rd counts.
    EXPECT_EQ(t.rows[0].name, QStringLiteral("李雷"));
    EXPECT_EQ(t.rows[0].attempts, 3);
    EXPECT_FALSE(t.rows[0].run.interrupted);
    EXPECT_EQ(t.rows[0].scores, (QList<std::optional<int>>{80, 70, 90, 60}));
    EXPECT_EQ(t.rows[0].total(), 300);
    EXPECT_EQ(t.rows[1].number, QStringLiteral("20230102"));
    EXPECT_EQ(t.rows[1].total(), 355);
    // 王小明's run is not scored: a row without scores, left out of every average.
    EXPECT_EQ(t.rows[2].name, QStringLiteral("王小明"));
    EXPECT_EQ(t.rows[2].total(), std::nullopt);
    EXPECT_EQ(t.rows[2].scores, (QList<std::optional<int>>(4, std::nullopt)));

    EXPECT_EQ(t.averages, (QList<std::optional<double>>{87.5, 77.5, 82.5, 80.0}));
    EXPECT_EQ(t.averageTotal, 327.5);

    // "trip" is missed twice in 李雷's run but counts once for him;
    // 韩梅梅's full score in the retelling misses no "nest".
    const QList<QPair<QString, int>> missed{{QStringLiteral("playground"), 2}, {QStringLiteral("branches"), 2},
                                            {QStringLiteral("trip"), 2},       {QStringLiteral("museum"), 2},
                                            {QStringLiteral("nest"), 1}};
    EXPECT_EQ(t.missedWords, missed);
}

TEST(ClassTableTest, StudentsWithOneNameButTwoNumbersStayApartAndRunsWithoutNamesAreUnregistered)
{
    const QDateTime when(QDate(2026, 12, 1), QTime(9, 0));
    QList<history::RunRecord> runs{
        run(kMockTest, QStringLiteral("exam"), when, mockAnswers(50, 50, 50, 50), QStringLiteral("2"), QStringLiteral("张伟")),
        run(kMockTest, QStringLiteral("exam"), when, mockAnswers(70, 70, 70, 70), QStringLiteral("10"), QStringLiteral("张伟")),
        run(kMockTest, QStringLiteral("practice"), when, mockAnswers(90, 90, 90, 90))};
    const ClassTable t = history::buildClassTable(runs, kMockTest);
    ASSERT_EQ(t.rows.size(), 3);
    // Numbers sort as numbers: 2 before 10; the unregistered run has none and comes first.
    EXPECT_EQ(t.rows[0].name, history::unregisteredStudent());
    EXPECT_EQ(t.rows[1].number, QStringLiteral("2"));
    EXPECT_EQ(t.rows[2].number, QStringLiteral("10"));
}

TEST(ClassTableTest, HistogramSpansTheHighestPossibleTotalAndCountsTheTopInTheLastBin)
{
    const QDateTime when(QDate(2026, 12, 1), QTime(9, 0));
    QList<history::RunRecord> runs;
    int n = 0;
    for (int s : {0, 39, 40, 100, 100}) {
        ++n;
        runs << run(kMockTest, QStringLiteral("exam"), when, mockAnswers(s, s, s, s), QString::number(n),
                    QStringLiteral("学生%1").arg(n));
    }
    const history::Histogram h = history::totalsHistogram(history::buildClassTable(runs, kMockTest));
    EXPECT_EQ(h.maximum, 400);
    EXPECT_EQ(h.binWidth, 40);
    // Totals 0, 156, 160, 400, 400.
    EXPECT_EQ(h.counts, (QList<int>{1, 0, 0, 1, 1, 0, 0, 0, 0, 2}));

    const QImage image = history::histogramImage(h, QSize(560, 300));
    EXPECT_EQ(image.size(), QSize(560, 300));
    // The tallest bar (the last bin) is drawn in the bar colour.
    EXPECT_EQ(image.pixelColor(560 - 20 - 560 / 14 / 10, 200), QColor(0x3b, 0x6e, 0xa8));
}

TEST(ClassCsvTest, SpreadsheetReadsUtf8WithMarkOneRowPerStudentAndTheAverages)
{
    MemoryRunSource source;
    fillClass(source);
    const QByteArray csv = history::classCsv(history::buildClassTable(source.runs(kMockTest), kMockTest));
    ASSERT_TRUE(csv.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(csv.mid(3)).split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 6); // header, three students, averages, and the empty tail after the last CRLF
    EXPECT_EQ(lines[0], QStringLiteral("学号,姓名,开始时间,模式,次数,第一部分 朗读短文,第二部分 角色扮演 问题1,"
                                       "第二部分 角色扮演 问题2,第三部分 故事复述,总分"));
    EXPECT_EQ(lines[1], QStringLiteral("20230101,李雷,2026-12-03 10:00,考试,3,80,70,90,60,300"));
    EXPECT_EQ(lines[3], QStringLiteral("20230110,王小明,2026-12-03 10:07,考试,1,,,,,"));
    EXPECT_EQ(lines[4], QStringLiteral(",班级平均,,,,87.5,77.5,82.5,80.0,327.5"));
    EXPECT_EQ(lines[5], QString());
}

TEST(ClassCsvTest, NamesThatLookLikeFormulasStayTextAndCommasAndQuotesAreQuoted)
{
    EXPECT_EQ(history::csvText(QStringLiteral("=HYPERLINK(\"http://x\")")),
              QStringLiteral("\"'=HYPERLINK(\"\"http://x\"\")\""));
    EXPECT_EQ(history::csvText(QStringLiteral("+1")), QStringLiteral("'+1"));
    EXPECT_EQ(history::csvText(QStringLiteral("@SUM(A1)")), QStringLiteral("'@SUM(A1)"));
    EXPECT_EQ(history::csvText(QStringLiteral("Li, Lei")), QStringLiteral("\"Li, Lei\""));
    EXPECT_EQ(history::csvText(QStringLiteral("两行\n名字")), QStringLiteral("\"两行\n名字\""));
    EXPECT_EQ(history::csvText(QStringLiteral("李雷")), QStringLiteral("李雷"));

    const QDateTime when(QDate(2026, 12, 1), QTime(9, 0));
    const QByteArray csv = history::classCsv(history::buildClassTable(
        {run(kMockTest, QStringLiteral("exam"), when, mockAnswers(1, 2, 3, 4), QStringLiteral("-3"),
             QStringLiteral("=1+1"))},
        kMockTest));
    EXPECT_TRUE(QString::fromUtf8(csv).contains(QStringLiteral("\r\n'-3,'=1+1,2026-12-01 09:00,")));
}

TEST(ClassPdfTest, ReportNamesTheTestStudentsScoresAveragesAndMissedWords)
{
    MemoryRunSource source;
    fillClass(source);
    testutil::TempDir dir;
    const QString pdf = QString::fromStdString((dir.path() / "class.pdf").string());
    history::writeClassPdf(history::buildClassTable(source.runs(kMockTest), kMockTest), pdf, QStringLiteral("全部记录"));
    const QString text = pdfText(pdf);
    ASSERT_FALSE(text.isEmpty());
    for (const QString &expected : {QStringLiteral("班级成绩报告"), kMockTest, QStringLiteral("李雷"),
                                    QStringLiteral("韩梅梅"), QStringLiteral("王小明"), QStringLiteral("20230110"),
                                    QStringLiteral("班级平均"), QStringLiteral("87.5"), QStringLiteral("327.5"),
                                    QStringLiteral("355"), QStringLiteral("最常漏读的词"), QStringLiteral("playground")})
        EXPECT_TRUE(text.contains(expected)) << expected.toStdString();
    std::string info;
    ASSERT_EQ(testutil::run("pdfinfo " + q(pdf), &info), 0);
    EXPECT_NE(info.find("842 x 595 pts (A4)"), std::string::npos) << "A4 landscape: " << info;
    // The histogram is the report's one picture.
    std::string images;
    ASSERT_EQ(testutil::run("pdfimages -list " + q(pdf) + " | tail -n +3 | wc -l", &images), 0);
    EXPECT_EQ(images, "1\n");
}

TEST(ClassPdfTest, AComputerRoomOfFortyFiveStudentsRunsOverPagesWithEveryStudentListed)
{
    const QString family = QStringLiteral("赵钱孙李周吴郑王冯陈褚卫蒋沈韩杨朱秦尤许何吕施张孔曹严华金魏陶姜戚谢邹喻柏水窦章云苏潘葛奚范彭");
    QList<history::RunRecord> runs;
    for (int i = 0; i < 45; ++i)
        runs << run(kMockTest, QStringLiteral("exam"), QDateTime(QDate(2026, 12, 5), QTime(9, i)),
                    mockAnswers(40 + i, 50 + i / 2, 60, 30 + i), QStringLiteral("2023%1").arg(i + 1, 4, 10, QLatin1Char('0')),
                    family.mid(i, 1) + QStringLiteral("同学"));
    testutil::TempDir dir;
    const QString pdf = QString::fromStdString((dir.path() / "room.pdf").string());
    history::writeClassPdf(history::buildClassTable(runs, kMockTest), pdf, QStringLiteral("全部记录"));
    std::string info;
    ASSERT_EQ(testutil::run("pdfinfo " + q(pdf) + " | grep Pages", &info), 0);
    EXPECT_NE(info.find("Pages:           3"), std::string::npos) << info;
    const QString text = pdfText(pdf);
    // The table's head comes again on every page it reaches.
    EXPECT_GE(text.count(QStringLiteral("学号")), 2);
    for (int i = 0; i < 45; ++i)
        EXPECT_TRUE(text.contains(QStringLiteral("2023%1").arg(i + 1, 4, 10, QLatin1Char('0')))) << i;
    EXPECT_TRUE(text.contains(family.mid(44, 1) + QStringLiteral("同学")));
}

TEST(ClassPdfTest, UnwritableTargetRaisesInsteadOfReportingSuccess)
{
    MemoryRunSource source;
    fillClass(source);
    testutil::TempDir dir;
    const QString pdf = QString::fromStdString((dir.path() / "no-such-folder" / "class.pdf").string());
    EXPECT_THROW(history::writeClassPdf(history::buildClassTable(source.runs(kMockTest), kMockTest), pdf, {}),
                 std::runtime_error);
}

namespace {

// The entries of an archive, extracted by the recordings' reader, by name.
QMap<QString, QByteArray> unzipped(const QString &archive, const QString &into)
{
    TVCLUnZip unzip;
    unzip.DoProcessMessages = false;
    unzip.setZipName(archive);
    unzip.setDestDir(into);
    unzip.FilesList << QStringLiteral("*.*");
    unzip.OverwriteMode = Always;
    unzip.UnZip();
    QMap<QString, QByteArray> out;
    for (const QFileInfo &fi : QDir(into).entryInfoList(QDir::Files)) {
        QFile f(fi.filePath());
        if (f.open(QIODevice::ReadOnly))
            out.insert(fi.fileName(), f.readAll());
    }
    return out;
}

} // namespace

TEST(AnswerExportTest, OneArchivePerStudentNamedByNumberAndNameHoldsEveryKeptAnswerByteForByte)
{
    MemoryRunSource source;
    fillClass(source);
    testutil::TempDir dir;
    const QString out = QString::fromStdString((dir.path() / "答卷").string());
    const QList<history::RunRecord> runs = source.runs(kMockTest);
    const history::ExportResult r = history::exportAnswers(source, runs, out);
    EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join(u'\n').toStdString();
    EXPECT_EQ(r.archives, (QStringList{QStringLiteral("20230101_李雷.zip"), QStringLiteral("20230102_韩梅梅.zip"),
                                       QStringLiteral("20230110_王小明.zip")}));
    EXPECT_EQ(r.answers, 4 + 4 + 1 + 4 + 4);

    for (const QString &name : r.archives)
        EXPECT_EQ(testutil::run("unzip -tq " + q(QDir(out).filePath(name)) + " >/dev/null"), 0) << name.toStdString();

    const QMap<QString, QByteArray> lei = unzipped(QDir(out).filePath(r.archives[0]),
                                                   QString::fromStdString((dir.path() / "lei").string()));
    ASSERT_EQ(lei.size(), 9);
    EXPECT_TRUE(lei.contains(QStringLiteral("20261204-100000_考试中断_Part1_3.wav")));
    for (const history::RunRecord &run : runs) {
        if (run.studentName != QStringLiteral("李雷"))
            continue;
        for (const history::AnswerRecord &a : run.answers) {
            const QString prefix = run.started.toString(QStringLiteral("yyyyMMdd-HHmmss_"))
                                   + history::modeText(run.mode) + (run.interrupted ? QStringLiteral("中断_") : QStringLiteral("_"));
            ASSERT_TRUE(lei.contains(prefix + a.playHint)) << (prefix + a.playHint).toStdString();
            EXPECT_EQ(lei[prefix + a.playHint], source.answerBytes(run.id, a.rowId));
            EXPECT_EQ(QCryptographicHash::hash(lei[prefix + a.playHint], QCryptographicHash::Sha256), a.sha256);
        }
    }
}

TEST(AnswerExportTest, DamagedAnswerIsLeftOutAndNamedAndUnkeptAnswersAreCounted)
{
    MemoryRunSource source;
    const QDateTime when(QDate(2026, 12, 1), QTime(9, 0));
    history::RunRecord r = run(kMockTest, QStringLiteral("exam"), when, mockAnswers(50, 60, 70, 80),
                               QStringLiteral("7"), QStringLiteral("路/人:甲"));
    source.add(r, {{3, answerWave(0.2, 440)}, {7, answerWave(0.2, 550)}, {8, answerWave(0.2, 660)}});
    const QUuid id = source.runs().first().id;
    source.damage(id, 7);
    testutil::TempDir dir;
    const QString out = QString::fromStdString(dir.path().string());
    const history::ExportResult result = history::exportAnswers(source, source.runs(), out);
    // Characters that cannot stand in a file name are replaced.
    EXPECT_EQ(result.archives, QStringList{QStringLiteral("7_路_人_甲.zip")});
    EXPECT_EQ(result.answers, 2);
    EXPECT_EQ(result.notKept, 1);
    ASSERT_EQ(result.problems.size(), 1);
    EXPECT_TRUE(result.problems[0].contains(QStringLiteral("Part2_7.wav"))) << result.problems[0].toStdString();
    const QMap<QString, QByteArray> files =
        unzipped(QDir(out).filePath(result.archives[0]), QString::fromStdString((dir.path() / "x").string()));
    EXPECT_EQ(files.keys(), (QStringList{QStringLiteral("20261201-090000_考试_Part1_3.wav"),
                                         QStringLiteral("20261201-090000_考试_Part3_8.wav")}));
}
