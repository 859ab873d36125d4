/*
 * Creates, appends to, finalises, reopens and reads WAVE files through a RiffFile and a
 * WaveIORecord that holds the chunk descriptors, sizes, sample counters and the optional display
 * and information entries. wioCreateFile writes a header that describes an empty data chunk and
 * gives a WaveHeaderSync the file's descriptor. wioWriteData appends data, and at most once per
 * checkpoint period it flushes and publishes the data size so the worker can rewrite the header
 * sizes. A failed write freezes the record through failWrite, and wioCloseFile then ends the file
 * with finaliseAfterFailure instead of the full trailer. wioReadFileInfo checks every size it
 * reads against the file length before it allocates.
 */
#include "audio/wavefile/MMWaveIO.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace {

constexpr FOURCC kWAVE = mmioFOURCC('W', 'A', 'V', 'E');
constexpr FOURCC kFmt = mmioFOURCC('f', 'm', 't', ' ');
constexpr FOURCC kData = mmioFOURCC('d', 'a', 't', 'a');
constexpr FOURCC kFact = mmioFOURCC('f', 'a', 'c', 't');
constexpr FOURCC kDisp = mmioFOURCC('D', 'I', 'S', 'P');

// The "fact" chunk: the sample count, little-endian, at the file position.
bool writeFactChunk(RiffFile &f, std::int64_t totalSamples)
{
    TMMCKInfo fact;
    fact.ckid = kFact;
    fact.cksize = 4;
    std::uint8_t v[4];
    // Only the low 32 bits are kept, and byte i takes bits 8i to 8i+7, so 44100 (0xAC44) is stored
    // as 44 AC 00 00.
    const auto samples = static_cast<std::uint32_t>(totalSamples);
    for (int i = 0; i < 4; ++i)
        v[i] = static_cast<std::uint8_t>((samples >> (8 * i)) & 0xFF);
    // Short-circuiting skips the later steps once one fails, and the result is then false.
    return f.createChunk(fact, 0) && f.write(v, 4) == 4 && f.ascend(fact);
}
constexpr FOURCC kInfo = mmioFOURCC('I', 'N', 'F', 'O');

// Limits on what a file read from disk may make us allocate.
constexpr std::uint32_t kMaxFormatBytes = 65536;
// A display or information entry may be at most 1 MiB, and at most 256 of each kind are kept.
constexpr std::uint32_t kMaxEntryBytes = 1 << 20;
constexpr std::size_t kMaxEntries = 256;

// Rounds halves up for non-negative values as (2·num + den) / (2·den), so 7/2 gives (14+2)/4 = 4
// and 5/3 gives (10+3)/6 = 2. A zero or negative denominator gives 0 instead of dividing.
std::int64_t roundDiv(std::int64_t num, std::int64_t den)
{
    if (den <= 0)
        return 0;
    return (num * 2 + den) / (den * 2);
}

// Without a format, every byte counts as a whole block.
std::uint32_t blockAlignOf(const WaveIORecord &io)
{
    return io.format ? io.format->nBlockAlign : 1;
}

// Current, total and last sample all become the sample count of the new size, as after a cut where
// nothing lies past the end.
void setDataBytes(WaveIORecord &io, std::int64_t bytes)
{
    io.dataBytes = bytes;
    io.currentSample = wioBytesToSamples(io.format.get(), bytes);
    io.totalSamples = io.currentSample;
    io.lastSample = io.currentSample;
}

// A write failed: what is on disk of the data, in whole blocks, becomes the
// recording. The file is cut there and its header says so at once, so even
// a crash right now leaves a playable file.
void failWrite(WaveIORecord &io)
{
    RiffFile &f = *io.file;
    // The first error is kept, and EIO is recorded when the file reports no error number.
    if (io.writeError == 0)
        io.writeError = f.error() != 0 ? f.error() : EIO;
    // The worker is stopped first, so no header rewrite with a larger published size can follow
    // the patches below.
    if (io.sync)
        io.sync->stop();
    // Takes what reached the disk past the data start, caps it by the bytes counted as written and
    // rounds it down to whole blocks. For example, a 1047-byte file with dataOffset 44 and
    // blockAlign 4 gives 1003, which is cut to 1000.
    const std::int64_t onDisk = std::max<std::int64_t>(f.sizeOnDisk() - io.dataOffset, 0);
    const std::int64_t n = WaveHeaderSync::wholeBlocks(std::min(onDisk, io.dataBytes), blockAlignOf(io));
    setDataBytes(io, n);
    f.cutAt(io.dataOffset + n);
    // Each size field sits four bytes before its chunk's data offset, so patching in place needs
    // no new disk space. The RIFF size counts from the WAVE type just after its field up to the
    // new end.
    f.patch32(io.ckData.dwDataOffset - 4, static_cast<std::uint32_t>(n));
    f.patch32(io.ckRIFF.dwDataOffset - 4, static_cast<std::uint32_t>(io.dataOffset + n - io.ckRIFF.dwDataOffset));
}

// Finalises a file after a failed write: "data" as cut by failWrite, then
// "fact" and the RIFF size when the disk takes them; when it does not, the
// file ends with the data and the header (written in place, needing no new
// space) describes exactly that.
void finaliseAfterFailure(WaveIORecord &io)
{
    RiffFile &f = *io.file;
    const std::int64_t end = io.dataOffset + io.dataBytes;
    // Anything past the counted data is removed before the trailer is written.
    f.cutAt(end);
    io.ckData.dwFlags |= MMIO_DIRTY;
    io.ckRIFF.dwFlags |= MMIO_DIRTY;
    // The trailer needs new space. If any step fails, the file is cut back to the data again and
    // both sizes are patched in place to describe only the data.
    bool ok = f.ascend(io.ckData) && writeFactChunk(f, io.totalSamples);
    ok = ok && f.ascend(io.ckRIFF) && f.flush();
    if (!ok) {
        f.cutAt(end);
        f.patch32(io.ckData.dwDataOffset - 4, static_cast<std::uint32_t>(io.dataBytes));
        f.patch32(io.ckRIFF.dwDataOffset - 4, static_cast<std::uint32_t>(end - io.ckRIFF.dwDataOffset));
    }
    // fileSize is taken from the disk on either path.
    io.fileSize = f.sizeOnDisk();
}

} // namespace

// Computes bytes × rate / byte rate, rounded to the nearest sample: 1000 bytes at 44100 Hz and
// 176400 B/s give 250. A missing format or a zero byte rate gives 0.
std::int64_t wioBytesToSamples(const TWaveFormatEx *f, std::int64_t bytes)
{
    if (!f || f->nAvgBytesPerSec == 0)
        return 0;
    return roundDiv(bytes * f->nSamplesPerSec, f->nAvgBytesPerSec);
}

// The result is raised to a whole number of blocks: 10 samples at 44100 Hz and 176400 B/s give 40
// bytes, already a multiple of block 4, while a raw 41 would become 44.
std::int64_t wioSamplesToBytes(const TWaveFormatEx *f, std::int64_t samples)
{
    if (!f || f->nSamplesPerSec == 0)
        return 0;
    std::int64_t bytes = roundDiv(samples * f->nAvgBytesPerSec, f->nSamplesPerSec);
    if (f->nBlockAlign > 1)
        bytes = (bytes + f->nBlockAlign - 1) / f->nBlockAlign * f->nBlockAlign;
    return bytes;
}

// Milliseconds, rounded: 44100 samples at 44100 Hz give 1000.
std::int64_t wioSamplesToTime(const TWaveFormatEx *f, std::int64_t samples)
{
    if (!f || f->nSamplesPerSec == 0)
        return 0;
    return roundDiv(samples * 1000, f->nSamplesPerSec);
}

// Only a null format is checked here; a zero rate still gives 0 through the multiplication.
std::int64_t wioTimeToSamples(const TWaveFormatEx *f, std::int64_t ms)
{
    if (!f)
        return 0;
    return roundDiv(ms * f->nSamplesPerSec, 1000);
}

std::unique_ptr<WaveIORecord> wioCreateFile(const std::filesystem::path &path, const TWaveFormatEx *format)
{
    if (!format)
        return {};
    auto io = std::make_unique<WaveIORecord>();
    io->format = copyWaveFormat(format);
    io->fileName = path;
    io->file = std::make_unique<RiffFile>();
    // Once the file is open, every failure closes it and removes the path from disk. A failed open
    // returns at once without calling remove.
    auto fail = [&]() -> std::unique_ptr<WaveIORecord> {
        io->file->close();
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return {};
    };
    if (!io->file->open(path, RiffFile::Mode::Create))
        return {};
    const std::string bytes = waveFormatBytes(format);
    // Until the first checkpoint the header describes what is there: the
    // format and an empty "data" chunk. Finalising writes the real sizes.
    io->ckRIFF.fccType = kWAVE;
    // The RIFF size for an empty data chunk is 4 for the WAVE type, 8 for the fmt header, the
    // format bytes plus one pad byte when their count is odd, and 8 for the data header. An
    // 18-byte format gives 4+8+18+0+8 = 38.
    io->ckRIFF.cksize = static_cast<std::uint32_t>(4 + 8 + bytes.size() + (bytes.size() & 1) + 8);
    if (!io->file->createChunk(io->ckRIFF, MMIO_CREATERIFF))
        return fail();
    TMMCKInfo fmt;
    fmt.ckid = kFmt;
    fmt.cksize = static_cast<std::uint32_t>(bytes.size());
    if (!io->file->createChunk(fmt, 0) || io->file->write(bytes.data(), bytes.size()) != bytes.size()
        || !io->file->ascend(fmt))
        return fail();
    io->ckData.ckid = kData;
    io->ckData.cksize = 0;
    if (!io->file->createChunk(io->ckData, 0))
        return fail();
    // The header must be on disk now: a recording that dies before its
    // first buffer still leaves a recognisable file.
    if (!io->file->flush())
        return fail();
    // dataOffset is where the first sample byte goes. Both size fields in the layout are found
    // four bytes before their chunks' data offsets.
    io->dataOffset = io->ckData.dwDataOffset;
    io->created = true;
    WaveHeaderSync::Layout layout;
    layout.riffSizeAt = io->ckRIFF.dwDataOffset - 4;
    layout.dataSizeAt = io->ckData.dwDataOffset - 4;
    layout.dataOffset = io->dataOffset;
    layout.blockAlign = format->nBlockAlign;
    // A WaveHeaderSync that cannot duplicate the descriptor has no job, and its calls then do
    // nothing.
    io->sync = std::make_unique<WaveHeaderSync>(io->file->fd(), layout);
    // The first checkpoint falls one period after creation.
    io->nextCheckpoint = std::chrono::steady_clock::now() + WaveHeaderSync::period();
    return io;
}

std::int32_t wioWriteData(WaveIORecord &io, const void *data, std::int32_t count)
{
    // A closed record and a zero or negative count both return -1.
    if (!io.isOpen() || count <= 0)
        return -1;
    // After a failure nothing more is written, so the file stays as failWrite left it.
    if (io.writeError != 0)
        return 0;
    const std::size_t n = io.file->write(data, static_cast<std::size_t>(count));
    // Only a write of zero bytes counts as a failure; a partial write returns its count.
    if (n == 0) {
        failWrite(io);
        return 0;
    }
    io.ckData.dwFlags |= MMIO_DIRTY;
    // Sizes come from the file position, so a reopened file seeked behind its old data counts from
    // there. dataBytes and totalSamples only grow.
    const std::int64_t pos = io.file->tell();
    io.dataBytes = std::max(io.dataBytes, pos - io.dataOffset);
    io.currentSample = wioBytesToSamples(io.format.get(), pos - io.dataOffset);
    io.totalSamples = std::max(io.totalSamples, io.currentSample);
    io.lastSample = io.currentSample;
    if (io.sync) {
        const auto now = std::chrono::steady_clock::now();
        // The deadline is checked only when a write arrives, so there are no checkpoints while no
        // buffers come in.
        if (now >= io.nextCheckpoint) {
            io.nextCheckpoint = now + WaveHeaderSync::period();
            // The buffered bytes go to the kernel here, on this thread
            // (cheap); the sync and the header follow on the worker.
            if (!io.file->flush()) {
                failWrite(io);
                return 0;
            }
            // Publishes the size just flushed; the worker later syncs the file and rewrites the
            // header to that size.
            io.sync->publish(io.dataBytes);
        }
    }
    return static_cast<std::int32_t>(n);
}

bool wioCloseFile(WaveIORecord &io)
{
    // A record with no open file counts as success.
    if (!io.isOpen())
        return true;
    RiffFile &f = *io.file;
    // From here on only this thread writes the header.
    if (io.sync)
        io.sync->stop();
    bool ok = true;
    // A pending flush that fails sends the close down the failure path.
    if ((io.ckData.dwFlags & MMIO_DIRTY) && io.writeError == 0 && !f.flush())
        failWrite(io);
    if (io.writeError != 0) {
        finaliseAfterFailure(io);
        ok = false;
    } else if (io.ckData.dwFlags & MMIO_DIRTY) {
        ok = f.flush();
        // A reopened file is seeked to its data end and both chunks are marked dirty before data
        // is ascended there.
        if (ok && !io.created) {
            io.ckData.dwFlags |= MMIO_DIRTY;
            io.ckRIFF.dwFlags |= MMIO_DIRTY;
            ok = f.seek(io.dataOffset + io.dataBytes) >= 0;
        }
        ok = ok && f.ascend(io.ckData) && writeFactChunk(f, io.totalSamples);
        // Only non-empty display entries of type 1 or 8 are written, each as a four-byte
        // little-endian type followed by its data. After the first failure the rest are skipped.
        for (const WaveDispEntry &d : io.disp) {
            if (!ok || d.data.empty() || (d.type != 1 && d.type != 8))
                continue;
            TMMCKInfo ck;
            ck.ckid = kDisp;
            std::uint8_t t[4];
            for (int i = 0; i < 4; ++i)
                t[i] = static_cast<std::uint8_t>((d.type >> (8 * i)) & 0xFF);
            ok = f.createChunk(ck, 0) && f.write(t, 4) == 4
                 && f.write(d.data.data(), d.data.size()) == d.data.size() && f.ascend(ck);
        }
        // The INFO list is written only when at least one entry has text. Each text is stored with
        // its terminating NUL, so "abc" takes 4 bytes.
        const bool anyInfo = std::any_of(io.info.begin(), io.info.end(),
                                         [](const WaveInfoEntry &e) { return !e.text.empty(); });
        if (ok && anyInfo) {
            TMMCKInfo list;
            list.fccType = kInfo;
            ok = f.createChunk(list, MMIO_CREATELIST);
            for (const WaveInfoEntry &e : io.info) {
                if (!ok || e.text.empty())
                    continue;
                TMMCKInfo ck;
                ck.ckid = e.id;
                ok = f.createChunk(ck, 0) && f.write(e.text.c_str(), e.text.size() + 1) == e.text.size() + 1
                     && f.ascend(ck);
            }
            ok = ok && f.ascend(list);
        }
        io.ckRIFF.dwFlags |= MMIO_DIRTY;
        ok = ok && f.ascend(io.ckRIFF);
        ok = ok && f.flush();
        // A reopened file may have been longer than what was written now.
        if (ok && !io.created)
            ok = f.truncateHere();
        // fileSize is read even when finalising failed.
        io.fileSize = f.fileSize();
        io.lastSample = io.totalSamples;
        // A trailing chunk the disk did not take: back to data, "fact" if
        // it fits, and sizes that say so.
        if (!ok && io.created) {
            // For a created file, a failed trailer is handled like a failed write: the file is cut
            // to the whole blocks on disk and then finalised again.
            failWrite(io);
            finaliseAfterFailure(io);
        }
    }
    // The file is closed and released on every path. The sync is finished after that, and its
    // worker then syncs and closes its own descriptor.
    if (!f.close())
        ok = false;
    io.file.reset();
    if (io.sync) {
        io.sync->finish();
        io.sync.reset();
    }
    // Only the position counters are reset; the sizes and totals stay, so the record still
    // describes the file.
    io.bytesRemaining = 0;
    io.currentSample = 0;
    return ok;
}

bool wioReopenFile(WaveIORecord &io)
{
    // An open record is left as it is.
    if (io.isOpen())
        return true;
    auto f = std::make_unique<RiffFile>();
    // Opens the stored path in Update mode. The format and sizes come from the record, and the
    // header is not read again.
    if (!f->open(io.fileName, RiffFile::Mode::Update))
        return false;
    // New data go right behind the old; the chunks after "data" are
    // written again when the file is closed.
    if (f->seek(io.dataOffset + io.dataBytes) < 0)
        return false;
    io.file = std::move(f);
    // With created false, close seeks to the data end, writes every trailing chunk again and
    // truncates what lies beyond. No WaveHeaderSync is set up, so the header changes only on
    // close.
    io.created = false;
    // Appending continues after the last sample.
    io.currentSample = io.totalSamples;
    return true;
}

std::unique_ptr<WaveIORecord> wioReadFileInfo(const std::filesystem::path &path, WioReadError &error)
{
    error = WioReadError::None;
    std::error_code ec;
    // A path that is missing or not a regular file reports Missing, and so does a failed open.
    if (!std::filesystem::is_regular_file(path, ec)) {
        error = WioReadError::Missing;
        return {};
    }
    RiffFile f;
    if (!f.open(path, RiffFile::Mode::Read)) {
        error = WioReadError::Missing;
        return {};
    }
    const std::int64_t size = f.fileSize();
    TMMCKInfo riff;
    riff.fccType = kWAVE;
    // Finding no RIFF chunk of type WAVE reports NotWave; every later required failure reports
    // Damaged.
    if (!f.descend(riff, nullptr, MMIO_FINDRIFF)) {
        error = WioReadError::NotWave;
        return {};
    }
    // A RIFF size that overstates the file is trimmed to what is there.
    if (static_cast<std::int64_t>(riff.dwDataOffset) + riff.cksize > size)
        riff.cksize = static_cast<std::uint32_t>(size - riff.dwDataOffset);
    // body is the first subchunk, just past the four-byte WAVE type. Each search starts again from
    // here, so chunk order does not matter.
    const std::int64_t body = riff.dwDataOffset + 4;

    auto io = std::make_unique<WaveIORecord>();
    io->fileName = path;
    io->ckRIFF = riff;

    TMMCKInfo fmt;
    fmt.ckid = kFmt;
    // The format must be 16 bytes to 64 KiB long and must lie wholly inside the file before it is
    // read.
    if (f.seek(body) < 0 || !f.descend(fmt, &riff, MMIO_FINDCHUNK) || fmt.cksize < 16
        || fmt.cksize > kMaxFormatBytes
        || static_cast<std::int64_t>(fmt.dwDataOffset) + fmt.cksize > size) {
        error = WioReadError::Damaged;
        return {};
    }
    std::string fmtBytes(fmt.cksize, '\0');
    if (f.read(fmtBytes.data(), fmtBytes.size()) != fmtBytes.size()) {
        error = WioReadError::Damaged;
        return {};
    }
    io->format = waveFormatFromBytes(fmtBytes.data(), fmtBytes.size());
    // The conversions divide by these values and block rounding uses nBlockAlign, so a zero in any
    // of them rejects the file.
    if (!io->format || io->format->nChannels == 0 || io->format->nSamplesPerSec == 0
        || io->format->nAvgBytesPerSec == 0 || io->format->nBlockAlign == 0) {
        error = WioReadError::Damaged;
        return {};
    }

    TMMCKInfo data;
    data.ckid = kData;
    if (f.seek(body) < 0 || !f.descend(data, &riff, MMIO_FINDCHUNK)) {
        error = WioReadError::Damaged;
        return {};
    }
    io->ckData = data;
    io->dataOffset = data.dwDataOffset;
    // A data size past the end of the file is cut to the bytes present: a cksize of 1000000 with
    // 5000 bytes after dwDataOffset gives 5000.
    io->dataBytes = std::min<std::int64_t>(data.cksize, size - data.dwDataOffset);

    TMMCKInfo fact;
    fact.ckid = kFact;
    std::uint8_t v[4];
    // A fact chunk of at least four bytes gives the total; otherwise the total is derived from the
    // data bytes.
    if (f.seek(body) >= 0 && f.descend(fact, &riff, MMIO_FINDCHUNK) && fact.cksize >= 4 && f.read(v, 4) == 4)
        io->totalSamples = static_cast<std::int64_t>(v[0] | (v[1] << 8) | (v[2] << 16)
                                                     | (static_cast<std::uint32_t>(v[3]) << 24));
    else
        io->totalSamples = wioBytesToSamples(io->format.get(), io->dataBytes);

    // Display entries and the information list are optional; damaged ones
    // are skipped.
    f.seek(body);
    TMMCKInfo disp;
    disp.ckid = kDisp;
    // Each DISP chunk within the limits becomes an entry whose type is its first two bytes,
    // little-endian, and whose data are the bytes after the fourth. Oversized or truncated chunks
    // are passed over but still ascended.
    while (io->disp.size() < kMaxEntries && f.descend(disp, &riff, MMIO_FINDCHUNK)) {
        if (disp.cksize >= 4 && disp.cksize <= kMaxEntryBytes
            && static_cast<std::int64_t>(disp.dwDataOffset) + disp.cksize <= size) {
            std::string raw(disp.cksize, '\0');
            if (f.read(raw.data(), raw.size()) == raw.size()) {
                WaveDispEntry e;
                e.type = static_cast<std::uint8_t>(raw[0]) | (static_cast<std::uint8_t>(raw[1]) << 8);
                e.data = raw.substr(4);
                io->disp.push_back(std::move(e));
            }
        }
        if (!f.ascend(disp))
            break;
        // The descriptor is reset so the next descend looks for another DISP chunk.
        disp = TMMCKInfo{};
        disp.ckid = kDisp;
    }
    f.seek(body);
    TMMCKInfo list;
    list.fccType = kInfo;
    if (f.descend(list, &riff, MMIO_FINDLIST)) {
        const std::int64_t listEnd = std::min<std::int64_t>(list.dwDataOffset + list.cksize, size);
        // Subchunks are read while a full 8-byte header still fits before the list end, and each
        // text is cut at its first NUL.
        while (io->info.size() < kMaxEntries && f.tell() + 8 <= listEnd) {
            TMMCKInfo sub;
            if (!f.descend(sub, &list, 0))
                break;
            if (sub.cksize <= kMaxEntryBytes && static_cast<std::int64_t>(sub.dwDataOffset) + sub.cksize <= size) {
                std::string text(sub.cksize, '\0');
                if (f.read(text.data(), text.size()) == text.size()) {
                    text = text.substr(0, text.find('\0'));
                    io->info.push_back({sub.ckid, text});
                }
            }
            if (!f.ascend(sub))
                break;
        }
    }

    // firstSample 0 and lastSample at the total make the range cover the whole file.
    io->fileSize = size;
    io->firstSample = 0;
    io->lastSample = io->totalSamples;
    return io;
}
