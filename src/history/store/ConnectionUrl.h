#pragma once

#include <QString>

#include <optional>

// Where a store lives, as a connection URL:
//   sqlite:///absolute/path/runs.db
//   postgresql://user[:password]@host[:port]/database[?host=/socket/folder]
// and where the program finds the URL of a school's server: the
// environment variable QUENVAR_DATABASE, else the user's
// $XDG_CONFIG_HOME/quenvar/quenvar.conf, else the technician's
// /etc/quenvar/quenvar.conf (key "url" in section [database]).
// Any thread.
namespace history {

struct ConnectionUrl {
    enum class Kind { Sqlite, Postgres };
    Kind kind = Kind::Sqlite;
    QString path;     // the SQLite file
    QString user;
    QString password;
    QString host;     // a name, an address, or a socket folder (starting with '/')
    int port = 5432;
    QString database;

    // nullopt, with the reason in *error, for a URL of neither kind.
    [[nodiscard]] static std::optional<ConnectionUrl> parse(const QString &url, QString *error);
    // The URL without its password, for messages and logs.
    [[nodiscard]] QString display() const;
};

// The configured URL as above; empty when none is set. The value "none"
// switches a configured server off for this user.
[[nodiscard]] QString configuredUrl();

// The settings file a technician deploys; QUENVAR_SYSTEM_CONF names
// another one (tests).
[[nodiscard]] QString systemSettingsFile();
[[nodiscard]] QString userSettingsFile();

// The embedded store in the program's data folder:
// $XDG_DATA_HOME/quenvar/history/runs.db.
[[nodiscard]] QString localStorePath();

} // namespace history
