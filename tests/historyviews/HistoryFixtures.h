#pragma once

#include "history/Records.h"

#include <QByteArray>
#include <QMap>
#include <QPair>

// A results store in memory and a class's worth of realistic runs, for the
// tests of the practice-record window and the class reports.
namespace historyfixtures {

class MemoryRunSource : public history::RunSource
{
public:
    // Keeps a run; bytes are the kept answer files by RowID (answers
    // without bytes are not kept). sha256 and size of each answer are set
    // from its bytes.
    void add(history::RunRecord run, const QMap<int, QByteArray> &bytes = {});

    QList<history::RunRecord> runs(const QString &testTitle = {}, const QDateTime &since = {}) override;
    QByteArray answerBytes(const QUuid &run, int rowId) override;
    bool removeRun(const QUuid &run) override;
    [[nodiscard]] QString error() const override { return m_error; }

    // Makes removeRun refuse with this message, as a student's connection
    // to a class's server does.
    QString refuseRemoval;
    // Makes runs() fail with this message.
    QString refuseReading;
    // Replaces the bytes of a kept answer without changing its checksum
    // (a damaged file).
    void damage(const QUuid &run, int rowId);
    [[nodiscard]] int runCount() const { return int(m_runs.size()); }

private:
    QList<history::RunRecord> m_runs;
    QMap<QPair<QUuid, int>, QByteArray> m_bytes;
    QString m_error;
};

// A real answer file as the recorder writes it (MS ADPCM, 44100 Hz,
// stereo): a tone of the given pitch and length.
[[nodiscard]] QByteArray answerWave(double seconds, double hz);

// An answer with a score (none: unscored) and missed words.
[[nodiscard]] history::AnswerRecord answer(int rowId, const QString &title, const QString &kind,
                                           std::optional<int> score, const QStringList &missed = {});

// A run of a test; studentNumber and name empty outside class mode.
[[nodiscard]] history::RunRecord run(const QString &testTitle, const QString &mode, const QDateTime &started,
                                     const QList<history::AnswerRecord> &answers, const QString &number = {},
                                     const QString &name = {});

inline const QString kMockTest = QStringLiteral("2026 高考英语听说模拟（一）");
inline const QString kSampleTest = QStringLiteral("Lily and the Little Bird");

// The four answers of kMockTest (reading, two answering, a retelling),
// scored as given (none: not scored).
[[nodiscard]] QList<history::AnswerRecord> mockAnswers(std::optional<int> reading, std::optional<int> role1,
                                                       std::optional<int> role2, std::optional<int> retell);

// A class: three students (李雷, 韩梅梅, 王小明) with runs of kMockTest
// over several days, one interrupted run, one unscored run, and runs of
// kSampleTest; every answer kept with real bytes.
void fillClass(MemoryRunSource &source);

// One student's own practice over two weeks (no name, as outside class
// mode), both tests, every answer kept.
void fillStudent(MemoryRunSource &source);

} // namespace historyfixtures
