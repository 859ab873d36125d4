#pragma once

#include "history/report/ClassTable.h"

#include <QByteArray>

// The class table as CSV for a spreadsheet: UTF-8 with a byte-order mark
// (so that spreadsheets read Chinese names as such), comma separated, CRLF
// line ends, one row per student, then the class averages. Any thread.
namespace history {

[[nodiscard]] QByteArray classCsv(const ClassTable &table);

// One field as the CSV holds it: quoted when it contains a comma, a quote
// or a line break. Text that a spreadsheet would take for a formula ("=",
// "+", "-", "@" first) is kept as text by a leading apostrophe: names come
// from students and must never run as formulas on the teacher's computer.
[[nodiscard]] QString csvText(const QString &text);

} // namespace history
