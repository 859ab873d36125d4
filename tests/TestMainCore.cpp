// Entry of the test executables for code below the windows (the chain,
// codec, capture and wave file rooms of the audio code): a QCoreApplication
// with the program's locale, nothing of Qt Widgets, and errors and notices
// landing in TestUtil's logs.

#include "TestUtil.h"
#include "platform/AppSetup.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    platform::ensureUtf8Locale();
    QCoreApplication app(argc, argv);
    platform::fixNumericLocale();
    testutil::pinLeakyLibraries();
    testutil::installScriptedUi();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
