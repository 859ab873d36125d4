#include "platform/ConfinedPath.h"

#include "platform/WinPath.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace platform {

namespace {

constexpr int kMaxLinkHops = 40; // as the kernel's own bound on a chain of links

bool hasDrive(const QString &s)
{
    return s.size() >= 2 && s[1] == u':' && s[0].isLetter() && s[0].unicode() < 0x80;
}

// Follows every symbolic link along an absolute, lexically normal path,
// including links that point to nothing yet (a dangling link would be
// followed by the file's creation). Components past the existing part are
// kept as they are. Empty when the links loop.
fs::path resolveLinks(const fs::path &path)
{
    std::vector<fs::path> pending(path.begin(), path.end());
    std::reverse(pending.begin(), pending.end());
    fs::path current = "/";
    if (!pending.empty() && pending.back() == "/")
        pending.pop_back();
    int hops = 0;
    std::error_code ec;
    while (!pending.empty()) {
        const fs::path part = pending.back();
        pending.pop_back();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            current = current.parent_path();
            continue;
        }
        const fs::path next = current / part;
        if (!fs::is_symlink(fs::symlink_status(next, ec))) {
            current = next;
            continue;
        }
        if (++hops > kMaxLinkHops)
            return {};
        const fs::path target = fs::read_symlink(next, ec);
        if (ec)
            return {};
        std::vector<fs::path> parts(target.begin(), target.end());
        for (auto it = parts.rbegin(); it != parts.rend(); ++it)
            if (*it != "/")
                pending.push_back(*it);
        if (target.is_absolute())
            current = "/";
    }
    return current;
}

// The folder as it really is on disk: links resolved, as far as it exists.
fs::path realFolder(const fs::path &folder)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(folder, ec).lexically_normal();
    return resolveLinks(absolute);
}

bool isWithin(const fs::path &inner, const fs::path &outer)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (o->empty())
            continue; // the closing separator of a folder
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

} // namespace

ConfinedName confineName(const QString &folder, const QString &name, const fs::path &hostFolder)
{
    ConfinedName result;
    QString rest = name;
    if (hasDrive(rest)) {
        // The folder's own drive is allowed, as an absolute path that must
        // name something inside the folder.
        if (!hasDrive(folder) || rest[0].toLower() != folder[0].toLower()) {
            result.verdict = PathVerdict::OtherDrive;
            return result;
        }
        const QStringList folderParts = folder.mid(2).split(QRegularExpression(QStringLiteral("[\\\\/]")),
                                                           Qt::SkipEmptyParts);
        QStringList parts = rest.mid(2).split(QRegularExpression(QStringLiteral("[\\\\/]")), Qt::SkipEmptyParts);
        QStringList normal;
        for (const QString &p : parts) {
            if (p == u'.')
                continue;
            if (p == QStringLiteral("..")) {
                if (!normal.isEmpty())
                    normal.removeLast();
                continue;
            }
            normal << p;
        }
        bool inside = normal.size() >= folderParts.size();
        for (qsizetype i = 0; inside && i < folderParts.size(); ++i)
            inside = normal[i].compare(folderParts[i], Qt::CaseInsensitive) == 0;
        if (!inside) {
            result.verdict = PathVerdict::Climbs;
            return result;
        }
        rest = normal.mid(folderParts.size()).join(u'\\');
    } else if (rest.startsWith(u'\\') || rest.startsWith(u'/')) {
        result.verdict = PathVerdict::Absolute;
        return result;
    }

    QStringList normal;
    for (const QString &p : rest.split(QRegularExpression(QStringLiteral("[\\\\/]")))) {
        if (p.isEmpty() || p == u'.')
            continue;
        if (p == QStringLiteral("..")) {
            if (normal.isEmpty()) {
                result.verdict = PathVerdict::Climbs;
                return result;
            }
            normal.removeLast();
            continue;
        }
        // A drive in the middle ("a\c:\x") means nothing on the machines the
        // tests come from and could be read as a drive by a later mapping.
        if (hasDrive(p)) {
            result.verdict = PathVerdict::OtherDrive;
            return result;
        }
        normal << p;
    }

    QString base = folder;
    if (!base.endsWith(u'\\') && !base.endsWith(u'/'))
        base += u'\\';
    const QString windowsPath = base + normal.join(u'\\');
    fs::path host;
    if (hostFolder.empty()) {
        host = hostPath(windowsPath);
    } else {
        fs::path relative;
        for (const QString &p : normal)
            relative /= p.toStdString();
        host = resolveCaseInsensitive(hostFolder, relative);
    }
    const fs::path folderHost = realFolder(hostFolder.empty() ? hostPath(base) : hostFolder);
    std::error_code ec;
    const fs::path resolved = resolveLinks(fs::absolute(host, ec).lexically_normal());
    if (resolved.empty() || folderHost.empty() || !isWithin(resolved, folderHost)) {
        result.verdict = PathVerdict::LinkOut;
        return result;
    }
    result.windowsPath = windowsPath;
    result.host = host;
    return result;
}

QString unsafePathMessage(const QString &folder, const QString &field, const QString &name)
{
    // The value comes last and in quotes: the error display adds no full
    // stop after a quote, so the value reads exactly as the manifest has it.
    return QStringLiteral("试题中的文件路径超出了 %1 文件夹，已拒绝：%2 = \"%3\"").arg(folder, field, name);
}

QString confinedPath(const QString &folder, const QString &field, const QString &name)
{
    const ConfinedName c = confineName(folder, name);
    if (c.verdict != PathVerdict::Inside)
        throw EUnsafePath(unsafePathMessage(folder, field, name).toStdString());
    return c.windowsPath;
}

} // namespace platform
