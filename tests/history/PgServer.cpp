/*
 * Runs a throwaway PostgreSQL server for tests. The constructor creates a private temporary
 * folder. `setUp` initialises a cluster in `data/`, starts it on a free loopback port with its
 * Unix socket and log in `sockets/`, and creates the `quenvar` database. `url` and `psql` are only
 * meaningful after `setUp` has succeeded. When the process runs as root, the server tools are run
 * through setpriv as nobody. The destructor stops a running server and deletes the whole folder.
 */
#include "PgServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace testutil {

namespace {

// Binding to port 0 makes the kernel choose a free port, which `getsockname` then reads back. The
// function returns 0 if either call fails.
int freePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

} // namespace

QString PgServer::bin(const QString &program)
{
    // Checks the Debian-style install paths from newest to oldest. If none exists, it returns the
    // bare name, which `QProcess` then looks up on `PATH`.
    for (const char *v : {"17", "16", "15", "14", "13"}) {
        const QString path = QStringLiteral("/usr/lib/postgresql/%1/bin/%2").arg(QLatin1String(v), program);
        if (QFile::exists(path))
            return path;
    }
    return program;
}

PgServer::PgServer()
{
    // Under root the folder must be reachable by "nobody": not below a
    // private temporary folder.
    QByteArray pattern = (::geteuid() == 0 ? QByteArray("/tmp") : QDir::tempPath().toLocal8Bit()) + "/quenvar-pg-XXXXXX";
    // `mkdtemp` rewrites the XXXXXX part of the pattern in place. If it fails, `m_root` stays
    // empty, and `setUp` reports that.
    if (::mkdtemp(pattern.data()))
        m_root = QString::fromLocal8Bit(pattern);
}

PgServer::~PgServer()
{
    if (m_running)
        stopImmediately();
    if (!m_root.isEmpty())
        QDir(m_root).removeRecursively();
}

// Output is merged into one channel so the error text holds both streams. A tool that runs longer
// than two minutes, crashes or exits non-zero all count as failure.
bool PgServer::run(const QString &program, const QStringList &args, bool asServerUser)
{
    QProcess p;
    QString exe = program;
    QStringList all = args;
    if (asServerUser && ::geteuid() == 0) {
        // The server will not run as root.
        exe = QStringLiteral("setpriv");
        all = QStringList{QStringLiteral("--reuid=nobody"), QStringLiteral("--regid=nogroup"),
                          QStringLiteral("--clear-groups"), QStringLiteral("--")} +
              QStringList{program} + args;
    }
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, all);
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2").arg(program, QString::fromLocal8Bit(p.readAll()));
        return false;
    }
    return true;
}

bool PgServer::setUp()
{
    if (m_root.isEmpty()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString data = m_root + QStringLiteral("/data");
    const QString sockets = m_root + QStringLiteral("/sockets");
    QDir().mkpath(data);
    QDir().mkpath(sockets);
    // The root folder gets mode 0755 so that nobody can traverse it. The data folder gets mode
    // 0700, because PostgreSQL requires a private data directory.
    QFile::setPermissions(m_root, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                      QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::geteuid() == 0) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody || ::chown(data.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0 ||
            ::chown(sockets.toLocal8Bit().constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand the data folder to nobody");
            return false;
        }
    }
    // The port is chosen before initdb, and `start` then reads it from `m_port`.
    m_port = freePort();
    if (!run(bin(QStringLiteral("initdb")),
             {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-A"),
              QStringLiteral("trust"), QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
              QStringLiteral("-N")},
             true))
        return false;
    if (!start())
        return false;
    bool ok = false;
    // This connects to the `postgres` database, because `quenvar` does not exist until this
    // statement has run.
    psql(QStringLiteral("CREATE DATABASE quenvar"), &ok, QStringLiteral("postgres"));
    return ok;
}

bool PgServer::start()
{
    const QString options =
        QStringLiteral("-p %1 -k %2/sockets -c listen_addresses=127.0.0.1 -c fsync=off -c full_page_writes=off"
                       " -c max_connections=200 -c shared_buffers=32MB")
            .arg(m_port)
            .arg(m_root);
    // `-w -t 60` makes pg_ctl wait up to 60 seconds until the server accepts connections.
    m_running = run(bin(QStringLiteral("pg_ctl")),
                    {QStringLiteral("-D"), m_root + QStringLiteral("/data"), QStringLiteral("-l"),
                     m_root + QStringLiteral("/sockets/server.log"), QStringLiteral("-w"), QStringLiteral("-t"),
                     QStringLiteral("60"), QStringLiteral("-o"), options, QStringLiteral("start")},
                    true);
    return m_running;
}

bool PgServer::stopImmediately()
{
    // Immediate mode halts the server without a shutdown checkpoint. `m_running` is cleared only
    // if pg_ctl succeeds.
    const bool ok = run(bin(QStringLiteral("pg_ctl")),
                        {QStringLiteral("-D"), m_root + QStringLiteral("/data"), QStringLiteral("-m"),
                         QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")},
                        true);
    if (ok)
        m_running = false;
    return ok;
}

QString PgServer::url(const QString &role) const
{
    // Clients connect over TCP to the loopback port, whereas `psql` uses the Unix socket.
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/quenvar").arg(role).arg(m_port);
}

QString PgServer::psql(const QString &sql, bool *ok, const QString &database) const
{
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(bin(QStringLiteral("psql")),
            {QStringLiteral("-h"), m_root + QStringLiteral("/sockets"), QStringLiteral("-p"), QString::number(m_port),
             QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"), database, QStringLiteral("-v"),
             QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-At"), QStringLiteral("-c"), sql});
    const bool done = p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (ok)
        *ok = done;
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    // On failure, stderr is appended to the output so the caller sees psql's error.
    return done ? out : out + QString::fromUtf8(p.readAllStandardError());
}

QString PgServer::log() const
{
    QFile f(m_root + QStringLiteral("/sockets/server.log"));
    // Only the last 4000 bytes are returned. A missing log gives an empty string.
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll().right(4000)) : QString();
}

qint64 PgServer::postmasterPid() const
{
    QFile f(m_root + QStringLiteral("/data/postmaster.pid"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The first line of `postmaster.pid` is the server's PID. The function returns 0 when the file
    // is absent.
    return f.readLine().trimmed().toLongLong();
}

} // namespace testutil
