#include "history/store/ConnectionUrl.h"

#include "platform/WinPath.h"

#include <QSettings>
#include <QStandardPaths>
#include <QUrl>
#include <QUrlQuery>

namespace history {

std::optional<ConnectionUrl> ConnectionUrl::parse(const QString &text, QString *error)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    ConnectionUrl c;
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && scheme == QLatin1String("sqlite")) {
        c.kind = Kind::Sqlite;
        c.path = url.path();
        if (c.path.isEmpty() || !url.host().isEmpty()) {
            if (error)
                *error = QStringLiteral("a SQLite URL names an absolute file: sqlite:///path/runs.db");
            return std::nullopt;
        }
        return c;
    }
    if (url.isValid() && (scheme == QLatin1String("postgresql") || scheme == QLatin1String("postgres"))) {
        c.kind = Kind::Postgres;
        c.user = url.userName(QUrl::FullyDecoded);
        c.password = url.password(QUrl::FullyDecoded);
        c.host = url.host(QUrl::FullyDecoded);
        c.port = url.port(5432);
        c.database = url.path(QUrl::FullyDecoded).mid(1);
        const QUrlQuery query(url);
        if (query.hasQueryItem(QStringLiteral("host")))
            c.host = query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded);
        if (c.host.isEmpty())
            c.host = QStringLiteral("localhost");
        if (c.database.isEmpty() || c.database.contains(QChar('/'))) {
            if (error)
                *error = QStringLiteral("a PostgreSQL URL names one database: postgresql://user@host:port/database");
            return std::nullopt;
        }
        return c;
    }
    if (error)
        *error = QStringLiteral("not a store URL (sqlite:///path or postgresql://user@host/database): %1").arg(text);
    return std::nullopt;
}

QString ConnectionUrl::display() const
{
    if (kind == Kind::Sqlite)
        return QStringLiteral("sqlite://") + path;
    QString s = QStringLiteral("postgresql://");
    if (!user.isEmpty())
        s += user + QChar('@');
    if (host.startsWith(QChar('/')))
        return s + QStringLiteral("/%1?host=%2").arg(database, host);
    return s + QStringLiteral("%1:%2/%3").arg(host).arg(port).arg(database);
}

QString systemSettingsFile()
{
    const QByteArray other = qgetenv("QUENVAR_SYSTEM_CONF");
    return other.isEmpty() ? QStringLiteral("/etc/quenvar/quenvar.conf") : QString::fromLocal8Bit(other);
}

QString userSettingsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quenvar/quenvar.conf");
}

QString configuredUrl()
{
    QString url = qEnvironmentVariable("QUENVAR_DATABASE").trimmed();
    for (const QString &file : {userSettingsFile(), systemSettingsFile()}) {
        if (!url.isEmpty())
            break;
        url = QSettings(file, QSettings::IniFormat).value(QStringLiteral("database/url")).toString().trimmed();
    }
    return url == QLatin1String("none") ? QString() : url;
}

QString localStorePath()
{
    return QString::fromStdString((platform::driveCRoot() / "history" / "runs.db").string());
}

} // namespace history
