#pragma once

#include "scoring/AnswerAudio.h"

// Where in an answer someone speaks, judged by loudness against the
// answer's own background: 10 ms frames count as speech when they stand well
// above the quiet floor (the 10th percentile of frame levels) and above an
// absolute minimum. A steady hum or noise has no frames above its own floor,
// so it holds no speech. Syllables are counted as peaks of the smoothed
// loudness inside speech that stand out from the dips on either side.
// Pure function; any thread.
namespace scoring {

struct SpeechActivity {
    double speechSeconds = 0; // frames judged speech, in total
    double firstSpeech = 0;   // seconds from the start
    double lastSpeech = 0;    // end of the last speech frame
    int longPauses = 0;       // silences longer than one second between speech
    int syllables = 0;        // loudness peaks within speech (syllable nuclei)
};

[[nodiscard]] SpeechActivity measureSpeech(const MonoAudio &audio);

} // namespace scoring
