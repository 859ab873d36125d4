/*
 * Wraps the unrar binding so that an archive can be extracted, tested or listed, with the
 * binding's callback, password and volume questions turned into events and prompts. Extract opens
 * the archive, registers the callback, reads each header, decides per entry whether to process or
 * skip it, then always closes the archive. The callback finds its component through g_current,
 * which is set only while Extract or CountFiles runs. Exceptions thrown by event handlers are held
 * in m_pending and thrown again after the library call returns. Failures are collected per entry
 * in extract mode.
 */
#include "package/DFUnRar.h"

#include "package/ArchivePath.h"
#include "platform/WinPath.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <cstring>
#include <filesystem>

namespace {

TDFUnRar *g_current = nullptr; // the component whose extraction runs (for the callback)
// Raised by each constructor that got the library loaded and lowered by its destructor; the
// library is unloaded when it reaches zero.
int g_loadCount = 0;           // components holding the library
// Shared by every component; when set, runPrompt hands the question to it instead of showing a
// dialog.
TDFUnRar::PromptScript g_promptScript;

// A small modal prompt: one edit box of at most 120 characters, "Ok" and
// "Annuler". Returns whether "Ok" closed it; text holds the edit box's
// content either way.
bool runPrompt(const QString &caption, QString &text, bool masked)
{
    // The script gets the caption and the prefilled text, may change the text, and decides alone
    // whether the prompt counts as accepted.
    if (g_promptScript)
        return g_promptScript(caption, text);
    QDialog dialog;
    dialog.setWindowTitle(caption);
    // CustomizeWindowHint with only WindowTitleHint keeps the title bar but drops the default
    // title-bar buttons.
    dialog.setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
    auto *layout = new QVBoxLayout(&dialog);
    auto *edit = new QLineEdit(text, &dialog);
    edit->setMaxLength(120);
    if (masked) {
        edit->setEchoMode(QLineEdit::Password);
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42"));
    }
    layout->addWidget(edit);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *ok = buttons->addButton(QStringLiteral("Ok"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Annuler"), QDialogButtonBox::RejectRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.adjustSize();
    // Centres the dialog on its screen's available area; without a screen it stays where Qt put
    // it.
    if (const QScreen *screen = dialog.screen())
        dialog.move(screen->availableGeometry().center() - dialog.rect().center());
    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Read after exec so that a cancelled prompt still hands back what was typed.
    text = edit->text();
    return accepted;
}

// Writes text as a zero-terminated string into a buffer of size bytes,
// cutting it (at a character boundary) so that string and terminator fit.
void writeCString(char *buffer, std::size_t size, const QByteArray &text)
{
    // A null buffer or a zero size writes nothing, not even the terminator.
    if (!buffer || size == 0)
        return;
    // Example: text "abé" is 61 62 C3 A9 and size is 4, so n starts at 3; byte A9 is a
    // continuation byte, so n drops to 2, where C3 starts a character, and "ab" plus the
    // terminator is written. When the whole text fits, n equals its length and the loop does not
    // run.
    std::size_t n = std::min<std::size_t>(std::size_t(text.size()), size - 1);
    while (n > 0 && n < std::size_t(text.size()) && (static_cast<unsigned char>(text[qsizetype(n)]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, text.constData(), n);
    buffer[n] = '\0';
}

QString fromWide(const wchar_t *w) { return QString::fromWCharArray(w); }

// Asks the binding's RARGetFileFailure first, if it has one; only when that reports None, or is
// absent, is the result code mapped.
TDFFailure failureOf(int code, unrar::HANDLE handle)
{
    using unrar::FileFailure;
    const FileFailure f = unrar::binding().RARGetFileFailure ? unrar::binding().RARGetFileFailure(handle)
                                                             : FileFailure::None;
    switch (f) {
    case FileFailure::CrcMismatch: return TDFFailure::CrcMismatch;
    case FileFailure::Truncated: return TDFFailure::Truncated;
    case FileFailure::DamagedData: return TDFFailure::DamagedData;
    case FileFailure::Encrypted: return TDFFailure::Encrypted;
    case FileFailure::Refused: return TDFFailure::Refused;
    case FileFailure::DiskFull: return TDFFailure::DiskFull;
    case FileFailure::WriteFailed: return TDFFailure::WriteFailed;
    case FileFailure::CreateFailed: return TDFFailure::CreateFailed;
    case FileFailure::MissingVolume: return TDFFailure::MissingVolume;
    case FileFailure::Aborted: return TDFFailure::Aborted;
    case FileFailure::None: break;
    }
    // A library that does not say why: the result code alone.
    switch (code) {
    case unrar::ERAR_MISSING_PASSWORD:
    case unrar::ERAR_BAD_PASSWORD: return TDFFailure::Encrypted;
    case unrar::ERAR_ECREATE: return TDFFailure::CreateFailed;
    case unrar::ERAR_EWRITE:
    case unrar::ERAR_ECLOSE: return TDFFailure::WriteFailed;
    case unrar::ERAR_EOPEN: return TDFFailure::MissingVolume;
    case unrar::ERAR_UNKNOWN: return TDFFailure::Aborted;
    // Any other code, unknown ones included, counts as damaged data.
    default: return TDFFailure::DamagedData;
    }
}

// Unpacks the packed MS-DOS date and time: year from 1980 in bits 25-31, month in 21-24, day in
// 16-20, hour in 11-15, minute in 5-10, and seconds halved in 0-4, so a seconds field of 17 gives
// 34. Out-of-range fields, such as an all-zero value with month 0, give an invalid date.
QDateTime fromDosTime(unsigned t)
{
    const QDate date(int((t >> 25) & 0x7F) + 1980, int((t >> 21) & 0x0F), int((t >> 16) & 0x1F));
    const QTime time(int((t >> 11) & 0x1F), int((t >> 5) & 0x3F), int(t & 0x1F) * 2);
    return QDateTime(date, time);
}

} // namespace

// Called by the library with a message code and two parameters; forwards to the running
// component's onCallback and answers 0 when none is running.
int dfUnRarCallback(unsigned msg, unrar::LPARAM, unrar::LPARAM p1, unrar::LPARAM p2) noexcept
{
    TDFUnRar *component = g_current;
    if (!component)
        return 0;
    try {
        return component->onCallback(msg, p1, p2);
    } catch (...) {
        // A handler's exception must not unwind through the library: it is
        // kept, the library is told to stop, and it is thrown again once
        // the library call has returned.
        if (!component->m_pending)
            component->m_pending = std::current_exception();
        // Only the first exception of a library call is kept; later ones while it is pending are
        // dropped, but each still answers -1.
        return -1;
    }
}

namespace dfunrar {

// Messages for the comment states that openArchive reports as errors; any other code gives an
// empty string.
QString commentMessage(int code)
{
    switch (code) {
    case 11: return QStringLiteral("Mémoire insuffisante");
    case 12: return QStringLiteral("données corrompues");
    case 14: return QStringLiteral("format inconnu");
    case 20: return QStringLiteral("buffer trop petit");
    default: return {};
    }
}

// Messages for the processing codes 12 to 19 that Extract reports; other codes give an empty
// string.
QString processMessage(int code)
{
    switch (code) {
    case 12: return QStringLiteral("données corrompues");
    case 13: return QStringLiteral("Archive défectueuse");
    case 14: return QStringLiteral("format inconnu");
    case 15: return QStringLiteral("Volumn-Error");
    case 16: return QStringLiteral("Erreur à la création du fichier");
    case 17: return QStringLiteral("Erreur à la fermeture du fichier");
    case 18: return QStringLiteral("Erreur de lecture");
    case 19: return QStringLiteral("Erreur d'écriture");
    default: return {};
    }
}

} // namespace dfunrar

// The comment buffer and the header record live on the heap for the component's lifetime, since
// the open data and every header read point into them.
TDFUnRar::TDFUnRar(QObject *owner)
    : QObject(owner), m_commentBuffer(std::make_unique<char[]>(dfunrar::kCommentBufferSize)),
      m_header(std::make_unique<unrar::RARHeaderDataEx>())
{
    m_open = unrar::RAROpenArchiveData{};
    std::memset(m_header.get(), 0, sizeof *m_header);
    // loadLibrary is tried only when the binding is not loaded yet; a component that ends with
    // nothing loaded is not counted and does not unload anything later.
    m_loaded = unrar::binding().loaded || unrar::loadLibrary();
    if (m_loaded) {
        ++g_loadCount;
        if (unrar::binding().RARGetDllVersion)
            m_dllVersion = unrar::binding().RARGetDllVersion();
    }
}

TDFUnRar::~TDFUnRar()
{
    // Clears the shared pointer so that a callback arriving after destruction finds no component
    // and answers 0.
    if (g_current == this)
        g_current = nullptr;
    // The module goes with the last component that holds it; releasing it
    // under another live component would leave that one calling nothing.
    if (m_loaded && --g_loadCount == 0)
        unrar::unloadLibrary();
}

// Static: the script applies to every component until replaced.
void TDFUnRar::setPromptScript(PromptScript script) { g_promptScript = std::move(script); }

void TDFUnRar::setMode(TDFRarMode mode)
{
    m_mode = mode;
    // Every mode other than DFRAR_EXTRACT, listing included, processes entries as tests.
    m_operation = mode == DFRAR_EXTRACT ? unrar::RAR_EXTRACT : unrar::RAR_TEST;
}

void TDFUnRar::error(const QString &message, int id)
{
    if (OnError)
        OnError(this, message, id);
}

// Status events carry an empty message; only the password notice in onCallback sends text.
void TDFUnRar::status(TRarStatus s)
{
    if (OnRarStatus)
        OnRarStatus(this, QString(), s);
}

void TDFUnRar::rethrowPending()
{
    if (m_pending) {
        // Clearing m_pending before throwing keeps the same exception from being thrown a second
        // time.
        std::exception_ptr e = std::exchange(m_pending, nullptr);
        std::rethrow_exception(e);
    }
}

// Returns false only when StopProcessing is already set, before anything is opened; an archive the
// library cannot open still returns true, with m_handle left null for the caller to check.
bool TDFUnRar::openArchive(unsigned openMode)
{
    // m_arcName keeps the UTF-8 bytes alive, since the open data points at them rather than
    // holding a copy.
    m_arcName = FileName.toUtf8();
    m_open = unrar::RAROpenArchiveData{};
    m_open.ArcName = m_arcName.constData();
    m_open.OpenMode = openMode;
    m_open.OpenResult = 0;
    m_open.CmtBuf = m_commentBuffer.get();
    m_open.CmtBufSize = dfunrar::kCommentBufferSize;
    m_open.CmtSize = m_commentSize;
    m_open.CmtState = 0;
    if (StopProcessing)
        return false;
    status(RAR_ONBEFOREOPEN);
    m_handle = unrar::binding().RAROpenArchive(&m_open);
    status(RAR_ONOPEN);
    switch (m_open.CmtState) {
    case 0:
        m_comment.clear();
        m_commentSize = 0;
        break;
    case 1: {
        // Forces a terminator in the last byte so that strlen and fromUtf8 stay inside the buffer
        // whatever the library wrote.
        m_commentBuffer[dfunrar::kCommentBufferSize - 1] = '\0';
        m_comment = QString::fromUtf8(m_commentBuffer.get());
        m_commentSize = unsigned(std::strlen(m_commentBuffer.get()));
        if (OnComment)
            OnComment(this, m_comment);
        break;
    }
    // These comment states are reported through OnError with their own code; any unlisted state is
    // ignored.
    case 11:
    case 12:
    case 14:
    case 20:
        error(dfunrar::commentMessage(int(m_open.CmtState)), int(m_open.CmtState));
        break;
    default:
        break;
    }
    return true;
}

void TDFUnRar::closeArchive()
{
    // A binding without RARCloseArchive counts as a successful close; the handle is cleared and
    // RAR_AFTERCLOSE sent either way, even when no archive was open.
    const int rc = unrar::binding().RARCloseArchive ? unrar::binding().RARCloseArchive(m_handle) : 0;
    m_handle = nullptr;
    if (rc == unrar::ERAR_ECLOSE)
        error(QString::fromUtf8(dfunrar::kCloseError), unrar::ERAR_ECLOSE);
    status(RAR_AFTERCLOSE);
}

void TDFUnRar::registerCallback()
{
    // The user value is 0 because dfUnRarCallback finds its component through g_current.
    unrar::binding().RARSetCallback(m_handle, &dfUnRarCallback, 0);
    // An empty Password sets nothing, leaving the library to ask through UCM_NEEDPASSWORD.
    if (!Password.isEmpty())
        unrar::binding().RARSetPassword(m_handle, Password.toUtf8().constData());
}

// Copies the raw header into m_hdrData for OnFileProcessing. Example: UnpVer 29 gives version 2.9;
// Method 0x33 picks index 3, "normale"; HostOS above 3 or a method outside 0x30 to 0x35 leaves
// that field empty. The CRC is hexadecimal without padding, and each fa field tests the Windows
// file-attribute bit of the same name.
void TDFUnRar::fillHeaderData()
{
    const unrar::RARHeaderDataEx &h = *m_header;
    TDFRARHeaderData d;
    d.ArchiveName = QString::fromUtf8(h.ArcName);
    d.FileName = fromWide(h.FileNameW);
    d.ContinuedFromPrev = h.Flags & unrar::RHDF_SPLITBEFORE;
    d.ContinuedOnNext = h.Flags & unrar::RHDF_SPLITAFTER;
    d.Encrypted = h.Flags & unrar::RHDF_ENCRYPTED;
    // The whole directory mask must match, not just one of its bits.
    d.Directory = (h.Flags & unrar::RHDF_DIRECTORY) == unrar::RHDF_DIRECTORY;
    d.DictionarySize = h.DictSize;
    d.PackSize = h.PackSize;
    d.UnpSize = h.UnpSize;
    static const char *const hosts[] = {"DOS", "IBM OS/2", "Windows", "Unix"};
    if (h.HostOS < 4)
        d.HostOS = QString::fromLatin1(hosts[h.HostOS]);
    d.CRC = QString::number(h.FileCRC, 16);
    d.FileTime = fromDosTime(h.FileTime);
    d.MajorVersion = int(h.UnpVer / 10);
    d.MinorVersion = int(h.UnpVer % 10);
    static const char *const methods[] = {"pas de compression", "la plus rapide", "rapide",
                                          "normale",            "bonne",          "la meilleure"};
    if (h.Method >= 0x30 && h.Method <= 0x35)
        d.Method = QString::fromUtf8(methods[h.Method - 0x30]);
    d.faArchive = h.FileAttr & 0x20;
    d.faCompressed = h.FileAttr & 0x800;
    d.faDirectory = h.FileAttr & 0x10;
    d.faHidden = h.FileAttr & 0x02;
    d.faNormal = h.FileAttr & 0x80;
    d.faOffline = h.FileAttr & 0x1000;
    d.faReadOnly = h.FileAttr & 0x01;
    d.faSystem = h.FileAttr & 0x04;
    d.faTemporary = h.FileAttr & 0x100;
    m_hdrData = d;
}

// Returns the library's result for the current entry: unsafe names are refused first, then
// FileList and the override policy may turn the operation into a skip.
int TDFUnRar::processCurrentFile()
{
    const unrar::Binding &b = unrar::binding();
    const QByteArray dir = Directory.toUtf8();
    int operation = m_operation;
    const QString storedName = fromWide(m_header->FileNameW);
    // An entry that would land outside the destination folder is passed
    // over and reported, whatever the override policy.
    if (operation == unrar::RAR_EXTRACT) {
        // An empty result marks a name that would leave the destination folder; a usable relative
        // path is also what a symbolic link's target is checked against.
        const auto relative = package::safeRelativePath(storedName.toStdString());
        const bool unsafeName = !relative;
        const bool unsafeLink = m_header->RedirType == unrar::REDIR_SYMLINK && relative
                                && !package::linkStaysInside(*relative, m_header->RedirName);
        const bool unsafeHard = m_header->RedirType == unrar::REDIR_HARDLINK
                                && !package::safeRelativePath(m_header->RedirName);
        if (unsafeName || unsafeLink || unsafeHard) {
            noteFailure(storedName, TDFFailure::Refused);
            error(QString::fromUtf8(dfunrar::kUnsafeEntry) + storedName, unrar::ERAR_ECREATE);
            return b.RARProcessFile(m_handle, unrar::RAR_SKIP, dir.constData(), nullptr);
        }
    }
    if (OverrideEvent != OR_ALWAYS) {
        // FileList entries must match this exact backslash-joined string, compared without case;
        // hostPath turns it into a path the existence check can use.
        const QString target = Directory + QLatin1Char('\\') + storedName;
        const bool isDirectory = (m_header->Flags & unrar::RHDF_DIRECTORY) == unrar::RHDF_DIRECTORY;
        std::error_code ec;
        // A non-empty FileList skips every entry not listed, in test mode too.
        if (!FileList.isEmpty() && !FileList.contains(target, Qt::CaseInsensitive)) {
            operation = unrar::RAR_SKIP;
        } else if (isDirectory || operation != unrar::RAR_EXTRACT
                   || !std::filesystem::exists(platform::hostPath(target), ec)) {
            // the operation stands
        } else if (OverrideEvent == OR_NEVER) {
            operation = unrar::RAR_SKIP;
        } else {
            // Without an OnOverride handler, or when it leaves canOverride false, an existing file
            // is kept and the entry skipped.
            bool canOverride = false;
            if (OnOverride)
                OnOverride(this, target, canOverride);
            if (!canOverride)
                operation = unrar::RAR_SKIP;
        }
    }
    const int rc = b.RARProcessFile(m_handle, operation, dir.constData(), nullptr);
    rethrowPending();
    return rc;
}

// Answers the library: -1 stops the operation, 0 lets it go on, and a set StopProcessing turns any
// answer into -1.
int TDFUnRar::onCallback(unsigned msg, unrar::LPARAM p1, unrar::LPARAM p2)
{
    int result = 0;
    switch (msg) {
    case unrar::UCM_PROCESSDATA:
        result = StopProcessing ? -1 : 0;
        break;
    case unrar::UCM_NEEDPASSWORD: {
        // Starts from Password; a handler may change it, and a prompt's text is used whether or
        // not it was accepted.
        QString password = Password;
        if (OnPassword)
            OnPassword(this, password);
        else if (PromptForPass)
            runPrompt(QStringLiteral("Mot de passe : ..."), password, true);
        else
            error(QString::fromUtf8(dfunrar::kNoPassword), 0);
        // p1 is the library's password buffer and p2 its size; a size of zero or less writes
        // nothing.
        writeCString(reinterpret_cast<char *>(p1), p2 > 0 ? std::size_t(p2) : 0, password.toUtf8());
        if (OnRarStatus)
            OnRarStatus(this, QString::fromUtf8(dfunrar::kPasswordUsed) + Password, RAR_ONPASSWORD);
        result = 0;
        break;
    }
    case unrar::UCM_CHANGEVOLUME: {
        auto *name = reinterpret_cast<char *>(p1);
        // Only the request to ask for the next volume is answered; other volume notices get 0.
        if (p2 == unrar::RAR_VOL_ASK) {
            if (OnVolChange) {
                // The handler receives the library's name buffer to write the next volume's name
                // into.
                OnVolChange(this, name, 0);
            } else if (PromptForVolumn) {
                QString entered = FileName;
                if (runPrompt(QStringLiteral("Archive suivante : ..."), entered, false)) {
                    writeCString(name, unrar::kNameSize, entered.toUtf8());
                    // Example: the prompt opens with FileName; pressing Ok without editing returns
                    // the same name, which counts as a refusal and answers -1.
                    result = entered == FileName ? -1 : 0;
                } else {
                    result = -1;
                }
            }
            // An empty name buffer ends the operation, whichever way the name was supplied.
            if (!name || name[0] == '\0')
                result = -1;
        }
        break;
    }
    default:
        break;
    }
    if (StopProcessing)
        result = -1;
    return result;
}

// Resets the stop flag, counters and failures, runs CountFiles first when progress is wanted, then
// walks the archive. The archive is closed and g_current cleared on every path, and a handler's
// exception is thrown again after that.
void TDFUnRar::Extract()
{
    StopProcessing = false;
    if (!m_loaded || !unrar::binding().loaded) {
        error(QString::fromUtf8(dfunrar::kNotLoaded), 0);
        return;
    }
    m_filesProcessed = 0;
    m_sizeProcessed = 0;
    m_failures.clear();
    if (CanProgress)
        CountFiles();
    g_current = this;
    if (!openArchive(m_mode == DFRAR_LIST ? unrar::RAR_OM_LIST : unrar::RAR_OM_EXTRACT)) {
        g_current = nullptr;
        return;
    }
    const unrar::Binding &b = unrar::binding();
    try {
        // A null handle with no stop request means the archive could not be opened at all.
        if (!StopProcessing && !m_handle) {
            // Nothing to read: a missing, empty or foreign file. The windows
            // still see the archive closed, as after any extraction.
            noteFailure(QString(), TDFFailure::ArchiveUnreadable);
            error(QString::fromUtf8(dfunrar::kOpenFailed), int(m_open.OpenResult));
        } else if (!StopProcessing) {
            registerCallback();
            for (;;) {
                const int r = b.RARReadHeaderEx(m_handle, m_header.get());
                rethrowPending();
                if (r == unrar::ERAR_END_ARCHIVE)
                    break;
                if (r == unrar::ERAR_BAD_DATA) {
                    noteFailure(QString(), TDFFailure::BadHeader);
                    error(QString::fromUtf8(dfunrar::kBadHeader), unrar::ERAR_BAD_DATA);
                } else if (OnFileProcessing || OnProgress) {
                    fillHeaderData();
                    if (OnFileProcessing)
                        OnFileProcessing(this, m_hdrData, r);
                    if (OnProgress) {
                        // The progress counters advance only while an OnProgress handler is set.
                        ++m_filesProcessed;
                        ++m_sizeProcessed;
                        OnProgress(this, m_filesProcessed, m_fileCount, m_sizeProcessed, m_sizeCount);
                    }
                }
                if (StopProcessing)
                    break;
                // Only a successfully read header is processed; a bad header yields 0, so the loop
                // reads on.
                const int c = r == unrar::ERAR_SUCCESS ? processCurrentFile() : 0;
                if (c != 0)
                    noteFailure(fromWide(m_header->FileNameW), failureOf(c, m_handle));
                // Only results 12 to 19 have a message; other non-zero results are recorded as
                // failures without an error event.
                if (c >= 12 && c <= 19)
                    error(dfunrar::processMessage(c), c);
                // The first failing entry ends the walk, after the entries behind it are recorded
                // as not reached.
                if (StopProcessing || c != 0) {
                    noteUnreachedEntries();
                    break;
                }
            }
        }
    } catch (...) {
        closeArchive();
        g_current = nullptr;
        throw;
    }
    closeArchive();
    g_current = nullptr;
}

void TDFUnRar::noteFailure(const QString &name, TDFFailure reason)
{
    // Testing and listing keep no failure report.
    if (m_mode != DFRAR_EXTRACT)
        return;
    // A run of unreadable headers is one damaged place, not many entries.
    if (reason == TDFFailure::BadHeader && !m_failures.empty() && m_failures.back().Reason == TDFFailure::BadHeader)
        return;
    // Example: three unreadable headers in a row give one BadHeader entry; a bad header, a named
    // failure and another bad header give three entries.
    m_failures.push_back({name, reason});
}

void TDFUnRar::noteUnreachedEntries()
{
    // The extraction ends at its first failing file; the entries behind it
    // are walked silently (no events, nothing written) so that the report
    // can name them. A reader that cannot go on ends the walk.
    if (m_mode != DFRAR_EXTRACT || !m_handle)
        return;
    const unrar::Binding &b = unrar::binding();
    const QByteArray dir = Directory.toUtf8();
    for (;;) {
        const int r = b.RARReadHeaderEx(m_handle, m_header.get());
        if (r == unrar::ERAR_END_ARCHIVE)
            break;
        // A header that fails to read is recorded as BadHeader, merged with a preceding one, and
        // the walk reads on.
        if (r != unrar::ERAR_SUCCESS) {
            noteFailure(QString(), TDFFailure::BadHeader);
            continue;
        }
        const bool continued = m_header->Flags & unrar::RHDF_SPLITBEFORE;
        const bool directory = (m_header->Flags & unrar::RHDF_DIRECTORY) == unrar::RHDF_DIRECTORY;
        // Continued parts and directories are passed over without being named, so each file
        // appears at most once.
        if (!continued && !directory)
            noteFailure(fromWide(m_header->FileNameW), TDFFailure::NotReached);
        // A skip that fails ends the walk, since the reader cannot move past that entry.
        if (b.RARProcessFile(m_handle, unrar::RAR_SKIP, dir.constData(), nullptr) != 0)
            break;
    }
    rethrowPending();
}

// Fills m_fileCount and m_sizeCount by skipping through every entry; parts continued from a
// previous volume are not counted again.
void TDFUnRar::CountFiles()
{
    if (!m_loaded || !unrar::binding().loaded) {
        error(QString::fromUtf8(dfunrar::kNotLoaded), 0);
        return;
    }
    m_fileCount = 0;
    m_sizeCount = 0;
    // The earlier value is restored on every exit, so a caller's own setting of g_current survives
    // the count.
    TDFUnRar *previous = std::exchange(g_current, this);
    const unrar::Binding &b = unrar::binding();
    if (!openArchive(unrar::RAR_OM_EXTRACT)) {
        g_current = previous;
        return;
    }
    try {
        if (!StopProcessing && m_handle) {
            registerCallback();
            for (;;) {
                const int r = b.RARReadHeaderEx(m_handle, m_header.get());
                rethrowPending();
                if (r == unrar::ERAR_END_ARCHIVE || StopProcessing)
                    break;
                if (r != unrar::ERAR_SUCCESS)
                    continue;
                const int c = b.RARProcessFile(m_handle, unrar::RAR_SKIP, Directory.toUtf8().constData(), nullptr);
                rethrowPending();
                // A failing skip ends the count early, leaving only the entries read so far in the
                // totals.
                if (c != 0)
                    break;
                if (!(m_header->Flags & unrar::RHDF_SPLITBEFORE)) {
                    ++m_fileCount;
                    m_sizeCount += m_header->UnpSize;
                }
            }
        }
    } catch (...) {
        closeArchive();
        g_current = previous;
        throw;
    }
    closeArchive();
    g_current = previous;
}
