#pragma once

#include "history/Records.h"
#include "history/store/ConnectionUrl.h"
#include "platform/RunEvents.h"

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

// Keeps every run in the local store: what the program does when a run
// starts, ends and is scored, so that no answer is lost to the next run.
//
// - beginRun, at the test window's first show and before it empties the
//   answers folder: answers there that are not in the store yet (the run
//   before was cut off by a crash or a power cut) are kept as an
//   interrupted run first; then the new run is noted in a marker file
//   (history/current-run.json in the data folder), which tells the next
//   start what an interrupted run was.
// - endRun keeps the run's answers with their bytes in one transaction and
//   removes the marker; in class mode it queues the run for the server.
// - scored adds a score to the kept answer with the same name and bytes.
//
// UI thread (the outbox it starts uploads on a thread of its own).
namespace history {

class Outbox;
class SqlStore;

class RunKeeper
{
public:
    // serverUrl: a postgresql:// URL switches class mode on; a sqlite://
    // URL replaces the embedded store; empty keeps the embedded store alone.
    explicit RunKeeper(const QString &serverUrl = configuredUrl(), const QString &localPath = localStorePath());
    ~RunKeeper();
    RunKeeper(const RunKeeper &) = delete;
    RunKeeper &operator=(const RunKeeper &) = delete;

    // Why the store cannot be used (a store newer than this program, a
    // URL that is not one); empty when all is well.
    [[nodiscard]] QString problem() const { return m_problem; }
    [[nodiscard]] bool classMode() const { return m_server.has_value(); }
    [[nodiscard]] std::optional<ConnectionUrl> server() const { return m_server; }
    [[nodiscard]] ConnectionUrl local() const { return m_local; }
    // The outbox (class mode), started by startOutbox.
    [[nodiscard]] Outbox *outbox() const { return m_outbox.get(); }
    void startOutbox();
    // Runs waiting for the server.
    [[nodiscard]] int pendingCount();

    void packageInstalled(const QString &packageFile);
    void beginRun(const platform::RunStart &start, const std::filesystem::path &recordings,
                  const std::filesystem::path &testFolder);
    // Keeps the run under way (nothing when none is); false (see
    // problem()) when it cannot.
    bool endRun(const std::filesystem::path &recordings, const std::filesystem::path &testFolder, bool completed);
    bool scored(const platform::ScoredAnswer &answer);
    // Keeps answers in the folder that are not in the store as an
    // interrupted run; the number kept, -1 on failure.
    int storeLeftovers(const std::filesystem::path &recordings, const std::filesystem::path &testFolder);

    // The run under way, if any.
    [[nodiscard]] std::optional<QUuid> currentRun() const;

private:
    SqlStore *store();
    bool keep(RunRecord run, const std::filesystem::path &recordings, const std::filesystem::path &testFolder,
              const QStringList &onlyFiles);

    ConnectionUrl m_local;
    std::optional<ConnectionUrl> m_server;
    std::unique_ptr<SqlStore> m_store;
    std::unique_ptr<Outbox> m_outbox;
    QString m_problem;
};

// The length in seconds of a WAVE file's sound, from its header; 0 when
// the bytes are not WAVE.
[[nodiscard]] double waveSeconds(const QByteArray &bytes);

} // namespace history
