// Package unwrapping: a package file is an 8-byte little-endian length and
// a zlib stream. Whatever the bytes, the installer either leaves exactly the
// declared number of bytes as the archive, or reports EPackageError and
// leaves nothing behind; it never writes beside the archive.

#include "FuzzSupport.h"

#include "package/UnwrapPackage.h"

#include <QString>

#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace fuzz {

void unwrapPackage(Bytes input)
{
    // The stream interface first: the count it returns is what it wrote.
    std::size_t offset = 0;
    std::int64_t written = 0;
    std::int64_t declared = -1;
    try {
        declared = package::unwrapStream(
            [&](char *buf, std::size_t n) {
                const std::size_t take = std::min(n, input.size() - offset);
                std::memcpy(buf, input.data() + offset, take);
                offset += take;
                return take;
            },
            [&](const char *, std::size_t n) { written += std::int64_t(n); });
    } catch (const package::EPackageError &) {
    }
    if (declared >= 0)
        require(declared == written, "unwrapStream returned a length other than what it wrote");

    // Then the installer, which works through a temporary file.
    Sandbox box;
    const fs::path packageFile = box.put("in.qvtp", input);
    const fs::path archive = box.out() / "temp.rar";
    bool ok = true;
    try {
        package::installPackage(QString::fromStdString(packageFile.string()), QString::fromStdString(archive.string()));
    } catch (const package::EPackageError &) {
        ok = false;
    }
    box.requireConfined();
    const auto files = box.outputFiles();
    if (ok) {
        require(files.size() == 1 && files[0] == "temp.rar", "a good install left other files than the archive");
        require(std::int64_t(fs::file_size(archive)) == declared, "the installed archive has the wrong length");
    } else {
        require(files.empty(), "a failed install left a file behind");
    }
}

} // namespace fuzz
