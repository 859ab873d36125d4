#include "app/Pictures.h"

#include "ui/Fonts.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <future>

namespace app {

// Every size tried loads a font engine of its own (a few hundred
// microseconds to milliseconds each), so the search starts from the size
// that the width at 40 pixels scales to instead of stepping down from 40.
// Widths grow with the size, so the answer is the one a plain walk down
// from 40 finds.
int fittingPixelSize(QFont font, const QString &text, int width)
{
    const auto fits = [&](int pixels) {
        font.setPixelSize(pixels);
        return QFontMetrics(font).horizontalAdvance(text) <= width;
    };
    font.setPixelSize(40);
    const int widthAt40 = QFontMetrics(font).horizontalAdvance(text);
    if (widthAt40 <= width)
        return 40;
    int pixels = std::clamp(40 * width / std::max(1, widthAt40), 21, 39);
    if (fits(pixels)) {
        while (pixels < 39 && fits(pixels + 1))
            ++pixels;
        return pixels;
    }
    while (--pixels > 20)
        if (fits(pixels))
            return pixels;
    return 20;
}

namespace {

void drawComputer(QPainter &p)
{
    p.setRenderHint(QPainter::Antialiasing);

    // Soft shadow under the desk set.
    QRadialGradient shadow(QPointF(300, 560), 260);
    shadow.setColorAt(0, QColor(40, 80, 140, 70));
    shadow.setColorAt(1, QColor(40, 80, 140, 0));
    p.setPen(Qt::NoPen);
    p.setBrush(shadow);
    p.drawEllipse(QRectF(40, 520, 520, 80));

    // Monitor: a rounded bezel, a screen with a waveform and a stand.
    p.setBrush(QColor(60, 72, 92));
    p.drawRoundedRect(QRectF(110, 200, 380, 260), 16, 16);
    QLinearGradient screen(QPointF(0, 220), QPointF(0, 440));
    screen.setColorAt(0, QColor(120, 190, 250));
    screen.setColorAt(1, QColor(40, 110, 200));
    p.setBrush(screen);
    p.drawRoundedRect(QRectF(128, 218, 344, 206), 6, 6);

    QPainterPath wave;
    wave.moveTo(150, 321);
    for (int x = 150; x <= 450; x += 4) {
        const double t = (x - 150) / 300.0;
        const double envelope = std::sin(t * 3.14159);
        wave.lineTo(x, 321 + std::sin(t * 42.0) * 60 * envelope * std::abs(std::cos(t * 7.0)));
    }
    p.setPen(QPen(QColor(255, 255, 255, 230), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(wave);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 72, 92));
    p.drawRect(QRectF(275, 460, 50, 50));
    p.drawRoundedRect(QRectF(200, 505, 200, 18), 8, 8);

    // Keyboard.
    p.setBrush(QColor(225, 232, 242));
    p.drawRoundedRect(QRectF(150, 535, 300, 36), 8, 8);
    p.setBrush(QColor(190, 200, 215));
    for (int row = 0; row < 2; ++row)
        for (int k = 0; k < 14; ++k)
            p.drawRoundedRect(QRectF(162 + k * 20.5, 541 + row * 13, 16, 10), 2, 2);

    // Headset resting beside the keyboard.
    p.setPen(QPen(QColor(50, 60, 80), 9, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(462, 482, 92, 92), 20 * 16, 140 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(230, 120, 50));
    p.drawEllipse(QRectF(454, 514, 24, 36));
    p.drawEllipse(QRectF(538, 514, 24, 36));
    p.setPen(QPen(QColor(50, 60, 80), 4, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(466, 548), QPointF(496, 572));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(50, 60, 80));
    p.drawEllipse(QRectF(491, 566, 11, 11));
}

// A microphone on a stand, in a 16 × 16 design grid.
void drawMicrophone(QPainter &p, bool lit)
{
    p.setRenderHint(QPainter::Antialiasing);
    const QColor body = lit ? QColor(230, 70, 50) : QColor(70, 110, 170);
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(5, 1, 6, 9), 3, 3);
    p.setPen(QPen(QColor(50, 60, 80), 1.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(3, 3, 10, 9), 180 * 16, 180 * 16);
    p.drawLine(QPointF(8, 12), QPointF(8, 14.5));
    p.drawLine(QPointF(5, 14.5), QPointF(11, 14.5));
}

QImage drawTrayIcon(bool lit)
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    drawMicrophone(p, lit);
    return img;
}

// Everything of the background but its texts: no fonts, no pixmaps, so any
// thread may draw it.
QImage mainPicture(const QSize &size, qreal devicePixelRatio)
{
    const int w = std::max(1, size.width());
    const int h = std::max(1, size.height());
    QImage img(QSize(w, h) * devicePixelRatio, QImage::Format_RGB32);
    img.setDevicePixelRatio(devicePixelRatio);
    QPainter p(&img);
    QLinearGradient sky(QPointF(0, 0), QPointF(0, h));
    sky.setColorAt(0, QColor(236, 245, 255));
    sky.setColorAt(0.65, QColor(214, 232, 250));
    sky.setColorAt(1, QColor(190, 215, 242));
    p.fillRect(QRect(0, 0, w, h), sky);
    p.setRenderHint(QPainter::Antialiasing);

    // The desk set, drawn on a 600 × 420 design area (from 0, 180), scaled
    // to the room below the title and left of the buttons. It stays below
    // y = 160, clear of the texts drawn over it afterwards.
    const int right = kButtonColumnLeft - 24;
    const QRectF room(20, 160, right - 20, h - 180);
    if (room.width() > 40 && room.height() > 40) {
        const qreal scale = std::min({room.width() / 600.0, room.height() / 420.0, 1.6});
        p.translate(room.x() + (room.width() - 600 * scale) / 2, room.y() + (room.height() - 420 * scale) / 2);
        p.scale(scale, scale);
        p.translate(0, -180);
        drawComputer(p);
    }
    return img;
}

// The title, the subtitle and the line under them (UI thread: fonts).
void drawMainTexts(QImage &img)
{
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The buttons keep their places whatever the window's size, so the
    // picture is drawn for the size it gets: everything stays left of the
    // buttons' column, with a margin.
    const int right = kButtonColumnLeft - 24;

    // Title line, made smaller where the room left of the buttons is short.
    const QString titleText = QString::fromUtf8("高考英语听说考试 · 模拟训练系统");
    QFont title(ui::cjkFamily());
    title.setBold(true);
    // The same for every window size: worked out once.
    static const int titlePixels = fittingPixelSize(title, titleText, right - 60);
    title.setPixelSize(titlePixels);
    p.setFont(title);
    p.setPen(QColor(30, 70, 130));
    p.drawText(QRectF(60, 40, right - 60, 60), Qt::AlignLeft | Qt::AlignVCenter, titleText);
    QFont sub(ui::cjkFamily());
    sub.setPixelSize(18);
    p.setFont(sub);
    p.setPen(QColor(70, 100, 150));
    p.drawText(QRectF(64, 100, right - 64, 30), Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromUtf8("Quenvar  —  朗读 · 角色扮演 · 故事复述"));
    p.setPen(QPen(QColor(30, 70, 130, 120), 2));
    p.drawLine(QPointF(62, 140), QPointF(std::min(520, right), 140));
}

// The picture being drawn ahead on another thread, and what it is for.
struct Prepared {
    QSize size;
    qreal devicePixelRatio = 1.0;
    std::future<QImage> image;
};

Prepared &prepared()
{
    static Prepared p;
    return p;
}

} // namespace

void prepareMainBackground(const QSize &size, qreal devicePixelRatio)
{
    Prepared &p = prepared();
    if (p.image.valid())
        p.image.wait();
    p.size = size;
    p.devicePixelRatio = devicePixelRatio;
    p.image = std::async(std::launch::async, [size, devicePixelRatio] { return mainPicture(size, devicePixelRatio); });
}

void dropPreparedBackground()
{
    Prepared &p = prepared();
    if (p.image.valid())
        p.image.get();
}

QImage mainBackground(const QSize &size, qreal devicePixelRatio)
{
    QImage img;
    Prepared &p = prepared();
    if (p.image.valid()) {
        // Taken once; a picture for another size is thrown away.
        QImage ahead = p.image.get();
        if (p.size == size && p.devicePixelRatio == devicePixelRatio)
            img = std::move(ahead);
    }
    if (img.isNull())
        img = mainPicture(size, devicePixelRatio);
    drawMainTexts(img);
    return img;
}

QIcon trayIcon(int index)
{
    return QIcon(QPixmap::fromImage(drawTrayIcon(index == 1)));
}

QIcon applicationIcon()
{
    // Drawn once: the application and the main window ask for it before the
    // main window can be shown, and each drawing paints six sizes. Kept to
    // the process's end, past the application object, which pixmaps must
    // not outlive.
    static const QIcon *const icon = [] {
        auto *drawn = new QIcon;
        for (int size : {16, 32, 48, 64, 128, 256}) {
            QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(size / 16.0, size / 16.0);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(40, 110, 200));
            p.drawRoundedRect(QRectF(0.5, 0.5, 15, 15), 3.5, 3.5);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, 60));
            p.drawEllipse(QRectF(2.5, 1.5, 11, 11));
            drawMicrophone(p, true);
            drawn->addPixmap(QPixmap::fromImage(img));
        }
        return drawn;
    }();
    return *icon;
}

} // namespace app
