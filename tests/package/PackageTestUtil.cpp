#include "PackageTestUtil.h"

#include "TestUtil.h"

#include <zlib.h>

namespace fs = std::filesystem;

namespace pkgtest {

std::string zlibCompress(std::string_view data)
{
    uLongf size = compressBound(uLong(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()),
              uLong(data.size()), 6);
    out.resize(size);
    return out;
}

std::string package(std::string_view rar, std::int32_t size, std::uint32_t bytes4to7)
{
    std::string out;
    const auto u = std::uint32_t(size);
    for (int i = 0; i < 4; ++i)
        out.push_back(char((u >> (8 * i)) & 0xFF));
    for (int i = 0; i < 4; ++i)
        out.push_back(char((bytes4to7 >> (8 * i)) & 0xFF));
    return out + zlibCompress(rar);
}

std::map<std::string, std::string> treeOf(const fs::path &folder)
{
    std::map<std::string, std::string> tree;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && !e.is_symlink())
            tree[fs::relative(e.path(), folder).generic_string()] = testutil::readFile(e.path());
    return tree;
}

fs::path rarSample(const char *name) { return testutil::testdataDir() / "rar" / name; }

namespace {

void vint(std::string &out, std::uint64_t v)
{
    do {
        unsigned char b = v & 0x7F;
        v >>= 7;
        if (v)
            b |= 0x80;
        out.push_back(char(b));
    } while (v);
}

void le32(std::string &out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(char((v >> (8 * i)) & 0xFF));
}

// A header block: CRC-32, size, then the fields from the type on.
std::string block(const std::string &fields)
{
    std::string sized;
    vint(sized, fields.size());
    sized += fields;
    std::string out;
    le32(out, std::uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(sized.data()), uInt(sized.size()))));
    return out + sized;
}

} // namespace

std::string rar5Stored(const std::vector<std::pair<std::string, std::string>> &files)
{
    std::string out("Rar!\x1A\x07\x01\x00", 8);
    std::string main;
    vint(main, 1); // main archive header
    vint(main, 0); // header flags
    vint(main, 0); // archive flags
    out += block(main);
    for (const auto &[name, data] : files) {
        std::string f;
        vint(f, 2);      // file header
        vint(f, 0x0002); // a data area follows
        vint(f, data.size());
        vint(f, 0x0004); // the CRC-32 is present
        vint(f, data.size());
        vint(f, 0x20);   // attributes
        le32(f, std::uint32_t(crc32(0L, reinterpret_cast<const Bytef *>(data.data()), uInt(data.size()))));
        vint(f, 0);      // version 0, stored
        vint(f, 0);      // made on Windows
        vint(f, name.size());
        f += name;
        out += block(f) + data;
    }
    std::string end;
    vint(end, 5); // end of archive
    vint(end, 0);
    vint(end, 0);
    out += block(end);
    return out;
}

std::string silentWav(int ms)
{
    const std::uint32_t data = std::uint32_t(ms) * 44100 / 1000 * 4;
    std::string w;
    const auto u32 = [&w](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            w.push_back(char((v >> (8 * i)) & 0xFF));
    };
    const auto u16 = [&w](std::uint16_t v) {
        w.push_back(char(v & 0xFF));
        w.push_back(char(v >> 8));
    };
    w += "RIFF";
    u32(36 + data);
    w += "WAVEfmt ";
    u32(16);
    u16(1);      // PCM
    u16(2);      // stereo
    u32(44100);
    u32(44100 * 4);
    u16(4);
    u16(16);
    w += "data";
    u32(data);
    w.append(data, '\0');
    return w;
}

} // namespace pkgtest
