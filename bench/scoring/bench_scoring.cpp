// Scores a speech set and prints, per voice and condition, the scores of a
// passage read completely, read half, a different passage read in its
// place, and no speech at all; then the cost of scoring a minute.
//
// Bands: complete >= 80, half 35..65, different <= 25, no speech 0.
// Usage: bench_scoring [--quick]   (--quick: one voice, clean only)

#include "SpeechFixtures.h"

#include "scoring/AnswerAudio.h"
#include "scoring/AnswerScorer.h"
#include "audio/chain/Resampler.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

using namespace scoring;
namespace sf = speechfixtures;

namespace {

// School-English passages of the length the examination uses.
const std::vector<std::string> kPassages{
    "Every spring, the students of our school plant trees on the hill behind the playground. At first only a few "
    "small trees grew there, and the hill looked bare and brown. Year after year, more students joined in. Today "
    "the hill is green, birds sing in the branches, and people from the town come to walk there on weekends.",
    "Last Saturday my cousin and I took the early train to the seaside. The weather was cold, but the sky was clear "
    "and blue. We walked along the beach, collected shells and watched the fishing boats come back to the harbour.",
    "Reading is one of the best habits a young person can have. Books open windows onto other lives and other "
    "places. Even twenty minutes a day can make a great difference to your vocabulary and to the way you think.",
    "Our village library was once a small room above the post office. Three years ago the people of the village "
    "raised money for a new building. Now it has computers, a garden for reading and a corner for little children.",
    "Mrs Chen teaches music at a middle school in the city. Every Friday afternoon her students practise songs from "
    "many countries. In June they will give a concert for their parents in the school hall."};

// An espeak voice name and the speed handed to sf::synthesise with it.
struct Voice {
    const char *name;
    int speed;
};
const std::vector<Voice> kVoices{{"en-us", 150}, {"en-gb", 165}, {"en-gb-scotland", 140}, {"en-029", 130},
                                 {"en-us+f2", 160}};

struct Condition {
    const char *name;
    // withNoise adds no noise when snr is 0 or below.
    double snr; // 0: clean
};
const std::vector<Condition> kConditions{{"clean", 0}, {"20 dB", 20}, {"10 dB", 10}};

// CaseCount sizes each table row's array of cells and ends the column loop when printing.
enum Case { Full, Half, Other, Silent, CaseCount };
const char *const kCaseNames[] = {"complete", "half", "different", "no speech"};

// The default branch covers Silent. Because scoreOf returns -1 when there is no score, a missing
// score passes only the Other band (-1 ≤ 25).
bool inBand(Case c, int score)
{
    switch (c) {
    case Full: return score >= 80;
    case Half: return score >= 35 && score <= 65;
    case Other: return score <= 25;
    default: return score == 0;
    }
}

struct Cell {
    std::vector<int> scores;
    // Sorts a copy of the scores and prints min/median/max, taking the upper middle for an even
    // count. For example, Full scores {90, 40, 85} print "40/85/90 (2/3)" and a single 72 prints
    // "72 (1/1)".
    [[nodiscard]] std::string text(Case c) const
    {
        if (scores.empty())
            return "-";
        std::vector<int> s = scores;
        std::sort(s.begin(), s.end());
        const int ok = int(std::count_if(s.begin(), s.end(), [c](int v) { return inBand(c, v); }));
        char buf[64];
        if (s.size() == 1)
            std::snprintf(buf, sizeof buf, "%d (%d/1)", s[0], ok);
        else
            std::snprintf(buf, sizeof buf, "%d/%d/%d (%d/%zu)", s.front(), s[s.size() / 2], s.back(), ok, s.size());
        return buf;
    }
};

// Processor time used by the process, not wall time.
double cpuSeconds()
{
    return double(std::clock()) / CLOCKS_PER_SEC;
}

int scoreOf(const std::filesystem::path &file, const std::string &reference)
{
    return scoreAnswerFile(file, QString::fromStdString(reference), TaskKind::Reading).score.value_or(-1);
}

// Takes the audio by value, so the clean synthesis in full or half stays unchanged for the next
// condition.
std::vector<std::int16_t> withNoise(std::vector<std::int16_t> audio, double snr, unsigned seed)
{
    if (snr > 0)
        sf::addPinkNoise(audio, snr, seed);
    return audio;
}

// Real recordings: pocketsphinx-testdata's read speech with transcriptions.
struct RealClip {
    std::string wav;
    std::string text;
};

// Each transcription line is "text (id)". The last pair of parentheses gives the id, the first <s>
// and </s> are removed from the text, and the wav path is the folder plus id plus ".wav". If the
// file cannot be read, the list is empty and the real-recording loop does nothing.
std::vector<RealClip> realClips()
{
    const std::string dir = "/usr/share/pocketsphinx/test/data/librivox/";
    std::ifstream in(dir + "transcription");
    std::vector<RealClip> clips;
    for (std::string line; std::getline(in, line);) {
        const auto open = line.rfind('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        std::string text = line.substr(0, open);
        for (const char *tag : {"<s>", "</s>"})
            if (auto at = text.find(tag); at != std::string::npos)
                text.erase(at, std::string(tag).size());
        clips.push_back({dir + line.substr(open + 1, close - open - 1) + ".wav", text});
    }
    return clips;
}

std::vector<std::int16_t> readMono44k(const std::string &wav)
{
    std::ifstream in(wav, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const DecodedWave w = decodeWave(bytes);
    // Mixes to one channel, then resamples from the file's rate to sf::kAnswerRate.
    return audio::resample16(mixToMono(w.interleaved, w.channels), 1, w.sampleRate, sf::kAnswerRate);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool quick = argc > 1 && std::string(argv[1]) == "--quick";
    QTemporaryDir dir;
    auto path = [&](const std::string &name) { return dir.filePath(QString::fromStdString(name)).toStdString(); };

    // std::map keeps the rows sorted by (voice, condition) name, and operator[] creates a row of
    // empty cells on first use.
    std::map<std::pair<std::string, std::string>, Cell[CaseCount]> table; // (voice, condition) -> cells
    int total = 0, inBandTotal = 0, otherAbove50 = 0;
    auto add = [&](const std::string &voice, const std::string &cond, Case c, int score) {
        table[{voice, cond}][c].scores.push_back(score);
        ++total;
        inBandTotal += inBand(c, score);
        otherAbove50 += c == Other && score > 50;
    };

    const auto voices = quick ? std::vector<Voice>{kVoices[0]} : kVoices;
    const auto conditions = quick ? std::vector<Condition>{kConditions[0]} : kConditions;
    // Each passage is synthesised once per voice, whole and first half, then reused for every
    // noise condition.
    for (const Voice &v : voices) {
        std::vector<std::vector<std::int16_t>> full, half;
        for (const std::string &p : kPassages) {
            full.push_back(sf::synthesise(p, v.name, v.speed));
            half.push_back(sf::synthesise(sf::firstHalf(p), v.name, v.speed));
        }
        for (const Condition &c : conditions) {
            for (std::size_t i = 0; i < kPassages.size(); ++i) {
                // The noise seed depends only on the passage index, so each passage gets the same
                // noise pattern across voices and conditions.
                const unsigned seed = unsigned(i * 7 + 1);
                sf::writeAnswerFile(path("a.wav"), withNoise(full[i], c.snr, seed));
                add(v.name, c.name, Full, scoreOf(path("a.wav"), kPassages[i]));
                // The same reading scored against the next passage.
                add(v.name, c.name, Other, scoreOf(path("a.wav"), kPassages[(i + 1) % kPassages.size()]));
                sf::writeAnswerFile(path("a.wav"), withNoise(half[i], c.snr, seed));
                add(v.name, c.name, Half, scoreOf(path("a.wav"), kPassages[i]));
            }
            std::fprintf(stderr, "%s %s done\n", v.name, c.name);
        }
    }
    // No speech: silence, hum and noise alone, once per condition column.
    for (const auto &[name, audio] : std::vector<std::pair<std::string, std::vector<std::int16_t>>>{
             {"silence", sf::silence(10)}, {"50 Hz hum", sf::hum(10)}, {"pink noise", sf::noise(10)}}) {
        sf::writeAnswerFile(path("a.wav"), audio);
        // These rows are scored only against the first passage, under condition "-".
        add("no speech: " + name, "-", Silent, scoreOf(path("a.wav"), kPassages[0]));
    }
    // Real recordings, clean only.
    const std::vector<RealClip> clips = realClips();
    for (std::size_t i = 0; i < clips.size(); ++i) {
        std::vector<std::int16_t> audio = readMono44k(clips[i].wav);
        sf::writeAnswerFile(path("a.wav"), audio);
        add("real (librivox)", "clean", Full, scoreOf(path("a.wav"), clips[i].text));
        // With a single clip, the modulo pairs the clip with its own text.
        add("real (librivox)", "clean", Other, scoreOf(path("a.wav"), clips[(i + 1) % clips.size()].text));
        // The half case keeps the first half of the samples.
        audio.resize(audio.size() / 2);
        sf::writeAnswerFile(path("a.wav"), audio);
        add("real (librivox)", "clean", Half, scoreOf(path("a.wav"), clips[i].text));
    }

    std::printf("| voice | condition | complete | half | different | no speech |\n|---|---|---|---|---|---|\n");
    for (const auto &[key, cells] : table) {
        std::printf("| %s | %s |", key.first.c_str(), key.second.c_str());
        for (int c = 0; c < CaseCount; ++c)
            std::printf(" %s |", cells[c].text(Case(c)).c_str());
        std::printf("\n");
    }
    std::printf("\nCells: min/median/max (in band/cases). In band: %d of %d (%.0f %%). "
                "Different text above 50: %d.\n",
                inBandTotal, total, 100.0 * inBandTotal / std::max(total, 1), otherAbove50);

    // Cost of a 60 s answer: the five passages one after another, cut at 60 s.
    std::vector<std::int16_t> minute;
    std::string reference;
    // Appends whole passages until at least 60 s of samples exist. The reference holds every
    // appended passage, including text whose audio is then cut off by the resize.
    for (std::size_t i = 0; minute.size() < std::size_t(60 * sf::kAnswerRate); ++i) {
        const std::vector<std::int16_t> part = sf::synthesise(kPassages[i % kPassages.size()], "en-us", 150);
        minute.insert(minute.end(), part.begin(), part.end());
        reference += kPassages[i % kPassages.size()] + " ";
    }
    minute.resize(std::size_t(60 * sf::kAnswerRate));
    sf::writeAnswerFile(path("minute.wav"), minute);
    // Only the scoring call is timed.
    const double before = cpuSeconds();
    const int s = scoreOf(path("minute.wav"), reference);
    const double cpu = cpuSeconds() - before;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // On Linux ru_maxrss is in kilobytes, so dividing by 1024 gives MB. It is the peak over the
    // whole process, including synthesis and the earlier scoring.
    std::printf("\n60 s answer: %.2f s of processor time (score %d); peak memory of this process %.0f MB.\n", cpu,
                s, usage.ru_maxrss / 1024.0);
    return 0;
}
