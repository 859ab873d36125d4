// Manifests written from spreadsheet tables and back, by the authoring tool.

#include "PackageTestUtil.h"
#include "TestUtil.h"
#include "platform/CodePage.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// Single-quotes a path so that it survives the shell command line as one argument.
std::string q(const fs::path &p) { return "'" + p.string() + "'"; }

// Standard error is merged into standard output, so `out` holds the tool's error messages as well;
// it is cleared first because testutil::run may append to it.
int qvtp(const std::string &args, std::string *out = nullptr)
{
    if (out)
        out->clear();
    return testutil::run(std::string(QVTP_EXE) + " " + args + " 2>&1", out);
}

// The canonical column order, which the tests expect "table" to write back regardless of the
// input's order or letter case.
const QStringList kHeader{"RowID",    "ItemID",   "SubItemID", "PlayIndex", "FileType", "FilePath",
                          "PlayTime", "PlayFlag", "PlayDesc",  "PlayHint",  "Font"};

// Quotes a cell only when it holds a comma, quote, line break or tab, or starts or ends with a
// blank; inner quotes are doubled, so `a "b"` becomes `"a ""b"""`. Tabs are included because the
// tab-separated test reuses this quoting.
QString cell(const QString &v)
{
    if (!v.contains(u',') && !v.contains(u'"') && !v.contains(u'\n') && !v.contains(u'\t')
        && (v.isEmpty() || (v.front() != u' ' && v.back() != u' ')))
        return v;
    QString e = v;
    e.replace(QStringLiteral("\""), QStringLiteral("\"\""));
    return u'"' + e + u'"';
}

// Thirty records of every kind, with the values spreadsheets make hard:
// separators, quotes and line breaks inside cells, leading blanks, empty
// cells, Chinese throughout. Files named are created in `folder` when given.
std::vector<QStringList> thirtyRecords(const fs::path &folder)
{
    std::vector<QStringList> rows;
    rows.push_back({"1", "0 封面", "说明", "1", "2", "text\\cover.txt", "0", "0", "英语听说考试", "", ""});
    // Indexed by i % 7: for example, row 2 gets kind 5, whose FilePath is a phrase such as "准备 2
    // 秒" with PlayTime 2000, and row 7 gets kind 2, a text file.
    const int kinds[] = {2, 3, 5, 4, 0, 6, 1};
    for (int i = 2; i <= 30; ++i) {
        const int kind = kinds[i % 7];
        const QString n = QString::number(i);
        // Each third row (i % 3 == 0) gets PlayIndex with a leading blank, such as " 3", and each
        // fourth row an empty PlayFlag. ItemID parts run 1 for rows 2 to 9, 2 for 10 to 19, 3 for
        // 20 to 29 and 4 for 30.
        QStringList r{n, QStringLiteral("第%1部分").arg(1 + i / 10), QStringLiteral("%1-%2 题目, \"引号\"").arg(1 + i / 10).arg(i),
                      i % 3 ? n : QStringLiteral(" ") + n, QString::number(kind), QString(), QStringLiteral("0"),
                      i % 4 ? QStringLiteral("0") : QString(), QStringLiteral("第%1题：请听\n第二行").arg(i), QString(),
                      QString()};
        switch (kind) {
        case 2: r[5] = QStringLiteral("text\\t%1.txt").arg(i); break;
        case 3: r[5] = QStringLiteral("audio\\a%1.wav").arg(i); break;
        case 5: r[5] = QStringLiteral("准备 %1 秒").arg(i); r[6] = QString::number(i * 1000); break;
        case 4: r[5] = QStringLiteral("audio\\a%1.wav").arg(i); r[10] = QStringLiteral("text\\t%1.txt").arg(i); break;
        case 0:
            r[5] = QStringLiteral("audio\\a%1.wav").arg(i);
            r[9] = QStringLiteral("答案_%1.wav").arg(i);
            r[10] = QStringLiteral("text\\ref%1.txt").arg(i);
            break;
        case 6: r[5] = QStringLiteral("video\\v%1.wav").arg(i); break;
        case 1: r[5] = QStringLiteral("video\\v%1.wav").arg(i); r[9] = QStringLiteral("答案_%1.wav").arg(i); break;
        }
        rows.push_back(r);
    }
    // Creates the files named in FilePath and Font, with backslashes turned into slashes, so that
    // "check" finds them. Kind 5 is skipped because its FilePath is a phrase, not a file.
    if (!folder.empty()) {
        for (const QStringList &r : rows) {
            const int kind = r[4].toInt();
            for (int field : {5, 10}) {
                if (r[field].isEmpty() || kind == 5)
                    continue;
                const fs::path p = folder / QString(r[field]).replace(u'\\', u'/').toStdString();
                fs::create_directories(p.parent_path());
                testutil::writeFile(p, r[field].endsWith(QLatin1String(".wav")) ? pkgtest::silentWav() : "text");
            }
        }
    }
    return rows;
}

// Comma separated, with CRLF line ends and a UTF-8 byte order mark: the exact bytes that "table"
// is expected to write.
std::string canonicalCsv(const std::vector<QStringList> &rows)
{
    QString out = kHeader.join(u',') + QStringLiteral("\r\n");
    for (const QStringList &r : rows) {
        QStringList cells;
        for (const QString &v : r)
            cells << cell(v);
        out += cells.join(u',') + QStringLiteral("\r\n");
    }
    return "\xEF\xBB\xBF" + out.toStdString();
}

} // namespace

TEST(ManifestTableTest, ThirtyRowsRoundTripByteForByteAndPassTheCheck)
{
    testutil::TempDir dir;
    const fs::path test = dir.path() / "test";
    const std::string csv = canonicalCsv(thirtyRecords(test));
    testutil::writeFile(dir.path() / "t.csv", csv);
    std::string out;
    ASSERT_EQ(qvtp("manifest " + q(dir.path() / "t.csv") + " " + q(test / "information.xml"), &out), 0) << out;
    // The success message is checked exactly, which includes the record count of 30.
    EXPECT_EQ(out, "wrote 30 records to " + (test / "information.xml").string() + "\n");
    ASSERT_EQ(qvtp("table " + q(test / "information.xml") + " " + q(dir.path() / "back.csv"), &out), 0) << out;
    EXPECT_EQ(testutil::readFile(dir.path() / "back.csv"), csv);

    // The manifest is one the program runs without a complaint.
    EXPECT_EQ(qvtp("check " + q(test), &out), 0);
    EXPECT_EQ(out, "no problems found\n");

    // And the other way: a manifest made by the tool survives table and back.
    const std::string xml = testutil::readFile(test / "information.xml");
    ASSERT_EQ(qvtp("manifest " + q(dir.path() / "back.csv") + " " + q(dir.path() / "again.xml"), &out), 0);
    // The reverse round trip, manifest to table to manifest, must reproduce the XML byte for byte.
    EXPECT_EQ(testutil::readFile(dir.path() / "again.xml"), xml);
}

TEST(ManifestTableTest, SpreadsheetSavingsInGbkWithTabsAndShuffledHeadersReadTheSame)
{
    testutil::TempDir dir;
    const std::vector<QStringList> rows = thirtyRecords({});
    // Columns in another order and letter case, tab separated, GBK, with
    // the empty rows and trailing separators a spreadsheet leaves.
    const std::vector<int> order{4, 0, 10, 1, 2, 3, 5, 6, 7, 8, 9};
    QStringList header;
    for (int c : order)
        header << (c % 2 ? kHeader[c].toUpper() : kHeader[c].toLower());
    // The trailing tab on every line leaves an empty twelfth cell, which must be ignored rather
    // than refused as a value under no field.
    QString text = header.join(u'\t') + QStringLiteral("\t\r\n");
    for (const QStringList &r : rows) {
        QStringList cells;
        for (int c : order)
            cells << cell(r[c]);
        text += cells.join(u'\t') + QStringLiteral("\t\r\n");
    }
    // An all-empty row followed by a blank line, both of which must be skipped.
    text += QStringLiteral("\t\t\t\t\t\t\t\t\t\t\t\r\n\r\n");
    testutil::writeFile(dir.path() / "gbk.txt", platform::toAnsi(text));
    std::string out;
    ASSERT_EQ(qvtp("manifest " + q(dir.path() / "gbk.txt") + " " + q(dir.path() / "m.xml"), &out), 0) << out;
    ASSERT_EQ(qvtp("table " + q(dir.path() / "m.xml") + " " + q(dir.path() / "m.csv"), &out), 0) << out;
    EXPECT_EQ(testutil::readFile(dir.path() / "m.csv"), canonicalCsv(rows));

    // UTF-8 without a byte order mark, commas, LF line ends.
    std::string plain = canonicalCsv(rows).substr(3);
    std::erase(plain, '\r');
    testutil::writeFile(dir.path() / "plain.csv", plain);
    ASSERT_EQ(qvtp("manifest " + q(dir.path() / "plain.csv") + " " + q(dir.path() / "p.xml"), &out), 0) << out;
    // Both differently encoded inputs must produce byte-identical manifests.
    EXPECT_EQ(testutil::readFile(dir.path() / "p.xml"), testutil::readFile(dir.path() / "m.xml"));
}

TEST(ManifestTableTest, TablesThatCannotBeAManifestAreRefusedWithTheReason)
{
    testutil::TempDir dir;
    // Each refusal must exit with 1, leave no manifest behind and print "qvtp: <table path>: ";
    // only the reason after that prefix is returned.
    const auto attempt = [&](const std::string &csv) {
        testutil::writeFile(dir.path() / "t.csv", csv);
        std::string out;
        EXPECT_EQ(qvtp("manifest " + q(dir.path() / "t.csv") + " " + q(dir.path() / "m.xml"), &out), 1);
        EXPECT_FALSE(fs::exists(dir.path() / "m.xml"));
        const std::string prefix = "qvtp: " + (dir.path() / "t.csv").string() + ": ";
        EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
        return out.substr(prefix.size());
    };
    const std::string header = kHeader.join(u',').toStdString() + "\n";
    EXPECT_EQ(attempt("RowID,ItemID\n1,a\n"), "line 1: the field \"SubItemID\" has no column\n");
    // The header's final newline is cut off so that a twelfth column can be appended on the same
    // line.
    EXPECT_EQ(attempt(header.substr(0, header.size() - 1) + ",Comment\n"),
              "line 1, column 12: \"Comment\" is not a manifest field\n");
    // "rowid" matches "RowID" ignoring case, so the second occurrence, in column 2, is reported.
    EXPECT_EQ(attempt("rowid," + header), "line 1, column 2: \"RowID\" appears twice\n");
    // Rows are counted from the header as row 1, so the first data row is row 2.
    EXPECT_EQ(attempt(header + "x,1,a,1,2,t.txt,0,0,d,,\n"), "row 2: RowID \"x\" is not an integer\n");
    EXPECT_EQ(attempt(header + "1,1,a,1,2,t.txt,0,0,d,,,extra\n"), "row 2, column 12: a value under no field\n");
    // 101 characters, one over the 100-character limit that the message names.
    EXPECT_EQ(attempt(header + "1,1,a,1,2," + std::string(101, 'x') + ",0,0,d,,\n"),
              "row 2: FilePath is longer than 100 characters\n");
    EXPECT_EQ(attempt(""), "the table is empty: its first row must name the fields\n");
}
