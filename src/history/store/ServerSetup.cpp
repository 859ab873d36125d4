/*
 * Prepares a PostgreSQL store for shared use. It first opens the store with schema upgrade, then,
 * in one transaction, creates the two roles if missing, the uploader lookup function, the grants
 * and the row-level security policies. Every statement can be run again unchanged: roles are
 * looked up by name, the function is created or replaced, and each policy is dropped before it is
 * created. Statements run in list order, because the GRANT and REVOKE lines name the roles and the
 * function made before them. Any failure rolls the transaction back and reports the start of the
 * failing statement.
 */
#include "history/store/ServerSetup.h"

#include "history/store/ConnectionUrl.h"
#include "history/store/SqlStore.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

namespace history {

namespace {

// Roles are cluster-wide and CREATE ROLE has no IF NOT EXISTS.
const char *const kRoles = R"(
DO $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'quenvar_student') THEN
    CREATE ROLE quenvar_student NOLOGIN;
  END IF;
  IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'quenvar_teacher') THEN
    CREATE ROLE quenvar_teacher NOLOGIN;
  END IF;
END
$$)";

// Who uploaded a run, for the policies of the tables below runs: read with
// the owner's rights, since a student may not read runs.
const char *const kOwnerFunction = R"(
CREATE OR REPLACE FUNCTION quenvar_run_uploader(run TEXT) RETURNS TEXT
  LANGUAGE sql STABLE SECURITY DEFINER SET search_path = public, pg_temp
  AS $$ SELECT uploaded_by FROM runs WHERE id = run $$)";

// Order matters. REVOKE FROM PUBLIC first strips PostgreSQL's default rights, including EXECUTE on
// new functions, before the roles get theirs. Students get INSERT only, with no SELECT on runs,
// which is why their policies read the uploader through the definer-rights function. outbox and
// schema_version exist only after the migrations, so the upgrade must come first. With row-level
// security on, a role sees or adds only rows that one of its policies allows.
const char *const kStatements[] = {
    "REVOKE ALL ON runs, answers, answer_files, answer_scores, outbox, schema_version FROM PUBLIC",
    "REVOKE ALL ON FUNCTION quenvar_run_uploader(TEXT) FROM PUBLIC",
    "GRANT USAGE ON SCHEMA public TO quenvar_student, quenvar_teacher",
    "GRANT SELECT ON schema_version TO quenvar_student, quenvar_teacher",
    "GRANT INSERT ON runs, answers, answer_files, answer_scores TO quenvar_student",
    "GRANT EXECUTE ON FUNCTION quenvar_run_uploader(TEXT) TO quenvar_student",
    "GRANT SELECT ON runs, answers, answer_files, answer_scores TO quenvar_teacher",
    "ALTER TABLE runs ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE answers ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE answer_files ENABLE ROW LEVEL SECURITY",
    "ALTER TABLE answer_scores ENABLE ROW LEVEL SECURITY",
    "DROP POLICY IF EXISTS student_adds ON runs",
    "DROP POLICY IF EXISTS student_adds ON answers",
    "DROP POLICY IF EXISTS student_adds ON answer_files",
    "DROP POLICY IF EXISTS student_adds ON answer_scores",
    "DROP POLICY IF EXISTS teacher_reads ON runs",
    "DROP POLICY IF EXISTS teacher_reads ON answers",
    "DROP POLICY IF EXISTS teacher_reads ON answer_files",
    "DROP POLICY IF EXISTS teacher_reads ON answer_scores",
    // A student's login adds runs in its own name only, and adds to no run
    // but its own.
    "CREATE POLICY student_adds ON runs FOR INSERT TO quenvar_student WITH CHECK (uploaded_by = session_user)",
    "CREATE POLICY student_adds ON answers FOR INSERT TO quenvar_student"
    " WITH CHECK (quenvar_run_uploader(run_id) = session_user)",
    "CREATE POLICY student_adds ON answer_files FOR INSERT TO quenvar_student"
    " WITH CHECK (quenvar_run_uploader(run_id) = session_user)",
    "CREATE POLICY student_adds ON answer_scores FOR INSERT TO quenvar_student"
    " WITH CHECK (quenvar_run_uploader(run_id) = session_user)",
    "CREATE POLICY teacher_reads ON runs FOR SELECT TO quenvar_teacher USING (true)",
    "CREATE POLICY teacher_reads ON answers FOR SELECT TO quenvar_teacher USING (true)",
    "CREATE POLICY teacher_reads ON answer_files FOR SELECT TO quenvar_teacher USING (true)",
    "CREATE POLICY teacher_reads ON answer_scores FOR SELECT TO quenvar_teacher USING (true)",
};

} // namespace

bool initServer(const QString &url, QString *error, QString *report)
{
    // parse fills *error itself when the URL is malformed.
    const std::optional<ConnectionUrl> parsed = ConnectionUrl::parse(url, error);
    if (!parsed)
        return false;
    // Roles and row-level security exist only on PostgreSQL, so a SQLite URL is refused.
    if (parsed->kind != ConnectionUrl::Kind::Postgres) {
        if (error)
            *error = QStringLiteral("a server is a postgresql:// URL");
        return false;
    }
    // Upgrade creates or updates the tables before any rights are set. Those migrations stay
    // committed even if a later step here fails.
    std::unique_ptr<SqlStore> store = SqlStore::open(*parsed, SqlStore::Schema::Upgrade, error);
    if (!store)
        return false;
    QSqlDatabase &db = store->database();
    // All security statements share one transaction, so a failure leaves none of them
    // half-applied.
    if (!db.transaction()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    // The role block and the function go first, ahead of the statements that name them.
    QStringList statements = {QString::fromUtf8(kRoles), QString::fromUtf8(kOwnerFunction)};
    for (const char *s : kStatements)
        statements << QString::fromUtf8(s);
    for (const QString &s : statements) {
        if (!q.exec(s)) {
            if (error)
                *error = s.simplified().left(80) + QStringLiteral(": ") + q.lastError().text();
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        if (error)
            *error = db.lastError().text();
        return false;
    }
    if (report)
        *report = QStringLiteral("%1: schema version %2, roles quenvar_student and quenvar_teacher ready\n")
                      .arg(parsed->display())
                      .arg(kSchemaVersion);
    return true;
}

} // namespace history
