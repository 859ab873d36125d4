/*
 * Draws an image straight onto an X11 window with one xcb_put_image request, leaving out Qt's
 * backing store. draw() first runs the checks that need no server round trip: a visible widget, a
 * raster top-level window at ratio 1, an unobscured rectangle and a request within the server's
 * limit. It then calls prepare(), which reads the native window's depth and visual and creates a
 * graphics context. That context is kept until the window changes or release() runs. The image is
 * copied into m_pixels as 32-bit words with the top byte forced to 0xFF, sent and flushed; any
 * failed check makes draw() return false.
 */
#include "platform/ScreenPaint.h"

#include <QGuiApplication>
#include <QImage>
#include <QRegion>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <bit>
#include <cstdlib>
#include <memory>

namespace platform {
namespace {

// Null when there is no QGuiApplication or the X11 native interface is absent (another platform),
// so every caller falls back to returning false.
xcb_connection_t *x11Connection()
{
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app == nullptr)
        return nullptr;
    auto *x11 = app->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// xcb replies are allocated with malloc and must be released with free(); Reply owns one and frees
// it on every return path of prepare().
struct FreeReply {
    void operator()(void *p) const { std::free(p); }
};
template <class T> using Reply = std::unique_ptr<T, FreeReply>;

// Walks every screen, allowed depth and visual of the server setup for the visual id; nullptr when
// none matches.
const xcb_visualtype_t *findVisual(const xcb_setup_t *setup, xcb_visualid_t id)
{
    for (auto roots = xcb_setup_roots_iterator(setup); roots.rem; xcb_screen_next(&roots))
        for (auto depths = xcb_screen_allowed_depths_iterator(roots.data); depths.rem;
             xcb_depth_next(&depths))
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals))
                if (visuals.data->visual_id == id)
                    return visuals.data;
    return nullptr;
}

} // namespace

ScreenPainter::~ScreenPainter()
{
    release();
}

// Frees the graphics context only when one exists and a connection is still there, then forgets
// the window so the next prepare() starts over.
void ScreenPainter::release()
{
    if (m_gc != 0) {
        if (xcb_connection_t *c = x11Connection())
            xcb_free_gc(c, m_gc);
    }
    m_gc = 0;
    m_window = 0;
    m_usable = false;
}

// Takes the window's depth and visual once: the pixels go as 32-bit words
// 0xFFRRGGBB in the host's order, which is what a true-colour X server of
// depth 24 or 32 on this host reads.
bool ScreenPainter::prepare(std::uint32_t window)
{
    // Same window as last time: the earlier answer is reused, a failed one included, without
    // asking the server again.
    if (window == m_window)
        return m_usable;
    release();
    // Set before the checks below, so a window that fails them is remembered as unusable and is
    // not probed again on every draw.
    m_window = window;
    xcb_connection_t *c = x11Connection();
    if (c == nullptr)
        return false;
    const xcb_setup_t *setup = xcb_get_setup(c);
    // The words are built in host byte order, so the server must read images in the same order: a
    // little-endian host needs LSB_FIRST.
    if (setup->image_byte_order != (std::endian::native == std::endian::little ? XCB_IMAGE_ORDER_LSB_FIRST
                                                                            : XCB_IMAGE_ORDER_MSB_FIRST))
        return false;
    // A null reply, for example for a window that no longer exists, ends preparation with false.
    const Reply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
    if (!geometry || !attributes)
        return false;
    const xcb_visualtype_t *visual = findVisual(setup, attributes->visual);
    // Only a true-colour visual whose masks match the RRGGBB positions of the 0xFFRRGGBB words
    // built in draw() is accepted.
    if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR || visual->red_mask != 0xFF0000
        || visual->green_mask != 0x00FF00 || visual->blue_mask != 0x0000FF)
        return false;
    bool wordPixels = false;
    // The pixmap format for the window's depth must use a whole 32-bit word per pixel with rows
    // padded to 32 bits, so the packed rows in m_pixels need no extra padding.
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem; xcb_format_next(&formats))
        if (formats.data->depth == geometry->depth)
            wordPixels = formats.data->bits_per_pixel == 32 && formats.data->scanline_pad == 32;
    if (!wordPixels || (geometry->depth != 24 && geometry->depth != 32))
        return false;
    m_depth = geometry->depth;
    m_gc = xcb_generate_id(c);
    const std::uint32_t noExposures = 0;
    // The context is made with graphics exposures off, so drawing through it asks the server for
    // no exposure events.
    xcb_create_gc(c, m_gc, window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
    m_usable = true;
    return true;
}

bool ScreenPainter::draw(QWidget *widget, const QImage &image, QPoint pos)
{
    if (widget == nullptr || image.isNull() || !widget->isVisible())
        return false;
    xcb_connection_t *c = x11Connection();
    if (c == nullptr)
        return false;
    // A window composed through OpenGL redraws itself whole from its
    // textures; only a raster window keeps what is drawn here.
    const QWindow *top = widget->window()->windowHandle();
    // At any other device pixel ratio the image would need scaling; only 1.0 maps one image pixel
    // to one screen pixel.
    if (top == nullptr || top->surfaceType() != QSurface::RasterSurface || widget->devicePixelRatioF() != 1.0)
        return false;
    // The pixels go to the nearest ancestor with its own native window, which may be the top-level
    // window itself.
    QWidget *native = widget->nativeParentWidget();
    if (native == nullptr || native->windowHandle() == nullptr)
        return false;
    const QRect area(pos, image.size());
    // A sibling or child over the rectangle would be painted over.
    if (!(QRegion(area) - widget->visibleRegion()).isEmpty())
        return false;
    // The pixel count is taken in 64 bits so width times height cannot overflow; the server's
    // maximum is in 4-byte units, e.g. a 100×20 image needs 8000 bytes plus the request header.
    const std::uint64_t words = static_cast<std::uint64_t>(image.width()) * image.height();
    if (words * 4 + sizeof(xcb_put_image_request_t) > std::uint64_t{xcb_get_maximum_request_length(c)} * 4)
        return false;
    // prepare() comes after the checks above because it queries the server when the window is new.
    if (!prepare(static_cast<std::uint32_t>(native->winId())))
        return false;

    // The buffer is kept between draws, so a same-sized image needs no new allocation.
    m_pixels.resize(words);
    std::uint32_t *out = m_pixels.data();
    // Each byte of an Indexed8 image looks up the colour table; an index past the table's end
    // gives black.
    if (image.format() == QImage::Format_Indexed8) {
        const QList<QRgb> table = image.colorTable();
        for (int y = 0; y < image.height(); ++y) {
            const uchar *row = image.constScanLine(y);
            for (int x = 0; x < image.width(); ++x)
                *out++ = (row[x] < table.size() ? table[row[x]] : 0u) | 0xFF000000u;
        }
    } else {
        // RGB32 and ARGB32 rows already hold 0xAARRGGBB words and are read directly; other formats
        // are converted first. Alpha is not blended, only replaced by 0xFF.
        const QImage rgb = image.format() == QImage::Format_RGB32 || image.format() == QImage::Format_ARGB32
                               ? image
                               : image.convertToFormat(QImage::Format_RGB32);
        for (int y = 0; y < rgb.height(); ++y) {
            const auto *row = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
            for (int x = 0; x < rgb.width(); ++x)
                *out++ = row[x] | 0xFF000000u;
        }
    }
    // put_image takes coordinates in the native window, not in the widget.
    const QPoint at = widget->mapTo(native, pos);
    // The request's width, height and offsets are 16-bit fields, hence the casts.
    xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc, static_cast<std::uint16_t>(image.width()),
                  static_cast<std::uint16_t>(image.height()), static_cast<std::int16_t>(at.x()),
                  static_cast<std::int16_t>(at.y()), 0, m_depth, static_cast<std::uint32_t>(words * 4),
                  reinterpret_cast<const std::uint8_t *>(m_pixels.data()));
    // Sends the request now instead of leaving it in xcb's output buffer.
    xcb_flush(c);
    ++m_draws;
    return true;
}

} // namespace platform
