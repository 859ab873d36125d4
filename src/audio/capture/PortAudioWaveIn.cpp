#include "audio/capture/PortAudioWaveIn.h"

#include "audio/codec/MSAdpcm.h"
#include "audio/chain/Resampler.h"

#include <portaudio.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace {

// Single-producer single-consumer ring of 16-bit samples: PortAudio's
// callback writes, the pump thread reads. No locks, no allocation after
// construction.
class SampleRing
{
public:
    explicit SampleRing(std::size_t capacityPow2)
        : m_buf(capacityPow2)
        , m_mask(capacityPow2 - 1)
    {
    }

    // Writes whole frames of `channels` samples; returns the samples written.
    std::size_t write(const std::int16_t *src, std::size_t n, std::size_t channels) noexcept
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        const std::size_t tail = m_tail.load(std::memory_order_acquire);
        const std::size_t room = m_buf.size() - (head - tail);
        n = std::min(n, room - room % channels);
        for (std::size_t i = 0; i < n; ++i)
            m_buf[(head + i) & m_mask] = src[i];
        m_head.store(head + n, std::memory_order_release);
        return n;
    }

    std::size_t read(std::int16_t *dst, std::size_t n) noexcept
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t head = m_head.load(std::memory_order_acquire);
        n = std::min(n, head - tail);
        for (std::size_t i = 0; i < n; ++i)
            dst[i] = m_buf[(tail + i) & m_mask];
        m_tail.store(tail + n, std::memory_order_release);
        return n;
    }

    void clear() noexcept { m_tail.store(m_head.load(std::memory_order_acquire), std::memory_order_release); }

    [[nodiscard]] std::size_t size() const noexcept
    {
        return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_acquire);
    }

private:
    std::vector<std::int16_t> m_buf;
    std::size_t m_mask;
    std::atomic<std::size_t> m_head{0};
    std::atomic<std::size_t> m_tail{0};
};

struct StreamCloser {
    void operator()(PaStream *s) const noexcept { Pa_CloseStream(s); }
};
using PaStreamPtr = std::unique_ptr<PaStream, StreamCloser>;

std::atomic<std::uint64_t> g_framesCaptured{0};
std::atomic<std::uint64_t> g_framesDropped{0};
std::atomic<std::uint64_t> g_bytesDropped{0};

// What a device is asked to deliver (channels, rate), and what it records
// natively when it cannot deliver that itself (deviceChannels, deviceRate):
// the table then converts, as the platform's wave mapper does.
struct CaptureFormat {
    int channels = 0;
    double rate = 0;
    int bits = 16;           // PCM output bits
    bool adpcm = false;
    int blockAlign = 0;
    int deviceChannels = 0;
    double deviceRate = 0;
};

// A device that delivers no sound for this long while it runs is taken as
// gone (unplugged, or its sound server lost it).
constexpr auto kStallLimit = std::chrono::milliseconds(2500);

std::optional<CaptureFormat> captureFormatOf(const TWaveFormatEx *f)
{
    if (!f)
        return std::nullopt;
    CaptureFormat c;
    c.channels = f->nChannels;
    c.rate = f->nSamplesPerSec;
    if (f->wFormatTag == WAVE_FORMAT_PCM) {
        if ((f->wBitsPerSample != 8 && f->wBitsPerSample != 16) || f->nChannels < 1 || f->nChannels > 2
            || f->nSamplesPerSec < 4000 || f->nSamplesPerSec > 100000)
            return std::nullopt;
        c.bits = f->wBitsPerSample;
        return c;
    }
    if (f->wFormatTag == WAVE_FORMAT_ADPCM) {
        try {
            const msadpcm::StreamFormat s = msadpcm::parseFormat(f);
            if (s.channels > 2 || s.samplesPerBlock != msadpcm::samplesPerBlock(s.blockAlign, s.channels)
                || f->nSamplesPerSec < 4000 || f->nSamplesPerSec > 100000)
                return std::nullopt;
            // The encoder writes the standard coefficients; a format that
            // names others cannot be honoured.
            for (std::size_t i = 0; i < msadpcm::kStandardCoefficients.size(); ++i)
                if (i >= s.coefficients.size() || s.coefficients[i].c1 != msadpcm::kStandardCoefficients[i].c1
                    || s.coefficients[i].c2 != msadpcm::kStandardCoefficients[i].c2)
                    return std::nullopt;
            c.adpcm = true;
            c.blockAlign = s.blockAlign;
            return c;
        } catch (const msadpcm::FormatError &) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

class Stream
{
public:
    Stream(HWAVEIN handle, const CaptureFormat &fmt, TWaveInCallback cb, void *instance)
        : m_handle(handle)
        , m_fmt(fmt)
        , m_callback(cb)
        , m_instance(instance)
        // About eight seconds of stereo at 44.1 kHz: the pump falls behind
        // only when the UI thread stalls for that long.
        , m_ring(1u << 20)
    {
        if (fmt.deviceRate != fmt.rate)
            m_resampler = std::make_unique<audio::Resampler>(fmt.deviceRate, fmt.rate, static_cast<unsigned>(fmt.channels));
        if (fmt.adpcm) {
            m_encoder = std::make_unique<msadpcm::Encoder>(fmt.channels, fmt.blockAlign);
            m_block.resize(static_cast<std::size_t>(m_encoder->samplesPerBlock()) * fmt.channels);
            m_encoded.resize(static_cast<std::size_t>(fmt.blockAlign));
        }
        m_scratch.resize(4096 * static_cast<std::size_t>(fmt.deviceChannels));
    }

    ~Stream() { stopPump(); }

    PaError open(PaDeviceIndex device)
    {
        PaStreamParameters in{};
        in.device = device;
        in.channelCount = m_fmt.deviceChannels;
        in.sampleFormat = paInt16;
        in.suggestedLatency = Pa_GetDeviceInfo(device)->defaultHighInputLatency;
        PaStream *s = nullptr;
        const PaError err = Pa_OpenStream(&s, &in, nullptr, m_fmt.deviceRate, paFramesPerBufferUnspecified,
                                          paNoFlag, &Stream::paCallback, this);
        if (err == paNoError)
            m_stream.reset(s);
        return err;
    }

    PaError start()
    {
        std::lock_guard lock(m_pumpMutex);
        if (m_running)
            return paNoError;
        if (m_lost)
            return paDeviceUnavailable;
        startPump();
        m_accepting = true;
        const PaError err = Pa_StartStream(m_stream.get());
        if (err == paNoError) {
            m_running = true;
            m_lastSound = std::chrono::steady_clock::now();
            m_framesSeen = m_frames.load();
        }
        return err;
    }

    PaError stop()
    {
        // Under the pump's lock, so that the pump never takes a stream we
        // stop for one that went away.
        const PaError err = [&] {
            std::lock_guard lock(m_pumpMutex);
            return stopLocked();
        }();
        // What the ring still holds goes to the buffers now.
        wakePump();
        return err;
    }

    void reset()
    {
        // Let the pump finish the buffer it may be filling, then hand every
        // queued buffer back.
        std::lock_guard lock(m_pumpMutex);
        stopLocked();
        m_ring.clear();
        m_blockFill = 0;
        m_pending.clear();
        m_queue.returnAll([&](PWaveHdr h) { report(WIM_DATA, h); });
    }

    void close()
    {
        stop();
        stopPump();
        m_stream.reset();
    }

    // The device went away while it recorded: new buffers are refused.
    [[nodiscard]] bool lost() const { return m_lost.load(); }

    void add(PWaveHdr h)
    {
        m_queue.add(h);
        // Bytes that found no buffer wait for this one.
        wakePump();
    }
    [[nodiscard]] std::size_t queued() const { return m_queue.size(); }
    void report(unsigned msg, PWaveHdr h) const noexcept
    {
        if (m_callback)
            m_callback(m_handle, msg, m_instance, h);
    }
    [[nodiscard]] std::uint32_t position() const { return static_cast<std::uint32_t>(m_bytesOut.load()); }

private:
    static int paCallback(const void *input, void *, unsigned long frames, const PaStreamCallbackTimeInfo *,
                          PaStreamCallbackFlags, void *user) noexcept
    {
        auto *self = static_cast<Stream *>(user);
        // PortAudio's thread inherits the name of the thread that started
        // it; its own name tells it apart in profiles and per-thread times.
        if (!self->m_named.exchange(true, std::memory_order_relaxed))
            pthread_setname_np(pthread_self(), "wavein-capture");
        if (!input || !self->m_accepting.load(std::memory_order_acquire))
            return paContinue;
        const auto channels = static_cast<std::size_t>(self->m_fmt.deviceChannels);
        const std::size_t samples = frames * channels;
        const std::size_t written = self->m_ring.write(static_cast<const std::int16_t *>(input), samples, channels);
        self->m_frames.fetch_add(frames, std::memory_order_relaxed);
        g_framesCaptured.fetch_add(frames, std::memory_order_relaxed);
        if (written < samples)
            g_framesDropped.fetch_add((samples - written) / channels, std::memory_order_relaxed);
        // Pairs with the fence in pumpLoop: either the pump sees these
        // samples before it sleeps, or this sees what it waits for.
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (self->m_ring.size() >= self->m_pumpWants.load(std::memory_order_relaxed))
            self->wakePump();
        return paContinue;
    }

    PaError stopLocked()
    {
        if (!m_running)
            return paNoError;
        m_running = false;
        // Sound from now on is no longer wanted. Aborting ends the stream
        // at once; a stop waits for PortAudio's thread to notice, which on
        // alsa-lib's pulse plugin takes about a second, all of it recorded.
        m_accepting = false;
        return m_lost ? paNoError : Pa_AbortStream(m_stream.get());
    }

    void startPump()
    {
        if (m_pump.joinable())
            return;
        m_quit = false;
        m_pump = std::thread([this] {
            pthread_setname_np(pthread_self(), "wavein-pump");
            pumpLoop();
        });
    }

    void stopPump()
    {
        m_quit = true;
        wakePump();
        if (m_pump.joinable())
            m_pump.join();
    }

    // Moves sound on whenever the callback has delivered what the next
    // step needs (a whole block to encode, or any sound for PCM), a buffer
    // is queued, the stream stops or the pump is to end; at the latest every
    // kPumpIdleWait, to notice a device that went silent.
    void pumpLoop()
    {
        std::uint64_t seen = 0;
        while (!m_quit.load()) {
            bool worked;
            std::size_t wants;
            {
                std::lock_guard lock(m_pumpMutex);
                worked = pumpOnce();
                if (m_running && !m_lost && deviceGone())
                    giveUp();
                wants = samplesWanted();
            }
            if (worked)
                continue;
            std::unique_lock lock(m_wakeMutex);
            m_pumpWants.store(wants, std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            m_wake.wait_for(lock, kPumpIdleWait,
                            [&] { return m_wakeCount != seen || m_quit.load() || m_ring.size() >= wants; });
            seen = m_wakeCount;
            m_pumpWants.store(kWantsNothing, std::memory_order_relaxed);
        }
    }

    void wakePump()
    {
        {
            std::lock_guard lock(m_wakeMutex);
            ++m_wakeCount;
        }
        m_wake.notify_one();
    }

    // Samples of the device's layout the ring must hold before the pump has
    // work: what completes the block being encoded, or any sound at all.
    std::size_t samplesWanted() const
    {
        const auto deviceChannels = static_cast<std::size_t>(m_fmt.deviceChannels);
        if (!m_fmt.adpcm || !m_pending.empty())
            return deviceChannels;
        const auto ch = static_cast<std::size_t>(m_fmt.channels);
        const std::size_t framesLeft = (m_block.size() - m_blockFill + ch - 1) / ch;
        const auto deviceFrames = static_cast<std::size_t>(
            static_cast<double>(framesLeft) * m_fmt.deviceRate / m_fmt.rate);
        return std::max<std::size_t>(deviceFrames, 1) * deviceChannels;
    }

    // True when the running stream has ended by itself (its host reported
    // an error) or has delivered nothing for kStallLimit.
    bool deviceGone()
    {
        if (Pa_IsStreamActive(m_stream.get()) != 1)
            return true;
        const auto now = std::chrono::steady_clock::now();
        const std::uint64_t frames = m_frames.load(std::memory_order_relaxed);
        if (frames != m_framesSeen) {
            m_framesSeen = frames;
            m_lastSound = now;
            return false;
        }
        return now - m_lastSound > kStallLimit;
    }

    // The device is gone: what was captured goes out in the queued buffers,
    // which all return (a partly filled one with its bytes); the component
    // learns of the loss when it queues a buffer again.
    void giveUp()
    {
        m_lost = true;
        Pa_AbortStream(m_stream.get());
        m_running = false;
        flushPending();
        m_queue.returnAll([&](PWaveHdr h) { report(WIM_DATA, h); });
    }

    // Moves what the ring holds into the queued buffers; true when anything
    // moved. Sound the device records in another layout is converted first:
    // a mono channel goes to both, two channels are averaged into one, and
    // the rate is changed to the one asked for.
    bool pumpOnce()
    {
        bool worked = flushPending();
        const auto deviceChannels = static_cast<std::size_t>(m_fmt.deviceChannels);
        const std::size_t got = m_ring.read(m_scratch.data(), m_scratch.size());
        if (got == 0)
            return worked;
        const std::size_t frames = got / deviceChannels;
        const std::int16_t *samples = m_scratch.data();
        const auto ch = static_cast<std::size_t>(m_fmt.channels);
        if (deviceChannels != ch) {
            m_mapped.resize(frames * ch);
            for (std::size_t i = 0; i < frames; ++i) {
                if (deviceChannels == 1) {
                    m_mapped[2 * i] = m_mapped[2 * i + 1] = samples[i];
                } else {
                    m_mapped[i] = static_cast<std::int16_t>((samples[2 * i] + samples[2 * i + 1]) / 2);
                }
            }
            samples = m_mapped.data();
        }
        std::size_t count = frames * ch;
        if (m_resampler) {
            m_resampled.clear();
            m_resampler->process(samples, frames, m_resampled);
            samples = m_resampled.data();
            count = m_resampled.size();
        }
        consume(samples, count);
        return true;
    }

    // Encodes or packs PCM in the asked-for layout into the queued buffers.
    void consume(const std::int16_t *samples, std::size_t got)
    {
        if (m_fmt.adpcm) {
            std::size_t at = 0;
            while (at < got) {
                const std::size_t take = std::min(got - at, m_block.size() - m_blockFill);
                std::memcpy(m_block.data() + m_blockFill, samples + at, take * sizeof(std::int16_t));
                m_blockFill += take;
                at += take;
                if (m_blockFill == m_block.size()) {
                    m_encoder->encodeBlock(m_block.data(), m_encoder->samplesPerBlock(), m_encoded.data());
                    pushBytes(m_encoded.data(), m_encoded.size());
                    m_blockFill = 0;
                }
            }
        } else if (m_fmt.bits == 16) {
            pushBytes(reinterpret_cast<const std::uint8_t *>(samples), got * 2);
        } else {
            m_bytes8.resize(got);
            for (std::size_t i = 0; i < got; ++i)
                m_bytes8[i] = static_cast<std::uint8_t>((samples[i] >> 8) + 128);
            pushBytes(m_bytes8.data(), got);
        }
    }

    // Bytes go into the queued buffers; what does not fit waits (up to a
    // limit) for the next buffer the component queues.
    void pushBytes(const std::uint8_t *data, std::size_t size)
    {
        if (!m_pending.empty()) {
            appendPending(data, size);
            flushPending();
            return;
        }
        const std::size_t used = m_queue.fill(data, size, [&](PWaveHdr h) { report(WIM_DATA, h); });
        m_bytesOut += used;
        if (used < size)
            appendPending(data + used, size - used);
    }

    void appendPending(const std::uint8_t *data, std::size_t size)
    {
        constexpr std::size_t kMaxPending = 1 << 20;
        if (m_pending.size() + size > kMaxPending) {
            g_bytesDropped.fetch_add(size, std::memory_order_relaxed);
            return;
        }
        m_pending.insert(m_pending.end(), data, data + size);
    }

    bool flushPending()
    {
        if (m_pending.empty())
            return false;
        const std::size_t used =
            m_queue.fill(m_pending.data(), m_pending.size(), [&](PWaveHdr h) { report(WIM_DATA, h); });
        m_bytesOut += used;
        m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
        return used > 0;
    }

    HWAVEIN m_handle;
    CaptureFormat m_fmt;
    TWaveInCallback m_callback;
    void *m_instance;
    SampleRing m_ring;
    PaStreamPtr m_stream;
    WaveInBufferQueue m_queue;
    std::unique_ptr<msadpcm::Encoder> m_encoder;
    std::vector<std::int16_t> m_block;
    std::size_t m_blockFill = 0;
    std::vector<std::uint8_t> m_encoded;
    std::vector<std::int16_t> m_scratch;
    std::vector<std::int16_t> m_mapped;
    std::vector<std::int16_t> m_resampled;
    std::unique_ptr<audio::Resampler> m_resampler;
    std::vector<std::uint8_t> m_bytes8;
    std::vector<std::uint8_t> m_pending;
    std::atomic<std::uint64_t> m_bytesOut{0};
    std::mutex m_pumpMutex;
    std::thread m_pump;
    static constexpr auto kPumpIdleWait = std::chrono::milliseconds(100);
    static constexpr std::size_t kWantsNothing = static_cast<std::size_t>(-1);
    std::mutex m_wakeMutex;
    std::condition_variable m_wake;
    std::uint64_t m_wakeCount = 0; // under m_wakeMutex
    std::atomic<std::size_t> m_pumpWants{kWantsNothing};
    std::atomic<bool> m_quit{false};
    bool m_running = false; // under m_pumpMutex
    std::atomic<bool> m_lost{false};
    std::atomic<bool> m_accepting{false};
    std::atomic<std::uint64_t> m_frames{0};
    std::atomic<bool> m_named{false};
    std::uint64_t m_framesSeen = 0;
    std::chrono::steady_clock::time_point m_lastSound;
};

class PortAudioTable : public TWaveInDeviceTable
{
public:
    PortAudioTable() { scan(); }

    // Left initialised on purpose: the table lives as long as the process,
    // and PortAudio's own atexit handling of ALSA is safer than a
    // Pa_Terminate racing static destructors.
    ~PortAudioTable() override = default;

    void rescan() override
    {
        {
            std::lock_guard lock(m_mutex);
            // PortAudio reads its devices only when it starts; it restarts
            // only while none of ours is open.
            if (!m_streams.empty())
                return;
            m_caps.clear();
        }
        if (m_initResult == paNoError)
            Pa_Terminate();
        scan();
    }

    unsigned waveInGetNumDevs() override { return static_cast<unsigned>(m_inputs.size()); }

    MMRESULT waveInGetDevCaps(TMMDeviceId id, TWaveInCaps &caps) override
    {
        const PaDeviceIndex dev = resolve(id);
        if (dev == paNoDevice)
            return MMSYSERR_BADDEVICEID;
        std::lock_guard lock(m_mutex);
        auto it = m_caps.find(dev);
        if (it == m_caps.end()) {
            TWaveInCaps c{};
            const PaDeviceInfo *info = Pa_GetDeviceInfo(dev);
            std::strncpy(c.szPname, info->name, sizeof c.szPname - 1);
            c.vDriverVersion = 0x0100;
            // Whatever the device records natively is converted to the
            // format asked for, so it offers every standard format.
            if (deviceFormatFor(dev, 2, 44100)) {
                c.wChannels = 2;
                c.dwFormats = kAllStandardFormats;
            }
            it = m_caps.emplace(dev, c).first;
        }
        caps = it->second;
        if (id == MapperId)
            std::strncpy(caps.szPname, "Default input device", sizeof caps.szPname - 1);
        return MMSYSERR_NOERROR;
    }

    bool waveInGetErrorText(MMRESULT err, std::string &text) override
    {
        if (err == WAVERR_DEVICELOST) {
            text = "The recording device was disconnected or stopped delivering sound";
            return true;
        }
        if (err >= kDeviceErrorBase) {
            const PaError pa = static_cast<PaError>(err - kDeviceErrorBase) + paNotInitialized;
            if (pa == paUnanticipatedHostError) {
                std::lock_guard lock(m_mutex);
                text = m_hostErrorText.empty() ? Pa_GetErrorText(pa) : m_hostErrorText;
            } else {
                text = Pa_GetErrorText(pa);
            }
            return true;
        }
        return standardWaveInErrorText(err, text);
    }

    MMRESULT waveInOpen(HWAVEIN *handle, TMMDeviceId id, const TWaveFormatEx *format, TWaveInCallback callback,
                        void *instance, std::uint32_t flags) override
    {
        if (m_initResult != paNoError)
            return toResult(m_initResult);
        const PaDeviceIndex dev = resolve(id);
        if (dev == paNoDevice)
            return MMSYSERR_BADDEVICEID;
        std::optional<CaptureFormat> fmt = captureFormatOf(format);
        if (!fmt)
            return WAVERR_BADFORMAT;
        const std::optional<std::pair<int, double>> native = deviceFormatFor(dev, fmt->channels, fmt->rate);
        if (!native)
            return WAVERR_BADFORMAT;
        fmt->deviceChannels = native->first;
        fmt->deviceRate = native->second;
        if (flags & WAVE_FORMAT_QUERY)
            return MMSYSERR_NOERROR;
        std::unique_ptr<Stream> s;
        HWAVEIN h;
        {
            std::lock_guard lock(m_mutex);
            h = m_nextHandle++;
        }
        try {
            s = std::make_unique<Stream>(h, *fmt, callback, instance);
        } catch (const std::bad_alloc &) {
            return MMSYSERR_NOMEM;
        } catch (const audio::ResamplerError &) {
            return WAVERR_BADFORMAT;
        }
        const PaError err = s->open(dev);
        if (err != paNoError)
            return toResult(err);
        g_framesCaptured = 0;
        g_framesDropped = 0;
        g_bytesDropped = 0;
        Stream *raw = s.get();
        {
            std::lock_guard lock(m_mutex);
            m_streams.emplace(h, std::move(s));
        }
        if (handle)
            *handle = h;
        raw->report(WIM_OPEN, nullptr);
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInClose(HWAVEIN h) override
    {
        std::unique_ptr<Stream> s;
        {
            std::lock_guard lock(m_mutex);
            auto it = m_streams.find(h);
            if (it == m_streams.end())
                return MMSYSERR_INVALHANDLE;
            if (it->second->queued() > 0)
                return WAVERR_STILLPLAYING;
            s = std::move(it->second);
            m_streams.erase(it);
        }
        s->close();
        s->report(WIM_CLOSE, nullptr);
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInPrepareHeader(HWAVEIN h, PWaveHdr hdr) override
    {
        if (!find(h) || !hdr)
            return MMSYSERR_INVALHANDLE;
        hdr->dwFlags |= WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInUnprepareHeader(HWAVEIN h, PWaveHdr hdr) override
    {
        if (!find(h) || !hdr)
            return MMSYSERR_INVALHANDLE;
        if (hdr->dwFlags & WHDR_INQUEUE)
            return WAVERR_STILLPLAYING;
        hdr->dwFlags &= ~WHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInAddBuffer(HWAVEIN h, PWaveHdr hdr) override
    {
        Stream *s = find(h);
        if (!s || !hdr)
            return MMSYSERR_INVALHANDLE;
        if (!(hdr->dwFlags & WHDR_PREPARED))
            return WAVERR_UNPREPARED;
        if (s->lost())
            return WAVERR_DEVICELOST;
        s->add(hdr);
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInStart(HWAVEIN h) override
    {
        Stream *s = find(h);
        return s ? toResult(s->start()) : MMSYSERR_INVALHANDLE;
    }

    MMRESULT waveInStop(HWAVEIN h) override
    {
        Stream *s = find(h);
        return s ? toResult(s->stop()) : MMSYSERR_INVALHANDLE;
    }

    MMRESULT waveInReset(HWAVEIN h) override
    {
        Stream *s = find(h);
        if (!s)
            return MMSYSERR_INVALHANDLE;
        s->reset();
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInGetPosition(HWAVEIN h, std::uint32_t &bytes) override
    {
        Stream *s = find(h);
        if (!s)
            return MMSYSERR_INVALHANDLE;
        bytes = s->position();
        return MMSYSERR_NOERROR;
    }

    MMRESULT waveInGetID(HWAVEIN h, TMMDeviceId &id) override
    {
        if (!find(h))
            return MMSYSERR_INVALHANDLE;
        id = MapperId;
        return MMSYSERR_NOERROR;
    }

private:
    void scan()
    {
        m_inputs.clear();
        m_initResult = Pa_Initialize();
        if (m_initResult != paNoError)
            return;
        const PaDeviceIndex count = Pa_GetDeviceCount();
        for (PaDeviceIndex i = 0; i < count; ++i) {
            const PaDeviceInfo *info = Pa_GetDeviceInfo(i);
            if (info && info->maxInputChannels > 0)
                m_inputs.push_back(i);
        }
    }

    // The layout (channels, rate) to open the device at for sound asked for
    // in `channels` at `rate`: that very layout when the device records it,
    // else the nearest it does record (same rate first, then its own
    // default rate, then common rates). None when it records nothing.
    std::optional<std::pair<int, double>> deviceFormatFor(PaDeviceIndex dev, int channels, double rate)
    {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(dev);
        if (!info)
            return std::nullopt;
        const int other = channels == 1 ? 2 : 1;
        std::vector<double> rates{rate, info->defaultSampleRate};
        for (const double r : {48000.0, 44100.0, 32000.0, 22050.0, 16000.0, 96000.0, 11025.0, 8000.0})
            rates.push_back(r);
        for (const double r : rates) {
            if (r < 4000 || r > 192000)
                continue;
            for (const int ch : {channels, other})
                if (supported(dev, ch, r))
                    return std::make_pair(ch, r);
        }
        return std::nullopt;
    }

    PaDeviceIndex resolve(TMMDeviceId id) const
    {
        if (m_initResult != paNoError || m_inputs.empty())
            return paNoDevice;
        if (id == MapperId) {
            const PaDeviceIndex def = Pa_GetDefaultInputDevice();
            return def == paNoDevice ? m_inputs.front() : def;
        }
        if (id < 0 || id >= static_cast<TMMDeviceId>(m_inputs.size()))
            return paNoDevice;
        return m_inputs[static_cast<std::size_t>(id)];
    }

    bool supported(PaDeviceIndex dev, int channels, double rate)
    {
        const PaDeviceInfo *info = Pa_GetDeviceInfo(dev);
        if (!info || info->maxInputChannels < channels)
            return false;
        PaStreamParameters in{};
        in.device = dev;
        in.channelCount = channels;
        in.sampleFormat = paInt16;
        in.suggestedLatency = info->defaultHighInputLatency;
        return Pa_IsFormatSupported(&in, nullptr, rate) == paFormatIsSupported;
    }

    MMRESULT toResult(PaError err)
    {
        if (err == paNoError)
            return MMSYSERR_NOERROR;
        if (err == paUnanticipatedHostError) {
            const PaHostErrorInfo *info = Pa_GetLastHostErrorInfo();
            std::lock_guard lock(m_mutex);
            m_hostErrorText = info && info->errorText ? info->errorText : "";
        }
        return kDeviceErrorBase + static_cast<MMRESULT>(err - paNotInitialized);
    }

    Stream *find(HWAVEIN h)
    {
        std::lock_guard lock(m_mutex);
        auto it = m_streams.find(h);
        return it == m_streams.end() ? nullptr : it->second.get();
    }

    PaError m_initResult = paNotInitialized;
    std::vector<PaDeviceIndex> m_inputs;
    std::mutex m_mutex;
    std::map<PaDeviceIndex, TWaveInCaps> m_caps;
    std::map<HWAVEIN, std::unique_ptr<Stream>> m_streams;
    HWAVEIN m_nextHandle = 0x1000;
    std::string m_hostErrorText;
};

} // namespace

TWaveInDeviceTable &portAudioWaveInDevices()
{
    static PortAudioTable table;
    return table;
}

PortAudioCaptureStats portAudioCaptureStats()
{
    return {g_framesCaptured.load(), g_framesDropped.load(), g_bytesDropped.load()};
}
