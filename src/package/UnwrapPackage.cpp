/*
 * Unpacks a package: an 8-byte header whose first four bytes give the unpacked length N in
 * little-endian order, followed by a zlib stream that is inflated until exactly N bytes come out.
 * unwrapStream does the work through read and write callbacks supplied by the caller.
 * UnwrapPackage feeds it from a stream into a string. installPackage feeds it from a plain file
 * into a temporary file, which then replaces the target archive by rename. Every failure leaves as
 * EPackageError.
 */
#include "package/UnwrapPackage.h"
#include "platform/UniqueFd.h"

#include "platform/WinPath.h"

#include <zlib.h>

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace package {

namespace {

// Sets the size of both the input and the output buffer; each inflate call writes at most this
// much.
constexpr std::size_t kChunk = 256 * 1024;

// A z_stream that always ends.
class Inflater
{
public:
    Inflater()
    {
        // Zeroing leaves zalloc, zfree and opaque null, so zlib uses its default allocator, and
        // avail_in zero, so the first loop pass reads input.
        std::memset(&m_z, 0, sizeof m_z);
        if (inflateInit(&m_z) != Z_OK)
            throw EPackageError(kZlibError);
    }
    ~Inflater() { inflateEnd(&m_z); }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;
    z_stream &z() { return m_z; }

private:
    z_stream m_z;
};

// The system's description of errno, without a trailing full stop.
std::string systemText(int err)
{
    // Trailing full stops go so that fileMessage's result ends cleanly, e.g. 'Cannot open file
    // "/a/p.pkg". No such file or directory'.
    std::string text = std::strerror(err);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

std::string fileMessage(const char *what, const QString &path, int err)
{
    return std::string(what) + " \"" + path.toStdString() + "\". " + systemText(err);
}

// Retries on EINTR; a return of 0 means end of file, which unwrapStream reports as a short
// payload.
std::size_t readFd(int fd, char *buf, std::size_t n)
{
    for (;;) {
        const ssize_t got = ::read(fd, buf, n);
        if (got >= 0)
            return std::size_t(got);
        if (errno != EINTR)
            throw EPackageError(kStreamReadError);
    }
}

// Loops over partial writes; a zero return counts as failure so the loop cannot spin.
void writeFd(int fd, const char *data, std::size_t n)
{
    while (n > 0) {
        const ssize_t w = ::write(fd, data, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            throw EPackageError(kStreamWriteError);
        data += w;
        n -= std::size_t(w);
    }
}

} // namespace

std::int64_t unwrapStream(const ReadFn &source, const WriteFn &sink)
{
    unsigned char header[8];
    std::size_t have = 0;
    // The source may return fewer bytes than asked, so reading repeats until all 8 are in.
    while (have < sizeof header) {
        const std::size_t got = source(reinterpret_cast<char *>(header) + have, sizeof header - have);
        if (got == 0)
            throw EPackageError(kStreamReadError);
        have += got;
    }
    // E.g. bytes 10 27 00 00 give N = 0x2710 = 10000; a value with the top bit set reads as
    // negative and is refused.
    const auto n = std::int32_t(std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8
                                | std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24);
    if (n < 0)
        throw EPackageError(kStreamWriteError);
    // A zero length returns before any zlib stream is needed.
    if (n == 0)
        return 0;

    Inflater inflater;
    z_stream &z = inflater.z();
    std::vector<char> in(kChunk);
    std::vector<char> out(kChunk);
    std::int64_t produced = 0;
    while (produced < n) {
        // New input is read only once zlib has used up the previous chunk.
        if (z.avail_in == 0) {
            const std::size_t got = source(in.data(), in.size());
            if (got == 0)
                throw EPackageError(kStreamReadError); // the payload ends before N bytes
            z.next_in = reinterpret_cast<Bytef *>(in.data());
            z.avail_in = uInt(got);
        }
        // Capping the output at N minus produced stops inflate past N; e.g. N = 300000 gives calls
        // of 262144 and then 37856.
        const auto want = std::size_t(std::min<std::int64_t>(std::int64_t(out.size()), n - produced));
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(want);
        const int rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t made = want - z.avail_out;
        // Z_BUF_ERROR only means no progress this call; the loop goes on and reads more input.
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR)
            throw EPackageError(kZlibError);
        if (made > 0) {
            sink(out.data(), made);
            produced += std::int64_t(made);
        }
        if (rc == Z_STREAM_END && produced < n)
            throw EPackageError(kStreamReadError);
    }
    return n;
}

void UnwrapPackage(std::istream &Source, std::string &Destination)
{
    // The local string is swapped in only after success, so Destination is untouched on any error.
    std::string fresh;
    unwrapStream(
        [&Source](char *buf, std::size_t n) -> std::size_t {
            Source.read(buf, std::streamsize(n));
            return std::size_t(Source.gcount());
        },
        [&fresh](const char *data, std::size_t n) {
            try {
                fresh.append(data, n);
            } catch (const std::bad_alloc &) {
                throw EPackageError(kOutOfMemory);
            }
        });
    Destination.swap(fresh);
}

void installPackage(const QString &packageFile, const QString &archivePath)
{
    const QString packageFull = QFileInfo(packageFile).absoluteFilePath();
    // Opened without blocking: a FIFO named like a package must not hang
    // the installation. Only plain files are packages.
    platform::UniqueFd package(::open(QFile::encodeName(packageFull).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (package.get() < 0)
        throw EPackageError(fileMessage("Cannot open file", packageFull, errno));
    struct stat st {};
    if (::fstat(package.get(), &st) != 0)
        throw EPackageError(fileMessage("Cannot open file", packageFull, errno));
    // Anything but a regular file is refused; a directory reports EISDIR, everything else EINVAL.
    if (!S_ISREG(st.st_mode))
        throw EPackageError(fileMessage("Cannot open file", packageFull, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
    ::fcntl(package.get(), F_SETFL, ::fcntl(package.get(), F_GETFL) & ~O_NONBLOCK);

    const fs::path target = platform::hostPath(archivePath);
    const QString targetText = QFileInfo(QString::fromStdString(target.string())).absoluteFilePath();
    // The archive grows in a temporary file beside the old one; it replaces
    // it only once complete. When the temporary file cannot be made, the
    // payload is still checked first: a broken package reports its own error.
    std::string tempName = (target.parent_path() / ".temp.rar.XXXXXX").string();
    // The temporary file sits in the target's folder so that the later rename stays within one
    // file system; errno is saved before later calls overwrite it.
    platform::UniqueFd temp(::mkstemp(tempName.data()));
    const int createErrno = errno;
    bool keepTemp = false;
    // On every exit, including throws, unlinks the temporary file unless it was never made or has
    // been renamed; it holds references, so later changes are seen.
    struct TempRemover {
        const std::string &name;
        const bool &active;
        const bool &keep;
        ~TempRemover()
        {
            if (active && !keep)
                ::unlink(name.c_str());
        }
    };
    const bool haveTemp = temp.get() >= 0;
    const TempRemover remover{tempName, haveTemp, keepTemp};

    unwrapStream([&package](char *buf, std::size_t n) { return readFd(package.get(), buf, n); },
                 [&temp](const char *data, std::size_t n) {
                     // With no temporary file the payload is still inflated and checked, and the
                     // output is dropped.
                     if (temp.get() >= 0)
                         writeFd(temp.get(), data, n);
                 });
    if (!haveTemp)
        throw EPackageError(fileMessage("Cannot create file", targetText, createErrno));
    // Reading the umask means setting and restoring it; fchmod then gives the usual mode, e.g.
    // umask 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(temp.get(), 0666 & ~mask);
    // A close error can report a write that failed late.
    if (::close(temp.release()) != 0)
        throw EPackageError(kStreamWriteError);
    if (::rename(tempName.c_str(), target.c_str()) != 0)
        throw EPackageError(fileMessage("Cannot create file", targetText, errno));
    // After the rename the remover must leave the name alone.
    keepTemp = true;
}

} // namespace package
