#pragma once

#include <QSqlDatabase>
#include <QString>

// The store's tables, one schema for SQLite and PostgreSQL, and its
// versioned migrations. schema_version holds one row: the number of the
// last migration applied. The calling thread owns the connection.
namespace history {

// The version this program writes and reads.
inline constexpr int kSchemaVersion = 2;

enum class Dialect { Sqlite, Postgres };
[[nodiscard]] Dialect dialectOf(const QSqlDatabase &db);

// The store's version; 0 for an empty database, -1 (with *error) when it
// cannot be read.
[[nodiscard]] int schemaVersion(QSqlDatabase &db, QString *error);

// Applies the migrations after the store's version up to `upTo`, each in
// a transaction of its own. Refuses (false, with the message in *error) a
// store newer than this program.
bool migrate(QSqlDatabase &db, QString *error, int upTo = kSchemaVersion);

// The message for a store newer than this program.
[[nodiscard]] QString newerStoreMessage(int found);

} // namespace history
