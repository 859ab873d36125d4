/*
 * Measures speech in 16-bit mono samples. The samples are cut into 10 ms frames, and each frame's
 * mean power is turned into decibels. A frame counts as speech when it rises well above the level
 * at the quiet tenth of all frames, and runs shorter than 50 ms are then cleared. One pass finds
 * the first and last speech frames, their total and the long gaps between them. A second pass
 * counts prominent peaks of the loudness, averaged over five frames, as syllables. Times are frame
 * counts divided by 100.
 */
#include "scoring/SpeechActivity.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace scoring {

namespace {

constexpr int kFrame = kRecogniserRate / 100; // 10 ms
constexpr double kAboveFloorDb = 15.0;
constexpr double kMinimumDb = -55.0;          // dB relative to full scale
constexpr int kLongPauseFrames = 100;         // one second
constexpr int kMinSpeechRun = 5;              // 50 ms: shorter blips are clicks
constexpr double kPeakProminenceDb = 4.0;     // a syllable's rise over the dips around it
constexpr int kMinSyllableFrames = 10;        // syllables are at least 100 ms apart

} // namespace

SpeechActivity measureSpeech(const MonoAudio &audio)
{
    SpeechActivity result;
    // Samples that do not fill a whole frame at the end are ignored, and audio shorter than one
    // frame returns an all-zero result.
    const std::size_t frames = audio.samples.size() / kFrame;
    if (frames == 0)
        return result;
    std::vector<double> db(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0;
        for (int i = 0; i < kFrame; ++i) {
            const double s = audio.samples[f * kFrame + std::size_t(i)] / 32768.0;
            sum += s * s;
        }
        // The tiny offset keeps the logarithm finite, so an all-zero frame gives -120 dB instead
        // of minus infinity.
        db[f] = 10.0 * std::log10(sum / kFrame + 1e-12);
    }
    std::vector<double> sorted = db;
    // With 250 frames, tenth is 25 and the 26th-quietest level becomes the floor. A floor of -60
    // dB gives a threshold of -45. A floor of -80 would give -65, which is lifted to the -55
    // minimum.
    const std::size_t tenth = frames / 10;
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(tenth), sorted.end());
    const double threshold = std::max(sorted[tenth] + kAboveFloorDb, kMinimumDb);

    std::vector<bool> speech(frames);
    for (std::size_t f = 0; f < frames; ++f)
        speech[f] = db[f] > threshold;
    // Drop runs too short to be speech.
    for (std::size_t f = 0; f < frames;) {
        if (!speech[f]) {
            ++f;
            continue;
        }
        std::size_t end = f;
        while (end < frames && speech[end])
            ++end;
        if (end - f < kMinSpeechRun)
            std::fill(speech.begin() + std::ptrdiff_t(f), speech.begin() + std::ptrdiff_t(end), false);
        f = end;
    }

    // gap counts silent frames since the last speech frame, and count totals the speech frames.
    long first = -1, last = -1, gap = 0;
    int count = 0;
    for (std::size_t f = 0; f < frames; ++f) {
        if (speech[f]) {
            if (first < 0)
                first = long(f);
            else if (gap > kLongPauseFrames)
                ++result.longPauses;
            last = long(f);
            gap = 0;
            ++count;
        } else {
            ++gap;
        }
    }
    // Syllable nuclei: peaks of the loudness smoothed over 50 ms.
    std::vector<double> smooth(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        double sum = 0;
        int n = 0;
        // A window of up to five frames centred on f. Near either end fewer frames exist, so n
        // ranges from 3 to 5.
        for (long k = long(f) - 2; k <= long(f) + 2; ++k)
            if (k >= 0 && std::size_t(k) < frames) {
                sum += db[std::size_t(k)];
                ++n;
            }
        smooth[f] = sum / n;
    }
    long lastPeak = -kMinSyllableFrames;
    // dip holds the lowest smoothed level since the last accepted peak, because it is reset to
    // that peak below. A peak must rise at least 4 dB above it.
    double dip = smooth.empty() ? 0 : smooth[0];
    // The first and last frames are never peaks, because a peak needs a neighbour on both sides.
    for (std::size_t f = 1; f + 1 < frames; ++f) {
        dip = std::min(dip, smooth[f]);
        if (!speech[f] || smooth[f] < smooth[f - 1] || smooth[f] < smooth[f + 1])
            continue;
        if (smooth[f] - dip < kPeakProminenceDb || long(f) - lastPeak < kMinSyllableFrames)
            continue;
        // The fall after the peak must be as clear as the rise before it.
        double after = smooth[f];
        // Looks at most 29 frames ahead and stops as soon as the level climbs above the peak
        // again.
        for (std::size_t k = f + 1; k < frames && k < f + 30 && smooth[k] <= smooth[f]; ++k)
            after = std::min(after, smooth[k]);
        if (smooth[f] - after < kPeakProminenceDb)
            continue;
        ++result.syllables;
        lastPeak = long(f);
        dip = smooth[f];
    }

    if (first >= 0) {
        result.speechSeconds = count / 100.0;
        result.firstSpeech = first / 100.0;
        // last + 1 makes lastSpeech the end of the final speech frame rather than its start.
        result.lastSpeech = (last + 1) / 100.0;
    }
    return result;
}

} // namespace scoring
