#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>

// What the results store keeps of a finished run, as the windows and the
// class reports read it. Plain values: the store fills them, the student's
// window and the teacher's reports only read them.
namespace history {

// One recorded answer of a run.
struct AnswerRecord {
    int rowId = 0;               // the manifest record that recorded it
    QString playHint;            // its file name below the recordings folder
    QString title;               // ItemID and SubItemID, for lists and reports
    QString kind;                // "reading", "answering" or "unreferenced"
    double seconds = 0;          // length of the answer
    std::optional<int> score;    // 0..100; none when not scored or without a reference
    QString details;             // the scorer's JSON (missed words, rate, pauses); empty when not scored
    QStringList missedWords;     // in reference order
    QByteArray sha256;           // of the answer file's bytes
    qint64 size = 0;             // of the answer file, in bytes
    bool scored = false;         // the scorer has run on it (score may still be none)
};

// One run of an installed test, finished or interrupted.
struct RunRecord {
    QUuid id;
    QString packageFile;         // the *.qvtp it was installed from
    QString testTitle;
    QByteArray manifestHash;     // SHA-256 of the installed information.xml
    QString mode;                // "practice" or "exam"
    QDateTime started;
    QDateTime ended;             // invalid when the run was interrupted
    bool interrupted = false;
    QString studentName;         // empty outside class mode
    QString studentNumber;
    QList<AnswerRecord> answers; // in recording order

    // Sum of the scored answers' scores, none when no answer was scored.
    [[nodiscard]] std::optional<int> total() const
    {
        std::optional<int> sum;
        for (const AnswerRecord &a : answers)
            if (a.score)
                sum = sum.value_or(0) + *a.score;
        return sum;
    }
};

// What the student's window and the reports ask of a store. The SQL store
// implements it; tests of the window and the reports may use their own.
class RunSource
{
public:
    virtual ~RunSource() = default;
    // Runs, newest first; testTitle empty for every test, since invalid for
    // every date. A student's connection sees only the student's own runs.
    [[nodiscard]] virtual QList<RunRecord> runs(const QString &testTitle = {}, const QDateTime &since = {}) = 0;
    // The bytes of one kept answer file; empty when the answer is not kept.
    [[nodiscard]] virtual QByteArray answerBytes(const QUuid &run, int rowId) = 0;
    // Deletes a run and its answers; false (with a message in error()) when
    // the store refuses.
    virtual bool removeRun(const QUuid &run) = 0;
    [[nodiscard]] virtual QString error() const = 0;
};

// Opens the store that a connection URL names: "sqlite:///path/runs.db" or
// "postgresql://user@host:port/database"; an empty URL opens the store the
// settings name (the embedded one by default). nullptr, with the reason in
// *error, when it cannot be opened. Defined by the store's library.
[[nodiscard]] std::unique_ptr<RunSource> openRunSource(const QString &url, QString *error);

} // namespace history
