#pragma once

#include "package/DFUnRar.h"
#include "platform/Dialogs.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QSystemTrayIcon;
class QAction;

namespace ui {
class ClickLabel;
}

namespace platform {
class TTimer;
}

// The main window: five buttons over a background picture and the icon in
// the notification area. Closing it ends the program. UI thread only.
class TForm1 : public QWidget
{
    Q_OBJECT
public:
    // The size the window has before it is maximised.
    static constexpr QSize kNormalSize{1024, 708};

    // When the window looks for the notification area and puts its icon
    // there: at its creation, or when setUpTray() is called. Until then the
    // frame keeps its close button, as it does wherever no notification area
    // exists.
    enum class TraySetUp { AtOnce, Later };

    explicit TForm1(QWidget *parent = nullptr, TraySetUp tray = TraySetUp::AtOnce);
    ~TForm1() override;

    // Handlers, callable from tests.
    void FormShow();
    void FormClose();
    void btn1Click();
    void RzBitBtn4Click();
    void RzBitBtn2Click();
    void RzBitBtn1Click();
    void Aboutus1Click();
    void N1Click();
    void TrayDblClick();
    void trayTimerTick();
    void btn5Click();
    // "练习记录" (the link under the buttons and the tray menu's item): opens
    // the practice-record window over the program's results store, or brings
    // the open one to the front.
    void practiceHistoryClick();
    // The practice-record window while it is open.
    [[nodiscard]] QWidget *practiceHistoryWindow() const { return m_practiceHistory; }
    void dfnrunrarProgress(TDFUnRar *Sender, unsigned FilesProcessed, unsigned FileCount, unsigned SizeProcessed,
                           unsigned SizeCount);
    void dfnrunrarRarStatus(TDFUnRar *Sender, const QString &Message, TRarStatus status);

    // Looks for the notification area, shows the icon there (Tray) and
    // gives the frame its close button or takes it away accordingly, also
    // on a window already shown. Once; later calls do nothing.
    void setUpTray();
    // The frame's close button and what minimising does, for a desktop with
    // or without a notification area; changes a shown window in place.
    void settleFrame(bool trayAvailable);

    // Whether the frame offers a close button: only where no notification
    // area exists, since the tray menu is otherwise the way to end.
    [[nodiscard]] bool hasCloseButton() const { return m_closeButton; }
    // Whether minimising leaves the program in the notification area only
    // (taskbar entry hidden). Follows the desktop; tests switch it.
    [[nodiscard]] bool minimisesToTray() const { return m_minimiseToTray; }
    void setMinimisesToTray(bool on) { m_minimiseToTray = on; }
    // The test window of the run in progress, or none between runs.
    [[nodiscard]] static QWidget *runningTestWindow();
    // Shows, restores and raises a window that may be hidden or minimised.
    static void bringToFront(QWidget *window);

    // While a run is in progress the main window stays hidden: whoever asks
    // for it (the recordings window closing, the tray) gets nothing or the
    // test window instead, so no second run can empty the answers folder.
    void setVisible(bool visible) override;
    [[nodiscard]] int trayIconIndex() const { return m_trayIndex; }

    QLabel *img1 = nullptr;
    QPushButton *Btn5 = nullptr;
    QPushButton *RzBitBtn4 = nullptr;
    QPushButton *Btn1 = nullptr;
    QPushButton *RzBitBtn2 = nullptr;
    QPushButton *RzBitBtn1 = nullptr;
    QSystemTrayIcon *Tray = nullptr;
    QMenu *traymenu = nullptr;
    QAction *Aboutus1 = nullptr;
    QAction *N1 = nullptr;
    ui::ClickLabel *historyLink = nullptr;
    QAction *historyAction = nullptr;
    platform::TOpenDialog Dialog1;
    TDFUnRar *dfnrunrar = nullptr;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPushButton *makeButton(const char *name, const QString &caption, int top, bool enabled);
    [[nodiscard]] Qt::WindowFlags frameFlags() const;
    void startRun(const QString &captionSuffix, bool exam);

    platform::TTimer *m_trayAnimation = nullptr;
    int m_trayIndex = 0;
    bool m_closeButton = false;
    bool m_minimiseToTray = false;
    QPointer<QWidget> m_practiceHistory;
};
