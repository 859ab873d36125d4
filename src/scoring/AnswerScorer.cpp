#include "scoring/AnswerScorer.h"

#include "scoring/PassageModel.h"
#include "scoring/Pronunciations.h"
#include "scoring/Recogniser.h"
#include "scoring/ReferenceText.h"
#include "scoring/SpeechActivity.h"

#include <cmath>
#include <set>

namespace scoring {

namespace {

// Below this much speech an answer counts as silent.
constexpr double kMinSpeechSeconds = 0.3;
// Syllables per word of school English, for the rate of answers without a
// reference (counted as syllables, reported as words).
constexpr double kSyllablesPerWord = 1.4;
// Share of the estimated words spoken that a reading's score is measured
// against when that is more than the passage's length.
constexpr double kSpokenAllowance = 0.75;

double perMinute(double count, const SpeechActivity &activity)
{
    const double span = activity.lastSpeech - activity.firstSpeech;
    return span >= 1.0 ? count * 60.0 / span : 0.0;
}

} // namespace

QString AnswerScore::summary() const
{
    if (!speech)
        return QString::fromUtf8(kNoSpeech);
    if (!score)
        return QStringLiteral("—");
    return QString::number(*score);
}

std::vector<bool> matchInOrder(const std::vector<std::string> &a, const std::vector<std::string> &b)
{
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<int>> len(n + 1, std::vector<int>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            len[i][j] = a[i] == b[j] ? len[i + 1][j + 1] + 1 : std::max(len[i + 1][j], len[i][j + 1]);
    std::vector<bool> matched(m, false);
    for (std::size_t i = 0, j = 0; i < n && j < m;) {
        if (a[i] == b[j]) {
            matched[j] = true;
            ++i;
            ++j;
        } else if (len[i + 1][j] >= len[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    return matched;
}

AnswerScore scoreAudio(const MonoAudio &audio, const QString &referenceText, TaskKind kind)
{
    AnswerScore result;
    result.seconds = audio.seconds();
    result.reference = cleanReference(referenceText);
    const std::vector<RefToken> tokens = tokenize(result.reference);
    result.kind = tokens.empty() ? TaskKind::Unreferenced : kind;

    const SpeechActivity activity = measureSpeech(audio);
    result.longPauses = activity.longPauses;
    result.speech = activity.speechSeconds >= kMinSpeechSeconds;

    if (result.kind == TaskKind::Unreferenced) {
        if (result.speech)
            result.wordsPerMinute = perMinute(activity.syllables / kSyllablesPerWord, activity);
        return result;
    }

    std::set<std::string> vocabulary;
    for (const RefToken &t : tokens)
        vocabulary.insert(t.word);
    const Lexicon lexicon = buildLexicon(vocabulary);
    result.unscored.assign(lexicon.missing.begin(), lexicon.missing.end());

    std::vector<std::string> scoredWords; // reference words the recogniser can hear
    for (const RefToken &t : tokens)
        if (!lexicon.missing.contains(t.word))
            scoredWords.push_back(t.word);

    std::vector<RecognisedWord> recognised;
    if (result.speech && !scoredWords.empty())
        recognised = recogniseWords(audio, passageArpa(scoredWords), lexicon.dictionaryText());
    if (recognised.empty())
        result.speech = false;
    for (const RecognisedWord &w : recognised)
        if (w.posterior >= kMinPosterior)
            result.heard.push_back(w.word);
    result.wordsPerMinute = result.speech ? perMinute(double(recognised.size()), activity) : 0.0;

    // Marks: every scored reference word is heard or missed; words without
    // a pronunciation, and function words of an answer, stay neutral.
    for (const RefToken &t : tokens)
        result.words.push_back({t.start, t.length, t.word, WordMark::Neutral});

    if (result.kind == TaskKind::Reading) {
        std::vector<std::size_t> index; // token index of each scored word
        for (std::size_t i = 0; i < tokens.size(); ++i)
            if (!lexicon.missing.contains(tokens[i].word))
                index.push_back(i);
        const std::vector<bool> matched = matchInOrder(result.heard, scoredWords);
        int hits = 0;
        for (std::size_t k = 0; k < index.size(); ++k) {
            MarkedWord &w = result.words[index[k]];
            w.mark = matched[k] ? WordMark::Heard : WordMark::Missed;
            if (matched[k])
                ++hits;
            else
                result.missed.push_back(w.word);
        }
        // Speaking far more than the passage holds is not reading it: a
        // short passage is otherwise matched word by word somewhere in a
        // long, different text. The words spoken are estimated from the
        // syllables (an estimate, hence the allowance of a quarter).
        const double spoken = kSpokenAllowance * activity.syllables / kSyllablesPerWord;
        const double base = std::max(double(scoredWords.size()), spoken);
        result.score = scoredWords.empty() ? 0 : int(std::lround(100.0 * hits / base));
    } else {
        std::set<std::string> content;
        for (const std::string &w : scoredWords)
            if (!isFunctionWord(w))
                content.insert(w);
        // A model answer of function words only is scored on all its words.
        if (content.empty())
            content.insert(scoredWords.begin(), scoredWords.end());
        const std::set<std::string> heard(result.heard.begin(), result.heard.end());
        std::set<std::string> reported;
        for (MarkedWord &w : result.words) {
            if (!content.contains(w.word))
                continue;
            w.mark = heard.contains(w.word) ? WordMark::Heard : WordMark::Missed;
            if (w.mark == WordMark::Missed && reported.insert(w.word).second)
                result.missed.push_back(w.word);
        }
        int hits = 0;
        for (const std::string &w : content)
            if (heard.contains(w))
                ++hits;
        result.score = int(std::lround(100.0 * hits / double(content.size())));
    }
    if (!result.speech) {
        result.score = 0;
        result.heard.clear();
    }
    return result;
}

AnswerScore scoreAnswerFile(const std::filesystem::path &answer, const QString &reference, TaskKind kind)
{
    return scoreAudio(readAnswerAudio(answer), reference, kind);
}

} // namespace scoring
