// The meters on a real X server (Xvfb): the bar goes straight to the window,
// without a paint event, and the window's backing store catches up once the
// bar rests, so that an exposure shows the last bar and not an older one.
#include "audio/metering/MMLevel.h"
#include "audio/chain/MMTimer.h"

#include "TestUtil.h"

#include <QElapsedTimer>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QWindow>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

template <class Pred> bool waitFor(Pred done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        testutil::pump(10);
    return done();
}

// One pass over what is queued now.
void onePass()
{
    QCoreApplication::processEvents();
}

struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

xcb_connection_t *connection()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The bar's pixels as the X server holds them in the window.
QImage onScreen(const TMMLevel &m)
{
    xcb_connection_t *c = connection();
    const QWidget *native = m.nativeParentWidget();
    const QRect r = m.InnerRect();
    const QPoint at = m.mapTo(native, r.topLeft());
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, static_cast<xcb_drawable_t>(native->winId()),
                      static_cast<std::int16_t>(at.x()), static_cast<std::int16_t>(at.y()),
                      static_cast<std::uint16_t>(r.width()), static_cast<std::uint16_t>(r.height()), ~0u),
        nullptr);
    QImage image(r.size(), QImage::Format_RGB32);
    if (reply == nullptr)
        return {};
    const auto *words = reinterpret_cast<const std::uint32_t *>(xcb_get_image_data(reply));
    for (int y = 0; y < r.height(); ++y)
        for (int x = 0; x < r.width(); ++x)
            image.setPixel(x, y, 0xFF000000u | words[y * r.width() + x]);
    std::free(reply);
    return image;
}

QImage workImage(const TMMLevel &m)
{
    return m.WorkImage().Image().convertToFormat(QImage::Format_RGB32);
}

void feed(TMMLevel &m, int left)
{
    std::vector<std::int16_t> b(2 * 99, 0);
    b[2 * 40] = static_cast<std::int16_t>(left);
    m.ProcessBlock(b.data());
}

class ScreenMetersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || connection() == nullptr)
            GTEST_SKIP() << "needs an X server (QT_QPA_PLATFORM=xcb)";
        TimerService::SetManualTicking(true);
        m_window = std::make_unique<QWidget>();
        m_window->resize(320, 120);
        // As in the test window: the meter sits in a frame.
        auto *frame = new QFrame(m_window.get());
        frame->setGeometry(20, 30, 200, 40);
        m_meter = new TMMLevel(frame);
        layoutAnswerMeter(*m_meter, chLeft);
        m_meter->setDecayMode(dmNone);
        m_meter->move(10, 12);
        m_window->show();
        ASSERT_TRUE(waitFor([&] { return m_window->windowHandle()->isExposed(); }, 5000));
        testutil::pump(50);
        sync();
        m_meter->installEventFilter(&m_paints);
    }
    void TearDown() override
    {
        m_window.reset();
        TimerService::SetManualTicking(false);
    }
    static void sync() { std::free(xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr)); }

    std::unique_ptr<QWidget> m_window;
    TMMLevel *m_meter = nullptr;
    PaintCounter m_paints;
};

TEST_F(ScreenMetersTest, BarsGoStraightToTheWindowAndTheBackingStoreCatchesUp)
{
    TMMLevel &m = *m_meter;
    const long long draws = m.ScreenDraws();
    // Several blocks in one pass of the event loop: one bar on the screen,
    // the last block's, and no paint event.
    for (int level : {4000, 9000, 16000, 24000})
        feed(m, level);
    onePass();
    sync();
    EXPECT_EQ(m.ScreenDraws(), draws + 1);
    EXPECT_EQ(m_paints.paints, 0);
    ASSERT_EQ(m.BarValue(), 60);
    const QImage shown = onScreen(m);
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown, workImage(m));
    EXPECT_EQ(shown.pixel(m.SpotRect(60).x(), 3), 0xFFFF0000u);

    // The window is uncovered and redrawn from its backing store (an
    // exposure): once the bar has rested, that store holds the last bar.
    feed(m, 10000);
    onePass();
    const QImage lastBar = workImage(m);
    testutil::pump(TMMCustomLevel::kStoreCatchUpMs + 250);
    xcb_clear_area(connection(), 1, static_cast<xcb_window_t>(m_window->winId()), 0, 0, 0, 0);
    sync();
    testutil::pump(100);
    sync();
    EXPECT_EQ(onScreen(m), lastBar);
}

TEST_F(ScreenMetersTest, ACoveredBarIsRepaintedThroughTheWindow)
{
    TMMLevel &m = *m_meter;
    // A label over part of the bar would be painted over by a bar drawn
    // straight to the window.
    auto *cover = new QLabel(QStringLiteral("x"), m.parentWidget());
    cover->setAutoFillBackground(true);
    cover->setGeometry(m.geometry().x() + 40, m.geometry().y(), 20, 20);
    cover->show();
    testutil::pump(50);
    const long long draws = m.ScreenDraws();
    const int paints = m_paints.paints;
    feed(m, 24000);
    testutil::pump(20);
    EXPECT_EQ(m.ScreenDraws(), draws);
    EXPECT_GT(m_paints.paints, paints);
    // The label still shows where it covers the bar.
    sync();
    const QImage shown = onScreen(m);
    const QImage work = workImage(m);
    EXPECT_EQ(shown.pixel(10, 3), work.pixel(10, 3));
    EXPECT_NE(shown.copy(40, 0, 20, 7), work.copy(40, 0, 20, 7));
}

} // namespace
