#pragma once

#include "history/Records.h"
#include "history/store/ConnectionUrl.h"
#include "history/store/Schema.h"

#include <QSqlDatabase>

#include <functional>
#include <memory>
#include <optional>

// A results store over one Qt SQL connection: the embedded SQLite file or a
// school's PostgreSQL server, same tables (Schema.h). Runs are written in
// one transaction each, answer files included: their bytes live in the
// database (table answer_files) rather than in files beside it, so that a
// run is either wholly kept or not at all, the server needs no shared
// folder, and a technician backs up one thing.
//
// Threads: a connection belongs to the thread that opened it; a store is
// used on that thread only (the outbox opens its own).
namespace history {

class SqlStore : public RunSource
{
public:
    // Upgrade applies missing migrations (the embedded store, `qvtp server
    // init`); CheckOnly only refuses a store of another version (a
    // student's login on the server may not change tables).
    enum class Schema { Upgrade, CheckOnly };
    [[nodiscard]] static std::unique_ptr<SqlStore> open(const ConnectionUrl &url, Schema schema, QString *error);
    ~SqlStore() override;
    SqlStore(const SqlStore &) = delete;
    SqlStore &operator=(const SqlStore &) = delete;

    [[nodiscard]] QSqlDatabase &database() { return m_db; }
    [[nodiscard]] Dialect dialect() const { return m_dialect; }

    // Writes a run with its answer files (files[i] belongs to
    // run.answers[i]) and any scores it already has, in one transaction.
    // A run whose id is already kept is left as it is: Written reports
    // whether this call wrote it. false with error() on failure (nothing
    // is written then).
    bool addRun(const RunRecord &run, const QList<QByteArray> &files, bool *written = nullptr);
    // The same, reading each answer's bytes from another store as it goes
    // (the outbox: one answer's bytes in memory at a time).
    bool copyRun(const RunRecord &run, SqlStore &from, bool *written = nullptr);

    // Keeps the scorer's result for one answer; an answer scored before
    // keeps its first score. false with error() on failure.
    bool addScore(const QUuid &run, int seq, const AnswerRecord &scored);

    // The newest kept answer with this file name and these bytes: its run
    // and its place in the run.
    [[nodiscard]] std::optional<std::pair<QUuid, int>> findAnswer(const QString &playHint, const QByteArray &sha256);

    // One run with its answers; nullopt when it is not kept.
    [[nodiscard]] std::optional<RunRecord> run(const QUuid &id);
    // The bytes of the answer at place seq of a run.
    [[nodiscard]] QByteArray answerFile(const QUuid &run, int seq);

    // The outbox of the local store: runs waiting for the server.
    bool queue(const QUuid &run);
    // Queued runs, oldest first, each with the number of times it was
    // queued again since (markSent leaves a run queued again meanwhile).
    [[nodiscard]] QList<std::pair<QUuid, int>> pending();
    [[nodiscard]] int pendingCount();
    bool markSent(const QUuid &run, int generation);
    bool noteFailure(const QUuid &run, const QString &reason);

    // RunSource.
    [[nodiscard]] QList<RunRecord> runs(const QString &testTitle = {}, const QDateTime &since = {}) override;
    [[nodiscard]] QByteArray answerBytes(const QUuid &run, int rowId) override;
    bool removeRun(const QUuid &run) override;
    [[nodiscard]] QString error() const override { return m_error; }

private:
    SqlStore(QSqlDatabase db, Dialect dialect);
    bool fail(const QString &what, const QString &detail);
    bool insertRun(const RunRecord &run, const std::function<QByteArray(int)> &bytesOf, bool *written);
    QList<RunRecord> selectRuns(const QString &where, const QVariantList &values);

    QSqlDatabase m_db;
    Dialect m_dialect;
    QString m_connection;
    QString m_error;
};

// Text forms used in the tables.
[[nodiscard]] QString timeText(const QDateTime &t);
[[nodiscard]] QDateTime timeFromText(const QString &text);

} // namespace history
