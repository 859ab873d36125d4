/*
 * Checks how messages reach the user. errorText adds a full stop, titleFromExecutable builds the
 * caption, and guarded turns an escaping exception into a shown error and carries on. showError
 * and showNotice are routed to a sink, an installed reporter, the modal box or the log. Several
 * tests replace the global sink or reporters, so they restore them with installErrorBoxes and
 * testutil::installScriptedUi before returning.
 */
#include "TestUtil.h"
#include "platform/AppTitle.h"
#include "platform/ErrorBox.h"
#include "platform/ErrorDisplay.h"
#include "platform/Notice.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <stdexcept>

using platform::errorText;

TEST(ErrorDisplayTest, FullStopAppendedOnlyAfterCharactersAboveDot)
{
    // Only the last character is looked at: a full stop is added when it sorts above '.', so
    // letters, CJK characters and '/' get one, while space, '-' and ',' do not.
    EXPECT_EQ(errorText(QStringLiteral("Invalid index")), QStringLiteral("Invalid index."));
    EXPECT_EQ(errorText(QStringLiteral("Done.")), QStringLiteral("Done."));
    // '-' (0x2D) and ',' sort below '.', '/' (0x2F) above it.
    EXPECT_EQ(errorText(QStringLiteral("a-")), QStringLiteral("a-"));
    EXPECT_EQ(errorText(QStringLiteral("a,")), QStringLiteral("a,"));
    EXPECT_EQ(errorText(QStringLiteral("path/")), QStringLiteral("path/."));
    EXPECT_EQ(errorText(QStringLiteral("a ")), QStringLiteral("a "));
    // CJK code points lie far above '.', so they get a full stop too.
    EXPECT_EQ(errorText(QStringLiteral("数据错误")), QStringLiteral("数据错误."));
    // The last character is '\n' (0x0A), below '.', so nothing is added even though the visible
    // text ends in a letter.
    EXPECT_EQ(errorText(QStringLiteral("x\r\n")), QStringLiteral("x\r\n"));
    // An empty string stays empty rather than becoming ".".
    EXPECT_EQ(errorText(QString()), QString());
}

TEST(ErrorDisplayTest, CaptionIsExecutableNameWithTailInLowerCase)
{
    // The directory and the extension are dropped; a name without an extension keeps its letter
    // case.
    EXPECT_EQ(platform::titleFromExecutable(QStringLiteral("/usr/bin/quenvar")), QStringLiteral("quenvar"));
    // After the extension is removed, the first letter keeps its case and the rest is lowered:
    // "PROJECT1.EXE" gives "Project1".
    EXPECT_EQ(platform::titleFromExecutable(QStringLiteral("C:/x/PROJECT1.EXE")), QStringLiteral("Project1"));
    // Only the last suffix is removed, so ".Tool" stays, lowered to ".tool" with the rest of the
    // tail.
    EXPECT_EQ(platform::titleFromExecutable(QStringLiteral("/opt/My.Tool.bin")), QStringLiteral("My.tool"));
    EXPECT_EQ(platform::titleFromExecutable(QStringLiteral("/bin/X")), QStringLiteral("X"));
}

TEST(ErrorDisplayTest, GuardedHandlerShowsMessageAndCarriesOn)
{
    testutil::clearShown();
    bool after = false;
    // The exception's what() becomes the shown text with a full stop, under the application title
    // as caption.
    platform::guarded([] { throw std::runtime_error("Field 'ItemID' not found"); });
    // The second call still runs, which shows the first throw did not get out of guarded.
    platform::guarded([&] { after = true; });
    ASSERT_EQ(testutil::shownErrors().size(), 1u);
    EXPECT_EQ(testutil::shownErrors()[0].text, QStringLiteral("Field 'ItemID' not found."));
    EXPECT_EQ(testutil::shownErrors()[0].caption, platform::applicationTitle());
    EXPECT_TRUE(after);
}

TEST(ErrorDisplayTest, Utf8MessagesKeepTheirChinese)
{
    testutil::clearShown();
    // The what() bytes are read as UTF-8, so the Chinese text comes through intact.
    platform::guarded([] { throw std::runtime_error("无法打开文件"); });
    ASSERT_EQ(testutil::shownErrors().size(), 1u);
    EXPECT_EQ(testutil::shownErrors()[0].text, QStringLiteral("无法打开文件."));
}

// The window layer installs a modal box as the error reporter: with no sink,
// an error shows a box with the error icon, one OK button, the application
// title as caption and the message with its full stop.
TEST(ErrorDisplayTest, WindowLayerShowsTheModalErrorBox)
{
    // With no sink, showError goes to the reporter the window layer installed, which opens a modal
    // QMessageBox.
    platform::setErrorSink(nullptr);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption, text;
    QMessageBox::StandardButtons buttons;
    QTimer poll;
    // showError blocks inside the box's own event loop, so a timer firing in that loop is the only
    // way to read the box and press OK; without the click the call would not return.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        icon = box->icon();
        caption = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    poll.start(10);
    platform::showError(QStringLiteral("Field 'ItemID' not found"));
    poll.stop();
    // Puts back the scripted UI from the test main, so later errors are recorded rather than
    // opening boxes.
    testutil::installScriptedUi();
    EXPECT_EQ(icon, QMessageBox::Critical);
    EXPECT_EQ(caption, platform::applicationTitle());
    EXPECT_EQ(text, QStringLiteral("Field 'ItemID' not found."));
    EXPECT_EQ(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Code without windows reports through the installed reporters: an error
// reaches the reporter when no sink is set, a notice reaches the window
// layer's message box; with no reporter both land in the log, not nowhere.
TEST(ErrorDisplayTest, ReportersCarryErrorsAndNoticesOrTheLogDoes)
{
    std::vector<testutil::ShownBox> reported;
    platform::setErrorSink(nullptr);
    // The lambda holds a local vector by reference, so it must be replaced before the test
    // returns, as is done below.
    platform::setErrorReporter([&](const QString &c, const QString &t) { reported.push_back({c, t}); });
    platform::showError(QStringLiteral("Disk full"));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0].caption, platform::applicationTitle());
    EXPECT_EQ(reported[0].text, QStringLiteral("Disk full."));

    testutil::clearShown();
    platform::installErrorBoxes(); // notices go to messageBox, which the test main scripts
    platform::showNotice(QStringLiteral("Read only."), QStringLiteral("TMMWaveIn"), platform::MsgIcon::Information);
    ASSERT_EQ(testutil::shownMessages().size(), 1u);
    EXPECT_EQ(testutil::shownMessages()[0].caption, QStringLiteral("TMMWaveIn"));
    EXPECT_EQ(testutil::shownMessages()[0].text, QStringLiteral("Read only."));
    EXPECT_EQ(testutil::shownMessages()[0].icon, platform::MsgIcon::Information);

    // Static, so that the capture-free lambda, which has to convert to the plain function pointer
    // QtMessageHandler, can reach it.
    static QStringList logged;
    logged.clear();
    const QtMessageHandler old = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext &, const QString &m) { logged << m; });
    // With both reporters cleared, each call yields one log line: caption, a colon, then the text.
    platform::setErrorReporter(nullptr);
    platform::setNoticeReporter(nullptr);
    platform::showError(QStringLiteral("Disk full"));
    platform::showNotice(QStringLiteral("Read only."), QStringLiteral("TMMWaveIn"));
    // Restored before the checks, so only the two calls above are collected.
    qInstallMessageHandler(old);
    platform::installErrorBoxes();
    testutil::installScriptedUi();
    EXPECT_EQ(logged, QStringList({platform::applicationTitle() + QStringLiteral(": Disk full."),
                                   QStringLiteral("TMMWaveIn: Read only.")}));
}
