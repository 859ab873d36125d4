// The video window on a real X server with Mesa's software rasteriser, as
// on a machine without a working graphics driver (CTest runs it under
// xvfb-run): the surface it chooses there, and that a video still moves at
// its own frame rate on it, counted as frames drawn per second of video.
// With QUENVAR_VIDEO_RENDERER=opengl the same checks run on the OpenGL
// renderer in its native child window.
#include "TestUtil.h"
#include "media/MpvBackend.h"
#include "media/TFilterGraph.h"
#include "media/TVideoWindow.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>

namespace {

bool waitFor(const std::function<bool()> &pred, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        testutil::pump(5);
    }
    return true;
}

// What the screen shows of a widget (a native child window's drawing
// included).
QImage onScreen(QWidget &w)
{
    const QPoint at = w.mapToGlobal(QPoint(0, 0));
    return w.screen()->grabWindow(0, at.x(), at.y(), w.width(), w.height()).toImage();
}

} // namespace

TEST(VideoFramesTest, VideoMovesAtItsFrameRateOnTheSurfaceChosenForTheRasteriser)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "needs an X server; CTest runs it under xvfb-run";
    const bool forcedOpenGL = qgetenv("QUENVAR_VIDEO_RENDERER") == "opengl";

    // Four seconds of a moving test picture at 25 frames a second.
    testutil::TempDir dir;
    const std::string clip = (dir.path() / "frames.mp4").string();
    ASSERT_EQ(testutil::run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=s=320x240:r=25:d=4 "
                            "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + clip + "'"),
              0);
    media::MpvBackend::setExtraOptions({{"ao", "null"}, {"vo", "null"}});

    QWidget top;
    top.resize(420, 330);
    auto *video = new TVideoWindow(&top);
    video->setGeometry(10, 10, 400, 300);
    TFilterGraph graph;
    video->setFilterGraph(&graph);
    video->setMode(vmVMR);
    top.show();
    ASSERT_TRUE(waitFor([&] { return top.windowHandle() && top.windowHandle()->isExposed(); }, 5000));

    const QString renderer = TVideoWindow::openGLRenderer();
    ASSERT_FALSE(renderer.isEmpty()) << "Xvfb offers OpenGL through Mesa";
    if (forcedOpenGL) {
        EXPECT_EQ(video->Mode(), vmVMR);
    } else {
        EXPECT_TRUE(TVideoWindow::isSoftwareRenderer(renderer)) << renderer.toStdString();
        EXPECT_FALSE(TVideoWindow::openGLAvailable());
        EXPECT_EQ(video->Mode(), vmNormal) << "OpenGL on the processor is not used for video";
    }

    graph.setActive(true);
    ASSERT_TRUE(video->isRendering() || forcedOpenGL);
    graph.RenderFile(QString::fromStdString(clip));
    int completions = 0;
    graph.OnGraphComplete = [&](QObject *, qint32, qintptr) { ++completions; };
    const int before = video->framesDrawn();
    graph.Play();
    testutil::pump(1200);
    const QImage first = onScreen(*video);
    testutil::pump(1000);
    const QImage second = onScreen(*video);
    ASSERT_TRUE(waitFor([&] { return completions == 1; }, 15000));
    const int frames = video->framesDrawn() - before;
    const double perSecond = frames / 4.0;
    std::printf("%s: %d frames drawn for 4 s of video at 25 per second = %.1f per second\n",
                video->Mode() == vmVMR ? "OpenGL" : "software", frames, perSecond);
    EXPECT_GE(perSecond, 22.5) << "frames were dropped";
    EXPECT_LE(perSecond, 27.5) << "frames were drawn more than once";

    // The picture moves: two moments a second apart differ, and neither is
    // the black of an empty window.
    ASSERT_FALSE(first.isNull());
    ASSERT_EQ(first.size(), second.size());
    int lit = 0;
    int changed = 0;
    for (int y = 0; y < first.height(); y += 4)
        for (int x = 0; x < first.width(); x += 4) {
            lit += qGray(first.pixel(x, y)) > 40 ? 1 : 0;
            changed += first.pixel(x, y) != second.pixel(x, y) ? 1 : 0;
        }
    EXPECT_GT(lit, 1000) << "the video window stayed black";
    EXPECT_GT(changed, 50) << "the picture did not move";

    graph.setActive(false);
    EXPECT_FALSE(video->isRendering());
    media::MpvBackend::setExtraOptions({});
}
