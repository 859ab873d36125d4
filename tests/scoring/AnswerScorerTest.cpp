/*
 * Runs the whole scorer on speech synthesised by the fixtures and on silence, hum and noise,
 * against sample reference texts from the source tree. A suite fixture synthesises three answer
 * files once into a temporary folder kept until the suite ends. Each test scores them with
 * scoreAnswerFile under a task kind and checks the score, word marks, missed words, speaking rate,
 * long pauses and summary. matchInOrder, which aligns heard words to reference words, is also
 * checked on its own.
 */
#include "SpeechFixtures.h"

#include "scoring/AnswerScorer.h"
#include "scoring/ReferenceText.h"
#include "scoring/ScoreJson.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace scoring;

namespace {

// Reads a sample text from the source tree; a file that fails to open records a test failure
// without stopping the test.
std::string sampleText(const char *name)
{
    QFile f(QStringLiteral(QUENVAR_SOURCE_DIR "/assets/sample/text/") + name);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll().toStdString();
}

// Synthesised answers, made once for the whole suite.
class AnswerScorerTest : public ::testing::Test
{
protected:
    // The answers are synthesised once because every test reuses them: full.wav reads the whole
    // passage, half.wav its first half and answer.wav the model answer of the first question.
    static void SetUpTestSuite()
    {
        // The folder must outlive each test, so it is held by a static pointer and deleted in
        // TearDownTestSuite, which removes the files with it.
        s_dir = new QTemporaryDir;
        const std::string passage = sampleText("passage1_ref.txt");
        speechfixtures::writeAnswerFile(file("full.wav"), speechfixtures::synthesise(passage, "en-us", 160));
        speechfixtures::writeAnswerFile(file("half.wav"),
                                        speechfixtures::synthesise(speechfixtures::firstHalf(passage), "en-us", 160));
        speechfixtures::writeAnswerFile(file("answer.wav"),
                                        speechfixtures::synthesise(sampleText("p2_q1_ref.txt"), "en-us", 150));
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // Valid only between SetUpTestSuite and TearDownTestSuite, while s_dir is set.
    static std::string file(const char *name) { return s_dir->filePath(QString::fromUtf8(name)).toStdString(); }

    static QTemporaryDir *s_dir;
};

QTemporaryDir *AnswerScorerTest::s_dir = nullptr;

// Counts the words marked Missed; each comparison adds 0 or 1.
int missedCount(const AnswerScore &s)
{
    int n = 0;
    for (const MarkedWord &w : s.words)
        n += w.mark == WordMark::Missed;
    return n;
}

} // namespace

TEST_F(AnswerScorerTest, ACompleteReadingScoresHighAndAHalfReadingInTheMiddle)
{
    const QString passage = QString::fromStdString(sampleText("passage1_ref.txt"));
    const AnswerScore full = scoreAnswerFile(file("full.wav"), passage, TaskKind::Reading);
    EXPECT_TRUE(full.speech);
    ASSERT_TRUE(full.score);
    EXPECT_GE(*full.score, 80);
    // When there is a score, the summary is just that number.
    EXPECT_EQ(full.summary(), QString::number(*full.score));
    // The missed list and the Missed marks must agree in count.
    EXPECT_EQ(int(full.missed.size()), missedCount(full));
    EXPECT_GT(full.wordsPerMinute, 120);
    EXPECT_LT(full.wordsPerMinute, 220);
    // Synthesised reading runs on without any long pause.
    EXPECT_EQ(full.longPauses, 0);
    // Without the passage the rate is estimated from syllables: close to
    // the rate counted in recognised words.
    const AnswerScore unreferenced = scoreAnswerFile(file("full.wav"), QString(), TaskKind::Reading);
    // An empty reference turns a Reading task into Unreferenced, so only rate and pauses remain.
    EXPECT_EQ(unreferenced.kind, TaskKind::Unreferenced);
    // The two rates may differ by up to 35 percent of the word-counted rate.
    EXPECT_NEAR(unreferenced.wordsPerMinute, full.wordsPerMinute, 0.35 * full.wordsPerMinute);

    const AnswerScore half = scoreAnswerFile(file("half.wav"), passage, TaskKind::Reading);
    ASSERT_TRUE(half.score);
    EXPECT_GE(*half.score, 35);
    // Reading half the passage should land near the middle, between 35 and 65.
    EXPECT_LE(*half.score, 65);
    // The second half is what was missed: the last word is marked, the first is not.
    EXPECT_EQ(half.words.back().mark, WordMark::Missed);
    EXPECT_EQ(half.words.front().mark, WordMark::Heard);

    // The passage is not the model answer of another task: whatever the
    // recogniser forces onto that answer must not pass for it.
    const AnswerScore other = scoreAnswerFile(file("full.wav"), QString::fromStdString(sampleText("p2_q2_ref.txt")),
                                              TaskKind::Answering);
    ASSERT_TRUE(other.score);
    EXPECT_LT(*other.score, 50);
}

TEST_F(AnswerScorerTest, AnAnswerCountsTheModelAnswersContentWords)
{
    const QString model = QString::fromStdString(sampleText("p2_q1_ref.txt"));
    const AnswerScore s = scoreAnswerFile(file("answer.wav"), model, TaskKind::Answering);
    ASSERT_TRUE(s.score);
    // Short answers are the recogniser's weak spot (docs/scoring.md).
    EXPECT_GE(*s.score, 65);
    // Only content words can be listed as missed.
    for (const std::string &w : s.missed)
        EXPECT_FALSE(isFunctionWord(w)) << w;
    for (const MarkedWord &w : s.words)
        if (w.word == "the" || w.word == "we" || w.word == "to")
            EXPECT_EQ(w.mark, WordMark::Neutral) << w.word;
    const QJsonObject json = toJson(s);
    // The JSON kind string for Answering is "answer".
    EXPECT_EQ(json.value(QStringLiteral("kind")).toString(), QStringLiteral("answer"));
    EXPECT_EQ(json.value(QStringLiteral("score")).toInt(), *s.score);
}

TEST_F(AnswerScorerTest, SilenceHumAndNoiseScoreZeroAndSaySo)
{
    const QString passage = QString::fromStdString(sampleText("passage1_ref.txt"));
    // Six seconds each of silence, hum and noise.
    const std::pair<const char *, std::vector<std::int16_t>> cases[] = {
        {"silence.wav", speechfixtures::silence(6)},
        {"hum.wav", speechfixtures::hum(6)},
        {"noise.wav", speechfixtures::noise(6)}};
    for (const auto &[name, audio] : cases) {
        speechfixtures::writeAnswerFile(file(name), audio);
        const AnswerScore s = scoreAnswerFile(file(name), passage, TaskKind::Reading);
        EXPECT_FALSE(s.speech) << name;
        // The score is a present zero, not an empty value.
        EXPECT_EQ(s.score, 0) << name;
        EXPECT_EQ(s.summary(), QStringLiteral("未检测到语音")) << name;
        // With no speech, every reference word counts as missed.
        EXPECT_EQ(missedCount(s), int(s.words.size())) << name;
        EXPECT_EQ(s.wordsPerMinute, 0) << name;
    }
}

TEST_F(AnswerScorerTest, NamesGetPronunciationsAndChineseLinesAreLeftOut)
{
    const std::string spoken = "My friend Wang Xiaoming lives near the river.";
    speechfixtures::writeAnswerFile(file("name.wav"), speechfixtures::synthesise(spoken, "en-us", 150));
    // The second line is a Chinese translation in full-width brackets and is dropped from the
    // reference.
    const QString reference = QStringLiteral("My friend Wang Xiaoming lives near the river.\n（我的朋友王小明住在河边。）");
    const AnswerScore s = scoreAnswerFile(file("name.wav"), reference, TaskKind::Reading);
    EXPECT_EQ(s.reference, QStringLiteral("My friend Wang Xiaoming lives near the river."));
    // No word is left unscored, since the names got pronunciations too.
    EXPECT_TRUE(s.unscored.empty());
    ASSERT_TRUE(s.score);
    EXPECT_GE(*s.score, 75);
    // Eight English words: my, friend, wang, xiaoming, lives, near, the, river.
    EXPECT_EQ(s.words.size(), 8u);
}

TEST_F(AnswerScorerTest, WithoutAReferenceOnlyRateAndPausesAreGiven)
{
    // Two phrases with a two-second pause between them.
    std::vector<std::int16_t> audio = speechfixtures::synthesise("We went to the museum by bus.", "en-us", 150);
    const std::vector<std::int16_t> gap = speechfixtures::silence(2.0);
    const std::vector<std::int16_t> more = speechfixtures::synthesise("It was a very good day.", "en-us", 150);
    audio.insert(audio.end(), gap.begin(), gap.end());
    audio.insert(audio.end(), more.begin(), more.end());
    speechfixtures::writeAnswerFile(file("retell.wav"), audio);
    // The reference is only a bracketed Chinese line, so nothing is left to score against and the
    // kind becomes Unreferenced.
    const AnswerScore s = scoreAnswerFile(file("retell.wav"), QStringLiteral("（复述）"), TaskKind::Reading);
    EXPECT_EQ(s.kind, TaskKind::Unreferenced);
    EXPECT_TRUE(s.speech);
    // There is no score at all, so the summary is a dash.
    EXPECT_FALSE(s.score);
    EXPECT_EQ(s.summary(), QStringLiteral("—"));
    // The two-second gap counts as exactly one long pause.
    EXPECT_EQ(s.longPauses, 1);
    // 13 words over about 6 s of speaking time.
    EXPECT_GT(s.wordsPerMinute, 60);
    // About 130 words per minute are expected; the bounds are wide.
    EXPECT_LT(s.wordsPerMinute, 250);
}

TEST(MatchInOrderTest, MarksOneLongestCommonSubsequence)
{
    // In the longest common subsequence, heard "the hill is green" matches reference words 1 to 4;
    // the second "the", "today" and "birds" stay unmatched.
    const std::vector<std::string> heard{"the", "hill", "is", "green", "the"};
    const std::vector<std::string> ref{"today", "the", "hill", "is", "green", "birds"};
    // The result holds one flag per reference word.
    EXPECT_EQ(matchInOrder(heard, ref), (std::vector<bool>{false, true, true, true, true, false}));
    EXPECT_EQ(matchInOrder({}, ref), std::vector<bool>(6, false));
    // In crossed order only one word can match, and which one is left open; only the size is
    // fixed.
    EXPECT_EQ(matchInOrder({"green", "today"}, {"today", "green"}).size(), 2u);
}
