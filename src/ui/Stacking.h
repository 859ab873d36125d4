#pragma once

#include <QList>

class QWidget;

namespace ui {

// A plain control draws on its parent and has no window of its own: labels
// and pictures. Every other control (panels, meters, trees, text boxes,
// buttons) has a window of its own. PictureBox-like widgets that paint a
// picture without being labels mark themselves plain with markPlain().
[[nodiscard]] bool isPlainControl(const QWidget *w);
void markPlain(QWidget *w);

// Stacks the given children of one parent as the window layouts imply:
// controls with a window of their own above the plain ones, and within
// each group the later control of the layout above the earlier one.
// Children not listed stay below all listed ones.
void stackControls(const QList<QWidget *> &layoutOrder);

// Moves `later` down, as little as needed, so that it starts below
// `earlier` when the two overlap. Both must share a parent.
void moveBelow(QWidget *later, const QWidget *earlier);

// Moves a control up, as little as needed, so that its bottom edge stays
// inside its parent.
void keepInsideParent(QWidget *w);

} // namespace ui
