/*
 * Reads and writes a file through a POSIX descriptor with one write-behind buffer, and on top of
 * that creates, walks and closes RIFF chunks. The logical position m_pos is kept apart from the
 * descriptor's offset: data move with pread and pwrite at explicit offsets, and pending bytes
 * always form one run that starts at m_bufStart. Reads, seeks and truncation flush that run first,
 * so they see the file as written. The errno of the first failed write or close is kept in
 * m_error, and m_failed stays set until the next open.
 */
#include "audio/wavefile/MMRIFF.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stores v little-endian, lowest byte first: 0x00000102 becomes the bytes 02 01 00 00, the byte
// order RIFF headers use.
void put32(std::uint8_t *p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
}

// Reads back what put32 stores, so get32 of the bytes 02 01 00 00 gives 0x00000102.
std::uint32_t get32(const std::uint8_t *p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
           | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

} // namespace

RiffFile::~RiffFile()
{
    // Pending buffered bytes are written out by close before the descriptor is released.
    close();
}

bool RiffFile::open(const std::filesystem::path &path, Mode mode)
{
    // Reopening closes any earlier file first, which also writes its pending bytes, and then
    // clears the failure state so error() describes only this file.
    close();
    m_failed = false;
    m_error = 0;
    m_pos = 0;
    m_bufFill = 0;
    int flags = O_RDONLY | O_CLOEXEC;
    if (mode == Mode::Create)
        flags = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC;
    else if (mode == Mode::Update)
        flags = O_RDWR | O_CLOEXEC;
    // The 0644 mode matters only when O_CREAT makes a new file; Create truncates an existing file
    // to zero length.
    m_fd = ::open(path.c_str(), flags, 0644);
    if (m_fd < 0)
        return false;
    // Read and Update require an existing regular file, so a directory or device node is refused
    // and its descriptor released.
    if (mode != Mode::Create) {
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
            return false;
        }
    }
    return true;
}

bool RiffFile::close()
{
    // An already closed object still reports whether anything failed before it was closed.
    if (m_fd < 0)
        return !m_failed;
    flush();
    if (::close(m_fd) != 0) {
        // The errno is kept only when nothing failed earlier, so error() keeps naming the first
        // failure.
        if (!m_failed)
            m_error = errno;
        m_failed = true;
    }
    m_fd = -1;
    m_buf.clear();
    m_buf.shrink_to_fit();
    return !m_failed;
}

bool RiffFile::setBuffer(std::size_t size)
{
    // Pending bytes are written at their old offset before the buffer is replaced. A size of 0
    // leaves an empty buffer, and write then goes straight to the file.
    if (!flush())
        return false;
    try {
        m_buf.assign(size, 0);
    } catch (const std::bad_alloc &) {
        return false;
    }
    return true;
}

bool RiffFile::writeThrough(const void *data, std::size_t size)
{
    const char *p = static_cast<const char *>(data);
    // Always writes at m_bufStart rather than at the descriptor's offset; unbuffered writes in
    // write set m_bufStart to the current position first.
    std::int64_t at = m_bufStart;
    while (size > 0) {
        const ssize_t n = ::pwrite(m_fd, p, size, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A short write is retried once more; the call that gets
            // nothing in says why (ENOSPC, EFBIG, EIO, EDQUOT...).
            if (!m_failed)
                m_error = n < 0 ? errno : ENOSPC;
            m_failed = true;
            return false;
        }
        p += n;
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool RiffFile::flush()
{
    // With nothing pending the result is true; it is false only when bytes are pending on a closed
    // file.
    if (m_fd < 0 || m_bufFill == 0)
        return m_fd >= 0 || m_bufFill == 0;
    const bool ok = writeThrough(m_buf.data(), m_bufFill);
    // The fill is cleared even after a failed write, so those bytes are dropped rather than tried
    // again.
    m_bufFill = 0;
    return ok;
}

std::size_t RiffFile::write(const void *data, std::size_t size)
{
    if (m_fd < 0 || size == 0)
        return 0;
    if (m_buf.empty()) {
        // With no buffer, m_bufStart is pointed at the current position so writeThrough puts the
        // bytes there.
        m_bufStart = m_pos;
        if (!writeThrough(data, size))
            return 0;
        m_pos += static_cast<std::int64_t>(size);
        return size;
    }
    const char *p = static_cast<const char *>(data);
    std::size_t left = size;
    while (left > 0) {
        if (m_bufFill == 0)
            m_bufStart = m_pos;
        // Example: a buffer of 8192 bytes holding 8000 and a write of 500: 192 bytes fill it, it
        // is flushed, and the other 308 start a new run at the new position.
        const std::size_t take = std::min(left, m_buf.size() - m_bufFill);
        std::memcpy(m_buf.data() + m_bufFill, p, take);
        m_bufFill += take;
        m_pos += static_cast<std::int64_t>(take);
        p += take;
        left -= take;
        // A failed flush returns 0 even if part of the data was already taken, so a caller can't
        // tell how many bytes reached the disk.
        if (m_bufFill == m_buf.size() && !flush())
            return 0;
    }
    return size;
}

std::size_t RiffFile::read(void *data, std::size_t size)
{
    // The flush runs first so the read sees bytes that were still in the buffer.
    if (m_fd < 0 || !flush())
        return 0;
    char *p = static_cast<char *>(data);
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::pread(m_fd, p + got, size - got, m_pos);
        if (n < 0 && errno == EINTR)
            continue;
        // Stops at end of file or on an error and returns the short count; read failures do not
        // set m_failed.
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
        m_pos += n;
    }
    return got;
}

std::int64_t RiffFile::seek(std::int64_t pos)
{
    // The flush is needed because pending bytes must stay one run from m_bufStart. Seeking past
    // the end is allowed, and a later write there leaves a gap in the file.
    if (m_fd < 0 || pos < 0 || !flush())
        return -1;
    m_pos = pos;
    return m_pos;
}

std::int64_t RiffFile::fileSize() const
{
    if (m_fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        return -1;
    // Pending bytes in the buffer may lie past the end on disk.
    return std::max<std::int64_t>(st.st_size, m_bufStart + static_cast<std::int64_t>(m_bufFill));
}

// Uses 8 bytes for a plain header and 12 for RIFF or LIST with fccType. ck.cksize is written as
// given, usually 0, and ascend patches the real value in later.
bool RiffFile::createChunk(TMMCKInfo &ck, std::uint32_t flags)
{
    std::uint8_t head[12];
    std::size_t len = 8;
    if (flags & MMIO_CREATERIFF)
        ck.ckid = FOURCC_RIFF;
    else if (flags & MMIO_CREATELIST)
        ck.ckid = FOURCC_LIST;
    put32(head, ck.ckid);
    put32(head + 4, ck.cksize);
    if (flags & (MMIO_CREATERIFF | MMIO_CREATELIST)) {
        put32(head + 8, ck.fccType);
        len = 12;
    }
    // The data offset is taken after ckid and cksize, so for RIFF and LIST the fccType counts as
    // data. Example: a RIFF created at position 0 gets dwDataOffset 8 and leaves the position at
    // 12.
    ck.dwDataOffset = static_cast<std::uint32_t>(m_pos + 8);
    ck.dwFlags = MMIO_DIRTY;
    // MMIO_CREATERIFF and MMIO_FINDRIFF share a value, as do the LIST flags.
    return write(head, len) == len;
}

bool RiffFile::ascend(TMMCKInfo &ck)
{
    if (ck.dwFlags & MMIO_DIRTY) {
        const std::int64_t end = m_pos;
        // The size is measured from the data offset to the current position, so the caller must be
        // at the chunk's end when it ascends.
        const std::int64_t size = end - ck.dwDataOffset;
        if (size < 0 || size > 0xFFFFFFFFll)
            return false;
        ck.cksize = static_cast<std::uint32_t>(size);
        // The pad byte is written but not counted in cksize. Example: RIFF at 0, data up to
        // position 49: cksize 41, pad at 49, the size is patched at offset 4, and the position
        // ends at 50.
        if (size & 1) {
            const std::uint8_t pad = 0;
            if (write(&pad, 1) != 1)
                return false;
        }
        const std::int64_t after = m_pos;
        std::uint8_t sz[4];
        put32(sz, ck.cksize);
        // Each seek flushes the buffer, so the 4 size bytes are written at dwDataOffset - 4 before
        // the position returns to the chunk's end.
        if (seek(ck.dwDataOffset - 4) < 0 || write(sz, 4) != 4 || seek(after) < 0)
            return false;
        ck.dwFlags &= ~MMIO_DIRTY;
        return true;
    }
    // A chunk that was read, not written, is skipped by its stored size plus the pad byte for an
    // odd size.
    const std::int64_t after = static_cast<std::int64_t>(ck.dwDataOffset) + ck.cksize + (ck.cksize & 1);
    return seek(after) >= 0;
}

bool RiffFile::descend(TMMCKInfo &ck, const TMMCKInfo *parent, std::uint32_t flags)
{
    const std::int64_t size = fileSize();
    std::int64_t end = size;
    // The search is limited to the parent's data, or to the whole file when there is no parent,
    // and starts at the current position.
    if (parent)
        end = std::min<std::int64_t>(end, static_cast<std::int64_t>(parent->dwDataOffset) + parent->cksize);
    const FOURCC wantId = ck.ckid;
    const FOURCC wantType = ck.fccType;
    // Each step moves forward by at least 8 bytes, so the walk ends.
    while (m_pos + 8 <= end) {
        std::uint8_t head[12];
        if (read(head, 8) != 8)
            return false;
        TMMCKInfo found;
        found.ckid = get32(head);
        found.cksize = get32(head + 4);
        // The position after the 8 header bytes; for a container this points at fccType, as
        // createChunk also records it.
        found.dwDataOffset = static_cast<std::uint32_t>(m_pos);
        found.dwFlags = 0;
        const bool container = found.ckid == FOURCC_RIFF || found.ckid == FOURCC_LIST;
        if (container) {
            // A container needs room for its 4-byte type both in its own size and inside the
            // search range.
            if (found.cksize < 4 || m_pos + 4 > end || read(head + 8, 4) != 4)
                return false;
            found.fccType = get32(head + 8);
        }
        const std::int64_t dataEnd = static_cast<std::int64_t>(found.dwDataOffset) + found.cksize;
        bool match = true;
        // Without any find flag every chunk matches, so the next chunk is returned. A plain
        // chunk's fccType stays 0.
        if (flags & MMIO_FINDCHUNK)
            match = found.ckid == wantId;
        else if (flags & MMIO_FINDRIFF)
            match = found.ckid == FOURCC_RIFF && found.fccType == wantType;
        else if (flags & MMIO_FINDLIST)
            match = found.ckid == FOURCC_LIST && found.fccType == wantType;
        if (match) {
            // On a match the position stays right after the header, or after fccType for a
            // container.
            ck = found;
            return true;
        }
        // A non-matching chunk is skipped whole, its pad byte included.
        if (seek(dataEnd + (found.cksize & 1)) < 0)
            return false;
    }
    return false;
}

bool RiffFile::truncateHere()
{
    // Flushing first ensures the buffered bytes land before the file is cut at m_pos.
    if (m_fd < 0 || !flush())
        return false;
    return ::ftruncate(m_fd, m_pos) == 0;
}

bool RiffFile::cutAt(std::int64_t length)
{
    if (m_fd < 0 || length < 0)
        return false;
    // The pending bytes are dropped, not written, so nothing past length comes back once the file
    // is cut.
    m_bufFill = 0;
    m_readAvail = 0;
    m_pos = length;
    return ::ftruncate(m_fd, length) == 0;
}

bool RiffFile::patch32(std::int64_t at, std::uint32_t value)
{
    if (m_fd < 0 || at < 0)
        return false;
    std::uint8_t b[4];
    put32(b, value);
    // Only an interrupted call is retried. A short or failed write returns false without touching
    // m_failed or m_error.
    for (;;) {
        const ssize_t n = ::pwrite(m_fd, b, 4, at);
        if (n == 4)
            return true;
        if (!(n < 0 && errno == EINTR))
            return false;
    }
}

std::int64_t RiffFile::sizeOnDisk() const
{
    if (m_fd < 0)
        return -1;
    struct stat st {};
    // Unlike fileSize, this counts only what fstat reports.
    return ::fstat(m_fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}
