#pragma once

#include "PgServer.h"
#include "history/Records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

// Shared by the store's tests: one PostgreSQL server per test executable,
// started on first use, and runs with answer files of real WAVE bytes.
namespace testutil {

// The executable's server; nullptr (with the reason in *why) when it
// cannot start.
PgServer *sharedServer(QString *why);

// A fresh, empty database on the shared server, named uniquely; its URL
// for the given role.
QString freshDatabase(PgServer &server, const QString &role = QStringLiteral("postgres"));

// `size` bytes of a WAVE file: the header of a 22050 Hz mono MS ADPCM
// answer as the recorder writes it, then varied data with every byte value
// (zero bytes too, which a text conversion would cut).
QByteArray waveBytes(int size, int seed);

// A run of `answers` answers with files of `size` bytes each.
history::RunRecord sampleRun(int answers, int size, QList<QByteArray> *files, int seed = 1);

// SHA-256 in hex.
QString sha(const QByteArray &bytes);

} // namespace testutil
