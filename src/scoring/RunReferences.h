#pragma once

#include "scoring/AnswerScorer.h"

#include <QString>

#include <filesystem>
#include <string_view>
#include <vector>

// Which reference each answer of an installed test is scored against, read
// from its manifest (information.xml), in file order:
// - an audio recording's answer (PlayHint) against the text file its Font
//   names; reading aloud when that text is the passage on the screen at
//   the time (the content box's text holds it), answering otherwise;
// - a video recording's answer against the passage on the screen: the text
//   loaded by the record before it (a text record's FilePath, an audio
//   with text record's Font; preparation records in between do not count),
//   read aloud;
// - without such a text the answer has no reference (rate and pauses only).
// Any thread.
namespace scoring {

struct AnswerTask {
    QString answerFile;    // PlayHint, relative to the recordings folder
    QString title;         // ItemID and SubItemID, for reports
    QString referenceFile; // relative to the test folder; empty without one
    QString reference;     // its text (not yet cleaned)
    TaskKind kind = TaskKind::Unreferenced;
    int row = 0;           // the record's number in the manifest, from 1
};

// Reads testFolder/information.xml. Throws ScoringError when the manifest
// cannot be read; a text file that cannot be read leaves that answer
// without a reference.
[[nodiscard]] std::vector<AnswerTask> answerTasks(const std::filesystem::path &testFolder);

// The test's name for reports: the title (PlayDesc) of the manifest's first
// record; empty when the manifest cannot be read.
[[nodiscard]] QString testTitle(const std::filesystem::path &testFolder);

// The text of a test's text file as the test window shows it: RTF without
// its formatting, anything else decoded as plain text.
[[nodiscard]] QString textOfFile(std::string_view bytes);

// Plain text of an RTF document (paragraphs as line breaks).
[[nodiscard]] QString rtfPlainText(std::string_view rtf);

// A file named in the manifest ("text\passage1.rtf"), found below the test
// folder without regard to letter case.
[[nodiscard]] std::filesystem::path testFilePath(const std::filesystem::path &testFolder, const QString &field);

// Share of reference's words found in order in screenText: 1 when the
// reference is (part of) the passage on the screen.
[[nodiscard]] double shareOnScreen(const QString &reference, const QString &screenText);

} // namespace scoring
