/*
 * Creates or updates a zip archive from the file patterns in FilesList. Patterns are expanded into
 * candidates, honouring wildcards, recursion and the exclude list, and then merged with the
 * entries of any existing archive according to ZipAction. Files chosen for packing go to a worker
 * pool that reads and deflates them ahead, while Zip writes the entries here in order: each local
 * header goes out twice around its data, and old entries are copied byte for byte. The central
 * directory and end record come last. An update is written to a temporary file, flushed to disk
 * and only then moved over the old archive.
 */
#include "recordings/VCLZip.h"

#include "platform/CodePage.h"
#include "platform/Dialogs.h"
#include "platform/Messages.h"
#include "platform/WinPath.h"
#include "recordings/PackWorkers.h"
#include "recordings/ZipSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

namespace fs = std::filesystem;
using namespace zipsupport;

namespace {

// Writes and copies move in blocks of this size, with the message loop
// served in between.
constexpr std::size_t kBlock = 256 * 1024;
// Zip offsets and sizes here are 32-bit fields: anything past this throws EZipTooLarge rather than
// being truncated.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;

// Deflate option bits of the general-purpose flag: levels 1–2 record fast compression (0x0004),
// 8–9 maximum (0x0002), and every other level leaves both clear.
std::uint16_t levelFlags(int level)
{
    if (level == 1 || level == 2)
        return 0x0004;
    if (level == 8 || level == 9)
        return 0x0002;
    return 0;
}

// Builds the 30-byte fixed local header plus the raw name, with no extra field. The 32-bit DOS
// date/time goes out low half first, then high half.
std::string localHeader(const TZipHeaderInfo &e)
{
    std::string h;
    h.reserve(30 + e.rawName.size());
    put32(h, kLocalSig);
    put16(h, e.version_needed);
    put16(h, e.flag);
    put16(h, e.compression_method);
    put16(h, static_cast<std::uint16_t>(e.last_mod_file_date_time & 0xFFFF));
    put16(h, static_cast<std::uint16_t>(e.last_mod_file_date_time >> 16));
    put32(h, e.crc32);
    put32(h, e.compressed_size);
    put32(h, e.uncompressed_size);
    put16(h, static_cast<std::uint16_t>(e.rawName.size()));
    put16(h, 0);
    h += e.rawName;
    return h;
}

// Key for duplicate detection: "Dir/A.TXT" and "dir\a.txt" both become "dir\a.txt", so entries
// differing only in case or separator count as the same name.
QString nameKey(const QString &storedName)
{
    QString k = storedName;
    k.replace(u'/', u'\\');
    return k.toCaseFolded();
}

} // namespace

EFReadError::EFReadError(const QString &file, int err)
    : EZipError(QStringLiteral("Cannot read file \"%1\". %2")
                    .arg(file, QString::fromLocal8Bit(std::strerror(err)))
                    .toStdString())
    , m_file(file)
{
}

TVCLZip::TVCLZip() = default;
TVCLZip::~TVCLZip() = default;

// Any short write is reported as a full disk, and a zero-length write is skipped.
void TVCLZip::writeAll(std::FILE *out, const void *data, std::size_t n)
{
    if (n && std::fwrite(data, 1, n, out) != n)
        throw ENotEnoughRoom();
}

std::uint64_t TVCLZip::position(std::FILE *out)
{
    const off_t pos = ftello(out);
    if (pos < 0)
        throw ENotEnoughRoom();
    return static_cast<std::uint64_t>(pos);
}

// A pattern with no folder part is matched against the file name alone, so "*.tmp" excludes it at
// any depth. A pattern with a folder is converted to a host path and matched against the whole
// path.
bool TVCLZip::excluded(const fs::path &path) const
{
    for (const QString &pattern : ExcludeList) {
        const SplitPath sp = splitPath(pattern);
        if (sp.folder.isEmpty()) {
            if (wildcardMatch(pattern, toQString(path.filename())))
                return true;
        } else if (wildcardMatch(toQString(platform::hostPath(pattern)), toQString(path))) {
            return true;
        }
    }
    return false;
}

// Only the name part of each pattern is used, matched against the file name.
bool TVCLZip::noCompress(const fs::path &path) const
{
    for (const QString &pattern : NoCompressList)
        if (wildcardMatch(splitPath(pattern).name, toQString(path.filename())))
            return true;
    return false;
}

void TVCLZip::addCandidate(const fs::path &path, const QString &storedFolder, bool directory,
                           std::vector<Candidate> &out)
{
    const QString name = toQString(path.filename());
    Candidate c;
    c.path = path;
    c.directory = directory;
    // Without StorePaths the folder is dropped, so files of the same name from different folders
    // collide and all but the first are later refused in packOne.
    c.storedName = StorePaths ? storedFolder + name : name;
    // Directory entries carry a trailing backslash, which packOne uses to keep the whole name as
    // the directory.
    if (directory)
        c.storedName += u'\\';
    out.push_back(std::move(c));
}

void TVCLZip::search(const fs::path &folder, const QString &storedFolder, const QString &pattern,
                     const fs::path &archive, std::vector<Candidate> &out)
{
    std::error_code ec;
    // An unreadable folder, or an error while iterating it, ends the walk of that folder quietly:
    // no exception reaches the caller.
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry &de = *it;
        std::error_code sec;
        // Linked folders are not entered: a link back up the tree would
        // make the walk endless.
        const bool isDir = de.is_directory(sec) && !de.is_symlink(sec);
        const QString name = toQString(de.path().filename());
        if (isDir) {
            if (Recurse) {
                // Directory entries are added only when paths are stored, since a bare folder name
                // without its path would mean nothing.
                if (AddDirEntriesOnRecurse && StorePaths)
                    addCandidate(de.path(), storedFolder, true, out);
                search(de.path(), storedFolder + name + u'\\', pattern, archive, out);
            }
            continue;
        }
        // The pattern filters files only. Folders are entered whatever their names.
        if (!wildcardMatch(pattern, name))
            continue;
        const fs::path real = fs::weakly_canonical(de.path(), sec);
        // The archive being written is never added to itself. The comparison is case-insensitive
        // on canonical paths.
        if (toQString(real).compare(toQString(archive), Qt::CaseInsensitive) == 0)
            continue;
        if (excluded(de.path()))
            continue;
        addCandidate(de.path(), storedFolder, false, out);
        processMessages();
    }
}

std::vector<TVCLZip::Candidate> TVCLZip::gatherFiles(const fs::path &archivePath)
{
    std::error_code ec;
    const fs::path archive = fs::weakly_canonical(archivePath, ec);
    std::vector<Candidate> out;
    for (const QString &entry : FilesList) {
        // Entries naming a folder, with a trailing separator, add nothing.
        if (entry.isEmpty() || entry.endsWith(u'\\') || entry.endsWith(u'/'))
            continue;
        const SplitPath sp = splitPath(entry);
        QString folder = sp.folder;
        // A bare name or pattern is looked up under RootDir, given a trailing backslash if needed,
        // or else in the current directory.
        if (folder.isEmpty() && !RootDir.isEmpty())
            folder = RootDir.endsWith(u'\\') || RootDir.endsWith(u'/') ? RootDir : RootDir + u'\\';
        const fs::path hostFolder = folder.isEmpty() ? fs::current_path(ec) : platform::hostPath(folder);

        // The folder as stored with StorePaths: no drive, no leading separator.
        QString storedFolder = folder;
        storedFolder.replace(u'/', u'\\');
        // For example "C:\data\x\" becomes "data\x\", and "\\srv\share\" becomes "srv\share\".
        if (storedFolder.size() >= 2 && storedFolder[1] == u':' && storedFolder[0].isLetter())
            storedFolder.remove(0, 2);
        while (storedFolder.startsWith(u'\\'))
            storedFolder.remove(0, 1);

        if (hasWildcards(sp.name)) {
            search(hostFolder, storedFolder, sp.name, archive, out);
        } else {
            const fs::path path = hostFolder / fromQString(sp.name);
            // A named file that is missing, or is not a regular file, is skipped silently.
            if (excluded(path) || !fs::is_regular_file(path, ec))
                continue;
            if (toQString(fs::weakly_canonical(path, ec)).compare(toQString(archive), Qt::CaseInsensitive) == 0)
                continue;
            addCandidate(path, storedFolder, false, out);
        }
        processMessages();
    }
    return out;
}

// Returns false without writing anything when the name is already in the archive, the worker could
// not open the file, or the name exceeds the 16-bit length field. Zip then copies the old entry,
// if there is one, instead.
bool TVCLZip::packOne(std::FILE *out, const Candidate &c, packwork::Pool &pool, std::size_t job,
                      std::vector<TZipHeaderInfo> &entries, std::set<QString> &names)
{
    // The writer is done with the job whatever happens here.
    const auto release = qScopeGuard([&] { pool.release(job); });
    const QString key = nameKey(c.storedName);
    if (names.count(key))
        return false;

    // The stat result comes from the worker that opened the file, so the modification time matches
    // what was read.
    const std::optional<struct stat> st = pool.opened(job);
    if (!st)
        return false;

    QString stored = c.storedName;
    stored.replace(u'\\', u'/');
    TZipHeaderInfo e;
    e.rawName = platform::toAnsi(stored);
    if (e.rawName.size() > 0xFFFF)
        return false;
    const int level = std::clamp(PackLevel, 0, 9);
    e.version_made_by = 20;
    e.version_needed = 20;
    e.flag = levelFlags(level);
    e.last_mod_file_date_time = toDosDateTime(st->st_mtime);
    e.external_file_attributes = dosAttributes(c.path);
    e.filename_length = static_cast<std::uint16_t>(e.rawName.size());
    const std::uint64_t offset = position(out);
    if (offset > kMax32)
        throw EZipTooLarge();
    e.relative_offset = static_cast<std::uint32_t>(offset);
    {
        QString n = stored;
        n.replace(u'/', u'\\');
        // For "a\b\c.txt", cut is 3, giving directory "a\b\" and filename "c.txt". A directory
        // "a\b\" searches from before its last backslash and keeps the whole name. A name without
        // a backslash gives cut -1, an empty directory and the whole name as filename.
        const qsizetype cut = n.lastIndexOf(u'\\', n.endsWith(u'\\') ? -2 : -1);
        e.directory = c.directory ? n : n.left(cut + 1);
        e.filename = c.directory ? QString() : n.mid(cut + 1);
    }

    // Final CRC and sizes are known only after the data: the header is
    // written now and again when they are.
    const std::string provisional = localHeader(e);
    writeAll(out, provisional.data(), provisional.size());

    // The workers read and deflate; here the data is only written, a block
    // at a time with the message loop served in between.
    std::uint64_t packed = 0;
    std::vector<unsigned char> chunk;
    // Chunks arrive in file order. packed counts the bytes actually written, and this becomes the
    // compressed size.
    while (pool.next(job, chunk)) {
        for (std::size_t at = 0; at < chunk.size(); at += kBlock) {
            const std::size_t n = std::min(kBlock, chunk.size() - at);
            writeAll(out, chunk.data() + at, n);
            packed += n;
            if (packed > kMax32)
                throw EZipTooLarge();
            processMessages();
        }
    }
    const packwork::Packed result = pool.result(job);
    e.compression_method = result.method;
    e.internal_file_attributes = result.internalAttributes;
    e.crc32 = result.crc;
    e.compressed_size = static_cast<std::uint32_t>(packed);
    e.uncompressed_size = static_cast<std::uint32_t>(result.size);
    const std::string final = localHeader(e);
    // The final header has the same length as the provisional one, since the name is unchanged, so
    // it overwrites it exactly. The stream then returns to the end for the next entry.
    if (fseeko(out, static_cast<off_t>(offset), SEEK_SET) != 0)
        throw ENotEnoughRoom();
    writeAll(out, final.data(), final.size());
    if (fseeko(out, 0, SEEK_END) != 0)
        throw ENotEnoughRoom();

    // The name is recorded only after success, so a failed file does not block its old entry from
    // being copied.
    names.insert(key);
    entries.push_back(std::move(e));
    return true;
}

void TVCLZip::copyEntry(std::FILE *in, std::FILE *out, const TZipHeaderInfo &old, std::vector<TZipHeaderInfo> &entries,
                        std::set<QString> &names)
{
    // The copy covers the local header and data as they stand. For example, a header at 100 with
    // data at 140 and 500 compressed bytes gives 540 bytes.
    const std::uint64_t dataStart = dataOffset(in, old);
    std::uint64_t length = dataStart - old.relative_offset + old.compressed_size;
    // With flag bit 3 a data descriptor follows the data: 16 bytes when it starts with its
    // signature, 12 when not.
    if (old.flag & 0x0008) {
        unsigned char sig[4];
        if (fseeko(in, static_cast<off_t>(dataStart + old.compressed_size), SEEK_SET) != 0 || !readExact(in, sig, 4))
            throw EFatalUnzipError();
        length += get32(sig) == kDescriptorSig ? 16 : 12;
    }
    const std::uint64_t offset = position(out);
    if (offset > kMax32)
        throw EZipTooLarge();
    if (fseeko(in, static_cast<off_t>(old.relative_offset), SEEK_SET) != 0)
        throw EFatalUnzipError();
    std::vector<unsigned char> buf(kBlock);
    while (length > 0) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, buf.size()));
        if (!readExact(in, buf.data(), n))
            throw EFatalUnzipError();
        writeAll(out, buf.data(), n);
        length -= n;
        processMessages();
    }
    TZipHeaderInfo e = old;
    e.relative_offset = static_cast<std::uint32_t>(offset);
    // Registering the copied name means a later candidate with the same key is refused by packOne.
    names.insert(nameKey(e.fullName()));
    entries.push_back(std::move(e));
}

void TVCLZip::writeDirectory(std::FILE *out, const std::vector<TZipHeaderInfo> &entries, const std::string &comment)
{
    // The end record holds entry counts in 16 bits.
    if (entries.size() > 0xFFFF)
        throw EZipTooLarge();
    const std::uint64_t start = position(out);
    std::string d;
    for (const TZipHeaderInfo &e : entries) {
        d.clear();
        put32(d, kCentralSig);
        put16(d, e.version_made_by);
        put16(d, e.version_needed);
        put16(d, e.flag);
        put16(d, e.compression_method);
        put16(d, static_cast<std::uint16_t>(e.last_mod_file_date_time & 0xFFFF));
        put16(d, static_cast<std::uint16_t>(e.last_mod_file_date_time >> 16));
        put32(d, e.crc32);
        put32(d, e.compressed_size);
        put32(d, e.uncompressed_size);
        put16(d, static_cast<std::uint16_t>(e.rawName.size()));
        put16(d, static_cast<std::uint16_t>(e.centralExtra.size()));
        put16(d, static_cast<std::uint16_t>(e.comment.size()));
        // Disk number start: the archive is always a single disk.
        put16(d, 0);
        put16(d, e.internal_file_attributes);
        put32(d, e.external_file_attributes);
        put32(d, e.relative_offset);
        d += e.rawName;
        d += e.centralExtra;
        d += e.comment;
        writeAll(out, d.data(), d.size());
    }
    const std::uint64_t end = position(out);
    if (end > kMax32)
        throw EZipTooLarge();
    d.clear();
    put32(d, kEndSig);
    // Both disk numbers are zero, and the entry count is written for this disk and in total.
    put16(d, 0);
    put16(d, 0);
    put16(d, static_cast<std::uint16_t>(entries.size()));
    put16(d, static_cast<std::uint16_t>(entries.size()));
    put32(d, static_cast<std::uint32_t>(end - start));
    put32(d, static_cast<std::uint32_t>(start));
    // The archive comment is cut to the 65535 bytes its length field allows.
    const std::size_t commentLen = std::min<std::size_t>(comment.size(), 0xFFFF);
    put16(d, static_cast<std::uint16_t>(commentLen));
    d.append(comment, 0, commentLen);
    writeAll(out, d.data(), d.size());
}

void TVCLZip::moveIntoPlace(const fs::path &from, const fs::path &to)
{
    // A rename within one file system replaces the target at once. Any error other than crossing
    // devices is reported as a create error for the target.
    if (::rename(from.c_str(), to.c_str()) == 0)
        return;
    if (errno != EXDEV)
        throw EFCreateError(toQString(to), errno);
    // Another file system: copy beside the target, then rename over it, so
    // the old archive stays whole until the new one is complete.
    const fs::path part = fs::path(to.string() + ".KPZ");
    std::uint64_t copied = 0;
    bool ok = false;
    {
        FilePtr in(std::fopen(from.c_str(), "rb"));
        FilePtr out(in ? std::fopen(part.c_str(), "wb") : nullptr);
        struct stat st {};
        // The copy takes the source's permission bits, which Zip set from the old archive.
        if (in && out && ::fstat(::fileno(in.get()), &st) == 0)
            ::fchmod(::fileno(out.get()), st.st_mode & 07777);
        if (in && out) {
            std::vector<unsigned char> buf(kBlock);
            ok = true;
            for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), in.get())) > 0;) {
                if (std::fwrite(buf.data(), 1, n, out.get()) != n) {
                    ok = false;
                    break;
                }
                copied += n;
            }
            // The copy counts only if nothing failed in reading, flushing, syncing or closing.
            ok = ok && !std::ferror(in.get()) && std::fflush(out.get()) == 0 && ::fsync(::fileno(out.get())) == 0;
            if (std::fclose(out.release()) != 0)
                ok = false;
        }
    }
    if (copied == 0)
        platform::messageBox(nullptr,
                             QStringLiteral("Could not copy from ") + toQString(from) + QStringLiteral(" -> ") +
                                 toQString(to),
                             QStringLiteral("Error"));
    // On any failure the partial copy is removed and the old archive is left untouched.
    if (!ok || copied == 0 || ::rename(part.c_str(), to.c_str()) != 0) {
        ::unlink(part.c_str());
        throw ENotEnoughRoom();
    }
    ::unlink(from.c_str());
}

int TVCLZip::Zip()
{
    // FilesList is cleared on every exit, including exceptions, so each call starts from an empty
    // list.
    const BusyScope busy(*this);
    const auto clearList = qScopeGuard([this] { FilesList.clear(); });

    const fs::path archive = zipHostPath();
    std::vector<Candidate> list = gatherFiles(archive);

    struct stat ast {};
    const bool update = ::stat(archive.c_str(), &ast) == 0;
    // Only a plain file is updated: renaming over a folder or a device
    // would destroy something that is no archive.
    if (update && !S_ISREG(ast.st_mode))
        throw EFCreateError(ZipName(), S_ISDIR(ast.st_mode) ? EISDIR : EINVAL);
    std::vector<TZipHeaderInfo> old;
    std::string comment;
    FilePtr in;
    if (update) {
        in.reset(std::fopen(archive.c_str(), "rb"));
        if (!in)
            throw EFOpenError(ZipName(), errno);
        // readDirectory fills m_entries and m_end, from which the old entries and the archive
        // comment are taken over.
        readDirectory(in.get(), ZipName());
        old = m_entries;
        comment = m_end.comment;
    }

    fs::path outPath;
    FilePtr out;
    if (update) {
        const fs::path dir = TempPath.isEmpty() ? fromQString(QDir::tempPath()) : platform::hostPath(TempPath);
        std::string tmpl = (dir / "KPZXXXXXX").string();
        // mkstemp replaces the XXXXXX with a unique name and creates the file exclusively.
        const int fd = ::mkstemp(tmpl.data());
        if (fd < 0)
            throw EFCreateError(toQString(fs::path(tmpl)), errno);
        outPath = tmpl;
        // The updated archive takes the old one's place: it keeps its
        // permissions (and group, where we may), not mkstemp's owner-only.
        ::fchmod(fd, ast.st_mode & 07777);
        if (::fchown(fd, static_cast<uid_t>(-1), ast.st_gid) != 0) {
            // Not in that group: the archive stays in ours.
        }
        out.reset(::fdopen(fd, "w+b"));
        if (!out) {
            ::close(fd);
            ::unlink(outPath.c_str());
            throw std::bad_alloc();
        }
    } else {
        out.reset(std::fopen(archive.c_str(), "wb"));
        if (!out)
            throw EFCreateError(ZipName(), errno);
        outPath = archive;
    }
    // Whatever fails from here on, the partial output goes and the old
    // archive stays as it was.
    auto removeOutput = qScopeGuard([&] {
        out.reset();
        ::unlink(outPath.c_str());
        m_entries.clear();
        m_end = {};
        m_directoryRead = false;
    });
    // A 1 MiB stdio buffer keeps the many small header and block writes off the system call path.
    std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 20);

    // What goes into the new archive, in order: old entries copied as they
    // are, files packed in their place or after them. Every file to pack is
    // handed to the worker pool at once; the pool reads and deflates ahead
    // while the entries are written here in this order.
    struct Step {
        const TZipHeaderInfo *old = nullptr; // copied, or kept when the file is not packed
        std::optional<Candidate> pack;
        std::size_t job = 0;
    };
    std::vector<Step> steps;
    std::vector<packwork::Job> jobs;
    const int level = std::clamp(PackLevel, 0, 9);
    const auto packStep = [&](const Candidate &c, const TZipHeaderInfo *fallback) {
        Step s;
        s.old = fallback;
        s.pack = c;
        s.job = jobs.size();
        // Directories and files matching NoCompressList go to the workers with level 0.
        jobs.push_back({c.path, c.directory, c.directory || noCompress(c.path) ? 0 : level});
        steps.push_back(std::move(s));
    };
    // Old entries keep their archive order. A candidate with the same key takes that entry's place
    // and is removed from the list, so it is not appended again.
    for (const TZipHeaderInfo &e : old) {
        const QString key = nameKey(e.fullName());
        const auto match = std::find_if(list.begin(), list.end(),
                                        [&](const Candidate &c) { return nameKey(c.storedName) == key; });
        if (match != list.end()) {
            const Candidate c = *match;
            list.erase(match);
            struct stat st {};
            // A file that cannot be stat'ed counts as not newer and keeps its old entry, unless
            // ZipAction is zaReplace.
            const bool newer = ::stat(c.path.c_str(), &st) == 0 &&
                               e.last_mod_file_date_time < toDosDateTime(st.st_mtime);
            if (ZipAction == zaReplace || newer) {
                packStep(c, &e);
                continue;
            }
        }
        steps.push_back({&e, std::nullopt, 0});
    }
    // With zaFreshen only files already in the archive are packed. Otherwise the remaining
    // candidates go at the end, in gathered order.
    if (ZipAction != zaFreshen)
        for (const Candidate &c : list)
            packStep(c, nullptr);

    std::function<void()> wait;
    std::function<void()> wake;
    // Waiting with the event loop is set up only on the application's main thread. Otherwise wait
    // and wake stay empty for the pool.
    if (DoProcessMessages && QCoreApplication::instance() &&
        QThread::currentThread() == QCoreApplication::instance()->thread()) {
        // Handle events until a worker posts that something changed.
        wait = [this] {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
            processMessages();
        };
        wake = [] { platform::postMessage(QCoreApplication::instance(), [] {}); };
    }
    packwork::Pool pool(std::move(jobs), packwork::Pool::defaultThreads(), std::move(wait), std::move(wake));

    std::vector<TZipHeaderInfo> entries;
    std::set<QString> names;
    int count = 0;
    for (const Step &s : steps) {
        // in is only read for steps with an old entry, and those exist only when updating, so it
        // is never null here.
        if (s.pack && packOne(out.get(), *s.pack, pool, s.job, entries, names)) {
            // count includes packed files only, not entries copied unchanged.
            ++count;
            continue;
        }
        if (s.old)
            copyEntry(in.get(), out.get(), *s.old, entries, names);
    }
    writeDirectory(out.get(), entries, comment);
    // On the disk before it replaces the old archive: a power cut must not
    // leave an empty file where a good archive was.
    if (std::fflush(out.get()) != 0 || std::ferror(out.get()) || ::fsync(::fileno(out.get())) != 0)
        throw ENotEnoughRoom();
    if (std::fclose(out.release()) != 0)
        throw ENotEnoughRoom();
    // The old archive is closed before it is replaced.
    in.reset();
    if (update)
        moveIntoPlace(outPath, archive);
    removeOutput.dismiss();

    m_entries = std::move(entries);
    m_end = {};
    // The cached end record holds only the counts and comment; its other fields stay zero.
    m_end.num_entries = m_end.num_entries_this_disk = static_cast<std::uint16_t>(m_entries.size());
    m_end.comment = comment;
    m_directoryRead = true;
    if (OnZipComplete)
        OnZipComplete(*this, count);
    return count;
}
