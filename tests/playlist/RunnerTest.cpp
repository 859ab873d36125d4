/*
 * Drives the test window's playlist run through the fixture. The run starts at the record after
 * the selected tree leaf, and each tick performs one record. Tests check what the window shows,
 * what the fake backend plays, the logging recorder's calls, and the errors and message boxes
 * shown. Judging by the tests, kind 2 shows a text, 3 plays a prompt, and 0 plays audio while
 * recording an answer. Kinds 1 and 6 play video, and kind 5 waits a preparation time inside the
 * tick.
 */
#include "RunnerFixture.h"
#include "media/TFilterGraph.h"
#include "media/TMediaPlayer.h"
#include "audio/metering/MMLevel.h"
#include "media/TDSTrackBar.h"
#include "media/TVideoWindow.h"
#include "platform/Dialogs.h"
#include "platform/TTimer.h"
#include "platform/WinPath.h"
#include "playlist/TreeFunc.h"
#include "ui/ClickLabel.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <gtest/gtest.h>

using manifest::Row;
using runner::Fixture;
using runner::tank;

namespace {

// Turns numbers into strings and fills unset fields with defaults (PlayTime 0, empty description),
// so each test states only what its record needs. The hint names the answer file under
// c:\recording and the font names the reference-answer text.
Row rec(const char *item, const char *sub, int type, const char *path, int playTime = 0, const char *desc = "",
        const char *hint = "", const char *font = "")
{
    Row r;
    r.itemId = QString::fromUtf8(item);
    r.subItemId = QString::fromUtf8(sub);
    r.fileType = QString::number(type);
    r.filePath = QString::fromUtf8(path);
    r.playTime = QString::number(playTime);
    r.playDesc = QString::fromUtf8(desc);
    r.playHint = QString::fromUtf8(hint);
    r.font = QString::fromUtf8(font);
    return r;
}

// Gathers the texts of the error boxes shown, so a test can compare the whole list at once.
QStringList errors()
{
    QStringList out;
    for (const auto &b : testutil::shownErrors())
        out << b.text;
    return out;
}

class RunnerTest : public ::testing::Test
{
protected:
    // The run values, including the kind that carries over between runs, are reset so one test's
    // last kind does not leak into the next.
    void SetUp() override { TForm2::resetRunValues(); }
};

} // namespace

TEST_F(RunnerTest, RunStartsAfterTheSelectedLeafPerformsTheLastRecordTwiceAndEnds)
{
    Fixture f({rec("1", "a", 2, "t0.txt", 0, "D0"), rec("1", "a", 2, "t1.txt", 0, "D1"),
               rec("1", "b", 2, "t2.txt", 0, "D2")});
    ASSERT_TRUE(f.form);
    EXPECT_TRUE(errors().isEmpty()) << errors().join("|").toStdString();
    // Whoever follows the run hears of every record before it is performed,
    // the repeated last one included, and not of the end.
    QStringList observed;
    // The observer fires before each record sets its label. Each entry therefore pairs the
    // record's path with the previous description, and the first record finds the label empty.
    TForm2::setRecordObserver([&] {
        observed << TForm2::runValues().filePath + (f.form->lbl1->text().isEmpty() ? "" : " after " + f.form->lbl1->text());
    });
    EXPECT_EQ(f.form->treeview1->currentItem()->text(0), "t0.txt");
    EXPECT_TRUE(f.form->timer->Enabled());

    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "D1");
    EXPECT_EQ(f.form->mmoContentMemo->toPlainText(), "text of t1.txt");
    EXPECT_TRUE(f.form->mmoContentMemo->isVisibleTo(f.form));
    EXPECT_TRUE(f.form->lblHint->isHidden()) << "a text record leaves the status hidden";
    EXPECT_TRUE(f.form->timer->Enabled());
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "D2");
    // Clearing the memo shows that the third tick really reloads t2.txt.
    f.form->mmoContentMemo->clear();
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "D2");
    EXPECT_EQ(f.form->mmoContentMemo->toPlainText(), "text of t2.txt") << "the last record is performed twice";
    EXPECT_TRUE(testutil::shownMessages().empty());

    // Hiding the main window first lets the later check see that the end of the run shows it
    // again.
    f.mainWindow.hide();
    f.tick();
    TForm2::setRecordObserver(nullptr);
    EXPECT_EQ(observed, QStringList({"t1.txt", "t2.txt after D1", "t2.txt after D2"}));
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    const auto &box = testutil::shownMessages()[0];
    EXPECT_EQ(box.text, QStringLiteral("英语口试结束，请按确定键返回！"));
    EXPECT_EQ(box.caption, QStringLiteral("Velmora，助您成功！"));
    EXPECT_EQ(box.icon, platform::MsgIcon::Warning);
    EXPECT_TRUE(f.recordings.isVisible()) << "the recordings window follows the end";
    EXPECT_TRUE(f.mainWindow.isVisible()) << "closing the test window shows the main window";
    EXPECT_TRUE(errors().isEmpty()) << errors().join("|").toStdString();
    // The window was closed by deleteLater, so it is freed only once deferred deletes run.
    Fixture::drain();
    EXPECT_FALSE(f.form) << "the test window is released after its close";
}

TEST_F(RunnerTest, SelectingALeafRunsFromTheRecordAfterItAndInnerNodesOnlyStop)
{
    Fixture f({rec("1", "a", 2, "t0.txt", 0, "D0"), rec("1", "a", 2, "t1.txt", 0, "D1"),
               rec("1", "b", 3, "p2.mp3", 0, "D2"), rec("1", "b", 2, "t3.txt", 0, "D3")});
    // The tree nests item, sub-item and record: item 1, sub-item b, then its first record.
    QTreeWidgetItem *leaf = f.form->treeview1->topLevelItem(0)->child(1)->child(0);
    ASSERT_EQ(leaf->text(0), "p2.mp3");
    f.form->treeview1->setCurrentItem(leaf);
    EXPECT_TRUE(f.form->ds1.Enabled);
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "D3");

    // Selecting t1.txt makes the next tick play p2.mp3, the record after it. The tick stays off
    // while that prompt plays.
    f.form->treeview1->setCurrentItem(f.form->treeview1->topLevelItem(0)->child(0)->child(1));
    f.tick();
    ASSERT_NE(f.fake.playing(media::BackendPurpose::Audio), nullptr);
    EXPECT_FALSE(f.form->timer->Enabled());
    // Selecting a section stops the prompt; the run goes on after it.
    f.form->treeview1->setCurrentItem(f.form->treeview1->topLevelItem(0)->child(0));
    EXPECT_FALSE(f.form->ds1.Enabled);
    EXPECT_EQ(f.fake.playing(media::BackendPurpose::Audio), nullptr);
    EXPECT_TRUE(f.form->timer->Enabled());
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "D3");
}

TEST_F(RunnerTest, OneRecordIsPerformedOnceAndAnEmptyManifestEndsAtTheFirstTick)
{
    {
        Fixture f({rec("1", "a", 2, "only.txt", 0, "Only")});
        // One item node, one sub-item node and one leaf.
        EXPECT_EQ(TreeFunc::NodeCount(f.form->treeview1), 3);
        f.tick();
        EXPECT_EQ(f.form->lbl1->text(), "Only");
        EXPECT_TRUE(testutil::shownMessages().empty());
        f.tick();
        EXPECT_EQ(testutil::shownMessages().size(), 1u);
        EXPECT_TRUE(f.form->closed());
    }
    {
        Fixture f({});
        // An empty manifest reports this error at construction, and the first tick ends the run.
        EXPECT_EQ(errors(), QStringList{"Invalid index."});
        f.tick();
        EXPECT_EQ(testutil::shownMessages().size(), 1u);
        EXPECT_TRUE(f.form->closed());
        EXPECT_FALSE(f.form->dsplaylist.Active());
        EXPECT_FALSE(f.form->timer2->Enabled());
    }
    {
        // No manifest at all: nothing runs until "播放下一项-->" switches the
        // tick on, and that tick ends the run.
        Fixture f({}, false);
        // The manifest is removed before the form exists, so the form opens with nothing to run.
        std::filesystem::remove(f.home.driveC() / "testtank" / "information.xml");
        f.create();
        EXPECT_FALSE(f.form->timer->Enabled());
        f.form->lblNext->click();
        EXPECT_TRUE(f.form->timer->Enabled());
        f.tick();
        EXPECT_EQ(testutil::shownMessages().size(), 1u);
    }
}

TEST_F(RunnerTest, RecordingPlaysTheAudioThenRecordsUntilTheAudioEnds)
{
    // The first record is the selected leaf, so the first tick performs the recording record.
    Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", 0, "q1.mp3", 0, "ignored", "ans1.wav", "key1.txt"),
               rec("1", "a", 2, "t2.txt", 0, "D2")});
    f.form->lbl1->setText("title");
    bool audioPlayingAtStart = false;
    // The hook runs when the recorder is started, capturing whether the audio was already playing
    // at that moment.
    f.log.onStart = [&] { audioPlayingAtStart = f.fake.playing(media::BackendPurpose::Audio) != nullptr; };
    f.tick();
    EXPECT_TRUE(audioPlayingAtStart) << "the audio starts before the recording";
    // The recorder is first told the answer path, built from the hint, and only then started.
    EXPECT_EQ(f.log.calls, (std::vector<QString>{"file c:\\recording\\ans1.wav", "start"}));
    EXPECT_EQ(f.fake.playing(media::BackendPurpose::Audio)->path(), tank("q1.mp3"));
    EXPECT_EQ(f.form->lbl1->text(), "title") << "a recording keeps the title";
    EXPECT_EQ(f.form->lblHint->text(), QStringLiteral("正在录音"));
    EXPECT_FALSE(f.form->lblHint->isHidden());
    EXPECT_FALSE(f.form->mlvl1->isHidden());
    EXPECT_FALSE(f.form->mlvl2->isHidden());
    EXPECT_FALSE(f.form->imgLogo->isHidden());
    EXPECT_TRUE(f.form->Labelprior->isHidden());
    EXPECT_TRUE(f.form->MediaPlayer->isHidden());
    EXPECT_FALSE(f.form->mmoContentMemo->isHidden());
    EXPECT_EQ(f.form->answerMemo->toPlainText(), "text of key1.txt");
    // The tick stays off until the audio ends, and the audio's end also stops the recording.
    EXPECT_FALSE(f.form->timer->Enabled());

    f.finishAudio();
    EXPECT_EQ(f.log.calls.back(), "stop") << "the end of the audio ends the recording";
    EXPECT_TRUE(f.form->timer->Enabled());
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "D2");
    // The next text record hides the level meters again and shows the previous button.
    EXPECT_TRUE(f.form->mlvl1->isHidden());
    EXPECT_FALSE(f.form->Labelprior->isHidden());
}

TEST_F(RunnerTest, VideoKindsPlayThroughTheGraphAtTheirVolumes)
{
    // Kind 1 records an answer while its video plays, and kind 6 plays a video with play and pause
    // buttons.
    Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", 1, "v1.mp4", 0, "", "ans.wav"),
               rec("1", "a", 6, "v2.mp4", 0, "Video")});
    f.tick();
    EXPECT_TRUE(f.form->fltrgrph1->Active());
    // The recorded video plays at graph volume 1, and the kind 6 video later plays at 10000.
    EXPECT_EQ(f.form->fltrgrph1->Volume(), 1);
    media::FakeBackend *video = f.fake.playing(media::BackendPurpose::Video);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->path(), tank("v1.mp4"));
    EXPECT_EQ(f.log.calls, (std::vector<QString>{"file c:\\recording\\ans.wav", "start"}));
    EXPECT_FALSE(f.form->vplayer1->isHidden());
    EXPECT_FALSE(f.form->TrackBar->isHidden());
    EXPECT_TRUE(f.form->mmoContentMemo->isHidden());
    f.finishVideo();
    EXPECT_EQ(f.log.calls.back(), "stop");
    EXPECT_TRUE(f.form->timer->Enabled());

    f.tick();
    EXPECT_EQ(f.form->fltrgrph1->Volume(), 10000);
    EXPECT_EQ(f.form->lblHint->text(), QStringLiteral("播放录像"));
    EXPECT_FALSE(f.form->btplay->isHidden());
    EXPECT_FALSE(f.form->btpause->isHidden());
    video = f.fake.playing(media::BackendPurpose::Video);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->path(), tank("v2.mp4"));
    f.form->btpause->click();
    EXPECT_EQ(f.fake.playing(media::BackendPurpose::Video), nullptr);
    EXPECT_FALSE(f.form->timer->Enabled()) << "the video buttons leave the tick alone";
    f.form->btplay->click();
    EXPECT_NE(f.fake.playing(media::BackendPurpose::Video), nullptr);
    // Only the first video's file, start and stop reach the recorder.
    EXPECT_EQ(f.log.calls.size(), 3u) << "the video buttons leave the recorder alone";
    EXPECT_TRUE(errors().isEmpty()) << errors().join("|").toStdString();
}

TEST_F(RunnerTest, PreviousReplaysTheCurrentPromptAndNextSkips)
{
    Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", 3, "p1.mp3", 0, "P1"), rec("1", "a", 2, "t2.txt", 0, "T2"),
               rec("1", "a", 2, "t3.txt", 0, "T3"), rec("1", "a", 2, "t4.txt", 0, "T4")});
    f.tick();
    media::FakeBackend *audio = f.fake.playing(media::BackendPurpose::Audio);
    ASSERT_NE(audio, nullptr);
    EXPECT_FALSE(f.form->MediaPlayer->isHidden());
    EXPECT_EQ(f.form->lblHint->text(), QStringLiteral("正在播音"));
    // Previous stops the prompt and turns the tick on. The next tick replays the same prompt from
    // position 0.
    f.form->Labelprior->click();
    EXPECT_EQ(f.fake.playing(media::BackendPurpose::Audio), nullptr) << "the prompt stops";
    EXPECT_TRUE(f.form->timer->Enabled());
    f.tick();
    ASSERT_NE(f.fake.playing(media::BackendPurpose::Audio), nullptr);
    EXPECT_EQ(f.fake.playing(media::BackendPurpose::Audio)->path(), tank("p1.mp3")) << "the same prompt again";
    EXPECT_EQ(f.fake.playing(media::BackendPurpose::Audio)->positionMs(), 0);

    // Next while a prompt plays: the record after it, one tick later.
    f.form->lblNext->click();
    EXPECT_EQ(f.fake.playing(media::BackendPurpose::Audio), nullptr);
    EXPECT_TRUE(f.form->timer->Enabled());
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "T2");
    // Next while a text shows (the tick is on): one record is skipped.
    f.form->lblNext->click();
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "T4");
    // A completion for a stopped prompt stops a recording but does not
    // advance the run.
    f.form->timer->setEnabled(false);
    f.form->MediaPlayerNotify();
    EXPECT_FALSE(f.form->timer->Enabled());
}

TEST_F(RunnerTest, UnknownKindRepeatsThePreviousKindAndStartsAsRecording)
{
    {
        // Nothing has been performed yet in this run, so the unknown kind 9 takes the reset
        // starting kind and records. The file type still reads 9.
        Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", 9, "q.mp3", 0, "", "a9.wav", "k.txt")});
        f.tick();
        EXPECT_EQ(TForm2::runValues().fileType, 9);
        EXPECT_EQ(TForm2::runValues().kind, TForm2::RecordAudioTimed);
        EXPECT_EQ(f.log.calls, (std::vector<QString>{"file c:\\recording\\a9.wav", "start"}));
    }
    {
        // The kind carries over between records and between runs.
        Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", 2, "t1.txt", 0, "T1"), rec("1", "a", 7, "t2.txt", 0, "T2")});
        f.tick();
        f.tick();
        EXPECT_EQ(f.form->lbl1->text(), "T2");
        EXPECT_EQ(f.form->mmoContentMemo->toPlainText(), "text of t2.txt");
    }
    // This third fixture lives in the same test, so -1 takes the second run's last kind, text.
    Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", -1, "t1.txt", 0, "again")});
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "again") << "performed as the previous run's last kind";
}

TEST_F(RunnerTest, FailuresEndTheTickAndTheRunGoesOn)
{
    // The fixture leaves the "missing" names uncreated, so each of these records fails in its own
    // way.
    Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", 3, "missing.mp3", 0, "Bad audio"),
               rec("1", "a", 2, "missing.txt", 0, "Bad text"), rec("1", "a", 0, "q.mp3", 0, "", "r.wav", "missing.k"),
               rec("1", "a", 2, "t4.txt", 0, "T4")});
    f.tick();
    // Shown errors get a trailing period added to the message.
    EXPECT_EQ(errors(), QStringList{QString::fromLatin1(TMediaPlayer::kFileNotFound) + "."});
    EXPECT_TRUE(f.form->timer->Enabled()) << "the next record follows a second later";
    testutil::clearShown();
    f.tick();
    EXPECT_EQ(errors(), QStringList{"Cannot open file \"c:\\testtank\\missing.txt\". No such file or directory."});
    EXPECT_TRUE(f.form->timer->Enabled());
    testutil::clearShown();
    // The reference answer is missing: audio and recording carry on, the
    // tick stays on.
    f.tick();
    // Only the reference answer failed, so the tick stays on even though the audio plays. In the
    // normal recording case it would be off.
    EXPECT_EQ(errors().size(), 1);
    EXPECT_TRUE(f.log.recording);
    EXPECT_NE(f.fake.playing(media::BackendPurpose::Audio), nullptr);
    EXPECT_TRUE(f.form->timer->Enabled());
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "T4");
}

TEST_F(RunnerTest, BadFieldsAndAFailingRecorderAreShown)
{
    Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", 2, "t1.txt"), rec("1", "a", 0, "q.mp3", 0, "", "r.wav", "k.txt"),
               rec("1", "a", 2, "t3.txt", 0, "T3")});
    // A non-numeric PlayTime in the second record.
    {
        // The form keeps its dataset, so rewriting the manifest and reopening the dataset changes
        // the records it reads.
        auto rows = std::vector<Row>{rec("1", "a", 2, "0.txt"), rec("1", "a", 2, "t1.txt", 0, "T1")};
        rows[1].playTime = "soon";
        testutil::writeFile(f.home.driveC() / "testtank" / "information.xml", manifest::packet(rows));
        f.form->dsplaylist.Close();
        f.form->dsplaylist.Open();
        f.tick();
        // The bad PlayTime stops the record before its description is shown.
        EXPECT_EQ(errors(), QStringList{"'soon' is not a valid integer value."});
        EXPECT_NE(f.form->lbl1->text(), "T1");
    }
    testutil::clearShown();
    testutil::writeFile(f.home.driveC() / "testtank" / "information.xml",
                        manifest::packet({rec("1", "a", 2, "0.txt"), rec("1", "a", 0, "q.mp3", 0, "", "r.wav", "k.txt"),
                                          rec("1", "a", 2, "t3.txt", 0, "T3")}));
    f.form->dsplaylist.Close();
    f.form->dsplaylist.Open();
    // A recorder that throws on start shows the message as an error, but the audio and the tick
    // carry on.
    f.log.onStart = [] { throw std::runtime_error("No wave audio recording device found"); };
    f.tick();
    EXPECT_EQ(errors(), QStringList{"No wave audio recording device found."});
    EXPECT_NE(f.fake.playing(media::BackendPurpose::Audio), nullptr) << "the audio plays on";
    EXPECT_TRUE(f.form->timer->Enabled());
    f.tick();
    EXPECT_EQ(f.form->lbl1->text(), "T3");
}

TEST_F(RunnerTest, PreparationCountsDownAndWaitsItsTime)
{
    // PlayTime is in milliseconds. The 30000 case shows 29 after one countdown fire, so 500 counts
    // down from 0 seconds and the label keeps its text.
    Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", 5, "1p", 500, "Prep"), rec("1", "a", 5, "2p", -5, "Neg"),
               rec("1", "a", 5, "3p", 30000, "Long"), rec("1", "a", 2, "t4.txt", 0, "After")});
    QElapsedTimer t;
    t.start();
    f.tick();
    // The wait runs inside the tick, so the tick returns only after 500 ms.
    EXPECT_GE(t.elapsed(), 500);
    EXPECT_EQ(f.form->lbl1->text(), "Prep");
    EXPECT_EQ(f.form->lblHint->text(), QStringLiteral("准备时间"));
    EXPECT_EQ(f.form->dclabel->text(), QStringLiteral("准备时间")) << "a countdown of 0 leaves the label";
    EXPECT_FALSE(f.form->dclabel->isHidden());
    EXPECT_TRUE(f.form->timer->Enabled());
    f.form->timer2->fire();
    // Once the count is at 0, a further fire switches the countdown timer off.
    EXPECT_FALSE(f.form->timer2->Enabled());

    t.restart();
    f.tick();
    EXPECT_LT(t.elapsed(), 400) << "a negative time ends the wait at once";
    EXPECT_TRUE(f.form->timer->Enabled());

    // Thirty seconds: the countdown ticks run inside the wait; closing the
    // window ends it without waiting the rest.
    QStringList shown;
    // The zero-delay timer runs inside the wait's event loop. It fires the countdown 31 times: 30
    // steps reach 0 and the 31st stays at 0 with the timer off. It then closes the window, which
    // ends the wait early.
    QTimer::singleShot(0, f.form, [&] {
        for (int i = 0; i < 31; ++i) {
            f.form->timer2->fire();
            shown << f.form->dclabel->text();
        }
        EXPECT_FALSE(f.form->timer2->Enabled());
        f.form->close();
    });
    t.restart();
    f.tick();
    EXPECT_LT(t.elapsed(), 10000);
    ASSERT_EQ(shown.size(), 31);
    EXPECT_EQ(shown.front(), QStringLiteral("29秒"));
    EXPECT_EQ(shown[29], QStringLiteral("0秒"));
    EXPECT_EQ(shown[30], QStringLiteral("0秒"));
    // The window is closed, but the object is not freed while the tick that owns the wait is still
    // on the stack.
    ASSERT_TRUE(f.form) << "released only once the tick has returned";
    EXPECT_TRUE(f.form->closed());
    EXPECT_FALSE(f.form->timer->Enabled()) << "a closed window's wait leaves the tick off";
    Fixture::drain();
    EXPECT_FALSE(f.form);
}

TEST_F(RunnerTest, NextInsideAPreparationWaitRunsTheNextRecordThere)
{
    Fixture f({rec("1", "a", 2, "0.txt"), rec("1", "a", 5, "1p", 60000, "Prep"), rec("1", "a", 2, "t2.txt", 0, "T2")});
    // This also runs inside the one-minute wait. Next turns the tick on, and the nested ticks
    // perform T2, repeat the last record and end the run before the outer tick returns.
    QTimer::singleShot(0, f.form, [&] {
        f.form->lblNext->click();           // tick off during the wait: switched on
        EXPECT_TRUE(f.form->timer->Enabled());
        f.tick();                           // the next record runs inside the wait
        EXPECT_EQ(f.form->lbl1->text(), "T2");
        f.tick();                           // last record again
        f.tick();                           // the end: the window closes
    });
    QElapsedTimer t;
    t.start();
    f.tick();
    EXPECT_LT(t.elapsed(), 10000);
    EXPECT_EQ(testutil::shownMessages().size(), 1u);
    Fixture::drain();
    EXPECT_FALSE(f.form);
}

TEST_F(RunnerTest, FontChangeRestartsAtTheSecondRecord)
{
    Fixture f({rec("1", "a", 2, "0.txt", 0, "T0"), rec("1", "a", 2, "t1.txt", 0, "T1"),
               rec("1", "a", 3, "p2.mp3", 0, "P2"), rec("1", "a", 2, "t3.txt", 0, "T3")});
    // Two ticks reach p2.mp3, so a prompt is playing when the font is changed.
    f.tick();
    f.tick();
    media::FakeBackend *audio = f.fake.playing(media::BackendPurpose::Audio);
    ASSERT_NE(audio, nullptr);
    QFont chosen("Arial");
    chosen.setPixelSize(40);
    bool pausedDuringDialog = false;
    // The scripted dialog runs while the prompt is paused and the dataset is closed. It picks a
    // 40-pixel font and a dark red text colour.
    platform::TFontDialog::setScript([&](platform::TFontDialog &d) {
        pausedDuringDialog = !audio->isPlaying();
        EXPECT_FALSE(f.form->MediaPlayer->isHidden());
        EXPECT_FALSE(f.form->dsplaylist.Active());
        EXPECT_EQ(d.Color, QColor(Qt::black)) << "the dialog starts from the text's colour";
        d.Font = chosen;
        d.Color = QColor(128, 0, 0);
        return true;
    });
    f.form->Button1->click();
    platform::TFontDialog::setScript(nullptr);
    EXPECT_TRUE(pausedDuringDialog);
    EXPECT_TRUE(audio->isPlaying()) << "the prompt resumes after the dialog";
    EXPECT_TRUE(f.form->MediaPlayer->isHidden());
    EXPECT_EQ(f.form->mmoContentMemo->font().pixelSize(), 40);
    EXPECT_EQ(f.form->mmoContentMemo->palette().color(QPalette::Text), QColor(128, 0, 0));
    EXPECT_TRUE(f.form->timer->Enabled());
    f.tick();
    // After the font change the run restarts: the next tick performs the second record, t1.txt.
    EXPECT_EQ(f.form->lbl1->text(), "T1");
}

TEST_F(RunnerTest, ReferenceAnswerFollowsTheCheckBox)
{
    Fixture f({rec("1", "a", 2, "0.txt")});
    f.form->RzCheckBox1->show();
    // Each click toggles the reference-answer memo.
    f.form->RzCheckBox1->click();
    EXPECT_FALSE(f.form->answerMemo->isHidden());
    f.form->RzCheckBox1->click();
    EXPECT_TRUE(f.form->answerMemo->isHidden());
}

TEST_F(RunnerTest, ShowingTheWindowDeletesThePreviousAnswersAndHidesTheMainWindow)
{
    Fixture f({rec("1", "a", 2, "0.txt")});
    const auto rec = f.home.driveC() / "recording";
    testutil::writeFile(rec / "old1.wav", "x");
    testutil::writeFile(rec / "old2.txt", "x");
    std::filesystem::create_directories(rec / "keep");
    testutil::writeFile(rec / "keep" / "inner.wav", "x");
    f.mainWindow.show();
    // Showing the window deletes only the files directly in c:\recording; subfolders and their
    // contents stay.
    f.form->show();
    EXPECT_FALSE(std::filesystem::exists(rec / "old1.wav"));
    EXPECT_FALSE(std::filesystem::exists(rec / "old2.txt"));
    EXPECT_TRUE(std::filesystem::exists(rec / "keep" / "inner.wav")) << "folders are not deleted";
    EXPECT_FALSE(f.mainWindow.isVisible());
    // Closing the window stops what plays and shows the main window.
    f.form->close();
    EXPECT_TRUE(f.mainWindow.isVisible());
    EXPECT_FALSE(f.form->dsplaylist.Active());
}
