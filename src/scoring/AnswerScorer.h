#pragma once

#include "scoring/AnswerAudio.h"

#include <QString>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Scores one recorded answer against its reference text.
// - Reading aloud: accuracy = the share of the passage's words heard in
//   order (longest common subsequence of heard and passage words).
// - Answering: content = the share of the model answer's content words
//   (function words aside, each word once) that were heard.
// Both give the speaking rate and the pauses longer than a second. An answer
// without speech scores 0. Scores are integers 0..100.
// Any thread: every call builds its own recogniser.
namespace scoring {

enum class TaskKind { Reading, Answering, Unreferenced };

enum class WordMark { Heard, Missed, Neutral };

struct MarkedWord {
    int start = 0;  // UTF-16 offset in AnswerScore::reference
    int length = 0;
    std::string word;
    WordMark mark = WordMark::Neutral;
};

// The text shown for an answer without speech.
inline constexpr const char *kNoSpeech = "未检测到语音";

// Recognised words with a lattice posterior below this are not counted:
// what the model had to force onto the reference is not taken as heard.
inline constexpr double kMinPosterior = 0.5;

struct AnswerScore {
    TaskKind kind = TaskKind::Unreferenced;
    bool speech = false;
    std::optional<int> score;          // none without a reference
    QString reference;                 // the cleaned reference text
    std::vector<MarkedWord> words;     // every word of reference, marked
    std::vector<std::string> missed;   // in reference order
    std::vector<std::string> heard;    // recognised words that count
    std::vector<std::string> unscored; // reference words without a pronunciation
    double seconds = 0;                // length of the answer
    double wordsPerMinute = 0;
    int longPauses = 0;

    // What a list shows: the score, "未检测到语音", or "—" without a reference.
    [[nodiscard]] QString summary() const;
};

// Scores decoded audio. An empty or Chinese-only reference scores as
// Unreferenced whatever kind is asked for.
[[nodiscard]] AnswerScore scoreAudio(const MonoAudio &audio, const QString &reference, TaskKind kind);

// Reads and scores an answer file; errors (ScoringError) name the file.
[[nodiscard]] AnswerScore scoreAnswerFile(const std::filesystem::path &answer, const QString &reference,
                                          TaskKind kind);

// Length of the longest common subsequence of two word sequences, and for
// each word of b whether it is part of one such subsequence.
[[nodiscard]] std::vector<bool> matchInOrder(const std::vector<std::string> &a, const std::vector<std::string> &b);

} // namespace scoring
