/*
 * Builds in-memory test data for the practice-record views. MemoryRunSource keeps RunRecords and
 * their answer bytes keyed by run id and row. The free functions make answers, runs and real MS
 * ADPCM answer files. fillClass and fillStudent chain run() and mockAnswers() into records, and
 * addKept makes one tone file per answer through bytesFor and answerWave. add() then stamps each
 * answer's sha256 and size from those bytes. Tests read the data back through runs() and
 * answerBytes(), and use refuseReading, refuseRemoval and damage() to force failures that error()
 * then reports.
 */
#include "HistoryFixtures.h"

#include "audio/wavefile/MMWaveIO.h"
#include "audio/codec/MSAdpcm.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace historyfixtures {

using history::AnswerRecord;
using history::RunRecord;

void MemoryRunSource::add(RunRecord r, const QMap<int, QByteArray> &bytes)
{
    // A run without an id gets a fresh one, so the (id, rowId) keys of its bytes are never null.
    if (r.id.isNull())
        r.id = QUuid::createUuid();
    // Only answers whose rowId is in bytes get a checksum, a size and kept bytes; the others keep
    // whatever sha256 and size the record already had, and answerBytes later returns empty for
    // them.
    for (AnswerRecord &a : r.answers)
        if (bytes.contains(a.rowId)) {
            a.sha256 = QCryptographicHash::hash(bytes[a.rowId], QCryptographicHash::Sha256);
            a.size = bytes[a.rowId].size();
            m_bytes.insert({r.id, a.rowId}, bytes[a.rowId]);
        }
    // Runs are kept in insertion order; runs() does the sorting.
    m_runs.append(r);
}

QList<RunRecord> MemoryRunSource::runs(const QString &testTitle, const QDateTime &since)
{
    // Each call starts with no error, so error() only describes the latest runs() or removeRun().
    m_error.clear();
    if (!refuseReading.isEmpty()) {
        m_error = refuseReading;
        return {};
    }
    QList<RunRecord> out;
    for (const RunRecord &r : m_runs)
        if ((testTitle.isEmpty() || r.testTitle == testTitle) && (!since.isValid() || r.started >= since))
            out.append(r);
    // The sort is newest first and stable, so runs with equal start times stay in the order they
    // were added.
    std::stable_sort(out.begin(), out.end(), [](const RunRecord &a, const RunRecord &b) { return a.started > b.started; });
    return out;
}

// An unkept pair yields an empty QByteArray, which the tests treat as "not kept".
QByteArray MemoryRunSource::answerBytes(const QUuid &run, int rowId) { return m_bytes.value({run, rowId}); }

bool MemoryRunSource::removeRun(const QUuid &run)
{
    m_error.clear();
    if (!refuseRemoval.isEmpty()) {
        m_error = refuseRemoval;
        return false;
    }
    // A refusal returns before this point, so a refused removal leaves both runs and bytes
    // untouched.
    const auto n = m_runs.removeIf([&run](const RunRecord &r) { return r.id == run; });
    // Every kept answer file of the removed run goes too, so answerBytes for it is empty
    // afterwards.
    m_bytes.removeIf([&run](const auto &it) { return it.key().first == run; });
    if (n == 0)
        m_error = QStringLiteral("no such run");
    return n > 0;
}

void MemoryRunSource::damage(const QUuid &run, int rowId)
{
    // XOR with 0x5A changes the middle byte (index 5 of a 10-byte file) while the record's sha256
    // stays as add() set it, so the checksum no longer matches.
    QByteArray &b = m_bytes[{run, rowId}];
    if (!b.isEmpty())
        b[b.size() / 2] = char(b[b.size() / 2] ^ 0x5A);
}

QByteArray answerWave(double seconds, double hz)
{
    // Frame count at 44100 Hz: for example 0.23 s gives 10143 frames.
    const int frames = int(seconds * 44100);
    // Interleaved stereo; both channels get the same sine sample of amplitude 8000.
    std::vector<std::int16_t> stereo(std::size_t(frames) * 2);
    for (int i = 0; i < frames; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = std::int16_t(8000 * std::sin(2 * M_PI * hz * i / 44100.0));
    const WaveFormatPtr format = msadpcm::answerFormat();
    const std::vector<std::uint8_t> blocks = msadpcm::encode(stereo, 2, format->nBlockAlign, 1);
    // The file is written into a temporary folder only to get the bytes a real recorder file has;
    // QTemporaryDir removes the folder when this function returns.
    QTemporaryDir dir;
    const std::filesystem::path path = dir.filePath(QStringLiteral("answer.wav")).toStdString();
    auto io = wioCreateFile(path, format.get());
    // Any failure to create, write or close throws, so a fixture never silently holds an empty or
    // partial answer.
    if (!io || wioWriteData(*io, blocks.data(), std::int32_t(blocks.size())) <= 0 || !wioCloseFile(*io))
        throw std::runtime_error("cannot write an answer file");
    QFile f(QString::fromStdString(path.string()));
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the answer file back");
    return f.readAll();
}

AnswerRecord answer(int rowId, const QString &title, const QString &kind, std::optional<int> score,
                    const QStringList &missed)
{
    AnswerRecord a;
    a.rowId = rowId;
    // The play hint numbers the part as rowId / 4 + 1: row 7 gives "Part2_7.wav", row 12 gives
    // "Part4_12.wav".
    a.playHint = QStringLiteral("Part%1_%2.wav").arg(rowId / 4 + 1).arg(rowId);
    a.title = title;
    a.kind = kind;
    // Length grows with the row: row 3 lasts 0.23 s, row 12 lasts 0.32 s.
    a.seconds = 0.2 + rowId / 100.0;
    a.score = score;
    // A full score misses nothing.
    a.missedWords = score && *score < 100 ? missed : QStringList();
    // Only scored answers get details JSON; speed 118 and two long pauses are fixed, and kind
    // "reading" becomes "read", any other kind "answer".
    if (score)
        a.details = QStringLiteral("{\"kind\":\"%1\",\"score\":%2,\"words_per_minute\":118,\"long_pauses\":2}")
                        .arg(kind == QLatin1String("reading") ? QStringLiteral("read") : QStringLiteral("answer"))
                        .arg(*score);
    return a;
}

RunRecord run(const QString &testTitle, const QString &mode, const QDateTime &started,
              const QList<AnswerRecord> &answers, const QString &number, const QString &name)
{
    RunRecord r;
    r.id = QUuid::createUuid();
    // Only kMockTest gets the mock package file name; every other title gets the sample one.
    r.packageFile = testTitle == kMockTest ? QStringLiteral("mock-2026-1.qvtp") : QStringLiteral("sample.qvtp");
    r.testTitle = testTitle;
    // The manifest hash depends only on the title, so all runs of one test share it.
    r.manifestHash = QCryptographicHash::hash(testTitle.toUtf8(), QCryptographicHash::Sha256);
    r.mode = mode;
    r.started = started;
    // Every run ends 20 minutes after it starts; callers clear this for interrupted runs.
    r.ended = started.addSecs(20 * 60);
    r.studentNumber = number;
    r.studentName = name;
    r.answers = answers;
    return r;
}

QList<AnswerRecord> mockAnswers(std::optional<int> reading, std::optional<int> role1, std::optional<int> role2,
                                std::optional<int> retell)
{
    // Rows 3, 7, 8 and 12 hold the reading, the two role-play answers and the retelling, in that
    // order.
    return {answer(3, QStringLiteral("第一部分 朗读短文"), QStringLiteral("reading"), reading,
                   {QStringLiteral("playground"), QStringLiteral("branches")}),
            answer(7, QStringLiteral("第二部分 角色扮演 问题1"), QStringLiteral("answering"), role1,
                   {QStringLiteral("trip")}),
            answer(8, QStringLiteral("第二部分 角色扮演 问题2"), QStringLiteral("answering"), role2,
                   {QStringLiteral("museum"), QStringLiteral("trip")}),
            answer(12, QStringLiteral("第三部分 故事复述"), QStringLiteral("answering"), retell,
                   {QStringLiteral("branches"), QStringLiteral("nest")})};
}

namespace {

QMap<int, QByteArray> bytesFor(const QList<AnswerRecord> &answers)
{
    QMap<int, QByteArray> out;
    for (const AnswerRecord &a : answers)
        out.insert(a.rowId, answerWave(a.seconds, 300 + 20 * a.rowId));
    return out;
}

// Every fixture date falls in one fixed month; only the day, hour and minute vary.
QDateTime day(int d, int h, int m = 0) { return QDateTime(QDate(2026, 12, d), QTime(h, m)); }

void addKept(MemoryRunSource &source, const RunRecord &r) { source.add(r, bytesFor(r.answers)); }

} // namespace

void fillClass(MemoryRunSource &source)
{
    const QString lei = QStringLiteral("李雷"), mei = QStringLiteral("韩梅梅"), ming = QStringLiteral("王小明");
    // 李雷 gets three runs of kMockTest, 韩梅梅 gets one plus a kSampleTest run, and 王小明 gets one
    // unscored run: six runs for three students in all.
    addKept(source, run(kMockTest, QStringLiteral("practice"), day(1, 9), mockAnswers(60, 50, 40, 30),
                        QStringLiteral("20230101"), lei));
    addKept(source, run(kMockTest, QStringLiteral("exam"), day(3, 10), mockAnswers(80, 70, 90, 60),
                        QStringLiteral("20230101"), lei));
    // A later run that a power cut ended: the finished one still counts.
    RunRecord cut = run(kMockTest, QStringLiteral("exam"), day(4, 10), mockAnswers(20, std::nullopt, std::nullopt,
                                                                                  std::nullopt),
                        QStringLiteral("20230101"), lei);
    // Only the reading answer, scored 20, survives the cut.
    cut.answers = cut.answers.mid(0, 1);
    cut.interrupted = true;
    // An invalid end time, together with interrupted, marks the run as never finished.
    cut.ended = QDateTime();
    addKept(source, cut);
    addKept(source, run(kMockTest, QStringLiteral("exam"), day(3, 10, 5), mockAnswers(95, 85, 75, 100),
                        QStringLiteral("20230102"), mei));
    // Not scored yet.
    addKept(source, run(kMockTest, QStringLiteral("exam"), day(3, 10, 7),
                        mockAnswers(std::nullopt, std::nullopt, std::nullopt, std::nullopt),
                        QStringLiteral("20230110"), ming));
    addKept(source, run(kSampleTest, QStringLiteral("practice"), day(2, 15),
                        {answer(5, QStringLiteral("Part 1 Reading"), QStringLiteral("reading"), 72,
                                {QStringLiteral("shade")})},
                        QStringLiteral("20230102"), mei));
}

void fillStudent(MemoryRunSource &source)
{
    // Five kMockTest runs; run i scores readings[i] for reading, answers[i] and answers[i] + 5 for
    // the role play, and answers[i] − 10 for the retelling, so the last one totals 81 + 72 + 77 +
    // 62 = 292.
    const int readings[] = {55, 62, 70, 68, 81};
    const int answers[] = {40, 45, 58, 66, 72};
    // Runs fall on days 1, 4, 7, 10 and 13 at 19:00; even i is practice and odd i is exam.
    for (int i = 0; i < 5; ++i)
        addKept(source, run(kMockTest, i % 2 ? QStringLiteral("exam") : QStringLiteral("practice"), day(1 + 3 * i, 19),
                            mockAnswers(readings[i], answers[i], answers[i] + 5, answers[i] - 10)));
    // The day-5 run adds an unscored "unreferenced" answer beside the reading, which is how the
    // tests check that it is kept out of means; with the day-12 run this makes seven runs in all.
    addKept(source, run(kSampleTest, QStringLiteral("practice"), day(5, 20),
                        {answer(5, QStringLiteral("Part 1 Reading"), QStringLiteral("reading"), 64,
                                {QStringLiteral("shade"), QStringLiteral("green")}),
                         answer(9, QStringLiteral("Role play · Question 1"), QStringLiteral("unreferenced"),
                                std::nullopt)}));
    addKept(source, run(kSampleTest, QStringLiteral("practice"), day(12, 20),
                        {answer(5, QStringLiteral("Part 1 Reading"), QStringLiteral("reading"), 86,
                                {QStringLiteral("shade")})}));
}

} // namespace historyfixtures
