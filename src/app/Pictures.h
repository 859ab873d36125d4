#pragma once

#include <QFont>
#include <QIcon>
#include <QImage>

// The main window's pictures, drawn by the program itself so that they
// scale cleanly and need no binary assets.
namespace app {

// Left edge and width of the main window's buttons' column, which the
// background leaves empty at every window size.
constexpr int kButtonColumnLeft = 600;
constexpr int kButtonColumnWidth = 169;

// Background of img1 for a window of the given size: a light sky with a
// desk computer, headset and a title line, all left of the buttons' column.
[[nodiscard]] QImage mainBackground(const QSize &size, qreal devicePixelRatio = 1.0);

// Starts drawing the background's picture (all but its texts) for `size` on
// a thread of its own; the next mainBackground() for the same size and
// ratio waits for it and adds the texts, one for another size draws anew.
// Start-up uses it to draw on the second core while the main thread makes
// the main window. dropPreparedBackground() waits for a picture nobody took
// and throws it away.
void prepareMainBackground(const QSize &size, qreal devicePixelRatio);
void dropPreparedBackground();

// The largest pixel size from 40 down to 21 at which `text` in `font` fits
// in `width`, or 20 where none does (the background's title).
[[nodiscard]] int fittingPixelSize(QFont font, const QString &text, int width);

// The two 16 × 16 tray icons (a microphone, lit and unlit) and the
// application icon.
[[nodiscard]] QIcon trayIcon(int index);
[[nodiscard]] QIcon applicationIcon();

} // namespace app
