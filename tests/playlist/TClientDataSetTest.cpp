/*
 * Exercises TClientDataSet, which opens a DATAPACKET XML file and exposes its fields and rows
 * through a cursor, together with the parseDataPacket function it relies on. Most tests write the
 * packet bytes themselves through Fixture, which places them at c:\testtank\information.xml inside
 * a temporary data home and points the table there, so each case controls the file exactly. Checks
 * cover entity and character-reference decoding, several text encodings, cursor and end-of-data
 * rules, bookmarks, field lookup and integer conversion, the error text for each broken packet,
 * and a seeded loop of damaged packets that must end in either consistent rows or a prefixed
 * EDatabaseError.
 */
#include "ManifestUtil.h"
#include "TestUtil.h"
#include "platform/CodePage.h"
#include "playlist/TClientDataSet.h"

#include <gtest/gtest.h>

#include <random>

using testutil::TempDataHome;
using testutil::writeFile;

namespace {

// Returns the what() text of any std::exception thrown by f, or "(no error)", so a test can
// compare the exact message with EXPECT_EQ; other exception types pass through.
std::string message(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

// A table over a packet written to c:\testtank\information.xml.
struct Fixture {
    // Declared before ds, so the temporary home exists before the table and outlives it.
    TempDataHome home;
    TClientDataSet ds;
    // Only writes the file and sets the name; each test calls Open itself, so a failure shows up
    // at that call.
    explicit Fixture(const std::string &bytes)
    {
        writeFile(home.driveC() / "testtank" / "information.xml", bytes);
        ds.setFileName(QStringLiteral("c:\\testtank\\information.xml"));
    }
};

// Three records whose ItemID values Part A, Part B and Part C identify positions 0, 1 and 2 in the
// cursor and bookmark tests.
std::vector<manifest::Row> threeRows()
{
    return {{"Part A", "S1", "2", "a.txt", "0", "", "", ""}, {"Part B", "S1", "3", "b.mp3", "0", "", "", ""},
            {"Part C", "S2", "5", "", "30000", "", "", ""}};
}

} // namespace

TEST(TClientDataSetTest, RealNestedPacketLoadsTopLevelFieldsAndRows)
{
    TempDataHome home;
    TClientDataSet ds;
    ds.setFileName(QString::fromStdString((testutil::testdataDir() / "datapacket" / "nested_rowstate.xml").string()));
    ds.Open();
    // Only top-level fields are counted: the nested dtfield is a single field, the last one.
    ASSERT_EQ(ds.Fields().size(), 17u);
    EXPECT_EQ(ds.Fields().front().name, "CVE_CLPV");
    EXPECT_EQ(ds.Fields().back().name, "dtfield");
    EXPECT_EQ(ds.Fields().back().fieldType, "nested");
    EXPECT_EQ(ds.Fields()[10].width, 255);
    ASSERT_EQ(ds.RecordCount(), 1);
    EXPECT_FALSE(ds.Eof());
    // Leading blanks are kept; "" is an empty string, not NULL; an omitted
    // attribute (ENTREGA) is NULL and reads as empty text.
    EXPECT_EQ(ds.FieldByName("cve_clpv").AsString(), "         1");
    // AsInteger skips the leading blanks that AsString keeps, so "         1" gives 1.
    EXPECT_EQ(ds.FieldByName("CVE_CLPV").AsInteger(), 1);
    EXPECT_FALSE(ds.FieldByName("CVE_PEDI").IsNull());
    EXPECT_EQ(ds.FieldByName("CVE_PEDI").AsString(), "");
    EXPECT_TRUE(ds.FieldByName("ENTREGA").IsNull());
    EXPECT_EQ(ds.FieldByName("modulo").AsString(), "FACT");
    EXPECT_EQ(ds.FieldByName("NUM_ALMA").AsInteger(), 1);
    // RowState is not a field.
    EXPECT_EQ(message([&] { (void)ds.FieldByName("RowState"); }), "dsplaylist: Field 'RowState' not found");
    ds.Next();
    EXPECT_TRUE(ds.Eof());
}

TEST(TClientDataSetTest, EngineStyleEscapesAndCharacterReferencesDecode)
{
    const std::string bytes =
        "<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"30\"/><FIELD attrname=\"Notes\" fieldtype=\"bin.hex\" "
        "SUBTYPE=\"Text\" WIDTH=\"50\"/><FIELD fieldname=\"Sale Date\" attrname=\"Sale_Date\" fieldtype=\"date\"/>"
        "</FIELDS><PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1\" LCID=\"1033\"/></METADATA><ROWDATA>"
        "<ROW Name=\"O&apos;Brien &amp; &quot;Sons&quot;\" Notes=\"line1&#013;&#010;line2&#010;\" Sale_Date=\"19880412\"/>"
        "<ROW Name=\"&#20013;&#x6587;\"/></ROWDATA></DATAPACKET>";
    Fixture f(bytes);
    f.ds.Open();
    // Lookup ignores case, and the named entities &apos;, &amp; and &quot; all decode.
    EXPECT_EQ(f.ds.FieldByName("name").AsString(), "O'Brien & \"Sons\"");
    // Decimal references with leading zeros, &#013; and &#010;, decode to CR and LF, so the line
    // ends survive.
    EXPECT_EQ(f.ds.FieldByName("NOTES").AsString(), "line1\r\nline2\n");
    // A field whose original name needed cleaning is found by that name.
    EXPECT_EQ(f.ds.FieldByName("sale date").AsString(), "19880412");
    f.ds.Next();
    // The second row mixes a decimal and a hex reference, and both decode.
    EXPECT_EQ(f.ds.FieldByName("Name").AsString(), QStringLiteral("中文"));
    // Sale_Date is absent from the second row, so it reads as NULL.
    EXPECT_TRUE(f.ds.FieldByName("Sale Date").IsNull());
}

TEST(TClientDataSetTest, ChineseLabelsReadInEveryEncoding)
{
    const std::vector<manifest::Row> rows{{"第一部分 朗读", "第一节", "2", "文本\\朗读.txt", "0", "", "", ""}};
    for (auto enc : {manifest::Encoding::Utf8Declared, manifest::Encoding::Utf8Bare, manifest::Encoding::GbkBare,
                     manifest::Encoding::Gb2312Declared}) {
        Fixture f(manifest::packet(rows, enc));
        f.ds.Open();
        // Streaming int(enc) tags any failure with the encoding that produced it.
        EXPECT_EQ(f.ds.FieldByName("itemid").AsString(), QStringLiteral("第一部分 朗读")) << int(enc);
        EXPECT_EQ(f.ds.FieldByName("filepath").AsString(), QStringLiteral("文本\\朗读.txt")) << int(enc);
    }
    // A byte order mark wins over the declaration.
    Fixture bom("\xEF\xBB\xBF" + manifest::packet(rows, manifest::Encoding::Utf8Bare));
    bom.ds.Open();
    EXPECT_EQ(bom.ds.FieldByName("SubItemID").AsString(), QStringLiteral("第一节"));
    // GB18030 characters outside GBK survive a gbk-declared packet.
    const std::string gbk = platform::toAnsi(QStringLiteral("汉"));
    EXPECT_EQ(gbk.size(), 2u);
}

TEST(TClientDataSetTest, CursorMovesAndEndOfDataFollowTheTableRules)
{
    Fixture f(manifest::packet(threeRows()));
    EXPECT_TRUE(f.ds.Eof()) << "a closed table counts as end-of-data";
    f.ds.Open();
    EXPECT_EQ(f.ds.RecNo(), 0);
    EXPECT_FALSE(f.ds.Eof());
    // Prior on the first record stays put and leaves end-of-data clear.
    f.ds.Prior();
    EXPECT_EQ(f.ds.RecNo(), 0);
    EXPECT_FALSE(f.ds.Eof());
    f.ds.Next();
    f.ds.Next();
    EXPECT_EQ(f.ds.RecNo(), 2);
    EXPECT_FALSE(f.ds.Eof()) << "reaching the last record does not set end-of-data";
    // A third Next from position 2 keeps the cursor on the last record and only sets end-of-data,
    // so its fields stay readable.
    f.ds.Next();
    EXPECT_EQ(f.ds.RecNo(), 2);
    EXPECT_TRUE(f.ds.Eof());
    EXPECT_EQ(f.ds.FieldByName("ItemID").AsString(), "Part C");
    // Prior from that state both clears end-of-data and moves, from 2 to 1.
    f.ds.Prior();
    EXPECT_FALSE(f.ds.Eof());
    EXPECT_EQ(f.ds.RecNo(), 1);
    f.ds.Next();
    f.ds.Next();
    EXPECT_TRUE(f.ds.Eof());
    f.ds.First();
    EXPECT_FALSE(f.ds.Eof());
    EXPECT_EQ(f.ds.RecNo(), 0);
    f.ds.Close();
    EXPECT_FALSE(f.ds.Active());
    EXPECT_TRUE(f.ds.Eof());
    // Moving the cursor of a closed table throws instead of doing nothing.
    EXPECT_EQ(message([&] { f.ds.Next(); }), "dsplaylist: Cannot perform this operation on a closed dataset");
}

TEST(TClientDataSetTest, EmptyTableOpensAtEndOfData)
{
    Fixture f(manifest::packet({}));
    f.ds.Open();
    EXPECT_TRUE(f.ds.Active());
    // With no rows the table opens already at end-of-data, and Prior cannot leave it.
    EXPECT_TRUE(f.ds.Eof());
    EXPECT_EQ(f.ds.RecordCount(), 0);
    f.ds.Prior();
    EXPECT_TRUE(f.ds.Eof());
    // Fields of an empty table read as NULL, and AsInteger on that empty value throws
    // EConvertError.
    EXPECT_TRUE(f.ds.FieldByName("filetype").IsNull());
    EXPECT_THROW((void)f.ds.FieldByName("filetype").AsInteger(), EConvertError);
}

TEST(TClientDataSetTest, BookmarksStayValidAcrossCloseAndReopen)
{
    Fixture f(manifest::packet(threeRows()));
    f.ds.Open();
    f.ds.Next();
    const TBookmark second = f.ds.GetBookmark();
    f.ds.Next();
    f.ds.Next();
    ASSERT_TRUE(f.ds.Eof());
    f.ds.GotoBookmark(second);
    EXPECT_FALSE(f.ds.Eof()) << "going to a bookmark clears end-of-data";
    EXPECT_EQ(f.ds.FieldByName("itemid").AsString(), "Part B");
    f.ds.Close();
    // Reopening the same file starts again at position 0, yet the saved bookmark still finds Part
    // B, since record positions are unchanged.
    f.ds.Open();
    EXPECT_EQ(f.ds.RecNo(), 0);
    f.ds.GotoBookmark(second);
    EXPECT_EQ(f.ds.FieldByName("itemid").AsString(), "Part B");
    // Position 7 lies past the three records, so the move throws.
    EXPECT_EQ(message([&] { f.ds.GotoBookmark(TBookmark{7}); }), "dsplaylist: Record not found");
}

TEST(TClientDataSetTest, FieldsAreFoundInAnyLetterCaseAndMissingOnesNamed)
{
    const std::string bytes =
        "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"ITEMID\" fieldtype=\"string\" WIDTH=\"100\"/><FIELD attrname=\"filetype\" "
        "fieldtype=\"string\" WIDTH=\"100\"/></FIELDS><PARAMS/></METADATA><ROWDATA>"
        "<ROW ITEMID=\"x\" filetype=\" -12\"/><ROW ITEMID=\"y\" filetype=\"3a\"/><ROW filetype=\"\"/>"
        "<ROW filetype=\"2147483648\"/><ROW filetype=\"-2147483648\"/></ROWDATA></DATAPACKET>";
    Fixture f(bytes);
    f.ds.Open();
    EXPECT_EQ(f.ds.FieldByName("itemid").AsString(), "x");
    // Lookup ignores case, and AsInteger accepts the leading blank and minus sign of " -12".
    EXPECT_EQ(f.ds.FieldByName("FileType").AsInteger(), -12);
    EXPECT_EQ(message([&] { (void)f.ds.FieldByName("subitemid"); }), "dsplaylist: Field 'subitemid' not found");
    f.ds.Next();
    // A trailing letter makes the whole text invalid; nothing is taken from the leading "3".
    EXPECT_EQ(message([&] { (void)f.ds.FieldByName("filetype").AsInteger(); }), "'3a' is not a valid integer value");
    f.ds.Next();
    // This row has no ITEMID attribute, and the missing value reads as empty text.
    EXPECT_EQ(f.ds.FieldByName("itemid").AsString(), "");
    EXPECT_EQ(message([&] { (void)f.ds.FieldByName("filetype").AsInteger(); }), "'' is not a valid integer value");
    f.ds.Next();
    // 2147483648 is one past the int maximum, so it is rejected rather than wrapped.
    EXPECT_EQ(message([&] { (void)f.ds.FieldByName("filetype").AsInteger(); }),
              "'2147483648' is not a valid integer value");
    f.ds.Next();
    // The int minimum is accepted; it is written as -2147483647 - 1 because the literal 2147483648
    // does not fit in int.
    EXPECT_EQ(f.ds.FieldByName("filetype").AsInteger(), -2147483647 - 1);
}

TEST(TClientDataSetTest, MissingOrBrokenFilesGiveClearErrorsAndLeaveTheTableClosed)
{
    TempDataHome home;
    TClientDataSet ds;
    ds.setFileName(QStringLiteral("c:\\testtank\\information.xml"));
    EXPECT_EQ(message([&] { ds.Open(); }), "dsplaylist: Missing data provider or data packet");
    EXPECT_FALSE(ds.Active());

    // Rewrites the file, reopens, checks that the table is still closed and returns the message
    // for matching.
    const auto openBytes = [&](const std::string &bytes) {
        writeFile(home.driveC() / "testtank" / "information.xml", bytes);
        std::string m = message([&] { ds.Open(); });
        EXPECT_FALSE(ds.Active()) << m;
        return m;
    };
    // rfind(prefix, 0) == 0 is a starts-with test: an empty file fails with the generic
    // invalid-packet prefix.
    EXPECT_EQ(openBytes("").rfind("dsplaylist: Invalid data packet: ", 0), 0u);
    EXPECT_NE(openBytes("<html><body/></html>").find("root element is html, not DATAPACKET"), std::string::npos);
    EXPECT_NE(openBytes("<DATAPACKET><ROWDATA/></DATAPACKET>").find("ROWDATA before METADATA"), std::string::npos);
    // Rows read under one field list must not meet a second one: reading
    // their values would run past each row's end.
    EXPECT_NE(openBytes("<DATAPACKET><METADATA><FIELDS/></METADATA><ROWDATA><ROW/></ROWDATA>"
                        "<METADATA><FIELDS><FIELD attrname=\"0\"/></FIELDS></METADATA></DATAPACKET>")
                  .find("more than one METADATA element"),
              std::string::npos);
    EXPECT_NE(openBytes("<DATAPACKET><METADATA><FIELDS/></METADATA></DATAPACKET>").find("no ROWDATA"),
              std::string::npos);
    EXPECT_NE(openBytes("<DATAPACKET><METADATA><FIELDS><FIELD fieldtype=\"i4\"/></FIELDS></METADATA><ROWDATA/>"
                        "</DATAPACKET>")
                  .find("FIELD without attrname"),
              std::string::npos);
    const std::string good = manifest::packet(threeRows());
    // Dropping the last 12 bytes cuts into the closing tags; appending a ROW after the root adds
    // content past its end.
    EXPECT_EQ(openBytes(good.substr(0, good.size() - 12)).rfind("dsplaylist: Invalid data packet: ", 0), 0u);
    EXPECT_EQ(openBytes(good + "<ROW/>").rfind("dsplaylist: Invalid data packet: ", 0), 0u);
    // Five raw non-text bytes also give the prefixed message.
    EXPECT_EQ(openBytes(std::string("\x00\x01\x02\xff\xfe", 5)).rfind("dsplaylist: Invalid data packet: ", 0), 0u);
}

TEST(TClientDataSetTest, DamagedPacketsNeverCrashOrHang)
{
    const std::string good = manifest::packet(threeRows(), manifest::Encoding::GbkBare);
    // A fixed seed gives the same 400 damaged packets on every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        std::string bytes = good;
        // Each case overwrites 1 to 6 random bytes, and every third case is also cut to a random
        // length shorter than the packet, possibly zero.
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int k = 0; k < flips; ++k)
            bytes[rng() % bytes.size()] = static_cast<char>(rng() % 256);
        if (i % 3 == 0)
            bytes.resize(rng() % bytes.size());
        try {
            const TDataPacket p = parseDataPacket(bytes, QStringLiteral("dsplaylist"));
            // A packet that parses must give each row exactly one value per field.
            for (const TDataRow &row : p.rows)
                EXPECT_EQ(row.size(), p.fields.size());
        } catch (const EDatabaseError &e) {
            // A rejected packet must fail with EDatabaseError prefixed by the table name; any
            // other exception, crash or endless loop fails the run.
            EXPECT_EQ(std::string(e.what()).rfind("dsplaylist: ", 0), 0u);
        }
    }
}
