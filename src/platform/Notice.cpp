/*
 * Keeps one notice reporter in static storage made on first use; showNotice gives each notice to
 * it with an OK button, or logs it when none is set.
 */
#include "platform/Notice.h"

#include <QDebug>

namespace platform {

namespace {

// The reporter is created on first call, so setNoticeReporter may run during static initialisation
// in another file without an ordering problem.
NoticeReporter &reporter()
{
    static NoticeReporter r;
    return r;
}

} // namespace

void setNoticeReporter(NoticeReporter r)
{
    reporter() = std::move(r);
}

void showNotice(const QString &text, const QString &caption, MsgIcon icon)
{
    if (reporter()) {
        reporter()(MessageRequest{text, caption, icon, MsgButtons::Ok});
        return;
    }
    qWarning().noquote() << caption + QStringLiteral(": ") + text;
}

} // namespace platform
