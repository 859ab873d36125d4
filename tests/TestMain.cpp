// Entry of the test executables that show windows: a QApplication on the
// offscreen platform (unless the environment picks one), the program's
// locale and fonts, and no modal boxes: errors and messages land in
// TestUtil's logs. Code below the windows tests with TestMainCore.cpp.

#include "TestUtil.h"
#include "platform/AppSetup.h"
#include "platform/Dialogs.h"
#include "ui/Fonts.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char **argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    platform::ensureUtf8Locale();
    QApplication app(argc, argv);
    platform::fixNumericLocale();
    ui::setupFonts();
    QApplication::setQuitOnLastWindowClosed(false);
    testutil::pinLeakyLibraries();
    testutil::installScriptedUi();
    platform::setMessageScript(testutil::scriptedAnswer);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
