/*
 * Checks an unpacked test folder the way the program would run it, collecting findings instead of
 * stopping at the first problem. checkTestFolder sets null engine outputs and runs a Checker. The
 * Checker opens information.xml as a data packet and copies each record's text fields into Row
 * values. It then walks the rows in order: each record's kind decides which files, fonts, media
 * and answer names are checked, and a last pass notes the records before the tree's first leaf.
 * findingLine and printable turn each finding into one escaped report line.
 */
#include "ManifestCheck.h"

#include "media/MpvBackend.h"
#include "media/PlayerBackend.h"
#include "platform/Collate.h"
#include "platform/ConfinedPath.h"
#include "playlist/TClientDataSet.h"

#include <QStringList>

#include <map>
#include <optional>

namespace fs = std::filesystem;

namespace qvtp {

namespace {

// Kinds, as the runner numbers them.
constexpr int kRecordAudio = 0, kRecordVideo = 1, kShowText = 2, kPlayAudio = 3, kAudioWithText = 4, kPrepare = 5,
              kPlayVideo = 6;

// The fields the test window and its runner ask for.
const char *const kReadFields[] = {"ItemID", "SubItemID", "FilePath", "FileType", "PlayTime",
                                   "Font",   "PlayDesc",  "PlayHint"};

// The test folder stands for c:\testtank\ while it is checked; answers go
// to c:\recording\, which the check never touches.
const QString kTank = QStringLiteral("c:\\testtank\\");
const QString kRecording = QStringLiteral("c:\\recording\\");

// One manifest record as text, plus what checkRecords derives from it. index is its position in
// the manifest and decides order in checkUnreached. effectiveKind stays kRecordAudio for records
// skipped because FileType or PlayTime is not an integer.
struct Row {
    int index = 0;
    QString rowId, itemId, subItemId, fileType, filePath, playTime, font, playHint;
    std::optional<int> kind;    // FileType as an integer
    int effectiveKind = kRecordAudio;
};

// Kinds decide what a record reads. Every kind but preparation names a file in FilePath, recorded
// audio and audio with text also read Font, text and preparation play no media, and only the two
// recording kinds write an answer.
bool readsFilePath(int kind) { return kind != kPrepare; }
bool readsFont(int kind) { return kind == kRecordAudio || kind == kAudioWithText; }
bool isRecording(int kind) { return kind == kRecordAudio || kind == kRecordVideo; }
bool isMedia(int kind) { return kind != kShowText && kind != kPrepare; }

std::optional<int> asInteger(const QString &text)
{
    // Uses the same field conversion the program uses, so a value passes here exactly when the
    // runner would accept it; any exception from the conversion counts as not an integer.
    try {
        return TField(QString(), text).AsInteger();
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Whether the exact spelling exists, component by component, below root.
bool existsExactly(const fs::path &root, const QString &windowsRelative)
{
    // Joins the backslash-separated parts as written, with no case folding, so "Audio\A.MP3"
    // matches only a file stored with that exact case; empty parts from doubled or trailing
    // backslashes are dropped.
    fs::path p = root;
    for (const QString &part : windowsRelative.split(u'\\', Qt::SkipEmptyParts))
        p /= part.toStdString();
    std::error_code ec;
    // symlink_status counts a link as existing even when its target is gone. On an error, ec is
    // set and the status reads as not found, so the answer is false.
    return fs::exists(fs::symlink_status(p, ec));
}

class Checker
{
public:
    explicit Checker(const fs::path &folder) : m_folder(folder) {}

    CheckResult run()
    {
        // The result is moved out, so each Checker serves a single run.
        readManifest();
        return std::move(m_result);
    }

private:
    void add(Severity s, const Row *row, const QString &field, const QString &value, const QString &what)
    {
        // A null row leaves rowId empty, which marks the finding as being about the whole
        // manifest; findingLine then names information.xml instead of a RowID.
        m_result.findings.push_back({s, row ? row->rowId : QString(), field, value, what});
    }

    void readManifest()
    {
        const fs::path manifest = m_folder / "information.xml";
        std::error_code ec;
        if (!fs::is_regular_file(manifest, ec)) {
            add(Severity::Error, nullptr, QString(), QString(), QStringLiteral("information.xml is missing"));
            return;
        }
        TClientDataSet table(QStringLiteral("dsplaylist"));
        table.setFileName(QString::fromStdString(manifest.string()));
        try {
            // Opening goes through the program's own data-set reader, so any packet that reader
            // rejects is reported with the reader's message.
            table.Open();
        } catch (const std::exception &e) {
            add(Severity::Error, nullptr, QString(), QString(),
                QStringLiteral("information.xml is not a data packet: ") + QString::fromUtf8(e.what()));
            return;
        }
        // All required fields are checked before any return, so every missing field is reported at
        // once, and the empty-manifest check still runs after them.
        bool fieldsComplete = true;
        for (const char *name : kReadFields) {
            if (!table.FindField(QString::fromLatin1(name))) {
                add(Severity::Error, nullptr, QString::fromLatin1(name), QString(),
                    QStringLiteral("the manifest has no such field; the program reads it"));
                fieldsComplete = false;
            }
        }
        if (table.RecordCount() == 0) {
            add(Severity::Error, nullptr, QString(), QString(), QStringLiteral("the manifest has no records"));
            return;
        }
        // Fields outside kReadFields, such as RowID, may be absent; they read as empty text.
        const auto text = [&table](const char *name) {
            return table.FindField(QString::fromLatin1(name)) ? table.FieldByName(QString::fromLatin1(name)).AsString()
                                                             : QString();
        };
        std::vector<Row> rows;
        for (table.First(); !table.Eof(); table.Next()) {
            Row r;
            r.index = int(rows.size());
            r.rowId = text("RowID");
            // Without a RowID, the record is named by its 1-based position; for example, the third
            // record becomes "#3".
            if (r.rowId.isEmpty())
                r.rowId = QStringLiteral("#%1").arg(r.index + 1);
            r.itemId = text("ItemID");
            r.subItemId = text("SubItemID");
            r.fileType = text("FileType");
            r.filePath = text("FilePath");
            r.playTime = text("PlayTime");
            r.font = text("Font");
            r.playHint = text("PlayHint");
            rows.push_back(r);
        }
        if (!fieldsComplete)
            return; // every record would fail on the missing field
        checkRecords(rows);
        checkUnreached(rows);
    }

    void checkRecords(std::vector<Row> &rows)
    {
        // An unknown kind performs the record as the kind before it; the
        // program's first record ever counts as recorded audio.
        int current = kRecordAudio;
        // Answer files seen so far, keyed by lower-cased Windows path. The Row pointers stay valid
        // because rows is not resized while it is walked.
        std::map<QString, const Row *> answers;
        for (Row &r : rows) {
            r.kind = asInteger(r.fileType);
            if (!r.kind) {
                add(Severity::Error, &r, QStringLiteral("FileType"), r.fileType,
                    QStringLiteral("not an integer; the record fails"));
            } else if (*r.kind < 0 || *r.kind > 6) {
                add(Severity::Error, &r, QStringLiteral("FileType"), r.fileType,
                    QStringLiteral("not a kind (0-6); the record is performed as the one before it"));
            }
            // PlayTime is checked even when FileType failed, so both errors of one record are
            // reported. When kind is empty, the comparison with kPrepare is false and the general
            // message is used.
            if (!asInteger(r.playTime)) {
                add(Severity::Error, &r, QStringLiteral("PlayTime"), r.playTime,
                    r.kind == kPrepare ? QStringLiteral("not an integer; the preparation fails")
                                       : QStringLiteral("not an integer; the record fails (every record needs one)"));
            }
            if (!r.kind || !asInteger(r.playTime))
                continue; // the runner stops before it reads anything else
            // Only an in-range kind replaces current. For example, kinds 3, 9, 6 are checked as 3,
            // 3, 6, and the 9 has already been reported above.
            if (*r.kind >= 0 && *r.kind <= 6)
                current = *r.kind;
            r.effectiveKind = current;
            // The checks follow current, not the written kind, so an out-of-range record is
            // checked for what it will actually do.
            if (readsFilePath(current))
                checkFile(r, QStringLiteral("FilePath"), r.filePath);
            if (readsFont(current))
                checkFile(r, QStringLiteral("Font"), r.font);
            if (isMedia(current))
                checkMedia(r, current);
            if (isRecording(current))
                checkAnswer(r, answers);
        }
    }

    // The file a field names below the test folder.
    void checkFile(const Row &r, const QString &field, const QString &name)
    {
        if (name.isEmpty()) {
            add(Severity::Error, &r, field, name, QStringLiteral("empty; the record reads a file from it"));
            return;
        }
        const platform::ConfinedName c = platform::confineName(kTank, name, m_folder);
        if (c.verdict != platform::PathVerdict::Inside) {
            add(Severity::Error, &r, field, name, QStringLiteral("outside the test folder; the program refuses it"));
            return;
        }
        const QString relative = c.windowsPath.mid(kTank.size());
        const fs::path host = c.host;
        std::error_code ec;
        // status follows links, so a link to a file counts as that file and a dangling link counts
        // as missing.
        const fs::file_status st = fs::status(host, ec);
        if (!fs::exists(st)) {
            add(Severity::Error, &r, field, name, QStringLiteral("missing"));
            return;
        }
        if (fs::is_directory(st)) {
            add(Severity::Error, &r, field, name, QStringLiteral("a folder, not a file"));
            return;
        }
        if (!existsExactly(m_folder, relative))
            add(Severity::Warning, &r, field, name,
                QStringLiteral("found only by ignoring letter case (%1); works here and on Windows, but spell it as on disk")
                    .arg(QString::fromStdString(fs::relative(host, m_folder, ec).generic_string())));
    }

    void checkMedia(const Row &r, int kind)
    {
        // Empty, outside, missing and folder paths return silently. checkFile has already reported
        // each of them, since every media kind also reads FilePath.
        if (r.filePath.isEmpty())
            return;
        const platform::ConfinedName c = platform::confineName(kTank, r.filePath, m_folder);
        if (c.verdict != platform::PathVerdict::Inside)
            return;
        const fs::path host = c.host;
        std::error_code ec;
        if (!fs::is_regular_file(host, ec))
            return; // already reported as missing or a folder
        const bool video = kind == kRecordVideo || kind == kPlayVideo;
        // One engine per purpose is created on first need and kept for later records; a video
        // record never uses the audio engine.
        auto &engine = video ? m_video : m_audio;
        if (!engine)
            engine = media::createBackend(video ? media::BackendPurpose::Video : media::BackendPurpose::Audio);
        const media::OpenError e = engine->open(QString::fromStdString(host.string()));
        if (e != media::OpenError::None) {
            // Indexed by the OpenError value. Entry 0 stands for None, which cannot reach this
            // point because e is not None.
            static const char *const why[] = {"", "not found", "cannot be read", "not a format the player knows",
                                              "the media engine could not start"};
            add(Severity::Error, &r, QStringLiteral("FilePath"), r.filePath,
                QStringLiteral("the program's media engine cannot open it (%1)").arg(QLatin1String(why[int(e)])));
            return;
        }
        // Every opened file is listed with its length, even zero; only recording kinds treat a
        // non-positive length as an error.
        m_result.media.push_back({r.rowId, QStringLiteral("FilePath"), r.filePath, engine->lengthMs()});
        if (engine->lengthMs() <= 0 && isRecording(kind))
            add(Severity::Error, &r, QStringLiteral("FilePath"), r.filePath,
                QStringLiteral("has no length; the answer would be empty"));
        // Closing after each file leaves the engine ready to open the next record's file.
        engine->close();
    }

    void checkAnswer(const Row &r, std::map<QString, const Row *> &answers)
    {
        if (r.playHint.isEmpty()) {
            add(Severity::Error, &r, QStringLiteral("PlayHint"), r.playHint,
                QStringLiteral("empty; the answer has no file to go to"));
            return;
        }
        // Checked against an answers folder that does not exist: only the
        // name counts, as the student's folder holds nothing of the test.
        const platform::ConfinedName c =
            platform::confineName(kRecording, r.playHint, fs::temp_directory_path() / "qvtp-no-answers-folder");
        if (c.verdict != platform::PathVerdict::Inside) {
            add(Severity::Error, &r, QStringLiteral("PlayHint"), r.playHint,
                QStringLiteral("outside the answers folder; the program refuses it"));
            return;
        }
        // Lower-casing makes names that differ only in case collide, such as c:\recording\A.wav
        // and c:\recording\a.wav. The first record keeps the entry, and each later one is reported
        // against it.
        const QString key = c.windowsPath.toLower();
        if (const auto it = answers.find(key); it != answers.end()) {
            add(Severity::Error, &r, QStringLiteral("PlayHint"), r.playHint,
                QStringLiteral("the same answer file as RowID %1; the earlier answer is overwritten")
                    .arg(it->second->rowId));
            return;
        }
        answers.emplace(key, &r);
        if (c.windowsPath.mid(kRecording.size()).contains(u'\\'))
            add(Severity::Warning, &r, QStringLiteral("PlayHint"), r.playHint,
                QStringLiteral("in a sub-folder, which the program does not create; the recording fails without it"));
    }

    // The tree selects its first leaf and the run starts with the record
    // after that leaf's record: everything up to it is passed over.
    void checkUnreached(const std::vector<Row> &rows)
    {
        // Orders by platform::lstrcmpA and breaks its ties with a case-sensitive comparison, so
        // two different strings never compare equal and the selection does not depend on row
        // order.
        const auto before = [](const QString &a, const QString &b) {
            const int c = platform::lstrcmpA(a, b);
            return c != 0 ? c < 0 : QString::compare(a, b, Qt::CaseSensitive) < 0;
        };
        // Returns every candidate whose label equals the smallest one. candidates is never empty
        // here, because the manifest has at least one record and each stage keeps at least its
        // best.
        const auto first = [&](const std::vector<const Row *> &candidates, QString Row::*label) {
            QString best = candidates.front()->*label;
            for (const Row *r : candidates)
                if (before(r->*label, best))
                    best = r->*label;
            std::vector<const Row *> out;
            for (const Row *r : candidates)
                if (r->*label == best)
                    out.push_back(r);
            return out;
        };
        std::vector<const Row *> all;
        for (const Row &r : rows)
            all.push_back(&r);
        // Ties narrow from ItemID to SubItemID to FilePath; rows that still tie yield the earliest
        // one in the manifest. For example, ItemIDs "2", "1", "1" with equal later fields select
        // the second record, so the first two records get notes.
        const Row *selected = first(first(first(all, &Row::itemId), &Row::subItemId), &Row::filePath).front();
        for (const Row &r : rows) {
            if (r.index > selected->index)
                break;
            // A cover text as the first record is the usual way to give the
            // tree its starting point; anything else is worth a word.
            if (r.index == 0 && r.kind == kShowText)
                continue;
            add(Severity::Note, &r, QString(), QString(),
                &r == selected ? QStringLiteral("never performed: the tree selects its leaf first and the run starts "
                                                "with the record after it")
                               : QStringLiteral("never performed: the run starts after RowID %1, the record of the "
                                                "tree's first leaf")
                                     .arg(selected->rowId));
        }
    }

    fs::path m_folder;
    CheckResult m_result;
    std::unique_ptr<media::PlayerBackend> m_audio;
    std::unique_ptr<media::PlayerBackend> m_video;
};

} // namespace

// Only errors count; warnings and notes leave the result passing.
bool CheckResult::hasErrors() const
{
    for (const Finding &f : findings)
        if (f.severity == Severity::Error)
            return true;
    return false;
}

CheckResult checkTestFolder(const fs::path &folder)
{
    // The engine plays nothing here: no sound card or display is needed.
    media::MpvBackend::setExtraOptions({{"ao", "null"}, {"vo", "null"}});
    // The options are set before the Checker exists, and the Checker creates its engines only when
    // a media record needs one.
    return Checker(folder).run();
}

QString findingLine(const Finding &f)
{
    // Indexed by Severity, whose order (Error, Warning, Note) matches these names.
    static const char *const severities[] = {"error", "warning", "note"};
    QString line = QString::fromLatin1(severities[int(f.severity)]) + QStringLiteral(": ");
    line += f.rowId.isEmpty() ? QStringLiteral("information.xml") : QStringLiteral("RowID ") + f.rowId;
    // A field without a RowID is a manifest-wide finding, such as a missing field, and has no
    // value to quote; for example, "error: information.xml: Font: the manifest has no such field;
    // the program reads it".
    if (!f.field.isEmpty() && f.rowId.isEmpty())
        line += QStringLiteral(": ") + f.field;
    else if (!f.field.isEmpty())
        line += QStringLiteral(": ") + f.field + QStringLiteral(" = \"") + f.value + u'"';
    // The whole line is escaped, because value, rowId and what can all carry text from the
    // package.
    return printable(line + QStringLiteral(": ") + f.what);
}

QString printable(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        const bool control = c.category() == QChar::Other_Control || u == 0x2028 || u == 0x2029;
        if (!control)
            out += c;
        else if (u == '\n')
            out += QStringLiteral("\\n");
        else if (u == '\r')
            out += QStringLiteral("\\r");
        else if (u == '\t')
            out += QStringLiteral("\\t");
        else if (u < 0x100)
            out += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
    }
    return out;
}

std::string printable(const std::string &utf8)
{
    // Converts from UTF-8 and back around the QString version.
    return printable(QString::fromStdString(utf8)).toStdString();
}

} // namespace qvtp
