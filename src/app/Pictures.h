#pragma once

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

// The two 16 × 16 tray icons (a microphone, lit and unlit) and the
// application icon.
[[nodiscard]] QIcon trayIcon(int index);
[[nodiscard]] QIcon applicationIcon();

} // namespace app
