#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

// Keeps a WAVE file that is being recorded playable at every moment.
//
// The writer tells this object, at most once per checkpoint period, how many
// data bytes it has handed to the kernel. A process-wide worker thread then
// makes those bytes durable (fdatasync) and writes the RIFF and "data"
// sizes for the whole blocks among them into the header. The sizes never
// claim a byte the file does not hold: after a kill they describe data the
// kernel already has, and after a power cut data synced a cycle earlier. A
// file cut off at any moment therefore reads as a complete, slightly shorter
// recording. The final sizes are written by the writer itself when it
// finalises the file, after stop().
//
// Threads: the writer's thread calls the members; the fdatasync and header
// writes run on the worker, which works on a duplicate of the descriptor, so
// a slow disk never holds up the writer.
class WaveHeaderSync
{
public:
    struct Layout {
        std::int64_t riffSizeAt = 4;  // file offset of the RIFF chunk's size field
        std::int64_t dataSizeAt = 0;  // file offset of the "data" chunk's size field
        std::int64_t dataOffset = 0;  // file offset of the first data byte
        std::uint32_t blockAlign = 1; // only whole blocks are ever described
    };

    // Follows the open file fd (duplicated here). Without a descriptor (the
    // duplicate failed) the object does nothing.
    WaveHeaderSync(int fd, const Layout &layout);
    // stop() and finish(): the last sync still happens on the worker.
    ~WaveHeaderSync();
    WaveHeaderSync(const WaveHeaderSync &) = delete;
    WaveHeaderSync &operator=(const WaveHeaderSync &) = delete;

    // dataBytes data bytes have reached the file (written, not necessarily
    // synced). Coalesces with an update the worker has not started yet.
    void publish(std::int64_t dataBytes);
    // After it returns the worker writes no header bytes any more; the
    // writer may finalise the header. Waits at most for one small write.
    void stop();
    // The finalised file is synced once more on the worker, which then
    // closes its descriptor. Implies stop().
    void finish();

    // Header sizes for a data byte count: the whole blocks among them.
    [[nodiscard]] static std::int64_t wholeBlocks(std::int64_t dataBytes, std::uint32_t blockAlign);

    // How often the writer checkpoints while recording. Tests set zero to
    // checkpoint after every write.
    [[nodiscard]] static std::chrono::milliseconds period();
    static void setPeriod(std::chrono::milliseconds period);

    // Tests: waits until the worker has done everything asked of it so far.
    static void waitIdle();
    // Header updates (each after an fdatasync) the worker has made in this
    // process; benchmarks divide their cost by it.
    [[nodiscard]] static std::uint64_t updatesDone();

    struct Job;

private:
    std::shared_ptr<Job> m_job;
};
