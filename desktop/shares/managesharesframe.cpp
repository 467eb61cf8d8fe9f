/*
 * Lists what is shared with one friend, or with all friends, and hands the selected items to the
 * friends panel. A combo row picks the user, which resets the folder stack and starts a listing; a
 * worker reads that listing, and the result comes back through Loaded, which fills the list.
 * Entering a folder pushes its id and the label being left, and going back pops both. Several
 * listings can be under way at once, so a running number decides which result is applied. A change
 * made in the panel, a removal and a new view mode end in the same re-read of the current folder.
 */
#include "desktop/shares/managesharesframe.h"

#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "common/db/sharedentity.h"
#include "desktop/controls/themeicon.h"
#include "desktop/controls/windowworker.h"
#include "desktop/dialogs/qvutils.h"
#include "desktop/downloads/newsystemimages.h"
#include "desktop/friends/friendschecktree.h"
#include "desktop/shares/sharesfriendspanel.h"
#include "sharing/fslocalutils.h"
#include "sharing/nickname.h"
#include "sharing/openwithprogram.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace {

// Base for the item data: with Qt::UserRole at 256 this is 257, so the entity id lies at 258, the
// folder flag at 259 and the path at 260. Readers and the writer in Loaded must use the same
// offsets.
constexpr int kDataRole = Qt::UserRole + 1;

// Uses stat, which follows links, so a link whose target is gone counts as missing. So does a path
// that cannot be examined, for instance for lack of permission on a parent folder.
bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

} // namespace

// The widgets are made first, then connected, and the first listing is started last, because
// ChooseUser and ShowFolder use the combo, the label and, later, the list and the panel.
TManageSharesFra::TManageSharesFra(QWidget* parent) : QWidget(parent) {
    setObjectName("SharesFra1");
    auto* layout = new QHBoxLayout(this);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter);
    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);

    auto* userBar = new QHBoxLayout;
    userBar->addWidget(new QLabel(tr("Shared with:"), left));
    users_ = new QComboBox(left);
    users_->setObjectName("MScomboUsers");
    userBar->addWidget(users_, 1);
    leftLayout->addLayout(userBar);

    auto* bar = new QHBoxLayout;
    back_ = new QToolButton(left);
    back_->setObjectName("MSbtnBack");
    back_->setIcon(ThemeIcon("go-previous"));
    back_->setToolTip(tr("Back"));
    up_ = new QToolButton(left);
    up_->setObjectName("MSbtnUp");
    up_->setIcon(ThemeIcon("go-up"));
    up_->setToolTip(tr("Up"));
    path_ = new QLabel(left);
    path_->setObjectName("MSlblPath");
    // Folder names may contain characters such as "<b>"; plain text shows them as they are instead
    // of reading them as markup.
    path_->setTextFormat(Qt::PlainText);
    // With an ignored width the label takes the space left over, so a long path cannot force the
    // left pane wider.
    path_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    bar->addWidget(back_);
    bar->addWidget(up_);
    bar->addWidget(path_, 1);
    auto* view = new QToolButton(left);
    view->setObjectName("MSbtnView");
    view->setIcon(ThemeIcon("view-list-icons"));
    view->setPopupMode(QToolButton::InstantPopup);
    auto* views = new QMenu(view);
    const char* viewNames[] = {"MSLargeIcons1", "MSDetails1", "MSThumbnails1"};
    const QString viewTexts[] = {tr("Large Icons"), tr("Details"), tr("Thumbnails")};
    for (int i = 0; i < 3; ++i) {
        QAction* action = views->addAction(viewTexts[i]);
        action->setObjectName(viewNames[i]);
        connect(action, &QAction::triggered, this, [this, i] {
            // If the style's icon size is 32, details use 16, large icons 32 and thumbnails 64.
            const int icon = style()->pixelMetric(QStyle::PM_IconViewIconSize);
            // The items are dropped here and read again by ShowFolder, so the list stays empty
            // until the worker's result arrives.
            list_->clear();
            list_->setViewMode(i == 1 ? QListView::ListMode : QListView::IconMode);
            list_->setIconSize(i == 1   ? QSize(icon / 2, icon / 2)
                               : i == 2 ? QSize(icon * 2, icon * 2)
                                        : QSize(icon, icon));
            ShowFolder(currentFolder_);
        });
    }
    view->setMenu(views);
    bar->addWidget(view);
    leftLayout->addLayout(bar);

    list_ = new QListWidget(left);
    list_->setObjectName("MSlistviewExplorer");
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setResizeMode(QListView::Adjust);
    leftLayout->addWidget(list_, 1);

    friends_ = new TSharesFriendsPanel({"MSpnlFriends", "MSqvContacts2", "MSeditFilter2", "MSbtnSelectAll",
                                        "MSbtnApplyChanges2", "MSswitchImage4", "MSThrobber"},
                                       splitter);
    // After a change the items shown may no longer be shared with the current user, so the folder
    // is read again.
    friends_->OnSharingChanged = [this] { ShowFolder(currentFolder_); };
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    // The activated signal comes from the user's choice and not from setCurrentIndex, so
    // ChooseUser can move the combo without calling itself again.
    connect(users_, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(userIds_.size()))
            ChooseUser(userIds_[static_cast<std::size_t>(index)]);
    });
    connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { OpenItem(item); });
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { SelectionChanged(); });
    connect(list_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { ShowMenu(at); });
    // Back and Up take the same step: a folder is entered from the listing of its parent, so the
    // entry below it on the stack is also the folder above it.
    connect(back_, &QToolButton::clicked, this, [this] { GoBack(); });
    connect(up_, &QToolButton::clicked, this, [this] { GoBack(); });
    // LoadUsers puts the empty id in row 0, which is what lets ChooseUser find the empty id on the
    // next line.
    LoadUsers();
    ChooseUser(QString());
}

// Rebuilds the combo and its ids but leaves currentUser_ and the listing alone. Call ChooseUser
// afterwards, as the constructor does, to bring the chosen row, the user and the list together.
void TManageSharesFra::LoadUsers() {
    // Display name + "%" + user id sorts by display name and keeps the ids beside their names.
    std::vector<std::pair<QString, QString>> entries;
    try {
        TQVContactsList contacts;
        const int group = contacts.Groups().IndexOfName(AllFriendsGroupName());
        if (group >= 0) {
            const TGroupItem& all = contacts.Groups().GetItem(group);
            for (int i = 0; i < all.GetCount(); ++i) {
                const TUserItem* user = all.GetUser(i);
                // Friends still pending are left out, so ChooseUser returns false for their ids
                // too.
                if (user == nullptr || user->GetPending())
                    continue;
                entries.emplace_back(QString::fromStdString(GetNickName(user->GetName())),
                                     QString::fromStdString(user->GetName()));
            }
        }
    } catch (const std::exception& e) {
        // A failure is logged and the method goes on: the combo is still rebuilt with "All my
        // friends" and whatever friends were collected before the exception.
        LogException("TManageSharesFra.LoadUsers", e);
    }
    // The id settles equal display names: "Ann%ann1" comes before "Ann%ann2". The comparison is by
    // character code, so "Zoe" sorts before "adam".
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.first + "%" + a.second < b.first + "%" + b.second;
    });
    // Row i of the combo belongs to userIds_[i]; both are cleared and filled in step, since the
    // choice of a row is turned into a user by its index alone.
    users_->clear();
    userIds_.clear();
    users_->addItem(tr("All my friends"));
    userIds_.push_back(QString());
    for (const auto& [display, id] : entries) {
        users_->addItem(display);
        userIds_.push_back(id);
    }
}

// An unknown id returns false before anything is changed, so the previous user and listing stay.
bool TManageSharesFra::ChooseUser(const QString& userId) {
    const auto it = std::find(userIds_.begin(), userIds_.end(), userId);
    if (it == userIds_.end())
        return false;
    users_->setCurrentIndex(static_cast<int>(it - userIds_.begin()));
    currentUser_ = userId;
    // The 0 at the bottom stands for the top level and is not popped. labelStack_ holds one entry
    // fewer than folderStack_, because the label of the folder on top is in pathText_.
    folderStack_ = {0};
    labelStack_.clear();
    SetPathLabel(tr("All files"));
    ShowFolder(0);
    return true;
}

// Starts a listing and returns at once. The folder becomes currentFolder_ in Loaded, not here, and
// the stacks are the business of the callers.
void TManageSharesFra::ShowFolder(std::int32_t folderId) {
    loading_ = true;
    // The worker's result carries this number. If listing 5 is overtaken by listing 6, generation_
    // is 6 when result 5 arrives and Loaded drops it.
    const int generation = ++generation_;
    // The worker gets its own copy, because currentUser_ may change on the GUI thread while the
    // read is running.
    const std::string user = currentUser_.toStdString();
    RunForWindow(this, "TManageSharesFra.ShowFolder",
                 [this, generation, folderId, user]() -> std::function<void()> {
                     TFileCollection files;
                     TDirectoryCollection folders;
                     bool ok = false;
                     if (user.empty()) {
                         ok = FetchFilesandFoldersSharedWithGroup(AllFriendsGroupName(), folderId, &files,
                                                                  &folders, false);
                     } else {
                         ok = FetchFilesandFoldersSharedWith(user, folderId, &files, &folders, false);
                     }
                     // Shared pointers let the returned function keep the results after this one
                     // has ended. Widgets are left to that returned function, which calls Loaded.
                     auto folderItems = std::make_shared<std::vector<TListData>>();
                     auto fileItems = std::make_shared<std::vector<TListData>>();
                     // The names follow the folders first and then the files; Loaded pairs them
                     // with the entries by that order, so each name must be pushed together with
                     // its entry.
                     auto names = std::make_shared<std::vector<QString>>();
                     // A failed fetch skips both loops through the test of ok.
                     for (int i = 0; ok && i < folders.Count(); ++i) {
                         const TDirectoryRecord& folder = folders.GetItem(i);
                         // Shares without a name, or whose folder is no longer on the disk, are
                         // not listed.
                         if (folder.FolderName().empty() || !Exists(folder.Fullpath))
                             continue;
                         folderItems->push_back({folder.FolderId(), true, folder.Fullpath});
                         names->push_back(QString::fromStdString(folder.FolderName()));
                     }
                     // All friends' top level lists the shared folders only; files appear inside them.
                     const bool filesHere = !(user.empty() && folderId == 0);
                     for (int i = 0; ok && filesHere && i < files.Count(); ++i) {
                         const TFileRecord& file = files.GetItem(i);
                         const std::string& path = file.Path; // the listing gives the file's full path
                         if (!Exists(path))
                             continue;
                         fileItems->push_back({file.FileId(), false, path});
                         names->push_back(QString::fromStdString(file.FileName()));
                     }
                     QString fullPath;
                     // The top level has no directory record, so the lookup is made for real
                     // folders; without a record the path stays empty and Loaded keeps the label.
                     if (folderId > 0)
                         if (const auto info = FetchDirectoryInfo(folderId))
                             fullPath = QString::fromStdString(info->Fullpath);
                     return [this, generation, folderId, folderItems, fileItems, names, ok, fullPath] {
                         Loaded(generation, folderId, *folderItems, *fileItems, *names, ok, fullPath);
                     };
                 });
}

// Applies a worker's result to the widgets. An outdated result returns before loading_ is cleared,
// so the page still counts as loading until the newest one arrives.
void TManageSharesFra::Loaded(int generation, std::int32_t folderId, std::vector<TListData> folders,
                              std::vector<TListData> files, std::vector<QString> names, bool ok,
                              QString fullPath) {
    if (generation != generation_)
        return; // a newer listing is on its way
    loading_ = false;
    // On a failed read the list, currentFolder_ and the label stay as they are.
    if (!ok)
        return;
    list_->clear();
    std::size_t n = 0;
    // The counter n runs on from the folders to the files: with 2 folders and 3 files, the files
    // take names 2 to 4.
    auto add = [&](const TListData& entry) {
        auto* item = new QListWidgetItem(names[n++], list_);
        const int icon = entry.IsFolder ? TSystemImageTable::kFolderIndex
                                        : TSystemImageTable::Instance().IndexOfFileName(item->text());
        item->setIcon(TSystemImageTable::Instance().Icon(icon));
        item->setData(kDataRole + 1, entry.EntityId);
        item->setData(kDataRole + 2, entry.IsFolder);
        item->setData(kDataRole + 3, QString::fromStdString(entry.Path));
        item->setToolTip(QString::fromStdString(entry.Path));
    };
    for (const TListData& entry : folders)
        add(entry);
    for (const TListData& entry : files)
        add(entry);
    currentFolder_ = folderId;
    // The items the panel's marks referred to have been replaced, so the panel starts afresh.
    friends_->Reset();
    // At the top level the label set by ChooseUser or GoBack stays.
    if (folderId > 0 && !fullPath.isEmpty())
        SetPathLabel(fullPath);
}

// pathText_ keeps the full text, because the label may hold a shortened one and OpenItem needs the
// full text for the label stack.
void TManageSharesFra::SetPathLabel(const QString& text) {
    pathText_ = text;
    path_->setText(PathLabelText(text, std::max(path_->width(), 300)));
    path_->setToolTip(text);
}

// A width of 300 allows 50 characters: a text of 50 is kept whole, one of 51 becomes its first 47
// and three dots. The clamp to 0 matters for tiny widths, since left() with a negative count
// returns the whole text.
QString TManageSharesFra::PathLabelText(const QString& path, int labelWidth) {
    const QString text = path.isEmpty() ? tr("All shared files") : path;
    const int max = labelWidth / 6;
    if (text.size() > max)
        return text.left(std::max(0, max - 3)) + "...";
    return text;
}

void TManageSharesFra::OpenItem(QListWidgetItem* item) {
    if (item == nullptr)
        return;
    if (item->data(kDataRole + 2).toBool()) {
        // The label must be saved before the listing starts, as Loaded replaces it with the path
        // of the folder entered.
        labelStack_.push_back(pathText_);
        folderStack_.push_back(item->data(kDataRole + 1).toInt());
        ShowFolder(folderStack_.back());
    } else {
        SelectionChanged();
    }
}

// With folders {0, 7, 12} and labels {"All files", "/a"}, this drops 12, puts "/a" back on the
// label and lists folder 7. At the top level it does nothing.
void TManageSharesFra::GoBack() {
    if (folderStack_.size() <= 1)
        return;
    folderStack_.pop_back();
    if (!labelStack_.empty()) {
        SetPathLabel(labelStack_.back());
        labelStack_.pop_back();
    }
    ShowFolder(folderStack_.back());
}

void TManageSharesFra::DeleteSelected() {
    // "All my friends" has no friend's own grant to remove.
    if (currentUser_.isEmpty())
        return;
    // Paths and flags are copied out of the items here, because the worker must not touch widgets
    // and the items may be replaced meanwhile.
    std::vector<std::pair<std::string, bool>> targets;
    for (QListWidgetItem* item : list_->selectedItems())
        targets.emplace_back(item->data(kDataRole + 3).toString().toStdString(),
                             item->data(kDataRole + 2).toBool());
    if (targets.empty())
        return;
    const std::string user = currentUser_.toStdString();
    loading_ = true;
    RunForWindow(this, "TManageSharesFra.DeleteSelected", [this, targets, user]() -> std::function<void()> {
        // A folder is passed with a closing slash, so "/a/docs" goes as "/a/docs/", while a file's
        // path goes unchanged.
        for (const auto& [path, folder] : targets)
            RemoveUserShare(folder ? path + "/" : path, user, folder);
        // The re-read waits until the removals are done and uses the folder current at that
        // moment. It also leads to Loaded, which clears loading_.
        return [this] { ShowFolder(currentFolder_); };
    });
}

void TManageSharesFra::SelectionChanged() {
    std::vector<std::string> paths;
    for (QListWidgetItem* item : list_->selectedItems())
        paths.push_back(item->data(kDataRole + 3).toString().toStdString());
    // Sorting makes the result independent of the order in which items were selected. With nothing
    // selected the panel gets an empty list.
    std::sort(paths.begin(), paths.end());
    friends_->SelectPaths(paths);
}

void TManageSharesFra::ShowMenu(const QPoint& at) {
    QMenu menu(this);
    QAction* open = menu.addAction(tr("Open"));
    open->setObjectName("MSOpen1");
    QAction* container = menu.addAction(tr("Open containing folder"));
    container->setObjectName("MSOpencontainingfolder1");
    // The menu acts on the current item alone, even when several are selected. An item can be
    // current without being selected, so both are tested.
    QListWidgetItem* item = list_->currentItem();
    const bool selected = item != nullptr && item->isSelected();
    open->setEnabled(selected);
    container->setEnabled(selected);
    // The position is relative to the viewport. The menu opens 10 pixels up and left of it: a
    // click at (50, 40) opens it at (40, 30).
    QAction* chosen = menu.exec(list_->viewport()->mapToGlobal(at - QPoint(10, 10)));
    if (chosen == nullptr || !selected)
        return;
    const std::string path = item->data(kDataRole + 3).toString().toStdString();
    const bool folder = item->data(kDataRole + 2).toBool();
    // A folder is entered within the list; the code below handles files and the containing folder
    // of either kind.
    if (chosen == open && folder) {
        OpenItem(item);
        return;
    }
    const std::string target = chosen == open ? path : ShareFolderOf(path);
    if (!OpenWithProgram(target, false, ""))
        ShowInfoMessage(tr("Unable to open selection").toStdString());
}

// The handled keys return without the base call, which would pass the event on to the parent.
// Enter with no current item hands OpenItem a null pointer, which it ignores.
void TManageSharesFra::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Backspace:
        GoBack();
        return;
    case Qt::Key_Delete:
        DeleteSelected();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OpenItem(list_->currentItem());
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
