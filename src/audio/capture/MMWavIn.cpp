/*
 * Records sound from an input device, reached through m_device, into the chain of sound
 * components. Open checks the format, starts the worker in thread mode, opens the device with
 * deviceCallback, waits for the callback to report the open state and prepares the buffer headers.
 * Start queues every buffer and starts the device. Each finished buffer reaches bufferDone by the
 * route the callback mode picks: a message posted to m_window on the UI thread, a direct call on
 * the device's thread, or the worker's queue. bufferDone passes data on and requeues the buffer
 * until a stop is asked for; a stop asked for inside a handler is finished by a posted message.
 */
#include "audio/capture/MMWavIn.h"

#include "audio/capture/PortAudioWaveIn.h"
#include "platform/ErrorDisplay.h"
#include "platform/Messages.h"
#include "platform/Notice.h"

#include <QCoreApplication>

#include <chrono>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

namespace {

// waitUntil polls up to kWaitSteps times, kWaitStep apart, so it gives up after about one second.
constexpr int kWaitSteps = 100;
constexpr auto kWaitStep = std::chrono::milliseconds(10);
// The number of spins unprepareHeader allows for a buffer to be marked done.
constexpr int kDonePolls = 65000;
// How long startWorker waits for the worker's first ready signal.
constexpr auto kThreadTimeout = std::chrono::milliseconds(5000);

const char *const kCallbackRefused =
    "\"CallBacks\" are called at interrupt time !\n\rThis is currently only supported under Windows 95";

// Rounds to the nearest integer, with halves going up: roundDiv(7, 2) is (14 + 2) / 4 = 4. A zero
// or negative divisor gives 0 instead of dividing.
std::int64_t roundDiv(std::int64_t num, std::int64_t den)
{
    if (den <= 0)
        return 0;
    return (num * 2 + den) / (den * 2);
}

} // namespace

// Applies a thread priority to the calling thread as a nice value. An
// ordinary user may only lower it; a refused raise leaves it as it was.
void applyThreadPriority(TThreadPriority p) noexcept
{
    // Seven nice values from lowest to highest priority; a value outside the enum's range is
    // clamped to the nearest end of the table.
    static constexpr int kNice[] = {19, 10, 5, 0, -5, -10, -19};
    const int index = std::clamp(static_cast<int>(p), 0, 6);
    (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kNice[index]);
}

// Puts the failing call's name before the device's text, for example "WaveInStart:\n\r" followed
// by the text.
std::string waveInErrorMessage(const char *call, const std::string &text)
{
    return std::string(call) + ":\n\r" + text;
}

// ---------------------------------------------------------------------------
// Worker thread of cmThread mode: takes buffer messages off its own queue.

class TMMWaveInThread : public TMMDSPThread
{
public:
    // The owner's priority is copied now; Execute applies it on the new thread.
    explicit TMMWaveInThread(TMMCustomWaveIn *owner)
        : TMMDSPThread(owner)
        , m_waveIn(owner)
    {
        m_priority = owner->Priority();
    }
    // quit sets the stop flag and wakes the loop before WaitFor.
    ~TMMWaveInThread() override { quit(); }

    // Called from deviceCallback on the device's thread. The message is queued under the mutex and
    // the loop is woken after the lock is released.
    void post(HWAVEIN h, PWaveHdr hdr)
    {
        {
            std::lock_guard lock(m_mutex);
            m_messages.emplace_back(h, hdr);
        }
        m_cv.notify_one();
    }

    // Waits for the ready signal (at start, and again when the loop ends).
    bool waitReady(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        // This returns false on a timeout. Clearing m_ready afterwards lets the second signal,
        // sent when the loop ends, be seen fresh.
        const bool ok = m_cv.wait_for(lock, timeout, [&] { return m_ready; });
        m_ready = false;
        return ok;
    }

    // Asks the thread to take a new priority before its next message.
    void setPriority(TThreadPriority p)
    {
        // Both fields are atomics written without the mutex; the wake-up makes the loop check
        // m_priorityChanged.
        m_priority = p;
        m_priorityChanged = true;
        m_cv.notify_one();
    }

    void quit()
    {
        {
            std::lock_guard lock(m_mutex);
            m_quit = true;
        }
        m_cv.notify_all();
        WaitFor();
    }

protected:
    // applyThreadPriority acts on the calling thread, so the priority has to be set here on the
    // worker rather than by the owner.
    void Execute() override
    {
        applyThreadPriority(m_priority.load());
        // Lets startWorker's waitReady return once the loop is about to run.
        signalReady();
        for (;;) {
            std::pair<HWAVEIN, PWaveHdr> msg;
            {
                std::unique_lock lock(m_mutex);
                // Quitting comes before queued messages, so any buffers still queued are dropped.
                m_cv.wait(lock, [&] { return m_quit || !m_messages.empty() || m_priorityChanged; });
                if (m_quit)
                    break;
                // exchange clears the flag, so each change is applied once.
                if (m_priorityChanged.exchange(false))
                    applyThreadPriority(m_priority.load());
                // A wake-up caused only by a priority change.
                if (m_messages.empty())
                    continue;
                msg = m_messages.front();
                m_messages.pop_front();
            }
            // Messages from an earlier handle, left over from before a close and reopen, are
            // skipped. bufferDone runs outside the lock, so post is not held up while it works.
            if (msg.first != m_waveIn->m_handle)
                continue;
            // After a failure the loop ends, and later messages are not handled.
            try {
                m_waveIn->bufferDone(msg.second);
            } catch (const std::exception &e) {
                // The device and the chain belong to the UI thread: closing
                // and showing the error happen there.
                m_waveIn->m_threadFailed = true;
                const QString text = platform::exceptionMessage(e);
                TMMCustomWaveIn *w = m_waveIn;
                platform::postMessage(w->m_window.get(), [w, text] {
                    w->Close();
                    platform::showError(text);
                });
                break;
            }
        }
        // The second ready signal, which marks the end of the loop.
        signalReady();
    }

private:
    void signalReady()
    {
        {
            std::lock_guard lock(m_mutex);
            m_ready = true;
        }
        m_cv.notify_all();
    }

    TMMCustomWaveIn *m_waveIn;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::pair<HWAVEIN, PWaveHdr>> m_messages;
    bool m_quit = false;
    bool m_ready = false;
    std::atomic<TThreadPriority> m_priority{tpHigher};
    std::atomic<bool> m_priorityChanged{false};
};

// ---------------------------------------------------------------------------

TMMCustomWaveIn::TMMCustomWaveIn(QObject *owner)
    : TMMCustomSoundComponent(owner)
{
    // m_window is made only outside the design state; Open makes one if it is still missing.
    m_publishesOutput = true;
    if (!(ComponentState() & csDesigning))
        m_window = std::make_unique<QObject>();
}

// The order matters: the count must be read before SetDeviceID(0), which checks ids against it.
void TMMCustomWaveIn::DeviceBound()
{
    // Each component reads the device table afresh: a microphone plugged in
    // after an earlier recorder was built is found by the next one.
    m_device->rescan();
    m_deviceCount = static_cast<std::int32_t>(m_device->waveInGetNumDevs());
    rebuildFormat();
    SetDeviceID(0);
}

TMMCustomWaveIn::~TMMCustomWaveIn()
{
    // Close runs before the worker is released and the buffers are freed, since Close unprepares
    // the headers in m_bufferTable and ends the worker itself.
    MarkDestroying();
    if (m_handle != 0)
        Close();
    m_workerThread.reset();
    m_window.reset();
    freeBuffers();
    m_pool.FreeAll();
}

void TMMCustomWaveIn::RaiseError(const std::string &message)
{
    // OnError fires before the exception unwinds the caller.
    fireEvent(OnError);
    throw EMMWaveInError(message);
}

void TMMCustomWaveIn::fireEvent(const TNotifyEvent &e)
{
    if (e)
        e(this);
}

void TMMCustomWaveIn::checkDevice(MMRESULT result, const char *call)
{
    // Every device result is kept in m_lastError, including success.
    m_lastError = result;
    if (result == MMSYSERR_NOERROR)
        return;
    std::string text;
    // If the device has no text for the code, the fixed unknown-error text is used.
    if (!m_device->waveInGetErrorText(result, text))
        text = kWaveInUnknownError;
    RaiseError(waveInErrorMessage(call, text));
}

void TMMCustomWaveIn::refuseWhileOpen()
{
    if (hasState(wsOpen))
        RaiseError(kWaveInChangeWhileOpen);
}

void TMMCustomWaveIn::setStateBits(std::uint8_t add, std::uint8_t remove)
{
    // The remove mask is applied after the add mask, so a bit named in both ends up cleared.
    TMMWaveInState s = m_state.load();
    s = static_cast<TMMWaveInState>((s | add) & ~remove);
    m_state.store(s);
}

// --- properties -------------------------------------------------------------

void TMMCustomWaveIn::SetNumBuffers(std::int32_t value)
{
    // A count of 1 or less is ignored without an error; an open device refuses only a real change.
    if (value == m_numBuffers || value <= 1)
        return;
    refuseWhileOpen();
    // Counts above kMaxWaveInBuffers are cut down to it.
    m_numBuffers = std::min(value, kMaxWaveInBuffers);
}

void TMMCustomWaveIn::SetDeviceID(TMMDeviceId value)
{
    // Unlike the other setters, this one refuses while open even when the id does not change.
    refuseWhileOpen();
    m_productName = QString::fromLatin1(kWaveInNoDevice);
    // The mapper id passes this test too, so its capabilities and name are read.
    if (m_deviceCount > 0 && value >= MapperId && value < m_deviceCount) {
        m_caps = TWaveInCaps{};
        m_lastError = m_device->waveInGetDevCaps(value, m_caps);
        if (m_lastError == MMSYSERR_NOERROR)
            m_productName = QString::fromLocal8Bit(m_caps.szPname, static_cast<int>(strnlen(m_caps.szPname, sizeof m_caps.szPname)));
    }
    // The mapper id is kept; an id below it or at or above the device count becomes InvalidId,
    // which Open rejects.
    if (value == MapperId)
        m_deviceId = MapperId;
    else if (value < MapperId || value >= m_deviceCount)
        m_deviceId = InvalidId;
    else
        m_deviceId = value;
}

// The refusal comes before the equality check, so an open device rejects even the current mode.
void TMMCustomWaveIn::SetCallBackMode(TMMCBMode value)
{
    refuseWhileOpen();
    if (value == m_callBackMode)
        return;
    if (value == cmCallback) {
        // Buffer completions on the device's own thread would run the whole
        // chain there; that was only ever allowed on one old system.
        platform::showNotice(QString::fromLatin1(kCallbackRefused), QStringLiteral("TMMWaveIn"));
        // The mode is left unchanged and nothing is thrown; a notice is shown instead.
        return;
    }
    m_callBackMode = value;
}

void TMMCustomWaveIn::SetMode(TMMMode value)
{
    // Values other than mono and stereo are ignored.
    if (value == m_mode || (value != mMono && value != mStereo))
        return;
    refuseWhileOpen();
    m_mode = value;
    rebuildFormat();
}

void TMMCustomWaveIn::SetBitLength(TMMBits value)
{
    if (value == m_bitLength)
        return;
    refuseWhileOpen();
    m_bitLength = value;
    rebuildFormat();
}

void TMMCustomWaveIn::SetSampleRate(std::int32_t value)
{
    if (value == m_sampleRate)
        return;
    refuseWhileOpen();
    // Rates are held to 8000–100000 Hz, so 4000 becomes 8000, even though SetPWaveFormat accepts
    // formats down to 4000 Hz.
    m_sampleRate = std::clamp(value, 8000, 100000);
    rebuildFormat();
}

// Builds a PCM format from the mode, the bit length and the rate. For example, 2 channels of 16
// bits at 44100 Hz give nBlockAlign 4 and nAvgBytesPerSec 176400.
void TMMCustomWaveIn::rebuildFormat()
{
    m_pcmFormat = TWaveFormatEx{};
    m_pcmFormat.wFormatTag = WAVE_FORMAT_PCM;
    m_pcmFormat.nChannels = static_cast<std::uint16_t>(m_mode + 1);
    m_pcmFormat.nSamplesPerSec = static_cast<std::uint32_t>(m_sampleRate);
    m_pcmFormat.wBitsPerSample = static_cast<std::uint16_t>(8 * (m_bitLength + 1));
    m_pcmFormat.nBlockAlign = static_cast<std::uint16_t>(m_pcmFormat.nChannels * m_pcmFormat.wBitsPerSample / 8);
    m_pcmFormat.nAvgBytesPerSec = m_pcmFormat.nSamplesPerSec * m_pcmFormat.nBlockAlign;
    m_pcmFormat.cbSize = 0;
    // SetPWaveFormat closes the device and passes the new format on to the base.
    SetPWaveFormat(&m_pcmFormat);
}

// Re-expresses the current byte limit in the new unit while m_maxBytes stays as it is. At 176400
// B/s and 44100 Hz, 176400 bytes become 1000 ms or 44100 samples. A negative time, meaning no
// limit, is not changed.
void TMMCustomWaveIn::SetTimeFormat(TMMTimeFormats value)
{
    if (value == m_timeFormat)
        return;
    m_timeFormat = value;
    const TWaveFormatEx *f = PWaveFormat();
    if (m_maxRecordTime < 0 || !f || f->nAvgBytesPerSec == 0)
        return;
    switch (value) {
    case tfMillisecond:
        m_maxRecordTime = static_cast<std::int32_t>(roundDiv(std::int64_t(m_maxBytes) * 1000, f->nAvgBytesPerSec));
        break;
    case tfSample:
        m_maxRecordTime = static_cast<std::int32_t>(
            roundDiv(std::int64_t(m_maxBytes) * f->nSamplesPerSec, f->nAvgBytesPerSec));
        break;
    case tfByte: m_maxRecordTime = m_maxBytes; break;
    }
}

void TMMCustomWaveIn::SetMaxRecordTime(std::int32_t value)
{
    if (value == m_maxRecordTime)
        return;
    m_maxRecordTime = value;
    // The byte limit is worked out again in the current time unit.
    m_maxBytes = computeMaxBytes();
}

// A negative time, or no format, gives the int32 maximum. Milliseconds and samples are turned into
// bytes and rounded up to whole blocks. The final step trims the result down to a whole block:
// 1001 bytes with blocks of 4 become 1000.
std::int32_t TMMCustomWaveIn::computeMaxBytes() const
{
    constexpr std::int64_t kUnlimited = std::numeric_limits<std::int32_t>::max();
    const TWaveFormatEx *f = PWaveFormat();
    std::int64_t bytes = kUnlimited;
    if (m_maxRecordTime >= 0 && f) {
        const std::int64_t align = std::max<std::int64_t>(f->nBlockAlign, 1);
        auto wholeBlocks = [&](std::int64_t b) { return (b + align - 1) / align * align; };
        switch (m_timeFormat) {
        case tfMillisecond:
            bytes = wholeBlocks(roundDiv(std::int64_t(m_maxRecordTime) * f->nAvgBytesPerSec, 1000));
            break;
        case tfSample:
            bytes = f->nSamplesPerSec == 0
                        ? kUnlimited
                        : wholeBlocks(roundDiv(std::int64_t(m_maxRecordTime) * f->nAvgBytesPerSec, f->nSamplesPerSec));
            break;
        case tfByte: bytes = m_maxRecordTime; break;
        }
        if (bytes > kUnlimited)
            bytes = kUnlimited;
    }
    // This step also trims the int32 maximum and byte limits that were not rounded to blocks.
    if (f && f->nBlockAlign > 0)
        bytes -= bytes % f->nBlockAlign;
    return static_cast<std::int32_t>(bytes);
}

void TMMCustomWaveIn::SetPriority(TThreadPriority value)
{
    // Kept for the next worker; a running worker is told as well.
    m_priority = value;
    if (m_workerThread)
        m_workerThread->setPriority(value);
}

void TMMCustomWaveIn::SetPWaveFormat(const TWaveFormatEx *f)
{
    // The device is closed before any format change.
    Close();
    // Only PCM formats of 8 or 16 bits, 1 or 2 channels and 4000–100000 Hz update the mode, bit
    // length and rate; any other format reaches the base with those fields unchanged.
    if (f && f->wFormatTag == WAVE_FORMAT_PCM && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16)
        && (f->nChannels == 1 || f->nChannels == 2) && f->nSamplesPerSec >= 4000 && f->nSamplesPerSec <= 100000) {
        m_sampleRate = static_cast<std::int32_t>(f->nSamplesPerSec);
        m_bitLength = f->wBitsPerSample == 16 ? b16Bit : b8Bit;
        m_mode = f->nChannels == 2 ? mStereo : mMono;
    }
    TMMCustomSoundComponent::SetPWaveFormat(f);
}

std::int32_t TMMCustomWaveIn::BufferSize() const
{
    return TMMCustomSoundComponent::BufferSize();
}

void TMMCustomWaveIn::SetBufferSize(std::int32_t n)
{
    if (n == BufferSize())
        return;
    refuseWhileOpen();
    // Pool blocks are sized by the old buffer size, so they are released first.
    m_pool.FreeAll();
    // The smallest buffer allowed is 32 bytes.
    TMMCustomSoundComponent::SetBufferSize(std::max(n, 32));
}

// --- device helpers ---------------------------------------------------------

bool TMMCustomWaveIn::WaveInFormatSupported(TMMDeviceId id, const TWaveFormatEx *f)
{
    // A query open comes first; formats other than PCM are accepted on the query alone.
    if (id < MapperId || id >= m_deviceCount || !f)
        return false;
    if (m_device->waveInOpen(nullptr, id, f, nullptr, nullptr, WAVE_FORMAT_QUERY) != MMSYSERR_NOERROR)
        return false;
    if (f->wFormatTag != WAVE_FORMAT_PCM)
        return true;
    TWaveInCaps caps;
    if (m_device->waveInGetDevCaps(id, caps) != MMSYSERR_NOERROR)
        return false;
    // For PCM, the capability bit is shift + index. For example, 22050 Hz stereo 16-bit gives 4 +
    // 3, which is bit 7, and 11025 Hz mono 8-bit gives bit 0.
    int shift;
    if (f->nSamplesPerSec <= 11025)
        shift = 0;
    else if (f->nSamplesPerSec <= 22050)
        shift = 4;
    else if (f->nSamplesPerSec <= 48000)
        shift = 8;
    else
        return true; // no standard bits above 48 kHz: the query decides
    const int index = (f->nChannels == 2 ? 1 : 0) + (f->wBitsPerSample == 16 ? 2 : 0);
    return (caps.dwFormats & (1u << (shift + index))) != 0;
}

template <typename Pred>
bool TMMCustomWaveIn::waitUntil(Pred done, bool pumpMessages)
{
    for (int i = 0; i < kWaitSteps; ++i) {
        if (done())
            return true;
        if (pumpMessages)
            platform::processMessagesUntil(std::chrono::steady_clock::now() + kWaitStep);
        else
            std::this_thread::sleep_for(kWaitStep);
    }
    return done();
}

// Runs on the device's thread and must not throw. WIM_OPEN and WIM_CLOSE replace the whole state,
// which drops every other bit.
void TMMCustomWaveIn::deviceCallback(HWAVEIN h, unsigned msg, void *instance, PWaveHdr hdr) noexcept
{
    auto *self = static_cast<TMMCustomWaveIn *>(instance);
    if (!self)
        return;
    switch (msg) {
    case WIM_OPEN: self->m_state.store(wsOpen); break;
    case WIM_CLOSE: self->m_state.store(wsClosed); break;
    case WIM_DATA:
        switch (self->m_callBackMode) {
        case cmWindow:
            if (self->m_window)
                platform::postMessage(self->m_window.get(), [self, h, hdr] { self->handleBufferMessage(h, hdr); });
            break;
        case cmCallback:
            try {
                self->bufferDone(hdr);
            } catch (const std::exception &e) {
                // A failure in the direct route is handed to the UI thread, which closes the
                // device and shows the error.
                const QString text = platform::exceptionMessage(e);
                platform::postMessage(self->m_window.get(), [self, text] {
                    self->Close();
                    platform::showError(text);
                });
            }
            break;
        case cmThread:
            if (self->m_workerThread)
                self->m_workerThread->post(h, hdr);
            break;
        }
        break;
    default: break;
    }
}

void TMMCustomWaveIn::handleBufferMessage(HWAVEIN h, PWaveHdr hdr)
{
    // Messages for a closed or reopened device are ignored; on a failure the device is closed
    // before the exception goes on to platform::guarded.
    if (h != m_handle || h == 0)
        return;
    platform::guarded([&] {
        try {
            bufferDone(hdr);
        } catch (...) {
            Close();
            throw;
        }
    });
}

// Finishes a stop that bufferDone could not carry out while a handler was running.
void TMMCustomWaveIn::handleDeferredStop(HWAVEIN h)
{
    if (h != m_handle || h == 0)
        return;
    platform::guarded([&] {
        try {
            Stop();
        } catch (...) {
            Close();
            throw;
        }
    });
}

void TMMCustomWaveIn::startWorker()
{
    m_workerThread = std::make_unique<TMMWaveInThread>(this);
    m_workerThread->Resume();
    // If no ready signal comes within kThreadTimeout, the worker is dropped and the error raised;
    // Open's catch then closes the device.
    if (!m_workerThread->waitReady(kThreadTimeout)) {
        m_workerThread.reset();
        RaiseError(waveInErrorMessage("WaveIn", kWaveInNoThread));
    }
}

void TMMCustomWaveIn::endWorker()
{
    if (!m_workerThread)
        return;
    m_workerThread->quit();
    m_workerThread.reset();
    m_lockReady = false;
}

void TMMCustomWaveIn::decQueued()
{
    // The lock is taken only when usesLock() says buffers complete off the UI thread.
    if (usesLock()) {
        std::lock_guard lock(m_lock);
        --m_queued;
    } else {
        --m_queued;
    }
}

// --- buffers ---------------------------------------------------------------

void TMMCustomWaveIn::allocateBuffers()
{
    const std::int32_t size = BufferSize();
    for (int i = 0; i < m_numBuffers; ++i) {
        if (m_bufferTable[i])
            continue;
        void *block = m_pool.AllocBuffer(static_cast<std::size_t>(size) + kWaveHdrArea);
        if (!block)
            RaiseError(kWaveInNoHeaderMemory);
        auto *hdr = new (block) TWaveHdr;
        hdr->lpData = static_cast<char *>(block) + kWaveHdrArea;
        hdr->dwBufferLength = static_cast<std::uint32_t>(size);
        m_bufferTable[i] = hdr;
    }
}

// A header pointer is also the start of its block, so the block goes back to the pool through it.
void TMMCustomWaveIn::freeBuffers()
{
    for (PWaveHdr &hdr : m_bufferTable) {
        if (!hdr)
            continue;
        void *block = hdr;
        m_pool.FreeBuffer(block);
        hdr = nullptr;
    }
}

void TMMCustomWaveIn::addBuffer(PWaveHdr hdr)
{
    // Clears the done flag and keeps the prepared one. m_queued grows only after the device
    // accepts the buffer, since checkDevice throws otherwise.
    hdr->dwFlags = (hdr->dwFlags & ~WHDR_DONE) | WHDR_PREPARED;
    checkDevice(m_device->waveInAddBuffer(m_handle, hdr), "WaveInAddBuffer");
    ++m_queued;
}

void TMMCustomWaveIn::unprepareHeader(PWaveHdr hdr)
{
    // The device marks a returned buffer done; a driver that never does
    // must not keep the header prepared for ever.
    int polls = 0;
    // Re-reads the flags until the device marks the buffer done or the poll count runs out.
    while (!(hdr->dwFlags & WHDR_DONE) && polls < kDonePolls)
        ++polls;
    if (!(hdr->dwFlags & WHDR_DONE))
        hdr->dwFlags = WHDR_DONE;
    checkDevice(m_device->waveInUnprepareHeader(m_handle, hdr), "WaveInUnprepareHeader");
}

// Ignored unless recording. While stopping before the reset, data is still passed on; after the
// reset it is dropped. The reset phase ends once no buffers remain queued.
void TMMCustomWaveIn::bufferDone(PWaveHdr hdr)
{
    if (!(m_state.load() & wsRecording))
        return;
    if (m_resetting || m_stopping) {
        if (!m_resetting && hdr->dwBytesRecorded > 0)
            BufferReady(hdr);
        decQueued();
        if (m_queued.load() <= 0)
            m_resetting = false;
        if (!m_stopRequested)
            return;
    } else {
        // m_inHandler counts handlers that are running, so a Stop reached from inside BufferReady
        // only sets m_stopRequested.
        ++m_inHandler;
        try {
            decQueued();
            BufferReady(hdr);
            if (!m_stopRequested)
                addBuffer(hdr);
        } catch (...) {
            --m_inHandler;
            fireEvent(OnError);
            throw;
        }
        --m_inHandler;
    }
    // Once the outermost handler returns with a stop pending, a single stop message is posted.
    // m_stopping sends later completions down the draining branch.
    if (m_inHandler == 0 && m_stopRequested && !m_stopPosted) {
        m_stopPosted = true;
        m_stopping = true;
        const HWAVEIN h = m_handle;
        platform::postMessage(m_window.get(), [this, h] { handleDeferredStop(h); });
    }
}

void TMMCustomWaveIn::BufferReady(PWaveHdr lpWaveHdr)
{
    // For example, with a limit of 10000, a total of 9000 and 2000 new bytes, 1000 are cut from
    // this buffer, the total becomes 10000, and Stop follows.
    m_totalBytes += static_cast<std::int32_t>(lpWaveHdr->dwBytesRecorded);
    bool limitReached = false;
    // A limit of 0 or less is not enforced here.
    if (m_maxRecordTime > 0 && m_totalBytes >= m_maxBytes) {
        const std::int32_t excess = m_totalBytes - m_maxBytes;
        lpWaveHdr->dwBytesRecorded -= static_cast<std::uint32_t>(std::min<std::int64_t>(excess, lpWaveHdr->dwBytesRecorded));
        m_totalBytes = m_maxBytes;
        limitReached = true;
    }
    TMMCustomSoundComponent::BufferReady(lpWaveHdr);
    if (limitReached)
        Stop();
}

// --- operations ------------------------------------------------------------

void TMMCustomWaveIn::Open()
{
    // The device count, device id and format are checked in that order before anything is opened.
    if (m_deviceCount == 0)
        RaiseError(kWaveInNoDevice);
    if (m_deviceId == InvalidId)
        RaiseError(kWaveInInvalidDeviceId);
    if (!PWaveFormat())
        RaiseError(kWaveInInvalidFormat);
    if (hasState(wsOpen))
        Close();
    // Returns quietly while a handle remains or a close is still running.
    if (m_handle != 0 || m_closing)
        return;
    m_closing = false;
    m_resetting = false;
    m_stopping = false;
    m_stopPosted = false;
    try {
        if (!WaveInFormatSupported(m_deviceId, PWaveFormat()))
            RaiseError(waveInErrorMessage("WaveInOpen", kWaveInCantRecordFormat));
        if (!m_window)
            m_window = std::make_unique<QObject>();
        m_handle = 0;
        m_closePending = false;
        // In the two modes where completions arrive on another thread, the lock is used.
        if (m_callBackMode != cmWindow)
            m_lockReady = true;
        if (m_callBackMode == cmThread)
            startWorker();
        HWAVEIN h = 0;
        const MMRESULT r = m_device->waveInOpen(&h, m_deviceId, PWaveFormat(), &TMMCustomWaveIn::deviceCallback,
                                                this, CALLBACK_FUNCTION);
        // The handle is kept only on success, so a failed open leaves it at 0.
        if (r == MMSYSERR_NOERROR)
            m_handle = h;
        checkDevice(r, "WaveInOpen");

        // m_spreadingOpened turns Close into a no-op while the chain is told of the open.
        m_spreadingOpened = true;
        try {
            TMMCustomSoundComponent::Opened();
        } catch (...) {
            m_spreadingOpened = false;
            throw;
        }
        m_spreadingOpened = false;

        // The callback function sets the state on the device's thread.
        if (!waitUntil([&] { return (m_state.load() & wsOpen) != 0; }, false))
            RaiseError(waveInErrorMessage("WaveInOpen", kWaveInUnableToOpen));
        // Buffers are allocated and prepared only after the open state is confirmed.
        allocateBuffers();
        for (int i = 0; i < m_numBuffers; ++i)
            checkDevice(m_device->waveInPrepareHeader(m_handle, m_bufferTable[i]), "WaveInPrepareHeader");
        fireEvent(OnOpen);
    } catch (...) {
        fireEvent(OnError);
        // The state is forced to open so that Close gets past its open check and releases what was
        // set up.
        m_state.store(wsOpen);
        Close();
        m_state.store(wsClosed);
        throw;
    }
}

void TMMCustomWaveIn::Start()
{
    try {
        if (!hasState(wsOpen))
            Open();
        // Returns quietly if the device did not open or is already recording.
        if (m_handle == 0 || !hasState(wsOpen) || hasState(wsRecording))
            return;
        m_totalBytes = 0;
        m_inHandler = 0;
        m_queued = 0;
        m_stopRequested = false;
        m_stopping = false;
        m_resetting = false;
        m_stopPosted = false;
        // The limit is worked out again for the current format at every start.
        m_maxBytes = computeMaxBytes();
        // Every buffer is queued before the device starts.
        for (int i = 0; i < m_numBuffers; ++i)
            addBuffer(m_bufferTable[i]);
        Started();
    } catch (...) {
        fireEvent(OnError);
        // The recording bit makes Close go through Stop.
        setStateBits(wsRecording, 0);
        Close();
        m_state.store(wsClosed);
        throw;
    }
}

void TMMCustomWaveIn::Started()
{
    const bool wasPaused = (m_state.load() & wsPaused) != 0;
    setStateBits(wsRecording, 0);
    // After a Pause before Start, the device is not started; Restart starts it.
    if (!wasPaused)
        checkDevice(m_device->waveInStart(m_handle), "WaveInStart");
    TMMCustomSoundComponent::Started();
    fireEvent(OnStart);
}

void TMMCustomWaveIn::Stop()
{
    if (!hasState(wsRecording | wsPaused))
        return;
    try {
        {
            // The flags are set under the lock so that completions on other threads see them. The
            // reset returns every queued buffer.
            std::unique_lock<std::recursive_mutex> lock(m_lock, std::defer_lock);
            if (usesLock())
                lock.lock();
            m_stopping = true;
            checkDevice(m_device->waveInStop(m_handle), "WaveInStop");
            m_resetting = true;
            checkDevice(m_device->waveInReset(m_handle), "WaveInReset");
        }
        // Inside a handler this does not wait, since the wait would depend on that handler
        // finishing. Window mode pumps messages while it waits.
        if (m_inHandler == 0)
            waitUntil([&] { return m_queued.load() <= 0; }, m_callBackMode == cmWindow);
        Stopped();
    } catch (...) {
        fireEvent(OnError);
        Close();
        throw;
    }
}

void TMMCustomWaveIn::Stopped()
{
    if (!hasState(wsRecording | wsPaused))
        return;
    // A stop reached inside a handler is left to the posted stop message.
    if (m_inHandler > 0) {
        m_stopRequested = true;
        return;
    }
    setStateBits(0, wsRecording | wsPaused);
    m_queued = 0;
    m_stopRequested = false;
    TMMCustomSoundComponent::Stopped();
    if (!(ComponentState() & csDestroying))
        fireEvent(OnStop);
    // Runs a Close that was put off while the stop was deferred.
    if (m_closePending)
        Close();
}

void TMMCustomWaveIn::Pause()
{
    try {
        if (!hasState(wsOpen))
            Open();
        if (hasState(wsOpen) && !hasState(wsPaused)) {
            // Buffers stay queued while paused.
            if (hasState(wsRecording))
                checkDevice(m_device->waveInStop(m_handle), "WaveInPause");
            Paused();
        }
    } catch (...) {
        fireEvent(OnError);
        Close();
        throw;
    }
}

void TMMCustomWaveIn::Paused()
{
    setStateBits(wsPaused, 0);
    TMMCustomSoundComponent::Paused();
    fireEvent(OnPause);
}

void TMMCustomWaveIn::Restart()
{
    // Needs both the recording and the paused bits.
    if (!hasState(wsRecording) || !hasState(wsPaused))
        return;
    try {
        checkDevice(m_device->waveInStart(m_handle), "WaveInRestart");
        Restarted();
    } catch (...) {
        fireEvent(OnError);
        Close();
        throw;
    }
}

void TMMCustomWaveIn::Restarted()
{
    setStateBits(0, wsPaused);
    TMMCustomSoundComponent::Restarted();
    fireEvent(OnRestart);
}

void TMMCustomWaveIn::closeStep(const std::function<void()> &step) noexcept
{
    // A failing step is reported through OnError (by RaiseError) and the
    // close goes on: a half-closed device would refuse every later Open.
    try {
        step();
    } catch (...) {
    }
}

// Returns while the open is being spread, when the device is not open, or when a close is running
// unless that close is the pending one.
void TMMCustomWaveIn::Close()
{
    if (m_spreadingOpened || !(m_state.load() & wsOpen) || (m_closing && !m_closePending))
        return;
    m_closing = true;
    if (hasState(wsRecording | wsPaused))
        closeStep([&] { Stop(); });
    // With a stop still deferred, the close is marked pending, and Stopped finishes it.
    if (m_stopRequested) {
        m_closePending = true;
        return;
    }
    m_closePending = false;
    bool timedOut = false;
    if (m_handle != 0) {
        // The results of the stop and reset calls are not checked here.
        m_device->waveInStop(m_handle);
        m_device->waveInReset(m_handle);
        for (int i = 0; i < kMaxWaveInBuffers; ++i)
            if (m_bufferTable[i])
                closeStep([&] { unprepareHeader(m_bufferTable[i]); });
        closeStep([&] { checkDevice(m_device->waveInClose(m_handle), "WaveInClose"); });
        // The callback sets the closed state; if it does not arrive in time, the state is forced
        // and the error reported after the cleanup.
        timedOut = !waitUntil([&] { return (m_state.load() & wsClosed) != 0; }, false);
        if (timedOut)
            m_state.store(wsClosed);
    } else {
        m_state.store(wsClosed);
    }
    closeStep([&] { spread(Notification::Closed); });
    // The worker ends only after the device has been closed.
    if (m_callBackMode == cmThread)
        endWorker();
    m_lockReady = false;
    closeStep([&] { Closed(); });
    if (timedOut)
        closeStep([&] { RaiseError(waveInErrorMessage("WaveInOpen", kWaveInUnableToClose)); });
}

void TMMCustomWaveIn::Opened()
{
    fireEvent(OnOpen);
}

void TMMCustomWaveIn::Closed()
{
    // Clearing m_closing lets a later Open and Close go ahead.
    m_handle = 0;
    freeBuffers();
    m_closing = false;
    TMMDSPComponent::Closed();
    if (!(ComponentState() & csDestroying))
        fireEvent(OnClose);
}

// ---------------------------------------------------------------------------

TMMWaveIn::TMMWaveIn(QObject *owner)
    : TMMCustomWaveIn(owner)
{
    // The device table must be bound before DeviceBound reads it.
    BindDevice();
    DeviceBound();
}

TMMWaveIn::~TMMWaveIn() = default;

void TMMWaveIn::BindDevice()
{
    m_device = &waveInDevices(portAudioWaveInDevices);
}
