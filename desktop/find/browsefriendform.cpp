/*
 * Shows a friend's shared folders in a window, one per friend, and lets the user move through
 * them, copy files to a local folder or open one. BrowseShellFolder finds or makes the window and
 * calls OpenPath; that, OpenFolder and GoUp all go through Load, which asks the friend away from
 * the widgets and then hands the listing to Show. Show fills the rows and starts FetchThumbnails,
 * which adds pictures later. The state they share is listing_, the folder path in folderIds_ and
 * folderNames_, and generation_, whose number tells a late answer that a newer load has replaced
 * it.
 */
#include "desktop/find/browsefriendform.h"

#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/settings/transportsettings.h"
#include "desktop/controls/themeicon.h"
#include "desktop/controls/windowworker.h"
#include "desktop/dialogs/qvshelllistview.h"
#include "desktop/dialogs/savedialogfrm.h"
#include "desktop/find/findrules.h"
#include "network/tessalypool.h"
#include "platform/services.h"
#include "sharing/downloadmanager.h"
#include "sharing/nickname.h"
#include "sharing/openwithprogram.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMimeDatabase>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>
#include <filesystem>
#include <map>

namespace {

// Windows delete themselves on close, which turns their QPointer null but leaves the key in the
// map. A found entry must therefore still be tested before use.
std::map<QString, QPointer<TBrowseFriendFrm>>& Windows() {
    static std::map<QString, QPointer<TBrowseFriendFrm>> windows;
    return windows;
}

// The roles are stored on column 0 whatever column they describe, so a row's keys are read from
// one place.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kFolderRole = Qt::UserRole + 2;
constexpr int kSizeRole = Qt::UserRole + 3;
constexpr int kModifiedRole = Qt::UserRole + 4;
// Pixels per side asked of the friend for a thumbnail. Pictures up to four times this (384) are
// accepted, and they are drawn at half of it (48).
constexpr int kThumbSize = 96;

// A row of the list; the header's sort goes by BrowseRowLess (folders first, natural names).
class TBrowseItem : public QTreeWidgetItem {
  public:
    using QTreeWidgetItem::QTreeWidgetItem;

    // Qt swaps the operands for a descending sort, so anything that must stay on top in both
    // directions depends on knowing the order; that is why it is passed on with the column. An
    // item outside a tree compares as column 0, ascending.
    bool operator<(const QTreeWidgetItem& other) const override {
        const QTreeWidget* tree = treeWidget();
        const int column = tree ? tree->sortColumn() : 0;
        const Qt::SortOrder order = tree ? tree->header()->sortIndicatorOrder() : Qt::AscendingOrder;
        return BrowseRowLess(Key(*this), Key(other), column, order);
    }

  private:
    // Size and date come from the roles, not from the cell texts: as text "10" would sort before
    // "9", and a local short date does not sort by time.
    static TBrowseRowKey Key(const QTreeWidgetItem& item) {
        TBrowseRowKey key;
        key.Folder = item.data(0, kFolderRole).toBool();
        key.Name = item.text(bcName);
        key.Size = item.data(0, kSizeRole).toLongLong();
        key.Type = item.text(bcType);
        key.Modified = item.data(0, kModifiedRole).toDateTime();
        return key;
    }
};

// The kind of a file by its name only (the file is the friend's: never opened here).
QString TypeName(const QString& name) {
    // MatchExtension keeps the lookup to the name. A name the MIME database doesn't know yields
    // the default type, and then the suffix serves as the kind: "data.qzx" gives "QZX", a name
    // without a suffix gives an empty text.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    return type.isDefault() ? QFileInfo(name).suffix().toUpper() : type.comment();
}

QIcon TypeIcon(const QString& name) {
    const QMimeType type = QMimeDatabase().mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    // The fallbacks go from the exact type's icon to its generic one, then to the plain text icon,
    // and last to Qt's own file icon for a theme that has none of them.
    return ThemeIcon(
        type.iconName(),
        ThemeIcon(type.genericIconName(),
                  ThemeIcon("text-x-generic", QFileIconProvider().icon(QFileIconProvider::File))));
}

// Compares without regard to case, so "Image" and "VIDEO" both qualify; any other type keeps its
// type icon.
bool WantsThumbnail(const std::string& fileType) {
    QString t = QString::fromStdString(fileType).toLower();
    return t == "image" || t == "video";
}

} // namespace

TBrowseFriendFrm::TBrowseFriendFrm(const QString& userId, QWidget* parent)
    : QWidget(parent, Qt::Window), userId_(userId) {
    setObjectName("BrowseFriendFrm");
    // Closing destroys the window, so code that outlives a call must hold it through a QPointer,
    // as Windows() and FetchThumbnails do.
    setAttribute(Qt::WA_DeleteOnClose);
    const QString name = QString::fromStdString(GetNickName(userId.toStdString()));
    setWindowTitle(tr("%1's files").arg(name));
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    btnUp_ = new QToolButton(this);
    btnUp_->setObjectName("btnUp");
    btnUp_->setIcon(ThemeIcon("go-up"));
    btnUp_->setToolTip(tr("Up one level"));
    top->addWidget(btnUp_);
    labelPath_ = new QLabel(this);
    labelPath_->setObjectName("labelPath");
    labelPath_->setTextFormat(Qt::PlainText); // folder names are the friend's
    top->addWidget(labelPath_, 1);
    layout->addLayout(top);

    listFiles_ = new QTreeWidget(this);
    listFiles_->setObjectName("listFiles");
    listFiles_->setRootIsDecorated(false);
    listFiles_->setUniformRowHeights(false);
    listFiles_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listFiles_->setHeaderLabels({tr("Name"), tr("Size"), tr("File Type"), tr("Modified")});
    listFiles_->setIconSize(QSize(32, 32));
    // The name takes the room left; size, kind and date are as wide as their longest text.
    listFiles_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < 4; ++column)
        listFiles_->header()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    // Left on, this would stretch the Modified column too, and it would share the spare width with
    // the name column.
    listFiles_->header()->setStretchLastSection(false);
    // Folders then files, by name, until the user sorts by another column.
    listFiles_->setSortingEnabled(true);
    listFiles_->sortByColumn(bcName, Qt::AscendingOrder);
    layout->addWidget(listFiles_, 1);

    auto* bottom = new QHBoxLayout;
    labelStatus_ = new QLabel(this);
    labelStatus_->setObjectName("labelStatus");
    labelStatus_->setTextFormat(Qt::PlainText); // a failure may quote the friend's words
    bottom->addWidget(labelStatus_, 1);
    auto* buttons = new QDialogButtonBox(this);
    btnOpen_ = buttons->addButton(tr("Open"), QDialogButtonBox::ActionRole);
    btnOpen_->setObjectName("btnOpen");
    btnDownload_ = buttons->addButton(tr("Copy to Folder..."), QDialogButtonBox::ActionRole);
    btnDownload_->setObjectName("btnDownload");
    bottom->addWidget(buttons);
    layout->addLayout(bottom);
    connect(btnOpen_, &QPushButton::clicked, this, &TBrowseFriendFrm::OpenSelected);
    connect(btnDownload_, &QPushButton::clicked, this, &TBrowseFriendFrm::DownloadSelected);

    connect(btnUp_, &QToolButton::clicked, this, &TBrowseFriendFrm::GoUp);
    // Activating a folder row enters it, its text becoming the next part of the path; activating a
    // file row acts on the selection, as the Open button does.
    connect(listFiles_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) {
        if (item->data(0, kFolderRole).toBool())
            OpenFolder(item->data(0, kIdRole).toInt(), item->text(0));
        else
            OpenSelected();
    });
    connect(listFiles_, &QTreeWidget::itemSelectionChanged, this, &TBrowseFriendFrm::UpdateButtons);
    const QFontMetrics fm(font());
    // The size follows the font: with an "x" 7 pixels wide and a height of 16 the window opens at
    // 630 x 512.
    resize(fm.horizontalAdvance(QLatin1Char('x')) * 90, fm.height() * 32);
    UpdateButtons();
}

TBrowseFriendFrm::~TBrowseFriendFrm() = default;

QStringList TBrowseFriendFrm::CurrentPath() const {
    QStringList path;
    for (const QString& name : folderNames_)
        path << name;
    return path;
}

// Unlike OpenFolder and GoUp this doesn't wait for a running load: it starts a new one, and the
// older answer is dropped by its generation.
void TBrowseFriendFrm::OpenPath(const std::vector<std::string>& folders) {
    Load({}, {}, true, folders);
}

void TBrowseFriendFrm::OpenFolder(std::int32_t folderId, const QString& name) {
    if (loading_)
        return;
    // Works on copies: the members change when the new listing has arrived, so a failed load
    // leaves the window on the folder it was in.
    std::vector<std::int32_t> ids = folderIds_;
    std::vector<QString> names = folderNames_;
    ids.push_back(folderId);
    names.push_back(name);
    Load(std::move(ids), std::move(names), false, {});
}

void TBrowseFriendFrm::GoUp() {
    // The first id is the root, so fewer than two means there is no level above. With ids {root,
    // 7, 12} the load goes to 7 with {root, 7}.
    if (loading_ || folderIds_.size() < 2)
        return;
    std::vector<std::int32_t> ids(folderIds_.begin(), folderIds_.end() - 1);
    std::vector<QString> names(folderNames_.begin(), folderNames_.end() - 1);
    Load(std::move(ids), std::move(names), false, {});
}

// Loads one folder in two steps. The outer lambda talks to the friend and touches no widget or
// member; the function it returns applies the result. With walk set, folders is followed by name
// and ids and names are ignored; otherwise the last id is listed.
void TBrowseFriendFrm::Load(std::vector<std::int32_t> ids, std::vector<QString> names, bool walk,
                            std::vector<std::string> folders) {
    // Each load takes a new number. If load 4 is still running when OpenPath starts load 5, the
    // answer of 4 finds generation_ at 5 and changes nothing. Thumbnails of the earlier folder are
    // dropped the same way.
    const int generation = ++generation_;
    loading_ = true;
    listFiles_->clear();
    thumbnails_ = 0;
    labelStatus_->setText(tr("Loading..."));
    setCursor(Qt::BusyCursor);
    UpdateButtons();
    const std::string user = userId_.toStdString();
    const std::int32_t folderId = ids.empty() ? friendshare::kRootFolder : ids.back();
    RunForWindow(
        this, "TBrowseFriendFrm.Load",
        [this, generation, user, walk, folders, folderId, ids, names]() -> std::function<void()> {
            TBrowseWalk result;
            if (walk) {
                result = WalkFriendFolders(user, folders);
            } else {
                result.Listing = ListFriendFolder(user, folderId);
                result.Found = result.Listing.Ok;
            }
            return [this, generation, walk, result, ids, names] {
                // Must come before loading_ is reset: the newer load is still running, and it will
                // clear the flag and the cursor itself.
                if (generation != generation_)
                    return; // the window moved on meanwhile
                loading_ = false;
                unsetCursor();
                // A walk may end at a nearer folder than the one asked for, so the path is taken
                // from its result and not from the request.
                if (walk) {
                    folderIds_ = result.FolderIds;
                    folderNames_.clear();
                    for (const std::string& n : result.FolderNames)
                        folderNames_.push_back(QString::fromStdString(n));
                } else if (result.Listing.Ok) {
                    folderIds_ = ids.empty() ? std::vector<std::int32_t>{friendshare::kRootFolder} : ids;
                    folderNames_ = names;
                }
                // Show writes the item count into labelStatus_, so the messages below have to be
                // set after it or they would be overwritten.
                Show(result.Listing);
                if (!result.Listing.Ok)
                    // What failed follows, as a chat that could not start says it.
                    labelStatus_->setText(tr("The friend's files could not be listed.") +
                                          (result.Listing.Failure.empty()
                                               ? QString()
                                               : " " + QString::fromStdString(result.Listing.Failure) + "."));
                else if (walk && !result.Found)
                    labelStatus_->setText(tr("The folder was not found; the nearest folder is shown."));
            };
        });
}

// Rebuilds the rows from listing_. A failed listing isn't stored, so the previous rows, which Load
// had cleared, come back.
void TBrowseFriendFrm::Show(const TRemoteListing& listing) {
    if (listing.Ok)
        listing_ = listing;
    const QString friendName = QString::fromStdString(GetNickName(userId_.toStdString()));
    labelPath_->setText(FolderPathText(QStringList(friendName) + CurrentPath()));
    listFiles_->clear();
    // Rows go in unsorted, and are sorted once by the column the user chose.
    listFiles_->setSortingEnabled(false);
    const QIcon folderIcon = ThemeIcon("folder", QFileIconProvider().icon(QFileIconProvider::Folder));
    for (const TRemoteFolder& f : listing_.Folders) {
        // Creating the item with the tree as parent appends it and gives the tree ownership;
        // clear() frees it.
        auto* item = new TBrowseItem(listFiles_);
        item->setText(bcName, QString::fromStdString(f.Name));
        item->setIcon(bcName, folderIcon);
        item->setText(bcType, tr("Folder"));
        item->setData(0, kIdRole, f.Id);
        item->setData(0, kFolderRole, true);
        // Folders have no size; -1 keeps them apart from an empty file, whose size is 0.
        item->setData(0, kSizeRole, qint64(-1));
    }
    for (const TRemoteFile& f : listing_.Files) {
        auto* item = new TBrowseItem(listFiles_);
        const QString name = QString::fromStdString(f.Name);
        item->setText(bcName, name);
        item->setIcon(bcName, TypeIcon(name));
        item->setText(bcSize, SizeText(f.Size));
        item->setTextAlignment(bcSize, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(bcType, TypeName(name));
        // A date in another form gives an invalid QDateTime: the cell stays blank and the sort key
        // is invalid too.
        const QDateTime modified =
            QDateTime::fromString(QString::fromStdString(f.Modified), "yyyy-MM-dd HH:mm:ss");
        item->setText(bcModified,
                      modified.isValid() ? QLocale().toString(modified, QLocale::ShortFormat) : QString());
        item->setData(0, kIdRole, f.Id);
        item->setData(0, kFolderRole, false);
        item->setData(0, kSizeRole, qint64(f.Size));
        item->setData(0, kModifiedRole, modified);
    }
    // Turning sorting on again sorts at once by the header's current column and direction.
    listFiles_->setSortingEnabled(true);
    const int count = static_cast<int>(listing_.Folders.size() + listing_.Files.size());
    labelStatus_->setText(count == 1 ? tr("1 item") : tr("%1 items").arg(count));
    UpdateButtons();
    FetchThumbnails();
}

// Fetches pictures for the image and video files of the shown listing. They are gathered first and
// put on the rows together in the returned function.
void TBrowseFriendFrm::FetchThumbnails() {
    std::vector<std::int32_t> wanted;
    for (const TRemoteFile& f : listing_.Files)
        if (WantsThumbnail(f.FileType))
            wanted.push_back(f.Id);
    if (wanted.empty())
        return;
    // Read, not raised: the pictures belong to the load now shown and become stale with the next
    // one.
    const int generation = generation_;
    const std::string user = userId_.toStdString();
    QPointer<TBrowseFriendFrm> guard(this);
    RunForWindow(this, "TBrowseFriendFrm.FetchThumbnails",
                 [guard, generation, user, wanted]() -> std::function<void()> {
                     // One pooled conversation for the whole page; each picture goes to the window as it
                     // comes.
                     std::vector<std::pair<std::int32_t, QImage>> pictures;
                     // An exception ends the loop, but the pictures gathered before it are still
                     // shown.
                     try {
                         TTessalyUtils utils(user);
                         for (std::int32_t id : wanted) {
                             const std::optional<std::string> bitmap =
                                 utils.GetThumbnail(id, false, kThumbSize, kThumbSize);
                             if (!bitmap)
                                 continue;
                             QImage image = QImage::fromData(reinterpret_cast<const uchar*>(bitmap->data()),
                                                             static_cast<int>(bitmap->size()), "BMP");
                             // Data that doesn't decode as BMP gives a null image. A 384 x 200
                             // picture is kept, a 385 x 10 one is dropped; the row then keeps its
                             // type icon.
                             if (!image.isNull() && image.width() <= 4 * kThumbSize &&
                                 image.height() <= 4 * kThumbSize)
                                 pictures.emplace_back(id, std::move(image));
                         }
                     } catch (const std::exception& e) {
                         LogException("TBrowseFriendFrm.FetchThumbnails", e);
                     }
                     return [guard, generation, pictures] {
                         // The window may have been closed during the fetch, so the guard is
                         // tested before generation_ is read through it.
                         if (!guard || generation != guard->generation_)
                             return;
                         for (const auto& [id, image] : pictures) {
                             // Rows are found by id, not by position, because the user may have
                             // sorted the list meanwhile. Folders are passed over, so one with the
                             // same number as a file gets no picture.
                             for (int i = 0; i < guard->listFiles_->topLevelItemCount(); ++i) {
                                 QTreeWidgetItem* item = guard->listFiles_->topLevelItem(i);
                                 if (item->data(0, kFolderRole).toBool() ||
                                     item->data(0, kIdRole).toInt() != id)
                                     continue;
                                 item->setIcon(0, QIcon(QPixmap::fromImage(image)));
                                 ++guard->thumbnails_;
                             }
                         }
                         if (!pictures.empty())
                             guard->listFiles_->setIconSize(QSize(kThumbSize / 2, kThumbSize / 2));
                     };
                 });
}

// Needed after any change of loading_, the path or the selection. Up follows the same condition as
// GoUp, and a selection of folders alone leaves Open and Copy disabled.
void TBrowseFriendFrm::UpdateButtons() {
    btnUp_->setEnabled(!loading_ && folderIds_.size() > 1);
    const bool files = !loading_ && !SelectedFiles().empty();
    btnOpen_->setEnabled(files);
    btnDownload_->setEnabled(files);
}

void TBrowseFriendFrm::DownloadSelected() {
    const std::vector<const TRemoteFile*> files = SelectedFiles();
    if (files.empty())
        return;
    QString folder = downloadFolder_;
    // A preset downloadFolder_ skips the dialog. Otherwise the dialog starts in the folder chosen
    // last, and cancelling it leaves lastFolder_ as it was.
    if (folder.isEmpty()) {
        TSaveDialogFrm dialog(this);
        if (!lastFolder_.isEmpty())
            dialog.List()->SetPath(lastFolder_);
        if (dialog.exec() != QDialog::Accepted)
            return;
        folder = dialog.Folder();
    }
    if (folder.isEmpty())
        return;
    lastFolder_ = folder;
    try {
        TDownloadRequest* request = DownloadManagerInstance()->CreateRequest(
            userId_.toStdString(), folder.toStdString(), "", false, false);
        // The name is the friend's, so it passes through SafeFileName before it names a local
        // file. All files are added to one request before it starts.
        for (const TRemoteFile* f : files)
            request->AddFile(SafeFileName(f->Name), f->Id, YMDTextToDateTime(f->Modified), f->Size);
        request->Start(false);
    } catch (const std::exception& e) {
        LogException("TBrowseFriendFrm.DownloadSelected", e);
    }
}

void TBrowseFriendFrm::OpenSelected() {
    const std::vector<const TRemoteFile*> files = SelectedFiles();
    if (files.empty())
        return;
    // With several files selected, just the first of the selection is opened.
    const TRemoteFile& f = *files.front();
    try {
        // A streamed type is handed to a program as a URL on the local server, so no download
        // request is made for it.
        if (IsStreamedType(f.FileType)) {
            TSearchResult r;
            r.UserId = userId_.toStdString();
            r.FileId = f.Id;
            r.Size = f.Size;
            r.Name = f.Name;
            OpenWithProgram(StreamUrl(TTransportSettings::GetLocalServerAddress(), r), false, "");
            return;
        }
        const std::string temp = RemoteTempFile(userId_.toStdString(), f.Id, f.Name);
        if (temp.empty())
            return;
        const std::filesystem::path path(temp);
        // An existing folder is fine here; a failure throws and ends in the log below, before a
        // request is made.
        std::filesystem::create_directories(path.parent_path());
        TDownloadRequest* request = DownloadManagerInstance()->CreateRequest(
            userId_.toStdString(), path.parent_path().string(), "", false, true);
        // The local name is the one RemoteTempFile chose, so the file lands exactly at that path.
        request->AddFile(path.filename().string(), f.Id, YMDTextToDateTime(f.Modified), f.Size);
        request->Start(false);
    } catch (const std::exception& e) {
        LogException("TBrowseFriendFrm.OpenSelected", e);
    }
}

// Maps the selected rows back to listing_ by id, skipping folders. The pointers lead into
// listing_.Files and hold until Show stores another listing.
std::vector<const TRemoteFile*> TBrowseFriendFrm::SelectedFiles() const {
    std::vector<const TRemoteFile*> files;
    for (QTreeWidgetItem* item : listFiles_->selectedItems()) {
        if (item->data(0, kFolderRole).toBool())
            continue;
        const std::int32_t id = item->data(0, kIdRole).toInt();
        for (const TRemoteFile& f : listing_.Files)
            if (f.Id == id)
                files.push_back(&f);
    }
    return files;
}

bool BrowseShellFolder(const std::string& subPath, QWidget* parentWindow) {
    std::string userId;
    std::vector<std::string> folders;
    if (!SplitBrowsePath(subPath, userId, folders))
        return false;
    const QString id = QString::fromStdString(userId);
    // A reference into the map, made null for a new friend, so the assignment below also registers
    // the window. parentWindow counts just when a window is created; an open one is reused and
    // moved to the new path.
    QPointer<TBrowseFriendFrm>& window = Windows()[id];
    if (!window)
        window = new TBrowseFriendFrm(id, parentWindow);
    window->OpenPath(folders);
    window->show();
    window->raise();
    window->activateWindow();
    return true;
}

bool BrowseFriend(const QString& userId, const QString& subPath) {
    if (userId.isEmpty())
        return false;
    return BrowseShellFolder(("\\" + userId + "\\" + subPath).toStdString());
}

TBrowseFriendFrm* FindBrowseWindow(const QString& userId) {
    // Uses find because operator[] would add an empty entry for each friend asked about. A window
    // closed since gives null.
    auto it = Windows().find(userId);
    return it == Windows().end() ? nullptr : it->second.data();
}

void FreeBrowseWindows() {
    // Deleting a window nulls its QPointer but doesn't alter the map, so the loop stays valid;
    // deleting the null of a closed window does nothing.
    for (auto& [id, window] : Windows())
        delete window.data();
    Windows().clear();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
// Nothing uses this object by name: constructing it at program start is what passes
// FreeBrowseWindows on, so it must stay.
const platform::TServiceEntry closeBrowseWindows(platform::TService::BrowseWindows, "BrowseWindows",
                                                 &FreeBrowseWindows);
} // namespace
