/*
 * Backs the audio displays' off-screen images with one shared drawing lock, a fixed 20-colour
 * palette with nearest-colour look-up, and TMMDIBCanvas, a QImage of 8 or 24 bits per pixel. Every
 * depth or size change rebuilds the image through makeImage, which discards the old pixels.
 * FillRect writes straight into the pixel buffer after clipping.
 */
#include "audio/metering/MMDIBCv.h"

#include <algorithm>
#include <array>
#include <cstring>

// A function-local static, so it is built on first use and that first construction is thread-safe.
std::mutex &DIBDrawLock()
{
    static std::mutex lock;
    return lock;
}

const QList<QRgb> &systemPalette()
{
    static const QList<QRgb> palette = {
        qRgb(0, 0, 0),       qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),
        qRgb(0, 0, 128),     qRgb(128, 0, 128),   qRgb(0, 128, 128),   qRgb(192, 192, 192),
        qRgb(192, 220, 192), qRgb(166, 202, 240), qRgb(255, 251, 240), qRgb(160, 160, 164),
        qRgb(128, 128, 128), qRgb(255, 0, 0),     qRgb(0, 255, 0),     qRgb(255, 255, 0),
        qRgb(0, 0, 255),     qRgb(255, 0, 255),   qRgb(0, 255, 255),   qRgb(255, 255, 255),
    };
    return palette;
}

namespace {

// Picks by squared RGB distance; the strict less-than keeps the lowest index on ties, and a
// bestDist of -1 marks that nothing has been compared yet.
int searchPalette(QRgb color)
{
    const auto &pal = systemPalette();
    int best = 0;
    long bestDist = -1;
    for (int i = 0; i < pal.size(); ++i) {
        const long dr = qRed(pal[i]) - qRed(color);
        const long dg = qGreen(pal[i]) - qGreen(color);
        const long db = qBlue(pal[i]) - qBlue(color);
        const long d = dr * dr + dg * dg + db * db;
        if (bestDist < 0 || d < bestDist) {
            best = i;
            bestDist = d;
        }
    }
    return best;
}

} // namespace

int nearestPaletteIndex(QRgb color)
{
    // A meter fills its spots in a handful of colours, hundreds of times a
    // second: the last answers are kept (per thread, so no lock).
    struct Remembered {
        QRgb color;
        int index;
    };
    // A ring of 8 entries: next wraps around and used stops at 8, so the oldest answer is
    // overwritten first, e.g. the ninth distinct colour replaces entry 0.
    thread_local std::array<Remembered, 8> remembered{};
    thread_local std::size_t used = 0;
    thread_local std::size_t next = 0;
    for (std::size_t i = 0; i < used; ++i)
        if (remembered[i].color == color)
            return remembered[i].index;
    const int best = searchPalette(color);
    remembered[next] = {color, best};
    next = (next + 1) % remembered.size();
    used = std::min(used + 1, remembered.size());
    return best;
}

namespace {

QImage makeImage(int bitCount, int w, int h)
{
    // Sizes below 1 become 1, so the image is never null; fill(0) paints palette entry 0, which is
    // black.
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (bitCount == 8) {
        QImage img(w, h, QImage::Format_Indexed8);
        img.setColorTable(systemPalette());
        img.fill(0);
        return img;
    }
    QImage img(w, h, QImage::Format_RGB888);
    img.fill(Qt::black);
    return img;
}

} // namespace

TMMDIBCanvas::TMMDIBCanvas(int bitCount) : m_bitCount(0)
{
    SetBitCount(bitCount);
}

void TMMDIBCanvas::SetBitCount(int bitCount)
{
    // The depth is checked before the equality test, so an unsupported depth always throws;
    // m_bitCount starting at 0 makes the constructor always build an image.
    if (bitCount != 8 && bitCount != 24)
        throw EMMDIBError(kBitlengthNotSupported);
    if (bitCount == m_bitCount)
        return;
    // Only the first build, with no image yet, falls back to 1 by 1.
    const int w = m_image.isNull() ? 1 : m_image.width();
    const int h = m_image.isNull() ? 1 : m_image.height();
    m_bitCount = bitCount;
    m_image = makeImage(bitCount, w, h);
}

void TMMDIBCanvas::SetSize(int width, int height)
{
    if (width == m_image.width() && height == m_image.height())
        return;
    m_image = makeImage(m_bitCount, width, height);
}

void TMMDIBCanvas::FillRect(const QRect &r, QColor color, bool dotted)
{
    const QRect c = r.intersected(m_image.rect());
    if (c.isEmpty())
        return;
    // One look-up of the pixels (each scanLine call checks for sharing).
    uchar *const bits = m_image.bits();
    // Rows can be padded, so each row starts at y times bytesPerLine, not at y times the width in
    // bytes.
    const auto stride = static_cast<std::ptrdiff_t>(m_image.bytesPerLine());
    if (m_bitCount == 8) {
        const auto index = static_cast<uchar>(nearestPaletteIndex(color.rgb()));
        for (int y = c.top(); y <= c.bottom(); ++y) {
            uchar *line = bits + y * stride;
            if (!dotted) {
                std::memset(line + c.left(), index, static_cast<std::size_t>(c.width()));
                continue;
            }
            // Checkerboard: (0,0) and (1,1) are set, (1,0) is left untouched.
            for (int x = c.left(); x <= c.right(); ++x)
                if (((x + y) & 1) == 0)
                    line[x] = index;
        }
        return;
    }
    const uchar rgb[3] = {static_cast<uchar>(color.red()), static_cast<uchar>(color.green()),
                          static_cast<uchar>(color.blue())};
    for (int y = c.top(); y <= c.bottom(); ++y) {
        uchar *line = bits + y * stride;
        for (int x = c.left(); x <= c.right(); ++x)
            if (!dotted || ((x + y) & 1) == 0)
                std::memcpy(line + 3 * x, rgb, 3);
    }
}

void TMMDIBCanvas::CopyFrom(const TMMDIBCanvas &other)
{
    // A different depth or size takes a deep copy, so the two canvases never share one pixel
    // buffer.
    if (other.m_bitCount != m_bitCount || other.m_image.size() != m_image.size()) {
        m_bitCount = other.m_bitCount;
        m_image = other.m_image.copy();
        return;
    }
    // Same geometry and depth, so the same row layout: one copy into the
    // existing buffer instead of reallocating.
    std::memcpy(m_image.bits(), other.m_image.constBits(), static_cast<std::size_t>(m_image.sizeInBytes()));
}
