// qvtp: packs a folder into a test package, unpacks one as the program
// installs it, and checks a package's manifest against its files.

#include "Qvtp.h"
#include "platform/AppSetup.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <iostream>

int main(int argc, char *argv[])
{
    // libarchive converts entry names only under a UTF-8 locale.
    platform::ensureUtf8Locale();
    std::vector<std::string> args(argv + 1, argv + argc);
    // The class report draws text into a PDF, which needs fonts and so a
    // GUI application; on no screen at all (a server, a terminal).
    if (!args.empty() && args[0] == "class") {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        QGuiApplication app(argc, argv);
        return qvtp::run(args, std::cout, std::cerr);
    }
    QCoreApplication app(argc, argv);
    return qvtp::run(args, std::cout, std::cerr);
}
