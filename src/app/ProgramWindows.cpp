#include "app/ProgramWindows.h"

#include "about/usabout.h"
#include "app/Pictures.h"
#include "app/Unit1.h"
#include "package/Unit4.h"
#include "platform/AppWindows.h"
#include "recordings/Unit3.h"

#include <QApplication>
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace app {

namespace {

// Calls `then` from the message loop once the watched window has been
// painted for the first time, or after `latest` if it has not been painted
// by then (a window the desktop keeps hidden is never painted).
class AfterFirstPaint : public QObject
{
public:
    AfterFirstPaint(QWidget *window, int latestMs, std::function<void()> then)
        : m_window(window), m_then(std::move(then))
    {
        window->installEventFilter(this);
        QTimer::singleShot(latestMs, this, [this] { fire(); });
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sees the paint before the window handles it: the call
        // is queued, so it runs after this painting has been shown.
        if (watched == m_window && event->type() == QEvent::Paint)
            QMetaObject::invokeMethod(this, [this] { fire(); }, Qt::QueuedConnection);
        return false;
    }

private:
    void fire()
    {
        if (!m_then)
            return;
        if (m_window)
            m_window->removeEventFilter(this);
        const auto then = std::move(m_then);
        m_then = nullptr;
        then();
    }

    QPointer<QWidget> m_window;
    std::function<void()> m_then;
};

} // namespace

ProgramWindows::ProgramWindows()
{
    // A click that needs one of the others before they are made (the
    // recordings or About button, an installation) makes them at once.
    setLateWindowsMaker([](void *self) { static_cast<const ProgramWindows *>(self)->makeOthers(); }, this);
    m_form1 = std::make_unique<TForm1>(nullptr, TForm1::TraySetUp::Later);
    Form1 = m_form1.get();
    m_form1->showMaximized();
    // The icon, the tray and the other three windows take about 12 ms, which
    // the main window's first painting would otherwise wait for.
    m_firstPaint = std::make_unique<AfterFirstPaint>(m_form1.get(), 1000, [this] { makeOthers(); });
}

ProgramWindows::~ProgramWindows()
{
    m_firstPaint.reset();
    setLateWindowsMaker(nullptr, nullptr);
    CurrentTestWindow = nullptr;
    Form4 = aboutus = Form3 = Form1 = nullptr;
}

void ProgramWindows::makeOthers() const
{
    if (m_form3)
        return;
    // Every window carries the program's icon (six sizes, drawn here); the
    // main window, shown without one, takes it over from the application.
    QApplication::setWindowIcon(app::applicationIcon());
    m_form1->setUpTray();
    m_form3 = std::make_unique<TForm3>();
    Form3 = m_form3.get();
    m_aboutus = std::make_unique<Taboutus>();
    aboutus = m_aboutus.get();
    m_form4 = std::make_unique<TForm4>();
    Form4 = m_form4.get();
}

TForm3 &ProgramWindows::recordings() const
{
    makeOthers();
    return *m_form3;
}

} // namespace app
