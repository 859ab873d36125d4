/*
 * Keeps the size fields of WAVE files being recorded close behind the data on disk, using one
 * process-wide worker thread. Each WaveHeaderSync owns a Job with a duplicated descriptor and the
 * header layout. publish records the newest data size, and the worker syncs the data and then
 * writes the rounded sizes with pwrite, with every header write made under the worker's mutex.
 * stop blocks any later header writes, and finish hands the descriptor to the worker, which syncs
 * it, closes it and drops the job.
 */
#include "audio/wavefile/WaveHeaderSync.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

struct WaveHeaderSync::Job {
    int fd = -1;
    Layout layout;
    std::int64_t wanted = -1; // published, not yet taken by the worker
    // The size the header was last written for, or -1 before any write.
    std::int64_t written = -1;
    bool stopped = false;
    bool finished = false;
};

namespace {

// The checkpoint period in milliseconds, shared by all files; g_updates counts the header rewrites
// the worker has done.
std::atomic<std::int64_t> g_periodMs{500};
std::atomic<std::uint64_t> g_updates{0};

// Stores v as four little-endian bytes at offset at without moving the file position, retrying
// only on EINTR.
void put32At(int fd, std::int64_t at, std::uint32_t v)
{
    unsigned char b[4];
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<unsigned char>((v >> (8 * i)) & 0xFF);
    // A failed header write leaves the previous, smaller sizes: still true.
    while (::pwrite(fd, b, 4, at) < 0 && errno == EINTR) {
    }
}

// One thread for every file being recorded: syncs run one after another,
// which is what the disk does anyway.
class SyncWorker
{
public:
    using Job = WaveHeaderSync::Job;

    // Created on first use; at program exit its destructor sets the quit flag and joins the
    // thread.
    static SyncWorker &instance()
    {
        static SyncWorker worker;
        return worker;
    }

    void add(const std::shared_ptr<Job> &job)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(job);
    }

    // A newer publish overwrites an older one not yet served, so only the latest size is written.
    void publish(Job &job, std::int64_t bytes)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (job.stopped)
            return;
        job.wanted = bytes;
        m_wake.notify_one();
    }

    void stop(Job &job)
    {
        // Header writes happen under this lock, so none follows.
        const std::lock_guard<std::mutex> lock(m_mutex);
        job.stopped = true;
        job.wanted = -1;
    }

    void finish(Job &job)
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        job.stopped = true;
        job.wanted = -1;
        job.finished = true;
        m_wake.notify_one();
    }

    // Blocks until no job is in service and none has a published size or a finish pending.
    void waitIdle()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_idle.wait(lock, [&] { return m_busy == 0 && !nextJob(); });
    }

    ~SyncWorker()
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_quit = true;
            m_wake.notify_one();
        }
        m_thread.join();
    }

private:
    SyncWorker() : m_thread([this] { run(); }) {}

    // Returns the first job in list order with a finish or a published size; it is called only
    // under the mutex.
    std::shared_ptr<Job> nextJob() const
    {
        for (const auto &job : m_jobs)
            if (job->finished || job->wanted >= 0)
                return job;
        return {};
    }

    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_quit || nextJob(); });
            const std::shared_ptr<Job> job = nextJob();
            if (!job) {
                if (m_quit)
                    return;
                continue;
            }
            // m_busy keeps waitIdle waiting while the lock is released for the sync.
            ++m_busy;
            if (job->finished) {
                // The job leaves the list before its descriptor is synced and closed outside the
                // lock.
                std::erase(m_jobs, job);
                const int fd = job->fd;
                job->fd = -1;
                lock.unlock();
                ::fdatasync(fd);
                ::close(fd);
                lock.lock();
            } else {
                const std::int64_t bytes = job->wanted;
                job->wanted = -1;
                // Data first, then the sizes that describe it: a power cut
                // between the two leaves sizes that are too small, never too
                // large. This cycle's sizes reach the disk with the next sync.
                lock.unlock();
                ::fdatasync(job->fd);
                lock.lock();
                // Checked again after the unlocked sync: a stop that came meanwhile prevents the
                // write, and an unchanged size is not written twice.
                if (!job->stopped && bytes != job->written) {
                    const WaveHeaderSync::Layout &l = job->layout;
                    const std::int64_t n = WaveHeaderSync::wholeBlocks(bytes, l.blockAlign);
                    put32At(job->fd, l.dataSizeAt, static_cast<std::uint32_t>(n));
                    // The RIFF size counts from just past its own field to the data end.
                    put32At(job->fd, l.riffSizeAt, static_cast<std::uint32_t>(l.dataOffset + n - (l.riffSizeAt + 4)));
                    job->written = bytes;
                    ++g_updates;
                }
            }
            --m_busy;
            m_idle.notify_all();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_idle;
    std::vector<std::shared_ptr<Job>> m_jobs;
    int m_busy = 0;
    bool m_quit = false;
    std::thread m_thread;
};

} // namespace

WaveHeaderSync::WaveHeaderSync(int fd, const Layout &layout)
{
    // Works on its own duplicate, closed on exec, which the worker later syncs and closes. Without
    // a valid duplicate the object has no job, and every call does nothing.
    const int dup = fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1;
    if (dup < 0)
        return;
    m_job = std::make_shared<Job>();
    m_job->fd = dup;
    m_job->layout = layout;
    SyncWorker::instance().add(m_job);
}

WaveHeaderSync::~WaveHeaderSync()
{
    // Destruction finishes the job, so the worker syncs and closes the duplicate.
    finish();
}

void WaveHeaderSync::publish(std::int64_t dataBytes)
{
    if (m_job)
        SyncWorker::instance().publish(*m_job, dataBytes);
}

void WaveHeaderSync::stop()
{
    if (m_job)
        SyncWorker::instance().stop(*m_job);
}

void WaveHeaderSync::finish()
{
    if (m_job)
        SyncWorker::instance().finish(*m_job);
    // After finish the object has no job, so another finish or publish does nothing.
    m_job.reset();
}

std::int64_t WaveHeaderSync::wholeBlocks(std::int64_t dataBytes, std::uint32_t blockAlign)
{
    // Clamped to between 0 and 65536 below 2^32, then rounded down to whole blocks: 1003 bytes
    // with blockAlign 4 give 1000.
    const std::int64_t bytes = std::clamp<std::int64_t>(dataBytes, 0, 0xFFFFFFFFll - 0x10000);
    return blockAlign > 1 ? bytes / blockAlign * blockAlign : bytes;
}

std::chrono::milliseconds WaveHeaderSync::period()
{
    return std::chrono::milliseconds(g_periodMs.load());
}

void WaveHeaderSync::setPeriod(std::chrono::milliseconds period)
{
    // A new period applies to checkpoints scheduled after this call; one already scheduled keeps
    // its time.
    g_periodMs.store(period.count());
}

std::uint64_t WaveHeaderSync::updatesDone()
{
    return g_updates.load();
}

void WaveHeaderSync::waitIdle()
{
    SyncWorker::instance().waitIdle();
}
