/*
 * Provides a built-in compression manager with two converters, Microsoft ADPCM to 16-bit PCM and a
 * plain PCM copy, plus a process-wide binding that decides which library's entry points the
 * program calls. A stream handle is a heap AcmStream carrying a magic word that every stream call
 * checks first. A caller opens a stream, sizes its buffers with streamSize, and prepares a header,
 * which records its lengths and the stream in the driver words. It then converts through that
 * header as often as needed, unprepares it with the same lengths and closes the stream. The
 * binding starts as the built-in library and can be replaced or cleared.
 */
#include "audio/codec/MMACM.h"

#include "audio/codec/MSAdpcm.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

// One open conversion stream of the built-in library.
struct AcmStream {
    // PcmCopy moves whole PCM frames unchanged; AdpcmToPcm decodes whole ADPCM blocks.
    enum class Kind { AdpcmToPcm, PcmCopy };
    Kind kind = Kind::PcmCopy;
    TWaveFormatEx src;
    TWaveFormatEx dst;
    // Filled only when an AdpcmToPcm stream is really opened, not queried; streamSize and
    // streamConvert use it for that kind.
    std::optional<msadpcm::Decoder> decoder;
    // streamClose sets this to 0 before deleting the stream.
    std::uintptr_t magic = kMagic;
    static constexpr std::uintptr_t kMagic = 0x41434D53; // "ACMS"
};

namespace {

constexpr DWORD kBuiltinVersion = 0x04000000; // 4.00

// Driver words of a prepared header: the lengths it was prepared with and
// the stream that prepared it.
constexpr int kPreparedSrc = 0;
constexpr int kPreparedDst = 1;
constexpr int kPreparedBy = 2;

bool isPcm(const TWaveFormatEx *f)
{
    return f->wFormatTag == WAVE_FORMAT_PCM;
}

bool validPcm(const TWaveFormatEx *f)
{
    // Accepts only 8- or 16-bit samples, 1 to 8 channels and a non-zero rate.
    return isPcm(f) && (f->wBitsPerSample == 8 || f->wBitsPerSample == 16)
        && f->nChannels >= 1 && f->nChannels <= 8 && f->nSamplesPerSec > 0;
}

void fillPcm(TWaveFormatEx *f, int channels, std::uint32_t rate, int bits)
{
    f->wFormatTag = WAVE_FORMAT_PCM;
    f->nChannels = static_cast<std::uint16_t>(channels);
    f->nSamplesPerSec = rate;
    f->wBitsPerSample = static_cast<std::uint16_t>(bits);
    // For example, 16 bits, 2 channels and 44100 Hz give nBlockAlign 4 and nAvgBytesPerSec 176400.
    f->nBlockAlign = static_cast<std::uint16_t>(bits / 8 * channels);
    f->nAvgBytesPerSec = f->nBlockAlign * rate;
    f->cbSize = 0;
}

std::optional<msadpcm::StreamFormat> adpcmFormat(const TWaveFormatEx *f)
{
    if (f->wFormatTag != WAVE_FORMAT_ADPCM)
        return std::nullopt;
    try {
        // Any FormatError means the ADPCM record is unusable and is reported as no format.
        return msadpcm::parseFormat(f);
    } catch (const msadpcm::FormatError &) {
        return std::nullopt;
    }
}

bool validStream(HACMSTREAM has)
{
    return has != nullptr && has->magic == AcmStream::kMagic;
}

DWORD getVersion()
{
    return kBuiltinVersion;
}

// Writes into dst the PCM format the source converts to: the same channels and rate, the source's
// bits for PCM and 16 bits for ADPCM. Each restriction flag asks that the matching field already
// in dst be kept. A mismatch gives ACMERR_NOTPOSSIBLE and leaves dst untouched, and any flag bit
// outside the four known ones gives MMSYSERR_INVALFLAG.
MMRESULT formatSuggest(HACMDRIVER, const TWaveFormatEx *src, TWaveFormatEx *dst, DWORD cbDst,
                       DWORD flags)
{
    constexpr DWORD known = ACM_FORMATSUGGESTF_WFORMATTAG | ACM_FORMATSUGGESTF_NCHANNELS
        | ACM_FORMATSUGGESTF_NSAMPLESPERSEC | ACM_FORMATSUGGESTF_WBITSPERSAMPLE;
    if (!src || !dst)
        return MMSYSERR_INVALPARAM;
    if ((flags & ~known) != 0)
        return MMSYSERR_INVALFLAG;
    // dst must hold at least the whole 18-byte head, because fillPcm also writes cbSize.
    if (cbDst < sizeof(TWaveFormatEx))
        return MMSYSERR_INVALPARAM;
    int channels = src->nChannels;
    std::uint32_t rate = src->nSamplesPerSec;
    int bits;
    if (isPcm(src)) {
        if (!validPcm(src))
            return ACMERR_NOTPOSSIBLE;
        bits = src->wBitsPerSample;
    } else {
        const auto fmt = adpcmFormat(src);
        if (!fmt)
            return ACMERR_NOTPOSSIBLE;
        bits = 16;
    }
    // Every converter keeps rate and channels, so a restriction the source
    // does not already meet cannot be served.
    if ((flags & ACM_FORMATSUGGESTF_WFORMATTAG) && dst->wFormatTag != WAVE_FORMAT_PCM)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_NCHANNELS) && dst->nChannels != channels)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_NSAMPLESPERSEC) && dst->nSamplesPerSec != rate)
        return ACMERR_NOTPOSSIBLE;
    if ((flags & ACM_FORMATSUGGESTF_WBITSPERSAMPLE) && dst->wBitsPerSample != bits)
        return ACMERR_NOTPOSSIBLE;
    fillPcm(dst, channels, rate, bits);
    return MMSYSERR_NOERROR;
}

MMRESULT streamOpen(HACMSTREAM *phas, HACMDRIVER, const TWaveFormatEx *src,
                    const TWaveFormatEx *dst, void *filter, std::uintptr_t callback,
                    std::uintptr_t, DWORD flags)
{
    constexpr DWORD known =
        ACM_STREAMOPENF_QUERY | ACM_STREAMOPENF_ASYNC | ACM_STREAMOPENF_NONREALTIME;
    // A real open clears the handle first, so every failure below leaves nullptr behind; a query
    // never touches phas, which may then be null.
    if (phas && !(flags & ACM_STREAMOPENF_QUERY))
        *phas = nullptr;
    // A filter or a callback is rejected, and ASYNC is refused because streamConvert finishes each
    // conversion before it returns.
    if (!src || !dst || filter || callback)
        return MMSYSERR_INVALPARAM;
    if ((flags & ~known) != 0 || (flags & ACM_STREAMOPENF_ASYNC))
        return MMSYSERR_INVALFLAG;
    if (!(flags & ACM_STREAMOPENF_QUERY) && !phas)
        return MMSYSERR_INVALPARAM;
    if (!validPcm(dst))
        return ACMERR_NOTPOSSIBLE;
    // The stream is built before the checks so that each failure return simply drops it.
    auto stream = std::make_unique<AcmStream>();
    std::memcpy(&stream->src, src, sizeof(TWaveFormatEx));
    std::memcpy(&stream->dst, dst, sizeof(TWaveFormatEx));
    if (isPcm(src)) {
        // A PCM stream only copies, so channels, rate and bits must all match.
        if (!validPcm(src) || src->nChannels != dst->nChannels
            || src->nSamplesPerSec != dst->nSamplesPerSec
            || src->wBitsPerSample != dst->wBitsPerSample)
            return ACMERR_NOTPOSSIBLE;
        stream->kind = AcmStream::Kind::PcmCopy;
    } else {
        auto fmt = adpcmFormat(src);
        // For ADPCM the channel count comes from the parsed format and the rate from the record.
        if (!fmt || dst->wBitsPerSample != 16 || dst->nChannels != fmt->channels
            || dst->nSamplesPerSec != src->nSamplesPerSec)
            return ACMERR_NOTPOSSIBLE;
        stream->kind = AcmStream::Kind::AdpcmToPcm;
        // A query only validates, so no decoder is built and the stream is discarded on return.
        if (!(flags & ACM_STREAMOPENF_QUERY))
            stream->decoder.emplace(std::move(*fmt));
    }
    if (flags & ACM_STREAMOPENF_QUERY)
        return MMSYSERR_NOERROR;
    *phas = stream.release();
    return MMSYSERR_NOERROR;
}

MMRESULT streamClose(HACMSTREAM has, DWORD)
{
    if (!validStream(has))
        return MMSYSERR_INVALHANDLE;
    has->magic = 0;
    delete has;
    return MMSYSERR_NOERROR;
}

MMRESULT streamSize(HACMSTREAM has, DWORD cbInput, DWORD *out, DWORD flags)
{
    if (!validStream(has))
        return MMSYSERR_INVALHANDLE;
    if (!out || cbInput == 0)
        return MMSYSERR_INVALPARAM;
    if (flags != ACM_STREAMSIZEF_SOURCE && flags != ACM_STREAMSIZEF_DESTINATION)
        return MMSYSERR_INVALFLAG;
    // For PCM the input is rounded down to whole frames, e.g. 1001 bytes at nBlockAlign 4 give
    // 1000.
    if (has->kind == AcmStream::Kind::PcmCopy) {
        const DWORD align = std::max<DWORD>(has->src.nBlockAlign, 1);
        *out = cbInput / align * align;
    } else {
        const auto &fmt = has->decoder->format();
        const DWORD blockBytes = static_cast<DWORD>(fmt.blockAlign);
        // For example, blockAlign 256, samplesPerBlock 500 and one channel give pcmBlock 1000, so
        // a 1000-byte source gives 3 blocks, or 3000 output bytes.
        const DWORD pcmBlock = static_cast<DWORD>(fmt.samplesPerBlock * fmt.channels * 2);
        if (flags == ACM_STREAMSIZEF_SOURCE)
            *out = cbInput / blockBytes * pcmBlock;
        else
            *out = cbInput / pcmBlock * blockBytes;
    }
    // Input smaller than one frame or one block yields 0 and is reported as ACMERR_NOTPOSSIBLE.
    return *out == 0 ? ACMERR_NOTPOSSIBLE : MMSYSERR_NOERROR;
}

MMRESULT streamPrepareHeader(HACMSTREAM has, ACMSTREAMHEADER *hdr, DWORD)
{
    if (!validStream(has))
        return MMSYSERR_INVALHANDLE;
    if (!hdr || hdr->cbStruct < sizeof(ACMSTREAMHEADER) || !hdr->pbSrc || !hdr->pbDst)
        return MMSYSERR_INVALPARAM;
    // Preparing an already prepared header succeeds and keeps its recorded lengths.
    if (hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)
        return MMSYSERR_NOERROR;
    hdr->dwReservedDriver[kPreparedSrc] = hdr->cbSrcLength;
    hdr->dwReservedDriver[kPreparedDst] = hdr->cbDstLength;
    // Recording the stream ties the header to it, so converting or unpreparing it through another
    // stream fails.
    hdr->dwReservedDriver[kPreparedBy] = reinterpret_cast<std::uintptr_t>(has);
    // This is an assignment, so every other status bit, DONE included, is cleared.
    hdr->fdwStatus = ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT streamUnprepareHeader(HACMSTREAM has, ACMSTREAMHEADER *hdr, DWORD)
{
    if (!validStream(has))
        return MMSYSERR_INVALHANDLE;
    if (!hdr || hdr->cbStruct < sizeof(ACMSTREAMHEADER))
        return MMSYSERR_INVALPARAM;
    if (!(hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    // As on the platform: the header must carry the lengths it was prepared
    // with, which is why callers keep them in the user words.
    if (hdr->cbSrcLength != hdr->dwReservedDriver[kPreparedSrc]
        || hdr->cbDstLength != hdr->dwReservedDriver[kPreparedDst]
        || hdr->dwReservedDriver[kPreparedBy] != reinterpret_cast<std::uintptr_t>(has))
        return MMSYSERR_INVALPARAM;
    hdr->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
    return MMSYSERR_NOERROR;
}

MMRESULT streamConvert(HACMSTREAM has, ACMSTREAMHEADER *hdr, DWORD flags)
{
    constexpr DWORD known =
        ACM_STREAMCONVERTF_BLOCKALIGN | ACM_STREAMCONVERTF_START | ACM_STREAMCONVERTF_END;
    if (!validStream(has))
        return MMSYSERR_INVALHANDLE;
    if (!hdr || hdr->cbStruct < sizeof(ACMSTREAMHEADER))
        return MMSYSERR_INVALPARAM;
    if ((flags & ~known) != 0)
        return MMSYSERR_INVALFLAG;
    if (!(hdr->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED))
        return ACMERR_UNPREPARED;
    // A conversion may use shorter lengths than those prepared, but never longer ones.
    if (hdr->cbSrcLength > hdr->dwReservedDriver[kPreparedSrc]
        || hdr->cbDstLength > hdr->dwReservedDriver[kPreparedDst]
        || hdr->dwReservedDriver[kPreparedBy] != reinterpret_cast<std::uintptr_t>(has))
        return MMSYSERR_INVALPARAM;
    // DONE is cleared here and set again on every return below, including a decoding failure.
    hdr->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
    DWORD used = 0, produced = 0;
    if (has->kind == AcmStream::Kind::PcmCopy) {
        const DWORD align = std::max<DWORD>(has->src.nBlockAlign, 1);
        // Copies the smaller of the two lengths in whole frames; memmove lets the source and
        // destination overlap.
        const DWORD n = std::min(hdr->cbSrcLength, hdr->cbDstLength) / align * align;
        std::memmove(hdr->pbDst, hdr->pbSrc, n);
        used = produced = n;
    } else {
        // Whole blocks only: a partial block is left for the caller to bring
        // again with the rest of its bytes. The platform's converter does
        // the same with and without the block-align flag for this codec.
        const auto &fmt = has->decoder->format();
        const DWORD blockBytes = static_cast<DWORD>(fmt.blockAlign);
        const DWORD pcmBlock = static_cast<DWORD>(fmt.samplesPerBlock * fmt.channels * 2);
        // For example, a 1000-byte source with 256-byte blocks allows 3 blocks, further capped by
        // how many decoded blocks fit in the destination.
        const DWORD blocks = std::min(hdr->cbSrcLength / blockBytes, hdr->cbDstLength / pcmBlock);
        for (DWORD b = 0; b < blocks; ++b) {
            auto *out = reinterpret_cast<std::int16_t *>(hdr->pbDst + produced);
            const int frames = has->decoder->decodeBlock(
                std::span<const std::uint8_t>(hdr->pbSrc + used, blockBytes), out);
            // A negative frame count is a block that failed to decode; the used lengths then cover
            // only the blocks before it.
            if (frames < 0) {
                hdr->cbSrcLengthUsed = used;
                hdr->cbDstLengthUsed = produced;
                hdr->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
                return MMSYSERR_ERROR;
            }
            used += blockBytes;
            // Advances by the frames this block actually decoded rather than by pcmBlock.
            produced += static_cast<DWORD>(frames * fmt.channels * 2);
        }
    }
    hdr->cbSrcLengthUsed = used;
    hdr->cbDstLengthUsed = produced;
    hdr->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
    return MMSYSERR_NOERROR;
}

// Holds the library the program calls, the version it reported, and whether every entry point is
// present.
struct Binding {
    const AcmLibrary *library = nullptr;
    DWORD version = 0;
    bool usable = false;
};

Binding bindLibrary(const AcmLibrary *lib)
{
    Binding b;
    if (!lib || !lib->acmGetVersion)
        return b;
    b.library = lib;
    b.version = lib->acmGetVersion();
    // The high 16 bits hold the version, so 0x04000000 reads as 4.00. A library below 0x0200 stays
    // bound and present, but it is not usable.
    if ((b.version >> 16) < 0x0200)
        return b;
    b.usable = lib->acmFormatSuggest && lib->acmStreamOpen && lib->acmStreamClose
        && lib->acmStreamSize && lib->acmStreamPrepareHeader && lib->acmStreamUnprepareHeader
        && lib->acmStreamConvert;
    return b;
}

Binding &binding()
{
    // The first use binds the built-in library; AcmBind and AcmUnbind later overwrite this object
    // in place.
    static Binding b = bindLibrary(&BuiltinAcmLibrary());
    return b;
}

} // namespace

const AcmLibrary &BuiltinAcmLibrary()
{
    // The positional initialiser must follow AcmLibrary's member order.
    static const AcmLibrary lib{getVersion,      formatSuggest,       streamOpen,
                                streamClose,     streamSize,          streamPrepareHeader,
                                streamUnprepareHeader, streamConvert};
    return lib;
}

void AcmBind(const AcmLibrary *library)
{
    binding() = bindLibrary(library);
}

void AcmUnbind()
{
    binding() = Binding{};
}

bool AcmPresent()
{
    // This is also true for a library below version 2.00, which AcmUsable rejects.
    return binding().library != nullptr;
}

bool AcmUsable()
{
    return binding().usable;
}

DWORD AcmVersion()
{
    return binding().version;
}

const AcmLibrary &Acm()
{
    return *binding().library;
}
