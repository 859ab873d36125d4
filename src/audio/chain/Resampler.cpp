/*
 * Converts interleaved 16-bit or float sound between sample rates through one libsoxr converter
 * per Resampler. The constructor builds the converter with high quality, no dither and one worker
 * thread. process() and flush() both go through run(), which counts input and output frames so
 * that flush output can be cut to what the input is worth. After flush() the object is finished,
 * and any further call throws. resample() and resample16() run one Resampler over a whole buffer.
 */
#include "audio/chain/Resampler.h"

#include <soxr.h>

#include <cmath>
#include <string>

namespace audio {

// Owns the libsoxr converter. Keeping it behind this struct leaves libsoxr's types out of the
// header.
struct Resampler::Handle {
    soxr_t soxr = nullptr;
    ~Handle()
    {
        if (soxr)
            soxr_delete(soxr);
    }
};

Resampler::Resampler(double inRate, double outRate, unsigned channels, Samples samples)
    : m_handle(std::make_unique<Handle>())
    , m_inRate(inRate)
    , m_outRate(outRate)
    , m_channels(channels)
    , m_samples(samples)
{
    // Written as !(x > 0) so that NaN rates are refused as well as zero and negative ones.
    if (!(inRate > 0) || !(outRate > 0) || channels == 0)
        throw ResamplerError("Resampler: invalid rates or channel count");
    const soxr_datatype_t type = samples == Samples::Int16 ? SOXR_INT16_I : SOXR_FLOAT32_I;
    // No dither on 16-bit output: libsoxr seeds it from the clock, so the
    // same input would give other samples on every run, and an answer
    // another score each time it is scored.
    soxr_io_spec_t io = soxr_io_spec(type, type);
    io.flags |= SOXR_NO_DITHER;
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t err = nullptr;
    m_handle->soxr = soxr_create(inRate, outRate, channels, &err, &io, &quality, &runtime);
    // If this throws, the already-built m_handle is destroyed, so a converter created despite an
    // error is still deleted.
    if (err || !m_handle->soxr)
        throw ResamplerError(std::string("Resampler: ") + (err ? err : "libsoxr failed"));
}

Resampler::~Resampler() = default;

template <typename T>
void Resampler::run(const T *in, std::size_t frames, std::vector<T> &out, Samples expected)
{
    if (m_samples != expected)
        throw ResamplerError("Resampler: sample type differs from the one it was made for");
    if (m_flushed)
        throw ResamplerError("Resampler: input already ended");
    const bool flushing = in == nullptr;
    if (!flushing)
        m_framesIn += frames;
    // libsoxr holds back the filter's delay and gives it out on flush; its
    // output never exceeds what the input so far is worth.
    const auto wanted = static_cast<std::uint64_t>(std::llround(static_cast<double>(m_framesIn) * m_outRate / m_inRate));
    // The room is the expected output plus 64 frames of slack, e.g. 1000 frames at 44100 to 16000
    // Hz gives 362 + 64 = 426. On flush, the room is what is still owed up to wanted, plus 64.
    std::size_t room = static_cast<std::size_t>(frames * m_outRate / m_inRate) + 64;
    if (flushing)
        room = wanted > m_framesOut ? static_cast<std::size_t>(wanted - m_framesOut) + 64 : 64;
    std::size_t consumed = 0;
    // Calls libsoxr repeatedly. During input, the loop stops once all frames are consumed and a
    // call filled less than the room. During a flush, it stops when nothing more comes or wanted
    // is reached.
    for (;;) {
        const std::size_t at = out.size();
        out.resize(at + room * m_channels);
        std::size_t done = 0;
        std::size_t used = 0;
        // The input pointer advances by frames times channels, because samples are interleaved.
        const soxr_error_t err = soxr_process(m_handle->soxr, flushing ? nullptr : in + consumed * m_channels,
                                              flushing ? 0 : frames - consumed, &used, out.data() + at, room, &done);
        if (err) {
            // On error, out returns to its length before this call.
            out.resize(at);
            throw ResamplerError(std::string("Resampler: ") + err);
        }
        consumed += used;
        // A flush may give a few frames past the input's worth (rounding of
        // the last filter step); those are not part of the stream.
        if (flushing && m_framesOut + done > wanted)
            done = wanted > m_framesOut ? static_cast<std::size_t>(wanted - m_framesOut) : 0;
        out.resize(at + done * m_channels);
        m_framesOut += done;
        if (flushing ? (done == 0 || m_framesOut >= wanted) : (consumed >= frames && done < room))
            break;
    }
    if (flushing)
        m_flushed = true;
}

void Resampler::process(const std::int16_t *in, std::size_t frames, std::vector<std::int16_t> &out)
{
    // Zero-frame calls do nothing and leave the counters alone.
    if (frames > 0)
        run(in, frames, out, Samples::Int16);
}

void Resampler::process(const float *in, std::size_t frames, std::vector<float> &out)
{
    if (frames > 0)
        run(in, frames, out, Samples::Float32);
}

// A null input tells run() and libsoxr that the input has ended.
void Resampler::flush(std::vector<std::int16_t> &out)
{
    run<std::int16_t>(nullptr, 0, out, Samples::Int16);
}

void Resampler::flush(std::vector<float> &out)
{
    run<float>(nullptr, 0, out, Samples::Float32);
}

std::vector<float> resample(const std::vector<float> &in, unsigned channels, double inRate, double outRate)
{
    std::vector<float> out;
    // Checked here so that the frame count below never divides by zero.
    if (channels == 0)
        throw ResamplerError("Resampler: invalid rates or channel count");
    Resampler r(inRate, outRate, channels, Resampler::Samples::Float32);
    out.reserve(static_cast<std::size_t>(static_cast<double>(in.size()) * outRate / inRate) + 64 * channels);
    // Any trailing samples that do not make a whole frame are not converted.
    r.process(in.data(), in.size() / channels, out);
    r.flush(out);
    return out;
}

std::vector<std::int16_t> resample16(std::span<const std::int16_t> in, unsigned channels, double inRate,
                                     double outRate)
{
    if (channels == 0)
        throw ResamplerError("Resampler: invalid rates or channel count");
    // Unlike resample(), equal rates or empty input skip the converter and return a copy.
    if (inRate == outRate || in.empty())
        return {in.begin(), in.end()};
    std::vector<std::int16_t> out;
    Resampler r(inRate, outRate, channels, Resampler::Samples::Int16);
    out.reserve(static_cast<std::size_t>(static_cast<double>(in.size()) * outRate / inRate) + 64 * channels);
    r.process(in.data(), in.size() / channels, out);
    r.flush(out);
    return out;
}

} // namespace audio
