/*
 * Extracts files from a ZIP archive. ReadZip, or UnZip when the directory is not yet read, fills
 * m_entries from the central directory. When no end record is found, the directory can instead be
 * rebuilt from the local headers, as IncompleteZipMode chooses. UnZip works through a copy of the
 * entries and filters them with DoAll or FilesList. extractOne builds a target path kept inside
 * the destination, applies OverwriteMode, opens the file without following links and hands it to
 * extractData. extractData copies stored data, or inflates it with libdeflate in one piece or with
 * zlib in blocks, then checks the CRC and size and deletes the output on any failure. BusyScope
 * rejects nested operations, and processMessages, called between blocks, turns CancelOperation
 * into EUserCanceled.
 */
#include "recordings/VCLUnZip.h"

#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/WinPath.h"
#include "recordings/ZipSupport.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScopeGuard>

#include <libdeflate.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;
using namespace zipsupport;

namespace {

// Size of each read and write, and so also how often events are processed and a cancel can take
// effect.
constexpr std::size_t kBlock = 256 * 1024;
// The end record is 22 bytes followed by a comment of up to 65535 bytes, so it lies within the
// last 65557 bytes of the file.
constexpr std::uint64_t kEndSearch = 22 + 65535;

QString errorString(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Returns 0 when seeking or telling fails, which readDirectory treats as an empty archive. The
// file position is left at the end.
std::uint64_t fileSize(std::FILE *f)
{
    if (fseeko(f, 0, SEEK_END) != 0)
        return 0;
    const off_t size = ftello(f);
    return size < 0 ? 0 : static_cast<std::uint64_t>(size);
}

// Sets the wait cursor for a scope when there is a screen to show it on.
class WaitCursor
{
public:
    // Only a QGuiApplication has a cursor to change, so a console application does nothing. The
    // destructor undoes exactly the one override set here.
    WaitCursor()
    {
        m_on = qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
        if (m_on)
            QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (m_on)
            QGuiApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;

private:
    bool m_on = false;
};

// Entries up to this size (packed and unpacked) are inflated in one piece
// with libdeflate; larger ones are streamed through zlib.
constexpr std::uint32_t kWholeEntry = 32 * 1024 * 1024;

struct DecompressorFree {
    void operator()(libdeflate_decompressor *d) const { libdeflate_free_decompressor(d); }
};

// A raw inflate stream; neither copied nor moved.
class Inflater
{
public:
    // A negative window size selects raw deflate without a zlib header, which is how ZIP stores
    // data. m_ok makes sure inflateEnd runs only after a successful init.
    Inflater() { m_ok = inflateInit2(&m_zs, -MAX_WBITS) == Z_OK; }
    ~Inflater()
    {
        if (m_ok)
            inflateEnd(&m_zs);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    [[nodiscard]] bool ok() const { return m_ok; }
    z_stream &stream() { return m_zs; }

private:
    z_stream m_zs{};
    bool m_ok = false;
};

} // namespace

EFOpenError::EFOpenError(const QString &file, int err)
    : EZipError(QStringLiteral("Cannot open file \"%1\". %2").arg(file, errorString(err)).toStdString())
{
}

EFCreateError::EFCreateError(const QString &file, int err)
    : EZipError(QStringLiteral("Cannot create file \"%1\". %2").arg(file, errorString(err)).toStdString())
{
}

// Throws EZipBusy when an operation is already running, for example when an event handler started
// during processMessages tries another, before any state changes. A cancel left over from earlier
// is cleared. The destructor clears the busy flag on every exit, including an exception.
TVCLUnZip::BusyScope::BusyScope(TVCLUnZip &owner) : m_owner(owner)
{
    if (m_owner.m_busy)
        throw EZipBusy();
    m_owner.m_busy = true;
    m_owner.m_cancel = false;
}

TVCLUnZip::BusyScope::~BusyScope()
{
    m_owner.m_busy = false;
}

TVCLUnZip::TVCLUnZip() = default;
TVCLUnZip::~TVCLUnZip() = default;

// The same name keeps the directory already read. A new name drops it, so the next UnZip reads it
// again.
void TVCLUnZip::setZipName(const QString &name)
{
    if (name == m_zipName)
        return;
    m_zipName = name;
    m_entries.clear();
    m_end = {};
    m_directoryRead = false;
}

// One trailing separator is removed, but a path of a single character keeps it: "C:\recording\"
// becomes "C:\recording", while "\" stays "\".
void TVCLUnZip::setDestDir(const QString &dir)
{
    m_destDir = dir;
    if (m_destDir.size() > 1 && (m_destDir.endsWith(u'\\') || m_destDir.endsWith(u'/')))
        m_destDir.chop(1);
}

// A cancel is honoured only while an operation is running. The flag is reset before the throw, so
// the next operation starts without it.
void TVCLUnZip::processMessages()
{
    if (DoProcessMessages)
        platform::ProcessMessages();
    if (m_cancel && m_busy) {
        m_cancel = false;
        throw EUserCanceled();
    }
}

void TVCLUnZip::CancelOperation()
{
    if (m_busy)
        m_cancel = true;
}

fs::path TVCLUnZip::zipHostPath() const
{
    return platform::hostPath(m_zipName);
}

// Always reads the directory again, even when it was already read.
void TVCLUnZip::ReadZip()
{
    const BusyScope busy(*this);
    const WaitCursor wait;
    readDirectoryNoWait();
}

void TVCLUnZip::readDirectoryNoWait()
{
    const fs::path path = zipHostPath();
    FilePtr f(std::fopen(path.c_str(), "rb"));
    if (!f)
        throw EFOpenError(m_zipName, errno);
    struct stat st {};
    // Only regular files are read. A folder is reported with EISDIR; anything else, including a
    // failed fstat whose result stays zeroed, is reported with EINVAL.
    if (::fstat(::fileno(f.get()), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFOpenError(m_zipName, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    readDirectory(f.get(), m_zipName);
}

// Flag bit 0x0800 marks a UTF-8 name. The host is the high byte of version made by. For example,
// 0x0314 gives host 3, whose valid UTF-8 names are read as UTF-8. 0x0014 gives host 0 (DOS), whose
// names always go through the ANSI code page.
QString TVCLUnZip::decodeName(const std::string &raw, std::uint16_t flag, std::uint16_t madeBy) const
{
    if (flag & 0x0800)
        return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    const int host = madeBy >> 8;
    // Without the flag the name holds the bytes of the system that made
    // the entry. DOS, OS/2 HPFS, NTFS and VFAT hosts write the Windows code
    // page, whatever those bytes would also read as (many GBK names are
    // valid UTF-8). Unix-like hosts write their locale's bytes, which today
    // means UTF-8.
    constexpr int kDos = 0, kHpfs = 6, kNtfs = 11, kVfat = 14;
    const bool windowsHost = host == kDos || host == kHpfs || host == kNtfs || host == kVfat;
    if (!windowsHost && platform::isValidUtf8(raw))
        return QString::fromUtf8(raw.data(), static_cast<qsizetype>(raw.size()));
    return platform::fromAnsi(raw);
}

// Slashes become backslashes and the name is split after the last one. "a/b/c.wav" gives directory
// "a\b\" and filename "c.wav". "c.wav" has no separator, so cut is -1 and the directory is empty.
// "a/b/" leaves an empty filename, which extractOne treats as a folder entry.
void TVCLUnZip::fillNames(TZipHeaderInfo &e) const
{
    QString name = decodeName(e.rawName, e.flag, e.version_made_by);
    name.replace(u'/', u'\\');
    const qsizetype cut = name.lastIndexOf(u'\\');
    e.directory = name.left(cut + 1);
    e.filename = name.mid(cut + 1);
}

void TVCLUnZip::readDirectory(std::FILE *f, const QString &displayName)
{
    // The state is cleared first, so a throw below leaves no entries and the directory marked as
    // not read.
    m_entries.clear();
    m_end = {};
    m_directoryRead = false;
    const std::uint64_t size = fileSize(f);
    if (size == 0) {
        m_directoryRead = true;
        return;
    }

    const std::uint64_t tail = std::min(size, kEndSearch);
    std::vector<unsigned char> buf(tail);
    if (fseeko(f, static_cast<off_t>(size - tail), SEEK_SET) != 0 || !readExact(f, buf.data(), buf.size()))
        throw EFOpenError(displayName, errno);

    std::int64_t found = -1;
    // The scan runs backwards from the last position where a full 22-byte record fits, so the
    // candidate nearest the end of the file wins. A signature is skipped when its disk numbers are
    // implausible or its directory offset has the top bit set.
    for (std::int64_t i = static_cast<std::int64_t>(tail) - 22; i >= 0; --i) {
        const unsigned char *p = buf.data() + i;
        if (get32(p) != kEndSig)
            continue;
        const std::uint16_t thisDisk = get16(p + 4);
        const std::uint16_t startDisk = get16(p + 6);
        const std::uint32_t offset = get32(p + 16);
        if (thisDisk > 999 || startDisk > thisDisk || static_cast<std::int32_t>(offset) < 0)
            continue;
        found = i;
        break;
    }

    // IncompleteZipMode decides what happens without an end record: an error for a multi-part
    // archive, an error for a file that is not a ZIP, or a rebuild from the local headers.
    if (found < 0) {
        switch (IncompleteZipMode) {
        case izAssumeMulti: throw EIncompleteZip();
        case izAssumeNotAZip: throw ENotAZipFile();
        case izAssumeBad: rebuildFromLocalHeaders(f, size); return;
        }
    }

    const unsigned char *p = buf.data() + found;
    m_end.this_disk = get16(p + 4);
    m_end.start_central_disk = get16(p + 6);
    m_end.num_entries_this_disk = get16(p + 8);
    m_end.num_entries = get16(p + 10);
    m_end.size_central = get32(p + 12);
    m_end.offset_central = get32(p + 16);
    // The comment length is clipped to the bytes that actually follow the record in the buffer.
    const std::size_t commentAvail = static_cast<std::size_t>(tail - static_cast<std::uint64_t>(found) - 22);
    const std::size_t commentLen = std::min<std::size_t>(get16(p + 20), commentAvail);
    m_end.comment.assign(reinterpret_cast<const char *>(p + 22), commentLen);

    // Absolute position of the end record; the central directory has to start at or before it.
    const std::uint64_t endPos = size - tail + static_cast<std::uint64_t>(found);
    if (m_end.offset_central > endPos || fseeko(f, static_cast<off_t>(m_end.offset_central), SEEK_SET) != 0)
        throw EBadZipFile();

    m_entries.reserve(m_end.num_entries);
    // Reads num_entries central headers in sequence. Each is 46 fixed bytes followed by the name,
    // the extra field and the comment. The date is stored above the time, in DOS order, so that a
    // larger value means a later moment.
    for (unsigned i = 0; i < m_end.num_entries; ++i) {
        unsigned char h[46];
        if (!readExact(f, h, sizeof h) || get32(h) != kCentralSig)
            throw EBadZipFile();
        TZipHeaderInfo e;
        e.version_made_by = get16(h + 4);
        e.version_needed = get16(h + 6);
        e.flag = get16(h + 8);
        e.compression_method = get16(h + 10);
        e.last_mod_file_date_time = static_cast<std::uint32_t>(get16(h + 14)) << 16 | get16(h + 12);
        e.crc32 = get32(h + 16);
        e.compressed_size = get32(h + 20);
        e.uncompressed_size = get32(h + 24);
        e.filename_length = get16(h + 28);
        e.Cextra_field_length = get16(h + 30);
        e.file_comment_length = get16(h + 32);
        e.disk_number_start = get16(h + 34);
        e.internal_file_attributes = get16(h + 36);
        e.external_file_attributes = get32(h + 38);
        e.relative_offset = get32(h + 42);
        e.rawName.resize(e.filename_length);
        e.centralExtra.resize(e.Cextra_field_length);
        e.comment.resize(e.file_comment_length);
        if (!readExact(f, e.rawName.data(), e.rawName.size()) ||
            !readExact(f, e.centralExtra.data(), e.centralExtra.size()) ||
            !readExact(f, e.comment.data(), e.comment.size()))
            throw EBadZipFile();
        fillNames(e);
        m_entries.push_back(std::move(e));
    }
    // Marked as read only after every entry has been read.
    m_directoryRead = true;
}

// Walks the local headers from offset 0, each followed by its data. It stops at the first header
// that is missing, truncated or unusable, and throws only when it finds no entry at all. For
// example, a header at 0 with a 9-byte name, no extra field and 100 packed bytes puts the next
// header at 30 + 9 + 100 = 139.
void TVCLUnZip::rebuildFromLocalHeaders(std::FILE *f, std::uint64_t size)
{
    std::uint64_t pos = 0;
    while (pos + 30 <= size) {
        unsigned char h[30];
        if (fseeko(f, static_cast<off_t>(pos), SEEK_SET) != 0 || !readExact(f, h, sizeof h) || get32(h) != kLocalSig)
            break;
        TZipHeaderInfo e;
        e.version_needed = get16(h + 4);
        e.flag = get16(h + 6);
        e.compression_method = get16(h + 8);
        e.last_mod_file_date_time = static_cast<std::uint32_t>(get16(h + 12)) << 16 | get16(h + 10);
        e.crc32 = get32(h + 14);
        e.compressed_size = get32(h + 18);
        e.uncompressed_size = get32(h + 22);
        e.filename_length = get16(h + 26);
        e.Lextra_field_length = get16(h + 28);
        e.relative_offset = static_cast<std::uint32_t>(pos);
        // Sizes behind the data cannot be found without the directory.
        if ((e.flag & 0x0008) && e.compressed_size == 0)
            break;
        e.rawName.resize(e.filename_length);
        if (!readExact(f, e.rawName.data(), e.rawName.size()))
            break;
        const std::uint64_t next = pos + 30 + e.filename_length + e.Lextra_field_length + e.compressed_size;
        // relative_offset holds only 32 bits, so a header beyond that range cannot be recorded.
        if (next > size || pos > 0xFFFFFFFFu)
            break;
        // A made-by value of 20 has host 0 (DOS), so names without the UTF-8 flag are decoded with
        // the code page.
        e.version_made_by = 20;
        e.external_file_attributes = kAttrArchive;
        fillNames(e);
        m_entries.push_back(std::move(e));
        pos = next;
        // A data descriptor follows the data: 16 bytes when it starts with its signature, 12 bytes
        // (CRC and two sizes) when it does not.
        if (m_entries.back().flag & 0x0008) {
            unsigned char d[4];
            pos += (fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0 && readExact(f, d, 4) && get32(d) == kDescriptorSig)
                       ? 16
                       : 12;
        }
    }
    if (m_entries.empty())
        throw EBadZipFile();
    // The entry counts are stored in 16-bit fields.
    m_end.num_entries = m_end.num_entries_this_disk = static_cast<std::uint16_t>(m_entries.size());
    m_directoryRead = true;
}

// The local header's own name and extra lengths, which can differ from the central directory's,
// decide where the data starts. For example, an offset of 100 with a 9-byte name and a 4-byte
// extra field gives 143.
std::uint64_t TVCLUnZip::dataOffset(std::FILE *f, const TZipHeaderInfo &e)
{
    unsigned char h[30];
    if (fseeko(f, static_cast<off_t>(e.relative_offset), SEEK_SET) != 0 || !readExact(f, h, sizeof h))
        throw EFatalUnzipError();
    if (get32(h) != kLocalSig)
        throw EBadZipFile();
    return static_cast<std::uint64_t>(e.relative_offset) + 30 + get16(h + 26) + get16(h + 28);
}

bool TVCLUnZip::selected(const TZipHeaderInfo &e) const
{
    for (QString pattern : FilesList) {
        pattern.replace(u'/', u'\\');
        // A pattern containing a backslash is compared with the directory and filename together;
        // any other pattern is compared with the filename alone. So "*.wav" is tried against
        // "a.wav" of "sub\a.wav", and "sub\*.wav" against the whole name.
        if (pattern.contains(u'\\') ? wildcardMatch(pattern, e.fullName()) : wildcardMatch(pattern, e.filename))
            return true;
    }
    return false;
}

int TVCLUnZip::UnZip()
{
    const BusyScope busy(*this);
    // FilesList is emptied however the call ends, so each selection applies to one extraction
    // only.
    const auto clearList = qScopeGuard([this] { FilesList.clear(); });
    if (!m_directoryRead)
        readDirectoryNoWait();

    // An empty destination means the current working directory. Errors from create_directories are
    // ignored here; a missing folder later makes the canonical check in extractOne fail for each
    // entry.
    const fs::path dest = m_destDir.isEmpty() ? fs::current_path() : platform::hostPath(m_destDir);
    std::error_code ec;
    fs::create_directories(dest, ec);

    const fs::path path = zipHostPath();
    FilePtr zip(std::fopen(path.c_str(), "rb"));
    if (!zip)
        throw EFOpenError(m_zipName, errno);

    int count = 0;
    // A copy: handlers run between blocks and may give the component a new
    // name, which forgets the directory.
    const std::vector<TZipHeaderInfo> entries = m_entries;
    for (const TZipHeaderInfo &e : entries) {
        if (!DoAll && !selected(e))
            continue;
        // The count includes folder entries as well as files written.
        if (extractOne(zip.get(), e, dest))
            ++count;
        processMessages();
    }
    // The archive is closed before OnUnZipComplete runs. That handler is reached only when no
    // entry threw.
    zip.reset();
    if (OnUnZipComplete)
        OnUnZipComplete(*this, count);
    return count;
}

// A target that lstat cannot find is always written. ifNewer and ifOlder compare DOS timestamps,
// which order correctly as plain numbers because the date sits above the time.
bool TVCLUnZip::mayOverwrite(const fs::path &target, const TZipHeaderInfo &e)
{
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0)
        return true;
    switch (OverwriteMode) {
    case Always: return true;
    case Never: return false;
    case Prompt: {
        bool overwrite = false;
        if (OnPromptForOverwrite)
            OnPromptForOverwrite(*this, overwrite, toQString(target));
        return overwrite;
    }
    case ifNewer: return e.last_mod_file_date_time > toDosDateTime(st.st_mtime);
    case ifOlder: return e.last_mod_file_date_time < toDosDateTime(st.st_mtime);
    }
    return false;
}

bool TVCLUnZip::extractOne(std::FILE *zip, const TZipHeaderInfo &e, const fs::path &dest)
{
    std::error_code ec;
    fs::path folder = dest;
    if (RecreateDirs) {
        QString dir = e.directory;
        // A drive prefix such as "C:" is dropped, so "C:\rec\" becomes "\rec\" and is then placed
        // under the destination.
        if (dir.size() >= 2 && dir[1] == u':' && dir[0].isLetter())
            dir.remove(0, 2);
        for (const QString &part : dir.split(u'\\', Qt::SkipEmptyParts)) {
            if (part == QStringLiteral("."))
                continue;
            // A folder that climbs out of the destination is never written.
            if (part == QStringLiteral("..") || part.contains(QChar(0)))
                return false;
            folder /= fromQString(part);
        }
    }
    // An entry without a filename only creates its folder and counts as extracted.
    if (e.filename.isEmpty()) {
        if (RecreateDirs)
            fs::create_directories(folder, ec);
        return true;
    }
    if (e.filename == QStringLiteral(".") || e.filename == QStringLiteral("..") || e.filename.contains(QChar(0)))
        return false;

    fs::create_directories(folder, ec);
    // A folder reached through a symbolic link may lie elsewhere: the real
    // location must still be below the destination.
    const fs::path realDest = fs::canonical(dest, ec);
    const fs::path realFolder = fs::canonical(folder, ec);
    if (ec)
        return false;
    // lexically_relative gives an empty path when no relative path exists, and a path starting
    // with ".." when the folder lies outside the destination. For example, with destination /r,
    // folder /r/sub gives "sub" and is accepted, while a link resolving to /tmp gives "../tmp" and
    // is rejected.
    const fs::path rel = realFolder.lexically_relative(realDest);
    if (rel.empty() || *rel.begin() == "..")
        return false;

    const fs::path target = folder / fromQString(e.filename);
    if (!mayOverwrite(target, e))
        return false;

    // Never through a symbolic link: it could point anywhere.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC;
    // With O_NOFOLLOW the open fails when the target itself is a symbolic link, and O_TRUNC
    // empties an existing file before it is written.
    int fd = ::open(target.c_str(), flags, 0666);
    // When ReplaceReadOnly is set, a read-only regular file gets the owner's write bit added and
    // the open is tried once more.
    if (fd < 0 && errno == EACCES && ReplaceReadOnly) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            ::chmod(target.c_str(), (st.st_mode & 07777) | S_IWUSR);
            fd = ::open(target.c_str(), flags, 0666);
        }
    }
    if (fd < 0)
        return false;
    // fdopen takes over the descriptor only on success, so a failure closes it here.
    FilePtr out(::fdopen(fd, "wb"));
    if (!out) {
        ::close(fd);
        return false;
    }

    const auto discard = [&] {
        out.reset();
        ::unlink(target.c_str());
    };
    // extractData removes the file itself when it returns false. This catch handles exceptions
    // such as EUserCanceled thrown from processMessages, then rethrows them.
    try {
        return extractData(zip, e, target, out);
    } catch (...) {
        // Cancelled or failed half way: no partial file stays behind.
        discard();
        throw;
    }
}

// Writes one entry's data to out by one of three paths: stored, deflate in one piece, or deflate
// in blocks. All three end the same way. The file is closed (a close error deletes it and throws),
// its time and attributes are set, and it is kept only when the CRC and byte count match the
// directory.
bool TVCLUnZip::extractData(std::FILE *zip, const TZipHeaderInfo &e, const fs::path &target, FilePtr &out)
{
    const auto discard = [&] {
        out.reset();
        ::unlink(target.c_str());
    };

    const std::uint64_t offset = dataOffset(zip, e);
    if (fseeko(zip, static_cast<off_t>(offset), SEEK_SET) != 0) {
        discard();
        throw EFatalUnzipError();
    }

    std::vector<unsigned char> in(kBlock);
    std::vector<unsigned char> outBuf(kBlock);
    // crc32 with a null buffer returns the initial CRC value.
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t written = 0;
    std::uint64_t remaining = e.compressed_size;
    bool failed = false;

    // Rejects any output that would go past the recorded uncompressed size before writing it. A
    // write error deletes the file and throws ECantWriteUCF.
    const auto deliver = [&](const unsigned char *data, std::size_t n) -> bool {
        if (written + n > e.uncompressed_size)
            return false; // larger than the recorded size: EBiggerThanUncompressed
        if (n && std::fwrite(data, 1, n, out.get()) != n) {
            discard();
            throw ECantWriteUCF();
        }
        crc = crc32(crc, data, static_cast<uInt>(n));
        written += n;
        return true;
    };
    // A short read of the packed data is fatal for the whole operation, not only for this entry.
    const auto readBlock = [&](std::size_t n) {
        if (!readExact(zip, in.data(), n)) {
            discard();
            throw EFatalUnzipError();
        }
        remaining -= n;
    };

    if (e.compression_method == 0) {
        while (remaining > 0) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, remaining));
            readBlock(n);
            if (!deliver(in.data(), n)) {
                discard();
                return false;
            }
            processMessages();
        }
    } else if (e.compression_method == 8 && e.compressed_size <= kWholeEntry && e.uncompressed_size <= kWholeEntry) {
        // Inflated in one piece: the sizes in the directory bound both
        // buffers, and data beyond the recorded size fails the entry.
        std::vector<unsigned char> packed(e.compressed_size);
        // The packed data is read in kBlock pieces so that events are processed and a cancel takes
        // effect during large reads.
        for (std::size_t at = 0; at < packed.size(); at += kBlock) {
            const std::size_t n = std::min(kBlock, packed.size() - at);
            if (!readExact(zip, packed.data() + at, n)) {
                discard();
                throw EFatalUnzipError();
            }
            processMessages();
        }
        remaining = 0;
        std::vector<unsigned char> plain(e.uncompressed_size);
        const std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
        if (!d) {
            discard();
            throw std::bad_alloc();
        }
        std::size_t used = 0;
        std::size_t produced = 0;
        const libdeflate_result r = libdeflate_deflate_decompress_ex(d.get(), packed.data(), packed.size(), plain.data(),
                                                                     plain.size(), &used, &produced);
        // The data inflates to more than the directory's uncompressed size, so the entry is
        // rejected.
        if (r == LIBDEFLATE_INSUFFICIENT_SPACE) {
            discard();
            return false; // larger than the recorded size
        }
        // Any other decoder error writes nothing; the file is still closed below and deleted by
        // the final check.
        if (r != LIBDEFLATE_SUCCESS)
            failed = true;
        // The packed input is released before the write loop, so both buffers are not held at full
        // size together.
        packed = {};
        for (std::size_t at = 0; !failed && at < produced; at += kBlock) {
            const std::size_t n = std::min(kBlock, produced - at);
            if (n && std::fwrite(plain.data() + at, 1, n, out.get()) != n) {
                discard();
                throw ECantWriteUCF();
            }
            processMessages();
        }
        if (!failed) {
            // The CRC covers only the bytes produced, so a shorter result fails the size check
            // below.
            crc = libdeflate_crc32(0, plain.data(), produced);
            written = produced;
        }
    } else if (e.compression_method == 8) {
        Inflater inflater;
        if (!inflater.ok()) {
            discard();
            throw std::bad_alloc();
        }
        z_stream &zs = inflater.stream();
        int ret = Z_OK;
        // New input is read only after zlib has used all of the previous block. Running out of
        // packed bytes before the end of the stream fails the entry. Z_BUF_ERROR on its own is
        // accepted, because it only means that call made no progress.
        while (ret != Z_STREAM_END) {
            if (zs.avail_in == 0) {
                if (remaining == 0) {
                    failed = true; // the stream ends early: the check fails
                    break;
                }
                const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, remaining));
                readBlock(n);
                zs.next_in = in.data();
                zs.avail_in = static_cast<uInt>(n);
            }
            zs.next_out = outBuf.data();
            zs.avail_out = static_cast<uInt>(outBuf.size());
            ret = inflate(&zs, Z_NO_FLUSH);
            if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR) {
                failed = true;
                break;
            }
            const std::size_t produced = outBuf.size() - zs.avail_out;
            if (!deliver(outBuf.data(), produced)) {
                discard();
                return false;
            }
            // Input is left but no output came and nothing more was used, so further calls could
            // not progress.
            if (ret == Z_BUF_ERROR && produced == 0 && zs.avail_in > 0) {
                failed = true; // no progress possible
                break;
            }
            processMessages();
        }
    } else {
        // An unsupported method shows a message, and the entry is then deleted by the final check.
        platform::messageBox(nullptr, QStringLiteral("Unknown Compression Method"), QStringLiteral("Zip Error"));
        failed = true;
    }

    // The pointer is released first so that out does not close the file a second time after
    // fclose.
    std::FILE *raw = out.release();
    if (std::fclose(raw) != 0) {
        ::unlink(target.c_str());
        throw ECantWriteUCF();
    }
    setModificationTime(target, fromDosDateTime(e.last_mod_file_date_time));
    if (RetainAttributes)
        applyDosAttributes(target, e.external_file_attributes);

    // A failed decode, a CRC mismatch or a short output deletes the file, after its time and
    // attributes have already been set.
    if (failed || crc != e.crc32 || written != e.uncompressed_size) {
        ::unlink(target.c_str());
        return false;
    }
    return true;
}
