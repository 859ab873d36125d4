#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Files packed ahead of the writer on a pool of worker threads.
//
// Each job opens one file, reads it, computes its CRC and judges it text or
// binary, and deflates it (whole files up to kWholeFile with libdeflate,
// larger ones streamed through zlib). The writer (the thread that made the
// pool, the UI thread in the program) takes the jobs strictly in order: it
// waits for a job to be opened, then takes its data piece by piece and writes
// it. Workers run at most a few jobs ahead of the writer, so memory stays
// bounded whatever the number of files.
//
// Thread rules: the constructor, opened(), next(), result() and release() are
// called by the writer only; wake is called by the workers.
namespace packwork {

// The first block of a file: the text judgement looks at it, and streamed
// files are read and deflated in blocks of this size.
inline constexpr std::size_t kFirstBlock = 256 * 1024;
// Files up to this size are deflated in one piece (and stored when that is
// not shorter); larger ones are streamed and always deflated.
inline constexpr std::size_t kWholeFile = 16 * 1024 * 1024;

struct Job {
    std::filesystem::path path;
    bool directory = false; // a folder entry: no data
    int level = 6;          // 0: stored as it is
};

// What a finished job found out about its data.
struct Packed {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;           // bytes read
    std::uint16_t method = 0;         // 0 stored, 8 deflated
    std::uint16_t internalAttributes = 0; // 1: text
};

class Pool
{
public:
    // wait: how the writer waits for workers. Called with no lock held, it
    // must return at the latest after the next call of wake (the program
    // passes "handle events until one arrives" and a wake that posts an
    // event). Without it the writer sleeps on a condition variable.
    Pool(std::vector<Job> jobs, unsigned threads, std::function<void()> wait, std::function<void()> wake);
    // Stops the workers at their next block and joins them.
    ~Pool();
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;

    // The file's status once job i has opened it; nullopt when it is to be
    // skipped (gone since the search, not a plain file). Rethrows the
    // worker's error (EFReadError, EZipTooLarge, ...).
    std::optional<struct stat> opened(std::size_t i);
    // Moves job i's next piece of data into chunk; false at the end.
    // Rethrows the worker's error.
    bool next(std::size_t i, std::vector<unsigned char> &chunk);
    // After next() returned false.
    [[nodiscard]] Packed result(std::size_t i);
    // The writer is done with job i (written or skipped, even before its
    // worker finished): its memory goes, its worker gives it up, and a
    // worker may start a further job. Jobs are released in order.
    void release(std::size_t i);

    // Worker threads for this machine: one per core.
    static unsigned defaultThreads();

private:
    struct State {
        bool opened = false;
        bool skipped = false;
        bool finished = false;
        bool released = false; // the writer is done with it: the worker gives up
        struct stat st {};
        std::deque<std::vector<unsigned char>> chunks;
        std::size_t queued = 0; // bytes in chunks
        Packed packed;
        std::exception_ptr error;
    };

    void workerLoop();
    void runJob(std::size_t i);
    void publishOpened(std::size_t i, const struct stat *st);
    void push(std::size_t i, std::vector<unsigned char> chunk);
    void finish(std::size_t i, const Packed &p);
    void notify();
    template<class Ready> void waitUntil(std::unique_lock<std::mutex> &lock, Ready ready);
    // Throws when the pool is being destroyed or job i was released.
    void checkGoing(std::size_t i) const;

    std::vector<Job> m_jobs;
    std::vector<State> m_states;
    std::function<void()> m_wait;
    std::function<void()> m_wake;
    std::size_t m_lookahead;
    std::size_t m_nextJob = 0;  // next job a worker takes
    std::size_t m_released = 0; // jobs the writer is done with
    bool m_stop = false;
    mutable std::mutex m_mutex;
    std::condition_variable m_workerCv; // room ahead or in a queue, or stop
    std::condition_variable m_writerCv; // a job's state changed
    std::vector<std::thread> m_threads;
};

} // namespace packwork
