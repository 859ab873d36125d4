/*
 * Drives PracticeHistoryWindow over MemoryRunSource fixtures. It checks the run and answer lists,
 * the test and student filters, the answer pane, the chart series, playback through FakeMedia,
 * deletion with its confirmation, and a store that cannot be read. Messages the window shows are
 * caught by testutil, and tests that expect them clear the catch before and after so that counts
 * start at zero.
 */
#include "HistoryFixtures.h"
#include "TestUtil.h"

#include "history/window/PracticeHistoryWindow.h"
#include "media/FakeBackend.h"
#include "media/TMediaPlayer.h"

#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QTextBrowser>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace historyfixtures;
using history::PracticeHistoryWindow;

namespace {

// Returns the text of every column of top-level item i, or an empty list when there is no such
// item.
QStringList row(QTreeWidget *list, int i)
{
    QStringList out;
    const QTreeWidgetItem *item = list->topLevelItem(i);
    for (int c = 0; item && c < item->columnCount(); ++c)
        out << item->text(c);
    return out;
}

QStringList header(QTreeWidget *list)
{
    QStringList out;
    for (int c = 0; c < list->headerItem()->columnCount(); ++c)
        out << list->headerItem()->text(c);
    return out;
}

} // namespace

TEST(PracticeHistoryWindowTest, StudentSeesOwnRunsNewestFirstWithTestModeAndScores)
{
    MemoryRunSource source;
    fillStudent(source);
    PracticeHistoryWindow w(source);
    EXPECT_EQ(w.windowTitle(), QStringLiteral("练习记录"));
    EXPECT_FALSE(w.showsStudents());
    EXPECT_FALSE(w.studentFilter->isVisibleTo(&w));
    EXPECT_EQ(header(w.runList), (QStringList{QStringLiteral("日期"), QStringLiteral("试题"), QStringLiteral("模式"),
                                              QStringLiteral("录音"), QStringLiteral("总分"), QStringLiteral("平均分")}));
    ASSERT_EQ(w.runList->topLevelItemCount(), 7);
    // The newest run is fillStudent's day-13 practice: four recordings, 81 + 72 + 77 + 62 = 292,
    // mean 73.0.
    EXPECT_EQ(row(w.runList, 0), (QStringList{QStringLiteral("2026-12-13 19:00"), kMockTest, QStringLiteral("练习"),
                                              QStringLiteral("4"), QStringLiteral("292"), QStringLiteral("73.0")}));
    // Second is the day-12 kSampleTest run, whose one answer scored 86.
    EXPECT_EQ(row(w.runList, 1), (QStringList{QStringLiteral("2026-12-12 20:00"), kSampleTest, QStringLiteral("练习"),
                                              QStringLiteral("1"), QStringLiteral("86"), QStringLiteral("86.0")}));
    EXPECT_EQ(w.statusLabel->text(), QStringLiteral("7 次作答"));

    // The newest run is selected and its answers are listed.
    ASSERT_EQ(w.answerList->topLevelItemCount(), 4);
    // Row 3 lasts 0.23 s and is shown to one decimal as 0.2 s.
    EXPECT_EQ(row(w.answerList, 0), (QStringList{QStringLiteral("第一部分 朗读短文"), QStringLiteral("朗读"),
                                                 QStringLiteral("0.2 秒"), QStringLiteral("81")}));

    // One test: only its runs.
    w.setTestFilter(kSampleTest);
    // kSampleTest has the day-5 and day-12 runs only.
    EXPECT_EQ(w.runList->topLevelItemCount(), 2);
    w.setTestFilter(QString());
    EXPECT_EQ(w.runList->topLevelItemCount(), 7);
}

TEST(PracticeHistoryWindowTest, ScoredAnswerShowsItsMissedWordsAndAnUnreferencedOneSaysItIsNotScored)
{
    MemoryRunSource source;
    fillStudent(source);
    PracticeHistoryWindow w(source);
    w.setTestFilter(kSampleTest);
    // Under this filter the list is newest first, so index 1 is the day-5 run.
    w.selectRun(1); // the 5th: reading scored 64, and an answer without a reference
    ASSERT_EQ(w.answerList->topLevelItemCount(), 2);
    w.selectAnswer(0);
    const QString scored = w.answerPane->toPlainText();
    EXPECT_TRUE(scored.contains(QStringLiteral("得分：64"))) << scored.toStdString();
    // The two missed words come from the fixture and must keep its order, shade before green.
    EXPECT_TRUE(scored.contains(QStringLiteral("漏掉的词（2 个）："))) << scored.toStdString();
    EXPECT_LT(scored.indexOf(QStringLiteral("shade")), scored.indexOf(QStringLiteral("green")));
    // Speed and pause count come from the fixture's details JSON (118 and 2).
    EXPECT_TRUE(scored.contains(QStringLiteral("语速 118 词/分，超过 1 秒的停顿 2 次")));
    EXPECT_TRUE(w.answerPane->toHtml().contains(QStringLiteral("#d00000")));

    w.selectAnswer(1);
    // The unscored answer shows a dash in its score column instead of a number.
    EXPECT_EQ(row(w.answerList, 1).last(), QStringLiteral("—"));
    EXPECT_TRUE(w.answerPane->toPlainText().contains(QStringLiteral("这道题没有参考答案，不评分。")));
}

TEST(PracticeHistoryWindowTest, ChartDrawsEachTestOverTimeAndOneTestByKindOfTask)
{
    MemoryRunSource source;
    fillStudent(source);
    PracticeHistoryWindow w(source);

    // Every test: a line per test, one point per scored run, oldest first.
    ASSERT_EQ(w.chartSeries().size(), 2);
    EXPECT_EQ(w.chartSeries()[0].name, kMockTest);
    ASSERT_EQ(w.chartSeries()[0].points.size(), 5);
    EXPECT_EQ(w.chartSeries()[0].points[0].when, QDateTime(QDate(2026, 12, 1), QTime(19, 0)));
    EXPECT_DOUBLE_EQ(w.chartSeries()[0].points[0].score, (55 + 40 + 45 + 30) / 4.0);
    EXPECT_EQ(w.chartSeries()[1].name, kSampleTest);
    // The unreferenced answer does not pull the 5th's mean down.
    EXPECT_DOUBLE_EQ(w.chartSeries()[1].points[0].score, 64);

    QChart *chart = w.chartView->chart();
    ASSERT_EQ(chart->series().size(), 2);
    EXPECT_EQ(static_cast<QLineSeries *>(chart->series()[0])->count(), 5);

    // One test: reading, answering and every answer.
    w.setTestFilter(kMockTest);
    // With one test the series are reading, answering and all tasks; the day-13 answering mean is
    // (72 + 77 + 62) / 3.
    ASSERT_EQ(w.chartSeries().size(), 3);
    EXPECT_EQ(w.chartSeries()[0].name, QStringLiteral("朗读"));
    EXPECT_DOUBLE_EQ(w.chartSeries()[0].points.last().score, 81);
    EXPECT_EQ(w.chartSeries()[1].name, QStringLiteral("回答"));
    EXPECT_DOUBLE_EQ(w.chartSeries()[1].points.last().score, (72 + 77 + 62) / 3.0);
    EXPECT_EQ(w.chartSeries()[2].name, QStringLiteral("全部题目"));
    EXPECT_EQ(w.chartView->chart()->series().size(), 3);
    EXPECT_TRUE(w.chartView->chart()->title().contains(kMockTest));
}

TEST(PracticeHistoryWindowTest, TeacherSeesEveryStudentWithNumberAndNameAndPicksOne)
{
    MemoryRunSource source;
    fillClass(source);
    PracticeHistoryWindow w(source);
    EXPECT_TRUE(w.showsStudents());
    EXPECT_TRUE(w.studentFilter->isVisibleTo(&w));
    EXPECT_EQ(header(w.runList).mid(0, 3), (QStringList{QStringLiteral("学号"), QStringLiteral("姓名"), QStringLiteral("日期")}));
    // Six runs for three students; the newest is 李雷's cut run, marked as an interrupted exam.
    ASSERT_EQ(w.runList->topLevelItemCount(), 6);
    EXPECT_EQ(row(w.runList, 0).mid(0, 5), (QStringList{QStringLiteral("20230101"), QStringLiteral("李雷"),
                                                       QStringLiteral("2026-12-04 10:00"), kMockTest,
                                                       QStringLiteral("考试（中断）")}));
    EXPECT_EQ(w.statusLabel->text(), QStringLiteral("3 名学生，6 次作答"));
    // Students by number and name.
    ASSERT_EQ(w.studentFilter->count(), 4);
    EXPECT_EQ(w.studentFilter->itemText(1), QStringLiteral("20230101 李雷"));

    // Every student's runs draw the class's mean of each day, not a line
    // jumping from student to student; the unscored run counts for nothing.
    ASSERT_EQ(w.chartSeries().size(), 2);
    // One point per day: day 1 has 李雷 alone, day 3 averages 李雷's 75 and 韩梅梅's 88.75 at noon,
    // ignoring 王小明's unscored run, and day 4 has the cut run.
    ASSERT_EQ(w.chartSeries()[0].points.size(), 3);
    EXPECT_EQ(w.chartSeries()[0].points[1].when, QDateTime(QDate(2026, 12, 3), QTime(12, 0)));
    EXPECT_DOUBLE_EQ(w.chartSeries()[0].points[1].score, (75 + 88.75) / 2);

    // The key is taken from 韩梅梅's kSampleTest run; she also has a kMockTest exam, so two rows
    // show.
    w.setStudentFilter(PracticeHistoryWindow::studentKey(source.runs(kSampleTest).first()));
    ASSERT_EQ(w.runList->topLevelItemCount(), 2);
    EXPECT_EQ(row(w.runList, 0)[1], QStringLiteral("韩梅梅"));
    EXPECT_EQ(row(w.runList, 1)[1], QStringLiteral("韩梅梅"));
    EXPECT_EQ(w.statusLabel->text(), QStringLiteral("1 名学生，2 次作答"));
    // One student: each run is its own point again.
    EXPECT_EQ(w.chartSeries()[0].points[0].when, QDateTime(QDate(2026, 12, 3), QTime(10, 5)));
    // An unscored run shows no score rather than zero.
    w.setStudentFilter(QString());
    EXPECT_EQ(row(w.runList, 1)[1], QStringLiteral("王小明"));
    // Columns 6 and 7 are the total and the mean in teacher mode; both show a dash.
    EXPECT_EQ(row(w.runList, 1).mid(6), (QStringList{QStringLiteral("—"), QStringLiteral("—")}));
}

TEST(PracticeHistoryWindowTest, PlayingAnAnswerOpensItsKeptBytesAndRefusesDamagedOrUnkeptOnes)
{
    testutil::clearShown();
    media::FakeMedia fake;
    fake.setDefaultLength(500);
    MemoryRunSource source;
    fillStudent(source);
    // The window selects the newest run on opening, so answer index 1 is that run's row 7.
    const history::RunRecord newest = source.runs().first();
    PracticeHistoryWindow w(source);
    w.selectAnswer(1);
    w.btnPlayClick();
    ASSERT_NE(w.player->backend(), nullptr);
    // The fake backend records the path it was given, and the file there must hold exactly the
    // kept bytes.
    auto *backend = static_cast<media::FakeBackend *>(w.player->backend());
    QFile played(backend->path());
    ASSERT_TRUE(played.open(QIODevice::ReadOnly)) << backend->path().toStdString();
    EXPECT_EQ(played.readAll(), source.answerBytes(newest.id, 7));
    EXPECT_EQ(w.player->Mode(), mpPlaying);
    EXPECT_TRUE(testutil::shownMessages().empty());

    // Row 8 is answer index 2; once damaged, its bytes no longer match the stored checksum.
    source.damage(newest.id, 8);
    w.selectAnswer(2);
    w.btnPlayClick();
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].text, QStringLiteral("这个录音已损坏（内容与保存时不符），不能播放。"));

    // A run kept without its answer files.
    MemoryRunSource bare;
    // Added without bytes, so none of this run's answers is kept.
    bare.add(run(kMockTest, QStringLiteral("exam"), QDateTime(QDate(2026, 12, 1), QTime(8, 0)), mockAnswers(1, 2, 3, 4)));
    PracticeHistoryWindow w2(bare);
    w2.btnPlayClick();
    ASSERT_EQ(testutil::shownMessages().size(), 2u);
    EXPECT_EQ(testutil::shownMessages()[1].text, QStringLiteral("这个录音没有保存在练习记录中。"));
    testutil::clearShown();
}

TEST(PracticeHistoryWindowTest, DeletingAsksFirstAndARefusingStoreKeepsTheRunAndSaysWhy)
{
    testutil::clearShown();
    MemoryRunSource source;
    fillStudent(source);
    PracticeHistoryWindow w(source);
    const QUuid newest = w.listedRuns().first().id;

    // Answering No to the confirmation must leave the store untouched.
    testutil::answerNext(platform::MsgResult::No);
    w.btnDeleteClick();
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].text,
              QStringLiteral("要删除这次作答的记录和它的 4 个录音吗？\n2026-12-13 19:00　%1　练习\n删除后不能恢复。").arg(kMockTest));
    EXPECT_EQ(source.runCount(), 7);

    source.refuseRemoval = QStringLiteral("permission denied for table runs");
    w.btnDeleteClick();
    // The second click shows a second confirmation; the refusal then shows a third message that
    // carries the store's own error text.
    ASSERT_EQ(testutil::shownMessages().size(), 3u);
    EXPECT_EQ(testutil::shownMessages()[2].text, QStringLiteral("删除失败：permission denied for table runs"));
    EXPECT_EQ(w.runList->topLevelItemCount(), 7);

    source.refuseRemoval.clear();
    w.btnDeleteClick();
    EXPECT_EQ(source.runCount(), 6);
    ASSERT_EQ(w.runList->topLevelItemCount(), 6);
    EXPECT_NE(w.listedRuns().first().id, newest);
    // Removing a run also drops its kept answer files.
    EXPECT_TRUE(source.answerBytes(newest, 3).isEmpty());
    testutil::clearShown();
}

TEST(PracticeHistoryWindowTest, UnreadableStoreIsSaidInTheStatusLine)
{
    MemoryRunSource source;
    source.refuseReading = QStringLiteral("database disk image is malformed");
    PracticeHistoryWindow w(source);
    EXPECT_EQ(w.runList->topLevelItemCount(), 0);
    // The store's error text is shown after a prefix, and with nothing listed both buttons stay
    // disabled.
    EXPECT_EQ(w.statusLabel->text(), QStringLiteral("无法读取练习记录：database disk image is malformed"));
    EXPECT_FALSE(w.btnDelete->isEnabled());
    EXPECT_FALSE(w.btnPlay->isEnabled());
}
