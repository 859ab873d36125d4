#pragma once

#include "media/FilterGraphClient.h"

#include <QWidget>

#include <memory>

class TFilterGraph;

namespace media {
class VideoSurface;
}

// The video window: a black control with the renderer surface as a child
// covering it. vmVMR draws through OpenGL in a native child window of its
// own, so the rest of the window it sits in is never composed through
// OpenGL. Where OpenGL would run on the processor (Mesa's software
// rasterisers, as on machines without a working graphics driver) or no
// context can be made at all (the offscreen platform), the window falls
// back to vmNormal, which draws through libmpv's software renderer into an
// image: scaling one video frame on the processor costs far less than
// rasterising it there. The surface stays attached to the bound graph's
// engine while the graph is active. UI thread only.

enum TVideoMode { vmNormal, vmVMR };
enum TVMRMode { vmrWindowed, vmrWindowless, vmrRenderless };

struct TVMROptions {
    TVMRMode Mode = vmrWindowed;
};

class TVideoWindow : public QWidget, public media::FilterGraphClient
{
    Q_OBJECT
public:
    explicit TVideoWindow(QWidget *parent = nullptr);
    ~TVideoWindow() override;

    [[nodiscard]] TFilterGraph *FilterGraph() const { return m_graph; }
    void setFilterGraph(TFilterGraph *graph);

    // Setting vmVMR falls back to vmNormal when OpenGL is not available.
    [[nodiscard]] TVideoMode Mode() const { return m_mode; }
    void setMode(TVideoMode mode);
    TVMROptions VMROptions;

    // Whether vmVMR is used in this process: an OpenGL context can be
    // created on the current platform and its renderer is not a software
    // rasteriser. QUENVAR_VIDEO_RENDERER=opengl or =software in the
    // environment forces the choice (tests, comparisons).
    [[nodiscard]] static bool openGLAvailable();
    // GL_RENDERER of a context made on the current platform, empty when
    // none can be made.
    [[nodiscard]] static QString openGLRenderer();
    [[nodiscard]] static bool isSoftwareRenderer(const QString &renderer);

    // The renderer surface (a child widget), or nullptr before the first
    // mode was set up.
    [[nodiscard]] QWidget *surfaceWidget() const;
    // Whether the surface currently draws frames of an engine.
    [[nodiscard]] bool isRendering() const;
    // Frames the surface has drawn since it was made.
    [[nodiscard]] int framesDrawn() const;

    void graphNotice(TFilterGraph *graph, media::GraphNotice notice) override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void makeSurface();

    TFilterGraph *m_graph = nullptr;
    TVideoMode m_mode = vmVMR;
    std::unique_ptr<media::VideoSurface> m_surface;
};
