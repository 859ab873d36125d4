#include "media/TVideoWindow.h"

#include "media/TFilterGraph.h"
#include "media/VideoSurface.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPalette>
#include <QResizeEvent>

#include <filesystem>

TVideoWindow::TVideoWindow(QWidget *parent) : QWidget(parent)
{
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    makeSurface();
}

TVideoWindow::~TVideoWindow()
{
    setFilterGraph(nullptr);
}

namespace {

// Whether Mesa will surely rasterise on the processor, known without loading
// a driver: asked to in the environment, or no graphics device to drive.
// Probing loads the driver (llvmpipe brings its compiler, some 60 MB), so
// the probe is skipped where the answer is known anyway.
bool surelySoftware()
{
    const QByteArray forced = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    if (!forced.isEmpty() && forced != "0" && forced.compare("false", Qt::CaseInsensitive) != 0)
        return true;
    std::error_code ec;
    return !std::filesystem::exists("/dev/dri", ec);
}

} // namespace

QString TVideoWindow::openGLRenderer()
{
    static const QString renderer = [] {
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
            return QString();
        if (surelySoftware() && qgetenv("QUENVAR_VIDEO_RENDERER") != "opengl")
            return QStringLiteral("software rasterizer (not probed)");
        QOpenGLContext context;
        if (!context.create())
            return QString();
        QOffscreenSurface surface;
        surface.setFormat(context.format());
        surface.create();
        if (!context.makeCurrent(&surface))
            return QString();
        const auto *name = reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER));
        QString out = name && *name ? QString::fromLatin1(name) : QStringLiteral("unknown");
        context.doneCurrent();
        return out;
    }();
    return renderer;
}

bool TVideoWindow::isSoftwareRenderer(const QString &renderer)
{
    // Mesa's rasterisers (llvmpipe, softpipe, the classic swrast) and the
    // other CPU implementations of OpenGL that desktops fall back to.
    for (const char *name : {"llvmpipe", "softpipe", "swrast", "software rasterizer", "swiftshader", "lavapipe"})
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive))
            return true;
    return false;
}

bool TVideoWindow::openGLAvailable()
{
    static const bool available = [] {
        const QByteArray forced = qgetenv("QUENVAR_VIDEO_RENDERER");
        if (forced == "software")
            return false;
        const QString renderer = openGLRenderer();
        if (renderer.isEmpty())
            return false;
        return forced == "opengl" || !isSoftwareRenderer(renderer);
    }();
    return available;
}

void TVideoWindow::setFilterGraph(TFilterGraph *graph)
{
    if (graph == m_graph)
        return;
    if (m_graph) {
        m_graph->removeRenderer(m_surface.get());
        m_graph->unbindClient(this);
        disconnect(m_graph, nullptr, this, nullptr);
    }
    m_graph = graph;
    if (m_graph) {
        // A graph destroyed first must not be touched afterwards.
        connect(m_graph, &QObject::destroyed, this, [this] { m_graph = nullptr; });
        m_graph->bindClient(this);
        m_graph->addRenderer(m_surface.get());
    }
}

void TVideoWindow::setMode(TVideoMode mode)
{
    // The OpenGL renderer needs a context; without one the window falls back
    // to the software renderer.
    if (mode == vmVMR && !openGLAvailable())
        mode = vmNormal;
    if (mode == m_mode && m_surface)
        return;
    m_mode = mode;
    if (m_graph)
        m_graph->removeRenderer(m_surface.get());
    m_surface.reset();
    makeSurface();
    if (m_graph)
        m_graph->addRenderer(m_surface.get());
}

void TVideoWindow::makeSurface()
{
    if (m_mode == vmVMR && !openGLAvailable())
        m_mode = vmNormal;
    m_surface = m_mode == vmVMR ? media::VideoSurface::createOpenGL(this)
                                : media::VideoSurface::createSoftware(this);
    m_surface->widget()->setGeometry(rect());
    m_surface->widget()->show();
}

QWidget *TVideoWindow::surfaceWidget() const
{
    return m_surface ? m_surface->widget() : nullptr;
}

bool TVideoWindow::isRendering() const
{
    return m_surface && m_surface->isRendering();
}

int TVideoWindow::framesDrawn() const
{
    return m_surface ? m_surface->framesDrawn() : 0;
}

void TVideoWindow::graphNotice(TFilterGraph *, media::GraphNotice notice)
{
    if (notice == media::GraphNotice::Deactivating || notice == media::GraphNotice::FileRendering)
        update();
}

void TVideoWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_surface)
        m_surface->widget()->setGeometry(rect());
}
