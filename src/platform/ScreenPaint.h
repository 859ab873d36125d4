#pragma once

#include <QPoint>

#include <cstdint>
#include <vector>

class QImage;
class QWidget;

namespace platform {

// Draws small images straight onto the native window under a widget, past
// the window's backing store, as a Windows control draws through its
// parent's device context. A meter that changes fifty times a second spends
// most of a repaint through the backing store on the machinery around it:
// the paint event, the region bookkeeping and, on X11 with shared memory, a
// round trip to the server before each paint of the same rectangle.
//
// Only an X11 window drawn in software, at a device pixel ratio of 1, with
// the whole rectangle unobscured inside the window, is drawn this way.
// Everywhere else draw() answers false and the caller repaints through Qt.
// The backing store does not see these pixels: the caller repaints the
// rectangle through Qt once the direct drawing stops, so that an exposure of
// the window shows the last picture. UI thread only.
class ScreenPainter
{
public:
    ScreenPainter() = default;
    ~ScreenPainter();
    ScreenPainter(const ScreenPainter &) = delete;
    ScreenPainter &operator=(const ScreenPainter &) = delete;

    // Puts `image` at `pos` (widget coordinates) on the screen now.
    bool draw(QWidget *widget, const QImage &image, QPoint pos);

    // Images drawn so far (tests).
    [[nodiscard]] long long Draws() const { return m_draws; }

private:
    bool prepare(std::uint32_t window);
    void release();

    std::uint32_t m_window = 0; // the native window prepared for, 0: none
    std::uint32_t m_gc = 0;
    std::uint8_t m_depth = 0;
    bool m_usable = false;
    std::vector<std::uint32_t> m_pixels;
    long long m_draws = 0;
};

} // namespace platform
