#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>

// What the windows tell the results store about a run, without depending
// on it: the program installs these handlers at start (app), the windows
// call those that are set. Tests of the windows leave them unset. UI thread.
namespace platform {

struct RunStart {
    QString mode;          // "practice" or "exam"
    QString studentName;   // filled in by `starting` in class mode
    QString studentNumber;
};

struct ScoredAnswer {
    std::filesystem::path file; // host path of the answer file
    QString playHint;           // relative to the recordings folder
    QString title;
    QString kind;               // "reading", "answering" or "unreferenced"
    double seconds = 0;
    std::optional<int> score;
    QString details;            // the scorer's JSON
    QStringList missedWords;
};

struct RunEvents {
    // A package was installed from this file.
    std::function<void(const QString &packageFile)> installed;
    // A run is about to start; false cancels it (the student's name was
    // asked for and not given).
    std::function<bool(RunStart &start)> starting;
    // The test window's first show, before it empties the answers folder.
    std::function<void(const std::filesystem::path &recordings)> beforeAnswersCleared;
    // The run is over: completed, or closed before its end.
    std::function<void(const std::filesystem::path &recordings, bool completed)> ended;
    // The recordings window has scored an answer.
    std::function<void(const ScoredAnswer &answer)> scored;
};

[[nodiscard]] inline RunEvents &runEvents()
{
    static RunEvents events;
    return events;
}

} // namespace platform
