/*
 * Implements qvtp score. It scores either one answer recording against a reference text file, or
 * every answer of a recorded run against the tasks of an installed test, and prints the result as
 * indented JSON. score picks the form from the words given. scoreOne reads the reference bytes,
 * converts them with textOfFile and adds the answer path to the result. scoreRun builds one JSON
 * object per task.
 */
#include "QvtpScore.h"

#include "scoring/AnswerScorer.h"
#include "scoring/RunReferences.h"
#include "scoring/ScoreJson.h"
#include "scoring/ScoringError.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

namespace fs = std::filesystem;

namespace qvtp {

const char *const kScoreUsage =
    "  qvtp score ANSWER.wav REFERENCE.txt [--read|--answer]\n"
    "                                score one answer against a passage read aloud (--read,\n"
    "                                the default) or a model answer (--answer); prints JSON\n"
    "  qvtp score --run RECORDING_FOLDER TEST_FOLDER\n"
    "                                score every answer of a run against the installed test\n";

namespace {

void print(std::ostream &out, const QJsonDocument &doc)
{
    out << doc.toJson(QJsonDocument::Indented).toStdString();
}

// The reference file is read whole in binary mode, and textOfFile does the decoding. Only
// ScoringError is caught, and JSON is printed only when scoring succeeds.
int scoreOne(const std::string &answer, const std::string &referencePath, scoring::TaskKind kind,
             std::ostream &out, std::ostream &err)
{
    std::ifstream in(referencePath, std::ios::binary);
    if (!in) {
        err << "qvtp score: cannot read " << referencePath << "\n";
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const scoring::AnswerScore s = scoring::scoreAnswerFile(answer, scoring::textOfFile(bytes), kind);
        QJsonObject o = scoring::toJson(s);
        o[QStringLiteral("answer")] = QString::fromStdString(answer);
        print(out, QJsonDocument(o));
        return 0;
    } catch (const scoring::ScoringError &e) {
        err << "qvtp score: " << e.what() << "\n";
        return 1;
    }
}

// A test whose tasks cannot be listed fails with exit code 1 before any JSON is printed.
int scoreRun(const std::string &recordings, const std::string &test, std::ostream &out, std::ostream &err)
{
    std::vector<scoring::AnswerTask> tasks;
    try {
        tasks = scoring::answerTasks(test);
    } catch (const scoring::ScoringError &e) {
        err << "qvtp score: " << e.what() << "\n";
        return 1;
    }
    QJsonArray answers;
    int failures = 0;
    for (const scoring::AnswerTask &t : tasks) {
        QJsonObject o;
        const fs::path answer = scoring::testFilePath(recordings, t.answerFile);
        // A failing answer becomes an object with an error key instead of stopping the run, so
        // every task still appears in the output. Any failure makes the exit code 1 once all tasks
        // are printed.
        try {
            o = scoring::toJson(scoring::scoreAnswerFile(answer, t.reference, t.kind));
        } catch (const scoring::ScoringError &e) {
            o[QStringLiteral("error")] = QString::fromStdString(e.what());
            ++failures;
        }
        // These keys are set after scoring, so they replace any key of the same name that toJson
        // produced.
        o[QStringLiteral("answer")] = t.answerFile;
        o[QStringLiteral("kind")] = scoring::kindName(t.kind);
        o[QStringLiteral("title")] = t.title;
        o[QStringLiteral("reference_file")] = t.referenceFile;
        answers.append(o);
    }
    QJsonObject run;
    run[QStringLiteral("answers")] = answers;
    print(out, QJsonDocument(run));
    return failures == 0 ? 0 : 1;
}

} // namespace

int score(const std::vector<std::string> &args, std::ostream &out, std::ostream &err)
{
    if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
        out << "Usage:\n" << kScoreUsage;
        return 0;
    }
    if (args.size() == 3 && args[0] == "--run")
        return scoreRun(args[1], args[2], out, err);
    // Two words mean --read. A third word other than --read or --answer is wrong usage.
    if (args.size() == 2 || (args.size() == 3 && (args[2] == "--read" || args[2] == "--answer"))) {
        const auto kind = args.size() == 3 && args[2] == "--answer" ? scoring::TaskKind::Answering
                                                                    : scoring::TaskKind::Reading;
        return scoreOne(args[0], args[1], kind, out, err);
    }
    err << "Usage:\n" << kScoreUsage;
    return 2;
}

} // namespace qvtp
