/*
 * Drives the score panel beside the recordings list of TForm3, using answer files written into a
 * temporary data home. The first test reads half of the shipped sample passage aloud with speech
 * synthesis, adds a silent answer and a broken WAV, and checks that the rows appear at once while
 * scoring runs in the background. It then checks the scores, the marking of missed words and a PDF
 * report. The second test destroys the form while it is still scoring. waitUntilScored polls
 * busy() while pumping events, so every check after it sees finished rows.
 */
#include "SpeechFixtures.h"
#include "TestUtil.h"

#include "platform/Dialogs.h"
#include "recordings/ScorePanel.h"
#include "recordings/Unit3.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The shipped sample's manifest and texts as an installed test.
void installSampleTexts(const fs::path &testtank)
{
    fs::create_directories(testtank);
    // Copies the whole assets/sample tree into testtank, giving the panel the manifest and
    // reference texts as an installed test would have them.
    fs::copy(fs::path(QUENVAR_SOURCE_DIR) / "assets/sample", testtank, fs::copy_options::recursive);
}

std::string passage()
{
    QFile f(QStringLiteral(QUENVAR_SOURCE_DIR "/assets/sample/text/passage1_ref.txt"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

bool waitUntilScored(ScorePanel &panel)
{
    QElapsedTimer t;
    t.start();
    // Waits at most 120 s in 50 ms event-pump steps and returns false if the panel is still busy,
    // so the ASSERT fails instead of hanging.
    while (panel.busy() && t.elapsed() < 120000)
        testutil::pump(50);
    return !panel.busy();
}

} // namespace

TEST(ScorePanelTest, ScoresFillInAfterTheWindowOpensWithMissedWordsMarked)
{
    testutil::TempDataHome home;
    installSampleTexts(home.driveC() / "testtank");
    const fs::path rec = home.driveC() / "recording";
    fs::create_directories(rec);
    // The reading answer is only the first half of the reference passage, so the score must fall
    // in the 35 to 65 band checked below and the second half counts as not read.
    speechfixtures::writeAnswerFile(rec / "第1部分_朗读.wav",
                                    speechfixtures::synthesise(speechfixtures::firstHalf(passage()), "en-us", 160));
    speechfixtures::writeAnswerFile(rec / "第2部分_问题1.wav", speechfixtures::silence(3));
    // A RIFF header followed by junk cannot be scored, so this row must show the error text and
    // its pane must begin with the cannot-score prefix and the file name.
    testutil::writeFile(rec / "第2部分_问题2.wav", "RIFF....WAVEjunk");

    TForm3 form;
    EXPECT_EQ(form.size(), QSize(319 + TForm3::kScorePanelWidth, 480));
    form.show();
    ScorePanel &panel = *form.scorePanel;
    // Showing the window does not wait for the scores.
    ASSERT_EQ(panel.scoreList->topLevelItemCount(), 3);
    // The busy indicator stays visible until the worker finishes, and it is hidden again after
    // waitUntilScored.
    EXPECT_TRUE(panel.busy());
    EXPECT_FALSE(panel.scoreBusy->isHidden());
    EXPECT_EQ(panel.scoreList->headerItem()->text(1), QStringLiteral("得分"));

    ASSERT_TRUE(waitUntilScored(panel));
    EXPECT_TRUE(panel.scoreBusy->isHidden());
    QTreeWidgetItem *reading = panel.scoreList->topLevelItem(0);
    EXPECT_EQ(reading->text(0), QStringLiteral("第1部分_朗读.wav"));
    const int score = reading->text(1).toInt();
    EXPECT_GE(score, 35);
    EXPECT_LE(score, 65);
    EXPECT_EQ(panel.scoreList->topLevelItem(1)->text(1), QStringLiteral("未检测到语音"));
    EXPECT_EQ(panel.scoreList->topLevelItem(2)->text(1), QStringLiteral("错误"));
    EXPECT_EQ(panel.entries()[0].score.kind, scoring::TaskKind::Reading);
    EXPECT_EQ(panel.entries()[1].score.kind, scoring::TaskKind::Answering);

    // The pane marks the second half of the passage, not read, in red.
    panel.scoreList->setCurrentItem(reading);
    const char *shots = std::getenv("QUENVAR_SCREENSHOT_DIR");
    if (shots) {
        testutil::pump(300);
        EXPECT_TRUE(form.grab().save(QString::fromLocal8Bit(shots) + QStringLiteral("/recordings-scores.png")));
    }
    const QString html = panel.scorePane->toHtml();
    // Missed words carry the red style #d00000. "years" lies in the unread half and "spring" in
    // the read half, so only the first may be marked.
    EXPECT_TRUE(html.contains(QStringLiteral("color:#d00000;\">years<"))) << html.toStdString();
    EXPECT_FALSE(html.contains(QStringLiteral("color:#d00000;\">spring<")));
    EXPECT_TRUE(panel.scorePane->toPlainText().contains(QStringLiteral("语速")));
    panel.scoreList->setCurrentItem(panel.scoreList->topLevelItem(2));
    EXPECT_TRUE(panel.scorePane->toPlainText().startsWith(QStringLiteral("无法评分：第2部分_问题2.wav: ")));

    // The report: a PDF whose text holds the test's name and each answer.
    const fs::path pdf = home.path() / "report.pdf";
    // The scripted save dialog answers with the PDF path and accepts. Clearing the script right
    // after the click keeps it from answering dialogs elsewhere.
    platform::TSaveDialog::setScript([&](platform::TSaveDialog &d) {
        d.FileName = QString::fromStdString(pdf.string());
        return true;
    });
    panel.btnReport->click();
    platform::TSaveDialog::setScript(nullptr);
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(testutil::readFile(pdf).substr(0, 5), "%PDF-");
    // The text checks need pdftotext and are skipped without it, but the %PDF- header is checked
    // either way.
    if (testutil::haveTool("pdftotext")) {
        std::string text;
        ASSERT_EQ(testutil::run("pdftotext -enc UTF-8 '" + pdf.string() + "' -", &text), 0);
        for (const char *s : {"评分报告", "高考英语听说模拟考试", "第1部分_朗读.wav", "未检测到语音", "years"})
            EXPECT_NE(text.find(s), std::string::npos) << s << " in\n" << text;
    }
    if (shots && testutil::haveTool("pdftoppm"))
        EXPECT_EQ(testutil::run("pdftoppm -png -r 60 -f 1 -l 1 -singlefile '" + pdf.string() + "' '" +
                                std::string(shots) + "/score-report'"),
                  0);
    form.hide();
}

// Three noise answers, one in a subfolder whose row shows the relative name sub/c.wav. A second
// refreshScores while the first run is busy must leave three rows, not six. Leaving the block
// destroys the form in mid-scoring, and the pump afterwards lets any queued events run once the
// form is gone.
TEST(ScorePanelTest, ClosingWhileScoringStopsTheWorkerCleanly)
{
    testutil::TempDataHome home;
    const fs::path rec = home.driveC() / "recording";
    fs::create_directories(rec / "sub");
    for (const char *name : {"a.wav", "b.wav", "sub/c.wav"})
        speechfixtures::writeAnswerFile(rec / name, speechfixtures::noise(4));
    {
        TForm3 form;
        form.show();
        EXPECT_EQ(form.scorePanel->scoreList->topLevelItemCount(), 3);
        EXPECT_EQ(form.scorePanel->scoreList->topLevelItem(2)->text(0), QStringLiteral("sub/c.wav"));
        // A second refresh while the first runs replaces its rows.
        form.refreshScores();
        EXPECT_EQ(form.scorePanel->scoreList->topLevelItemCount(), 3);
    } // destroyed while scoring: the worker is stopped and joined
    testutil::pump(100);
}
