#pragma once

#include "platform/Dialogs.h"

#include <QString>

// The window layer's side of the error display and of notices: a modal box
// with an error icon and an OK button over the active window for errors, a
// message box with an OK button for notices. Linking the platform library
// installs both as the reporters of platform/ErrorDisplay.h and
// platform/Notice.h before main() runs, so every program with windows shows
// them without asking. UI thread only.
namespace platform {

// Shows the modal error box (the error reporter the window layer installs).
void showErrorBox(const QString &caption, const QString &text);

// Installs the two reporters again (after a test replaced them).
void installErrorBoxes();

} // namespace platform
