/*
 * Keeps practice runs in a SQLite file or on a PostgreSQL server through one Qt SQL connection per
 * store, and carries an outbox of runs waiting to be sent. open picks the driver, tunes the
 * session, then either migrates the schema or insists on the exact version. insertRun writes a
 * run, its answers, file bytes and scores in one transaction. selectRuns reads runs and then their
 * answers with the same filter. queue, pending, markSent and noteFailure share a generation
 * counter, so a run queued again while being sent stays pending. Failing methods leave a message
 * in m_error, and several successful ones clear it.
 */
#include "history/store/SqlStore.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <functional>

namespace history {

namespace {

QString idText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Missed words are kept one per line (words never hold a line break).
QString wordsText(const QStringList &words)
{
    return words.join(QChar('\n'));
}

QStringList wordsFromText(const QString &text)
{
    // Splitting an empty text would give one empty word, so an empty text maps to an empty list.
    return text.isEmpty() ? QStringList() : text.split(QChar('\n'));
}

// Qt binds a null QString as SQL NULL; the tables want '' for no text.
QString text(const QString &s)
{
    // Turns a null QString into an empty one so NOT NULL text columns get '' rather than NULL.
    return s.isNull() ? QStringLiteral("") : s;
}

QVariant nullableInt(const std::optional<int> &v)
{
    // A typed null QVariant binds as SQL NULL, so an unscored value is stored as a NULL score.
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<int>());
}

} // namespace

QString timeText(const QDateTime &t)
{
    // An invalid time gives a null QString, which would bind as NULL.
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QDateTime timeFromText(const QString &text)
{
    // A NULL or empty column (e.g. a run with no end) reads back as an invalid QDateTime.
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODateWithMs);
}

// The connection name is kept apart from m_db so the destructor can still remove the connection
// after releasing its handle.
SqlStore::SqlStore(QSqlDatabase db, Dialect dialect)
    : m_db(std::move(db)), m_dialect(dialect), m_connection(m_db.connectionName())
{
}

// Qt removes a connection cleanly only when no QSqlDatabase handle still refers to it, so m_db is
// closed and emptied before removeDatabase.
SqlStore::~SqlStore()
{
    m_db.close();
    m_db = QSqlDatabase();
    QSqlDatabase::removeDatabase(m_connection);
}

std::unique_ptr<SqlStore> SqlStore::open(const ConnectionUrl &url, Schema schema, QString *error)
{
    // A fresh name per store lets several stores, even on the same database, hold separate
    // connections.
    const QString name = QStringLiteral("history-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    std::unique_ptr<SqlStore> store;
    // Every early exit goes through this lambda. Once a store exists its destructor removes the
    // connection; before that the connection is removed by name.
    auto refuse = [&](const QString &reason) -> std::unique_ptr<SqlStore> {
        if (error)
            *error = reason;
        // The store's end removes its connection.
        if (store)
            store.reset();
        else
            QSqlDatabase::removeDatabase(name);
        return nullptr;
    };
    {
        QSqlDatabase db;
        if (url.kind == ConnectionUrl::Kind::Sqlite) {
            if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
                return refuse(QStringLiteral("Qt's SQLite driver is not installed (libqt6sql6-sqlite)"));
            // Creates the SQLite file's folder if missing, since SQLite creates the file but not
            // its directories.
            QDir().mkpath(QFileInfo(url.path).absolutePath());
            db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(url.path);
            // Another process (a second program, a teacher's tool) may be
            // writing: wait for it rather than fail.
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=10000"));
        } else {
            if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
                return refuse(QStringLiteral("Qt's PostgreSQL driver is not installed (libqt6sql6-psql)"));
            db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
            db.setHostName(url.host);
            db.setPort(url.port);
            db.setDatabaseName(url.database);
            db.setUserName(url.user);
            db.setPassword(url.password);
            // A server that is away must not hold the outbox for minutes.
            db.setConnectOptions(QStringLiteral("connect_timeout=5;application_name=quenvar"));
        }
        if (!db.open()) {
            const QString reason = QStringLiteral("cannot open %1: %2").arg(url.display(), db.lastError().text());
            // The local handle is dropped before refuse removes the connection it points to.
            db = QSqlDatabase();
            return refuse(reason);
        }
        // From here the store owns the connection, and refuse resets the store instead of removing
        // by name.
        store.reset(new SqlStore(db, dialectOf(db)));
    }
    {
        // The query is scoped and emptied before refuse so no live query holds the connection when
        // it is removed.
        QSqlQuery q(store->m_db);
        if (store->m_dialect == Dialect::Sqlite) {
            // One writer and many readers without blocking each other, and
            // the cascades of removeRun.
            if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.exec(QStringLiteral("PRAGMA foreign_keys=ON"))) {
                const QString reason = q.lastError().text();
                q = QSqlQuery();
                return refuse(reason);
            }
        } else {
            // Only trims server notices; its result is not checked.
            q.exec(QStringLiteral("SET client_min_messages = warning"));
        }
    }
    QString problem;
    // Upgrade migrates to kSchemaVersion. CheckOnly accepts only exactly kSchemaVersion and
    // changes nothing, so a store read with CheckOnly must already be up to date.
    if (schema == Schema::Upgrade) {
        if (!migrate(store->m_db, &problem))
            return refuse(problem);
    } else {
        const int version = schemaVersion(store->m_db, &problem);
        if (version < 0)
            return refuse(problem);
        if (version > kSchemaVersion)
            return refuse(newerStoreMessage(version));
        if (version < kSchemaVersion)
            return refuse(QStringLiteral("练习记录的数据库版本 %1 比本程序旧（需要版本 %2），请技术人员运行 qvtp server init 升级。")
                              .arg(version)
                              .arg(kSchemaVersion));
    }
    return store;
}

// Records the message and rolls back any open transaction, returning false so callers can write
// "return fail(...)". Used only while a transaction may be open.
bool SqlStore::fail(const QString &what, const QString &detail)
{
    m_error = what + QStringLiteral(": ") + detail;
    if (m_db.driver() && m_db.driver()->hasFeature(QSqlDriver::Transactions))
        m_db.rollback();
    return false;
}

bool SqlStore::addRun(const RunRecord &run, const QList<QByteArray> &files, bool *written)
{
    // Every answer needs exactly one file, matched by position: file i holds answer i.
    if (files.size() != run.answers.size())
        return fail(QStringLiteral("cannot keep the run"), QStringLiteral("one file per answer is needed"));
    return insertRun(run, [&files](int i) { return files[i]; }, written);
}

bool SqlStore::copyRun(const RunRecord &run, SqlStore &from, bool *written)
{
    // The bytes come from the other store, one answer at a time by position. A failed read returns
    // no bytes and is then caught by insertRun's size check whenever the answer has bytes.
    return insertRun(run, [&](int i) { return from.answerFile(run.id, i); }, written);
}

// bytesOf(i) supplies answer i's file. *written ends true only when the run was new and everything
// committed.
bool SqlStore::insertRun(const RunRecord &run, const std::function<QByteArray(int)> &bytesOf, bool *written)
{
    if (written)
        *written = false;
    const QString what = QStringLiteral("cannot keep the run");
    if (!m_db.transaction())
        return fail(what, m_db.lastError().text());
    QSqlQuery q(m_db);
    // A run already kept (a retry after a lost acknowledgement) stays as it
    // is. ON CONFLICT names no columns: with columns named, the server
    // wants the right to read them, which a student's login has not.
    q.prepare(QStringLiteral(
        "INSERT INTO runs (id, package_file, test_title, manifest_hash, mode, started, ended, interrupted,"
        " student_name, student_number) VALUES (?,?,?,?,?,?,?,?,?,?) ON CONFLICT DO NOTHING"));
    q.addBindValue(idText(run.id));
    q.addBindValue(text(run.packageFile));
    q.addBindValue(text(run.testTitle));
    q.addBindValue(text(QString::fromLatin1(run.manifestHash.toHex())));
    q.addBindValue(text(run.mode));
    // started is NOT NULL, so a run without a start time takes the current time.
    q.addBindValue(timeText(run.started.isValid() ? run.started : QDateTime::currentDateTimeUtc()));
    // An unfinished run's ended is bound as a typed NULL.
    q.addBindValue(run.ended.isValid() ? QVariant(timeText(run.ended)) : QVariant(QMetaType::fromType<QString>()));
    q.addBindValue(run.interrupted ? 1 : 0);
    q.addBindValue(text(run.studentName));
    q.addBindValue(text(run.studentNumber));
    if (!q.exec())
        return fail(what, q.lastError().text());
    // ON CONFLICT DO NOTHING affects 0 rows for a run already kept, so fresh separates a new run
    // from a retry.
    const bool fresh = q.numRowsAffected() == 1;
    if (fresh) {
        // Each answer's seq is its index in run.answers, the same key the file and score rows use.
        for (int i = 0; i < run.answers.size(); ++i) {
            const AnswerRecord &a = run.answers[i];
            q.prepare(QStringLiteral("INSERT INTO answers (run_id, seq, row_id, play_hint, title, kind, seconds,"
                                     " sha256, size) VALUES (?,?,?,?,?,?,?,?,?)"));
            q.addBindValue(idText(run.id));
            q.addBindValue(i);
            q.addBindValue(a.rowId);
            q.addBindValue(text(a.playHint));
            q.addBindValue(text(a.title));
            q.addBindValue(text(a.kind));
            q.addBindValue(a.seconds);
            q.addBindValue(text(QString::fromLatin1(a.sha256.toHex())));
            q.addBindValue(a.size);
            if (!q.exec())
                return fail(what, q.lastError().text());
            const QByteArray bytes = bytesOf(i);
            // The bytes must match the recorded size; any mismatch aborts and rolls back the whole
            // run.
            if (bytes.size() != a.size)
                return fail(what, QStringLiteral("answer %1 has %2 bytes, not %3").arg(a.playHint).arg(bytes.size()).arg(a.size));
            q.prepare(QStringLiteral("INSERT INTO answer_files (run_id, seq, bytes) VALUES (?,?,?)"));
            q.addBindValue(idText(run.id));
            q.addBindValue(i);
            q.addBindValue(bytes);
            if (!q.exec())
                return fail(what, q.lastError().text());
            // Ends the current result before the query is prepared again for the next answer.
            q.finish();
        }
    }
    // Scores go too when the run was kept before: they may have been added
    // since (an answer's first score stays).
    for (int i = 0; i < run.answers.size(); ++i) {
        const AnswerRecord &a = run.answers[i];
        // Example: a retry of a 3-answer run where answer 1 was scored since. The run insert
        // affects 0 rows, so answers and files are skipped. Only seq 1 gets a score row, and
        // *written stays false.
        if (!a.scored)
            continue;
        q.prepare(QStringLiteral("INSERT INTO answer_scores (run_id, seq, score, details, missed_words)"
                                 " VALUES (?,?,?,?,?) ON CONFLICT DO NOTHING"));
        q.addBindValue(idText(run.id));
        q.addBindValue(i);
        q.addBindValue(nullableInt(a.score));
        q.addBindValue(text(a.details));
        q.addBindValue(text(wordsText(a.missedWords)));
        if (!q.exec())
            return fail(what, q.lastError().text());
    }
    q.finish();
    // Nothing is visible to others until this commit; a failure here also rolls back.
    if (!m_db.commit())
        return fail(what, m_db.lastError().text());
    if (written)
        *written = fresh;
    m_error.clear();
    return true;
}

// Runs outside a transaction. A score already present for run and seq is left as it is, and the
// call still returns true.
bool SqlStore::addScore(const QUuid &run, int seq, const AnswerRecord &scored)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("INSERT INTO answer_scores (run_id, seq, score, details, missed_words)"
                             " VALUES (?,?,?,?,?) ON CONFLICT DO NOTHING"));
    q.addBindValue(idText(run));
    q.addBindValue(seq);
    q.addBindValue(nullableInt(scored.score));
    q.addBindValue(text(scored.details));
    q.addBindValue(text(wordsText(scored.missedWords)));
    if (!q.exec()) {
        m_error = QStringLiteral("cannot keep the score: ") + q.lastError().text();
        return false;
    }
    return true;
}

// Returns the run and seq of the newest run, by start time, holding an answer with this play hint
// and hash. The hash is compared as lowercase hex, as stored. Both no match and a failed query
// give nullopt.
std::optional<std::pair<QUuid, int>> SqlStore::findAnswer(const QString &playHint, const QByteArray &sha256)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT a.run_id, a.seq FROM answers a JOIN runs r ON r.id = a.run_id"
                             " WHERE a.play_hint = ? AND a.sha256 = ? ORDER BY r.started DESC LIMIT 1"));
    q.addBindValue(playHint);
    q.addBindValue(QString::fromLatin1(sha256.toHex()));
    if (!q.exec() || !q.next())
        return std::nullopt;
    return std::make_pair(QUuid::fromString(q.value(0).toString()), q.value(1).toInt());
}

// where must start with a space, e.g. " WHERE id = ?". Its ? placeholders are bound from values in
// order, once for each of the two queries.
QList<RunRecord> SqlStore::selectRuns(const QString &where, const QVariantList &values)
{
    QList<RunRecord> list;
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, package_file, test_title, manifest_hash, mode, started, ended, interrupted,"
                             " student_name, student_number FROM runs") +
              where + QStringLiteral(" ORDER BY started DESC, id"));
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        m_error = QStringLiteral("cannot read the runs: ") + q.lastError().text();
        return list;
    }
    // Maps each run's id text to its position in list, so answers from the second query land on
    // their run.
    QHash<QString, int> index;
    while (q.next()) {
        RunRecord r;
        r.id = QUuid::fromString(q.value(0).toString());
        r.packageFile = q.value(1).toString();
        r.testTitle = q.value(2).toString();
        r.manifestHash = QByteArray::fromHex(q.value(3).toString().toLatin1());
        r.mode = q.value(4).toString();
        r.started = timeFromText(q.value(5).toString());
        r.ended = timeFromText(q.value(6).toString());
        r.interrupted = q.value(7).toInt() != 0;
        r.studentName = q.value(8).toString();
        r.studentNumber = q.value(9).toString();
        index.insert(q.value(0).toString(), int(list.size()));
        list.append(r);
    }
    if (list.isEmpty())
        return list;
    // The answers of the chosen runs, in one pass.
    QSqlQuery a(m_db);
    a.setForwardOnly(true);
    // The subquery repeats the run filter, so only the chosen runs' answers are read. Ordering by
    // run_id and seq appends each run's answers in seq order.
    a.prepare(QStringLiteral("SELECT a.run_id, a.row_id, a.play_hint, a.title, a.kind, a.seconds, a.sha256, a.size,"
                             " s.run_id IS NOT NULL, s.score, s.details, s.missed_words"
                             " FROM answers a LEFT JOIN answer_scores s ON s.run_id = a.run_id AND s.seq = a.seq"
                             " WHERE a.run_id IN (SELECT id FROM runs") +
              where + QStringLiteral(") ORDER BY a.run_id, a.seq"));
    for (const QVariant &v : values)
        a.addBindValue(v);
    if (!a.exec()) {
        m_error = QStringLiteral("cannot read the answers: ") + a.lastError().text();
        // When the answers cannot be read, the runs read are dropped too and an empty list is
        // returned.
        return {};
    }
    while (a.next()) {
        const auto it = index.constFind(a.value(0).toString());
        if (it == index.constEnd())
            continue;
        AnswerRecord r;
        r.rowId = a.value(1).toInt();
        r.playHint = a.value(2).toString();
        r.title = a.value(3).toString();
        r.kind = a.value(4).toString();
        r.seconds = a.value(5).toDouble();
        r.sha256 = QByteArray::fromHex(a.value(6).toString().toLatin1());
        r.size = a.value(7).toLongLong();
        // A score row exists even when its score is NULL, so scored comes from the joined key
        // rather than from the score.
        r.scored = a.value(8).toBool();
        if (r.scored) {
            if (!a.value(9).isNull())
                r.score = a.value(9).toInt();
            r.details = a.value(10).toString();
            r.missedWords = wordsFromText(a.value(11).toString());
        }
        list[*it].answers.append(r);
    }
    m_error.clear();
    return list;
}

// An empty title or an invalid time adds no condition. Example: both given produces " WHERE
// test_title = ? AND started >= ?" with two values. The time is compared as UTC text.
QList<RunRecord> SqlStore::runs(const QString &testTitle, const QDateTime &since)
{
    QStringList conditions;
    QVariantList values;
    if (!testTitle.isEmpty()) {
        conditions << QStringLiteral("test_title = ?");
        values << testTitle;
    }
    if (since.isValid()) {
        conditions << QStringLiteral("started >= ?");
        values << timeText(since);
    }
    return selectRuns(conditions.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND ")),
                      values);
}

// With no such run, or a failed read, the result is nullopt.
std::optional<RunRecord> SqlStore::run(const QUuid &id)
{
    const QList<RunRecord> list = selectRuns(QStringLiteral(" WHERE id = ?"), {idText(id)});
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

QByteArray SqlStore::answerFile(const QUuid &run, int seq)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT bytes FROM answer_files WHERE run_id = ? AND seq = ?"));
    q.addBindValue(idText(run));
    q.addBindValue(seq);
    // With no row the result is empty bytes.
    if (!q.exec() || !q.next()) {
        m_error = q.lastError().text();
        return {};
    }
    return q.value(0).toByteArray();
}

QByteArray SqlStore::answerBytes(const QUuid &run, int rowId)
{
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    // When several answers share a row id, the one with the lowest seq is returned.
    q.prepare(QStringLiteral("SELECT f.bytes FROM answers a JOIN answer_files f ON f.run_id = a.run_id AND f.seq = a.seq"
                             " WHERE a.run_id = ? AND a.row_id = ? ORDER BY a.seq LIMIT 1"));
    q.addBindValue(idText(run));
    q.addBindValue(rowId);
    if (!q.exec() || !q.next()) {
        m_error = q.lastError().text();
        return {};
    }
    return q.value(0).toByteArray();
}

bool SqlStore::removeRun(const QUuid &run)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM runs WHERE id = ?"));
    q.addBindValue(idText(run));
    if (!q.exec()) {
        m_error = QStringLiteral("cannot delete the run: ") + q.lastError().text();
        return false;
    }
    // Zero rows affected means the id was unknown; this is reported as a failure.
    if (q.numRowsAffected() != 1) {
        m_error = QStringLiteral("cannot delete the run: it is not in the store");
        return false;
    }
    m_error.clear();
    return true;
}

// A new row starts at generation 0 with the current time. A repeat keeps its original queued time,
// attempts and last error, but clears sent and raises the generation.
bool SqlStore::queue(const QUuid &run)
{
    QSqlQuery q(m_db);
    // A run queued again (a score added after it was sent) goes again.
    q.prepare(QStringLiteral("INSERT INTO outbox (run_id, queued) VALUES (?, ?)"
                             " ON CONFLICT (run_id) DO UPDATE SET sent = NULL, generation = outbox.generation + 1"));
    q.addBindValue(idText(run));
    q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
    if (!q.exec()) {
        m_error = QStringLiteral("cannot queue the run: ") + q.lastError().text();
        return false;
    }
    return true;
}

// The oldest queued runs come first, each with the generation to pass to markSent. A failed query
// yields an empty list.
QList<std::pair<QUuid, int>> SqlStore::pending()
{
    QList<std::pair<QUuid, int>> list;
    QSqlQuery q(m_db);
    if (q.exec(QStringLiteral("SELECT run_id, generation FROM outbox WHERE sent IS NULL ORDER BY queued, run_id")))
        while (q.next())
            list.append({QUuid::fromString(q.value(0).toString()), q.value(1).toInt()});
    return list;
}

// Falls back to 0 when the count cannot be read.
int SqlStore::pendingCount()
{
    QSqlQuery q(m_db);
    if (q.exec(QStringLiteral("SELECT COUNT(*) FROM outbox WHERE sent IS NULL")) && q.next())
        return q.value(0).toInt();
    return 0;
}

// Example: pending gives generation 0, then a new score queues the run again at generation 1.
// markSent(run, 0) then matches no row and the run stays pending. The result reports only whether
// the statement ran, not whether a row changed.
bool SqlStore::markSent(const QUuid &run, int generation)
{
    QSqlQuery q(m_db);
    // A run queued again while it was being sent (a new score) stays queued.
    q.prepare(QStringLiteral("UPDATE outbox SET sent = ?, last_error = '' WHERE run_id = ? AND generation = ?"));
    q.addBindValue(timeText(QDateTime::currentDateTimeUtc()));
    q.addBindValue(idText(run));
    q.addBindValue(generation);
    return q.exec();
}

// Counts every failure regardless of generation, and the last reason replaces the previous one.
bool SqlStore::noteFailure(const QUuid &run, const QString &reason)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE outbox SET attempts = attempts + 1, last_error = ? WHERE run_id = ?"));
    q.addBindValue(text(reason));
    q.addBindValue(idText(run));
    return q.exec();
}

} // namespace history

namespace history {

namespace {

// Whether the store's login is one of the class's teachers.
bool teacherLogin(SqlStore &store)
{
    // Any failed query counts as not a teacher.
    QSqlQuery q(store.database());
    return q.exec(QStringLiteral("SELECT pg_has_role(current_user, 'quenvar_teacher', 'MEMBER')")) && q.next() &&
           q.value(0).toBool();
}

} // namespace

// With no URL given and a PostgreSQL URL configured, the server is tried quietly, without
// reporting errors, and used only for a teacher's login. Otherwise the call falls through to the
// local store path.
std::unique_ptr<RunSource> openRunSource(const QString &url, QString *error)
{
    ConnectionUrl where;
    where.path = localStorePath();
    // An explicit URL always wins over the configured one.
    const QString chosen = url.isEmpty() ? configuredUrl() : url;
    // Without a URL of its own, a window reads the embedded store, which
    // also holds the runs waiting for the server; a teacher's login on the
    // school's server reads the server, where every student's runs are.
    if (url.isEmpty() && chosen.startsWith(QLatin1String("postgres"))) {
        if (const std::optional<ConnectionUrl> server = ConnectionUrl::parse(chosen, nullptr)) {
            std::unique_ptr<SqlStore> store = SqlStore::open(*server, SqlStore::Schema::CheckOnly, nullptr);
            if (store && teacherLogin(*store))
                return store;
        }
    } else if (!chosen.isEmpty()) {
        // Only a malformed URL stops the call here, with the reason in *error.
        const std::optional<ConnectionUrl> parsed = ConnectionUrl::parse(chosen, error);
        if (!parsed)
            return nullptr;
        where = *parsed;
    }
    // The server is read as it is (its schema is the technician's);
    // the embedded store is brought up to date.
    return SqlStore::open(where,
                          where.kind == ConnectionUrl::Kind::Sqlite ? SqlStore::Schema::Upgrade
                                                                    : SqlStore::Schema::CheckOnly,
                          error);
}

} // namespace history
