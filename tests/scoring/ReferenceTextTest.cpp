/*
 * Checks how reference text is prepared for scoring: removing Chinese lines and bracketed
 * translations, and splitting into lowercase words that remember their span in the text. It also
 * checks the function-word list, the pronunciation lexicon built from the dictionary with
 * espeak-ng guesses for unknown words, and the mapping of espeak IPA onto the model's phones.
 */
#include "scoring/Pronunciations.h"
#include "scoring/ReferenceText.h"

#include <gtest/gtest.h>

using namespace scoring;

namespace {

// Lists the tokens' lowercase words, dropping their positions.
std::vector<std::string> words(const QString &text)
{
    std::vector<std::string> out;
    for (const RefToken &t : tokenize(text))
        out.push_back(t.word);
    return out;
}

} // namespace

TEST(ReferenceTextTest, ChineseLinesAndBracketedTranslationsAreNotPartOfTheReference)
{
    const QString text = QStringLiteral(
        "\r\n参考答案：\r\nWe will meet Li Ming (李明) at the gate.\r\n（我们将在门口见李明。）\r\n"
        "He is (really) late.\r\n\r\n");
    // The inline Chinese in brackets goes and leaves a double space. English brackets stay, CRLF
    // becomes LF, and leading and trailing blank lines are trimmed.
    EXPECT_EQ(cleanReference(text).toStdString(), "We will meet Li Ming  at the gate.\nHe is (really) late.");
    EXPECT_EQ(words(cleanReference(text)),
              (std::vector<std::string>{"we", "will", "meet", "li", "ming", "at", "the", "gate", "he", "is",
                                        "really", "late"}));
    EXPECT_TRUE(cleanReference(QStringLiteral("只有中文。\n（翻译）")).isEmpty());
}

TEST(ReferenceTextTest, WordsKeepInnerApostrophesAndTheirPlaceInTheText)
{
    const QString text = QStringLiteral("Don\u2019t forget: it's eight o'clock, well-known 'quotes'.");
    const std::vector<RefToken> tokens = tokenize(text);
    // The curly apostrophe becomes a plain one, a hyphen splits a word, and quotes around a word
    // are stripped.
    EXPECT_EQ(words(text), (std::vector<std::string>{"don't", "forget", "it's", "eight", "o'clock", "well",
                                                     "known", "quotes"}));
    ASSERT_EQ(tokens.size(), 8u);
    EXPECT_EQ(text.mid(tokens[4].start, tokens[4].length), QStringLiteral("o'clock"));
    // start and length index the original QString, so the span still holds the curly apostrophe.
    EXPECT_EQ(text.mid(tokens[0].start, tokens[0].length), QStringLiteral("Don\u2019t"));
}

TEST(ReferenceTextTest, FunctionWordsAreNotContent)
{
    for (const char *w : {"the", "of", "will", "and", "we", "it's"})
        EXPECT_TRUE(isFunctionWord(w)) << w;
    for (const char *w : {"museum", "bus", "friday", "don't", "eight"})
        EXPECT_FALSE(isFunctionWord(w)) << w;
}

TEST(PronunciationsTest, DictionaryWordsKeepTheirVariantsAndNamesAreSpelledByEspeak)
{
    const Lexicon lex = buildLexicon({"read", "xiaoming", "li"});
    ASSERT_TRUE(lex.entries.contains("read"));
    EXPECT_GE(lex.entries.at("read").size(), 2u); // R EH D and R IY D
    EXPECT_FALSE(lex.guessed.contains("read"));
    // "xiaoming" is not in the dictionary: espeak-ng spells it.
    ASSERT_TRUE(lex.entries.contains("xiaoming"));
    EXPECT_TRUE(lex.guessed.contains("xiaoming"));
    EXPECT_TRUE(lex.missing.empty());
    const std::string guess = lex.entries.at("xiaoming").front();
    EXPECT_TRUE(guess.ends_with("M IH NG")) << guess;
    const std::string dict = lex.dictionaryText();
    // A second variant is written with a (2) suffix.
    EXPECT_NE(dict.find("read(2) "), std::string::npos);
    // A guessed word is written as one line: the word, a space, then its phones.
    EXPECT_NE(dict.find("xiaoming " + guess + "\n"), std::string::npos);
}

TEST(PronunciationsTest, EspeakIpaMapsOntoTheModelsPhones)
{
    EXPECT_EQ(ipaToPhones("l_ˈiː m_ˈɪ_ŋ"), "L IY M IH NG");
    EXPECT_EQ(ipaToPhones("tʃ_ˈeɪ_n_dʒ"), "CH EY N JH");
    EXPECT_EQ(ipaToPhones("ð_ə b_ˈʌ_ʔ_ə_n"), "DH AH B AH AH N"); // glottal stop dropped
    // The flap maps onto T.
    EXPECT_EQ(ipaToPhones("ˈoʊ_ɾ_ɚ"), "OW T ER");
    // A lone glottal stop leaves nothing.
    EXPECT_EQ(ipaToPhones("ʔ"), "");
}
