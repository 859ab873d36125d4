#include "StoreFixtures.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <atomic>
#include <cstring>

namespace testutil {

PgServer *sharedServer(QString *why)
{
    static std::unique_ptr<PgServer> server;
    static QString problem;
    static bool tried = false;
    if (!tried) {
        tried = true;
        server = std::make_unique<PgServer>();
        if (!server->setUp()) {
            problem = server->error() + server->log();
            server.reset();
        }
    }
    if (why)
        *why = problem;
    return server.get();
}

QString freshDatabase(PgServer &server, const QString &role)
{
    static std::atomic<int> counter{0};
    const QString name = QStringLiteral("t%1_%2").arg(::getpid()).arg(++counter);
    server.psql(QStringLiteral("CREATE DATABASE %1").arg(name), nullptr, QStringLiteral("postgres"));
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(role).arg(server.port()).arg(name);
}

QByteArray waveBytes(int size, int seed)
{
    // RIFF, fmt (50 bytes), fact, data.
    QByteArray header;
    auto u32 = [&header](quint32 v) {
        v = qToLittleEndian(v);
        header.append(reinterpret_cast<const char *>(&v), 4);
    };
    auto u16 = [&header](quint16 v) {
        v = qToLittleEndian(v);
        header.append(reinterpret_cast<const char *>(&v), 2);
    };
    const int dataSize = std::max(0, size - 90); // after the 90 header bytes
    header += "RIFF";
    u32(quint32(size - 8));
    header += "WAVEfmt ";
    u32(50);
    u16(2);      // MS ADPCM
    u16(1);      // mono
    u32(22050);  // samples per second
    u32(11155);  // bytes per second
    u16(512);    // block
    u16(4);      // bits
    header.append(QByteArray(34, '\0'));
    header += "fact";
    u32(4);
    u32(quint32(dataSize * 2));
    header += "data";
    u32(quint32(dataSize));
    QByteArray bytes = header;
    bytes.resize(header.size() + dataSize);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (int i = header.size(); i < bytes.size(); ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(i % 977 == 0 ? 0 : (x >> 24));
    }
    return bytes;
}

history::RunRecord sampleRun(int answers, int size, QList<QByteArray> *files, int seed)
{
    history::RunRecord run;
    run.id = QUuid::createUuid();
    run.packageFile = QStringLiteral("样题 %1.qvtp").arg(seed);
    run.testTitle = QStringLiteral("英语口试 %1").arg(seed % 3);
    run.manifestHash = QCryptographicHash::hash(QByteArray::number(seed), QCryptographicHash::Sha256);
    run.mode = seed % 2 ? QStringLiteral("exam") : QStringLiteral("practice");
    run.started = QDateTime::fromSecsSinceEpoch(1760000000 + seed * 3600, Qt::UTC).addMSecs(seed % 1000);
    run.ended = run.started.addSecs(600);
    run.studentName = QStringLiteral("张三%1").arg(seed);
    run.studentNumber = QStringLiteral("2026%1").arg(seed, 4, 10, QChar('0'));
    for (int i = 0; i < answers; ++i) {
        const QByteArray bytes = waveBytes(size + i, seed * 100 + i);
        history::AnswerRecord a;
        a.rowId = 2 * i + 3;
        a.playHint = QStringLiteral("第%1部分_问题.wav").arg(i + 1);
        a.title = QStringLiteral("第%1部分 / 问题").arg(i + 1);
        a.kind = i % 2 ? QStringLiteral("answering") : QStringLiteral("reading");
        a.seconds = 12.5 + i;
        a.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
        a.size = bytes.size();
        run.answers.append(a);
        files->append(bytes);
    }
    return run;
}

QString sha(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

} // namespace testutil
