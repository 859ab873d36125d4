/*
 * Runs one oral test as a window. A playlist read from the test tank's information.xml drives a
 * timer, and each tick moves the record cursor, copies the record's fields into process-wide run
 * values and performs the record's kind: showing text, playing audio or video, counting down
 * preparation time, or recording the student's answer. While a prompt or video plays the timer
 * stays off, and the media completion handlers turn it back on, so the sequence waits for each
 * prompt. Every event handler runs through handle(), which counts nesting so that release() can
 * defer deletion until the outermost handler has returned. FormShow clears the previous run's
 * answers, and endRun and FormClose hand the recordings to the run events.
 */
#include "playlist/Unit2.h"

#include "audio/metering/MMConect.h"
#include "audio/metering/MMLevel.h"
#include "media/TDSTrackBar.h"
#include "media/TFilterGraph.h"
#include "media/TMediaPlayer.h"
#include "media/TVideoWindow.h"
#include "platform/AppWindows.h"
#include "platform/ConfinedPath.h"
#include "platform/Dialogs.h"
#include "platform/ErrorDisplay.h"
#include "platform/Messages.h"
#include "platform/TTimer.h"
#include "platform/TickCount.h"
#include "platform/WinPath.h"
#include "playlist/PlaylistPictures.h"
#include "playlist/TreeFunc.h"
#include "ui/Access.h"
#include "platform/RunEvents.h"
#include "ui/ClickLabel.h"
#include "ui/Stacking.h"
#include "ui/RtfReader.h"

#include <QApplication>
#include <QCheckBox>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QCloseEvent>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTextEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// Pixel sizes used by layoutPanels: the top and bottom strips have fixed heights, the left column
// has a fixed width, and the middle area takes whatever height remains.
constexpr int kTopHeight = 33;
constexpr int kLeftWidth = 185;
constexpr int kBottomHeight = 70;
constexpr int kBottomLeftWidth = 184;
constexpr int kLeftToolsHeight = 26;
constexpr int kPlayerToolsHeight = 37;
constexpr int kTrackBarHeight = 25;

// Test material and the manifest are read from kTestTank. Recorded answers are written to
// kRecording, which FormShow empties at the start of each run.
const QString kTestTank = QStringLiteral("c:\\testtank\\");
const QString kRecording = QStringLiteral("c:\\recording\\");

// A manifest's names, each kept inside its folder.
QString inTestTank(const char *field, const QString &name)
{
    return platform::confinedPath(kTestTank, QString::fromLatin1(field), name);
}

QString inRecording(const QString &name)
{
    // A recording's file name comes from the record's playhint value, so "PlayHint" is the field
    // passed along with it.
    return platform::confinedPath(kRecording, QStringLiteral("PlayHint"), name);
}

const QColor kBlue(0, 0, 255);
const QColor kGreen(0, 128, 0);

// Sizes are set in pixels rather than points.
QFont face(const char *family, int pixels, bool bold)
{
    QFont f(QString::fromUtf8(family));
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Three roles are set so that one call colours a label (WindowText), an edit (Text) or a button or
// check box (ButtonText).
void setTextColour(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    p.setColor(QPalette::Text, c);
    p.setColor(QPalette::ButtonText, c);
    w->setPalette(p);
}

// Sets the object name and returns the same pointer, so a widget can be created and named in one
// expression.
template <typename T>
T *named(T *w, const char *name)
{
    w->setObjectName(QString::fromLatin1(name));
    return w;
}

QFrame *panel(QWidget *parent, const char *name)
{
    auto *f = named(new QFrame(parent), name);
    f->setFrameShape(QFrame::StyledPanel);
    f->setFrameShadow(QFrame::Raised);
    f->setAutoFillBackground(true);
    return f;
}

// The left panel's controls overlap in places. As in every window, a
// control with a window of its own (tool bar, tree, meter) lies above the
// labels and pictures, and among those the later one lies above. That
// hides the status text and "考生信息" under the tree in practice runs and
// puts the status text above the headset picture in exam runs. Three
// overlaps the stacking cannot make legible get the later control moved
// down, as little as needed: "考生信息" below the status text (both show in
// exam runs), "播放下一项-->" below the right-channel meter (a practice
// recording shows both) and the countdown below "播放下一项-->" (a practice
// preparation shows both).
void stackLeftPanel(TForm2 &f)
{
    // The moves come before the stacking so that stackControls orders the controls at their final
    // positions.
    ui::moveBelow(f.lblUserID, f.lblHint);
    ui::moveBelow(f.lblNext, f.mlvl2);
    ui::moveBelow(f.dclabel, f.lblNext);
    ui::stackControls({f.pnlLeftTools, f.treeview1, f.Image1, f.lblHint, f.lblUserID, f.mlvl1, f.mlvl2,
                       f.Labelprior, f.lblNext, f.dclabel, f.imgLogo, f.pnlPlayerTools});
}

// Names a screen reader announces, Tab order and keys. Labels that show
// changing text (the title, the status, the countdown) keep their text as
// their name and say what they are in their description.
void describeControls(TForm2 &f)
{
    // The source holds Chinese literals, so each one is converted as UTF-8.
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    ui::setAccessible(f.pnlTop, s("标题栏"));
    ui::setAccessible(f.pnlLeft, s("导航栏"));
    ui::setAccessible(f.pnlBottom, s("参考答案栏"));
    ui::setAccessible(f.pnlMain, s("试题内容区"));
    ui::setAccessible(f.pnlLeftTools, s("工具栏"));
    ui::setAccessible(f.pnlPlayerTools, s("播放工具栏"));
    // The divider is found by the object name buildLayout gives it; if it is absent, it is simply
    // not described.
    if (auto *divider = f.pnlPlayerTools->findChild<QFrame *>(QStringLiteral("divider")))
        ui::setAccessible(divider, s("分隔线"));
    f.lbl1->setAccessibleDescription(s("标题"));
    f.lblHint->setAccessibleDescription(s("状态"));
    f.dclabel->setAccessibleDescription(s("准备时间"));
    ui::setAccessible(f.treeview1, s("试题目录"));
    ui::setAccessible(f.Image1, s("戴耳机的考生"));
    ui::setAccessible(f.mlvl1, s("左声道音量"));
    ui::setAccessible(f.mlvl2, s("右声道音量"));
    ui::setAccessible(f.imgLogo, s("麦克风"), s("正在录音"));
    ui::setAccessible(f.btplay, s("播放录像"));
    ui::setAccessible(f.btpause, s("暂停录像"));
    ui::setAccessible(f.MediaPlayer, s("音频播放器"));
    ui::setAccessible(f.MediaPlayer->button(btPlay), s("播放"));
    ui::setAccessible(f.MediaPlayer->button(btPause), s("暂停"));
    ui::setAccessible(f.vplayer1, s("录像"));
    ui::setAccessible(f.TrackBar, s("录像进度"));
    ui::setAccessible(f.mmoContentMemo, s("试题内容"));
    ui::setAccessible(f.answerMemo, s("参考答案内容"));
    ui::setTabOrder({f.Button1, f.treeview1, f.Labelprior, f.lblNext, f.btplay, f.btpause,
                     f.MediaPlayer->button(btPlay), f.MediaPlayer->button(btPause), f.TrackBar,
                     f.mmoContentMemo, f.RzCheckBox1, f.answerMemo});
    ui::enableKeyboardUse(&f);
}

// The module's run values: one set per process, shared by every test
// window, as the current kind must carry over from one run to the next.
TForm2::RunValues &run()
{
    // A function-local static, built on first use and kept until the process ends; only
    // resetRunValues clears it.
    static TForm2::RunValues values;
    return values;
}

} // namespace

const TForm2::RunValues &TForm2::runValues()
{
    return run();
}

void TForm2::resetRunValues()
{
    // Replaces the whole set with defaults, including the carried-over kind, so the next record of
    // an unknown kind has no earlier kind to repeat.
    run() = RunValues{};
}

namespace {
std::function<void()> &recordObserver()
{
    // Empty by default. When set, TimerTimer calls it after each record's values are read and
    // before the record is performed.
    static std::function<void()> observer;
    return observer;
}
} // namespace

void TForm2::setRecordObserver(std::function<void()> observer)
{
    recordObserver() = std::move(observer);
}

TForm2::TForm2(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Form2"));
    // Closing does not delete the window; FormClose calls release(), which deletes it once no
    // handler is still running.
    setAttribute(Qt::WA_DeleteOnClose, false);
    buildLayout();
    wireHandlers();
    // FormCreate comes last because it selects a tree item, and that selection reaches
    // treeview1Change through the connection wireHandlers has just made.
    handle([this] { FormCreate(); });
}

TForm2::~TForm2()
{
    // The application-wide reference must not outlive the window.
    if (app::CurrentTestWindow == this)
        app::CurrentTestWindow = nullptr;
    // Recorder and players first: their engines may still post news to this
    // window. A failure here has no one left to report to.
    try {
        if (WaveRecorder)
            WaveRecorder->Stop();
        if (fltrgrph1)
            fltrgrph1->setActive(false);
    } catch (...) {
    }
}

template <typename F>
void TForm2::handle(F &&handler)
{
    // The depth counts nested handlers. A close handled inside the preparation wait's event loop
    // runs at depth 2 while the outer tick is still at depth 1, so only the return to 0 may
    // schedule deletion.
    ++m_handlerDepth;
    platform::guarded(std::forward<F>(handler));
    if (--m_handlerDepth == 0 && m_releasePending) {
        m_releasePending = false;
        deleteLater();
    }
}

void TForm2::release()
{
    // Called from FormClose, which always runs inside handle(), so the flag is set and the
    // outermost handle() calls deleteLater.
    if (m_handlerDepth > 0)
        m_releasePending = true;
    else
        deleteLater();
}

void TForm2::wireHandlers()
{
    // Every callback goes through handle(), so each one shares the depth count and the guarded
    // call.
    timer->OnTimer = [this] { handle([this] { TimerTimer(); }); };
    timer2->OnTimer = [this] { handle([this] { timer2Timer(); }); };
    MediaPlayer->OnNotify = [this](QObject *) { handle([this] { MediaPlayerNotify(); }); };
    fltrgrph1->OnGraphComplete = [this](QObject *, qint32, qintptr) { handle([this] { fltrgrph1GraphComplete(); }); };
    lblNext->OnClick = [this] { handle([this] { lblNextClick(); }); };
    Labelprior->OnClick = [this] { handle([this] { LabelpriorClick(); }); };
    connect(treeview1, &QTreeWidget::currentItemChanged, this,
            [this] { handle([this] { treeview1Change(); }); });
    connect(RzCheckBox1, &QCheckBox::clicked, this, [this] { handle([this] { RzCheckBox1Click(); }); });
    connect(Button1, &QPushButton::clicked, this, [this] { handle([this] { Button1Click(); }); });
    connect(btplay, &QToolButton::clicked, this, [this] { handle([this] { btPlayClick(); }); });
    connect(btpause, &QToolButton::clicked, this, [this] { handle([this] { btPauseClick(); }); });
}

void TForm2::buildLayout()
{
    // The skin offers minimise and maximise only: a run is left through its
    // end message. Where no notification area exists the main window keeps
    // its close button, and so does this window, or a run hiding the main
    // window could never be left.
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                            | Qt::WindowMinMaxButtonsHint | Qt::CustomizeWindowHint;
    // Without a notification area the close button is added back to the flags, so the window can
    // still be left.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        flags |= Qt::WindowCloseButtonHint;
    setWindowFlags(flags);
    setWindowState(Qt::WindowMaximized);
    resize(1024, 708);
    setFont(face("MS Sans Serif", 11, true));
    setTextColour(this, kBlue);

    pnlTop = panel(this, "pnlTop");
    pnlLeft = panel(this, "pnlLeft");
    pnlBottom = panel(this, "pnlBottom");
    pnlMain = panel(this, "pnlMain");
    pnlMain->setFrameShape(QFrame::NoFrame);

    lbl1 = named(new QLabel(pnlTop), "lbl1");
    lbl1->setAlignment(Qt::AlignCenter);
    lbl1->setFont(face("黑体", 20, false));
    setTextColour(lbl1, kBlue);

    pnlLeftTools = panel(pnlLeft, "pnlLeftTools");
    Button1 = named(new QPushButton(QStringLiteral("字体设置"), pnlLeftTools), "Button1");
    // The height 26 - 4 = 22 leaves a 2-pixel margin above and below the button inside the tool
    // strip.
    Button1->setGeometry(2, 2, 75, kLeftToolsHeight - 4);
    Button1->setFlat(true);

    lblHint = named(new QLabel(pnlLeft), "lblHint");
    lblHint->setAlignment(Qt::AlignCenter);
    lblHint->setFont(face("黑体", 20, false));
    setTextColour(lblHint, kBlue);
    // The status text spans y 229 to 253 and overlaps the user label placed at 241; stackLeftPanel
    // resolves that overlap.
    lblHint->setGeometry(40, 229, 105, 24);

    lblUserID = named(new QLabel(QStringLiteral("考生信息"), pnlLeft), "lblUserID");
    lblUserID->setFont(face("Arial", 16, false));
    setTextColour(lblUserID, kBlue);
    lblUserID->move(64, 241);
    lblUserID->adjustSize();

    const auto linkLabel = [this](const char *name, const QString &text, int top) {
        auto *l = named(new ui::ClickLabel(text, pnlLeft), name);
        l->setFont(face("宋体", 16, true));
        setTextColour(l, kGreen);
        l->move(39, top);
        l->adjustSize();
        return l;
    };
    Labelprior = linkLabel("Labelprior", QStringLiteral("播放前一项<--"), 351);
    lblNext = linkLabel("lblNext", QStringLiteral("播放下一项-->"), 368);

    dclabel = named(new QLabel(QStringLiteral("准备时间"), pnlLeft), "dclabel");
    dclabel->setGeometry(16, 400, 150, 24);
    // Hidden until a Prepare record shows it; timer2Timer then writes the seconds left into it.
    dclabel->hide();

    Image1 = named(new QLabel(pnlLeft), "Image1");
    Image1->setPixmap(QPixmap::fromImage(playlist::headsetPicture()));
    Image1->setGeometry(32, 24, 129, 209);
    Image1->hide();

    imgLogo = named(new QLabel(pnlLeft), "imgLogo");
    imgLogo->setPixmap(QPixmap::fromImage(playlist::microphonePicture()));
    imgLogo->setGeometry(74, 452, 38, 40);
    imgLogo->hide();

    treeview1 = named(new QTreeWidget(pnlLeft), "treeview1");
    treeview1->setGeometry(11, 27, 166, 255);
    treeview1->setHeaderHidden(true);
    treeview1->setIndentation(19);
    treeview1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    treeview1->setFont(face("宋体", 12, false));
    {
        // The selection stays visible when the tree loses the focus.
        QPalette p = treeview1->palette();
        // The active highlight colours are copied into the inactive group.
        p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
        p.setColor(QPalette::Inactive, QPalette::HighlightedText, p.color(QPalette::Active, QPalette::HighlightedText));
        treeview1->setPalette(p);
    }

    // Level meters, left and right channel of the recorded answer.
    const auto meter = [this](const char *name, int top, TMMChannel channel) {
        auto *m = named(new TMMLevel(pnlLeft), name);
        m->setGeometry(38, top, 131, 9);
        m->setPoint1(50);
        m->setPoint2(75);
        m->setBitLength(b16Bit);
        m->setMode(mStereo);
        m->setChannel(channel);
        m->setSamples(99);
        m->setNumPeaks(2);
        m->setPeakSpeed(1);
        m->setDecayMode(dmStepUp);
        m->setDecay(9);
        m->hide();
        return m;
    };
    // The meters at 344 and 380 overlap the link labels at 351 and 368, which is one of the
    // overlaps stackLeftPanel handles.
    mlvl1 = meter("mlvl1", 344, chLeft);
    mlvl2 = meter("mlvl2", 380, chRight);

    pnlPlayerTools = panel(pnlLeft, "pnlPlayerTools");
    btplay = named(new QToolButton(pnlPlayerTools), "btplay");
    btplay->setIcon(playlist::playButtonIcon());
    btplay->setIconSize(QSize(33, 33));
    btplay->setAutoRaise(true);
    btplay->setGeometry(2, 2, 33, 33);
    auto *divider = named(new QFrame(pnlPlayerTools), "divider");
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Sunken);
    divider->setGeometry(37, 4, 4, 29);
    btpause = named(new QToolButton(pnlPlayerTools), "btpause");
    btpause->setIcon(playlist::pauseButtonIcon());
    btpause->setIconSize(QSize(32, 33));
    btpause->setAutoRaise(true);
    btpause->setGeometry(43, 2, 32, 33);
    MediaPlayer = named(new TMediaPlayer(pnlPlayerTools), "MediaPlayer");
    MediaPlayer->setGeometry(104, 4, 57, 24);

    // Runs only after every left-panel control it names has been created.
    stackLeftPanel(*this);

    // One filter graph serves both the video window and the track bar, which is why both are given
    // it.
    fltrgrph1 = new TFilterGraph(this);
    fltrgrph1->setObjectName(QStringLiteral("fltrgrph1"));
    fltrgrph1->LinearVolume = true;
    vplayer1 = named(new TVideoWindow(pnlMain), "vplayer1");
    vplayer1->setFilterGraph(fltrgrph1);
    vplayer1->hide();
    TrackBar = named(new TDSTrackBar(pnlMain), "TrackBar");
    TrackBar->setFilterGraph(fltrgrph1);
    TrackBar->setFrequency(60);
    TrackBar->setTickPosition(QSlider::TicksBelow);
    TrackBar->hide();

    WaveRecorder = createAnswerRecorder(this);
    mcnctrConnector = new TMMConnector(this);
    mcnctrConnector->setObjectName(QStringLiteral("mcnctrConnector"));
    TMMConnector::SetEnterIdle(false);
    // When the recorder offers no meter source, the meters get no input and stay flat.
    if (TMMDSPComponent *source = WaveRecorder->meterSource())
        mcnctrConnector->SetInput(source);
    mcnctrConnector->SetLevel1(mlvl1);
    mcnctrConnector->SetLevel2(mlvl2);

    mmoContentMemo = named(new QTextEdit(pnlMain), "mmoContentMemo");
    {
        QFont f = face("Times New Roman", 32, true);
        mmoContentMemo->setFont(f);
        mmoContentMemo->document()->setDefaultFont(f);
    }
    mmoContentMemo->setAcceptRichText(true);
    mmoContentMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoContentMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoContentMemo->setLineWrapMode(QTextEdit::WidgetWidth);
    mmoContentMemo->setPlainText(QStringLiteral("mmoContentMemo"));
    setTextColour(mmoContentMemo, Qt::black);
    mmoContentMemo->hide();

    RzCheckBox1 = named(new QCheckBox(QStringLiteral("参考答案"), pnlBottom), "RzCheckBox1");
    RzCheckBox1->setFont(face("楷体_GB2312", 19, true));
    setTextColour(RzCheckBox1, kBlue);
    RzCheckBox1->move(25, 24);
    RzCheckBox1->adjustSize();
    RzCheckBox1->hide();

    answerMemo = named(new QPlainTextEdit(pnlBottom), "answerMemo");
    answerMemo->setFont(face("Times New Roman", 21, false));
    setTextColour(answerMemo, kBlue);
    answerMemo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    answerMemo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    answerMemo->hide();

    describeControls(*this);

    // Neither timer runs yet; FormCreate enables both.
    timer = new platform::TTimer(this, 1000, false);
    timer->setObjectName(QStringLiteral("timer"));
    timer2 = new platform::TTimer(this, 1000, false);
    timer2->setObjectName(QStringLiteral("timer2"));

    // Gives the children geometry before the first resize event arrives.
    layoutPanels();
}

void TForm2::layoutPanels()
{
    const int w = width();
    const int h = height();
    // At 1024x708 the middle height is 708 - 33 - 70 = 605, pnlMain is 839x605, and the video gets
    // 580 pixels above a 25-pixel track bar. std::max keeps sizes at zero when the window is
    // shorter than 103 pixels.
    const int middle = std::max(0, h - kTopHeight - kBottomHeight);
    pnlTop->setGeometry(0, 0, w, kTopHeight);
    lbl1->setGeometry(pnlTop->contentsRect());
    pnlBottom->setGeometry(0, h - kBottomHeight, w, kBottomHeight);
    answerMemo->setGeometry(kBottomLeftWidth, 0, std::max(0, w - kBottomLeftWidth), kBottomHeight);
    pnlLeft->setGeometry(0, kTopHeight, kLeftWidth, middle);
    pnlLeftTools->setGeometry(0, 0, kLeftWidth, kLeftToolsHeight);
    pnlPlayerTools->setGeometry(0, std::max(0, middle - kPlayerToolsHeight), kLeftWidth, kPlayerToolsHeight);
    pnlMain->setGeometry(kLeftWidth, kTopHeight, std::max(0, w - kLeftWidth), middle);
    const int mw = pnlMain->width();
    const int mh = pnlMain->height();
    vplayer1->setGeometry(0, 0, mw, std::max(0, mh - kTrackBarHeight));
    TrackBar->setGeometry(0, std::max(0, mh - kTrackBarHeight), mw, kTrackBarHeight);
    mmoContentMemo->setGeometry(0, 0, mw, mh);
}

void TForm2::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutPanels();
}

const QStringList &TForm2::GetFieldList()
{
    // Rebuilt on each call from the current record in the order itemid, subitemid, filepath, which
    // is the path AddTreePath builds. The returned reference is to the member, so its contents
    // change on the next call.
    m_pathList.clear();
    m_pathList.append(dsplaylist.FieldByName(QStringLiteral("itemid")).AsString());
    m_pathList.append(dsplaylist.FieldByName(QStringLiteral("subitemid")).AsString());
    m_pathList.append(dsplaylist.FieldByName(QStringLiteral("filepath")).AsString());
    return m_pathList;
}

void TForm2::FormCreate()
{
    dsplaylist.setFileName(QString());
    dsplaylist.setFileName(QStringLiteral("c:\\testtank\\information.xml"));
    ds1.Enabled = true;
    dsplaylist.Open();
    timer->setEnabled(true);
    timer2->setEnabled(true);
    m_pathList.clear();

    treeview1->setUpdatesEnabled(false);
    // Repainting resumes even when a record fails to load, or the tree
    // would never be drawn again.
    const auto resume = qScopeGuard([this] { treeview1->setUpdatesEnabled(true); });
    dsplaylist.First();
    // Each record becomes a tree path whose node data holds the record's bookmark row.
    // treeview1Change reads it back under TreeFunc::DataRole to move the cursor.
    while (!dsplaylist.Eof()) {
        const TBookmark bookmark = dsplaylist.GetBookmark();
        TreeFunc::AddTreePath(treeview1, GetFieldList(), QVariant::fromValue(bookmark.row), false);
        dsplaylist.Next();
    }
    m_pathList.clear();
    TreeFunc::SortChildren(treeview1, nullptr, true);
    treeview1->setUpdatesEnabled(true);

    // Selecting fires treeview1Change at once, which puts the cursor on the
    // leaf's record.
    treeview1->setCurrentItem(TreeFunc::NodeAtAbsoluteIndex(treeview1, 2));
}

void TForm2::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Shows coming from the window system are skipped. Shows the application triggers, a restore
    // from the tray among them, reach FormShow, whose flag stops a second clearing.
    if (!event->spontaneous())
        handle([this] { FormShow(); });
}

void TForm2::closeEvent(QCloseEvent *event)
{
    // m_closed keeps FormClose from running twice, for example when endRun's close() follows an
    // earlier close.
    if (!m_closed)
        handle([this] { FormClose(); });
    event->accept();
}

void TForm2::FormShow()
{
    if (app::Form1)
        app::Form1->hide();
    // The window shows again when it is restored from the tray during its
    // run: the answers recorded so far must survive that.
    if (m_answersCleared)
        return;
    m_answersCleared = true;
    // The Windows-style folder is turned into a path for the host file system.
    const std::filesystem::path folder = platform::hostPath(kRecording);
    // Answers not yet in the results store (a run cut off by a crash) are
    // kept there first.
    if (const auto &keep = platform::runEvents().beforeAnswersCleared)
        keep(folder);
    // The answers of the previous run go: files only, no confirmation, not
    // to a wastebasket; folders stay.
    std::error_code ec;
    // The error_code overloads keep failures from throwing. A missing folder ends the loop at
    // once, and a failed removal is ignored while the loop goes on.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_directory(typeError))
            std::filesystem::remove(it->path(), typeError);
    }
}

void TForm2::stopSequence()
{
    // The player is stopped only when a file is open and playing. The filter graph and recorder
    // are stopped without any check.
    if (MediaPlayer->DeviceID() != 0 && MediaPlayer->Mode() == mpPlaying)
        MediaPlayer->Stop();
    fltrgrph1->Stop();
    WaveRecorder->Stop();
}

void TForm2::endRun()
{
    // The dataset and both timers stop before the message box, so no tick can run while it waits.
    dsplaylist.setActive(false);
    timer->setEnabled(false);
    timer2->setEnabled(false);
    // The run's answers go into the results store before anything (the
    // next run) can delete them.
    if (const auto &ended = platform::runEvents().ended)
        ended(platform::hostPath(kRecording), true);
    const platform::MsgResult answer =
        platform::messageBox(nullptr, QStringLiteral("英语口试结束，请按确定键返回！"),
                             QStringLiteral("Velmora，助您成功！"), platform::MsgIcon::Warning, platform::MsgButtons::Ok);
    // The window closes only on OK, and only if FormClose has not already run.
    if (answer == platform::MsgResult::Ok && !m_closed)
        close();
    if (app::Form3)
        app::Form3->show();
}

void TForm2::TimerTimer()
{
    // Eof is checked before Next, so it is the tick after the cursor passes the last record that
    // ends the run.
    if (dsplaylist.Eof()) {
        endRun();
        return;
    }
    // Because each tick calls Next before reading, the record performed is always the one after
    // wherever the cursor stood when the timer fired.
    dsplaylist.Next();
    lblHint->hide();
    RunValues &r = run();
    r.fileType = dsplaylist.FieldByName(QStringLiteral("filetype")).AsInteger();
    r.filePath = dsplaylist.FieldByName(QStringLiteral("filepath")).AsString();
    r.playTime = dsplaylist.FieldByName(QStringLiteral("playtime")).AsInteger();
    r.font = dsplaylist.FieldByName(QStringLiteral("font")).AsString();
    r.playDesc = dsplaylist.FieldByName(QStringLiteral("playdesc")).AsString();
    r.playHint = dsplaylist.FieldByName(QStringLiteral("playhint")).AsString();
    // An unknown kind performs the record as the kind before it.
    if (r.fileType >= RecordAudioTimed && r.fileType <= PlayVideo)
        r.kind = r.fileType;
    if (const auto &observer = recordObserver())
        observer();
    perform(r.kind);
}

void TForm2::showMeters(bool on)
{
    // The meters and the microphone picture appear together, and only the two recording kinds turn
    // them on.
    mlvl1->setVisible(on);
    mlvl2->setVisible(on);
    imgLogo->setVisible(on);
}

void TForm2::playAudioFile()
{
    MediaPlayer->Close();
    // The name is confined to the test tank under the FilePath field.
    MediaPlayer->FileName = inTestTank("FilePath", run().filePath);
    MediaPlayer->Open();
    MediaPlayer->Play();
}

void TForm2::perform(int kind)
{
    const RunValues &r = run();
    // Each case sets the visibility of the controls it uses. Kinds that play media turn the timer
    // off and wait for MediaPlayerNotify or fltrgrph1GraphComplete; ShowText keeps it running, and
    // Prepare hands control to preparationWait.
    switch (kind) {
    case RecordAudioTimed:
        lblHint->setText(QStringLiteral("正在录音"));
        lblHint->show();
        Labelprior->hide();
        showMeters(true);
        dclabel->hide();
        TrackBar->hide();
        mmoContentMemo->show();
        vplayer1->hide();
        fltrgrph1->setActive(false);
        MediaPlayer->hide();
        // The audio starts before the recording, so the recording covers
        // exactly the time the prompt plays.
        playAudioFile();
        lblHint->show();
        // The recorder stops when the prompt ends, in MediaPlayerNotify.
        WaveRecorder->setFileName(inRecording(r.playHint));
        WaveRecorder->Start();
        answerMemo->clear();
        // In this kind the font value names the reference answer's file, and that file is loaded
        // into the answer memo.
        ui::loadPlainMemo(answerMemo, inTestTank("Font", r.font));
        timer->setEnabled(false);
        break;

    case RecordVideoTimed:
        lblHint->setText(QStringLiteral("正在录音"));
        lblHint->show();
        Labelprior->hide();
        showMeters(true);
        dclabel->hide();
        TrackBar->show();
        MediaPlayer->hide();
        mmoContentMemo->hide();
        vplayer1->setMode(vmVMR);
        vplayer1->show();
        fltrgrph1->setActive(true);
        fltrgrph1->ClearGraph();
        fltrgrph1->RenderFile(inTestTank("FilePath", r.filePath));
        // Almost silent: the student answers over the picture alone.
        fltrgrph1->setVolume(1);
        fltrgrph1->Play();
        // This recording stops in fltrgrph1GraphComplete, when the video ends.
        WaveRecorder->setFileName(inRecording(r.playHint));
        WaveRecorder->Start();
        timer->setEnabled(false);
        break;

    case ShowText:
        lbl1->setText(r.playDesc);
        Labelprior->show();
        showMeters(false);
        dclabel->hide();
        TrackBar->hide();
        MediaPlayer->hide();
        vplayer1->hide();
        mmoContentMemo->show();
        mmoContentMemo->clear();
        ui::loadRichMemo(mmoContentMemo, inTestTank("FilePath", r.filePath));
        // Already on: the next tick keeps its one-second rhythm.
        timer->setEnabled(true);
        fltrgrph1->ClearGraph();
        fltrgrph1->setActive(false);
        vplayer1->hide();
        break;

    case PlayAudio:
        lblHint->setText(QStringLiteral("正在播音"));
        lblHint->show();
        lbl1->setText(r.playDesc);
        Labelprior->show();
        showMeters(false);
        dclabel->hide();
        TrackBar->hide();
        btplay->hide();
        btpause->hide();
        vplayer1->hide();
        fltrgrph1->setActive(false);
        MediaPlayer->show();
        playAudioFile();
        lblHint->setText(QStringLiteral("正在播音"));
        mmoContentMemo->show();
        timer->setEnabled(false);
        break;

    case PlayAudioWithText:
        lblHint->setText(QStringLiteral("正在播音"));
        lblHint->show();
        lbl1->setText(r.playDesc);
        Labelprior->show();
        showMeters(false);
        dclabel->hide();
        TrackBar->hide();
        btplay->hide();
        btpause->hide();
        vplayer1->hide();
        mmoContentMemo->show();
        MediaPlayer->show();
        playAudioFile();
        lblHint->setText(QStringLiteral("正在播音"));
        mmoContentMemo->clear();
        ui::loadRichMemo(mmoContentMemo, inTestTank("Font", r.font));
        timer->setEnabled(false);
        break;

    case Prepare:
        lblHint->setText(QStringLiteral("准备时间"));
        lblHint->show();
        lbl1->setText(r.playDesc);
        Labelprior->show();
        showMeters(false);
        dclabel->show();
        TrackBar->hide();
        MediaPlayer->hide();
        btplay->hide();
        btpause->hide();
        vplayer1->hide();
        fltrgrph1->setActive(false);
        timer2->setInterval(1000);
        // The countdown is in whole seconds. For a playtime of 15000 the countdown is 15, and
        // timer2 then shows 14秒 down to 0秒 and stops on its sixteenth tick.
        run().countdown = r.playTime / 1000;
        timer2->setEnabled(true);
        // This blocks inside the tick's handler until the deadline, so the handle depth stays at
        // least 1 for the whole wait.
        preparationWait();
        break;

    case PlayVideo:
        lblHint->setText(QStringLiteral("播放录像"));
        lblHint->show();
        lbl1->setText(r.playDesc);
        Labelprior->show();
        showMeters(false);
        dclabel->hide();
        TrackBar->show();
        MediaPlayer->hide();
        mmoContentMemo->hide();
        vplayer1->show();
        fltrgrph1->setActive(true);
        // Play and pause buttons appear only for this kind; they drive the filter graph directly.
        btplay->show();
        btpause->show();
        fltrgrph1->ClearGraph();
        // Full volume, compared with the near silence of a recorded video answer.
        fltrgrph1->setVolume(10000);
        fltrgrph1->RenderFile(inTestTank("FilePath", r.filePath));
        fltrgrph1->Play();
        timer->setEnabled(false);
        break;

    default:
        break;
    }
}

void TForm2::preparationWait()
{
    const std::uint32_t start = platform::GetTickCount();
    const std::int64_t playTime = run().playTime;
    timer->setEnabled(false);
    // Handlers, further ticks included, run inside the wait. A local event
    // loop sleeps until the next event instead of polling; it ends at the
    // deadline, when the window closes (FormClose quits it) or when the
    // application is asked to quit (which quits every running loop).
    QPointer<TForm2> self(this);
    for (;;) {
        // Unsigned 32-bit subtraction still gives the right elapsed time if the tick counter wraps
        // around during the wait.
        const std::uint32_t elapsed = platform::GetTickCount() - start;
        // The test is strictly greater, which is why each deadline adds 1 ms. With a playtime of
        // 15000 and nothing elapsed, the loop waits 15001 ms.
        if (static_cast<std::int64_t>(elapsed) > playTime) {
            timer->setEnabled(true);
            return;
        }
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        deadline.setTimerType(Qt::PreciseTimer);
        bool timedOut = false;
        connect(&deadline, &QTimer::timeout, &loop, [&] {
            timedOut = true;
            loop.quit();
        });
        // The cap keeps the interval within int; a longer wait simply takes several rounds.
        deadline.start(static_cast<int>(std::min<std::int64_t>(playTime - elapsed + 1, 1'000'000)));
        // The loops form a stack through m_waitLoop, so FormClose quits the innermost one, and the
        // closed check below passes the quit outward.
        QEventLoop *outer = m_waitLoop;
        m_waitLoop = &loop;
        loop.exec();
        // The window may have been deleted during exec, so no member is touched after that.
        if (!self)
            return;
        m_waitLoop = outer;
        if (m_closed) {
            // An outer wait of a nested tick ends as well.
            if (m_waitLoop)
                m_waitLoop->quit();
            return;
        }
        // A loop that ended early without timing out, and before the deadline (such as an
        // application quit), returns without turning the timer back on. A timed-out loop goes
        // round again so the check at the top can re-enable the timer.
        if (!timedOut && static_cast<std::int64_t>(platform::GetTickCount() - start) <= playTime)
            return;
    }
}

void TForm2::timer2Timer()
{
    RunValues &r = run();
    // Once the count reaches zero the timer turns itself off, and the label keeps "0秒".
    if (r.countdown < 1) {
        timer2->setEnabled(false);
        return;
    }
    dclabel->setText(QString::number(r.countdown - 1) + QStringLiteral("秒"));
    --r.countdown;
}

void TForm2::MediaPlayerNotify()
{
    // A completion for a file that has since been closed has nothing to
    // compare: it must not fail before the recording is stopped.
    if (MediaPlayer->DeviceID() != 0 && MediaPlayer->Position() == MediaPlayer->Length())
        timer->setEnabled(true);
    WaveRecorder->Stop();
}

void TForm2::fltrgrph1GraphComplete()
{
    timer->setEnabled(true);
    WaveRecorder->Stop();
}

void TForm2::lblNextClick()
{
    stopSequence();
    // With the timer off (media playing), enabling it lets the next tick step to the following
    // record. With it already running, the cursor moves now and the tick moves it once more.
    if (timer->Enabled())
        dsplaylist.Next();
    else
        timer->setEnabled(true);
}

void TForm2::LabelpriorClick()
{
    timer->setEnabled(false);
    stopSequence();
    // The cursor steps back one record, and the next tick's Next moves it forward again before
    // reading.
    dsplaylist.Prior();
    timer->setEnabled(true);
}

void TForm2::treeview1Change()
{
    timer->setEnabled(false);
    stopSequence();
    const QTreeWidgetItem *node = treeview1->currentItem();
    const QVariant data = node ? node->data(0, TreeFunc::DataRole) : QVariant();
    // A node without bookmark data, or no current node, turns ds1 off and leaves the cursor where
    // it was.
    ds1.Enabled = data.isValid();
    if (ds1.Enabled)
        dsplaylist.GotoBookmark(TBookmark{data.toInt()});
    timer->setEnabled(true);
}

void TForm2::RzCheckBox1Click()
{
    answerMemo->setVisible(RzCheckBox1->isChecked());
}

void TForm2::Button1Click()
{
    timer->setEnabled(false);
    timer2->setEnabled(false);
    // Timers, dataset and player are all paused while the modal font dialog is open, then resumed
    // afterwards.
    dsplaylist.setActive(false);
    MediaPlayer->show();
    if (MediaPlayer->DeviceID() != 0)
        MediaPlayer->Pause();
    FontDialog1.Font = mmoContentMemo->font();
    // The Text role is the colour setTextColour sets, so the dialog opens with the memo's current
    // colour.
    FontDialog1.Color = mmoContentMemo->palette().color(QPalette::Text);
    if (FontDialog1.Execute(this)) {
        mmoContentMemo->setFont(FontDialog1.Font);
        mmoContentMemo->document()->setDefaultFont(FontDialog1.Font);
        // Text without a colour of its own takes the chosen one.
        setTextColour(mmoContentMemo, FontDialog1.Color);
    }
    timer->setEnabled(true);
    timer2->setEnabled(true);
    dsplaylist.Open();
    MediaPlayer->hide();
    if (MediaPlayer->DeviceID() != 0)
        MediaPlayer->Play();
}

void TForm2::btPlayClick()
{
    fltrgrph1->Play();
}

void TForm2::btPauseClick()
{
    fltrgrph1->Pause();
}

void TForm2::FormClose()
{
    // Set first, so a preparation wait that ends because of the quit below sees the window as
    // closed.
    m_closed = true;
    if (m_waitLoop)
        m_waitLoop->quit();
    stopSequence();
    dsplaylist.setActive(false);
    timer->setEnabled(false);
    // A run closed before its end keeps the answers recorded so far.
    if (const auto &ended = platform::runEvents().ended; ended && m_answersCleared)
        ended(platform::hostPath(kRecording), false);
    // Deletion is only scheduled here: this call is inside handle(), and the window still shows
    // the main window afterwards.
    release();
    if (app::Form1)
        app::Form1->show();
}
