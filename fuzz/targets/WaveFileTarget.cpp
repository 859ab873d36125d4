// Answer files: the WAVE header reader never trusts a size it reads (the
// data it describes lies inside the file), and the MS ADPCM decoder turns
// the data into exactly the frames its blocks hold: whole blocks give a
// block's worth, a short last block what its nibbles carry, and decoding
// stops at the first block that names no coefficient pair. The scorer's
// own reader fails only with its error, gives whole frames, and reads the
// file piece by piece into exactly the samples of the file decoded at once.

#include "FuzzSupport.h"

#include "audio/wavefile/MMWaveIO.h"
#include "audio/chain/Resampler.h"
#include "audio/codec/MSAdpcm.h"
#include "scoring/AnswerAudio.h"
#include "scoring/ScoringError.h"

#include <filesystem>
#include <fstream>
#include <vector>

namespace fuzz {

namespace {

constexpr std::uint16_t kFormatMsAdpcm = 2;

// Frames the decoder must produce, worked out from the block layout alone.
std::int64_t expectedFrames(const msadpcm::StreamFormat &f, std::span<const std::uint8_t> data)
{
    const std::size_t align = std::size_t(f.blockAlign);
    const std::size_t header = std::size_t(msadpcm::kHeaderBytesPerChannel) * std::size_t(f.channels);
    std::int64_t frames = 0;
    for (std::size_t off = 0; off < data.size(); off += align) {
        const std::size_t size = std::min(align, data.size() - off);
        if (size < header)
            break;
        bool known = true;
        for (int c = 0; c < f.channels; ++c)
            known = known && data[off + std::size_t(c)] < f.coefficients.size();
        if (!known)
            break;
        frames += std::min<std::int64_t>(2 + std::int64_t(size - header) * 2 / f.channels, f.samplesPerBlock);
    }
    return frames;
}

void scorerReads(Bytes input, const std::filesystem::path &path)
{
    std::vector<std::int16_t> whole;
    bool decoded = false;
    try {
        const scoring::DecodedWave w = scoring::decodeWave(input);
        require(w.channels > 0 && w.interleaved.size() % std::size_t(w.channels) == 0,
                "the scorer decoded no whole frames");
        decoded = true;
        whole = audio::resample16(scoring::mixToMono(w.interleaved, w.channels), 1, w.sampleRate,
                                  scoring::kRecogniserRate);
    } catch (const scoring::ScoringError &) {
    } catch (const audio::ResamplerError &) {
        decoded = false;
    }
    try {
        const scoring::MonoAudio audio = scoring::readAnswerAudio(path);
        require(decoded, "the answer was read piece by piece but not at once");
        require(audio.samples == whole, "the answer read piece by piece differs from the file decoded at once");
    } catch (const scoring::ScoringError &) {
        require(!decoded, "the answer was read at once but not piece by piece");
    }
}

} // namespace

void waveFile(Bytes input)
{
    Sandbox box;
    const auto path = box.put("in.wav", input);
    scorerReads(input, path);
    WioReadError error = WioReadError::None;
    const std::unique_ptr<WaveIORecord> io = wioReadFileInfo(path, error);
    if (!io) {
        require(error != WioReadError::None, "no record and no error");
        return;
    }
    require(error == WioReadError::None, "a record with an error");
    require(io->format != nullptr, "a record without a format");
    require(io->dataOffset >= 0 && io->dataBytes >= 0, "negative data position");
    require(io->dataOffset + io->dataBytes <= std::int64_t(input.size()), "the data chunk reaches past the file");

    if (io->format->wFormatTag != kFormatMsAdpcm)
        return;
    msadpcm::StreamFormat format;
    try {
        format = msadpcm::parseFormat(io->format.get());
    } catch (const msadpcm::FormatError &) {
        return;
    }
    require(format.channels > 0 && format.samplesPerBlock > 0, "an accepted format without channels or samples");
    const auto data = input.subspan(std::size_t(io->dataOffset), std::size_t(io->dataBytes));
    for (const auto rounding : {msadpcm::Rounding::Floor, msadpcm::Rounding::TowardZero}) {
        const msadpcm::Decoder decoder(format, rounding);
        const std::vector<std::int16_t> pcm = decoder.decode(data);
        require(pcm.size() % std::size_t(format.channels) == 0, "decoded samples are not whole frames");
        require(std::int64_t(pcm.size() / std::size_t(format.channels)) == expectedFrames(format, data),
                "decoded frames differ from what the blocks hold");
    }
}

} // namespace fuzz
