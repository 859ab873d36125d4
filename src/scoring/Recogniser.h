#pragma once

#include "scoring/AnswerAudio.h"

#include <string>
#include <vector>

// The speech recogniser (pocketsphinx with the en-us acoustic model), run on
// one answer at a time. Each call builds its own decoder, so calls on
// different threads do not share state. Output is deterministic for the
// same input (the dither's seed is fixed).
namespace scoring {

struct RecognisedWord {
    std::string word;     // as in the dictionary, variant suffix removed
    double start = 0;     // seconds, on the recogniser's time line
    double end = 0;
    double posterior = 0; // 0..1, from the lattice
};

// Decodes audio against a language model (ARPA text) and a dictionary
// ("word PH ONES" lines). Fillers, silences and sentence marks are dropped.
// Throws ScoringError when the recogniser cannot be set up.
[[nodiscard]] std::vector<RecognisedWord> recogniseWords(const MonoAudio &audio, const std::string &arpa,
                                                         const std::string &dictionary);

} // namespace scoring
