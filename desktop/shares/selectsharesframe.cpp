/*
 * Browses the local disk and passes the selected files and folders to the friends panel, where
 * they can be shared. Typed paths, the folder tree, activated folders and Up go through
 * ShowFolder, which checks the folder, and then through FolderChanged, which moves the list, the
 * path box and the history together. Back calls FolderChanged directly with a folder from the
 * history. The list's root index is the record of the current folder. A change of selection is
 * reduced to shareable paths before the panel sees it.
 */
#include "desktop/shares/selectsharesframe.h"

#include "desktop/controls/themeicon.h"
#include "desktop/downloads/newsystemimages.h"
#include "desktop/friends/friendschecktreeview.h"
#include "desktop/shares/sharesfriendspanel.h"

#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QSplitter>
#include <QStandardPaths>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace {

// The share page's entries by their kind: the shared table of type icons (the icon theme, else
// our own pictures), a folder's for folders. Drawn on the GUI thread; the model's own icons come
// from the desktop's theme alone, and none where it has none.
class TKindIconDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

  protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        // The view's icon size: the base shrinks it to the model's own icon, which may draw
        // nothing at all (a theme whose only picture is one Qt cannot read), leaving no room.
        const QSize wanted = option->decorationSize;
        QStyledItemDelegate::initStyleOption(option, index);
        const auto* model = qobject_cast<const QFileSystemModel*>(index.model());
        // Other columns, and models of another class, keep what the base has set up.
        if (model == nullptr || index.column() != 0)
            return;
        TSystemImageTable& table = TSystemImageTable::Instance();
        const int kind = model->isDir(index) ? TSystemImageTable::kFolderIndex
                                             : table.IndexOfFileName(model->fileName(index));
        // Icons are kept by kind, so the table is asked once for each kind rather than at each
        // drawing. The cache is mutable because this method is const.
        auto found = icons_.find(kind);
        if (found == icons_.end())
            found = icons_.insert(kind, table.Icon(kind));
        option->icon = *found;
        // The base sets this flag when the model supplies an icon; without it the icon chosen here
        // would not be drawn.
        option->features |= QStyleOptionViewItem::HasDecoration;
        // An unset or empty size from the view is not restored; the base's size then stands.
        if (wanted.isValid() && !wanted.isEmpty())
            option->decorationSize = wanted;
    }

  private:
    mutable QHash<int, QIcon> icons_;
};

// The parent owns the button; the caller still has to put it into a layout and connect it.
QToolButton* MakeTool(QWidget* parent, const char* name, const char* icon, const QString& tip) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    // The theme's picture, or ours (or the style's folder): never a blank button.
    const QString iconName = QString::fromLatin1(icon);
    button->setIcon(iconName == "folder"
                        ? ThemeIcon(iconName, button->style()->standardIcon(QStyle::SP_DirIcon))
                        : ThemeIcon(iconName));
    button->setToolTip(tip);
    button->setAutoRaise(true);
    return button;
}

// The reported desktop path may be empty or name a folder that does not exist; in both cases
// isDir() is false and the home folder is used.
QString DesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    return QFileInfo(desktop).isDir() ? desktop : QDir::homePath();
}

} // namespace

// Each entry pairs a menu text with a list split at ";": a caption first, then the masks. "Show
// All Files" must stay first, since the constructor applies index 0. The texts are only marked for
// translation here and translated when the combo is filled. Neighbouring literals are joined, so a
// mask may be cut across two of them: ";*" and ".qxd;" give "*.qxd".
const std::vector<std::pair<const char*, const char*>>& TSelectSharesFra::FileTypes() {
    static const std::vector<std::pair<const char*, const char*>> types = {
        {QT_TRANSLATE_NOOP("TSelectSharesFra", "Show All Files"), "(*.*);*.*"},
        {QT_TRANSLATE_NOOP("TSelectSharesFra", "Show Image Files"),
         "(Images);*.bmp;*.eps;*.gif;*.jpg;*.pcx;*.pdd;*.pict;*.png;*.psd;*.tif;*.tiff"},
        {QT_TRANSLATE_NOOP("TSelectSharesFra", "Show Documents"),
         "(Documents);*.ans;*.doc;*.dot;*.dyn;*.htm;*.html;*.ind;*.indd;*.mdb;*.mde;*.mpp;*.pdf;*.pps;*.ppt;*"
         ".qxd;"
         "*.rtf;*.vcs;*.rtf;*.vcs;*.txt;*.wpd;*.xls"},
        {QT_TRANSLATE_NOOP("TSelectSharesFra", "Show Audio Files"),
         "(Audio);*.aac;*.aif;*.mid;*.mp2;*.mp3;*.ogg;*.qt;*.ram;*.ra;*.sng;*.wav;*.wma"},
        {QT_TRANSLATE_NOOP("TSelectSharesFra", "Show Video Files"),
         "(Video);*.avi;*.mov;*.mpg;*.mpeg;*.ogm;*.wmv"},
        {QT_TRANSLATE_NOOP("TSelectSharesFra", "Show Archives"),
         "(Archive);*.ace;*.arc;*.arj;*.bh;*.cab;*.gz;*.jar;*.lha;*.lzh;*.rar;*.tar;*.tgz;*.uue;*.war;*.xxe;*"
         ".z;*.zip;"
         "*.zoo"},
    };
    return types;
}

TSelectSharesFra::TSelectSharesFra(QWidget* parent) : QWidget(parent) {
    setObjectName("SelectSharesFra1");
    auto* layout = new QHBoxLayout(this);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter);

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QHBoxLayout;
    back_ = MakeTool(left, "SSbtnBack", "go-previous", tr("Back"));
    up_ = MakeTool(left, "SSbtnUp", "go-up", tr("Up"));
    path_ = new QComboBox(left);
    path_->setObjectName("SSComboboxPath");
    path_->setEditable(true);
    // Typed text is not added to the box by itself; FolderChanged adds folders once they have been
    // checked.
    path_->setInsertPolicy(QComboBox::NoInsert);
    path_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* view = MakeTool(left, "SSbtnView", "view-list-icons", tr("Views"));
    view->setPopupMode(QToolButton::InstantPopup);
    auto* views = new QMenu(view);
    const char* viewNames[] = {"SSLargeIcons1", "SSDetails1", "SSThumbnails1"};
    const QString viewTexts[] = {tr("Large Icons"), tr("Details"), tr("Thumbnails")};
    for (int i = 0; i < 3; ++i) {
        QAction* action = views->addAction(viewTexts[i]);
        action->setObjectName(viewNames[i]);
        connect(action, &QAction::triggered, this, [this, i] { SetView(i); });
    }
    view->setMenu(views);
    bar->addWidget(back_);
    bar->addWidget(up_);
    bar->addWidget(path_, 1);
    auto* drop = MakeTool(left, "SSbtnFolders", "folder", tr("Folders"));
    bar->addWidget(drop);
    // The drop-down folder tree: a pop-up below the path box that closes when it loses focus.
    folderModel_ = new QFileSystemModel(this);
    folderModel_->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
    // An empty root path makes the model cover the whole file system, so the tree can reach
    // folders outside the current one.
    folderModel_->setRootPath(QString());
    folders_ = new QTreeView(this);
    folders_->setObjectName("SSDirTreeSelectFolder");
    folders_->setWindowFlags(Qt::Popup);
    folders_->setModel(folderModel_);
    folders_->setHeaderHidden(true);
    // Column 0 holds the name; the others, such as size and date, have no place in a folder
    // picker.
    for (int column = 1; column < folderModel_->columnCount(); ++column)
        folders_->hideColumn(column);
    folders_->hide();
    connect(drop, &QToolButton::clicked, this, [this] { ShowFolderTree(); });
    // The popup is closed first, then the clicked folder is taken from the tree's own model as a
    // path, since the list uses a different model.
    connect(folders_, &QTreeView::clicked, this, [this](const QModelIndex& index) {
        folders_->hide();
        ShowFolder(folderModel_->filePath(index));
    });
    bar->addWidget(view);
    leftLayout->addLayout(bar);

    model_ = new QFileSystemModel(this);

    // AllDirs exempts folders from the name filters, so one can still walk through folders while,
    // say, "*.png" is in force.
    model_->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::AllDirs);
    // Files that do not match the filter are hidden instead of being shown greyed out.
    model_->setNameFilterDisables(false);
    model_->setRootPath(QString());
    list_ = new QListView(left);
    list_->setObjectName("SSlistviewExplorer");
    list_->setModel(model_);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setDragDropMode(QAbstractItemView::NoDragDrop);
    list_->setAcceptDrops(false);
    list_->setResizeMode(QListView::Adjust);
    // Every entry with its kind's icon, so folders stand out from files.
    list_->setItemDelegate(new TKindIconDelegate(list_));
    leftLayout->addWidget(list_, 1);

    auto* filterBar = new QHBoxLayout;
    auto* filterLabel = new QLabel(tr("Filter by:"), left);
    fileType_ = new QComboBox(left);
    fileType_->setObjectName("SScomboFileType");
    // The translated text is shown and the mask list is stored as the item's data, where
    // SetFileType reads it.
    for (const auto& [text, masks] : FileTypes())
        fileType_->addItem(tr(text), QString(masks));
    filterBar->addWidget(filterLabel);
    filterBar->addWidget(fileType_, 1);
    leftLayout->addLayout(filterBar);

    friends_ = new TSharesFriendsPanel({"SSpnlFriends", "SSqvContacts", "SSeditFilter", "SSbtnSelectAll",
                                        "SSbtnApplyChanges", "SSswitchImage2", "SSThrobber"},
                                       splitter);
    friends_->OnSharingChanged = [] {}; // the list shows the disk, which the run does not change
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);

    // The selection model is created by setModel, so this connection must come after that call;
    // setting another model later would need a new connection.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { SelectionChanged(); });
    // Activating a file does nothing here; files are selected, not opened.
    connect(list_, &QListView::activated, this, [this](const QModelIndex& index) {
        if (model_->isDir(index))
            ShowFolder(model_->filePath(index));
    });
    // A path that is not a folder is replaced by the current one, and the list gets the focus
    // either way.
    connect(path_->lineEdit(), &QLineEdit::returnPressed, this, [this] {
        if (!ShowFolder(path_->currentText()))
            path_->setEditText(Folder());
        list_->setFocus();
    });
    connect(path_, qOverload<int>(&QComboBox::activated), this,
            [this](int index) { ShowFolder(path_->itemText(index)); });
    connect(back_, &QToolButton::clicked, this, [this] {
        // The last history entry is the folder on view, so going back takes two. From {A, B, C} it
        // drops C and shows B, leaving {A, B}.
        if (history_.size() < 2)
            return;
        history_.pop_back();
        const QString previous = history_.back();
        FolderChanged(previous, false);
    });
    connect(up_, &QToolButton::clicked, this, [this] {
        QDir dir(Folder());
        // At the root cdUp() fails and nothing happens. Going up is recorded as a new visit, so
        // Back returns to the folder below.
        if (dir.cdUp())
            ShowFolder(dir.absolutePath());
    });
    connect(fileType_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int i) { SetFileType(i); });
    // The combo was filled before its signal was connected, so the first filter has to be applied
    // by hand.
    SetFileType(0);
    SetView(1); // one entry a line, folders told from files by their icons
    ShowFolder(DesktopFolder());
}

// An empty text, a missing path or a file gives false and leaves the page as it was. A relative
// path such as "docs" is resolved against the working directory and stored in absolute form.
bool TSelectSharesFra::ShowFolder(const QString& folder) {
    const QFileInfo info(folder);
    if (folder.isEmpty() || !info.isDir())
        return false;
    FolderChanged(info.absoluteFilePath(), true);
    return true;
}

void TSelectSharesFra::FolderChanged(const QString& folder, bool remember) {
    // Showing the same folder twice in a row adds one entry, so Back has no step that seems to do
    // nothing.
    if (remember && (history_.empty() || history_.back() != folder))
        history_.push_back(folder);
    list_->setRootIndex(model_->index(folder));
    // The old selection belongs to the folder being left. Clearing it runs SelectionChanged if
    // something was selected, which is why the panel is reset after it.
    list_->clearSelection();
    // New folders go to the top of the box; one already there keeps its place. The text is set
    // last, so the box names the current folder in both cases.
    if (path_->findText(folder) < 0)
        path_->insertItem(0, folder);
    path_->setEditText(folder);
    friends_->Reset();
}

void TSelectSharesFra::ShowFolderTree() {
    // The index is looked up in the tree's model by path, because an index from the list's model
    // is not valid there.
    const QModelIndex current = folderModel_->index(Folder());
    folders_->setCurrentIndex(current);
    folders_->scrollTo(current);
    // A popup is placed in screen coordinates, hence the mapping of the box's lower left corner.
    // The height is half the page but at least 300: a page 800 high gives 400, one of 500 gives
    // 300.
    const QPoint below = path_->mapToGlobal(QPoint(0, path_->height()));
    folders_->setGeometry(below.x(), below.y(), std::max(path_->width(), 300), std::max(300, height() / 2));
    folders_->show();
    folders_->setFocus();
}

// Read from the view itself, so there is no second copy of the current folder to keep in step.
QString TSelectSharesFra::Folder() const {
    return model_->filePath(list_->rootIndex());
}

// The comparison uses the absolute form that ShowFolder stores. If the page is already there, the
// selection and the panel are left untouched.
void TSelectSharesFra::ReturnHome() {
    const QString home = QFileInfo(DesktopFolder()).absoluteFilePath();
    if (Folder() != home)
        ShowFolder(home);
}

// The folder shown is the parent of the first path: "/a/b/c.txt" shows "/a/b", and a folder "/a/b"
// is selected within "/a", not entered. The other paths are expected to lie in the same folder.
void TSelectSharesFra::SelectPaths(const std::vector<std::string>& paths) {
    if (paths.empty())
        return;
    const QFileInfo first(QString::fromStdString(paths.front()));
    // This must come before the selecting, because changing the folder clears the selection.
    ShowFolder(first.absolutePath());
    for (const std::string& path : paths) {
        const QModelIndex index = model_->index(QString::fromStdString(path));
        if (index.isValid())
            list_->selectionModel()->select(index, QItemSelectionModel::Select);
    }
}

// Turns the selection into sorted, cleaned paths. The result is empty when nothing is selected or
// when the selection consists of shortcuts.
std::vector<std::string> TSelectSharesFra::ShareablePaths() const {
    std::vector<std::string> paths;
    for (const QModelIndex& index : list_->selectionModel()->selectedIndexes()) {
        const QString path = model_->filePath(index);
        const QFileInfo info(path);
        // Links and ".lnk" files are shortcuts, not files to share.
        if (info.isSymLink() || path.endsWith(".lnk", Qt::CaseInsensitive))
            continue;
        // Leaves out entries such as sockets and devices, and those that have vanished from the
        // disk since they were listed.
        if (info.isFile() || info.isDir())
            paths.push_back(QDir::cleanPath(path).toStdString());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

void TSelectSharesFra::SelectionChanged() {
    friends_->SelectPaths(ShareablePaths());
}

// "(Video);*.avi;*.mov" splits into three parts; the caption is dropped and "*.avi" and "*.mov"
// become the filters.
void TSelectSharesFra::SetFileType(int index) {
    const QStringList parts = fileType_->itemData(index).toString().split(';', Qt::SkipEmptyParts);
    QStringList masks;
    for (int i = 1; i < parts.size(); ++i) // the first part is the entry's own caption
        masks << (parts[i] == "*.*" ? QStringLiteral("*") : parts[i]);
    model_->setNameFilters(masks);
}

// With a style icon size of 32, the views 0, 1 and 2 use icons of 32, 16 and 64 pixels.
void TSelectSharesFra::SetView(int view) {
    const int icon = style()->pixelMetric(QStyle::PM_IconViewIconSize);
    switch (view) {
    case 0: // large icons
        list_->setViewMode(QListView::IconMode);
        list_->setIconSize({icon, icon});
        break;
    case 1: // details: one entry a line
        list_->setViewMode(QListView::ListMode);
        list_->setFlow(QListView::TopToBottom);
        list_->setWrapping(false);
        list_->setIconSize({icon / 2, icon / 2});
        break;
    default: // thumbnails
        list_->setViewMode(QListView::IconMode);
        list_->setIconSize({icon * 2, icon * 2});
        break;
    }
    // The focus goes back to the list, so the keyboard works on the entries right after a view is
    // chosen.
    list_->setFocus();
}
