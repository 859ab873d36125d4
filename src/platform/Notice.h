#pragma once

#include <QString>

#include <functional>

// Messages the user must read, for code below the windows (the audio
// components) that has no window of its own to show them in. The kinds of
// message box live here too, so that code without Qt Widgets can name them.
// The program's window layer (platform/ErrorBox.h) installs the reporter
// that shows a message box; without one a notice goes to the log.
namespace platform {

enum class MsgIcon { None, Information, Warning, Error, Question };
enum class MsgButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MsgResult { Ok, Cancel, Yes, No };

struct MessageRequest {
    QString text;
    QString caption;
    MsgIcon icon = MsgIcon::None;
    MsgButtons buttons = MsgButtons::Ok;
};

// Shows a notice with an OK button and waits until it is dismissed.
// UI thread only.
void showNotice(const QString &text, const QString &caption, MsgIcon icon = MsgIcon::None);

// What shows notices. An empty reporter sends them to the log.
using NoticeReporter = std::function<void(const MessageRequest &)>;
void setNoticeReporter(NoticeReporter reporter);

} // namespace platform
