#include "dynlibs/LazyLibrary.h"

#include "platform/AppTitle.h"
#include "platform/Messages.h"
#include "platform/Notice.h"

#include <QCoreApplication>
#include <QDebug>

#include <dlfcn.h>

namespace dynlibs {

namespace {

std::mutex s_reporterMutex;

FailureReporter &installedReporter()
{
    static FailureReporter reporter;
    return reporter;
}

void reportByDefault(const QString &text)
{
    qWarning().noquote() << text;
    // The notice waits for its OK, so it is shown from the message loop,
    // never inside the caller (which may be a worker thread or hold locks).
    if (QCoreApplication *app = QCoreApplication::instance()) {
        platform::postMessage(app, [text] {
            platform::showNotice(text, platform::applicationTitle(), platform::MsgIcon::Error);
        });
    }
}

} // namespace

QString failureText(const char *soname, const char *purposeZh, const char *purposeEn, const std::string &detail)
{
    return QStringLiteral("无法载入程序库 %1，不能%2。请重新安装本程序。\n"
                          "The library %1 could not be loaded, so the program cannot %3. "
                          "Please reinstall the program.\n%4")
        .arg(QString::fromUtf8(soname), QString::fromUtf8(purposeZh), QString::fromUtf8(purposeEn),
             QString::fromLocal8Bit(detail.c_str()));
}

void setFailureReporter(FailureReporter reporter)
{
    const std::lock_guard<std::mutex> lock(s_reporterMutex);
    installedReporter() = std::move(reporter);
}

LazyLibrary::LazyLibrary(const char *soname, const char *purposeZh, const char *purposeEn)
    : m_soname(soname), m_purposeZh(purposeZh), m_purposeEn(purposeEn)
{
}

void LazyLibrary::load()
{
    // RTLD_LOCAL: the library's symbols stay out of the global scope, so
    // nothing loaded later binds to them by accident.
    m_handle = ::dlopen(m_soname, RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char *why = ::dlerror();
        fail(why ? why : m_soname);
    }
}

bool LazyLibrary::available()
{
    std::call_once(m_once, [this] { load(); });
    return m_handle != nullptr;
}

void *LazyLibrary::symbol(const char *name)
{
    if (!available())
        return nullptr;
    // dlerror's state is per thread; clear it so a null answer is judged by
    // this lookup alone.
    ::dlerror();
    void *address = ::dlsym(m_handle, name);
    if (!address) {
        const char *why = ::dlerror();
        fail(why ? why : std::string(m_soname) + ": " + name);
    }
    return address;
}

void LazyLibrary::fail(const std::string &detail)
{
    {
        const std::lock_guard<std::mutex> lock(m_failMutex);
        if (m_failed)
            return;
        m_failed = true;
    }
    const QString text = failureText(m_soname, m_purposeZh, m_purposeEn, detail);
    FailureReporter reporter;
    {
        const std::lock_guard<std::mutex> lock(s_reporterMutex);
        reporter = installedReporter();
    }
    if (reporter)
        reporter(text);
    else
        reportByDefault(text);
}

} // namespace dynlibs
