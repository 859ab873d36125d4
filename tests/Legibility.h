#pragma once

#include <QStringList>

class QWidget;

namespace testutil {

// What keeps a reader from reading a window as it is drawn now: text drawn
// over other text or over a level meter, text partly hidden under a control
// stacked above it, text running past the edge of its panel or window.
// Text wholly covered by a control above it is not drawn and not counted.
// Labels count with the rectangle their text takes; other controls that
// show text (buttons, check boxes, lists, trees, text boxes) with their
// whole area. Empty when every text on show can be read.
[[nodiscard]] QStringList legibilityProblems(QWidget *window);

} // namespace testutil
