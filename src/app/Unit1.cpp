#include "app/Unit1.h"

#include "app/Pictures.h"
#include "app/ProgramEnd.h"
#include "app/WorkingFolders.h"
#include "platform/AppWindows.h"
#include "platform/ErrorDisplay.h"
#include "platform/RunEvents.h"
#include "platform/TTimer.h"
#include "package/InstallReport.h"
#include "package/UnwrapPackage.h"
#include "playlist/Unit2.h"
#include "media/TDSTrackBar.h"
#include "media/TMediaPlayer.h"
#include "ui/Access.h"
#include "ui/ClickLabel.h"
#include "history/report/StoreAccess.h"
#include "history/window/PracticeHistoryWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QTreeWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QWindow>

namespace {

// Wires a button's click to a handler that runs through the error display.
template <typename F>
void onClick(QPushButton *button, QObject *ctx, F handler)
{
    QObject::connect(button, &QPushButton::clicked, ctx, [handler] { platform::guarded(handler); });
}

} // namespace

TForm1::TForm1(QWidget *parent, TraySetUp tray) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quenvar"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(11);
    setFont(font);

    // The program ends from the tray menu, so the frame offers minimise and
    // maximise only. Without a notification area that would leave no way
    // out: there the close button stays, doing what "关    闭" does. Until
    // the notification area has been looked for, the window is one without.
    m_closeButton = true;
    m_minimiseToTray = false;
    setWindowFlags(frameFlags());

    resize(kNormalSize);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    img1 = new QLabel(this);
    img1->setObjectName(QStringLiteral("img1"));
    img1->setScaledContents(true);
    img1->setGeometry(rect());
    // No picture yet: showing the window sends the resize event first,
    // which draws it for the size the window is shown at (the size above
    // until the window manager maximises it, then again for that size).
    ui::setAccessible(img1, QStringLiteral("高考英语听说考试模拟训练系统"));

    Btn5 = makeButton("Btn5", QStringLiteral("装入试题"), 136, true);
    RzBitBtn4 = makeButton("RzBitBtn4", QStringLiteral("考试模式"), 216, false);
    Btn1 = makeButton("Btn1", QStringLiteral("练习模式"), 296, false);
    RzBitBtn2 = makeButton("RzBitBtn2", QStringLiteral("录音回放"), 376, true);
    RzBitBtn1 = makeButton("RzBitBtn1", QStringLiteral("关于我们"), 456, true);
    // Tab order: Btn5, Btn1, RzBitBtn4, RzBitBtn1, RzBitBtn2.
    setTabOrder(Btn5, Btn1);
    setTabOrder(Btn1, RzBitBtn4);
    setTabOrder(RzBitBtn4, RzBitBtn1);
    setTabOrder(RzBitBtn1, RzBitBtn2);
    // The practice records: a small link under the buttons' column, so the
    // column itself keeps its five buttons where they are.
    historyLink = new ui::ClickLabel(QStringLiteral("练习记录"), this);
    historyLink->setObjectName(QStringLiteral("historyLink"));
    historyLink->setAlignment(Qt::AlignCenter);
    QFont linkFont = historyLink->font();
    linkFont.setPixelSize(14);
    linkFont.setUnderline(true);
    historyLink->setFont(linkFont);
    QPalette linkPalette = historyLink->palette();
    linkPalette.setColor(QPalette::WindowText, QColor(0x1a, 0x4f, 0x9c));
    historyLink->setPalette(linkPalette);
    historyLink->setCursor(Qt::PointingHandCursor);
    historyLink->setGeometry(app::kButtonColumnLeft, 512, app::kButtonColumnWidth, 24);
    historyLink->OnClick = [this] { practiceHistoryClick(); };
    setTabOrder(RzBitBtn2, historyLink);
    // Enter presses the focused button as Space does.
    ui::enableKeyboardUse(this);

    onClick(Btn5, this, [this] { btn5Click(); });
    onClick(Btn1, this, [this] { btn1Click(); });
    onClick(RzBitBtn4, this, [this] { RzBitBtn4Click(); });
    onClick(RzBitBtn2, this, [this] { RzBitBtn2Click(); });
    onClick(RzBitBtn1, this, [this] { RzBitBtn1Click(); });

    traymenu = new QMenu(this);
    traymenu->setObjectName(QStringLiteral("traymenu"));
    Aboutus1 = traymenu->addAction(QStringLiteral("关于我们"));
    Aboutus1->setObjectName(QStringLiteral("Aboutus1"));
    Aboutus1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_A));
    historyAction = traymenu->addAction(QStringLiteral("练习记录"));
    historyAction->setObjectName(QStringLiteral("historyAction"));
    connect(historyAction, &QAction::triggered, this,
            [this] { platform::guarded([this] { practiceHistoryClick(); }); });
    N1 = traymenu->addAction(QStringLiteral("关    闭"));
    N1->setObjectName(QStringLiteral("N1"));
    N1->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_C));
    // The shortcuts belong to the menu alone: Ctrl+C is the copy keystroke
    // everywhere else and must never end the program.
    connect(Aboutus1, &QAction::triggered, this, [this] { platform::guarded([this] { Aboutus1Click(); }); });
    connect(N1, &QAction::triggered, this, [this] { platform::guarded([this] { N1Click(); }); });

    Dialog1.Filter = QStringLiteral("英语听说试题文件|*.qvtp");
    Dialog1.DefaultExt = QStringLiteral("qvtp");
    dfnrunrar = new TDFUnRar(this);
    dfnrunrar->setObjectName(QStringLiteral("dfnrunrar"));
    dfnrunrar->OnProgress = [this](TDFUnRar *sender, unsigned a, unsigned b, unsigned c, unsigned d) {
        dfnrunrarProgress(sender, a, b, c, d);
    };
    dfnrunrar->OnRarStatus = [this](TDFUnRar *sender, const QString &message, TRarStatus status) {
        dfnrunrarRarStatus(sender, message, status);
    };

    if (tray == TraySetUp::AtOnce)
        setUpTray();

    // The icon alternates between the list's two icons once a second; the
    // first change comes one second after start-up.
    m_trayAnimation = new platform::TTimer(this, 1000, true);
    m_trayAnimation->OnTimer = [this] { trayTimerTick(); };
}

TForm1::~TForm1() = default;

Qt::WindowFlags TForm1::frameFlags() const
{
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                            | Qt::WindowMinMaxButtonsHint | Qt::CustomizeWindowHint;
    if (m_closeButton)
        flags |= Qt::WindowCloseButtonHint;
    return flags;
}

void TForm1::settleFrame(bool trayAvailable)
{
    m_closeButton = !trayAvailable;
    m_minimiseToTray = trayAvailable;
    const Qt::WindowFlags flags = frameFlags();
    if (flags == windowFlags())
        return;
    if (testAttribute(Qt::WA_WState_Created) && windowHandle()) {
        // Changing the flags the usual way would make the native window
        // anew, hidden; the frame's buttons change in place instead.
        overrideWindowFlags(flags);
        windowHandle()->setFlags(flags);
    } else {
        setWindowFlags(flags);
    }
}

void TForm1::setUpTray()
{
    if (Tray)
        return;
    // Asking costs a D-Bus call and an X selection query (a few
    // milliseconds), which is why the program asks after the first painting.
    settleFrame(QSystemTrayIcon::isSystemTrayAvailable());

    Tray = new QSystemTrayIcon(app::trayIcon(m_trayIndex), this);
    Tray->setObjectName(QStringLiteral("Tray"));
    Tray->setToolTip(QStringLiteral("Quenvar"));
    Tray->setContextMenu(traymenu);
    connect(Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            platform::guarded([this] { TrayDblClick(); });
    });
    Tray->show();
}

QPushButton *TForm1::makeButton(const char *name, const QString &caption, int top, bool enabled)
{
    auto *button = new QPushButton(caption, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(app::kButtonColumnLeft, top, app::kButtonColumnWidth, 41);
    button->setEnabled(enabled);
    QFont f = button->font();
    f.setPixelSize(16);
    f.setBold(true);
    button->setFont(f);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

void TForm1::FormShow()
{
    app::checkWorkingFolders();
}

void TForm1::FormClose()
{
    // Closing the main window ends the program: the loop stops and every
    // window goes with it, also when the close comes before the loop runs.
    app::ProgramEnd::quitLoop();
}

void TForm1::btn1Click()
{
    startRun(QStringLiteral("【练习模式】"), false);
}

void TForm1::RzBitBtn4Click()
{
    startRun(QStringLiteral("【考试模式】"), true);
}

QWidget *TForm1::runningTestWindow()
{
    auto *form = qobject_cast<TForm2 *>(app::CurrentTestWindow);
    return form && !form->closed() ? form : nullptr;
}

void TForm1::bringToFront(QWidget *window)
{
    if (!window)
        return;
    if (window->windowState() & Qt::WindowMinimized)
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
}

void TForm1::setVisible(bool visible)
{
    if (visible && runningTestWindow())
        return;
    QWidget::setVisible(visible);
}

void TForm1::startRun(const QString &captionSuffix, bool exam)
{
    // One run at a time: a second one would empty the answers folder under
    // the answer being recorded.
    if (QWidget *running = runningTestWindow()) {
        bringToFront(running);
        return;
    }
    // The windows the run may open carry the program's icon, which comes
    // with the late windows.
    app::needLateWindows();
    // In class mode the run starts by asking who the student is.
    platform::RunStart start{exam ? QStringLiteral("exam") : QStringLiteral("practice"), {}, {}};
    if (const auto &starting = platform::runEvents().starting; starting && !starting(start))
        return;
    // A fresh test window per run; its creation loads the manifest and
    // starts the tick, and its show handler empties the answers folder.
    auto *form = new TForm2(this);
    app::CurrentTestWindow = form;
    form->installEventFilter(this);
    form->showMaximized();
    form->setWindowTitle(windowTitle() + captionSuffix);
    // Exam mode offers no stepping, tree, seek bar, player buttons or
    // reference answer; a picture takes the tree's place.
    form->lblNext->setVisible(!exam);
    if (exam)
        form->Labelprior->hide();
    form->treeview1->setVisible(!exam);
    form->TrackBar->setVisible(!exam);
    form->Image1->setVisible(exam);
    form->RzCheckBox1->setVisible(!exam);
    form->MediaPlayer->setVisible(!exam);
    if (!start.studentName.isEmpty()) {
        form->lblUserID->setText(start.studentName + QStringLiteral("  ") + start.studentNumber);
        form->lblUserID->adjustSize();
    }
}

// An open window comes to the front rather than staying behind.
void TForm1::RzBitBtn2Click()
{
    app::needLateWindows();
    bringToFront(app::Form3);
}

void TForm1::RzBitBtn1Click()
{
    app::needLateWindows();
    bringToFront(app::aboutus);
}

void TForm1::Aboutus1Click()
{
    app::needLateWindows();
    bringToFront(app::aboutus);
}

void TForm1::practiceHistoryClick()
{
    app::needLateWindows();
    if (!m_practiceHistory) {
        QString error;
        std::unique_ptr<history::RunSource> source = history::openStore({}, &error);
        if (!source) {
            platform::messageBox(this, QStringLiteral("无法打开练习记录：%1").arg(error), QStringLiteral("练习记录"),
                                 platform::MsgIcon::Warning);
            return;
        }
        // A window of its own that goes when closed, and with it the store's
        // connection; the next opening reads the runs afresh.
        auto *window = new history::PracticeHistoryWindow(std::move(source), this);
        window->setAttribute(Qt::WA_DeleteOnClose);
        m_practiceHistory = window;
    }
    bringToFront(m_practiceHistory);
}

void TForm1::N1Click()
{
    close();
}

void TForm1::TrayDblClick()
{
    // During a run the application is the test window.
    if (QWidget *running = runningTestWindow()) {
        bringToFront(running);
        return;
    }
    showMaximized();
    raise();
    activateWindow();
}

void TForm1::trayTimerTick()
{
    m_trayIndex = (m_trayIndex + 1) % 2;
    if (Tray)
        Tray->setIcon(app::trayIcon(m_trayIndex));
}

void TForm1::btn5Click()
{
    Dialog1.InitialDir = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    if (!Dialog1.Execute(this))
        return;
    // Whatever the unwrapping did, the archive on disk is extracted; its
    // error is shown afterwards (an error of the extraction would win).
    std::exception_ptr failure;
    try {
        package::installPackage(Dialog1.FileName, QStringLiteral("c:\\testtank\\temp.rar"));
    } catch (...) {
        failure = std::current_exception();
    }
    dfnrunrar->Directory = QStringLiteral("c:\\testtank");
    dfnrunrar->FileName = QStringLiteral("c:\\testtank\\temp.rar");
    dfnrunrar->setMode(DFRAR_EXTRACT);
    dfnrunrar->OverrideEvent = OR_ALWAYS;
    dfnrunrar->Extract();
    if (failure)
        std::rethrow_exception(failure);
    // The progress window has closed by now; an incomplete installation
    // says so instead of passing for a good one.
    package::checkInstallComplete(*dfnrunrar);
    if (const auto &installed = platform::runEvents().installed)
        installed(Dialog1.FileName);
}

void TForm1::dfnrunrarProgress(TDFUnRar *, unsigned, unsigned, unsigned, unsigned)
{
    app::needLateWindows();
    if (!app::Form4)
        return;
    app::Form4->show();
    app::Form4->raise();
    // The extraction runs inside the click handler, so the loop would not
    // paint the window until it ends: paint it now, without taking input.
    app::Form4->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::dfnrunrarRarStatus(TDFUnRar *, const QString &, TRarStatus)
{
    if (app::Form4)
        app::Form4->close();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        platform::guarded([this] { FormShow(); });
}

void TForm1::closeEvent(QCloseEvent *event)
{
    platform::guarded([this] { FormClose(); });
    event->accept();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Only the picture follows the size; the buttons keep their places. It
    // is drawn anew for the size so that its title and illustration stay
    // clear of the buttons' column.
    img1->setGeometry(rect());
    img1->setPixmap(QPixmap::fromImage(app::mainBackground(size(), devicePixelRatioF())));
}

void TForm1::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // A minimised program keeps only its tray icon; the taskbar entry goes.
    // Without a notification area there would be nothing left to restore
    // it from, so it then minimises as usual.
    if (event->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized) && m_minimiseToTray)
        QMetaObject::invokeMethod(this, [this] { hide(); }, Qt::QueuedConnection);
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // The test window stands for the application during a run: minimising
    // it leaves the tray icon only, as minimising the main window does.
    if (event->type() == QEvent::WindowStateChange && watched == app::CurrentTestWindow && m_minimiseToTray) {
        auto *window = static_cast<QWidget *>(watched);
        if (window->windowState() & Qt::WindowMinimized)
            QMetaObject::invokeMethod(
                window, [window] { window->hide(); }, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}
