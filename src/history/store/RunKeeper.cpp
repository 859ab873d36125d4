#include "history/store/RunKeeper.h"

#include "history/store/Outbox.h"
#include "history/store/SqlStore.h"
#include "scoring/RunReferences.h"
#include "scoring/ScoringError.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace history {

namespace fs = std::filesystem;

namespace {

QString qs(const fs::path &p)
{
    return QString::fromStdString(p.string());
}

QString historyFolder(const ConnectionUrl &local)
{
    return QFileInfo(local.path).absolutePath();
}

QString markerFile(const ConnectionUrl &local)
{
    return historyFolder(local) + QStringLiteral("/current-run.json");
}

QString packageNote(const ConnectionUrl &local)
{
    return historyFolder(local) + QStringLiteral("/installed-package.txt");
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
}

QByteArray readAll(const QString &path, bool *ok = nullptr)
{
    QFile f(path);
    const bool opened = f.open(QIODevice::ReadOnly);
    if (ok)
        *ok = opened;
    return opened ? f.readAll() : QByteArray();
}

// Every file below the answers folder, relative, with '/' separators,
// sorted.
QStringList answerFiles(const fs::path &recordings)
{
    const QString root = qs(recordings);
    QStringList files;
    for (QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories); it.hasNext();)
        files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

QString kindName(scoring::TaskKind kind)
{
    switch (kind) {
    case scoring::TaskKind::Reading:
        return QStringLiteral("reading");
    case scoring::TaskKind::Answering:
        return QStringLiteral("answering");
    case scoring::TaskKind::Unreferenced:
        break;
    }
    return QStringLiteral("unreferenced");
}

quint32 le32(const char *p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
    return qFromLittleEndian(v);
}

} // namespace

double waveSeconds(const QByteArray &bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return 0;
    quint32 bytesPerSecond = 0;
    qint64 pos = 12;
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const qint64 size = le32(bytes.constData() + pos + 4);
        if (id == "fmt " && size >= 16 && pos + 8 + 12 <= bytes.size())
            bytesPerSecond = le32(bytes.constData() + pos + 8 + 8);
        if (id == "data") {
            // A recording cut off before its header was finished says 0 or
            // too much: what is there counts.
            const qint64 have = std::min<qint64>(size == 0 ? bytes.size() : size, bytes.size() - pos - 8);
            return bytesPerSecond ? double(have) / bytesPerSecond : 0;
        }
        pos += 8 + size + (size & 1);
    }
    return 0;
}

RunKeeper::RunKeeper(const QString &serverUrl, const QString &localPath)
{
    m_local.kind = ConnectionUrl::Kind::Sqlite;
    m_local.path = localPath;
    if (!serverUrl.isEmpty()) {
        QString error;
        if (const auto url = ConnectionUrl::parse(serverUrl, &error)) {
            if (url->kind == ConnectionUrl::Kind::Postgres)
                m_server = url;
            else
                m_local = *url;
        } else {
            m_problem = error;
        }
    }
}

RunKeeper::~RunKeeper()
{
    if (m_outbox)
        m_outbox->stop();
}

SqlStore *RunKeeper::store()
{
    if (!m_store) {
        QString error;
        m_store = SqlStore::open(m_local, SqlStore::Schema::Upgrade, &error);
        if (!m_store)
            m_problem = error;
    }
    return m_store.get();
}

void RunKeeper::startOutbox()
{
    if (!m_server || m_outbox)
        return;
    m_outbox = std::make_unique<Outbox>(m_local, *m_server);
    m_outbox->start();
}

int RunKeeper::pendingCount()
{
    SqlStore *s = store();
    return s ? s->pendingCount() : 0;
}

void RunKeeper::packageInstalled(const QString &packageFile)
{
    writeFileAtomically(packageNote(m_local), QFileInfo(packageFile).fileName().toUtf8());
}

std::optional<QUuid> RunKeeper::currentRun() const
{
    const QJsonObject marker = QJsonDocument::fromJson(readAll(markerFile(m_local))).object();
    const QUuid id = QUuid::fromString(marker.value(QStringLiteral("id")).toString());
    if (id.isNull())
        return std::nullopt;
    return id;
}

void RunKeeper::beginRun(const platform::RunStart &start, const fs::path &recordings, const fs::path &testFolder)
{
    storeLeftovers(recordings, testFolder);
    QJsonObject marker;
    marker.insert(QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces));
    marker.insert(QStringLiteral("mode"), start.mode);
    marker.insert(QStringLiteral("started"), timeText(QDateTime::currentDateTimeUtc()));
    marker.insert(QStringLiteral("studentName"), start.studentName);
    marker.insert(QStringLiteral("studentNumber"), start.studentNumber);
    if (!writeFileAtomically(markerFile(m_local), QJsonDocument(marker).toJson()))
        m_problem = QStringLiteral("cannot write %1").arg(markerFile(m_local));
}

bool RunKeeper::keep(RunRecord run, const fs::path &recordings, const fs::path &testFolder, const QStringList &onlyFiles)
{
    SqlStore *s = store();
    if (!s)
        return false;
    // The installed test: its title, its manifest's hash and which record
    // recorded which answer.
    std::vector<scoring::AnswerTask> tasks;
    try {
        tasks = scoring::answerTasks(testFolder);
    } catch (const scoring::ScoringError &) {
        // No test installed any more: the answers are kept without records.
    }
    run.testTitle = scoring::testTitle(testFolder);
    run.manifestHash = QCryptographicHash::hash(
        readAll(qs(scoring::testFilePath(testFolder, QStringLiteral("information.xml")))), QCryptographicHash::Sha256);
    run.packageFile = QString::fromUtf8(readAll(packageNote(m_local))).trimmed();

    // Answers in the order the records recorded them, then any others.
    QStringList files = onlyFiles;
    QList<QByteArray> bytes;
    auto add = [&](const QString &file, const scoring::AnswerTask *task) {
        bool ok = false;
        const QByteArray data = readAll(qs(recordings / file.toStdString()), &ok);
        if (!ok)
            return;
        AnswerRecord a;
        a.playHint = file;
        if (task) {
            a.rowId = task->row;
            a.title = task->title;
            a.kind = kindName(task->kind);
        }
        a.seconds = waveSeconds(data);
        a.sha256 = QCryptographicHash::hash(data, QCryptographicHash::Sha256);
        a.size = data.size();
        run.answers.append(a);
        bytes.append(data);
    };
    for (const scoring::AnswerTask &t : tasks) {
        QString hint = t.answerFile;
        hint.replace(QChar('\\'), QChar('/'));
        for (int i = 0; i < files.size(); ++i) {
            if (files[i].compare(hint, Qt::CaseInsensitive) == 0) {
                add(files.takeAt(i), &t);
                break;
            }
        }
    }
    for (const QString &file : files)
        add(file, nullptr);
    if (!s->addRun(run, bytes)) {
        m_problem = s->error();
        return false;
    }
    if (m_server) {
        s->queue(run.id);
        if (m_outbox)
            m_outbox->wake();
    }
    return true;
}

int RunKeeper::storeLeftovers(const fs::path &recordings, const fs::path &testFolder)
{
    SqlStore *s = store();
    if (!s)
        return -1;
    QStringList unsaved;
    QDateTime first, last;
    for (const QString &file : answerFiles(recordings)) {
        bool ok = false;
        const QString path = qs(recordings / file.toStdString());
        const QByteArray data = readAll(path, &ok);
        if (!ok)
            continue;
        if (s->findAnswer(file, QCryptographicHash::hash(data, QCryptographicHash::Sha256)))
            continue;
        unsaved << file;
        const QDateTime changed = QFileInfo(path).lastModified().toUTC();
        first = first.isValid() ? std::min(first, changed) : changed;
        last = last.isValid() ? std::max(last, changed) : changed;
    }
    const QString markerPath = markerFile(m_local);
    const QJsonObject marker = QJsonDocument::fromJson(readAll(markerPath)).object();
    if (unsaved.isEmpty()) {
        QFile::remove(markerPath);
        return 0;
    }
    RunRecord run;
    run.interrupted = true;
    run.id = QUuid::fromString(marker.value(QStringLiteral("id")).toString());
    // The marker's run was kept already (the end was written, the marker
    // not yet removed): these answers are another run's.
    if (run.id.isNull() || s->run(run.id)) {
        run.id = QUuid::createUuid();
        run.started = first;
    } else {
        run.mode = marker.value(QStringLiteral("mode")).toString();
        run.started = timeFromText(marker.value(QStringLiteral("started")).toString());
        run.studentName = marker.value(QStringLiteral("studentName")).toString();
        run.studentNumber = marker.value(QStringLiteral("studentNumber")).toString();
    }
    if (!run.started.isValid())
        run.started = first;
    if (!keep(run, recordings, testFolder, unsaved))
        return -1;
    QFile::remove(markerPath);
    return int(unsaved.size());
}

bool RunKeeper::endRun(const fs::path &recordings, const fs::path &testFolder, bool completed)
{
    const QString markerPath = markerFile(m_local);
    const QJsonObject marker = QJsonDocument::fromJson(readAll(markerPath)).object();
    RunRecord run;
    run.id = QUuid::fromString(marker.value(QStringLiteral("id")).toString());
    if (run.id.isNull())
        return true; // no run under way: it was kept already
    run.mode = marker.value(QStringLiteral("mode")).toString();
    run.started = timeFromText(marker.value(QStringLiteral("started")).toString());
    run.studentName = marker.value(QStringLiteral("studentName")).toString();
    run.studentNumber = marker.value(QStringLiteral("studentNumber")).toString();
    run.interrupted = !completed;
    if (completed)
        run.ended = QDateTime::currentDateTimeUtc();
    if (!keep(run, recordings, testFolder, answerFiles(recordings)))
        return false;
    QFile::remove(markerPath);
    return true;
}

bool RunKeeper::scored(const platform::ScoredAnswer &answer)
{
    SqlStore *s = store();
    if (!s)
        return false;
    bool ok = false;
    const QByteArray data = readAll(qs(answer.file), &ok);
    if (!ok)
        return false;
    const auto found = s->findAnswer(answer.playHint, QCryptographicHash::hash(data, QCryptographicHash::Sha256));
    if (!found)
        return false; // restored from an archive, never kept as a run's answer
    AnswerRecord a;
    a.score = answer.score;
    a.details = answer.details;
    a.missedWords = answer.missedWords;
    a.scored = true;
    if (!s->addScore(found->first, found->second, a)) {
        m_problem = s->error();
        return false;
    }
    if (m_server) {
        s->queue(found->first);
        if (m_outbox)
            m_outbox->wake();
    }
    return true;
}

} // namespace history
