/*
 * Turns a mixed Chinese and English reference into the English words the scorer compares against.
 * cleanReference drops bracketed groups and lines that hold Chinese. tokenize then finds the words
 * and records their UTF-16 positions in the cleaned text, and normaliseWord gives every word,
 * typed or recognised, the same lower-case spelling. isFunctionWord tests a normalised word
 * against a fixed list.
 */
#include "scoring/ReferenceText.h"

#include <QRegularExpression>
#include <QStringList>

#include <unordered_set>

namespace scoring {

namespace {

bool isChinese(QChar c)
{
    // A character counts if it falls in one of the listed code-unit ranges or is any high
    // surrogate, so every character outside the 16-bit range counts too.
    const ushort u = c.unicode();
    return (u >= 0x3400 && u <= 0x9FFF) || (u >= 0xF900 && u <= 0xFAFF) || (u >= 0x3000 && u <= 0x303F) ||
           (u >= 0xFF01 && u <= 0xFF60) || c.isHighSurrogate();
}

bool hasChinese(const QString &s)
{
    for (QChar c : s)
        if (isChinese(c))
            return true;
    return false;
}

} // namespace

QString cleanReference(const QString &text)
{
    QString s = text;
    s.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    s.replace(QChar('\r'), QChar('\n'));
    // Bracketed groups, ASCII or full-width, that hold Chinese.
    static const QRegularExpression bracketed(QStringLiteral("[(（\\[【]([^()（）\\[\\]【】\\n]*)[)）\\]】]"));
    // The pattern takes one opening bracket, text with no brackets or line breaks, and one closing
    // bracket, so only innermost groups match; "Li Ming (李明) is here" keeps "Li Ming  is here",
    // with both blanks.
    QStringList lines;
    for (const QString &line : s.split(QChar('\n'))) {
        QString kept;
        qsizetype last = 0;
        for (auto it = bracketed.globalMatch(line); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            kept += line.mid(last, m.capturedStart() - last);
            if (!hasChinese(m.captured(0)))
                kept += m.captured(0);
            last = m.capturedEnd();
        }
        kept += line.mid(last);
        // A line that held only a translation goes with it.
        if (hasChinese(kept) || (kept.trimmed().isEmpty() && !line.trimmed().isEmpty()))
            continue;
        // A line that was blank to begin with stays; only the blank lines at the ends are trimmed
        // below.
        lines << kept;
    }
    while (!lines.isEmpty() && lines.first().trimmed().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
        lines.removeLast();
    return lines.join(QChar('\n'));
}

std::string normaliseWord(const QString &word)
{
    QString w = word.toLower();
    // The typographic apostrophe becomes the straight one, so both spellings of "don't" compare
    // equal.
    w.replace(QChar(0x2019), QChar('\''));
    return w.toStdString();
}

std::vector<RefToken> tokenize(const QString &text)
{
    // Letters and digits, with apostrophes (straight or typographic) inside
    // a word; a hyphen splits ("well-known" is two words, as it is spoken).
    static const QRegularExpression word(QStringLiteral("[A-Za-z0-9]+(?:['\\x{2019}][A-Za-z]+)*"));
    std::vector<RefToken> tokens;
    for (auto it = word.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        // Offsets come from the QString match, so they are UTF-16 units. "It's 5 o'clock" gives
        // "it's", "5" and "o'clock", and a trailing apostrophe, as in "dogs'", is not part of the
        // word.
        tokens.push_back({int(m.capturedStart()), int(m.capturedLength()), normaliseWord(m.captured(0))});
    }
    return tokens;
}

bool isFunctionWord(const std::string &word)
{
    static const std::unordered_set<std::string> words{
        "a", "an", "the", "this", "that", "these", "those", "some", "any", "each", "every", "no",
        "i", "me", "my", "mine", "you", "your", "yours", "he", "him", "his", "she", "her", "hers", "it", "its",
        "we", "us", "our", "ours", "they", "them", "their", "theirs", "myself", "yourself", "itself",
        "ourselves", "themselves", "who", "whom", "whose", "which", "what", "there", "here",
        "be", "am", "is", "are", "was", "were", "been", "being", "do", "does", "did", "have", "has", "had",
        "will", "would", "shall", "should", "can", "could", "may", "might", "must",
        "i'm", "you're", "he's", "she's", "it's", "we're", "they're", "i've", "you've", "we've", "they've",
        "i'll", "you'll", "he'll", "she'll", "we'll", "they'll", "i'd", "you'd", "he'd", "she'd", "we'd",
        "they'd", "that's", "there's", "let's",
        "and", "or", "but", "so", "if", "then", "than", "because", "as", "while", "when", "where", "how", "why",
        "of", "to", "in", "on", "at", "by", "for", "with", "from", "into", "onto", "about", "up", "down", "out",
        "off", "over", "under", "also", "too", "very", "just", "not", "all", "both", "oh", "well", "yes"};
    // The lookup is exact against a lower-case set, so the word must already be normalised.
    return words.contains(word);
}

} // namespace scoring
