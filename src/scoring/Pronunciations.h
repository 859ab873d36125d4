#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

// Pronunciations of a reference's words in the acoustic model's phone set.
// Words the pronunciation dictionary knows keep all of its variants; names
// and other words it lacks ("Li Ming") are spelled out by espeak-ng and its
// phonemes mapped onto the model's phones. A word neither can spell is left
// out of the score. Any thread (espeak-ng itself is serialised inside).
namespace scoring {

struct Lexicon {
    // word -> its pronunciations, each a blank-separated phone string
    std::map<std::string, std::vector<std::string>> entries;
    // words spelled by espeak-ng rather than the dictionary
    std::set<std::string> guessed;
    // words that have no pronunciation at all
    std::set<std::string> missing;

    // The dictionary file the recogniser loads: "word PH ONES", variants as
    // "word(2) ...".
    [[nodiscard]] std::string dictionaryText() const;
};

// The dictionary shipped with the acoustic model.
[[nodiscard]] std::filesystem::path defaultDictionaryPath();

// Looks the words up in the dictionary file (one pass over it, no index
// kept), then asks espeak-ng for the rest.
[[nodiscard]] Lexicon buildLexicon(const std::set<std::string> &words,
                                   const std::filesystem::path &dictionary = defaultDictionaryPath());

// espeak-ng's IPA for one word, mapped onto the model's phones ("" when it
// has none). Exposed for tests.
[[nodiscard]] std::string guessPronunciation(const std::string &word);

// Maps espeak-ng's IPA output (phonemes separated by '_', words by blanks)
// onto the model's phones. Phonemes without a counterpart (glottal stops,
// stress and length marks) are dropped.
[[nodiscard]] std::string ipaToPhones(const std::string &ipa);

} // namespace scoring
