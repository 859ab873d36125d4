/*
 * Shows the recordings folder as an icon list, with a ScorePanel to its right, and packs the
 * folder into a ZIP archive or restores one into it. The list is a QFileSystemModel shown by a
 * QListView. Key presses on the list go through eventFilter to small helpers for the clipboard,
 * the trash, renaming and moving between folders. The two buttons drive VCLZip1 and VCLUnZip1
 * while a Busy scope keeps both disabled. A restore ends with a rescore. Opening the window points
 * the list at the folder and starts scoring; closing it brings the main window back.
 */
#include "recordings/Unit3.h"

#include "platform/AppTitle.h"
#include "platform/AppWindows.h"
#include "platform/ErrorDisplay.h"
#include "platform/WinPath.h"
#include "recordings/ScorePanel.h"

#include <QLayout>
#include <QTextBrowser>
#include <QTreeWidget>
#include "recordings/ZipSupport.h"
#include "ui/Access.h"
#include "ui/FormUtil.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QStandardPaths>
#include <QStyle>
#include <QUrl>

namespace {

// The system's inactive-caption gradient colour of the classic desktop.
const QColor kInactiveCaptionGradient(0xD7, 0xE4, 0xF2);

// Creates a child button at an absolute position, with an object name so that findChild can locate
// it.
QPushButton *makeButton(QWidget *parent, const char *name, const QString &caption, QRect geometry)
{
    auto *b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    return b;
}

// The desktop theme's icons where it has them; the style's own folder and
// file pictures otherwise (bare X servers have no icon theme).
class RecordingIcons : public QFileIconProvider
{
public:
    // The theme's icon is used only when it has at least one available size, since an icon without
    // sizes draws nothing. Otherwise a folder gets the style's folder picture. A file tries the
    // "audio-x-wav" theme icon, then "audio-x-generic", and then the style's file picture.
    QIcon icon(const QFileInfo &info) const override
    {
        QIcon i = QFileIconProvider::icon(info);
        if (!i.isNull() && !i.availableSizes().isEmpty())
            return i;
        if (info.isDir())
            return QApplication::style()->standardIcon(QStyle::SP_DirIcon);
        i = QIcon::fromTheme(QStringLiteral("audio-x-wav"), QIcon::fromTheme(QStringLiteral("audio-x-generic")));
        return i.isNull() ? QApplication::style()->standardIcon(QStyle::SP_FileIcon) : i;
    }
    using QFileIconProvider::icon;
};

} // namespace

// Disables both archive buttons in the constructor and enables them again in the destructor. An
// exception thrown by Zip or UnZip therefore still leaves the buttons usable. Copying is deleted
// so that only one object restores the buttons.
class TForm3::Busy
{
public:
    explicit Busy(TForm3 &form) : m_form(form)
    {
        m_form.Button1->setEnabled(false);
        m_form.RzButton1->setEnabled(false);
    }
    ~Busy()
    {
        m_form.Button1->setEnabled(true);
        m_form.RzButton1->setEnabled(true);
    }
    Busy(const Busy &) = delete;
    Busy &operator=(const Busy &) = delete;

private:
    TForm3 &m_form;
};

TForm3::TForm3(QWidget *parent) : QWidget(parent, Qt::Dialog)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("我的录音"));
    // The list's own area keeps its size; the scores stand to its right.
    ui::setFixedClientSize(this, 319 + kScorePanelWidth, 480);
    ui::centreOnScreen(this);

    Button1 = makeButton(this, "Button1", QStringLiteral("录音打包"), QRect(33, 8, 96, 33));
    RzButton1 = makeButton(this, "RzButton1", QStringLiteral("历史录音"), QRect(160, 8, 89, 33));
    connect(Button1, &QPushButton::clicked, this, [this] { platform::guarded([this] { Button1Click(); }); });
    connect(RzButton1, &QPushButton::clicked, this, [this] { platform::guarded([this] { RzButton1Click(); }); });

    lst1Model = new QFileSystemModel(this);
    lst1Model->setObjectName(QStringLiteral("lst1Model"));
    // AllDirs shows folders whatever their names, so the "*.wav" filter hides only files. With
    // setNameFilterDisables(false), files that do not match are hidden rather than shown greyed
    // out.
    lst1Model->setFilter(QDir::AllDirs | QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    lst1Model->setNameFilters({QStringLiteral("*.wav")});
    lst1Model->setNameFilterDisables(false);
    // The model must be writable for in-place renaming and for drops into the list to reach the
    // disk.
    lst1Model->setReadOnly(false);
    // The model only keeps a pointer to its icon provider, so the provider is static and lives as
    // long as the program.
    static RecordingIcons icons;
    lst1Model->setIconProvider(&icons);

    lst1 = new QListView(this);
    lst1->setObjectName(QStringLiteral("lst1"));
    lst1->setGeometry(8, 48, 305, 424);
    lst1->setModel(lst1Model);
    lst1->setViewMode(QListView::IconMode);
    lst1->setIconSize(QSize(32, 32));
    lst1->setGridSize(QSize(92, 72));
    lst1->setResizeMode(QListView::Adjust);
    lst1->setMovement(QListView::Static);
    lst1->setWordWrap(true);
    lst1->setUniformItemSizes(true);
    lst1->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // An item is renamed in place by the edit key or by clicking an item that is already selected.
    lst1->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    lst1->setDragDropMode(QAbstractItemView::DragDrop);
    // A drag onto the list copies by default rather than moving the file away from its source.
    lst1->setDefaultDropAction(Qt::CopyAction);
    lst1->setDragEnabled(true);
    lst1->setAcceptDrops(true);
    // Border width 6 in the list's own colour.
    lst1->setStyleSheet(QStringLiteral("QListView#lst1 { background-color: %1; padding: 6px; }")
                            .arg(kInactiveCaptionGradient.name()));
    lst1->setContextMenuPolicy(Qt::CustomContextMenu);
    // The menu is built at the click position by showContextMenu rather than by fixed actions on
    // the view.
    connect(lst1, &QListView::customContextMenuRequested, this, [this](const QPoint &pos) { showContextMenu(pos); });
    // activated covers double-click and Enter.
    connect(lst1, &QListView::activated, this, [this](const QModelIndex &index) { openItem(index); });
    // Lets eventFilter see the list's key presses before the view's own handling.
    lst1->installEventFilter(this);
    ui::setAccessible(lst1, QStringLiteral("录音列表"));
    ui::exposeRowsAsItems(lst1);
    scorePanel = new ScorePanel(this);
    // The panel starts at x = 319, just past the list's fixed area, and fills the extra width
    // added to the client size.
    scorePanel->setGeometry(319, 0, kScorePanelWidth, 480);
    // Lay the panel out now: the window is measured (and read by screen
    // readers) before it is first shown.
    scorePanel->layout()->activate();
    ui::setAccessible(scorePanel, QStringLiteral("评分"));
    ui::setAccessible(scorePanel->scoreList, QStringLiteral("录音得分"));
    ui::setAccessible(scorePanel->scorePane, QStringLiteral("参考文本与漏读的词"));
    // Keyboard focus moves from the two archive buttons to the list, then to the panel's report
    // button, score list and text pane.
    ui::setTabOrder({Button1, RzButton1, lst1, scorePanel->btnReport, scorePanel->scoreList, scorePanel->scorePane});
    ui::enableKeyboardUse(this);

    VCLZip1.OnZipComplete = [this](TVCLZip &sender, int count) { VCLZip1ZipComplete(sender, count); };
    // Restoring an archive replaces answers of the same name without asking, because mayOverwrite
    // returns true for Always.
    VCLUnZip1.OverwriteMode = Always;

    // The filter and default extension make the save dialog offer and append ".zip".
    zipSaveDialog1.Filter = QStringLiteral("zipfile|*.zip");
    zipSaveDialog1.DefaultExt = QStringLiteral("zip");
    // Packing into an existing archive updates it; the dialog's own
    // question would say it gets replaced.
    zipSaveDialog1.ConfirmOverwrite = false;
    zipOpenDialog1.Filter = QStringLiteral("zip file|*.zip");
    zipOpenDialog1.DefaultExt = QStringLiteral("zip");
}

TForm3::~TForm3() = default;

// Spontaneous show events come from the window system, for example when a minimised window is
// restored. Only a show the program asks for repeats FormShow's re-rooting and rescoring.
void TForm3::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        platform::guarded([this] { FormShow(); });
}

void TForm3::closeEvent(QCloseEvent *event)
{
    platform::guarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}

// Lists c:\recording, or the desktop when that folder is missing, and starts scoring its answers.
void TForm3::FormShow()
{
    setListFolder(QStringLiteral("c:\\recording"));
    refreshScores();
}

void TForm3::refreshScores()
{
    // Both Windows-style paths go through platform::hostPath before they reach the panel.
    scorePanel->refresh(platform::hostPath("c:\\recording"), platform::hostPath("c:\\testtank"));
}

void TForm3::FormClose()
{
    // Shows the main form again and re-enables its child named "RzBitBtn2", found by name. Nothing
    // is done when app::Form1 is null, and the enabling is skipped when no such child exists.
    if (QWidget *main = app::Form1) {
        main->show();
        if (auto *button = main->findChild<QWidget *>(QStringLiteral("RzBitBtn2")))
            button->setEnabled(true);
    }
}

// setRootPath makes the model watch the folder and returns its index, which becomes the view's
// root. When the path is not a directory, the desktop is listed and false is returned.
bool TForm3::setListFolder(const QString &folder)
{
    QString path = zipsupport::toQString(platform::hostPath(folder));
    const bool exists = QFileInfo(path).isDir();
    if (!exists)
        path = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    lst1->setRootIndex(lst1Model->setRootPath(path));
    return exists;
}

QString TForm3::listFolder() const
{
    return lst1Model->filePath(lst1->rootIndex());
}

void TForm3::openItem(const QModelIndex &index)
{
    if (!index.isValid())
        return;
    // A folder is entered in place; only files are handed to the desktop's default application.
    if (lst1Model->isDir(index)) {
        lst1->setRootIndex(lst1Model->setRootPath(lst1Model->filePath(index)));
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(lst1Model->filePath(index)));
}

// cdUp fails at the file system root, and the list then stays where it is.
void TForm3::goUp()
{
    QDir dir(listFolder());
    if (dir.cdUp())
        lst1->setRootIndex(lst1Model->setRootPath(dir.absolutePath()));
}

// Each handled key returns true, so the view does not also act on it, for example with its own
// keyboard search for Backspace. Paste copies files and so runs inside guarded; Refresh re-roots
// at the same folder.
bool TForm3::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lst1 && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Backspace) {
            goUp();
            return true;
        }
        if (key->matches(QKeySequence::Copy)) {
            copySelection();
            return true;
        }
        if (key->matches(QKeySequence::Paste)) {
            platform::guarded([this] { pasteIntoFolder(); });
            return true;
        }
        if (key->matches(QKeySequence::Delete)) {
            deleteSelection();
            return true;
        }
        if (key->key() == Qt::Key_F2) {
            renameCurrent();
            return true;
        }
        if (key->matches(QKeySequence::Refresh)) {
            lst1->setRootIndex(lst1Model->setRootPath(listFolder()));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Right-clicking an item that is not selected makes it current and selected, so Copy and Delete
// act on it. Right-clicking inside an existing selection keeps the whole selection. Empty space
// offers only Paste and Refresh.
void TForm3::showContextMenu(const QPoint &pos)
{
    const QModelIndex index = lst1->indexAt(pos);
    QMenu menu(this);
    if (index.isValid()) {
        if (!lst1->selectionModel()->isSelected(index))
            lst1->setCurrentIndex(index);
        menu.addAction(QStringLiteral("打开(&O)"), this, [this, index] { openItem(index); });
        menu.addSeparator();
        menu.addAction(QStringLiteral("复制(&C)"), this, [this] { copySelection(); });
        menu.addAction(QStringLiteral("删除(&D)"), this, [this] { deleteSelection(); });
        menu.addAction(QStringLiteral("重命名(&M)"), this, [this] { renameCurrent(); });
    } else {
        menu.addAction(QStringLiteral("粘贴(&P)"), this, [this] { platform::guarded([this] { pasteIntoFolder(); }); });
        menu.addAction(QStringLiteral("刷新(&E)"), this,
                       [this] { lst1->setRootIndex(lst1Model->setRootPath(listFolder())); });
    }
    menu.exec(lst1->viewport()->mapToGlobal(pos));
}

// Puts the selected paths on the clipboard as file URLs; nothing changes when the selection is
// empty. The clipboard takes ownership of the QMimeData.
void TForm3::copySelection()
{
    QList<QUrl> urls;
    for (const QModelIndex &i : lst1->selectionModel()->selectedIndexes())
        urls << QUrl::fromLocalFile(lst1Model->filePath(i));
    if (urls.isEmpty())
        return;
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    QApplication::clipboard()->setMimeData(mime);
}

// Pastes only local regular files; folders and remote URLs are skipped. When a name is taken, a
// number is added: if "a.wav" exists the copy becomes "a (2).wav", and if that exists too, "a
// (3).wav", and so on.
void TForm3::pasteIntoFolder()
{
    const QMimeData *mime = QApplication::clipboard()->mimeData();
    if (!mime || !mime->hasUrls())
        return;
    const QDir folder(listFolder());
    for (const QUrl &url : mime->urls()) {
        const QFileInfo src(url.toLocalFile());
        if (!url.isLocalFile() || !src.isFile())
            continue;
        QString target = folder.filePath(src.fileName());
        // Pasting next to the original makes a copy with a new name.
        for (int n = 2; QFileInfo::exists(target); ++n)
            target = folder.filePath(QStringLiteral("%1 (%2).%3").arg(src.completeBaseName()).arg(n).arg(src.suffix()));
        QFile::copy(src.filePath(), target);
    }
}

void TForm3::deleteSelection()
{
    QModelIndexList items = lst1->selectionModel()->selectedIndexes();
    if (items.isEmpty())
        return;
    // The question names the item when there is one, and gives the count otherwise.
    const QString question = items.size() == 1
                                 ? QStringLiteral("确实要删除“%1”吗?").arg(lst1Model->fileName(items.first()))
                                 : QStringLiteral("确实要删除这 %1 项吗?").arg(items.size());
    if (platform::messageBox(this, question, QStringLiteral("确认删除"), platform::MsgIcon::Question,
                             platform::MsgButtons::YesNo) != platform::MsgResult::Yes)
        return;
    // The paths are collected before anything is removed, because each removal changes the model
    // and can invalidate the remaining indexes.
    QStringList paths;
    for (const QModelIndex &i : items)
        paths << lst1Model->filePath(i);
    // To the desktop's trash, so that a slip of the Delete key can be
    // undone; only where there is none (a file system without a trash
    // folder) is the item removed for good.
    for (const QString &p : paths) {
        if (QFile::moveToTrash(p))
            continue;
        const QFileInfo info(p);
        // A symbolic link to a folder is removed as a link with QFile::remove, so the folder it
        // points to keeps its contents.
        if (info.isDir() && !info.isSymLink())
            QDir(p).removeRecursively();
        else
            QFile::remove(p);
    }
}

void TForm3::renameCurrent()
{
    const QModelIndex index = lst1->currentIndex();
    if (index.isValid())
        lst1->edit(index);
}

// The dialog starts in the program's folder. Because ConfirmOverwrite is off, an existing archive
// is confirmed here with a question that says what happens to its contents. The success message is
// not shown here but by VCLZip1ZipComplete through OnZipComplete.
void TForm3::Button1Click()
{
    zipSaveDialog1.InitialDir = platform::executableDir() + QDir::separator();
    if (!zipSaveDialog1.Execute(this))
        return;
    const QFileInfo target(zipSaveDialog1.FileName);
    if (target.exists()
        && platform::messageBox(this,
                                QStringLiteral("“%1”已存在。\n录音将加入这个压缩文件：其中同名的录音换成较新的，"
                                               "其他内容保留。\n要继续吗?")
                                    .arg(target.fileName()),
                                QStringLiteral("录音打包"), platform::MsgIcon::Question,
                                platform::MsgButtons::YesNo) != platform::MsgResult::Yes)
        return;
    const Busy busy(*this);
    VCLZip1.setZipName(zipSaveDialog1.FileName);
    VCLZip1.RecreateDirs = true;
    VCLZip1.StorePaths = false;
    // Every file under C:\recording, with Recurse set to include subfolders.
    VCLZip1.FilesList.append(QStringLiteral("C:\\recording\\*.*"));
    VCLZip1.Recurse = true;
    try {
        VCLZip1.Zip();
    } catch (const EFReadError &e) {
        // An answer that cannot be read: the student must know which one,
        // since the archive was not written.
        platform::messageBox(this,
                             QStringLiteral("压缩文件失败") + QStringLiteral("\n无法读取录音“%1”。")
                                                                 .arg(QFileInfo(e.fileName()).fileName()),
                             QStringLiteral("错误"), platform::MsgIcon::Information);
    } catch (...) {
        platform::messageBox(this, QStringLiteral("压缩文件失败"), QStringLiteral("错误"), platform::MsgIcon::Information);
    }
}

void TForm3::VCLZip1ZipComplete(TVCLZip &, int)
{
    platform::messageBox(this, QStringLiteral("压缩文件成功"), QStringLiteral("成功"), platform::MsgIcon::Information);
}

// ReadZip reads the central directory again even when the name is unchanged, so an archive
// replaced on disk is seen as it is now. DoAll extracts every entry whatever FilesList holds. The
// rescore afterwards lets the panel include the restored answers. Exceptions from ReadZip or UnZip
// leave this method, and Busy still enables the buttons again.
void TForm3::RzButton1Click()
{
    zipOpenDialog1.InitialDir = platform::executableDir() + QDir::separator();
    if (!zipOpenDialog1.Execute(this))
        return;
    const Busy busy(*this);
    VCLUnZip1.setZipName(zipOpenDialog1.FileName);
    VCLUnZip1.ReadZip();
    VCLUnZip1.DoAll = true;
    VCLUnZip1.setDestDir(QStringLiteral("C:\\recording"));
    VCLUnZip1.RecreateDirs = true;
    VCLUnZip1.RetainAttributes = true;
    VCLUnZip1.UnZip();
    refreshScores();
    platform::messageBox(nullptr, QStringLiteral("文件解压成功"), QStringLiteral("成功"), platform::MsgIcon::Information);
}
