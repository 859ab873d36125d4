#include "TestUtil.h"
#include "ZipFixtures.h"
#include "recordings/PackWorkers.h"
#include "recordings/VCLZip.h"

#include <QString>
#include <gtest/gtest.h>

#include <zlib.h>

#include <cerrno>
#include <cstring>

namespace fs = std::filesystem;
using testutil::readFile;
using testutil::writeFile;
using zipfix::q;

namespace {

QString qs(const fs::path &p)
{
    return QString::fromStdString(p.string());
}

std::uint32_t crcOf(const std::string &s)
{
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(s.data()), static_cast<uInt>(s.size())));
}

std::string drain(packwork::Pool &pool, std::size_t job)
{
    std::string data;
    std::vector<unsigned char> chunk;
    while (pool.next(job, chunk))
        data.append(reinterpret_cast<const char *>(chunk.data()), chunk.size());
    return data;
}

std::string inflateRaw(const std::string &packed, std::size_t size)
{
    std::string out(size, '\0');
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, -MAX_WBITS), Z_OK);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    zs.next_out = reinterpret_cast<Bytef *>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&zs, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(zs.avail_out, 0u);
    inflateEnd(&zs);
    return out;
}

} // namespace

// Files of very different sizes: later small files are deflated long before
// the large ones in front of them, yet the entries follow the list; more
// files than the workers run ahead; one beyond the size deflated whole
// (streamed, and restored by streaming too), incompressible files stored
// when whole and deflated when streamed.
TEST(PackWorkersTest, EntriesFollowTheListWhicheverFileIsDeflatedFirst)
{
    testutil::TempDir tmp;
    const fs::path src = tmp.path() / "src";
    fs::create_directories(src);
    std::vector<std::string> names;
    const auto add = [&](const std::string &name, const std::string &data) {
        writeFile(src / name, data);
        names.push_back(name);
    };
    add("long.wav", zipfix::textBytes(1, 33u << 20));  // streamed both ways
    add("noise.wav", zipfix::randomBytes(2, 1u << 20)); // whole: stored
    for (int i = 0; i < 12; ++i)
        add("short" + std::to_string(i) + ".wav", zipfix::textBytes(10 + i, 3000 + 997 * i));
    add("bignoise.wav", zipfix::randomBytes(3, (16u << 20) + 5)); // streamed: deflated anyway
    add("last.txt", zipfix::textBytes(4, 200));

    const fs::path archive = tmp.path() / "order.zip";
    TVCLZip zip;
    zip.setZipName(qs(archive));
    zip.PackLevel = 1;
    for (const std::string &n : names)
        zip.FilesList.append(qs(src / n));
    ASSERT_EQ(zip.Zip(), static_cast<int>(names.size()));

    const zipfix::RawArchive a = zipfix::parse(readFile(archive));
    ASSERT_EQ(a.entries.size(), names.size());
    std::uint32_t lastOffset = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const zipfix::RawEntry &e = a.entries[i];
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(e.name, names[i]);
        if (i > 0)
            EXPECT_GT(e.offset, lastOffset);
        lastOffset = e.offset;
        const std::string data = readFile(src / names[i]);
        EXPECT_EQ(e.crc, crcOf(data));
        EXPECT_EQ(e.usize, data.size());
        EXPECT_EQ(e.lCsize, e.csize);
        EXPECT_EQ(e.flag, 4); // level 1
        if (names[i] == "noise.wav") {
            EXPECT_EQ(e.method, 0);
            EXPECT_EQ(e.csize, e.usize);
        } else if (names[i] == "bignoise.wav") {
            EXPECT_EQ(e.method, 8);
            EXPECT_EQ(e.internal, 0);
        } else {
            EXPECT_EQ(e.method, 8);
            EXPECT_LT(e.csize, e.usize);
            EXPECT_EQ(e.internal, 1);
        }
    }
    EXPECT_EQ(testutil::run("unzip -tq " + q(archive) + " >/dev/null"), 0);

    TVCLUnZip unzip;
    unzip.setZipName(qs(archive));
    unzip.setDestDir(qs(tmp.path() / "back"));
    unzip.DoAll = true;
    unzip.OverwriteMode = Always;
    EXPECT_EQ(unzip.UnZip(), static_cast<int>(names.size()));
    EXPECT_EQ(zipfix::compareTrees(src, tmp.path() / "back"), "");
}

// The pool on its own: skipped files, folder entries, a read error handed to
// the writer at its own job, and a pool destroyed while workers wait for the
// writer to take their data.
TEST(PackWorkersTest, JobsReportSkipsAndErrorsInOrderAndStopWhenDropped)
{
    testutil::TempDir tmp;
    const std::string text = zipfix::textBytes(5, 300000);
    writeFile(tmp.path() / "a.txt", text);
    fs::create_directories(tmp.path() / "folder");
    fs::create_symlink("/proc/self/mem", tmp.path() / "mem.wav");
    writeFile(tmp.path() / "after.txt", "after");
    {
        packwork::Pool pool({{tmp.path() / "a.txt", false, 6},
                             {tmp.path() / "gone.txt", false, 6},
                             {tmp.path() / "folder", true, 0},
                             {tmp.path() / "mem.wav", false, 6},
                             {tmp.path() / "after.txt", false, 0}},
                            2, nullptr, nullptr);
        ASSERT_TRUE(pool.opened(0));
        const std::string packed = drain(pool, 0);
        const packwork::Packed p = pool.result(0);
        EXPECT_EQ(p.method, 8);
        EXPECT_EQ(p.size, text.size());
        EXPECT_EQ(p.crc, crcOf(text));
        EXPECT_EQ(p.internalAttributes, 1);
        EXPECT_EQ(inflateRaw(packed, text.size()), text);
        pool.release(0);

        EXPECT_FALSE(pool.opened(1));
        pool.release(1);

        const auto folder = pool.opened(2);
        ASSERT_TRUE(folder);
        EXPECT_TRUE(S_ISDIR(folder->st_mode));
        EXPECT_EQ(drain(pool, 2), "");
        EXPECT_EQ(pool.result(2).size, 0u);
        pool.release(2);

        try {
            (void)pool.opened(3);
            (void)drain(pool, 3);
            FAIL() << "the read error did not reach the writer";
        } catch (const EFReadError &e) {
            EXPECT_EQ(e.fileName(), qs(tmp.path() / "mem.wav"));
            EXPECT_NE(std::string(e.what()).find(std::strerror(EIO)), std::string::npos);
        }
        pool.release(3);
        ASSERT_TRUE(pool.opened(4));
        EXPECT_EQ(drain(pool, 4), "after");
    }

    // Stored and streamed files fill their queues and wait for a writer that
    // never comes: dropping the pool still ends every worker.
    writeFile(tmp.path() / "big.wav", zipfix::randomBytes(6, 24u << 20));
    {
        packwork::Pool pool({{tmp.path() / "big.wav", false, 0}, {tmp.path() / "big.wav", false, 1},
                             {tmp.path() / "a.txt", false, 6}},
                            2, nullptr, nullptr);
        ASSERT_TRUE(pool.opened(0));
        std::vector<unsigned char> chunk;
        ASSERT_TRUE(pool.next(0, chunk));
        EXPECT_EQ(chunk.size(), packwork::kFirstBlock);
    }

    // A job released half way (a second file under a name already packed)
    // frees its worker: with a single worker the next job still comes.
    {
        packwork::Pool pool({{tmp.path() / "big.wav", false, 0}, {tmp.path() / "big.wav", false, 1},
                             {tmp.path() / "a.txt", false, 6}},
                            1, nullptr, nullptr);
        ASSERT_TRUE(pool.opened(0));
        pool.release(0);
        ASSERT_TRUE(pool.opened(1));
        std::vector<unsigned char> chunk;
        ASSERT_TRUE(pool.next(1, chunk));
        pool.release(1);
        ASSERT_TRUE(pool.opened(2));
        EXPECT_EQ(inflateRaw(drain(pool, 2), text.size()), text);
        EXPECT_EQ(pool.result(2).crc, crcOf(text));
    }
}
