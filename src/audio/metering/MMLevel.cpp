/*
 * Turns blocks of PCM samples into a count of lit spots and draws that bar, with a falling peak
 * marker, into an off-screen work image. The work image starts as a copy of a background holding
 * the frame colour and every spot in its unlit zone colour. ProcessBlock finds the block's largest
 * amplitude and passes it to DisplayLevel. DisplayLevel smooths it by the decay mode, maps it to
 * spots on a decibel or linear scale, and either renders at once or queues one screen draw per
 * pass of the event loop. PeakTick runs from a TimerService client registered in the constructor
 * and removed in the destructor; it only moves the marker state and flags a repaint for the next
 * DisplayLevel.
 */
#include "audio/metering/MMLevel.h"

#include "audio/chain/MMTimer.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Rounds to the nearest integer, halves to even, whatever rounding mode
// the rest of the program left behind.
long long roundEven(double v)
{
    // Works from floor so the result does not depend on the rounding mode: 2.5 gives 2, 3.5 gives
    // 4, and -1.5 (floor -2, even) gives -2.
    const double f = std::floor(v);
    const double diff = v - f;
    long long r = static_cast<long long>(f);
    if (diff > 0.5 || (diff == 0.5 && (r & 1) != 0))
        ++r;
    return r;
}

int clampInt(long long v, int lo, int hi)
{
    // Clamping in 64 bits before the cast means the narrowing to int never wraps.
    return static_cast<int>(std::clamp<long long>(v, lo, hi));
}

} // namespace

// ---------------------------------------------------------------- TMMBevel

int TMMBevel::TotalWidth() const
{
    // Must add up the same layers that Paint draws, so the inner area it sizes matches what Paint
    // leaves. For the default bevel, 0 + 0 + outer 1 gives 1 pixel per side; a single-line border
    // adds one more.
    int w = BorderWidth + BorderSpace;
    if (BevelOuter != bvNone)
        w += BevelOuterWidth;
    if (BevelInner != bvNone)
        w += BevelInnerWidth;
    if (BorderStyleSingle)
        w += 1;
    return w;
}

namespace {

// Draws width nested one-pixel rings and shrinks r by one pixel per side per ring, so the caller
// gets back what lies inside. The right and bottom strokes start one pixel in, so both corners
// they share with the top and left go to topLeft. It stops early once r has no area left.
void frame(QPainter &p, QRect &r, int width, QColor topLeft, QColor bottomRight)
{
    for (int i = 0; i < width && r.width() > 0 && r.height() > 0; ++i) {
        p.setPen(topLeft);
        p.drawLine(r.left(), r.bottom(), r.left(), r.top());
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.setPen(bottomRight);
        p.drawLine(r.right(), r.top() + 1, r.right(), r.bottom());
        p.drawLine(r.left() + 1, r.bottom(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
}

void border(QPainter &p, QRect &r, int width, QColor c)
{
    frame(p, r, width, c, c);
}

} // namespace

// Works inward in the order TotalWidth counts, so the returned rectangle is outer inset by
// TotalWidth per side unless it collapsed first. A lowered bevel puts the shadow on the top-left;
// a raised one puts the light there.
QRect TMMBevel::Paint(QPainter &p, const QRect &outer) const
{
    QRect r = outer;
    if (BorderStyleSingle)
        border(p, r, 1, QColor(0, 0, 0));
    if (BevelOuter == bvLowered)
        frame(p, r, BevelOuterWidth, OuterShadowColor, OuterLightColor);
    else if (BevelOuter == bvRaised)
        frame(p, r, BevelOuterWidth, OuterLightColor, OuterShadowColor);
    border(p, r, BorderWidth, BorderColor);
    if (BevelInner == bvLowered)
        frame(p, r, BevelInnerWidth, InnerShadowColor, InnerLightColor);
    else if (BevelInner == bvRaised)
        frame(p, r, BevelInnerWidth, InnerLightColor, InnerShadowColor);
    border(p, r, BorderSpace, BorderSpaceColor);
    return r;
}

// ------------------------------------------------------- graphic controls

TMMGraphicControl::TMMGraphicControl(QWidget *parent) : QWidget(parent)
{
    // The control paints every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TMMGraphicControl::setBevel(const TMMBevel &bevel)
{
    m_bevel = bevel;
    // Changed is virtual. The meter's override re-measures the inner area and lays out the spots
    // again for the new frame.
    Changed();
    update();
}

QRect TMMGraphicControl::innerRectFor(QSize size) const
{
    const int b = m_bevel.TotalWidth();
    // For example, 200 x 17 with a 1-pixel frame gives QRect(1, 1, 198, 15); each side is kept at
    // 1 or more, so later divisions by the length never see zero.
    return QRect(b, b, std::max(size.width() - 2 * b, 1), std::max(size.height() - 2 * b, 1));
}

TMMDIBGraphicControl::TMMDIBGraphicControl(QWidget *parent) : TMMGraphicControl(parent) {}

// --------------------------------------------------------- TMMCustomLevel

TMMCustomLevel::TMMCustomLevel(QWidget *parent) : TMMDIBGraphicControl(parent)
{
    // The size must be set before the inner rectangle and the spot layout are taken from it. The
    // peak timer is registered last, with the callback casting its context pointer back to this
    // meter.
    resize(200, 17);
    m_innerRect = innerRectFor(size());
    recomputeBlockBytes();
    Changed();
    m_peakTimer = TimerService::RegisterTimerClient(
        TimerService::kTickMs, 0,
        [](TimerClient *, void *obj) { static_cast<TMMCustomLevel *>(obj)->PeakTick(); }, this);
}

TMMCustomLevel::~TMMCustomLevel()
{
    // After this returns no tick can call into the destroyed meter: the
    // unregistration waits for the service lock a running tick holds.
    TimerService::UnregisterTimerClient(m_peakTimer);
}

// Every check runs before any setting changes, so a refused format leaves the meter as it was.
void TMMCustomLevel::SetWaveFormat(const TWaveFormatEx *f)
{
    if (!f || f->wFormatTag != WAVE_FORMAT_PCM
        || (f->wBitsPerSample != 8 && f->wBitsPerSample != 16)
        || (f->nChannels != 1 && f->nChannels != 2) || f->nSamplesPerSec < 4000
        || f->nSamplesPerSec > 100000)
        throw EMMLevelError(kInvalidWaveFormat);
    // 8 or 16 bits become values 0 or 1, and 1 or 2 channels become 0 or 1, the same encoding
    // recomputeBlockBytes multiplies by.
    setBitLength(static_cast<TMMBits>(f->wBitsPerSample / 8 - 1));
    setMode(static_cast<TMMMode>(f->nChannels - 1));
}

void TMMCustomLevel::ProcessBlock(const void *data)
{
    if (!m_enabled || !isVisible() || !data)
        return;
    // Counts only blocks that got past the checks above, so disabled or hidden time is not
    // included.
    ++m_blocksShown;
    const auto *bytes = static_cast<const std::uint8_t *>(data);
    // The stored offsets are the negated DC offset settings, so adding them removes the offset.
    const long long offL = m_offL;
    const long long offR = m_offR;
    const bool stereo = m_mode == mStereo;
    long long amp = 0;
    if (m_bitLength == b16Bit) {
        auto s = [bytes](int i) {
            std::int16_t v;
            // memcpy reads a native-order sample from any alignment. Stereo frames are interleaved
            // left then right, and the both-channels case averages with integer division, which
            // truncates toward zero.
            std::memcpy(&v, bytes + 2 * i, 2);
            return static_cast<long long>(v);
        };
        for (int i = 0; i < m_samples; ++i) {
            long long v;
            if (!stereo)
                v = s(i) + offL;
            else if (m_channel == chLeft)
                v = s(2 * i) + offL;
            else if (m_channel == chRight)
                v = s(2 * i + 1) + offR;
            else
                v = (s(2 * i) + offL + s(2 * i + 1) + offR) / 2;
            amp = std::max(amp, std::llabs(v));
        }
    } else {
        // 8-bit samples are unsigned around 128. Subtracting 128 and then scaling by 256 brings
        // them to the 16-bit range: byte 255 gives 32512, byte 0 gives 32768.
        auto b = [bytes](int i) { return static_cast<long long>(bytes[i]); };
        for (int i = 0; i < m_samples; ++i) {
            long long v;
            if (!stereo)
                v = b(i) + offL - 128;
            else if (m_channel == chLeft)
                v = b(2 * i) + offL - 128;
            else if (m_channel == chRight)
                v = b(2 * i + 1) + offR - 128;
            else
                v = (b(2 * i) + offL + b(2 * i + 1) + offR) / 2 - 128;
            amp = std::max(amp, std::llabs(v * 256));
        }
    }
    // Extreme DC offsets could push the sum past 32 bits; the bar is full
    // long before that.
    const int a = clampInt(amp, 0, INT_MAX);
    // Fires at 32767 or more, so a full-scale 16-bit sample or an 8-bit 0 or 255 reports clipping
    // before the level is shown.
    if (a >= kFullScale && OnPcmOverflow)
        OnPcmOverflow(this);
    DisplayLevel(a);
}

void TMMCustomLevel::ResetData()
{
    m_peakSpot = 0;
    m_peakHold = 0;
    m_barValue = 0;
    m_lastLevel = 0;
    ResetDecay();
    {
        std::lock_guard lock(DIBDrawLock());
        // Renders under the draw lock, because handlers that draw with the meter share the same
        // images. repaint then shows the empty bar at once rather than at the next paint.
        RenderBar();
    }
    repaint();
}

void TMMCustomLevel::ResetDecay()
{
    m_ringPos = m_ringCount = m_ringSum = 0;
    m_decayLevel = 0.0f;
    m_ring.fill(0);
}

// The amplitude goes through three steps in order: smoothing by the decay mode, conversion to a
// spot count, then peak update and drawing.
void TMMCustomLevel::DisplayLevel(int amplitude)
{
    long long L = std::llabs(static_cast<long long>(amplitude));
    m_lastLevel = clampInt(L, 0, INT_MAX);
    // Silence with an empty bar and nothing flagged returns before the decay step, so the
    // smoothing state does not advance then.
    if (L == 0 && m_barValue == 0 && !m_needsRepaint)
        return;

    if (m_decayMode != dmNone) {
        // The position is advanced before it is written, so once the ring is full
        // m_ring[m_ringPos] is the oldest entry, which dmUniform swaps out. The count grows only
        // up to the ring length, so early averages use fewer entries.
        if (++m_ringPos >= m_ringLength)
            m_ringPos = 0;
        m_ringCount = std::min(m_ringCount + 1, m_ringLength);
        switch (m_decayMode) {
        case dmStepUp:
            // Step-up: the held level shrinks by the factor each block and jumps to any louder
            // input. With decay 9 (factor about 0.982), 10000 followed by silence shows about
            // 9822, then 9647.
            m_decayLevel = m_decayLevel * m_decayFactor;
            if (static_cast<float>(L) > m_decayLevel)
                m_decayLevel = static_cast<float>(L);
            else
                L = static_cast<long long>(m_decayLevel);
            break;
        case dmExponential:
            // Exponential: one-pole smoothing. With factor 0.01, the new level is 0.01 of the old
            // plus 0.99 of the input.
            m_decayLevel = static_cast<float>(m_decayLevel * m_decayFactor
                                              + (1.0f - m_decayFactor) * static_cast<float>(L));
            L = static_cast<long long>(std::floor(m_decayLevel));
            break;
        case dmUniform: {
            // The ring holds 32-bit values; levels beyond that are already
            // far past the top of the bar.
            const int l32 = clampInt(L, 0, INT_MAX / 64);
            m_ringSum += l32 - m_ring[m_ringPos];
            m_ring[m_ringPos] = l32;
            // Moving average: with ring length 3, inputs 300 then 600 give sum 900 over count 2,
            // so 450.
            L = m_ringSum / m_ringCount;
            break;
        }
        case dmNone:
            break;
        }
    }

    const int N = m_numSpots;
    const double S = m_sensitivy;
    // m_gainFactor is gain + 8, so gain 0 leaves the level as it is, 8 doubles it and -8 zeroes
    // it.
    const long long D = L * m_gainFactor / 8;
    long long spots;
    if (m_logAmp) {
        const float dB = static_cast<float>(
            20.0 * std::log10(std::max(static_cast<double>(D) / 32767.0, 0.000001)));
        // Log scale: the sensitivity S maps to spot 0 and 0 dB maps to spot N. With S = -35 and N
        // = 66, D = 3277 is about -20 dB, giving 15 * 66 / 35 = 28.3, so 28 spots. The 0.000001
        // floor keeps log10 finite for silence.
        spots = roundEven((static_cast<double>(dB) - S) * N / -S);
    } else {
        // Linear scale: F is full scale lowered by S dB (about 583 for S = -35). D at F gives 0
        // spots and 32767 gives N.
        const float F = static_cast<float>(32767.0 / std::pow(10.0, -S / 20.0));
        spots = roundEven((static_cast<double>(D) - F) * N / (32767.0 - F));
    }
    spots = std::max(spots, 0LL);
    // A symmetric bar moves only half as far along the spots.
    if (m_direction == dirSymetric)
        spots /= 2;
    if (spots > N) {
        if (OnGainOverflow)
            OnGainOverflow(this);
        spots = N;
    }
    const int sp = static_cast<int>(spots);
    // A new high, or an equal one, re-arms the marker hold for delay * 2 + 1 ticks; with the
    // default delay 20 that is 41 ticks.
    if (sp >= m_peakSpot && sp > 0 && m_numPeaks > 0) {
        m_needsRepaint = true;
        m_peakSpot = sp;
        m_peakHold = m_peakDelay * 2 + 1;
    }
    // Drawing happens only when the spot count changed or a repaint was flagged, either by the
    // peak update above or by PeakTick.
    if (sp == m_barValue && !m_needsRepaint)
        return;
    m_needsRepaint = false;
    m_barValue = sp;
    // With a paint or draw handler set, the image is rendered now under the lock, so the handler
    // sees every change. Without one, rendering waits for a single queued draw.
    if (m_enabled && canDrawNow()) {
        if (OnPaint || m_onDrawBar) {
            // Whoever draws with us sees every change as it comes.
            std::lock_guard lock(DIBDrawLock());
            if (OnPaint)
                OnPaint(this);
            RenderBar();
            // The screen gets the bar with the window's next paint. Updates
            // coalesce, so however many blocks change the bar between two
            // passes of the event loop, the window sends the bar's pixels
            // to the display once.
            update(m_innerRect);
        } else {
            // Only the last of the changes before the bar is shown is ever
            // seen: the work image is drawn when it is looked at, once for
            // all the blocks of this pass of the event loop.
            m_workStale = true;
            scheduleScreenDraw();
        }
        // Counts each change of the bar on either path, as long as the meter is enabled and can
        // draw.
        ++m_immediateDraws;
    }
}

void TMMCustomLevel::scheduleScreenDraw()
{
    // At most one queued draw is outstanding; drawOnScreen clears the flag before it does anything
    // else.
    if (m_screenDrawPending)
        return;
    m_screenDrawPending = true;
    QMetaObject::invokeMethod(this, [this] { drawOnScreen(); }, Qt::QueuedConnection);
}

void TMMCustomLevel::drawOnScreen()
{
    m_screenDrawPending = false;
    if (!m_enabled || !canDrawNow())
        return;
    UpdateWork();
    // Straight to the screen, the bar costs no paint event and, on X11, no
    // wait for the server before the window draws the same rectangle again.
    if (m_screen.draw(this, m_work.Image(), m_innerRect.topLeft())) {
        m_storeCatchUp.start(kStoreCatchUpMs, this);
        return;
    }
    update(m_innerRect);
}

void TMMCustomLevel::timerEvent(QTimerEvent *e)
{
    // Timers other than the catch-up timer go on to the base class.
    if (e->timerId() != m_storeCatchUp.timerId()) {
        TMMDIBGraphicControl::timerEvent(e);
        return;
    }
    // The bar has rested: the backing store, which an exposure of the
    // window shows, takes the picture on the screen.
    m_storeCatchUp.stop();
    update(m_innerRect);
}

void TMMCustomLevel::PeakTick()
{
    // Runs on the service thread. It only counts down and moves the marker; drawing is left to the
    // next DisplayLevel, which sees m_needsRepaint.
    if (m_peakSpot == 0)
        return;
    if (--m_peakHold > 0)
        return;
    const int speed = m_peakSpeed;
    // Once the hold runs out, speed 0 removes the marker at once. Otherwise it drops one spot and
    // waits speed ticks; speed 1 falls one spot per tick.
    if (speed == 0) {
        m_peakSpot = 0;
        m_peakHold = 0;
    } else {
        m_peakSpot = m_peakSpot - 1;
        m_peakHold = speed;
    }
    m_needsRepaint = true;
}

bool TMMCustomLevel::canDrawNow() const
{
    // A child draws only while visible; a parentless meter must also be a window.
    return parentWidget() != nullptr ? isVisible() : isVisible() && isWindow();
}

// ---------------------------------------------------------------- layout

void TMMCustomLevel::Changed()
{
    m_innerRect = innerRectFor(size());
    const int len = m_kind == lkHorizontal ? m_innerRect.width() : m_innerRect.height();
    // Keep SpotWidth within its range for the new length.
    m_spotWidth = std::clamp(m_spotWidth, 1, std::max(len / 3, 1));
    m_background.SetSize(m_innerRect.width(), m_innerRect.height());
    m_work.SetSize(m_innerRect.width(), m_innerRect.height());
    LayoutSpots();
}

void TMMCustomLevel::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    Changed();
    update();
}

// For length 129, width 1 and space 1: (129 + 1) / 2 gives 65 spots and margin (129 - 129) / 2 =
// 0. The zone bounds at 50 % and 75 % become spots 32 and 48. The bar and marker are reset because
// old spot numbers may exceed the new count.
void TMMCustomLevel::LayoutSpots()
{
    m_spotWidth = std::max(m_spotWidth, 1);
    const int len = m_kind == lkHorizontal ? m_innerRect.width() : m_innerRect.height();
    const int w = m_spotWidth;
    const int s = m_spotSpace;
    m_numSpots = std::max((len + s) / (w + s), 1);
    m_spotMargin = (len - (m_numSpots * (w + s) - s)) / 2;
    m_point1Spot = m_point1 * m_numSpots / 100;
    m_point2Spot = m_point2 * m_numSpots / 100;
    RenderBackground();
    m_peakSpot = 0;
    m_barValue = 0;
}

int TMMCustomLevel::SpotZone(int k) const
{
    // Spots up to m_point1Spot are zone 1 and up to m_point2Spot zone 2; with bounds 32 and 48,
    // spot 33 is zone 2 and spot 49 zone 3.
    if (k > m_point2Spot)
        return 3;
    if (k > m_point1Spot)
        return 2;
    return 1;
}

QRect TMMCustomLevel::SpotRect(int k) const
{
    const int w = m_spotWidth;
    // Spots are numbered from 1. With margin 0, width 1 and space 1, spot 3 starts at 4.
    const int start = m_spotMargin + (k - 1) * (w + m_spotSpace);
    const int iw = m_innerRect.width();
    const int ih = m_innerRect.height();
    if (m_kind == lkHorizontal) {
        // Horizontal bars count from the left only for dirNormal; vertical dirNormal bars grow
        // upward from the bottom.
        const int x = m_direction == dirNormal ? start : iw - start - w;
        return QRect(x, 0, w, ih);
    }
    const int y = m_direction == dirNormal ? ih - start - w : start;
    return QRect(0, y, iw, w);
}

void TMMCustomLevel::RenderBackground()
{
    // While a draw handler is set, the handler paints the whole work image, so the background is
    // not kept.
    if (m_onDrawBar)
        return;
    std::lock_guard lock(DIBDrawLock());
    m_background.FillRect(QRect(0, 0, m_background.Width(), m_background.Height()), m_color);
    for (int k = 1; k <= m_numSpots; ++k)
        m_background.FillRect(SpotRect(k), m_inactiveColor[SpotZone(k) - 1], m_inactiveDoted);
}

void TMMCustomLevel::UpdateWork() const
{
    if (!m_workStale)
        return;
    std::lock_guard lock(DIBDrawLock());
    // The const_cast lets const accessors such as WorkImage render a stale image when it is looked
    // at.
    const_cast<TMMCustomLevel *>(this)->RenderBar();
}

void TMMCustomLevel::RenderBar()
{
    // The flag is cleared first, so a stale mark from before this render is consumed by it.
    m_workStale = false;
    if (m_onDrawBar) {
        m_onDrawBar(this, m_work, m_peakSpot, m_barValue,
                    QRect(0, 0, m_innerRect.width(), m_innerRect.height()));
        return;
    }
    m_work.CopyFrom(m_background);
    if (m_enabled)
        DrawSpots();
}

void TMMCustomLevel::DrawSpots()
{
    const int n = m_numSpots;
    if (m_direction == dirSymetric) {
        // A symmetric bar lights a window of up to five spots around the value, all in the centre
        // spot's zone colour; value 1 lights spots 1 to 3.
        if (m_barValue <= 0)
            return;
        const int v = std::clamp(m_barValue, 1, n);
        const QColor c = m_barColor[SpotZone(v) - 1];
        for (int k = std::max(v - 2, 1); k <= std::min(v + 2, n); ++k)
            m_work.FillRect(SpotRect(k), c, m_activeDoted);
        return;
    }
    for (int k = 1; k <= std::min(m_barValue, n); ++k)
        m_work.FillRect(SpotRect(k), m_barColor[SpotZone(k) - 1], m_activeDoted);
    const int peak = m_peakSpot;
    // The marker shows only above the bar, as m_numPeaks spots ending at the peak; peak 40 with
    // two peaks lights spots 40 and 39.
    if (m_numPeaks > 0 && peak > m_barValue) {
        for (int k = peak; k > peak - m_numPeaks && k >= 1; --k)
            if (k <= n)
                m_work.FillRect(SpotRect(k), m_barColor[SpotZone(k) - 1], m_activeDoted);
    }
}

void TMMCustomLevel::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    // Inside the bar only (a level update): the work image is current, since
    // every change of the bar renders it at once. Anything larger (a shown
    // window, a changed property) draws the frame and renders the bar anew.
    if (!m_innerRect.contains(e->rect())) {
        m_bevel.Paint(p, rect());
        p.fillRect(m_innerRect, m_color);
        std::lock_guard lock(DIBDrawLock());
        if (OnPaint)
            OnPaint(this);
        RenderBar();
    } else {
        UpdateWork();
    }
    p.drawImage(m_innerRect.topLeft(), m_work.Image());
}

// ------------------------------------------------------------- properties

void TMMCustomLevel::recomputeBlockBytes()
{
    // Bytes per sample times channels times frames: 16-bit stereo (values 1 and 1) with 99 frames
    // gives 2 * 2 * 99 = 396.
    m_blockBytes = (static_cast<int>(m_bitLength) + 1) * (static_cast<int>(m_mode) + 1) * m_samples;
}

void TMMCustomLevel::updatePeakTimer()
{
    // The described rules (suspend on Enabled false and on NumPeaks 0,
    // resume on the reverse "when Enabled") can leave a counted suspension
    // behind for good, e.g. NumPeaks 0, Enabled false, NumPeaks 2, Enabled
    // true. The timer is therefore kept to exactly one suspension while
    // either reason holds.
    const bool wantSuspended = !m_enabled || m_numPeaks == 0;
    // m_peakSuspended mirrors the service's state, so suspend and resume calls stay paired;
    // nothing is sent while no timer is registered.
    if (wantSuspended == m_peakSuspended || !m_peakTimer)
        return;
    if (wantSuspended)
        TimerService::SuspendTimerClient(m_peakTimer);
    else
        TimerService::ResumeTimerClient(m_peakTimer);
    m_peakSuspended = wantSuspended;
}

void TMMCustomLevel::setEnabled(bool on)
{
    if (on == m_enabled)
        return;
    m_enabled = on;
    QWidget::setEnabled(on);
    // Enabling lays the spots out again, which resets the bar and marker. Disabling clears the
    // data, and RenderBar then leaves the spots unlit.
    if (on)
        LayoutSpots();
    else
        ResetData();
    updatePeakTimer();
    update();
}

void TMMCustomLevel::setKind(TMMLevelKind kind)
{
    if (kind == m_kind)
        return;
    m_kind = kind;
    const bool horizontalLong = width() >= height();
    // Swaps width and height when the long side does not match the new orientation.
    if ((kind == lkHorizontal) != horizontalLong)
        resize(height(), width());
    Changed();
    update();
}

void TMMCustomLevel::setDirection(TMMLevelDirection d)
{
    if (d == m_direction)
        return;
    m_direction = d;
    RenderBackground();
    update();
}

void TMMCustomLevel::setColor(QColor c)
{
    if (c == m_color)
        return;
    m_color = c;
    RenderBackground();
    update();
}

void TMMCustomLevel::setSpotWidth(int w)
{
    const int len = m_kind == lkHorizontal ? m_innerRect.width() : m_innerRect.height();
    w = std::clamp(w, 1, std::max(len / 3, 1));
    if (w == m_spotWidth)
        return;
    m_spotWidth = w;
    LayoutSpots();
    update();
}

void TMMCustomLevel::setSpotSpace(int s)
{
    s = std::clamp(s, 0, 10);
    if (s == m_spotSpace)
        return;
    m_spotSpace = s;
    LayoutSpots();
    update();
}

void TMMCustomLevel::setBarColor(int zone, QColor c)
{
    QColor &slot = m_barColor[zoneIndex(zone)];
    if (slot == c)
        return;
    slot = c;
    RenderBackground();
    update();
}

void TMMCustomLevel::setInactiveColor(int zone, QColor c)
{
    QColor &slot = m_inactiveColor[zoneIndex(zone)];
    if (slot == c)
        return;
    slot = c;
    RenderBackground();
    update();
}

void TMMCustomLevel::setActiveDoted(bool on)
{
    if (on == m_activeDoted)
        return;
    m_activeDoted = on;
    RenderBackground();
    update();
}

void TMMCustomLevel::setInactiveDoted(bool on)
{
    if (on == m_inactiveDoted)
        return;
    m_inactiveDoted = on;
    RenderBackground();
    update();
}

void TMMCustomLevel::setPoint1(int percent)
{
    percent = std::clamp(percent, 1, 100);
    if (percent == m_point1)
        return;
    m_point1 = percent;
    LayoutSpots();
    update();
}

void TMMCustomLevel::setPoint2(int percent)
{
    percent = std::clamp(percent, 1, 100);
    if (percent == m_point2)
        return;
    m_point2 = percent;
    LayoutSpots();
    update();
}

void TMMCustomLevel::setBitLength(TMMBits b)
{
    if (b == m_bitLength)
        return;
    m_bitLength = b;
    recomputeBlockBytes();
    update();
}

void TMMCustomLevel::setMode(TMMMode m)
{
    if (m == m_mode)
        return;
    m_mode = m;
    recomputeBlockBytes();
    update();
}

void TMMCustomLevel::setChannel(TMMChannel c)
{
    if (c == m_channel)
        return;
    m_channel = c;
    recomputeBlockBytes();
    update();
}

void TMMCustomLevel::setSamples(int n)
{
    n = std::max(n, 1);
    if (n == m_samples)
        return;
    m_samples = n;
    recomputeBlockBytes();
}

void TMMCustomLevel::setGain(int g)
{
    // Out-of-range gains are ignored, not clamped, so m_gainFactor stays within 0 to 40.
    if (g < -8 || g > 32 || g == m_gain)
        return;
    m_gain = g;
    m_gainFactor = g + 8;
    update();
}

void TMMCustomLevel::setSensitivy(int dB)
{
    m_sensitivy = std::clamp(dB, -90, -9);
}

void TMMCustomLevel::setLogAmp(bool on)
{
    if (on == m_logAmp)
        return;
    m_logAmp = on;
    update();
}

void TMMCustomLevel::setNumPeaks(int n)
{
    n = std::clamp(n, 0, 5);
    if (n == m_numPeaks)
        return;
    m_numPeaks = n;
    // A zero hold lets the next tick move the marker at once, because the decrement leaves it at 0
    // or below.
    m_peakHold = 0;
    updatePeakTimer();
    update();
}

void TMMCustomLevel::setPeakDelay(int d)
{
    d = std::clamp(d, 0, 50);
    if (d == m_peakDelay)
        return;
    m_peakDelay = d;
    m_peakHold = 0;
    update();
}

void TMMCustomLevel::setPeakSpeed(int s)
{
    s = std::clamp(s, 0, 50);
    if (s == m_peakSpeed)
        return;
    m_peakSpeed = s;
    m_peakHold = 0;
    update();
}

void TMMCustomLevel::setDecayMode(TMMDecayMode m)
{
    if (m == m_decayMode)
        return;
    m_decayMode = m;
    ResetDecay();
}

void TMMCustomLevel::setDecay(int d)
{
    d = std::clamp(d, 1, 16);
    if (d == m_decay)
        return;
    m_decay = d;
    float f = 0.0001f;
    // The factor is 0.0001 to the power 1 / 2^d: d = 1 gives 0.01, d = 2 gives 0.1, d = 9 about
    // 0.982, so larger values decay more slowly. The ring holds 2d - 2 entries, with at least 1 (d
    // = 1) and 30 at d = 16.
    for (int i = 0; i < d; ++i)
        f = std::sqrt(f);
    m_decayFactor = f;
    m_ringLength = std::clamp(d * 2 - 2, 1, 32);
    if (m_decayMode == dmUniform)
        ResetDecay();
}

int TMMCustomLevel::Value() const
{
    if (m_barValue == 0)
        return 0;
    if (!m_logAmp)
        return static_cast<int>(roundEven(m_barValue * 100.0 / m_numSpots));
    const double S = m_sensitivy;
    const double v =
        std::pow(10.0, (S - S * m_barValue / m_numSpots) / 20.0) * 8.0 / m_gainFactor * 100.0;
    return static_cast<int>(roundEven(v));
}

void TMMCustomLevel::setValue(int v)
{
    v = std::clamp(v, 0, 100);
    // A percent becomes an amplitude (50 gives 16384), which then goes through decay and the peak
    // marker like a sample block.
    DisplayLevel(static_cast<int>(roundEven(v * 32767.0 / 100.0)));
}

void TMMCustomLevel::setBitCount(int bits)
{
    // Checked before anything changes, so a refused depth leaves both images
    // as they were.
    if (bits != 8 && bits != 24)
        throw EMMDIBError(kBitlengthNotSupported);
    if (bits == m_work.BitCount())
        return;
    {
        std::lock_guard lock(DIBDrawLock());
        m_work.SetBitCount(bits);
        m_background.SetBitCount(bits);
    }
    // RenderBackground takes the draw lock itself, so it is called between the two locked scopes.
    RenderBackground();
    {
        std::lock_guard lock(DIBDrawLock());
        RenderBar();
    }
    update();
}

void TMMCustomLevel::setOnDrawBar(DrawBarEvent handler)
{
    const bool cleared = m_onDrawBar && !handler;
    m_onDrawBar = std::move(handler);
    // The background was not kept while a handler was set, so it is rebuilt when the handler goes.
    if (cleared)
        RenderBackground();
    update();
}

void layoutAnswerMeter(TMMLevel &m, TMMChannel channel)
{
    TMMBevel bevel;
    bevel.BevelOuter = bvLowered;
    bevel.BevelOuterWidth = 1;
    m.setBevel(bevel);
    m.resize(131, 9);
    m.setPoint1(50);
    m.setPoint2(75);
    m.setBitLength(b16Bit);
    m.setMode(mStereo);
    m.setChannel(channel);
    // With 16-bit stereo this gives 396-byte blocks. Decay 9 gives a factor of about 0.982 and a
    // 16-entry ring.
    m.setSamples(99);
    m.setNumPeaks(2);
    m.setPeakSpeed(1);
    m.setDecayMode(dmStepUp);
    m.setDecay(9);
}
