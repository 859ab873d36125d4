// Chinese entry names read by the archive's own flags: the names whose GBK
// bytes are also valid UTF-8 show whether a reader guesses.

#include "PackageTestUtil.h"
#include "TestUtil.h"
#include "package/Rar4Writer.h"
#include "platform/CodePage.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Wraps a path in single quotes so that paths with spaces reach the tool as one shell argument.
std::string q(const fs::path &p) { return "'" + p.string() + "'"; }

// Installs a RAR archive as the program does, through the authoring tool's
// "unpack", and returns the names that arrived.
std::map<std::string, std::string> unpack(const std::string &rar, const fs::path &work)
{
    // The RAR bytes are wrapped by pkgtest::package into a .qvtp file, because "unpack" takes a
    // package and not a bare archive.
    const fs::path package = work / "t.qvtp";
    testutil::writeFile(package, pkgtest::package(rar));
    const fs::path out = work / "out";
    // The tool's error output is discarded, and EXPECT_EQ rather than ASSERT lets the tree still
    // be returned and compared when the exit code is wrong.
    EXPECT_EQ(testutil::run(std::string(QVTP_EXE) + " unpack " + q(package) + " " + q(out) + " 2>/dev/null"), 0);
    return pkgtest::treeOf(out);
}

// Every name is expected under the 资料 folder, with forward slashes and the same "content of
// <name>" data that the writers store, so map equality checks both names and contents.
std::map<std::string, std::string> expectedTree(const std::vector<QString> &names)
{
    std::map<std::string, std::string> tree;
    for (const QString &n : names)
        tree["资料/" + n.toStdString()] = "content of " + n.toStdString();
    return tree;
}

class ArchiveNamesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each name's GBK bytes must be valid UTF-8 that decodes to a different string, so a
        // reader that guessed UTF-8 instead of following the archive's flags would produce wrong
        // names.
        m_names = testutil::ambiguousGbkNames();
        ASSERT_GE(m_names.size(), 5u);
        for (const QString &n : m_names) {
            const std::string gbk = platform::toAnsi(n);
            ASSERT_TRUE(platform::isValidUtf8(gbk)) << n.toStdString();
            ASSERT_NE(QString::fromUtf8(gbk), n);
        }
        // Pins toAnsi to the code page these tests assume, by comparing one known conversion read
        // back as UTF-8.
        EXPECT_EQ(QString::fromUtf8(platform::toAnsi(QStringLiteral("图片.txt"))), "ͼƬ.txt");
    }

    std::string rar4(package::Rar4Writer::Names names)
    {
        // The writer lives in an inner block so that it is finished and closed before the file is
        // read back.
        const fs::path rar = m_dir.path() / "t.rar";
        {
            package::Rar4Writer w(rar, names);
            w.addDirectory("资料", 0);
            // The entries use backslash separators as stored in RAR4, while expectedTree uses
            // slashes, so the tool must convert them.
            for (const QString &n : m_names)
                w.addData("资料\\" + n.toStdString(), "content of " + n.toStdString(), 0);
            w.finish();
        }
        return testutil::readFile(rar);
    }

    testutil::TempDir m_dir;
    std::vector<QString> m_names;
};

} // namespace

TEST_F(ArchiveNamesTest, Rar4NamesWithoutTheUnicodeFlagAreAlwaysCodePage936)
{
    EXPECT_EQ(unpack(rar4(package::Rar4Writer::Names::Ansi), m_dir.path() / "ansi"), expectedTree(m_names));
}

TEST_F(ArchiveNamesTest, Rar4NamesUnderTheUnicodeFlagAreUnicode)
{
    EXPECT_EQ(unpack(rar4(package::Rar4Writer::Names::Unicode), m_dir.path() / "uni"), expectedTree(m_names));
}

TEST_F(ArchiveNamesTest, Rar5NamesAreUtf8ByTheFormat)
{
    std::vector<std::pair<std::string, std::string>> files;
    for (const QString &n : m_names)
        files.emplace_back("资料/" + n.toStdString(), "content of " + n.toStdString());
    EXPECT_EQ(unpack(pkgtest::rar5Stored(files), m_dir.path() / "five"), expectedTree(m_names));
}

TEST_F(ArchiveNamesTest, UnixMadeRar4NamesWithoutTheFlagKeepTheirUtf8)
{
    // The real archive's last entry was made on Unix: UTF-8 bytes, no flag.
    const auto tree = unpack(testutil::readFile(pkgtest::rarSample("rar4_unicode.rar")), m_dir.path() / "unix");
    // The name must arrive exactly once and unchanged, so UTF-8 bytes without the Unicode flag are
    // not reread as code page 936.
    EXPECT_EQ(tree.count("abcdefghijklmnopqrsテスト.txt"), 1u);
}
