#include "platform/ErrorBox.h"

#include "platform/ErrorDisplay.h"
#include "platform/Notice.h"

#include <QApplication>
#include <QMessageBox>

namespace platform {

void showErrorBox(const QString &caption, const QString &text)
{
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, QApplication::activeWindow());
    box.exec();
}

void installErrorBoxes()
{
    setErrorReporter(showErrorBox);
    setNoticeReporter([](const MessageRequest &r) { messageBox(nullptr, r.text, r.caption, r.icon, r.buttons); });
}

namespace {

// Runs before main() in every program that links the platform library (its
// link options name quenvar_platform_error_boxes, which pulls this file out
// of the archive). The reporters' storage is made on first use, so the
// order of static initialisation does not matter.
const bool installed = (installErrorBoxes(), true);

} // namespace

} // namespace platform

// The symbol the platform library's link options ask for.
extern "C" const bool *quenvar_platform_error_boxes()
{
    return &platform::installed;
}
