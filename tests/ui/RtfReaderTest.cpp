#include "TestUtil.h"
#include "platform/Dialogs.h"
#include "platform/CodePage.h"
#include "ui/RtfReader.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFragment>
#include <gtest/gtest.h>

#include <random>

using testutil::TempDataHome;
using testutil::writeFile;

namespace {

// The fragments of a document: text with its character format.
std::vector<QTextFragment> fragments(const QTextDocument &doc)
{
    // Walks every fragment of every block, in order, and skips invalid ones.
    std::vector<QTextFragment> out;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid())
                out.push_back(it.fragment());
    return out;
}

// Matches the whole fragment text exactly, so callers must include trailing spaces, as "plain "
// does. A miss adds a non-fatal failure and returns a default fragment, so later expectations
// still run against a default format.
QTextFragment fragmentWith(const QTextDocument &doc, const QString &text)
{
    for (const QTextFragment &f : fragments(doc))
        if (f.text() == text)
            return f;
    ADD_FAILURE() << "no fragment " << text.toStdString();
    return {};
}

QString read(const std::string &rtf)
{
    QTextDocument doc;
    ui::readRtf(rtf, &doc);
    return doc.toPlainText();
}

// Returns "(no error)" when nothing is thrown, so a test can compare the message directly.
// Exceptions not derived from std::exception still propagate.
std::string message(const std::function<void()> &f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

} // namespace

// Covers font-table names decoded through each font's charset, colour-table indexes, group-scoped
// toggles and paragraph alignment.
TEST(RtfReaderTest, CharacterFormattingColoursAndParagraphsAreKept)
{
    const std::string rtf =
        "{\\rtf1\\ansi\\ansicpg936\\deff0{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce\\'cc\\'e5;}"
        "{\\f1\\froman\\fcharset0 Times New Roman;}}\n"
        "{\\colortbl ;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}\n"
        "{\\*\\generator Msftedit 5.41;}\\viewkind4\\uc1\\pard\\qc\\f1\\fs48 Title\\par\n"
        "\\pard\\f0\\fs24 plain {\\b bold} {\\i italic} {\\ul under}\\ulnone  {\\cf1 red}{\\cf2\\strike blue}\\par\n"
        "}";
    QTextDocument doc;
    ui::readRtf(rtf, &doc);
    // Three blocks: the two \par breaks plus the empty block after the last one.
    ASSERT_EQ(doc.blockCount(), 3);
    EXPECT_EQ(doc.begin().text(), "Title");
    EXPECT_EQ(doc.begin().blockFormat().alignment(), Qt::AlignHCenter);
    EXPECT_EQ(doc.begin().next().blockFormat().alignment(), Qt::AlignLeft);
    EXPECT_EQ(doc.begin().next().text(), "plain bold italic under redblue");

    const QTextCharFormat title = fragmentWith(doc, "Title").charFormat();
    EXPECT_EQ(title.fontFamilies().toStringList(), QStringList{"Times New Roman"});
    // \fs counts half-points: \fs48 gives 24 pt, and \fs24 below gives 12 pt.
    EXPECT_DOUBLE_EQ(title.fontPointSize(), 24.0);
    const QTextCharFormat plain = fragmentWith(doc, "plain ").charFormat();
    // The f0 name is written as hex bytes and is decoded through the font's charset.
    EXPECT_EQ(plain.fontFamilies().toStringList(), QStringList{QStringLiteral("宋体")});
    EXPECT_DOUBLE_EQ(plain.fontPointSize(), 12.0);
    EXPECT_EQ(plain.fontWeight(), QFont::Normal);
    EXPECT_EQ(fragmentWith(doc, "bold").charFormat().fontWeight(), QFont::Bold);
    EXPECT_TRUE(fragmentWith(doc, "italic").charFormat().fontItalic());
    // "bold" is checked for italic because it comes right before the \i group; closing a group
    // must restore the previous format.
    EXPECT_FALSE(fragmentWith(doc, "bold").charFormat().fontItalic()) << "group end restores the format";
    EXPECT_TRUE(fragmentWith(doc, "under").charFormat().fontUnderline());
    EXPECT_EQ(fragmentWith(doc, "red").charFormat().foreground().color(), QColor(255, 0, 0));
    const QTextCharFormat blue = fragmentWith(doc, "blue").charFormat();
    EXPECT_EQ(blue.foreground().color(), QColor(0, 0, 255));
    EXPECT_TRUE(blue.fontStrikeOut());
}

// Sizes are in twips, 20 per point: \sb240 → 12 pt, \sa120 → 6 pt, \li720 → 36 pt, \fi-360 → -18
// pt.
TEST(RtfReaderTest, ParagraphSpacingAndIndentsAreKept)
{
    QTextDocument doc;
    ui::readRtf("{\\rtf1 \\pard\\sb240\\sa120\\li720\\fi-360 first\\par\\pard plain\\par}", &doc);
    const QTextBlockFormat first = doc.begin().blockFormat();
    EXPECT_DOUBLE_EQ(first.topMargin(), 12.0);
    EXPECT_DOUBLE_EQ(first.bottomMargin(), 6.0);
    EXPECT_DOUBLE_EQ(first.leftMargin(), 36.0);
    EXPECT_DOUBLE_EQ(first.textIndent(), -18.0);
    const QTextBlockFormat second = doc.begin().next().blockFormat();
    EXPECT_EQ(doc.begin().next().text(), "plain");
    EXPECT_DOUBLE_EQ(second.topMargin(), 0.0) << "\\pard resets the paragraph";
    EXPECT_DOUBLE_EQ(second.leftMargin(), 0.0);
}

TEST(RtfReaderTest, HexBytesFollowTheFontsCodePageAndUnicodeSkipsItsFallback)
{
    // GBK bytes under a Chinese font; \ansicpg as the fallback.
    EXPECT_EQ(read("{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0\\fnil\\fcharset134 SimSun;}}\\f0 \\'c4\\'e3\\'ba\\'c3}"),
              QStringLiteral("你好"));
    // Under \ansicpg1252 the single hex byte becomes the accented letter the expectation shows.
    EXPECT_EQ(read("{\\rtf1\\ansi\\ansicpg1252 caf\\'e9}"), QStringLiteral("café"));
    // Without \ansicpg the machine's ANSI code page (CP936) applies.
    EXPECT_EQ(read("{\\rtf1\\ansi \\'d6\\'d0\\'ce\\'c4}"), QStringLiteral("中文"));
    // \uN is followed by \ucN fallback bytes, which are not shown, whether
    // they are literal characters or \'hh escapes.
    EXPECT_EQ(read("{\\rtf1\\uc1\\u20320?\\u22909?}"), QStringLiteral("你好"));
    EXPECT_EQ(read("{\\rtf1\\uc2\\u20320\\'c4\\'e3 x}"), QStringLiteral("你 x"));
    EXPECT_EQ(read("{\\rtf1\\uc0\\u65 B}"), QStringLiteral("AB"));
    // Negative values have 65536 added: -3 becomes 65533, which is U+FFFD.
    EXPECT_EQ(read("{\\rtf1 \\u-3?}"), QString(QChar(0xFFFD)));
    // A surrogate pair written as two \u.
    EXPECT_EQ(read("{\\rtf1 \\u-10179?\\u-8704?}"), QString::fromUtf8("\xF0\x9F\x98\x80"));
    // The space after \tab is its delimiter, so the tab is followed directly by f.
    EXPECT_EQ(read("{\\rtf1 a\\{b\\}c\\\\d\\~e\\tab f}"), QStringLiteral("a{b}c\\d e\tf")) << "toPlainText shows the no-break space as a blank";
    // Confirms that \~ yields exactly one character even though toPlainText shows it as a blank.
    EXPECT_EQ(read("{\\rtf1 \\~}").size(), 1);
}

TEST(RtfReaderTest, DestinationsThatShowNothingAreSkipped)
{
    // Info, stylesheet, starred unknown and picture groups produce no text. In a field only the
    // result is shown, not the instruction.
    EXPECT_EQ(read("{\\rtf1{\\info{\\title Secret}{\\author Me}}{\\stylesheet{\\s0 Normal;}}"
                   "{\\*\\unknowndest hidden {nested}}{\\pict\\pngblip 89504e47}"
                   "{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt shown}} text}"),
              "shown text");
    // Text after the document's closing brace is not part of it.
    EXPECT_EQ(read(std::string("{\\rtf1 body}\r\n\0\0garbage", 23)), "body");
}

TEST(RtfReaderTest, MalformedInputEndsWithTextOrAClearErrorNeverACrash)
{
    // Input must begin with the {\rtf header; "{\rtfx}" is rejected.
    EXPECT_EQ(message([] { (void)read("plain text"); }), "Not an RTF document");
    EXPECT_EQ(message([] { (void)read("{\\rtfx}"); }), "Not an RTF document");
    // Deep nesting is reported as an error rather than recursing without bound.
    EXPECT_EQ(message([] { (void)read("{\\rtf1 " + std::string(5000, '{') + "x"); }), "RTF groups nested too deeply");
    // Unclosed groups, stray closing braces, truncated escapes.
    EXPECT_EQ(read("{\\rtf1 {\\b open"), "open");
    EXPECT_EQ(read("{\\rtf1 a}}}}"), "a");
    EXPECT_EQ(read("{\\rtf1 a\\'"), "a");
    // A hex escape with one digit keeps that digit as text, while a bare \' is dropped.
    EXPECT_EQ(read("{\\rtf1 a\\'4"), "a4");
    // Out-of-range or negative parameters are ignored, and only the text survives.
    EXPECT_EQ(read("{\\rtf1 \\fs99999999999999999 big\\cf-5 x\\f-7 y\\uc99999 z}"), "bigxyz");

    const std::string good =
        "{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0\\fnil\\fcharset134 \\'cb\\'ce;}}{\\colortbl;\\red1\\green2\\blue3;}"
        "\\f0\\fs32\\cf1 \\'c4\\'e3{\\b\\u20320? x}\\par\\qc y}";
    // The fixed seed repeats the same 500 damaged inputs on every run. Changes start at index 5,
    // which keeps the "{\rtf" prefix so most cases get past the header check.
    std::mt19937 rng(11);
    for (int i = 0; i < 500; ++i) {
        std::string bytes = good;
        for (int k = 0; k < 4; ++k)
            bytes[5 + rng() % (bytes.size() - 5)] = static_cast<char>(rng() % 256);
        // Every fourth case is also truncated to a length between 5 and one less than its size.
        if (i % 4 == 0)
            bytes.resize(5 + rng() % (bytes.size() - 5));
        QTextDocument doc;
        try {
            // Only ERtfError is tolerated, so any other exception fails the test.
            ui::readRtf(bytes, &doc);
        } catch (const ui::ERtfError &) {
        }
    }
}

TEST(RtfReaderTest, MemosLoadRtfWithFormattingAndOtherFilesAsText)
{
    // Files are written under the temporary drive C, and the loaders are then given Windows paths.
    // GBK.TXT below finds gbk.txt regardless of case.
    TempDataHome home;
    const auto tank = home.driveC() / "testtank";
    writeFile(tank / "a.rtf", "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 {\\b Hello}\\par world}");
    // The text is stored in the ANSI code page with CRLF line ends, and the load must decode it
    // back.
    writeFile(tank / "gbk.txt", platform::toAnsi(QStringLiteral("第一题\r\n请朗读")));
    writeFile(tank / "bom.txt", "\xEF\xBB\xBFline");
    // 3000 open braces make the RTF unreadable. Adding a NUL byte in deepnul.rtf means it cannot
    // fall back to text either.
    writeFile(tank / "deep.rtf", "{\\rtf1 " + std::string(3000, '{') + "z");
    writeFile(tank / "deepnul.rtf", "{\\rtf1 " + std::string(3000, '{') + std::string("\0z", 2));

    QTextEdit memo;
    // Seeds the memo with text so the test can show that a load replaces it.
    memo.setPlainText("mmoContentMemo");
    ui::loadRichMemo(&memo, QStringLiteral("c:\\testtank\\a.rtf"));
    // \par becomes a newline in the memo's plain text.
    EXPECT_EQ(memo.toPlainText(), "Hello\nworld");
    EXPECT_EQ(fragmentWith(*memo.document(), "Hello").charFormat().fontWeight(), QFont::Bold);

    ui::loadRichMemo(&memo, QStringLiteral("c:\\testtank\\GBK.TXT"));
    // CRLF comes back as a single newline.
    EXPECT_EQ(memo.toPlainText(), QStringLiteral("第一题\n请朗读"));
    // RTF that cannot be read is shown as its text; with bytes that are not
    // text either, the load fails.
    ui::loadRichMemo(&memo, QStringLiteral("c:\\testtank\\deep.rtf"));
    EXPECT_TRUE(memo.toPlainText().startsWith("{\\rtf1 {{{"));
    EXPECT_EQ(message([&] { ui::loadRichMemo(&memo, QStringLiteral("c:\\testtank\\deepnul.rtf")); }),
              "Failed to Load Stream");
    // The failed load leaves the memo empty rather than keeping the previous text.
    EXPECT_EQ(memo.toPlainText(), "");
    EXPECT_EQ(message([&] { ui::loadRichMemo(&memo, QStringLiteral("c:\\testtank\\none.txt")); }),
              "Cannot open file \"c:\\testtank\\none.txt\". No such file or directory");
    EXPECT_EQ(memo.toPlainText(), "") << "the memo is emptied before the load";

    QPlainTextEdit answer;
    ui::loadPlainMemo(&answer, QStringLiteral("c:\\testtank\\bom.txt"));
    // The UTF-8 byte order mark is not shown.
    EXPECT_EQ(answer.toPlainText(), "line");
    ui::loadPlainMemo(&answer, QStringLiteral("c:\\testtank\\a.rtf"));
    EXPECT_TRUE(answer.toPlainText().startsWith("{\\rtf1")) << "the answer box shows any file as text";
    // A directory path fails with the system's error text appended.
    EXPECT_EQ(message([&] { ui::loadPlainMemo(&answer, QStringLiteral("c:\\testtank")); }),
              "Cannot open file \"c:\\testtank\". Is a directory");
}
