#include "history/store/Outbox.h"

#include "history/store/SqlStore.h"

namespace history {

SendResult sendPending(SqlStore &local, SqlStore &server)
{
    SendResult result;
    const auto queued = local.pending();
    for (int i = 0; i < queued.size(); ++i) {
        const auto &[id, generation] = queued[i];
        const std::optional<RunRecord> run = local.run(id);
        if (!run) {
            // Deleted by the student before it went: nothing to send.
            local.markSent(id, generation);
            continue;
        }
        if (!server.copyRun(*run, local)) {
            result.error = server.error();
            local.noteFailure(id, result.error);
            ++result.failed;
            result.left = int(queued.size()) - i;
            return result;
        }
        local.markSent(id, generation);
        ++result.sent;
    }
    result.left = local.pendingCount();
    return result;
}

Outbox::Outbox(ConnectionUrl local, ConnectionUrl server, QObject *parent)
    : QObject(parent), m_local(std::move(local)), m_server(std::move(server))
{
}

Outbox::~Outbox()
{
    stop();
}

void Outbox::setBackoff(std::chrono::milliseconds first, std::chrono::milliseconds most)
{
    std::lock_guard lock(m_mutex);
    m_first = first;
    m_most = most;
}

void Outbox::start()
{
    if (m_worker.joinable())
        return;
    {
        std::lock_guard lock(m_mutex);
        m_stop = false;
    }
    m_worker = std::thread([this] { work(); });
}

void Outbox::wake()
{
    {
        std::lock_guard lock(m_mutex);
        m_woken = true;
    }
    m_wake.notify_all();
}

void Outbox::stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

int Outbox::lastPending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

QString Outbox::lastError() const
{
    std::lock_guard lock(m_mutex);
    return m_error;
}

void Outbox::work()
{
    std::unique_ptr<SqlStore> local;
    std::unique_ptr<SqlStore> server;
    std::chrono::milliseconds delay{0};
    for (;;) {
        QString error;
        int left = -1;
        int sent = 0;
        if (!local)
            local = SqlStore::open(m_local, SqlStore::Schema::Upgrade, &error);
        if (local && local->pendingCount() > 0) {
            if (!server)
                server = SqlStore::open(m_server, SqlStore::Schema::CheckOnly, &error);
            if (server) {
                const SendResult r = sendPending(*local, *server);
                left = r.left;
                sent = r.sent;
                error = r.error;
                // A connection that failed may be broken: open a fresh one
                // for the next attempt.
                if (r.failed)
                    server.reset();
            } else {
                left = local->pendingCount();
            }
        } else if (local) {
            left = 0;
        }
        bool changed = false;
        {
            std::lock_guard lock(m_mutex);
            // The program counts runs it queued itself: say so after every
            // run sent, even when the count is back where it was.
            if (left >= 0 && (left != m_pending || sent > 0)) {
                m_pending = left;
                changed = true;
            }
            m_error = error;
            if (error.isEmpty())
                delay = std::chrono::milliseconds{0};
            else
                delay = delay.count() == 0 ? m_first : std::min(delay * 2, m_most);
        }
        if (changed)
            emit pendingChanged(left);

        std::unique_lock lock(m_mutex);
        // After a failure, wait out the back-off; with nothing to do, sleep
        // until a run is queued (or a minute passes, in case another
        // program queued one); runs queued meanwhile go at once.
        std::chrono::milliseconds wait = delay;
        if (delay.count() == 0)
            wait = left > 0 ? std::chrono::milliseconds{0} : std::chrono::milliseconds{60000};
        m_wake.wait_for(lock, wait, [this] { return m_stop || m_woken; });
        if (m_stop)
            break;
        m_woken = false;
    }
    server.reset();
    local.reset();
}

} // namespace history
