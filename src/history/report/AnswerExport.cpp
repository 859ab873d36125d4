/*
 * Sorts runs into one archive per student and builds each archive separately. For each student it
 * fetches every answer's bytes from the source, checks them against the recorded SHA-256, and
 * writes them under unique names into a temporary folder. It then packs those files with TVCLZip
 * into the target folder. A failure affects only that answer or that student: it is added to the
 * result's problems and the loop goes on. safeFileName cleans both the answer names and the
 * archive names, so names are built the same way in both places.
 */
#include "history/report/AnswerExport.h"

#include "history/report/ClassTable.h"
#include "recordings/VCLZip.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <exception>

namespace history {

namespace {

// A name that is safe as one file name on Linux and on the Windows
// computers the archives may travel to.
QString safeFileName(QString s)
{
    // Besides these characters, control characters below 0x20 also become "_", so "a/b:c" turns
    // into "a_b_c".
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    for (QChar &c : s)
        if (c.unicode() < 0x20 || forbidden.contains(c))
            c = u'_';
    // Trimming comes before the dots are stripped, so "  ..wav " becomes "wav". A leading dot
    // would hide the file on Linux, and "." or ".." would name a folder.
    s = s.trimmed();
    while (s.startsWith(u'.'))
        s.remove(0, 1);
    return s;
}

// The answer's own file name, without any folder its hint carries.
QString answerFileName(const AnswerRecord &a)
{
    QString hint = a.playHint;
    // Backslashes become slashes so that hints with Windows separators also lose their folders:
    // "Part1\a.wav" and "Part1/a.wav" both give "a.wav".
    hint.replace(u'\\', u'/');
    QString name = safeFileName(hint.section(u'/', -1));
    // This happens when the hint ends in a separator or holds only dots and spaces: rowId 12 then
    // gives "answer-12.wav".
    if (name.isEmpty())
        name = QStringLiteral("answer-%1.wav").arg(a.rowId);
    return name;
}

} // namespace

QString studentArchiveName(const QString &number, const QString &name)
{
    // Number first, then name: "20230105" and "李雷" give "20230105_李雷.zip". When both are blank the
    // name is unregisteredStudent() plus ".zip".
    QStringList parts;
    if (!number.trimmed().isEmpty())
        parts << safeFileName(number);
    if (!name.trimmed().isEmpty())
        parts << safeFileName(name);
    if (parts.isEmpty())
        parts << unregisteredStudent();
    return parts.join(u'_') + QStringLiteral(".zip");
}

ExportResult exportAnswers(RunSource &source, const QList<RunRecord> &runs, const QString &folder)
{
    ExportResult result;
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        result.problems << QStringLiteral("cannot create folder %1").arg(folder);
        return result;
    }
    // A QMap keyed by archive name puts runs whose number and name clean to the same text into one
    // archive, and handles the archives in name order. The pointers point into runs, which
    // outlives this function's loops.
    QMap<QString, QList<const RunRecord *>> byArchive;
    for (const RunRecord &run : runs)
        byArchive[studentArchiveName(run.studentNumber, run.studentName)].append(&run);

    for (auto it = byArchive.cbegin(); it != byArchive.cend(); ++it) {
        // Deleted with everything in it at the end of each iteration, after zip.Zip() has read the
        // files.
        QTemporaryDir scratch;
        if (!scratch.isValid()) {
            result.problems << QStringLiteral("%1: cannot create a temporary folder").arg(it.key());
            continue;
        }
        TVCLZip zip;
        zip.DoProcessMessages = false;
        zip.StorePaths = false;
        zip.ZipAction = zaReplace;
        // Holds lower-cased names, so two names that differ only in case still count as one. One
        // set covers the whole archive, across all of the student's runs.
        QSet<QString> used;
        int written = 0;
        for (const RunRecord *run : it.value()) {
            // A finished practice run started at 09:30:00 on 2026-12-01 gives
            // "20261201-093000_练习_". If interrupted it gives "20261201-093000_练习中断_". Two runs
            // started in different seconds therefore never clash.
            const QString prefix = run->started.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss_"))
                                   + modeText(run->mode) + (run->interrupted ? QStringLiteral("中断_") : QStringLiteral("_"));
            for (const AnswerRecord &a : run->answers) {
                const QByteArray bytes = source.answerBytes(run->id, a.rowId);
                // An answer the store does not keep counts in notKept, not in problems.
                if (bytes.isEmpty()) {
                    ++result.notKept;
                    continue;
                }
                // Answers with no recorded checksum are not checked at all.
                if (!a.sha256.isEmpty() && QCryptographicHash::hash(bytes, QCryptographicHash::Sha256) != a.sha256) {
                    result.problems << QStringLiteral("%1: %2 %3: damaged (checksum differs), left out")
                                           .arg(it.key(), run->started.toLocalTime().toString(Qt::ISODate), a.playHint);
                    continue;
                }
                QString name = prefix + answerFileName(a);
                // Two answers of one run with the same file name keep apart.
                if (used.contains(name.toLower()))
                    name = prefix + QStringLiteral("%1_").arg(a.rowId) + answerFileName(a);
                used.insert(name.toLower());
                QFile f(QDir(scratch.path()).filePath(name));
                // A failed open, a short write or a failed flush drops only this answer. The
                // student's other answers still go into the archive.
                if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.flush()) {
                    result.problems << QStringLiteral("%1: cannot write %2").arg(it.key(), f.fileName());
                    continue;
                }
                f.close();
                zip.FilesList.append(f.fileName());
                ++written;
            }
        }
        // A student with nothing written gets no archive and is not listed in archives.
        if (written == 0)
            continue;
        const QString archive = QDir(folder).filePath(it.key());
        // A new archive each time: answers of an earlier export must not
        // mix with this one's.
        QFile::remove(archive);
        zip.setZipName(archive);
        try {
            const int packed = zip.Zip();
            // The count Zip() returns must equal the files listed. On any shortfall the partial
            // archive is deleted, so only complete archives are left in the folder.
            if (packed != written) {
                result.problems << QStringLiteral("%1: %2 of %3 answers packed").arg(it.key()).arg(packed).arg(written);
                QFile::remove(archive);
                continue;
            }
        } catch (const std::exception &e) {
            result.problems << QStringLiteral("%1: %2").arg(it.key(), QString::fromLocal8Bit(e.what()));
            QFile::remove(archive);
            continue;
        }
        // Only the file name is recorded. answers grows only for archives that were packed in
        // full.
        result.archives << it.key();
        result.answers += written;
    }
    return result;
}

} // namespace history
