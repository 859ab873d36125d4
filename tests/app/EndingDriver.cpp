// The real program with one scripted step: once its message loop runs, it
// starts a practice run of the test already installed in c:\testtank (the
// ending tests prepare it), as if "练习模式" had been clicked after an
// installation. Everything else, the signal and session handling included,
// is the program as main() runs it. Media play on libmpv's null outputs;
// the microphone is whatever ALSA_CONFIG_PATH names (the virtual one).

#include "app/Program.h"
#include "app/ProgramWindows.h"
#include "app/Unit1.h"
#include "media/MpvBackend.h"
#include "platform/ErrorDisplay.h"

#include <QPushButton>

#include <cstdio>

int main(int argc, char *argv[])
{
    media::MpvBackend::setExtraOptions({{"ao", "null"}, {"vo", "null"}});
    // Nobody could answer an error box here: errors go to the test's log.
    platform::setErrorSink([](const QString &caption, const QString &text) {
        std::fprintf(stderr, "error box \"%s\": %s\n", qPrintable(caption), qPrintable(text));
    });
    return app::runProgram(argc, argv, [](app::ProgramWindows &windows) {
        TForm1 &form1 = windows.main();
        form1.Btn1->setEnabled(true);
        form1.Btn1->click();
    });
}
