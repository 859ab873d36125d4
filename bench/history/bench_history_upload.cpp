// Upload load: MACHINES student machines (default 60), each its own process
// with its own connection, upload a run of 10 real MS ADPCM answers (about
// 25 MB in all, made with sox) to a private PostgreSQL server at the same
// moment. Checks that every answer arrived intact and none twice; prints the
// wall time, the server's peak memory (all its processes' resident sets)
// and the rate against `psql \copy` of the same bytes in the same run.
//
//   bench_history_upload [MACHINES]
//   bench_history_upload --machine URL STORE   (one machine; internal)

#include "PgServer.h"
#include "history/store/Outbox.h"
#include "history/store/ServerSetup.h"
#include "history/store/SqlStore.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <thread>

using namespace history;

namespace {

// Each machine's run holds this many answers, and every check below multiplies by it: 60 machines
// give 600 answer rows.
constexpr int kAnswers = 10;

// Resident memory of a process and all its descendants, in bytes.
qint64 treeRss(qint64 root)
{
    qint64 total = 0;
    QList<qint64> parents{root};
    const QStringList all = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    QHash<qint64, qint64> parentOf;
    QHash<qint64, qint64> rss;
    for (const QString &d : all) {
        bool ok = false;
        const qint64 pid = d.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray s = stat.readAll();
        // Splitting starts after the last ')' plus the following space, so a command name
        // containing spaces or parentheses cannot shift the fields. Here f[0] is the state, f[1]
        // the parent pid and f[21] the resident set in pages, counted as 4096-byte pages.
        const QList<QByteArray> f = s.mid(s.lastIndexOf(')') + 2).split(' ');
        if (f.size() < 22)
            continue;
        parentOf.insert(pid, f[1].toLongLong());
        rss.insert(pid, f[21].toLongLong() * 4096);
    }
    QSet<qint64> tree{root};
    // Repeats until no pass adds a process, so descendants at any depth join the tree whatever
    // order the hash iterates in. A grandchild seen before its parent is picked up on the next
    // pass.
    bool grew = true;
    while (grew) {
        grew = false;
        for (auto it = parentOf.cbegin(); it != parentOf.cend(); ++it)
            if (!tree.contains(it.key()) && tree.contains(it.value())) {
                tree.insert(it.key());
                grew = true;
            }
    }
    // A pid in the tree without a recorded size adds 0.
    for (qint64 pid : tree)
        total += rss.value(pid);
    return total;
}

// Runs one student machine in a child process. It opens its SQLite store and the server, prints
// "ready" so the parent's waitForReadyRead returns, then blocks until the parent writes a line.
// That way every child begins sending at the same moment, and connection setup stays outside the
// timed part.
int machine(const QString &url, const QString &storePath)
{
    QString error;
    auto local = SqlStore::open(*ConnectionUrl::parse(QStringLiteral("sqlite://") + storePath, nullptr),
                                SqlStore::Schema::Upgrade, &error);
    auto server = SqlStore::open(*ConnectionUrl::parse(url, nullptr), SqlStore::Schema::CheckOnly, &error);
    if (!local || !server) {
        std::cerr << error.toStdString() << "\n";
        return 1;
    }
    std::puts("ready");
    std::fflush(stdout);
    char go[8];
    if (!std::fgets(go, sizeof go, stdin))
        return 1;
    const SendResult r = sendPending(*local, *server);
    // Each local store holds exactly one queued run, so success means one run sent and nothing
    // left queued.
    if (r.sent != 1 || r.left != 0) {
        std::cerr << "upload failed: " << r.error.toStdString() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The child mode is checked before anything else, so a child never starts its own server.
    if (argc == 4 && QByteArray(argv[1]) == "--machine")
        return machine(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    // std::atoi turns non-numeric text into 0.
    const int machines = argc > 1 ? std::atoi(argv[1]) : 60;

    testutil::PgServer server;
    if (!server.setUp()) {
        std::cerr << server.error().toStdString() << server.log().toStdString() << "\n";
        return 1;
    }
    QString error;
    if (!initServer(server.url(), &error)) {
        std::cerr << error.toStdString() << "\n";
        return 1;
    }
    // The children connect as this login role, which inherits the student role's rights, through
    // the URL built further down.
    server.psql(QStringLiteral("CREATE ROLE room LOGIN IN ROLE quenvar_student"));

    // Ten real answers: MS ADPCM at 22050 Hz mono, about 2.5 MB each.
    QTemporaryDir work;
    QList<QByteArray> answers;
    for (int i = 0; i < kAnswers; ++i) {
        const QString file = work.path() + QStringLiteral("/a%1.wav").arg(i);
        // Each answer is 224 s of pink noise at 22050 Hz mono in MS ADPCM. At about 4 bits per
        // sample that is 224 × 22050 / 2 ≈ 2.5 MB. The volume steps through 0.2 to 0.8 with i.
        const int rc = QProcess::execute(
            QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("22050"), QStringLiteral("-c"), QStringLiteral("1"),
             QStringLiteral("-e"), QStringLiteral("ms-adpcm"), file, QStringLiteral("synth"), QStringLiteral("224"),
             QStringLiteral("pinknoise"), QStringLiteral("vol"), QStringLiteral("0.%1").arg(2 + i % 7)});
        QFile f(file);
        if (rc != 0 || !f.open(QIODevice::ReadOnly)) {
            std::cerr << "sox could not make the answers\n";
            return 1;
        }
        answers << f.readAll();
    }
    qint64 runBytes = 0;
    for (const QByteArray &a : answers)
        runBytes += a.size();

    // Each machine's local store holds its run, queued.
    QList<QUuid> ids;
    // One SQLite file per machine (m0.db, m1.db, ...). Each holds a run with a fresh UUID and all
    // ten answers with their SHA-256 and size, and the run is queued so sendPending in the child
    // will pick it up.
    for (int m = 0; m < machines; ++m) {
        auto local = SqlStore::open(
            *ConnectionUrl::parse(QStringLiteral("sqlite://") + work.path() + QStringLiteral("/m%1.db").arg(m), nullptr),
            SqlStore::Schema::Upgrade, &error);
        RunRecord run;
        run.id = QUuid::createUuid();
        run.testTitle = QStringLiteral("负载");
        run.mode = QStringLiteral("exam");
        run.started = QDateTime::currentDateTimeUtc();
        run.studentName = QStringLiteral("学生%1").arg(m);
        run.studentNumber = QString::number(m);
        for (int i = 0; i < kAnswers; ++i) {
            AnswerRecord a;
            a.rowId = i + 1;
            a.playHint = QStringLiteral("answer%1.wav").arg(i);
            a.sha256 = QCryptographicHash::hash(answers[i], QCryptographicHash::Sha256);
            a.size = answers[i].size();
            run.answers << a;
        }
        if (!local || !local->addRun(run, answers) || !local->queue(run.id)) {
            std::cerr << "cannot prepare machine " << m << ": "
                      << (local ? local->error() : error).toStdString() << "\n";
            return 1;
        }
        ids << run.id;
    }

    const QString studentUrl = server.url(QStringLiteral("room"));
    std::vector<std::unique_ptr<QProcess>> procs;
    for (int m = 0; m < machines; ++m) {
        auto p = std::make_unique<QProcess>();
        p->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p->start(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--machine"), studentUrl, work.path() + QStringLiteral("/m%1.db").arg(m)});
        procs.push_back(std::move(p));
    }
    // Waits, up to 120 s per child, for each child's "ready" line, so all connections are open
    // before timing starts.
    for (auto &p : procs)
        if (!p->waitForReadyRead(120000)) {
            std::cerr << "a machine did not start\n";
            return 1;
        }

    std::atomic<bool> sampling{true};
    std::atomic<qint64> peak{0};
    const qint64 postmaster = server.postmasterPid();
    // Samples the resident memory of the postmaster and its backends every 50 ms during the
    // upload. Only this thread writes peak, so the non-atomic read-max-store cannot lose a larger
    // value.
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max<qint64>(peak, treeRss(postmaster));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    // Timing covers only the "go" lines, the uploads and the children exiting.
    QElapsedTimer clock;
    clock.start();
    for (auto &p : procs)
        p->write("go\n");
    bool allOk = true;
    for (auto &p : procs) {
        p->waitForFinished(-1);
        // A machine that crashed, or exited with code 1 because an open or the send failed, makes
        // allOk false.
        allOk = allOk && p->exitStatus() == QProcess::NormalExit && p->exitCode() == 0;
    }
    const double uploadSeconds = clock.elapsed() / 1000.0;
    sampling = false;
    sampler.join();

    // Every answer intact, none twice.
    bool ok = false;
    // The first query prints the run count and the count of distinct run ids, and the second
    // prints the answer rows. For 60 machines the expected text is "60 60\n600", which rules out
    // both missing and duplicated runs.
    const QString counts = server.psql(
        QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT id) FROM runs; SELECT count(*) FROM answer_files"), &ok);
    const QStringList sums = server.psql(QStringLiteral("SELECT seq || '=' || encode(sha256(bytes), 'hex') FROM answer_files"), &ok)
                                 .split(QChar('\n'), Qt::SkipEmptyParts);
    int intact = 0;
    for (const QString &row : sums) {
        // Each row reads "seq=hex". Rows whose seq falls outside 0..kAnswers-1, or whose hash
        // differs from answers[seq], are not counted as intact.
        const int seq = row.section(QChar('='), 0, 0).toInt();
        if (seq >= 0 && seq < kAnswers &&
            row.section(QChar('='), 1) ==
                QString::fromLatin1(QCryptographicHash::hash(answers[seq], QCryptographicHash::Sha256).toHex()))
            ++intact;
    }
    const bool correct = allOk && counts == QStringLiteral("%1 %1\n%2").arg(machines).arg(machines * kAnswers) &&
                         intact == machines * kAnswers;

    // The same bytes through psql's \copy, MACHINES clients at once.
    server.psql(QStringLiteral("CREATE TABLE copy_baseline (bytes BYTEA)"));
    {
        QFile hex(work.path() + QStringLiteral("/run.copy"));
        if (!hex.open(QIODevice::WriteOnly))
            return 1;
        for (const QByteArray &a : answers)
            hex.write("\\\\x" + a.toHex() + "\n");
    }
    std::vector<std::unique_ptr<QProcess>> copies;
    QElapsedTimer copyClock;
    copyClock.start();
    // Every client loads the same file as the postgres user, so copy_baseline ends with machines ×
    // 10 rows. The time includes starting each psql process.
    for (int m = 0; m < machines; ++m) {
        auto p = std::make_unique<QProcess>();
        p->start(testutil::PgServer::bin(QStringLiteral("psql")),
                 {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"), QString::number(server.port()),
                  QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"), QStringLiteral("quenvar"),
                  QStringLiteral("-c"), QStringLiteral("\\copy copy_baseline FROM '%1/run.copy'").arg(work.path())});
        copies.push_back(std::move(p));
    }
    for (auto &p : copies)
        p->waitForFinished(-1);
    const double copySeconds = copyClock.elapsed() / 1000.0;
    const QString copied = server.psql(QStringLiteral("SELECT count(*) FROM copy_baseline"));

    // Total megabytes sent by all machines, counted in units of 10^6 bytes.
    const double total = double(runBytes) * machines / 1e6;
    std::printf("machines: %d, run: %.1f MB (%d answers), total %.0f MB\n", machines, runBytes / 1e6, kAnswers, total);
    std::printf("upload: %.2f s, %.1f MB/s; server peak memory %.0f MB\n", uploadSeconds, total / uploadSeconds,
                peak.load() / 1e6);
    // Both paths move the same bytes, so copySeconds / uploadSeconds is the upload rate as a share
    // of the copy rate. For example, copy taking 2 s and upload taking 4 s prints 50%.
    std::printf("psql \\copy of the same bytes: %.2f s, %.1f MB/s (%s rows); upload rate is %.0f%% of it\n", copySeconds,
                total / copySeconds, qPrintable(copied), 100.0 * copySeconds / uploadSeconds);
    std::printf("every answer intact, none twice: %s (%s; %d of %d checksums match)\n", correct ? "yes" : "NO",
                qPrintable(QString(counts).replace(QChar('\n'), QStringLiteral(" runs/distinct, answers "))),
                intact, machines * kAnswers);
    return correct ? 0 : 1;
}
