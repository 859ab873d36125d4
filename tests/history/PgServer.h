#pragma once

#include <QString>
#include <QStringList>

// A private PostgreSQL server for tests and benchmarks: initdb and pg_ctl
// in a temporary folder, listening on a free port of 127.0.0.1 and on a
// socket in a folder of its own, stopped and removed at the end. The
// server refuses to run as root, so under root (CI) its programs run as the
// unprivileged user "nobody". Trust authentication: any login may connect
// as any role, which is what the privilege tests need.
namespace testutil {

class PgServer
{
public:
    PgServer();
    ~PgServer();
    PgServer(const PgServer &) = delete;
    PgServer &operator=(const PgServer &) = delete;

    // Creates the cluster and the database "quenvar" and starts the server;
    // false with error() when that fails.
    bool setUp();
    bool start();
    // Stops at once, as a crash would (the next start recovers).
    bool stopImmediately();
    [[nodiscard]] bool running() const { return m_running; }

    [[nodiscard]] int port() const { return m_port; }
    [[nodiscard]] QString folder() const { return m_root; }
    // postgresql://ROLE@127.0.0.1:PORT/quenvar
    [[nodiscard]] QString url(const QString &role = QStringLiteral("postgres")) const;
    // Runs SQL through psql as the superuser; the output of -At, or
    // nullopt-like empty with ok false on failure.
    QString psql(const QString &sql, bool *ok = nullptr, const QString &database = QStringLiteral("quenvar")) const;
    // The server's log, for failure messages.
    [[nodiscard]] QString log() const;
    [[nodiscard]] QString error() const { return m_error; }
    // The server's binaries.
    [[nodiscard]] static QString bin(const QString &program);
    // The postmaster's process id while it runs.
    [[nodiscard]] qint64 postmasterPid() const;

private:
    bool run(const QString &program, const QStringList &args, bool asServerUser);

    QString m_root;
    int m_port = 0;
    bool m_running = false;
    QString m_error;
};

} // namespace testutil
