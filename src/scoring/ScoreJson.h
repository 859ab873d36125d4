#pragma once

#include "scoring/AnswerScorer.h"
#include "scoring/RunReferences.h"

#include <QJsonObject>

// The JSON form of scores, as teachers' tools read it. Any thread.
namespace scoring {

[[nodiscard]] QString kindName(TaskKind kind);

// {"kind", "speech", "score" (null without a reference), "summary",
//  "missed", "heard", "unscored", "seconds", "words_per_minute",
//  "long_pauses", "reference"}
[[nodiscard]] QJsonObject toJson(const AnswerScore &score);

} // namespace scoring
