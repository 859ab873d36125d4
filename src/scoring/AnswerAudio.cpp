#include "scoring/AnswerAudio.h"

#include "audio/chain/Resampler.h"
#include "audio/codec/MSAdpcm.h"
#include "audio/chain/WaveFormat.h"
#include "scoring/ScoringError.h"

#include <cstring>
#include <fstream>
#include <iterator>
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

DecodedWave decodeWave(std::span<const std::uint8_t> bytes)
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

    DecodedWave out;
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
        const std::size_t count = std::min(data.size() / 2, kMaxSamples);
        out.interleaved.resize(count - count % std::size_t(out.channels));
        for (std::size_t i = 0; i < out.interleaved.size(); ++i)
            out.interleaved[i] = std::int16_t(data[2 * i] | data[2 * i + 1] << 8);
    } else if (tag == WAVE_FORMAT_ADPCM) {
        msadpcm::StreamFormat sf;
        try {
            sf = msadpcm::parseFormat(format.get());
        } catch (const msadpcm::FormatError &e) {
            throw ScoringError(std::string("damaged MS ADPCM format: ") + e.what());
        }
        const std::size_t blocks = (data.size() + std::size_t(sf.blockAlign) - 1) / std::size_t(sf.blockAlign);
        if (blocks * std::size_t(sf.samplesPerBlock) * std::size_t(sf.channels) > kMaxSamples)
            throw ScoringError("answer too long to score");
        msadpcm::Decoder decoder(sf);
        out.interleaved = decoder.decode(data);
        if (out.interleaved.empty() && !data.empty())
            throw ScoringError("damaged MS ADPCM data");
    } else {
        throw ScoringError("unsupported audio format " + std::to_string(format->wFormatTag) +
                           " (16-bit PCM or MS ADPCM expected)");
    }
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
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw ScoringError("cannot open " + path.string());
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        DecodedWave wave = decodeWave(bytes);
        MonoAudio out;
        try {
            out.samples = audio::resample16(mixToMono(wave.interleaved, wave.channels), 1, wave.sampleRate,
                                            kRecogniserRate);
        } catch (const audio::ResamplerError &e) {
            throw ScoringError(std::string("resampling failed: ") + e.what());
        }
        return out;
    } catch (const ScoringError &e) {
        throw ScoringError(path.filename().string() + ": " + e.what());
    }
}

} // namespace scoring
