/*
 * Works out, for one test folder, which recording records in its manifest need an answer scored,
 * and against what reference. answerTasks parses information.xml as a data packet, then walks the
 * rows in order. Along the way it tracks the text on screen and which record last loaded text,
 * giving each recording a reference file, text and kind. RTF reference files are reduced to plain
 * text by a small parser with a group stack and a code page for escaped bytes; other files go to
 * platform::decodeText.
 */
#include "scoring/RunReferences.h"

#include "platform/CodePage.h"
#include "platform/WinPath.h"
#include "playlist/TClientDataSet.h"
#include "scoring/ReferenceText.h"
#include "scoring/ScoringError.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>

namespace scoring {

namespace {

// Kinds of manifest records, by FileType.
enum Kind { RecordAudio = 0, RecordVideo = 1, ShowText = 2, PlayAudio = 3, PlayAudioWithText = 4, Prepare = 5,
            PlayVideo = 6 };

// A reference at least this much of which stands in order in the passage
// on the screen is that passage, to be read aloud.
constexpr double kReadingShare = 0.8;

std::optional<std::string> readBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A control word's parameter; absurd lengths are clamped, not thrown.
int paramValue(const std::string &digits)
{
    // Digits stop adding once the value reaches a million, which caps it at seven digits; a
    // leading '-' negates, so "-1" gives -1.
    long v = 0;
    bool negative = false;
    for (char c : digits) {
        if (c == '-')
            negative = true;
        else if (v < 1000000)
            v = v * 10 + (c - '0');
    }
    return int(negative ? -v : v);
}

bool isRtfDestinationToSkip(const std::string &word)
{
    // Groups opened by these words hold no body text; marking the group hidden also hides its
    // nested groups, since '{' copies the current state.
    static const char *const skip[] = {"fonttbl", "colortbl", "stylesheet", "info", "pict", "header", "footer",
                                       "object", "themedata", "listtable", "listoverridetable", "generator",
                                       "xmlnstbl", "rsidtbl", "latentstyles", "datastore", "fldinst"};
    for (const char *s : skip)
        if (word == s)
            return true;
    return false;
}

} // namespace

QString rtfPlainText(std::string_view rtf)
{
    // Bytes of "\'hh" escapes are collected and decoded in the document's
    // code page (CP936 unless it says otherwise) when plain text follows.
    std::string codePage = platform::codePageName(936);
    QString out;
    std::string pending;
    auto flush = [&] {
        if (!pending.empty()) {
            out += platform::fromCodePage(pending, codePage);
            pending.clear();
        }
    };
    struct Group { bool skip; int uc; };
    std::vector<Group> stack{{false, 1}};
    int skipChars = 0; // fallback characters after \uN
    for (std::size_t i = 0; i < rtf.size(); ++i) {
        const char c = rtf[i];
        Group &g = stack.back();
        if (c == '{') {
            stack.push_back(g);
            continue;
        }
        if (c == '}') {
            flush();
            if (stack.size() > 1)
                stack.pop_back();
            continue;
        }
        // Raw line breaks are layout in RTF, not text.
        if (c == '\r' || c == '\n')
            continue;
        if (c != '\\') {
            if (skipChars > 0) {
                --skipChars;
                continue;
            }
            if (!g.skip) {
                // Pending bytes are decoded before the new character so that order is kept; they
                // are held until now so that a multi-byte character written as two \'hh escapes
                // decodes as one.
                flush();
                out += QChar::fromLatin1(c);
            }
            continue;
        }
        // A control word or symbol.
        if (i + 1 >= rtf.size())
            break;
        const char n = rtf[i + 1];
        // A hex escape needs two more characters; i moves past them even when they are not hex,
        // and such an escape is dropped.
        if (n == '\'' && i + 3 < rtf.size()) {
            const int hi = hexValue(rtf[i + 2]), lo = hexValue(rtf[i + 3]);
            i += 3;
            if (hi < 0 || lo < 0)
                continue;
            const int byte = hi * 16 + lo;
            if (skipChars > 0) {
                --skipChars;
                continue;
            }
            if (!g.skip)
                pending += char(byte);
            continue;
        }
        if (n == '*') {
            g.skip = true;
            ++i;
            continue;
        }
        // Among control symbols, escaped \\, { and } are literal, \~ becomes a blank, and any
        // other is dropped.
        if (!std::isalpha(static_cast<unsigned char>(n))) {
            ++i;
            if (!g.skip && (n == '\\' || n == '{' || n == '}')) {
                flush();
                out += QChar::fromLatin1(n);
            } else if (!g.skip && n == '~') {
                flush();
                out += QChar(' ');
            }
            continue;
        }
        std::size_t j = i + 1;
        while (j < rtf.size() && std::isalpha(static_cast<unsigned char>(rtf[j])))
            ++j;
        const std::string word(rtf.substr(i + 1, j - i - 1));
        std::size_t k = j;
        // An optional signed parameter follows the letters. One blank after it is a delimiter and
        // is consumed, and i is set one short because the loop increments it.
        if (k < rtf.size() && (rtf[k] == '-' || std::isdigit(static_cast<unsigned char>(rtf[k])))) {
            ++k;
            while (k < rtf.size() && std::isdigit(static_cast<unsigned char>(rtf[k])))
                ++k;
        }
        const std::string param(rtf.substr(j, k - j));
        if (k < rtf.size() && rtf[k] == ' ')
            ++k;
        i = k - 1;
        // ansicpg and uc take effect even inside hidden groups, since they are checked before the
        // skip test; ansicpg changes the code page for the rest of the document, not only the
        // group.
        if (isRtfDestinationToSkip(word)) {
            g.skip = true;
        } else if (word == "ansicpg" && !param.empty()) {
            codePage = platform::codePageName(paramValue(param));
        } else if (word == "uc" && !param.empty()) {
            g.uc = paramValue(param);
        } else if (g.skip) {
            continue;
        } else if (word == "par" || word == "line") {
            flush();
            out += QChar('\n');
        } else if (word == "tab") {
            flush();
            out += QChar('\t');
        } else if (word == "u" && !param.empty()) {
            flush();
            int v = paramValue(param);
            if (v < 0)
                v += 65536;
            out += QChar(char16_t(v));
            skipChars = g.uc;
        }
    }
    flush();
    return out;
}

QString textOfFile(std::string_view bytes)
{
    // Anything that starts with the RTF header goes through the parser; the rest is left to
    // platform::decodeText.
    if (bytes.starts_with("{\\rtf"))
        return rtfPlainText(bytes);
    return platform::decodeText(bytes);
}

std::filesystem::path testFilePath(const std::filesystem::path &testFolder, const QString &field)
{
    QString relative = field;
    // Backslashes in manifest paths become '/' before the case-insensitive lookup.
    relative.replace(QChar('\\'), QChar('/'));
    return platform::resolveCaseInsensitive(testFolder, relative.toStdString());
}

double shareOnScreen(const QString &reference, const QString &screenText)
{
    std::vector<std::string> ref, screen;
    for (const RefToken &t : tokenize(cleanReference(reference)))
        ref.push_back(t.word);
    for (const RefToken &t : tokenize(cleanReference(screenText)))
        screen.push_back(t.word);
    if (ref.empty())
        return 0;
    int hits = 0;
    // The share is the number of true flags from matchInOrder divided by the reference's word
    // count; an empty reference gives 0.
    for (bool m : matchInOrder(screen, ref))
        hits += m ? 1 : 0;
    return double(hits) / double(ref.size());
}

QString testTitle(const std::filesystem::path &testFolder)
{
    // The title is the playdesc field of the first row; a missing file, a parse error, a missing
    // column or a null value each give an empty title.
    const std::optional<std::string> packet = readBytes(testFilePath(testFolder, QStringLiteral("information.xml")));
    if (!packet)
        return {};
    try {
        const TDataPacket table = parseDataPacket(*packet, QStringLiteral("dsplaylist"));
        for (std::size_t i = 0; i < table.fields.size(); ++i)
            if (table.fields[i].name.compare(QLatin1String("playdesc"), Qt::CaseInsensitive) == 0 &&
                !table.rows.empty() && i < table.rows.front().size())
                return table.rows.front()[i].value_or(QString());
    } catch (const std::exception &) {
    }
    return {};
}

std::vector<AnswerTask> answerTasks(const std::filesystem::path &testFolder)
{
    const std::filesystem::path manifest = testFilePath(testFolder, QStringLiteral("information.xml"));
    const std::optional<std::string> packet = readBytes(manifest);
    if (!packet)
        throw ScoringError("cannot read " + manifest.string());
    TDataPacket table;
    try {
        table = parseDataPacket(*packet, QStringLiteral("dsplaylist"));
    } catch (const std::exception &e) {
        throw ScoringError(e.what());
    }
    // Columns are found by name, case-insensitively, with -1 when absent; field then yields an
    // empty string, as it does for a null value.
    auto column = [&](const char *name) -> int {
        for (std::size_t i = 0; i < table.fields.size(); ++i)
            if (table.fields[i].name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
                return int(i);
        return -1;
    };
    const int cType = column("filetype"), cPath = column("filepath"), cFont = column("font"),
              cHint = column("playhint"), cItem = column("itemid"), cSub = column("subitemid");
    auto field = [](const TDataRow &row, int c) {
        return c >= 0 && std::size_t(c) < row.size() ? row[std::size_t(c)].value_or(QString()) : QString();
    };
    // Gives nullopt when no file is named or the file cannot be read, so a reference that fails to
    // load ends the same way as no reference.
    auto loadText = [&](const QString &name) -> std::optional<QString> {
        if (name.isEmpty())
            return std::nullopt;
        const std::optional<std::string> bytes = readBytes(testFilePath(testFolder, name));
        if (!bytes)
            return std::nullopt;
        return textOfFile(*bytes);
    };

    std::vector<AnswerTask> tasks;
    QString screen;           // the content box's text as the runner left it
    int lastKind = RecordAudio; // a kind the runner does not know repeats the last
    std::optional<int> previousLoader; // kind of the last non-preparation record, if it loaded text
    QString previousText, previousFile;
    // Counts every row from 1, skipped ones too, so task.row is the row's position in the
    // manifest.
    int rowNumber = 0;
    for (const TDataRow &row : table.rows) {
        ++rowNumber;
        bool ok = false;
        int kind = field(row, cType).trimmed().toInt(&ok);
        if (!ok)
            continue; // the runner skips such a record with an error
        // An out-of-range kind repeats the last one, e.g. 9 after a ShowText is a ShowText; a
        // non-numeric row leaves lastKind unchanged.
        if (kind < RecordAudio || kind > PlayVideo)
            kind = lastKind;
        lastKind = kind;

        if (kind == RecordAudio || kind == RecordVideo) {
            AnswerTask task;
            task.row = rowNumber;
            task.answerFile = field(row, cHint);
            task.title = field(row, cItem) + QStringLiteral(" / ") + field(row, cSub);
            if (kind == RecordAudio) {
                task.referenceFile = field(row, cFont);
                // A reference of 10 words, 8 of which appear in order on the screen, scores 0.8
                // and is Reading; 7 would make it Answering.
                if (const std::optional<QString> text = loadText(task.referenceFile)) {
                    task.reference = *text;
                    task.kind = shareOnScreen(*text, screen) >= kReadingShare ? TaskKind::Reading
                                                                               : TaskKind::Answering;
                }
            } else if (previousLoader) {
                task.referenceFile = previousFile;
                task.reference = previousText;
                task.kind = TaskKind::Reading;
            }
            // Whichever path was taken, a reference with no English words left after cleaning
            // makes the task Unreferenced; this includes a failed load.
            if (tokenize(cleanReference(task.reference)).empty()) {
                task.kind = TaskKind::Unreferenced;
                task.reference.clear();
            }
            if (!task.answerFile.isEmpty())
                tasks.push_back(std::move(task));
        }

        // What this record leaves on the screen for the records after it.
        if (kind == ShowText || kind == PlayAudioWithText) {
            // ShowText takes its file from filepath and PlayAudioWithText from font; a file that
            // cannot be loaded leaves the screen empty but still counts as the last loader.
            const QString file = field(row, kind == ShowText ? cPath : cFont);
            screen = loadText(file).value_or(QString());
            previousLoader = kind;
            previousText = screen;
            previousFile = file;
        } else if (kind != Prepare) {
            previousLoader.reset();
        }
    }
    return tasks;
}

} // namespace scoring
