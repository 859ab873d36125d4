/*
 * Defines the store's tables as versioned lists of SQL statements and applies them to a SQLite or
 * PostgreSQL connection. migrate reads the stored version through schemaVersion and skips every
 * migration at or below it. Each later migration, up to upTo, runs in its own transaction: its
 * statements are rewritten for the dialect by dialectSql, then the migration's number is written
 * into schema_version. Because each migration commits on its own, a failure leaves the store at
 * the last migration that succeeded. dialectOf picks the dialect from the Qt driver name alone.
 */
#include "history/store/Schema.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace history {

namespace {

// Each migration is a list of statements; {BLOB} and {WHO} stand for the
// dialect's byte type and for the uploading login's default.
struct Migration {
    // Written into schema_version once the statements succeed. migrate walks the list in order, so
    // entries must stay in ascending version order.
    int version;
    QStringList statements;
};

// The function-local static is built once, on first use; every later call returns the same list.
const QList<Migration> &migrations()
{
    // Migration 1 creates schema_version with a 0 row, and migrate's UPDATE sets it to 1 in the
    // same transaction, so a store has either all of version 1 or none of it. In migration 2,
    // runs_by_start serves the ORDER BY started of the run queries, and answers_by_hint serves
    // findAnswer's lookup by play hint and hash.
    static const QList<Migration> list = {
        {1,
         {
             // Times are ISO 8601 in UTC with milliseconds, so they sort as text.
             QStringLiteral("CREATE TABLE runs ("
                            " id TEXT PRIMARY KEY,"
                            " package_file TEXT NOT NULL DEFAULT '',"
                            " test_title TEXT NOT NULL DEFAULT '',"
                            " manifest_hash TEXT NOT NULL DEFAULT '',"
                            " mode TEXT NOT NULL DEFAULT '',"
                            " started TEXT NOT NULL,"
                            " ended TEXT,"
                            " interrupted INTEGER NOT NULL DEFAULT 0,"
                            " student_name TEXT NOT NULL DEFAULT '',"
                            " student_number TEXT NOT NULL DEFAULT '',"
                            " uploaded_by TEXT NOT NULL DEFAULT {WHO})"),
             QStringLiteral("CREATE TABLE answers ("
                            " run_id TEXT NOT NULL REFERENCES runs(id) ON DELETE CASCADE,"
                            " seq INTEGER NOT NULL,"
                            " row_id INTEGER NOT NULL,"
                            " play_hint TEXT NOT NULL,"
                            " title TEXT NOT NULL DEFAULT '',"
                            " kind TEXT NOT NULL DEFAULT '',"
                            " seconds DOUBLE PRECISION NOT NULL DEFAULT 0,"
                            " sha256 TEXT NOT NULL,"
                            " size BIGINT NOT NULL,"
                            " PRIMARY KEY (run_id, seq))"),
             // The answer files' bytes, apart from the answers so that
             // listing runs never reads them.
             QStringLiteral("CREATE TABLE answer_files ("
                            " run_id TEXT NOT NULL,"
                            " seq INTEGER NOT NULL,"
                            " bytes {BLOB} NOT NULL,"
                            " PRIMARY KEY (run_id, seq),"
                            " FOREIGN KEY (run_id, seq) REFERENCES answers(run_id, seq) ON DELETE CASCADE)"),
             // Scores come after the run (the recordings window computes
             // them), as rows of their own: a student's login may add rows
             // but never change one.
             QStringLiteral("CREATE TABLE answer_scores ("
                            " run_id TEXT NOT NULL,"
                            " seq INTEGER NOT NULL,"
                            " score INTEGER,"
                            " details TEXT NOT NULL DEFAULT '',"
                            " missed_words TEXT NOT NULL DEFAULT '',"
                            " PRIMARY KEY (run_id, seq),"
                            " FOREIGN KEY (run_id, seq) REFERENCES answers(run_id, seq) ON DELETE CASCADE)"),
             QStringLiteral("CREATE TABLE schema_version (version INTEGER NOT NULL)"),
             QStringLiteral("INSERT INTO schema_version (version) VALUES (0)"),
         }},
        {2,
         {
             // Runs waiting for the school's server (used by the local store).
             QStringLiteral("CREATE TABLE outbox ("
                            " run_id TEXT PRIMARY KEY REFERENCES runs(id) ON DELETE CASCADE,"
                            " queued TEXT NOT NULL,"
                            " attempts INTEGER NOT NULL DEFAULT 0,"
                            " last_error TEXT NOT NULL DEFAULT '',"
                            " generation INTEGER NOT NULL DEFAULT 0,"
                            " sent TEXT)"),
             QStringLiteral("CREATE INDEX runs_by_start ON runs (started)"),
             QStringLiteral("CREATE INDEX answers_by_hint ON answers (play_hint, sha256)"),
         }},
    };
    return list;
}

// Takes the text by value and rewrites that copy. For example, "bytes {BLOB}" becomes "bytes
// BYTEA" on PostgreSQL and "bytes BLOB" on SQLite. {WHO} becomes session_user, so uploaded_by
// defaults to the connecting login, which the server's student policies compare against. On SQLite
// it becomes an empty text.
QString dialectSql(QString sql, Dialect d)
{
    sql.replace(QStringLiteral("{BLOB}"), d == Dialect::Postgres ? QStringLiteral("BYTEA") : QStringLiteral("BLOB"));
    sql.replace(QStringLiteral("{WHO}"), d == Dialect::Postgres ? QStringLiteral("session_user") : QStringLiteral("''"));
    return sql;
}

} // namespace

Dialect dialectOf(const QSqlDatabase &db)
{
    // Every driver other than QPSQL is treated as SQLite.
    return db.driverName() == QLatin1String("QPSQL") ? Dialect::Postgres : Dialect::Sqlite;
}

QString newerStoreMessage(int found)
{
    // Shared by migrate and SqlStore::open, so both refuse a newer store with the same text,
    // naming the found version and kSchemaVersion.
    return QStringLiteral("练习记录的数据库版本 %1 比本程序新（本程序最高读写版本 %2），请更新本程序。")
        .arg(found)
        .arg(kSchemaVersion);
}

int schemaVersion(QSqlDatabase &db, QString *error)
{
    // A database without the table counts as empty (version 0), with *error untouched, so migrate
    // starts from migration 1.
    if (!db.tables().contains(QStringLiteral("schema_version")))
        return 0;
    QSqlQuery q(db);
    // The table exists but cannot be queried or holds no row: the version is unknown and callers
    // must stop.
    if (!q.exec(QStringLiteral("SELECT version FROM schema_version")) || !q.next()) {
        if (error)
            *error = q.lastError().text();
        return -1;
    }
    return q.value(0).toInt();
}

bool migrate(QSqlDatabase &db, QString *error, int upTo)
{
    const Dialect d = dialectOf(db);
    // A negative value means *error has already been filled by schemaVersion.
    const int current = schemaVersion(db, error);
    if (current < 0)
        return false;
    // A newer store is refused before anything is changed.
    if (current > kSchemaVersion) {
        if (error)
            *error = newerStoreMessage(current);
        return false;
    }
    for (const Migration &m : migrations()) {
        // Example: current 1 and upTo 2 runs only migration 2; current 0 and upTo 1 runs only
        // migration 1.
        if (m.version <= current || m.version > upTo)
            continue;
        if (!db.transaction()) {
            if (error)
                *error = db.lastError().text();
            return false;
        }
        QSqlQuery q(db);
        for (const QString &statement : m.statements) {
            // A failing statement rolls back its whole migration; earlier migrations stay
            // committed, and the message names the migration's number.
            if (!q.exec(dialectSql(statement, d))) {
                if (error)
                    *error = QStringLiteral("migration %1: %2").arg(m.version).arg(q.lastError().text());
                db.rollback();
                return false;
            }
        }
        // The version is recorded in the same transaction as the statements, so the tables and the
        // recorded number always change together.
        q.prepare(QStringLiteral("UPDATE schema_version SET version = ?"));
        q.addBindValue(m.version);
        if (!q.exec() || !db.commit()) {
            if (error)
                *error = q.lastError().text();
            db.rollback();
            return false;
        }
    }
    // Also reached when no migration was needed.
    return true;
}

} // namespace history
