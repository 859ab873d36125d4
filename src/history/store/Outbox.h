#pragma once

#include "history/store/ConnectionUrl.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Sends the runs of the local store's outbox to the school's server. Every
// run is written to the local store first; the outbox uploads it in the
// background, retries with back-off while the server or the network is
// away, and marks it sent only once the server has committed it. Uploads
// are idempotent by run id, so a retry after a lost acknowledgement never
// makes a duplicate.
//
// Threads: created, started and destroyed on the UI thread; the uploads run
// on a worker thread of its own with connections of its own.
// pendingChanged is emitted from the worker (queued to receivers).
namespace history {

class SqlStore;

struct SendResult {
    int sent = 0;
    int failed = 0;
    int left = 0;       // still queued afterwards
    QString error;      // the last failure
};

// One pass over the outbox: each queued run is uploaded in a transaction
// of its own, then marked sent. Stops at the first failure (the server is
// away, most likely). Any thread that owns both connections.
SendResult sendPending(SqlStore &local, SqlStore &server);

class Outbox : public QObject
{
    Q_OBJECT
public:
    Outbox(ConnectionUrl local, ConnectionUrl server, QObject *parent = nullptr);
    ~Outbox() override;

    // Waits between attempts after a failure: first `first`, doubling up to
    // `most`.
    void setBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most);
    void start();
    // A run was queued: try at once rather than after the back-off.
    void wake();
    // Ends the worker after the upload under way (the server's transaction
    // is rolled back if it is cut off).
    void stop();

    [[nodiscard]] int lastPending() const;
    [[nodiscard]] QString lastError() const;

signals:
    void pendingChanged(int count);

private:
    void work();

    ConnectionUrl m_local;
    ConnectionUrl m_server;
    std::chrono::milliseconds m_first{1000};
    std::chrono::milliseconds m_most{60000};
    std::thread m_worker;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    bool m_woken = false;
    int m_pending = 0;
    QString m_error;
};

} // namespace history
