/*
 * Runs the history store against the shared PostgreSQL server, set up as it would be in a computer
 * room. SetUp makes a fresh database, initialises it with initServer from the admin URL, and adds
 * two student logins and a teacher login. The tests check what each role may do, both through
 * SqlStore and through raw SQL, and that initialising can be repeated. They also check that
 * sendPending and the Outbox move runs from a local SQLite store to the server exactly once, even
 * across a server stop. The last test checks which store openRunSource picks for each login.
 */
#include "StoreFixtures.h"
#include "history/store/Outbox.h"
#include "history/store/ServerSetup.h"
#include "history/store/SqlStore.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

using namespace history;
using testutil::PgServer;
using testutil::sampleRun;

namespace {

class ServerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        m_server = testutil::sharedServer(&why);
        ASSERT_NE(m_server, nullptr) << why.toStdString();
        // The server is shared and the outage test stops it, so a server found stopped is started
        // before the fresh database is made.
        if (!m_server->running())
            ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
        m_admin = testutil::freshDatabase(*m_server);
        QString error;
        // initServer makes the quenvar_student and quenvar_teacher roles ready, and the logins
        // below join them, so it must run first.
        ASSERT_TRUE(initServer(m_admin, &error)) << error.toStdString();
        // Roles are cluster-wide, so the DO block below, testing only for ann, creates all three
        // logins once for every test and database.
        m_database = m_admin.section(QChar('/'), -1);
        // Logins of a computer room: two students and a teacher.
        m_server->psql(QStringLiteral("DO $$ BEGIN"
                                      " IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'ann') THEN"
                                      "  CREATE ROLE ann LOGIN IN ROLE quenvar_student;"
                                      "  CREATE ROLE bob LOGIN IN ROLE quenvar_student;"
                                      "  CREATE ROLE tina LOGIN IN ROLE quenvar_teacher;"
                                      " END IF; END $$"));
    }

    QString url(const QString &role) const
    {
        // Logins connect over TCP with trust authentication, so the role name is all the URL
        // needs.
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(role).arg(m_server->port()).arg(m_database);
    }

    std::unique_ptr<SqlStore> login(const QString &role)
    {
        QString error;
        // CheckOnly, as a login that may not change the schema would open it; EXPECT rather than
        // ASSERT lets the helper return null for the caller to check.
        auto store = SqlStore::open(*ConnectionUrl::parse(url(role), nullptr), SqlStore::Schema::CheckOnly, &error);
        EXPECT_NE(store, nullptr) << error.toStdString();
        return store;
    }

    // What the database says to one statement of a login.
    static std::string attempt(SqlStore &store, const QString &sql)
    {
        QSqlQuery q(store.database());
        // Success gives the affected row count. Failure gives only the first line of the server's
        // message, dropping DETAIL or HINT lines, so the tests can compare it whole.
        if (q.exec(sql))
            return QStringLiteral("done, %1 rows").arg(q.numRowsAffected()).toStdString();
        return q.lastError().databaseText().section(QChar('\n'), 0, 0).trimmed().toStdString();
    }

    QString adminScalar(const QString &sql)
    {
        bool ok = false;
        const QString out = m_server->psql(sql, &ok, m_database);
        // A failed query marks the test failed but still returns psql's output, which then fails
        // the caller's comparison.
        EXPECT_TRUE(ok) << out.toStdString();
        return out;
    }

    PgServer *m_server = nullptr;
    QString m_admin;
    QString m_database;
};

} // namespace

TEST_F(ServerTest, AStudentCannotReadChangeOrDeleteAnotherStudentsRun)
{
    auto ann = login(QStringLiteral("ann"));
    auto bob = login(QStringLiteral("bob"));
    ASSERT_TRUE(ann && bob);
    QList<QByteArray> files;
    // The run is ann's. The server records the uploading login in uploaded_by, which the test
    // never sets.
    RunRecord run = sampleRun(2, 4000, &files, 11);
    run.answers[0].scored = true;
    run.answers[0].score = 70;
    ASSERT_TRUE(ann->addRun(run, files)) << ann->error().toStdString();
    const QString id = run.id.toString(QUuid::WithoutBraces);
    EXPECT_EQ(adminScalar(QStringLiteral("SELECT uploaded_by FROM runs")), QStringLiteral("ann"));

    // Reading, changing and deleting fail in the database, for every table.
    for (const QString &table : {QStringLiteral("runs"), QStringLiteral("answers"), QStringLiteral("answer_files"),
                                 QStringLiteral("answer_scores")}) {
        // bob has no SELECT on any of the four tables, so the refusal is a privilege error, not a
        // row filter.
        EXPECT_EQ(attempt(*bob, QStringLiteral("SELECT * FROM ") + table),
                  "ERROR:  permission denied for table " + table.toStdString())
            << table.toStdString();
        // runs is keyed by id, the other tables by run_id.
        EXPECT_EQ(attempt(*bob, QStringLiteral("DELETE FROM %1 WHERE %2 = '%3'")
                                .arg(table, table == QLatin1String("runs") ? "id" : "run_id", id)),
                  "ERROR:  permission denied for table " + table.toStdString())
            << table.toStdString();
    }
    EXPECT_EQ(attempt(*bob, QStringLiteral("UPDATE runs SET student_name = 'x' WHERE id = '%1'").arg(id)),
              "ERROR:  permission denied for table runs");
    EXPECT_EQ(attempt(*bob, QStringLiteral("UPDATE answer_scores SET score = 100")),
              "ERROR:  permission denied for table answer_scores");
    EXPECT_EQ(attempt(*bob, QStringLiteral("TRUNCATE runs CASCADE")),
              "ERROR:  permission denied for table runs");
    // Nor her own: a student's login only adds.
    EXPECT_EQ(attempt(*ann, QStringLiteral("DELETE FROM runs")), "ERROR:  permission denied for table runs");
    // The program's own reading is refused too.
    EXPECT_TRUE(bob->runs().isEmpty());
    // runs() comes back empty on refusal, with the reason left in error().
    EXPECT_TRUE(bob->error().contains(QStringLiteral("permission denied")));
    EXPECT_TRUE(bob->answerBytes(run.id, run.answers[0].rowId).isEmpty());
    EXPECT_FALSE(bob->removeRun(run.id));

    // Adding to her run, or uploading in her name, fails as well.
    EXPECT_EQ(attempt(*bob, QStringLiteral("INSERT INTO answer_scores (run_id, seq, score) VALUES ('%1', 1, 100)").arg(id)),
              "ERROR:  new row violates row-level security policy for table \"answer_scores\"");
    // These inserts pass the privilege check but are refused by row-level security, because the
    // row names a run that is not bob's.
    EXPECT_EQ(attempt(*bob, QStringLiteral("INSERT INTO answers (run_id, seq, row_id, play_hint, sha256, size)"
                                           " VALUES ('%1', 5, 1, 'x.wav', '', 0)")
                                .arg(id)),
              "ERROR:  new row violates row-level security policy for table \"answers\"");
    // Claiming uploaded_by = 'ann' from bob's login is refused the same way.
    EXPECT_EQ(attempt(*bob, QStringLiteral("INSERT INTO runs (id, started, uploaded_by) VALUES ('x', 'y', 'ann')")),
              "ERROR:  new row violates row-level security policy for table \"runs\"");
    // Sending her run id again (as a replay would) changes nothing.
    RunRecord forged = run;
    forged.studentName = QStringLiteral("bob");
    forged.answers[0].scored = false;
    bool written = true;
    // addRun reports success for a run id already on the server but sets written to false; the
    // existing rows stay as ann sent them.
    EXPECT_TRUE(bob->addRun(forged, files, &written));
    EXPECT_FALSE(written);
    EXPECT_EQ(adminScalar(QStringLiteral("SELECT student_name || ' ' || uploaded_by FROM runs")),
              run.studentName + QStringLiteral(" ann"));
    // coalesce would show an unscored row as -1; only seq 0 with 70 is there, so the forged
    // unscoring did not apply.
    EXPECT_EQ(adminScalar(QStringLiteral("SELECT string_agg(seq || ':' || coalesce(score, -1), ',' ORDER BY seq) FROM answer_scores")),
              QStringLiteral("0:70"));

    // The teacher reads everything, the bytes included, and changes nothing.
    auto tina = login(QStringLiteral("tina"));
    const QList<RunRecord> seen = tina->runs();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen[0].studentName, run.studentName);
    EXPECT_EQ(tina->answerBytes(run.id, run.answers[1].rowId), files[1]);
    // The teacher's login reads but writes nothing: delete and insert are both refused.
    EXPECT_EQ(attempt(*tina, QStringLiteral("DELETE FROM runs")), "ERROR:  permission denied for table runs");
    EXPECT_EQ(attempt(*tina, QStringLiteral("INSERT INTO runs (id, started) VALUES ('t', 'x')")),
              "ERROR:  permission denied for table runs");
}

TEST_F(ServerTest, InitialisingAgainChangesNothingAndKeepsTheRuns)
{
    auto ann = login(QStringLiteral("ann"));
    QList<QByteArray> files;
    const RunRecord run = sampleRun(1, 500, &files, 2);
    ASSERT_TRUE(ann->addRun(run, files));
    QString error, report;
    // A second init over existing data succeeds and reports the schema version and roles again.
    ASSERT_TRUE(initServer(m_admin, &error, &report)) << error.toStdString();
    EXPECT_TRUE(report.endsWith(QStringLiteral("schema version 2, roles quenvar_student and quenvar_teacher ready\n")));
    EXPECT_EQ(adminScalar(QStringLiteral("SELECT count(*) FROM runs")), QStringLiteral("1"));
    // A student's login cannot initialise.
    EXPECT_FALSE(initServer(url(QStringLiteral("ann")), &error));
    EXPECT_FALSE(initServer(QStringLiteral("sqlite:///tmp/x.db"), &error));
    EXPECT_EQ(error, QStringLiteral("a server is a postgresql:// URL"));
}

TEST_F(ServerTest, OutboxSendsEachRunOnceAndScoresAddedLater)
{
    QTemporaryDir dir;
    // A local SQLite store stands for the student machine's own store; runs go there first and are
    // queued for sending.
    const ConnectionUrl local = *ConnectionUrl::parse(QStringLiteral("sqlite://") + dir.path() + "/runs.db", nullptr);
    auto mine = SqlStore::open(local, SqlStore::Schema::Upgrade, nullptr);
    auto server = login(QStringLiteral("ann"));
    ASSERT_TRUE(mine && server);
    QList<RunRecord> runs;
    QList<QList<QByteArray>> bytes;
    for (int seed = 1; seed <= 3; ++seed) {
        QList<QByteArray> files;
        runs << sampleRun(2, 30000, &files, seed);
        bytes << files;
        ASSERT_TRUE(mine->addRun(runs.last(), files));
        ASSERT_TRUE(mine->queue(runs.last().id));
    }
    // The first run reached the server before, but its acknowledgement was
    // lost: the outbox sends it again.
    ASSERT_TRUE(server->copyRun(runs[0], *mine));

    // Run 0 is already on the server, yet sent is 3 and the server still holds 3 runs, not 4: a
    // run found there counts as sent and leaves the queue.
    SendResult r = sendPending(*mine, *server);
    EXPECT_EQ(r.sent, 3);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(adminScalar(QStringLiteral("SELECT count(*) FROM runs")), QStringLiteral("3"));
    // Three runs with two answer files each: 6.
    EXPECT_EQ(adminScalar(QStringLiteral("SELECT count(*) FROM answer_files")), QStringLiteral("6"));

    AnswerRecord scored;
    scored.scored = true;
    scored.score = 55;
    scored.missedWords = {QStringLiteral("library")};
    // A score added later to run 1's answer with seq 1 is queued again and goes as one more send.
    ASSERT_TRUE(mine->addScore(runs[1].id, 1, scored));
    ASSERT_TRUE(mine->queue(runs[1].id));
    r = sendPending(*mine, *server);
    EXPECT_EQ(r.sent, 1);
    // Still 6 answers: the resend adds the score without adding answer rows again.
    EXPECT_EQ(adminScalar(QStringLiteral("SELECT count(*) FROM answers")), QStringLiteral("6"));
    EXPECT_EQ(adminScalar(QStringLiteral("SELECT score || ' ' || missed_words FROM answer_scores")),
              QStringLiteral("55 library"));

    // Every answer on the server, looked up by run and seq, hashes to the value of the bytes made
    // locally.
    for (int i = 0; i < runs.size(); ++i)
        for (int a = 0; a < bytes[i].size(); ++a)
            EXPECT_EQ(adminScalar(QStringLiteral("SELECT encode(sha256(bytes), 'hex') FROM answer_files"
                                                 " WHERE run_id = '%1' AND seq = %2")
                                      .arg(runs[i].id.toString(QUuid::WithoutBraces))
                                      .arg(a)),
                      testutil::sha(bytes[i][a]));
}

// The server goes away in the middle of the uploads and comes back: every
// run arrives exactly once, every answer byte-identical.
TEST_F(ServerTest, ServerStoppedDuringUploadsEveryRunArrivesOnceIntact)
{
    QTemporaryDir dir;
    const ConnectionUrl local = *ConnectionUrl::parse(QStringLiteral("sqlite://") + dir.path() + "/runs.db", nullptr);
    // Keyed as run-id:seq, to match the rows the query at the end builds.
    QHash<QString, QString> checksums; // run:seq -> sha256
    // 40 runs of 3 answers make 120 files, enough that the server can be stopped while some runs
    // have not yet arrived.
    constexpr int kRuns = 40;
    {
        // The scope closes this store before the Outbox opens its own on the same file.
        auto mine = SqlStore::open(local, SqlStore::Schema::Upgrade, nullptr);
        ASSERT_NE(mine, nullptr);
        for (int seed = 1; seed <= kRuns; ++seed) {
            QList<QByteArray> files;
            const RunRecord run = sampleRun(3, 400000, &files, seed);
            ASSERT_TRUE(mine->addRun(run, files));
            ASSERT_TRUE(mine->queue(run.id));
            for (int a = 0; a < files.size(); ++a)
                checksums.insert(run.id.toString(QUuid::WithoutBraces) + QChar(':') + QString::number(a),
                                 testutil::sha(files[a]));
        }
    }
    Outbox outbox(local, *ConnectionUrl::parse(url(QStringLiteral("ann")), nullptr));
    // Back-off from 100 ms up to 800 ms, so retries come quickly once the server is back.
    outbox.setBackoff(std::chrono::milliseconds(100), std::chrono::milliseconds(800));
    outbox.start();

    // Returns -1 when psql fails, as it does while the server is stopped, which keeps the wait
    // loops going.
    auto serverRuns = [&] {
        bool ok = false;
        const QString n = m_server->psql(QStringLiteral("SELECT count(*) FROM runs"), &ok, m_database);
        return ok ? n.toInt() : -1;
    };
    // Stop the server once some runs are there and others are not. The
    // waits are bounded only so that a fault fails instead of hanging.
    for (int i = 0; i < 3000 && serverRuns() < 3; ++i)
        QThread::msleep(20);
    ASSERT_GE(serverRuns(), 3) << outbox.lastError().toStdString();
    // An immediate stop, as a crash would, cuts any upload under way.
    ASSERT_TRUE(m_server->stopImmediately()) << m_server->error().toStdString();
    // The outbox fails and backs off while the server is away.
    for (int i = 0; i < 3000 && outbox.lastError().isEmpty(); ++i)
        QThread::msleep(20);
    ASSERT_FALSE(outbox.lastError().isEmpty());
    // Some runs are still pending while the server is away.
    EXPECT_GT(outbox.lastPending(), 0);
    // 1.5 s is longer than the 800 ms ceiling, so the outbox fails more than once before the
    // server returns.
    QThread::msleep(1500);
    ASSERT_TRUE(m_server->start()) << m_server->error().toStdString();
    // Up to 6000 × 20 ms = 120 s for the queue to empty.
    for (int i = 0; i < 6000 && outbox.lastPending() != 0; ++i)
        QThread::msleep(20);
    outbox.stop();
    EXPECT_EQ(outbox.lastPending(), 0) << outbox.lastError().toStdString();

    EXPECT_EQ(serverRuns(), kRuns);
    // As many distinct ids as rows, so no run was inserted twice.
    EXPECT_EQ(adminScalar(QStringLiteral("SELECT count(DISTINCT id) FROM runs")), QString::number(kRuns));
    // One line per answer file, as run:seq=hash, split on the newlines of psql's -At output.
    const QStringList rows = adminScalar(QStringLiteral("SELECT run_id || ':' || seq || '=' || encode(sha256(bytes), 'hex')"
                                                        " FROM answer_files ORDER BY 1"))
                                 .split(QChar('\n'));
    // 120 rows for 120 local files: none missing and none doubled.
    ASSERT_EQ(rows.size(), checksums.size());
    for (const QString &row : rows)
        EXPECT_EQ(row.section(QChar('='), 1), checksums.value(row.section(QChar('='), 0, 0))) << row.toStdString();
    auto mine = SqlStore::open(local, SqlStore::Schema::Upgrade, nullptr);
    // The local queue is empty too, so nothing would be sent again.
    EXPECT_EQ(mine->pendingCount(), 0);
}

TEST_F(ServerTest, TheRecordsWindowsStoreIsTheServerForATeacherAndTheMachineForAStudent)
{
    auto ann = login(QStringLiteral("ann"));
    ASSERT_TRUE(ann);
    QList<QByteArray> files;
    const RunRecord run = sampleRun(1, 3000, &files, 5);
    ASSERT_TRUE(ann->addRun(run, files)) << ann->error().toStdString();

    QTemporaryDir data;
    // The old value is kept for restoring, and the temporary folder gives the machine's store a
    // fresh, empty place.
    const QByteArray oldData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    QString error;

    qputenv("QUENVAR_DATABASE", url(QStringLiteral("tina")).toUtf8());
    // openRunSource picks the store from QUENVAR_DATABASE; for the teacher it is the server, which
    // holds ann's run.
    std::unique_ptr<RunSource> teacher = openRunSource({}, &error);
    ASSERT_NE(teacher, nullptr) << error.toStdString();
    const QList<RunRecord> classRuns = teacher->runs();
    ASSERT_EQ(classRuns.size(), 1);
    EXPECT_EQ(classRuns[0].id, run.id);

    // A student's login reads nothing on the server: the window reads the
    // machine's own store, which holds the student's runs.
    qputenv("QUENVAR_DATABASE", url(QStringLiteral("ann")).toUtf8());
    std::unique_ptr<RunSource> student = openRunSource({}, &error);
    ASSERT_NE(student, nullptr) << error.toStdString();
    // The machine's store here is the empty one under the temporary data folder, so no runs are
    // seen.
    EXPECT_TRUE(student->runs().isEmpty());

    // A server that cannot be reached leaves the window on the machine's store.
    qputenv("QUENVAR_DATABASE", "postgresql://tina@127.0.0.1:1/nowhere");
    // Nothing answers on port 1 here, yet openRunSource still returns a store: the empty one on
    // the machine.
    std::unique_ptr<RunSource> away = openRunSource({}, &error);
    ASSERT_NE(away, nullptr) << error.toStdString();
    EXPECT_TRUE(away->runs().isEmpty());

    qunsetenv("QUENVAR_DATABASE");
    qputenv("XDG_DATA_HOME", oldData);
}
