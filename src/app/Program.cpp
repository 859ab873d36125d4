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
#include <QTimer>

namespace app {

int runProgram(int argc, char *argv[], const std::function<void(ProgramWindows &)> &started)
{
    platform::ensureUtf8Locale();
    QApplication application(argc, argv);
    platform::fixNumericLocale();
    platform::installChineseQtTexts();
    ui::setupFonts();
    // Every window carries the program's icon; desktops match the running
    // program to its menu entry (quenvar.desktop) by this name.
    QApplication::setWindowIcon(app::applicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("quenvar"));
    // Closing the main window ends the program even while the recordings
    // or About window is still open.
    QApplication::setQuitOnLastWindowClosed(false);

    const platform::InstanceLock lock("project1");
    if (lock.alreadyExists()) {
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
