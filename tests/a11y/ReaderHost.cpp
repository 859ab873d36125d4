// The program as a screen reader meets it, for the AT-SPI test
// (read_practice_run.py): the long-lived windows built as the program
// builds them, with the real media engine on a null audio output and the
// paced virtual microphone. It runs until it is terminated.

#include "TestUtil.h"
#include "app/ProgramWindows.h"
#include "media/MpvBackend.h"
#include "platform/AppSetup.h"
#include "ui/Fonts.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    platform::ensureUtf8Locale();
    QApplication application(argc, argv);
    platform::fixNumericLocale();
    platform::installChineseQtTexts();
    ui::setupFonts();
    QApplication::setQuitOnLastWindowClosed(false);

    const testutil::TempDir scratch;
    const testutil::VirtualMicrophone mic(scratch.path());
    media::MpvBackend::setExtraOptions({{"ao", "null"}});

    const app::ProgramWindows windows;
    std::printf("ready\n");
    std::fflush(stdout);
    return QApplication::exec();
}
