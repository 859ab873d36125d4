#pragma once

#include <QString>

// Prepares a school's PostgreSQL database (qvtp server init): creates or
// upgrades the store's tables and the two roles the program's logins are
// members of, with the rights enforced by the server itself:
// - quenvar_student may add runs, answers, answer files and scores, each
//   only for runs its own login uploaded (row-level security), and may read,
//   change or delete nothing;
// - quenvar_teacher may read everything.
// Run it as the database's owner; running it again changes nothing.
namespace history {

// false, with the reason in *error, when the server refuses.
bool initServer(const QString &url, QString *error, QString *report = nullptr);

} // namespace history
