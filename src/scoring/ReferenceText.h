#pragma once

#include <QString>

#include <string>
#include <vector>

// The reference text of an answer as the scorer sees it: the English words
// of a passage or a model answer. Chinese (translations, instructions) is not
// part of it. Pure functions; any thread.
namespace scoring {

// One word of the reference: where it stands in the cleaned text (UTF-16
// offsets, for marking it in a text view) and its normalised spelling
// (lower case, inner apostrophes kept: "don't", "o'clock").
struct RefToken {
    int start = 0;
    int length = 0;
    std::string word;
};

// Removes the Chinese from a reference: bracketed parts holding Chinese
// ("(李明)", "（你好）") go first, then every line that still holds a Chinese
// character. Blank lines at either end go; line breaks inside stay.
[[nodiscard]] QString cleanReference(const QString &text);

// The words of a cleaned text, in order.
[[nodiscard]] std::vector<RefToken> tokenize(const QString &text);

// Normalises one recognised or typed word as tokenize() does.
[[nodiscard]] std::string normaliseWord(const QString &word);

// Articles, pronouns, auxiliaries, prepositions, conjunctions and the like:
// words that carry no content of an answer.
[[nodiscard]] bool isFunctionWord(const std::string &word);

} // namespace scoring
