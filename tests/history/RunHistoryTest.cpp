/*
 * Drives the class-mode path end to end against the shared PostgreSQL server. The qvtp command
 * initialises a fresh database, and a student login is granted the student role. Then
 * app::RunHistory, attached to a window, answers platform run events: it asks for the student's
 * name, keeps the run and sends it in the background. The prompt is replaced by a lambda, and the
 * store URL and data folder come from environment variables. The prompt and QUENVAR_DATABASE are
 * put back at the end.
 */
#include "StoreFixtures.h"
#include "Qvtp.h"
#include "app/RunHistory.h"
#include "history/store/RunKeeper.h"
#include "history/store/ServerSetup.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <gtest/gtest.h>

#include <sstream>

namespace {

class RunHistoryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString why;
        m_server = testutil::sharedServer(&why);
        ASSERT_NE(m_server, nullptr) << why.toStdString();
        m_admin = testutil::freshDatabase(*m_server);
        // The database name is the last path part of the admin URL; scalar() and the room12 URL
        // below both use it.
        m_database = m_admin.section(QChar('/'), -1);
        // Roles belong to the whole cluster, not to one database, so room12 may already exist from
        // an earlier test; the DO block creates it only when missing.
        m_server->psql(QStringLiteral("DO $$ BEGIN IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'room12')"
                                      " THEN CREATE ROLE room12 LOGIN; END IF; END $$"));
    }

    // The ok flag of psql is dropped, so a failed query yields an empty string that fails the
    // comparison or keeps a wait loop going.
    QString scalar(const QString &sql) const { return m_server->psql(sql, nullptr, m_database); }

    testutil::PgServer *m_server = nullptr;
    QString m_admin;
    QString m_database;
};

} // namespace

// The technician's command prepares the server; the program in class mode
// asks the student's name, keeps the run and sends it, and its status line
// says what waits.
TEST_F(RunHistoryTest, ClassModeAsksTheStudentKeepsTheRunAndSendsIt)
{
    std::ostringstream out, err;
    ASSERT_EQ(qvtp::run({"server", "init", m_admin.toStdString()}, out, err), 0) << err.str();
    EXPECT_NE(out.str().find("roles quenvar_student and quenvar_teacher ready"), std::string::npos);
    std::ostringstream out2, err2;
    EXPECT_EQ(qvtp::run({"server", "init", "mysql://x@y/z"}, out2, err2), 1);
    EXPECT_EQ(err2.str(), "qvtp server init: not a store URL (sqlite:///path or postgresql://user@host/database): "
                          "mysql://x@y/z\n");
    // The grant has to follow the server init above, which is what makes quenvar_student ready;
    // room12 then writes as a student.
    m_server->psql(QStringLiteral("GRANT quenvar_student TO room12"));

    const QString url = QStringLiteral("postgresql://room12@127.0.0.1:%1/%2").arg(m_server->port()).arg(m_database);
    qputenv("QUENVAR_DATABASE", url.toUtf8());
    QTemporaryDir data;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    int asked = 0;
    // The lambda stands in for the dialog. The first call names the student; the second returns
    // false before touching start, so any name found in the second start was put there before the
    // prompt ran.
    app::RunHistory::studentPrompt() = [&asked](QWidget *, platform::RunStart &start) {
        ++asked;
        if (asked == 2)
            return false; // the student cancels the second time
        start.studentName = QStringLiteral("王五");
        start.studentNumber = QStringLiteral("12");
        return true;
    };
    {
        QWidget main;
        main.resize(800, 600);
        app::RunHistory history;
        history.attach(&main);
        ASSERT_TRUE(history.keeper().classMode());
        ASSERT_NE(history.statusLine(), nullptr);
        // Nothing is pending yet, so the status line already shows the all-uploaded text that the
        // test waits to see again after the send.
        EXPECT_EQ(history.statusLine()->text(), QStringLiteral("练习记录已全部上传到学校的服务器"));

        platform::RunEvents &events = platform::runEvents();
        platform::RunStart start{QStringLiteral("exam"), {}, {}};
        ASSERT_TRUE(events.starting(start));
        EXPECT_EQ(start.studentName, QStringLiteral("王五"));
        // Built under the temporary XDG_DATA_HOME set above.
        const std::filesystem::path recordings = std::filesystem::path(data.path().toStdString()) / "quenvar" / "recording";
        std::filesystem::create_directories(recordings);
        events.beforeAnswersCleared(recordings);
        const QByteArray answer = testutil::waveBytes(20000, 9);
        QFile f(QString::fromStdString((recordings / "第1部分_朗读.wav").string()));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(answer);
        f.close();
        events.ended(recordings, true);

        // The outbox sends it in the background; the status line follows.
        for (int i = 0; i < 1500 && scalar(QStringLiteral("SELECT count(*) FROM runs")) != QLatin1String("1"); ++i)
            QThread::msleep(20);
        // uploaded_by is room12, the login in the store URL; the test never sets it on the run.
        EXPECT_EQ(scalar(QStringLiteral("SELECT student_name || ' ' || student_number || ' ' || mode || ' ' || uploaded_by"
                                        " FROM runs")),
                  QStringLiteral("王五 12 exam room12"));
        EXPECT_EQ(scalar(QStringLiteral("SELECT encode(sha256(bytes), 'hex') FROM answer_files")), testutil::sha(answer));
        // Unlike the wait above, this one spins the event loop, which the status line needs in
        // order to change while the test runs.
        for (int i = 0; i < 500 && history.statusLine()->text() != QStringLiteral("练习记录已全部上传到学校的服务器"); ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_EQ(history.statusLine()->text(), QStringLiteral("练习记录已全部上传到学校的服务器"));

        platform::RunStart second{QStringLiteral("practice"), {}, {}};
        EXPECT_FALSE(events.starting(second));
        // The name asked last is offered again.
        EXPECT_EQ(second.studentName, QStringLiteral("王五"));
    }
    EXPECT_FALSE(platform::runEvents().ended); // removed with the history
    app::RunHistory::studentPrompt() = app::askStudent;
    qunsetenv("QUENVAR_DATABASE");
}
