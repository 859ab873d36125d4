#include "StoreFixtures.h"
#include "history/store/Schema.h"
#include "history/store/SqlStore.h"

#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace history;
using testutil::sampleRun;

namespace {

// Every test runs against the embedded store and against a real server.
class SqlStoreTest : public ::testing::TestWithParam<ConnectionUrl::Kind>
{
protected:
    void SetUp() override
    {
        if (GetParam() == ConnectionUrl::Kind::Sqlite) {
            m_url = QStringLiteral("sqlite://") + m_dir.path() + QStringLiteral("/history/runs.db");
        } else {
            QString why;
            testutil::PgServer *server = testutil::sharedServer(&why);
            ASSERT_NE(server, nullptr) << why.toStdString();
            m_url = testutil::freshDatabase(*server);
        }
        m_store = openStore();
        ASSERT_NE(m_store, nullptr);
    }

    std::unique_ptr<SqlStore> openStore(SqlStore::Schema schema = SqlStore::Schema::Upgrade, QString *error = nullptr)
    {
        QString problem;
        auto store = SqlStore::open(*ConnectionUrl::parse(m_url, nullptr), schema, &problem);
        if (error)
            *error = problem;
        else
            EXPECT_NE(store, nullptr) << problem.toStdString();
        return store;
    }

    int count(const QString &table)
    {
        QSqlQuery q(m_store->database());
        EXPECT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM ") + table));
        return q.next() ? q.value(0).toInt() : -1;
    }

    QTemporaryDir m_dir;
    QString m_url;
    std::unique_ptr<SqlStore> m_store;
};

void expectSameRun(const RunRecord &got, const RunRecord &want)
{
    EXPECT_EQ(got.id, want.id);
    EXPECT_EQ(got.packageFile, want.packageFile);
    EXPECT_EQ(got.testTitle, want.testTitle);
    EXPECT_EQ(got.manifestHash, want.manifestHash);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.started, want.started);
    EXPECT_EQ(got.ended, want.ended);
    EXPECT_EQ(got.interrupted, want.interrupted);
    EXPECT_EQ(got.studentName, want.studentName);
    EXPECT_EQ(got.studentNumber, want.studentNumber);
    ASSERT_EQ(got.answers.size(), want.answers.size());
    for (int i = 0; i < got.answers.size(); ++i) {
        const AnswerRecord &a = got.answers[i], &b = want.answers[i];
        EXPECT_EQ(a.rowId, b.rowId);
        EXPECT_EQ(a.playHint, b.playHint);
        EXPECT_EQ(a.title, b.title);
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_DOUBLE_EQ(a.seconds, b.seconds);
        EXPECT_EQ(a.sha256, b.sha256);
        EXPECT_EQ(a.size, b.size);
        EXPECT_EQ(a.scored, b.scored);
        EXPECT_EQ(a.score, b.score);
        EXPECT_EQ(a.details, b.details);
        EXPECT_EQ(a.missedWords, b.missedWords);
    }
}

} // namespace

TEST_P(SqlStoreTest, RunComesBackWithEveryFieldAndByteIdenticalAnswers)
{
    QList<QByteArray> files;
    RunRecord run = sampleRun(3, 70000, &files);
    run.answers[1].scored = true;
    run.answers[1].score = 87;
    run.answers[1].details = QStringLiteral("{\"missed\":[\"museum\"]}");
    run.answers[1].missedWords = {QStringLiteral("museum"), QStringLiteral("science")};
    run.answers[2].scored = true; // scored, but without a reference
    bool written = false;
    ASSERT_TRUE(m_store->addRun(run, files, &written)) << m_store->error().toStdString();
    EXPECT_TRUE(written);

    // A second connection, as another window would open.
    std::unique_ptr<SqlStore> other = openStore();
    const QList<RunRecord> runs = other->runs();
    ASSERT_EQ(runs.size(), 1);
    expectSameRun(runs[0], run);
    EXPECT_EQ(runs[0].total(), 87);
    for (int i = 0; i < files.size(); ++i) {
        EXPECT_EQ(other->answerBytes(run.id, run.answers[i].rowId), files[i]) << i;
        EXPECT_EQ(other->answerFile(run.id, i), files[i]) << i;
    }
    EXPECT_TRUE(other->answerBytes(run.id, 999).isEmpty());
    EXPECT_TRUE(other->answerBytes(QUuid::createUuid(), run.answers[0].rowId).isEmpty());
}

TEST_P(SqlStoreTest, KeepingARunAgainWritesNothingTwiceButAddsNewScores)
{
    QList<QByteArray> files;
    RunRecord run = sampleRun(2, 5000, &files, 7);
    ASSERT_TRUE(m_store->addRun(run, files));
    run.answers[0].scored = true;
    run.answers[0].score = 40;
    run.studentName = QStringLiteral("冒名");
    bool written = true;
    ASSERT_TRUE(m_store->addRun(run, files, &written));
    EXPECT_FALSE(written);
    EXPECT_EQ(count(QStringLiteral("runs")), 1);
    EXPECT_EQ(count(QStringLiteral("answers")), 2);
    EXPECT_EQ(count(QStringLiteral("answer_files")), 2);
    const RunRecord back = *m_store->run(run.id);
    EXPECT_EQ(back.studentName, QStringLiteral("张三7")); // the first copy stays
    EXPECT_EQ(back.answers[0].score, 40);

    // An answer's first score stays; a second one changes nothing.
    AnswerRecord later;
    later.scored = true;
    later.score = 99;
    EXPECT_TRUE(m_store->addScore(run.id, 0, later));
    EXPECT_EQ(m_store->run(run.id)->answers[0].score, 40);
    EXPECT_TRUE(m_store->addScore(run.id, 1, later));
    EXPECT_EQ(m_store->run(run.id)->answers[1].score, 99);
    EXPECT_EQ(m_store->run(run.id)->total(), 139);
}

TEST_P(SqlStoreTest, ARunWithoutTitleHashOrStudentIsKeptWithEmptyTexts)
{
    RunRecord run;
    run.id = QUuid::createUuid();
    run.started = QDateTime::currentDateTimeUtc();
    AnswerRecord a;
    a.rowId = 1;
    a.playHint = QStringLiteral("a.wav");
    a.size = 3;
    run.answers << a;
    ASSERT_TRUE(m_store->addRun(run, {QByteArray("abc")})) << m_store->error().toStdString();
    const RunRecord back = *m_store->run(run.id);
    EXPECT_TRUE(back.manifestHash.isEmpty());
    EXPECT_TRUE(back.answers[0].sha256.isEmpty());
    EXPECT_EQ(m_store->answerBytes(run.id, 1), QByteArray("abc"));
}

TEST_P(SqlStoreTest, AFailedRunLeavesNothingBehind)
{
    QList<QByteArray> files;
    RunRecord run = sampleRun(3, 3000, &files, 3);
    files[2].chop(1); // its size no longer matches: the write fails on the last answer
    EXPECT_FALSE(m_store->addRun(run, files));
    EXPECT_FALSE(m_store->error().isEmpty());
    EXPECT_EQ(count(QStringLiteral("runs")), 0);
    EXPECT_EQ(count(QStringLiteral("answers")), 0);
    EXPECT_EQ(count(QStringLiteral("answer_files")), 0);
    // The connection is usable afterwards.
    files.clear();
    ASSERT_TRUE(m_store->addRun(sampleRun(1, 100, &files, 4), files)) << m_store->error().toStdString();
}

TEST_P(SqlStoreTest, RunsAreListedNewestFirstAndFilteredByTestAndDate)
{
    QList<QUuid> ids;
    for (int seed = 1; seed <= 6; ++seed) {
        QList<QByteArray> files;
        const RunRecord run = sampleRun(1, 200, &files, seed);
        ids << run.id;
        ASSERT_TRUE(m_store->addRun(run, files));
    }
    const QList<RunRecord> all = m_store->runs();
    ASSERT_EQ(all.size(), 6);
    EXPECT_EQ(all[0].id, ids[5]);
    EXPECT_EQ(all[5].id, ids[0]);
    // Seeds 3 and 6 share a title ("英语口试 0").
    const QList<RunRecord> one = m_store->runs(QStringLiteral("英语口试 0"));
    ASSERT_EQ(one.size(), 2);
    EXPECT_EQ(one[0].id, ids[5]);
    const QDateTime since = QDateTime::fromSecsSinceEpoch(1760000000 + 4 * 3600, Qt::UTC);
    const QList<RunRecord> recent = m_store->runs(QString(), since);
    ASSERT_EQ(recent.size(), 3); // seeds 4, 5 and 6
    EXPECT_EQ(m_store->runs(QStringLiteral("英语口试 0"), since).size(), 1);
    EXPECT_TRUE(m_store->runs(QStringLiteral("没有这个试题")).isEmpty());
}

TEST_P(SqlStoreTest, RemovingARunRemovesItsAnswersFilesScoresAndQueueEntry)
{
    QList<QByteArray> files;
    RunRecord run = sampleRun(2, 1000, &files, 2);
    run.answers[0].scored = true;
    run.answers[0].score = 10;
    ASSERT_TRUE(m_store->addRun(run, files));
    ASSERT_TRUE(m_store->queue(run.id));
    files.clear();
    const RunRecord other = sampleRun(1, 1000, &files, 5);
    ASSERT_TRUE(m_store->addRun(other, files));

    ASSERT_TRUE(m_store->removeRun(run.id)) << m_store->error().toStdString();
    EXPECT_EQ(count(QStringLiteral("runs")), 1);
    EXPECT_EQ(count(QStringLiteral("answers")), 1);
    EXPECT_EQ(count(QStringLiteral("answer_files")), 1);
    EXPECT_EQ(count(QStringLiteral("answer_scores")), 0);
    EXPECT_EQ(count(QStringLiteral("outbox")), 0);
    EXPECT_FALSE(m_store->removeRun(run.id));
    EXPECT_EQ(m_store->error(), QStringLiteral("cannot delete the run: it is not in the store"));
}

TEST_P(SqlStoreTest, AnAnswerIsFoundByNameAndBytesInTheNewestRun)
{
    QList<QByteArray> files;
    RunRecord older = sampleRun(2, 800, &files, 1);
    ASSERT_TRUE(m_store->addRun(older, files));
    RunRecord newer = older;
    newer.id = QUuid::createUuid();
    newer.started = older.started.addDays(1);
    ASSERT_TRUE(m_store->addRun(newer, files));
    const auto found = m_store->findAnswer(older.answers[1].playHint, older.answers[1].sha256);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->first, newer.id);
    EXPECT_EQ(found->second, 1);
    EXPECT_FALSE(m_store->findAnswer(older.answers[1].playHint, older.answers[0].sha256));
    EXPECT_FALSE(m_store->findAnswer(QStringLiteral("other.wav"), older.answers[1].sha256));
}

TEST_P(SqlStoreTest, OutboxKeepsARunQueuedAgainWhileItWasBeingSent)
{
    QList<QByteArray> files;
    const RunRecord run = sampleRun(1, 100, &files);
    ASSERT_TRUE(m_store->addRun(run, files));
    ASSERT_TRUE(m_store->queue(run.id));
    const auto first = m_store->pending();
    ASSERT_EQ(first.size(), 1);
    ASSERT_TRUE(m_store->queue(run.id)); // a score arrives during the upload
    ASSERT_TRUE(m_store->markSent(run.id, first[0].second));
    EXPECT_EQ(m_store->pendingCount(), 1);
    const auto second = m_store->pending();
    ASSERT_TRUE(m_store->markSent(run.id, second[0].second));
    EXPECT_EQ(m_store->pendingCount(), 0);
}

TEST_P(SqlStoreTest, AnOlderStoreIsUpgradedAndKeepsItsRuns)
{
    m_store.reset();
    // An empty database, brought to version 1 only.
    if (GetParam() == ConnectionUrl::Kind::Sqlite) {
        m_url = QStringLiteral("sqlite://") + m_dir.path() + QStringLiteral("/old.db");
    } else {
        m_url = testutil::freshDatabase(*testutil::sharedServer(nullptr));
    }
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(GetParam() == ConnectionUrl::Kind::Sqlite ? "QSQLITE" : "QPSQL",
                                                    QStringLiteral("old"));
        const ConnectionUrl u = *ConnectionUrl::parse(m_url, nullptr);
        db.setDatabaseName(u.kind == ConnectionUrl::Kind::Sqlite ? u.path : u.database);
        db.setHostName(u.host);
        db.setPort(u.port);
        db.setUserName(u.user);
        ASSERT_TRUE(db.open());
        QString error;
        ASSERT_TRUE(migrate(db, &error, 1)) << error.toStdString();
        EXPECT_EQ(schemaVersion(db, &error), 1);
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO runs (id, test_title, mode, started) VALUES"
                                          " ('3f1c0d7e-0000-4000-8000-000000000001', '旧', 'exam', '2026-01-02T03:04:05.000Z')")));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("old"));

    // A student's login may not upgrade: the store is refused with a message.
    QString error;
    EXPECT_EQ(openStore(SqlStore::Schema::CheckOnly, &error), nullptr);
    EXPECT_EQ(error, QStringLiteral("练习记录的数据库版本 1 比本程序旧（需要版本 2），请技术人员运行 qvtp server init 升级。"));

    m_store = openStore();
    ASSERT_NE(m_store, nullptr);
    EXPECT_EQ(schemaVersion(m_store->database(), &error), kSchemaVersion);
    const QList<RunRecord> runs = m_store->runs();
    ASSERT_EQ(runs.size(), 1);
    EXPECT_EQ(runs[0].testTitle, QStringLiteral("旧"));
    EXPECT_EQ(runs[0].started, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    EXPECT_TRUE(m_store->queue(runs[0].id)); // the outbox of version 2 is there
}

TEST_P(SqlStoreTest, ANewerStoreIsRefusedWithAClearMessage)
{
    QSqlQuery q(m_store->database());
    ASSERT_TRUE(q.exec(QStringLiteral("UPDATE schema_version SET version = 7")));
    q.finish();
    m_store.reset();
    for (SqlStore::Schema schema : {SqlStore::Schema::Upgrade, SqlStore::Schema::CheckOnly}) {
        QString error;
        EXPECT_EQ(openStore(schema, &error), nullptr);
        EXPECT_EQ(error, QStringLiteral("练习记录的数据库版本 7 比本程序新（本程序最高读写版本 2），请更新本程序。"));
    }
    QString error;
    EXPECT_EQ(openRunSource(m_url, &error), nullptr);
    EXPECT_TRUE(error.contains(QStringLiteral("比本程序新")));
}

INSTANTIATE_TEST_SUITE_P(Backends, SqlStoreTest,
                         ::testing::Values(ConnectionUrl::Kind::Sqlite, ConnectionUrl::Kind::Postgres),
                         [](const auto &info) {
                             return info.param == ConnectionUrl::Kind::Sqlite ? std::string("Sqlite")
                                                                              : std::string("Postgres");
                         });

TEST(ConnectionUrlTest, UrlsOfBothKindsAndTheirMistakes)
{
    auto pg = ConnectionUrl::parse(QStringLiteral("postgresql://room%2012:s%40cret@db.school.example:6543/quenvar"), nullptr);
    ASSERT_TRUE(pg);
    EXPECT_EQ(pg->kind, ConnectionUrl::Kind::Postgres);
    EXPECT_EQ(pg->user, QStringLiteral("room 12"));
    EXPECT_EQ(pg->password, QStringLiteral("s@cret"));
    EXPECT_EQ(pg->host, QStringLiteral("db.school.example"));
    EXPECT_EQ(pg->port, 6543);
    EXPECT_EQ(pg->database, QStringLiteral("quenvar"));
    EXPECT_EQ(pg->display(), QStringLiteral("postgresql://room 12@db.school.example:6543/quenvar"));
    auto socket = ConnectionUrl::parse(QStringLiteral("postgres://t@/quenvar?host=/run/postgresql"), nullptr);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->host, QStringLiteral("/run/postgresql"));
    EXPECT_EQ(socket->port, 5432);
    auto lite = ConnectionUrl::parse(QStringLiteral("sqlite:///srv/quenvar/runs.db"), nullptr);
    ASSERT_TRUE(lite);
    EXPECT_EQ(lite->path, QStringLiteral("/srv/quenvar/runs.db"));
    QString error;
    EXPECT_FALSE(ConnectionUrl::parse(QStringLiteral("mysql://x@y/z"), &error));
    EXPECT_EQ(error, QStringLiteral("not a store URL (sqlite:///path or postgresql://user@host/database): mysql://x@y/z"));
    EXPECT_FALSE(ConnectionUrl::parse(QStringLiteral("postgresql://x@y/"), &error));
    EXPECT_FALSE(ConnectionUrl::parse(QStringLiteral("sqlite://relative.db"), &error));
}

TEST(ConnectionUrlTest, EnvironmentWinsOverTheUsersFileWhichWinsOverTheSystemFile)
{
    QTemporaryDir dir;
    auto write = [](const QString &path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    const QString system = dir.path() + QStringLiteral("/etc/quenvar.conf");
    write(system, "[database]\nurl=postgresql://room@server/quenvar\n");
    qputenv("QUENVAR_SYSTEM_CONF", system.toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/home")).toLocal8Bit());
    qunsetenv("QUENVAR_DATABASE");
    EXPECT_EQ(configuredUrl(), QStringLiteral("postgresql://room@server/quenvar"));
    write(dir.path() + QStringLiteral("/home/quenvar/quenvar.conf"), "[database]\nurl=none\n");
    EXPECT_EQ(configuredUrl(), QString()); // switched off for this user
    qputenv("QUENVAR_DATABASE", "sqlite:///tmp/x.db");
    EXPECT_EQ(configuredUrl(), QStringLiteral("sqlite:///tmp/x.db"));
    qunsetenv("QUENVAR_DATABASE");
    qunsetenv("QUENVAR_SYSTEM_CONF");
    qunsetenv("XDG_CONFIG_HOME");
}
