#pragma once

#include "history/Records.h"

#include <QString>
#include <QStringList>

// Every student's kept answers of a test, one ZIP archive per student named
// by number and name ("20230105_李雷.zip"), written with the recordings'
// ZIP writer. Inside, each answer is named by its run's start and its own
// file name ("20261201-093000_练习_Part1.wav"). Main thread of a tool.
namespace history {

struct ExportResult {
    QStringList archives;   // written, as file names in the folder
    int answers = 0;        // answers written
    int notKept = 0;        // answers whose bytes the store does not keep
    QStringList problems;   // answers left out because their bytes are damaged, archives not written
};

// Exports the answers of runs (all of one test) into folder, which is
// created when missing. An answer whose bytes do not match the checksum
// the store recorded is left out and named in problems.
[[nodiscard]] ExportResult exportAnswers(RunSource &source, const QList<RunRecord> &runs, const QString &folder);

// The archive's file name of a student: number and name joined by "_",
// with characters that cannot stand in a file name replaced.
[[nodiscard]] QString studentArchiveName(const QString &number, const QString &name);

} // namespace history
