/*
 * Runs the built command-line tool's score command through the shell and parses its standard
 * output as JSON. Scoring one answer against a text file gives a single object. Scoring a whole
 * run folder against the sample gives an answers array with one entry per task, where unreadable
 * answers carry an error. The exit status is 0 on success, 1 when any answer fails and 2 for wrong
 * arguments.
 */
#include "SpeechFixtures.h"
#include "TestUtil.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Single quotes keep a path with spaces or non-ASCII names as one shell argument.
std::string q(const fs::path &p)
{
    return "'" + p.string() + "'";
}

} // namespace

TEST(QvtpScoreTest, ScoresOneAnswerOrAWholeRunAsJson)
{
    QTemporaryDir dir;
    const fs::path root = dir.path().toStdString();
    const fs::path sample = fs::path(QUENVAR_SOURCE_DIR) / "assets/sample";
    const fs::path rec = root / "recording";
    fs::create_directories(rec);
    speechfixtures::writeAnswerFile(rec / "第2部分_问题1.wav", speechfixtures::silence(2));
    // A file holding text instead of audio gives the run an unreadable answer.
    testutil::writeFile(rec / "第1部分_朗读.wav", "not a wave file");

    std::string out;
    EXPECT_EQ(testutil::run(std::string(QVTP_EXE) + " score " + q(rec / "第2部分_问题1.wav") + " " +
                                q(sample / "text/p2_q1_ref.txt") + " --answer 2>/dev/null",
                            &out),
              0);
    const QJsonObject one = QJsonDocument::fromJson(QByteArray::fromStdString(out)).object();
    EXPECT_EQ(one.value(QStringLiteral("kind")).toString(), QStringLiteral("answer"));
    // toInt(-1) makes a missing score fail the check rather than read as 0.
    EXPECT_EQ(one.value(QStringLiteral("score")).toInt(-1), 0);
    EXPECT_EQ(one.value(QStringLiteral("summary")).toString(), QStringLiteral("未检测到语音"));
    // Silence still lists the model answer's words as missed.
    EXPECT_FALSE(one.value(QStringLiteral("missed")).toArray().isEmpty());

    // A whole run: the unreadable answer is reported and fails the command.
    out.clear();
    EXPECT_EQ(testutil::run(std::string(QVTP_EXE) + " score --run " + q(rec) + " " + q(sample) + " 2>/dev/null",
                            &out),
              1);
    const QJsonArray answers =
        QJsonDocument::fromJson(QByteArray::fromStdString(out)).object().value(QStringLiteral("answers")).toArray();
    // The sample has four tasks; only the first two recordings exist, so the third cannot be
    // opened.
    ASSERT_EQ(answers.size(), 4);
    EXPECT_EQ(answers[0].toObject().value(QStringLiteral("kind")).toString(), QStringLiteral("read"));
    EXPECT_EQ(answers[0].toObject().value(QStringLiteral("error")).toString(),
              QStringLiteral("第1部分_朗读.wav: not a WAVE file"));
    EXPECT_EQ(answers[1].toObject().value(QStringLiteral("summary")).toString(), QStringLiteral("未检测到语音"));
    EXPECT_TRUE(answers[2].toObject().value(QStringLiteral("error")).toString().startsWith(QStringLiteral("cannot open")));

    // A single argument is a usage error.
    EXPECT_EQ(testutil::run(std::string(QVTP_EXE) + " score only-one-argument 2>/dev/null"), 2);
}
