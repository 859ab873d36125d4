/*
 * Checks history::RunKeeper against a SQLite store in a temporary folder. beginRun opens a run for
 * a recordings folder, the test writes answer files as the test window would, and endRun, a later
 * beginRun or scored() records them. Each check reopens the store through store(), so it sees only
 * what reached the database. The cut-off and killed cases show that a run never ended is collected
 * when the next run begins, including files written after it stopped. waveSeconds is checked on
 * its own at the end.
 */
#include "StoreFixtures.h"
#include "history/store/RunKeeper.h"
#include "history/store/SqlStore.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

using namespace history;
namespace fs = std::filesystem;

namespace {

// The shipped sample as the installed test: four answers.
const fs::path kTest = QUENVAR_SOURCE_DIR "/assets/sample";

class RunKeeperTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test gets its own temporary folder, so recordings and the store never carry over
        // between tests.
        m_recordings = fs::path(m_dir.path().toStdString()) / "recording";
        fs::create_directories(m_recordings);
        m_storePath = m_dir.path() + QStringLiteral("/history/runs.db");
    }

    // Parent folders are created so that names with a folder part, such as extra/stray.wav, can be
    // written; the ASSERT ends only this helper, not the test.
    void writeAnswer(const QString &name, const QByteArray &bytes)
    {
        const fs::path path = m_recordings / name.toStdString();
        fs::create_directories(path.parent_path());
        QFile f(QString::fromStdString(path.string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    // The test window's first show empties the folder after beginRun.
    void emptyRecordings()
    {
        // directory_iterator does not descend, so subfolders and files in them, like
        // extra/stray.wav, survive the emptying.
        for (const auto &e : fs::directory_iterator(m_recordings))
            if (!e.is_directory())
                fs::remove(e.path());
    }

    std::unique_ptr<SqlStore> store()
    {
        // The parse result is dereferenced unchecked, and a new store is opened on each call,
        // reading the file the keeper writes.
        return SqlStore::open(*ConnectionUrl::parse(QStringLiteral("sqlite://") + m_storePath, nullptr),
                              SqlStore::Schema::Upgrade, nullptr);
    }

    QTemporaryDir m_dir;
    fs::path m_recordings;
    QString m_storePath;
};

} // namespace

TEST_F(RunKeeperTest, AFinishedRunKeepsItsAnswersInRecordOrderWithTheirRecords)
{
    RunKeeper keeper(QString(), m_storePath);
    keeper.packageInstalled(QStringLiteral("/media/usb/样题.qvtp"));
    keeper.beginRun({QStringLiteral("exam"), {}, {}}, m_recordings, kTest);
    // Anything written before this would be removed, so only the answers below belong to the run.
    emptyRecordings();
    // Three seconds by the waveSeconds expectations below: 11155*3+90 = 33555 bytes.
    const QByteArray retell = testutil::waveBytes(11155 * 3 + 90, 1);
    writeAnswer(QStringLiteral("第3部分_复述.wav"), retell);
    writeAnswer(QStringLiteral("第1部分_朗读.wav"), testutil::waveBytes(5000, 2));
    writeAnswer(QStringLiteral("extra/stray.wav"), "not a wave");
    ASSERT_TRUE(keeper.endRun(m_recordings, kTest, true)) << keeper.problem().toStdString();
    EXPECT_FALSE(keeper.currentRun());
    // The window's close after the end finds nothing more to keep.
    EXPECT_TRUE(keeper.endRun(m_recordings, kTest, false));

    const QList<RunRecord> runs = store()->runs();
    ASSERT_EQ(runs.size(), 1);
    const RunRecord &run = runs[0];
    EXPECT_EQ(run.mode, QStringLiteral("exam"));
    EXPECT_FALSE(run.interrupted);
    EXPECT_TRUE(run.ended.isValid());
    EXPECT_EQ(run.packageFile, QStringLiteral("样题.qvtp"));
    EXPECT_FALSE(run.testTitle.isEmpty());
    EXPECT_EQ(run.manifestHash.size(), 32);
    // The reading answer comes first though it was written after the retelling, so the order is
    // not the order of writing; the file that is not a wave comes last.
    ASSERT_EQ(run.answers.size(), 3);
    EXPECT_EQ(run.answers[0].playHint, QStringLiteral("第1部分_朗读.wav"));
    EXPECT_EQ(run.answers[0].kind, QStringLiteral("reading"));
    EXPECT_EQ(run.answers[1].playHint, QStringLiteral("第3部分_复述.wav"));
    EXPECT_EQ(run.answers[1].kind, QStringLiteral("unreferenced"));
    EXPECT_GT(run.answers[1].rowId, run.answers[0].rowId);
    EXPECT_DOUBLE_EQ(run.answers[1].seconds, 3.0);
    EXPECT_EQ(run.answers[2].playHint, QStringLiteral("extra/stray.wav"));
    EXPECT_EQ(run.answers[2].rowId, 0);
    EXPECT_EQ(store()->answerBytes(run.id, run.answers[1].rowId), retell);

    // The next run finds everything kept: no interrupted run appears.
    keeper.beginRun({QStringLiteral("practice"), {}, {}}, m_recordings, kTest);
    // Still one run: the finished run left nothing for beginRun to collect as interrupted.
    EXPECT_EQ(store()->runs().size(), 1);
}

TEST_F(RunKeeperTest, ScoresJoinTheKeptAnswerWithTheSameNameAndBytes)
{
    RunKeeper keeper(QString(), m_storePath);
    keeper.beginRun({QStringLiteral("practice"), {}, {}}, m_recordings, kTest);
    writeAnswer(QStringLiteral("第2部分_问题1.wav"), testutil::waveBytes(3000, 5));
    // After endRun the file stays in the folder; scored() is matched against it by play hint and
    // by its bytes.
    ASSERT_TRUE(keeper.endRun(m_recordings, kTest, true));

    platform::ScoredAnswer scored;
    scored.file = m_recordings / "第2部分_问题1.wav";
    scored.playHint = QStringLiteral("第2部分_问题1.wav");
    scored.score = 64;
    scored.details = QStringLiteral("{\"score\":64}");
    scored.missedWords = {QStringLiteral("Science"), QStringLiteral("Museum")};
    EXPECT_TRUE(keeper.scored(scored));
    const RunRecord run = store()->runs().first();
    EXPECT_EQ(run.answers[0].score, 64);
    EXPECT_EQ(run.answers[0].missedWords, scored.missedWords);
    // With one answer scored 64, the run's total is 64.
    EXPECT_EQ(run.total(), 64);

    // An answer restored from an archive was never a kept run's answer.
    writeAnswer(QStringLiteral("第2部分_问题1.wav"), testutil::waveBytes(3000, 6));
    // Same name, different bytes (seed 6 against 5): no kept answer matches, so scored() returns
    // false.
    EXPECT_FALSE(keeper.scored(scored));
}

TEST_F(RunKeeperTest, AnswersOfARunThatWasCutOffAreKeptBeforeTheNextRunEmptiesTheFolder)
{
    {
        // This keeper goes out of scope without endRun, leaving the run open in the store.
        RunKeeper keeper(QString(), m_storePath);
        keeper.beginRun({QStringLiteral("exam"), QStringLiteral("李四"), QStringLiteral("07")}, m_recordings, kTest);
        writeAnswer(QStringLiteral("第1部分_朗读.wav"), testutil::waveBytes(4000, 1));
        // No endRun: the power went.
    }
    // Written after the keeper is gone, this file still ends up in the cut-off run, as answers[1].
    const QByteArray second = testutil::waveBytes(2000, 2);
    writeAnswer(QStringLiteral("第2部分_问题1.wav"), second);
    RunKeeper next(QString(), m_storePath);
    // beginRun first collects the open run with every answer now in the folder, then starts the
    // new run.
    next.beginRun({QStringLiteral("practice"), {}, {}}, m_recordings, kTest);
    const QList<RunRecord> runs = store()->runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(runs[0].interrupted);
    EXPECT_FALSE(runs[0].ended.isValid());
    EXPECT_EQ(runs[0].mode, QStringLiteral("exam"));
    EXPECT_EQ(runs[0].studentName, QStringLiteral("李四"));
    EXPECT_EQ(runs[0].studentNumber, QStringLiteral("07"));
    ASSERT_EQ(runs[0].answers.size(), 2);
    EXPECT_EQ(store()->answerBytes(runs[0].id, runs[0].answers[1].rowId), second);
    // The new run is under way with an id of its own.
    ASSERT_TRUE(next.currentRun());
    EXPECT_NE(*next.currentRun(), runs[0].id);
}

// The program is killed during a run (a child process stands for it: it
// starts a run, records two answers and waits to be killed); started
// again, the next run keeps the killed run's answers first.
TEST_F(RunKeeperTest, KilledDuringARunItsAnswersAreInTheStoreAfterTheNextStart)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child takes the store path, the recordings folder and the test folder as its three
    // arguments, in that order.
    child.start(QStringLiteral(QUENVAR_RUN_CHILD),
                {m_storePath, QString::fromStdString(m_recordings.string()), QString::fromStdString(kTest.string())});
    ASSERT_TRUE(child.waitForStarted());
    // The child prints "recording" only after both answers are written, so the kill comes after
    // the files exist; the 60 s limit only keeps a fault from hanging.
    ASSERT_TRUE(child.waitForReadyRead(60000));
    EXPECT_EQ(child.readLine().trimmed(), QByteArray("recording"));
    ::kill(pid_t(child.processId()), SIGKILL);
    ASSERT_TRUE(child.waitForFinished());
    // SIGKILL gives the keeper no chance to end the run, and Qt reports it as a crash exit.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);

    RunKeeper started(QString(), m_storePath);
    started.beginRun({QStringLiteral("practice"), {}, {}}, m_recordings, kTest);
    emptyRecordings(); // what the show handler does next
    const QList<RunRecord> runs = store()->runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_TRUE(runs[0].interrupted);
    EXPECT_EQ(runs[0].mode, QStringLiteral("exam"));
    ASSERT_EQ(runs[0].answers.size(), 2);
    // The bytes match the child's waveBytes(9000, 1) and waveBytes(9000, 2), in that order.
    EXPECT_EQ(store()->answerBytes(runs[0].id, runs[0].answers[0].rowId), testutil::waveBytes(9000, 1));
    EXPECT_EQ(store()->answerBytes(runs[0].id, runs[0].answers[1].rowId), testutil::waveBytes(9000, 2));
}

TEST(WaveSecondsTest, LengthFromTheHeaderAndFromWhatIsThere)
{
    // Size 11155*2+90 = 22400 bytes reads as 2.0 seconds.
    EXPECT_DOUBLE_EQ(waveSeconds(testutil::waveBytes(11155 * 2 + 90, 1)), 2.0);
    // A header never finished (size 0) counts the bytes present.
    QByteArray cut = testutil::waveBytes(11155 + 90, 1);
    // In a WAV header the four bytes after the "data" tag hold the chunk's length; zeroing them
    // leaves only the bytes present to count.
    cut.replace(cut.indexOf("data") + 4, 4, QByteArray(4, '\0'));
    EXPECT_DOUBLE_EQ(waveSeconds(cut), 1.0);
    // Four bytes with no header to read, and 100 bytes of 'x' that are not a RIFF file, both give
    // 0.
    EXPECT_EQ(waveSeconds("RIFF"), 0);
    EXPECT_EQ(waveSeconds(QByteArray(100, 'x')), 0);
}
