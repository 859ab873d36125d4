#pragma once

#include <string>
#include <vector>

// A trigram language model of one reference text, in ARPA format, for the
// recogniser. Built so that the reference read in order is by far the most
// likely path, while a reading may stop, skip or repeat anywhere:
// - trigrams and bigrams of "<s> words </s>" with absolute discounting
//   (0.5) and proper back-off weights;
// - unigrams add-one over the reference's vocabulary, so "</s>" and every
//   word can follow anything;
// - "<s>" only ever as the start (log-probability -99).
// Pure function; any thread.
namespace scoring {

[[nodiscard]] std::string passageArpa(const std::vector<std::string> &words);

} // namespace scoring
