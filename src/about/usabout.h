#pragma once

#include "about/untWaterEffect.h"

#include <QElapsedTimer>
#include <QImage>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class LinkLabel;
class PictureBox;

namespace platform {
class TTimer;
}

// Vertical position of the first credit line within the picture. One per
// program: every About window scrolls the same credits.
extern int CreditTop;

// The About window "关于我们": a background picture under a water-ripple
// simulation, credits scrolling up across it, a mail link and a support
// line. Created once at start-up; closing it only hides it. The animation
// runs only while the window can be seen (shown, not minimised): when it is
// shown again it first catches up with the ticks it missed, so it looks as
// if it had run all along, and costs nothing while hidden. UI thread only.
class Taboutus : public QWidget
{
    Q_OBJECT
public:
    explicit Taboutus(QWidget *parent = nullptr);
    ~Taboutus() override;

    // Handlers, callable from tests.
    void FormCreate();
    void FormDestroy();
    void img1MouseMove(int X, int Y);
    void tmr1Timer();
    void RzURLLabel1Click();

    // The clean copy of the background picture; never drawn on.
    [[nodiscard]] const QImage &background() const { return Background; }
    [[nodiscard]] TWaterEffect *water() const { return Water.get(); }

    // The shell's "Open" verb; tests replace it. Answers whether the link
    // was accepted.
    std::function<bool(const QUrl &)> OpenUrl;

    PictureBox *img1 = nullptr;
    QLabel *RzLabel1 = nullptr;
    LinkLabel *RzURLLabel1 = nullptr;
    QLabel *RzLabel2 = nullptr;
    platform::TTimer *tmr1 = nullptr;

    // The animation's ticks since it last ran, caught up at once: the
    // credits move on by every one of them, the water runs the last
    // kCatchUpTicks of them (older ripples have died away by then), and one
    // frame is drawn. Called when the window is shown.
    void catchUp(long long ticks);
    // Ticks of water simulated when catching up: 15 s of animation.
    static constexpr int kCatchUpTicks = 300;

    static const QString kMailCaption;
    static const QString kSupportCaption;
    static const QString kTitleCredit;
    static const QString kCopyrightCredit;
    static const QString kMakerCredit;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void drawCredits();
    void moveCredits();
    void pauseAnimation();
    void resumeAnimation();

    bool m_paused = false;
    QElapsedTimer m_pausedFor;

    QImage Background;
    std::unique_ptr<TWaterEffect> Water;
};
