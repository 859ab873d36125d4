/*
 * Packs a list of files for an archive on worker threads that run ahead of a single writer thread.
 * Each worker takes the next job index under the shared mutex, opens and reads the file, and hands
 * its status, data pieces and final CRC and size to that job's State. The writer calls opened(),
 * then next() until it returns false, then result() and release() for each job in order. Workers
 * are held back by the lookahead window and by each job's queue limit. They notice a pool being
 * destroyed or a job released in checkGoing() and push(), which unwind them with the Stopped or
 * Abandoned markers.
 */
#include "recordings/PackWorkers.h"
#include "platform/UniqueFd.h"

#include "recordings/VCLZip.h"
#include "recordings/ZipSupport.h"

#include <libdeflate.h>
#include <zlib.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>

namespace packwork {

namespace {

// The 32-bit limit each file's size is checked against, both the size from fstat and the count of
// bytes actually read.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// Data a streamed job may hold before the writer takes it.
constexpr std::size_t kQueueBytes = 4 * 1024 * 1024;

// Thrown inside a worker when the pool is being destroyed.
struct Stopped {
};
// Thrown inside a worker when the writer has released its job.
struct Abandoned {
};

// Text when the bytes outside printable ASCII (0-6, 128-255) number at most
// a quarter of those inside (7-127); nothing at all counts as text.
std::uint16_t judgeText(const unsigned char *data, std::size_t n)
{
    std::size_t binary = 0, text = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i] <= 6 || data[i] >= 128)
            ++binary;
        else
            ++text;
    }
    // Worked case: 100 bytes with 20 outside and 80 inside gives 80 <= 80, so text; 21 outside and
    // 79 inside gives 84 > 79, so binary.
    return binary * 4 <= text ? 1 : 0;
}

struct CompressorFree {
    // Lets unique_ptr free a libdeflate compressor when a whole-file job leaves, including by
    // exception.
    void operator()(libdeflate_compressor *c) const { libdeflate_free_compressor(c); }
};

// A raw zlib deflate stream for files too large to hold whole.
class ZStream
{
public:
    explicit ZStream(int level)
    {
        // Negative window bits make zlib write raw deflate data with no zlib header or trailer;
        // the CRC is computed separately while reading. A failed init is reported as bad_alloc.
        if (deflateInit2(&m_zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~ZStream() { deflateEnd(&m_zs); }
    ZStream(const ZStream &) = delete;
    ZStream &operator=(const ZStream &) = delete;
    z_stream &get() { return m_zs; }

private:
    z_stream m_zs{};
};

} // namespace

unsigned Pool::defaultThreads()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    // Counts the CPUs this process may run on, which can be fewer than the machine has; otherwise
    // falls back to hardware_concurrency, which may report 0, hence the floor of 1.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

Pool::Pool(std::vector<Job> jobs, unsigned threads, std::function<void()> wait, std::function<void()> wake)
    : m_jobs(std::move(jobs))
    , m_states(m_jobs.size())
    , m_wait(std::move(wait))
    , m_wake(std::move(wake))
{
    threads = std::max(1u, threads);
    // Workers may start jobs up to twice the thread count past the last released one: with 4
    // threads, jobs 0 to 7 can run before the writer releases anything, and job 8 waits for
    // release(0).
    m_lookahead = 2 * static_cast<std::size_t>(threads);
    // No more threads than jobs, so an empty job list starts no thread at all.
    const std::size_t n = std::min<std::size_t>(threads, m_jobs.size());
    m_threads.reserve(n);
    for (std::size_t t = 0; t < n; ++t)
        m_threads.emplace_back([this] { workerLoop(); });
}

Pool::~Pool()
{
    {
        const std::lock_guard lock(m_mutex);
        // Set under the lock so no worker misses it between testing its wait predicate and going
        // to sleep.
        m_stop = true;
    }
    // Wakes workers waiting for a job or for queue room; a worker in the middle of a job stops at
    // its next push() or checkGoing() by throwing Stopped.
    m_workerCv.notify_all();
    for (std::thread &t : m_threads)
        t.join();
}

void Pool::notify()
{
    // Every change a worker publishes comes through here, waking the writer either on its
    // condition variable or through the wake callback when it waits by handling events.
    m_writerCv.notify_all();
    if (m_wake)
        m_wake();
}

void Pool::checkGoing(std::size_t i) const
{
    const std::lock_guard lock(m_mutex);
    if (m_stop)
        throw Stopped();
    if (m_states[i].released)
        throw Abandoned();
}

template<class Ready> void Pool::waitUntil(std::unique_lock<std::mutex> &lock, Ready ready)
{
    // The predicate is tested again after every return of the wait, since the callback may return
    // for events that have nothing to do with this pool.
    while (!ready()) {
        if (m_wait) {
            lock.unlock();
            m_wait();
            lock.lock();
        } else {
            m_writerCv.wait(lock);
        }
    }
}

std::optional<struct stat> Pool::opened(std::size_t i)
{
    std::unique_lock lock(m_mutex);
    State &s = m_states.at(i);
    // An error raised before the file was opened also ends the wait, so a failed open reaches the
    // writer instead of blocking it.
    waitUntil(lock, [&] { return s.opened || s.error; });
    if (s.error)
        std::rethrow_exception(s.error);
    if (s.skipped)
        return std::nullopt;
    return s.st;
}

bool Pool::next(std::size_t i, std::vector<unsigned char> &chunk)
{
    std::unique_lock lock(m_mutex);
    State &s = m_states.at(i);
    waitUntil(lock, [&] { return !s.chunks.empty() || s.finished || s.error; });
    if (s.error)
        std::rethrow_exception(s.error);
    // An empty queue after the wait means the job finished and all its pieces were already taken.
    if (s.chunks.empty())
        return false;
    chunk = std::move(s.chunks.front());
    s.chunks.pop_front();
    // The freed queue room may let a worker blocked in push() go on, hence the notify after
    // unlocking.
    s.queued -= chunk.size();
    lock.unlock();
    m_workerCv.notify_all();
    return true;
}

Packed Pool::result(std::size_t i)
{
    const std::lock_guard lock(m_mutex);
    return m_states.at(i).packed;
}

void Pool::release(std::size_t i)
{
    {
        const std::lock_guard lock(m_mutex);
        State &s = m_states.at(i);
        // Resetting the state frees any queued pieces at once; the released flag is set afterwards
        // so the worker sees it.
        s = State{};
        s.released = true;
        // Since jobs are released in order this becomes i + 1, moving the lookahead window forward
        // by one.
        m_released = std::max(m_released, i + 1);
    }
    m_workerCv.notify_all();
}

void Pool::workerLoop()
{
    for (;;) {
        std::size_t i = 0;
        {
            std::unique_lock lock(m_mutex);
            m_workerCv.wait(lock, [&] {
                // A worker wakes to exit when stopping or when no jobs are left, or to take the
                // next job once it falls inside the lookahead window.
                return m_stop || m_nextJob >= m_jobs.size() || m_nextJob < m_released + m_lookahead;
            });
            if (m_stop || m_nextJob >= m_jobs.size())
                return;
            i = m_nextJob++;
        }
        try {
            // Stopped ends the thread, Abandoned drops the job and takes another, and any other
            // exception is stored in the job's State for opened() or next() to rethrow.
            runJob(i);
        } catch (const Stopped &) {
            return;
        } catch (const Abandoned &) {
            continue;
        } catch (...) {
            {
                const std::lock_guard lock(m_mutex);
                m_states[i].error = std::current_exception();
            }
            notify();
        }
    }
}

void Pool::publishOpened(std::size_t i, const struct stat *st)
{
    {
        const std::lock_guard lock(m_mutex);
        State &s = m_states[i];
        s.opened = true;
        // A null status marks the job skipped, and opened() then returns nullopt.
        s.skipped = st == nullptr;
        if (st)
            s.st = *st;
    }
    notify();
}

void Pool::push(std::size_t i, std::vector<unsigned char> chunk)
{
    // Empty pieces are dropped, so the end of a job is signalled only by finish().
    if (chunk.empty())
        return;
    {
        std::unique_lock lock(m_mutex);
        State &s = m_states[i];
        // One piece is always taken, however large: a whole file's data.
        m_workerCv.wait(lock, [&] {
            // Example: with 3 MiB queued, a 2 MiB piece waits until next() takes enough; with
            // nothing queued, a 16 MiB deflated file goes in at once.
            return m_stop || s.released || s.queued == 0 || s.queued + chunk.size() <= kQueueBytes;
        });
        if (m_stop)
            throw Stopped();
        if (s.released)
            throw Abandoned();
        s.queued += chunk.size();
        s.chunks.push_back(std::move(chunk));
    }
    notify();
}

void Pool::finish(std::size_t i, const Packed &p)
{
    {
        const std::lock_guard lock(m_mutex);
        m_states[i].packed = p;
        m_states[i].finished = true;
    }
    notify();
}

void Pool::runJob(std::size_t i)
{
    const Job &job = m_jobs[i];
    const QString name = zipsupport::toQString(job.path);
    struct stat st {};
    if (job.directory) {
        // Folder entries only need their status; one whose stat fails is skipped, and finish()
        // with an empty Packed ends it with no data.
        publishOpened(i, ::stat(job.path.c_str(), &st) == 0 ? &st : nullptr);
        finish(i, Packed{});
        return;
    }

    const platform::UniqueFd fd(::open(job.path.c_str(), O_RDONLY | O_CLOEXEC));
    // A file gone since the search is skipped; one that is there but refuses
    // to open would be an answer silently missing from the archive.
    if (fd.get() < 0 && errno != ENOENT && errno != ENOTDIR)
        throw EFReadError(name, errno);
    // Also skips anything at the path that is not a regular file, such as a folder or a device.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        publishOpened(i, nullptr);
        return;
    }
    // Checked before the status is published, so the writer gets the error instead of starting an
    // entry.
    if (static_cast<std::uint64_t>(st.st_size) > kMax32)
        throw EZipTooLarge();
    publishOpened(i, &st);

    Packed p;
    // Reads until n bytes are at data or the file ends. A read error is no
    // end of file: the entry would be stored cut short with a CRC that
    // matches, and nobody would know. The size found by fstat is not
    // trusted either (files of /proc, a file still growing).
    const auto readUpTo = [&](unsigned char *data, std::size_t n) -> std::size_t {
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::read(fd.get(), data + got, n - got);
            if (r < 0) {
                if (errno == EINTR)
                    continue;
                throw EFReadError(name, errno);
            }
            if (r == 0)
                break;
            got += static_cast<std::size_t>(r);
        }
        // CRC and size are chained over every block in read order; a short final read still
        // counts.
        p.crc = static_cast<std::uint32_t>(libdeflate_crc32(p.crc, data, got));
        p.size += got;
        if (p.size > kMax32)
            throw EZipTooLarge();
        return got;
    };

    std::vector<unsigned char> buf(kFirstBlock);
    std::size_t n = readUpTo(buf.data(), buf.size());
    buf.resize(n);

    // Stored path: reads one block ahead, so the loop stops on the first empty read; a 300 KiB
    // file pushes 256 KiB, then 44 KiB, then sees nothing. The text judgement is not made here.
    if (job.level <= 0) {
        p.method = 0;
        p.internalAttributes = 0;
        while (!buf.empty()) {
            std::vector<unsigned char> next(kFirstBlock);
            next.resize(readUpTo(next.data(), next.size()));
            push(i, std::move(buf));
            buf = std::move(next);
            checkGoing(i);
        }
        finish(i, p);
        return;
    }

    p.internalAttributes = judgeText(buf.data(), buf.size());
    // Read on while the file still fits whole.
    bool ended = n < kFirstBlock;
    // A file of exactly kWholeFile bytes reads 64 full blocks, then one empty read sets ended with
    // the size still at the limit, so it is deflated whole; one byte more sends it to streaming.
    while (!ended && buf.size() <= kWholeFile) {
        const std::size_t have = buf.size();
        buf.resize(have + kFirstBlock);
        const std::size_t got = readUpTo(buf.data() + have, kFirstBlock);
        buf.resize(have + got);
        ended = got < kFirstBlock;
        checkGoing(i);
    }

    if (buf.size() <= kWholeFile) {
        // Kept deflated only when that is shorter.
        std::vector<unsigned char> out(buf.empty() ? 0 : buf.size() - 1);
        std::size_t produced = 0;
        if (!out.empty()) {
            // libdeflate levels run from 1 to 12; level 0 never reaches this point.
            const std::unique_ptr<libdeflate_compressor, CompressorFree> c(
                libdeflate_alloc_compressor(std::clamp(job.level, 1, 12)));
            if (!c)
                throw std::bad_alloc();
            produced = libdeflate_deflate_compress(c.get(), buf.data(), buf.size(), out.data(), out.size());
        }
        if (produced == 0) {
            p.method = 0;
            push(i, std::move(buf));
        } else {
            p.method = 8;
            out.resize(produced);
            out.shrink_to_fit();
            buf = {};
            push(i, std::move(out));
        }
        finish(i, p);
        return;
    }

    // Too large to hold: streamed, block by block.
    p.method = 8;
    ZStream z(job.level);
    z_stream &zs = z.get();
    for (;;) {
        const int flush = ended ? Z_FINISH : Z_NO_FLUSH;
        zs.next_in = buf.data();
        zs.avail_in = static_cast<uInt>(buf.size());
        int ret = Z_OK;
        do {
            std::vector<unsigned char> out(kFirstBlock);
            zs.next_out = out.data();
            zs.avail_out = static_cast<uInt>(out.size());
            ret = deflate(&zs, flush);
            if (ret == Z_STREAM_ERROR)
                throw std::bad_alloc();
            out.resize(out.size() - zs.avail_out);
            // A full output block means deflate may have more to give; a block with room left
            // means all input was consumed, so the next block can be read. When finishing, it goes
            // on until deflate reports the stream end.
            const bool full = zs.avail_out == 0;
            push(i, std::move(out));
            if (!full && !(flush == Z_FINISH && ret != Z_STREAM_END))
                break;
        } while (true);
        if (flush == Z_FINISH)
            break;
        buf.resize(kFirstBlock);
        buf.resize(readUpTo(buf.data(), kFirstBlock));
        ended = buf.size() < kFirstBlock;
        // Streaming looks for a stop or a release once per input block.
        checkGoing(i);
    }
    finish(i, p);
}

} // namespace packwork
