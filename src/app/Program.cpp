#include "app/Program.h"

#include "app/Pictures.h"
#include "app/ProgramEnd.h"
#include "app/ProgramWindows.h"
#include "app/RunHistory.h"
#include "app/Unit1.h"
#include "platform/AppSetup.h"
#include "platform/Dialogs.h"
#include "platform/SingleInstance.h"
#include "ui/Fonts.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include <fontconfig/fontconfig.h>

#include <thread>

namespace app {

int runProgram(int argc, char *argv[], const std::function<void(ProgramWindows &)> &started)
{
    platform::ensureUtf8Locale();
    // While the main thread connects to the display and loads the platform
    // plugin, the second core reads fontconfig's configuration and caches,
    // which Qt's font database needs first when the windows are set up.
    std::thread fontconfig([] { FcInit(); });
    QApplication application(argc, argv);
    // The main window is shown at its normal size first (maximising is the
    // window manager's part, which comes after the mapping): its picture is
    // drawn for that size on the second core meanwhile.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        app::prepareMainBackground(TForm1::kNormalSize, screen->devicePixelRatio());
    struct DropPrepared {
        ~DropPrepared() { app::dropPreparedBackground(); }
    } dropPrepared;
    platform::fixNumericLocale();
    platform::installChineseQtTexts();
    fontconfig.join();
    ui::setupFonts();
    // Desktops match the running program to its menu entry (quenvar.desktop)
    // by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("quenvar"));
    // Closing the main window ends the program even while the recordings
    // or About window is still open.
    QApplication::setQuitOnLastWindowClosed(false);

    const platform::InstanceLock lock("project1");
    if (lock.alreadyExists()) {
        QApplication::setWindowIcon(app::applicationIcon());
        platform::messageBox(nullptr, QStringLiteral("程序已经运行！"), QStringLiteral("提示！"),
                             platform::MsgIcon::None, platform::MsgButtons::Ok);
        return 0;
    }

    // Handlers first: a signal that comes while the windows are being made
    // is kept and ends the program as soon as the loop runs.
    ProgramEnd end;
    // The results store outlives the windows: a run that the program's end
    // closes is still kept.
    RunHistory history;
    ProgramWindows windows;
    history.attach(&windows.main());
    if (started)
        QTimer::singleShot(0, &application, [&] { started(windows); });
    const int rc = end.exec();
    return rc == 0 ? 0 : rc;
}

} // namespace app
