/*
 * Converts an AnswerScore into the JSON object that teachers' tools read. Each score field becomes
 * one key, and word lists become arrays of strings. The optional score becomes null when it has no
 * value, and the duration and speaking rate are rounded before they are stored.
 */
#include "scoring/ScoreJson.h"

#include <QJsonArray>

#include <cmath>

namespace scoring {

namespace {

QJsonArray words(const std::vector<std::string> &list)
{
    QJsonArray a;
    for (const std::string &w : list)
        a.append(QString::fromStdString(w));
    return a;
}

// Rounds to one decimal place, for example 7.06 gives round(70.6) / 10 = 7.1.
double oneDecimal(double v)
{
    return std::round(v * 10.0) / 10.0;
}

} // namespace

QString kindName(TaskKind kind)
{
    switch (kind) {
    case TaskKind::Reading:
        return QStringLiteral("read");
    case TaskKind::Answering:
        return QStringLiteral("answer");
    case TaskKind::Unreferenced:
        break;
    }
    // Unreferenced leaves the switch and reaches this line, as would any value outside the
    // enumeration, so every kind gets some label.
    return QStringLiteral("none");
}

QJsonObject toJson(const AnswerScore &score)
{
    QJsonObject o;
    o[QStringLiteral("kind")] = kindName(score.kind);
    o[QStringLiteral("speech")] = score.speech;
    // The key is written even when there is no score, holding null, so readers can always find it.
    o[QStringLiteral("score")] = score.score ? QJsonValue(*score.score) : QJsonValue(QJsonValue::Null);
    o[QStringLiteral("summary")] = score.summary();
    o[QStringLiteral("missed")] = words(score.missed);
    o[QStringLiteral("heard")] = words(score.heard);
    o[QStringLiteral("unscored")] = words(score.unscored);
    o[QStringLiteral("seconds")] = oneDecimal(score.seconds);
    // A whole number of words per minute, still stored as a JSON double.
    o[QStringLiteral("words_per_minute")] = std::round(score.wordsPerMinute);
    o[QStringLiteral("long_pauses")] = score.longPauses;
    o[QStringLiteral("reference")] = score.reference;
    return o;
}

} // namespace scoring
