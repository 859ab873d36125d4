/*
 * Checks answerTasks and rtfPlainText. answerTasks reads a run folder's information.xml manifest
 * and turns each row naming an answer recording into an AnswerTask with its kind, reference file
 * and reference text. rtfPlainText turns RTF passages into plain text. The kind follows from the
 * text that earlier rows leave on the screen: a passage gives Reading, a model answer gives
 * Answering, and no usable text gives Unreferenced. A missing or broken manifest throws
 * ScoringError.
 */
#include "scoring/RunReferences.h"
#include "scoring/ScoringError.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace scoring;

namespace {

// Makes the parent folders first. ASSERT_TRUE in a void helper only returns from the helper on
// failure.
void writeText(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A manifest row with the fields the runner reads; names in mixed case as
// authoring tools write them.
QByteArray row(int type, const char *path, const char *hint, const char *font)
{
    // PlayHint becomes the task's answer file, so an empty hint gives no task.
    return QByteArray("<ROW ITEMID=\"I\" SubItemID=\"S\" filetype=\"") + QByteArray::number(type) +
           "\" FilePath=\"" + path + "\" PlayTime=\"0\" PlayHint=\"" + hint + "\" Font=\"" + font + "\"/>";
}

QByteArray manifest(const QList<QByteArray> &rows)
{
    // Declares each column as a string in the FIELDS list before the rows.
    QByteArray x = "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>";
    for (const char *f : {"ITEMID", "SubItemID", "filetype", "FilePath", "PlayTime", "PlayHint", "Font"})
        x += QByteArray("<FIELD attrname=\"") + f + "\" fieldtype=\"string\" WIDTH=\"100\"/>";
    x += "</FIELDS></METADATA><ROWDATA>";
    for (const QByteArray &r : rows)
        x += r;
    return x + "</ROWDATA></DATAPACKET>";
}

} // namespace

TEST(RunReferencesTest, TheShippedSampleReadsItsPassageAndAnswersItsRolePlay)
{
    const std::vector<AnswerTask> tasks = answerTasks(QUENVAR_SOURCE_DIR "/assets/sample");
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[0].answerFile, QStringLiteral("第1部分_朗读.wav"));
    EXPECT_EQ(tasks[0].kind, TaskKind::Reading);
    // Reference paths keep the manifest's own spelling, backslashes included.
    EXPECT_EQ(tasks[0].referenceFile, QStringLiteral("text\\passage1_ref.txt"));
    EXPECT_TRUE(tasks[0].reference.startsWith(QStringLiteral("Every spring, the students")));
    EXPECT_EQ(tasks[1].answerFile, QStringLiteral("第2部分_问题1.wav"));
    EXPECT_EQ(tasks[1].kind, TaskKind::Answering);
    EXPECT_TRUE(tasks[1].reference.startsWith(QStringLiteral("We are going to the Science Museum")));
    EXPECT_EQ(tasks[2].kind, TaskKind::Answering);
    // The retelling follows a video and a preparation: no text on the screen.
    EXPECT_EQ(tasks[3].answerFile, QStringLiteral("第3部分_复述.wav"));
    EXPECT_EQ(tasks[3].kind, TaskKind::Unreferenced);
    EXPECT_TRUE(tasks[3].reference.isEmpty());
}

TEST(RunReferencesTest, EachRecordKindLeavesTheRightTextOnTheScreen)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    // An RTF passage with a GBK code page, font and colour tables, bold text and a \* destination;
    // only the text and the paragraph breaks should remain.
    writeText(root + "/Texts/Passage.rtf",
              "{\\rtf1\\ansi\\ansicpg936{\\fonttbl{\\f0 Times;}{\\f1 \\'cb\\'ce\\'cc\\'e5;}}{\\colortbl;\\red0\\green0\\blue0;}"
              "\\pard\\f1 \\'c0\\'ca\\'b6\\'c1\\par\\f0 Tom reads \\b books\\b0  at home.\\par{\\*\\generator x;}}");
    writeText(root + "/text/q1.txt", "What do you like?\n（你喜欢什么？）");
    writeText(root + "/text/a1.txt", "I like reading books at home.\n（我喜欢在家看书。）");
    writeText(root + "/text/read_ref.txt", "Tom reads books at home.");
    writeText(root + "/text/chinese.txt", "只有中文");
    // Of the seven rows with a PlayHint, the one whose filetype is not a number gives no task,
    // which leaves six.
    writeText(root + "/information.xml",
              manifest({row(2, "texts\\passage.rtf", "", ""),    // on the screen: the passage
                        row(5, "prepare", "", ""),
                        row(1, "video\\clip.mp4", "v1.wav", ""), // reads the passage with a clip
                        row(0, "a.mp3", "r1.wav", "text\\read_ref.txt"), // the passage again: reading
                        row(4, "q.mp3", "", "text\\q1.txt"),     // a question on the screen
                        row(0, "a.mp3", "a1.wav", "text\\a1.txt"), // a model answer: answering
                        row(9, "a.mp3", "a2.wav", "text\\missing.txt"), // unknown kind repeats the last
                        row(0, "a.mp3", "a3.wav", "text\\chinese.txt"),
                        row(6, "v.mp4", "", ""),
                        row(1, "video\\clip.mp4", "v2.wav", ""), // after a video: nothing to read
                        QByteArray("<ROW filetype=\"x\" PlayHint=\"skipped.wav\"/>"),
                        row(0, "a.mp3", "", "text\\a1.txt")}));  // no answer file: nothing to score

    const std::vector<AnswerTask> tasks = answerTasks(root.toStdString());
    ASSERT_EQ(tasks.size(), 6u);
    EXPECT_EQ(tasks[0].answerFile, QStringLiteral("v1.wav"));
    EXPECT_EQ(tasks[0].kind, TaskKind::Reading);
    // The passage is found although the manifest spells its path in lower case with backslashes.
    EXPECT_EQ(tasks[0].referenceFile, QStringLiteral("texts\\passage.rtf"));
    // The code-page bytes come out as Chinese and each \par becomes a newline; the font table,
    // colour table, bold and generator group leave nothing.
    EXPECT_EQ(tasks[0].reference, QStringLiteral("朗读\nTom reads books at home.\n"));
    EXPECT_EQ(tasks[1].kind, TaskKind::Reading);
    EXPECT_EQ(tasks[2].answerFile, QStringLiteral("a1.wav"));
    EXPECT_EQ(tasks[2].kind, TaskKind::Answering);
    EXPECT_EQ(tasks[3].answerFile, QStringLiteral("a2.wav"));
    // The text file is missing, so there is nothing to score against.
    EXPECT_EQ(tasks[3].kind, TaskKind::Unreferenced);
    EXPECT_EQ(tasks[4].answerFile, QStringLiteral("a3.wav"));
    // A Chinese-only text cleans to nothing.
    EXPECT_EQ(tasks[4].kind, TaskKind::Unreferenced);
    EXPECT_EQ(tasks[5].answerFile, QStringLiteral("v2.wav"));
    // After the video row, no passage is left on the screen.
    EXPECT_EQ(tasks[5].kind, TaskKind::Unreferenced);
}

TEST(RunReferencesTest, AMissingOrBrokenManifestIsAClearError)
{
    QTemporaryDir dir;
    // There is no information.xml at all.
    EXPECT_THROW((void)answerTasks(dir.path().toStdString()), ScoringError);
    // The XML is cut off inside a row.
    writeText(dir.path() + "/information.xml", "<DATAPACKET><ROWDATA><ROW");
    EXPECT_THROW((void)answerTasks(dir.path().toStdString()), ScoringError);
}

TEST(RunReferencesTest, RtfTextSurvivesMalformedInput)
{
    EXPECT_EQ(rtfPlainText("{\\rtf1 a\\'zzb\\u20320?c\\uc0\\u22909 d}"), QStringLiteral("ab你c好d"));
    // The 20-digit number is read as the parameter of \par, and the extra closing braces are
    // ignored.
    EXPECT_EQ(rtfPlainText("{\\rtf1 x\\par99999999999999999999 y}}}}"), QStringLiteral("x\ny"));
    // Input ending in a lone backslash keeps the text before it.
    EXPECT_EQ(rtfPlainText("{\\rtf1 tail\\"), QStringLiteral("tail"));
}
