#include "app/Pictures.h"

#include "ui/Fonts.h"

#include <QFontMetrics>
#include <gtest/gtest.h>

namespace {

// The plain search the quicker one must agree with.
int walkDown(QFont font, const QString &text, int width)
{
    int pixels = 40;
    for (; pixels > 20; --pixels) {
        font.setPixelSize(pixels);
        if (QFontMetrics(font).horizontalAdvance(text) <= width)
            break;
    }
    return pixels;
}

} // namespace

TEST(PicturesTest, FittingSizeIsTheOneAWalkDownFromFortyFinds)
{
    ui::setupFonts();
    QFont font(ui::cjkFamily());
    font.setBold(true);
    const QString title = QString::fromUtf8("高考英语听说考试 · 模拟训练系统");
    font.setPixelSize(40);
    const int at40 = QFontMetrics(font).horizontalAdvance(title);
    font.setPixelSize(20);
    const int at20 = QFontMetrics(font).horizontalAdvance(title);
    // Every answer from 20 to 40, and the widths around each step.
    for (int width : {-1, 0, at20 - 1, at20, at20 + 1, (at20 + at40) / 2, at40 - 1, at40, at40 + 1, 2 * at40})
        EXPECT_EQ(app::fittingPixelSize(font, title, width), walkDown(font, title, width)) << "width " << width;
    for (int pixels = 21; pixels < 40; ++pixels) {
        font.setPixelSize(pixels);
        const int width = QFontMetrics(font).horizontalAdvance(title);
        for (int w : {width - 1, width, width + 1})
            EXPECT_EQ(app::fittingPixelSize(font, title, w), walkDown(font, title, w)) << "width " << w;
    }
}

// The picture drawn ahead on another thread is the one the main window
// would draw itself; one prepared for another size is not used.
TEST(PicturesTest, APictureDrawnAheadIsTheSameAsOneDrawnAtOnce)
{
    ui::setupFonts();
    const QSize normal(1024, 708);
    const QImage direct = app::mainBackground(normal, 1.0);

    app::prepareMainBackground(normal, 1.0);
    EXPECT_EQ(app::mainBackground(normal, 1.0), direct);
    // Taken once: the next call draws anew, the same.
    EXPECT_EQ(app::mainBackground(normal, 1.0), direct);

    const QSize maximised(1280, 1017);
    app::prepareMainBackground(normal, 1.0);
    const QImage other = app::mainBackground(maximised, 1.0);
    EXPECT_EQ(other.size(), maximised);
    EXPECT_EQ(other, app::mainBackground(maximised, 1.0));
    app::prepareMainBackground(normal, 2.0);
    EXPECT_EQ(app::mainBackground(normal, 1.0), direct);

    // One nobody takes is waited for and thrown away.
    app::prepareMainBackground(normal, 1.0);
    app::dropPreparedBackground();
    EXPECT_EQ(app::mainBackground(normal, 1.0), direct);
}
