#include "scoring/AnswerAudio.h"

#include "audio/chain/Resampler.h"
#include "audio/codec/MSAdpcm.h"
#include "audio/chain/WaveFormat.h"
#include "scoring/ScoringError.h"

#include <cstring>
#include <fstream>
#include <memory>
#include <string>

namespace scoring {

namespace {

std::uint32_t le32(const std::uint8_t *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Upper bound on decoded samples: an hour of 48 kHz stereo. Keeps a forged
// header from asking for gigabytes.
constexpr std::size_t kMaxSamples = std::size_t(3600) * 48000 * 2;

} // namespace

namespace {

// Where a WAVE file's sound is and how it is coded, checked for what the
// scorer can read.
struct WaveLayout {
    int channels = 0;
    int sampleRate = 0;
    bool adpcm = false;
    msadpcm::StreamFormat adpcmFormat;
    std::span<const std::uint8_t> data;
};

WaveLayout parseLayout(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        throw ScoringError("not a WAVE file");

    WaveFormatPtr format;
    std::span<const std::uint8_t> data;
    bool haveData = false;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const std::uint8_t *head = bytes.data() + pos;
        const std::size_t declared = le32(head + 4);
        const std::size_t avail = bytes.size() - pos - 8;
        // A recording cut off while it was written has a data size larger
        // than the file: take what is there.
        const std::size_t size = std::min(declared, avail);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            format = waveFormatFromBytes(head + 8, size);
            if (!format && size >= 16) {
                // A plain 16-byte PCM record without cbSize.
                std::uint8_t padded[18] = {};
                std::memcpy(padded, head + 8, 16);
                format = waveFormatFromBytes(padded, sizeof padded);
            }
            if (!format)
                throw ScoringError("damaged WAVE format chunk");
        } else if (std::memcmp(head, "data", 4) == 0) {
            data = bytes.subspan(pos + 8, size);
            haveData = true;
        }
        pos += 8 + size + (size & 1);
    }
    if (!format)
        throw ScoringError("no WAVE format chunk");
    if (!haveData)
        throw ScoringError("no audio data");

    WaveLayout out;
    out.data = data;
    out.channels = format->nChannels;
    out.sampleRate = int(format->nSamplesPerSec);
    if (out.sampleRate < 4000 || out.sampleRate > 192000)
        throw ScoringError("unsupported sample rate " + std::to_string(format->nSamplesPerSec));

    std::uint16_t tag = format->wFormatTag;
    // WAVE_FORMAT_EXTENSIBLE: the real tag is the first two bytes of the
    // sub-format GUID, behind valid bits (2) and channel mask (4).
    if (tag == 0xFFFE && format->cbSize >= 22)
        tag = std::uint16_t(waveFormatExtra(format.get())[6] | waveFormatExtra(format.get())[7] << 8);

    if (tag == WAVE_FORMAT_PCM) {
        if (format->wBitsPerSample != 16 || out.channels < 1 || out.channels > 8)
            throw ScoringError("unsupported PCM format (16-bit PCM or MS ADPCM expected)");
    } else if (tag == WAVE_FORMAT_ADPCM) {
        try {
            out.adpcmFormat = msadpcm::parseFormat(format.get());
        } catch (const msadpcm::FormatError &e) {
            throw ScoringError(std::string("damaged MS ADPCM format: ") + e.what());
        }
        out.adpcm = true;
        const msadpcm::StreamFormat &sf = out.adpcmFormat;
        const std::size_t blocks = (data.size() + std::size_t(sf.blockAlign) - 1) / std::size_t(sf.blockAlign);
        if (blocks * std::size_t(sf.samplesPerBlock) * std::size_t(sf.channels) > kMaxSamples)
            throw ScoringError("answer too long to score");
    } else {
        throw ScoringError("unsupported audio format " + std::to_string(format->wFormatTag) +
                           " (16-bit PCM or MS ADPCM expected)");
    }
    return out;
}

// Hands the decoded sound to `piece` in order, a few thousand interleaved
// samples at a time (whole frames), so that a long answer is never held
// decoded in full. An ADPCM stream ends at its first damaged block.
template <typename Piece>
void decodePieces(const WaveLayout &layout, Piece &&piece)
{
    const std::span<const std::uint8_t> data = layout.data;
    if (!layout.adpcm) {
        const std::size_t channels = std::size_t(layout.channels);
        std::size_t count = std::min(data.size() / 2, kMaxSamples);
        count -= count % channels;
        const std::size_t step = 4096 * channels;
        std::vector<std::int16_t> buffer(std::min(step, count));
        for (std::size_t at = 0; at < count; at += step) {
            const std::size_t n = std::min(step, count - at);
            for (std::size_t i = 0; i < n; ++i)
                buffer[i] = std::int16_t(data[2 * (at + i)] | data[2 * (at + i) + 1] << 8);
            piece(buffer.data(), n);
        }
        return;
    }
    const msadpcm::StreamFormat &sf = layout.adpcmFormat;
    const msadpcm::Decoder decoder(sf);
    const std::size_t align = std::size_t(sf.blockAlign);
    std::vector<std::int16_t> frame(std::size_t(sf.samplesPerBlock) * std::size_t(sf.channels));
    bool any = false;
    for (std::size_t off = 0; off < data.size(); off += align) {
        const int frames = decoder.decodeBlock(data.subspan(off, std::min(align, data.size() - off)), frame.data());
        if (frames < 0)
            break;
        any = any || frames > 0;
        piece(frame.data(), std::size_t(frames) * std::size_t(sf.channels));
    }
    if (!any && !data.empty())
        throw ScoringError("damaged MS ADPCM data");
}

// The frames the sound holds at most (for reserving its output).
std::size_t framesIn(const WaveLayout &layout)
{
    if (!layout.adpcm)
        return std::min(layout.data.size() / 2, kMaxSamples) / std::size_t(layout.channels);
    const std::size_t align = std::size_t(layout.adpcmFormat.blockAlign);
    return (layout.data.size() + align - 1) / align * std::size_t(layout.adpcmFormat.samplesPerBlock);
}

} // namespace

DecodedWave decodeWave(std::span<const std::uint8_t> bytes)
{
    const WaveLayout layout = parseLayout(bytes);
    DecodedWave out;
    out.channels = layout.channels;
    out.sampleRate = layout.sampleRate;
    decodePieces(layout, [&](const std::int16_t *samples, std::size_t count) {
        out.interleaved.insert(out.interleaved.end(), samples, samples + count);
    });
    return out;
}

std::vector<std::int16_t> mixToMono(std::span<const std::int16_t> interleaved, int channels)
{
    if (channels <= 1)
        return {interleaved.begin(), interleaved.end()};
    std::vector<std::int16_t> mono(interleaved.size() / std::size_t(channels));
    for (std::size_t f = 0; f < mono.size(); ++f) {
        int sum = 0;
        for (int c = 0; c < channels; ++c)
            sum += interleaved[f * std::size_t(channels) + std::size_t(c)];
        mono[f] = std::int16_t(sum / channels);
    }
    return mono;
}

MonoAudio readAnswerAudio(const std::filesystem::path &path)
{
    // Only a regular file has a size to trust (a folder opens as a stream
    // too, and reports any position asked of it).
    std::error_code ec;
    const bool regular = std::filesystem::is_regular_file(path, ec);
    const std::uintmax_t size = regular ? std::filesystem::file_size(path, ec) : 0;
    std::ifstream in(path, std::ios::binary);
    if (!regular || ec || !in)
        throw ScoringError("cannot open " + path.string());
    std::vector<std::uint8_t> bytes(size);
    if (!in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size())))
        throw ScoringError("cannot read " + path.string());
    try {
        const WaveLayout layout = parseLayout(bytes);
        // Decoded, mixed and resampled piece by piece: the whole answer is
        // only ever held as its file and as 16 kHz mono.
        MonoAudio out;
        std::unique_ptr<audio::Resampler> resampler;
        try {
            decodePieces(layout, [&](const std::int16_t *samples, std::size_t count) {
                const std::vector<std::int16_t> mono = mixToMono({samples, count}, layout.channels);
                if (layout.sampleRate == kRecogniserRate) {
                    out.samples.insert(out.samples.end(), mono.begin(), mono.end());
                    return;
                }
                if (!resampler) {
                    resampler = std::make_unique<audio::Resampler>(layout.sampleRate, kRecogniserRate, 1,
                                                                   audio::Resampler::Samples::Int16);
                    out.samples.reserve(std::size_t(double(framesIn(layout)) * kRecogniserRate / layout.sampleRate)
                                        + 64);
                }
                resampler->process(mono.data(), mono.size(), out.samples);
            });
            if (resampler)
                resampler->flush(out.samples);
        } catch (const audio::ResamplerError &e) {
            throw ScoringError(std::string("resampling failed: ") + e.what());
        }
        return out;
    } catch (const ScoringError &e) {
        throw ScoringError(path.filename().string() + ": " + e.what());
    }
}

} // namespace scoring
