/*
 * Shows the content of one folder through a chain of models: QFileSystemModel reads the disk,
 * TQVShellListModel filters, sorts and adds thumbnails, and an icon view and a details view
 * display the result. Both views share one selection model, so the current item survives a change
 * of style. FPath is the folder shown and changes only in SetPath, which moves both views and then
 * tells the owner through OnPathChanged. View indexes belong to the proxy and must be mapped to
 * the source before the file model is asked about them.
 */
#include "desktop/dialogs/qvshelllistview.h"

#include "desktop/dialogs/qvshelltreeview.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QImageReader>
#include <QListView>
#include <QPointer>
#include <QSet>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

// The list's model over the file system: the program's listing rule, folders before files, and
// pictures drawn from their own content while thumbnails are on.
class TQVShellListModel : public TQVShellItemFilter {
  public:
    explicit TQVShellListModel(QObject* parent) : TQVShellItemFilter(parent) {}

    void SetThumbnails(bool on) {
        FThumbnails = on;
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, 0), {Qt::DecorationRole});
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (role == Qt::DecorationRole && FThumbnails && index.column() == 0) {
            const auto* files = static_cast<QFileSystemModel*>(sourceModel());
            const QModelIndex source = mapToSource(index);
            if (!files->isDir(source)) {
                const QIcon thumbnail = Thumbnail(files->filePath(source));
                // A null icon means the picture is still being read or could not be read; the
                // file's own icon below serves for both.
                if (!thumbnail.isNull())
                    return thumbnail;
            }
        }
        return TQVShellItemFilter::data(index, role);
    }

  protected:
    // Both indexes come from the source model, so they need no mapping. A folder "b" sorts before
    // a file "A.txt", and "a.txt" before "B.txt". Folders come first only in ascending order; a
    // descending sort would put them last.
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override {
        const auto* files = static_cast<QFileSystemModel*>(sourceModel());
        const bool leftDir = files->isDir(left);
        if (leftDir != files->isDir(right))
            return leftDir;
        return files->fileName(left).compare(files->fileName(right), Qt::CaseInsensitive) < 0;
    }

  private:
    // A picture scaled into the thumbnail square. It is read on a worker of the thread pool (a
    // large picture or a slow disk never holds the window up); until it is there the file's own
    // icon shows. A result for a model that has gone is dropped.
    QIcon Thumbnail(const QString& path) const {
        // A picture that failed to load is stored as a null icon, so it is found here and not read
        // again.
        if (const auto found = FCache.constFind(path); found != FCache.constEnd())
            return *found;
        // Views ask for the icon at every repaint; without this set each request would start
        // another read of the same file.
        if (FPending.contains(path))
            return {};
        FPending.insert(path);
        // The worker only carries this pointer along and never looks through it. The cast is
        // needed because data() is const while the result changes the model.
        QPointer<TQVShellListModel> self(const_cast<TQVShellListModel*>(this));
        QThreadPool::globalInstance()->start([self, path] {
            // The worker uses QImage, since QPixmap belongs to the GUI thread; ThumbnailRead does
            // the conversion there.
            QImage image;
            QImageReader reader(path);
            if (reader.canRead()) {
                QSize size = reader.size();
                // Larger pictures are scaled while being read, which saves memory: 4000x3000
                // becomes 96x72. A 64x48 picture keeps its size, and one whose size is not known
                // beforehand is read in full.
                if (size.isValid() && (size.width() > kSize || size.height() > kSize))
                    reader.setScaledSize(size.scaled(kSize, kSize, Qt::KeepAspectRatio));
                image = reader.read();
            }
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr)
                return;
            // The queued call runs on the application's thread, where the model lives, so the
            // model cannot be deleted between the test of self and the call.
            QMetaObject::invokeMethod(
                app,
                [self, path, image] {
                    if (self)
                        self->ThumbnailRead(path, image);
                },
                Qt::QueuedConnection);
        });
        return {};
    }

    void ThumbnailRead(const QString& path, const QImage& image) {
        FPending.remove(path);
        FCache.insert(path, image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image)));
        const auto* files = static_cast<QFileSystemModel*>(sourceModel());
        // The index is invalid when the file has gone or is filtered out by now. Otherwise the
        // signal makes the views ask again, and data() finds the cached icon.
        const QModelIndex changed = mapFromSource(files->index(path));
        if (changed.isValid())
            emit dataChanged(changed, changed, {Qt::DecorationRole});
    }

    static constexpr int kSize = TQVShellListView::kThumbnailSize;
    bool FThumbnails = false;
    mutable QHash<QString, QIcon> FCache;
    // Files whose read has started but not yet been delivered; mutable because the const data()
    // path adds to it.
    mutable QSet<QString> FPending;
};

TQVShellListView::TQVShellListView(QWidget* parent) : QWidget(parent) {
    FModel = new QFileSystemModel(this);
    // AllDirs exempts folders from the name filters, so a mask such as *.bmp still leaves the
    // folders to walk through.
    FModel->setFilter(QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot);
    // Files that do not match are hidden; the default would show them greyed out.
    FModel->setNameFilterDisables(false);
    // Writable so a new folder's name can be edited; nothing else opens an editor.
    FModel->setReadOnly(false);
    FProxy = new TQVShellListModel(this);
    FProxy->setSourceModel(FModel);
    // The file model loads folders in the background, so rows arrive late and have to be sorted in
    // as they come.
    FProxy->setDynamicSortFilter(true);
    FProxy->sort(0);

    FIcons = new QListView(this);
    FIcons->setObjectName("ListPart");
    FIcons->setModel(FProxy);
    FIcons->setEditTriggers(QAbstractItemView::NoEditTriggers);
    FIcons->setWrapping(true);
    FIcons->setResizeMode(QListView::Adjust);
    FIcons->setUniformItemSizes(true);
    FIcons->setWordWrap(true);
    FIcons->setTextElideMode(Qt::ElideMiddle);

    FDetails = new QTreeView(this);
    FDetails->setObjectName("DetailsPart");
    FDetails->setModel(FProxy);
    // Must follow setModel, which gives the view a selection model of its own. Sharing lets
    // CurrentSourceIndex ask FIcons whichever view is on top.
    FDetails->setSelectionModel(FIcons->selectionModel());
    FDetails->setRootIsDecorated(false);
    FDetails->setItemsExpandable(false);
    FDetails->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A click on a header must not re-sort, as a descending order would put the folders last.
    FDetails->setSortingEnabled(false);

    FStack = new QStackedWidget(this);
    FStack->addWidget(FIcons);
    FStack->addWidget(FDetails);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(FStack);

    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(FIcons), static_cast<QAbstractItemView*>(FDetails)})
        connect(view, &QAbstractItemView::activated, this,
                [this](const QModelIndex& index) { Activate(index); });
    connect(FIcons->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (OnSelectItem)
            OnSelectItem();
    });

    // These calls need the models, views and stack made above. No callback is set yet, so the
    // owner hears nothing of the first folder.
    SetViewStyle(TViewStyle::Icon);
    SetFilter(QStringLiteral("*"));
    SetPath(QDir::homePath());
}

QModelIndex TQVShellListView::RootIndex() const {
    return FProxy->mapFromSource(FModel->index(FPath));
}

// Returns an invalid index when nothing is current or the current item lies outside the shown
// folder. In the details view the current cell may be in another column, so column 0 stands for
// the row.
QModelIndex TQVShellListView::CurrentSourceIndex() const {
    const QModelIndex current = FIcons->currentIndex();
    if (!current.isValid() || current.parent() != RootIndex())
        return {};
    return FProxy->mapToSource(current.siblingAtColumn(0));
}

// The path is made absolute and clean, so "/home/ann/../bob/" becomes "/home/bob". A folder
// already shown counts as success but is not reported again.
bool TQVShellListView::SetPath(const QString& folder) {
    if (folder.isEmpty())
        return false;
    const QFileInfo info(folder);
    if (!info.isDir())
        return false;
    const QString path = QDir::cleanPath(info.absoluteFilePath());
    if (path == FPath)
        return true;
    // Set before RootIndex, which reads it.
    FPath = path;
    FModel->setRootPath(path);
    const QModelIndex root = RootIndex();
    FIcons->setRootIndex(root);
    FDetails->setRootIndex(root);
    FIcons->selectionModel()->clearSelection();
    // Fires OnSelectItem if an item was current; FPath is already the new folder by then and
    // SelectedPath returns an empty string.
    FIcons->setCurrentIndex(QModelIndex());
    if (OnPathChanged)
        OnPathChanged(FPath);
    return true;
}

bool TQVShellListView::MoveUp() {
    QDir folder(FPath);
    if (!folder.cdUp())
        return false;
    return SetPath(folder.absolutePath());
}

void TQVShellListView::SetFilter(const QString& filter) {
    QStringList masks;
    const QStringList parts = filter.split(';', Qt::SkipEmptyParts);
    // "(Images);*.bmp;..." names its masks after the first ";"; a bare "*" is a mask of its own.
    for (qsizetype i = parts.size() > 1 ? 1 : 0; i < parts.size(); ++i) {
        const QString mask = parts[i].trimmed();
        if (mask == QLatin1String("*.*") || mask == QLatin1String("*")) {
            // "*.*" would miss a name without a dot, such as README, so it becomes "*", and other
            // masks no longer matter.
            masks = {QStringLiteral("*")};
            break;
        }
        if (!mask.isEmpty() && !masks.contains(mask, Qt::CaseInsensitive))
            masks << mask;
    }
    if (masks.isEmpty())
        masks = {QStringLiteral("*")};
    FModel->setNameFilters(masks);
}

QStringList TQVShellListView::NameFilters() const {
    return FModel->nameFilters();
}

void TQVShellListView::SetViewStyle(TViewStyle style) {
    FStyle = style;
    if (style == TViewStyle::Report) {
        FStack->setCurrentWidget(FDetails);
        return;
    }
    FStack->setCurrentWidget(FIcons);
    if (style == TViewStyle::List) {
        FIcons->setViewMode(QListView::ListMode);
        FIcons->setFlow(QListView::TopToBottom);
        FIcons->setIconSize(QSize(16, 16));
        FIcons->setGridSize(QSize());
    } else {
        FIcons->setViewMode(QListView::IconMode);
        // Icon mode otherwise lets the user drag items to new positions.
        FIcons->setMovement(QListView::Static);
        const int size = FThumbnails ? kThumbnailSize : 32;
        FIcons->setIconSize(QSize(size, size));
        // Room for a name of about 16 characters on up to three lines, from the font: names wrap
        // rather than being cut after a few letters.
        const QFontMetrics metrics(FIcons->font());
        // With characters 7 pixels wide, 32 pixel icons get max(80, 112) = 112 and thumbnails
        // max(144, 112) = 144. The font is read at this call, so a later font change needs another
        // one.
        const int width = std::max(size + 48, metrics.averageCharWidth() * 16);
        FIcons->setGridSize(QSize(width, size + 3 * metrics.lineSpacing() + 12));
    }
}

void TQVShellListView::SetThumbnails(bool on) {
    // Stored before SetViewStyle runs, which reads it for the icon and grid size. Turning
    // thumbnails off keeps the current style.
    FThumbnails = on;
    FProxy->SetThumbnails(on);
    if (on)
        FStyle = TViewStyle::Icon;
    SetViewStyle(FStyle);
}

QString TQVShellListView::SelectedPath() const {
    const QModelIndex source = CurrentSourceIndex();
    return source.isValid() ? FModel->filePath(source) : QString();
}

QString TQVShellListView::SelectedCaption() const {
    const QModelIndex source = CurrentSourceIndex();
    return source.isValid() ? FModel->fileName(source) : QString();
}

bool TQVShellListView::SelectedIsFolder() const {
    const QModelIndex source = CurrentSourceIndex();
    return source.isValid() && FModel->isDir(source);
}

// The caption must match exactly, case included. Only rows already loaded are searched, so an item
// may be missed right after SetPath.
bool TQVShellListView::SelectItem(const QString& caption) {
    const QModelIndex root = RootIndex();
    for (int row = 0; row < FProxy->rowCount(root); ++row) {
        const QModelIndex index = FProxy->index(row, 0, root);
        if (index.data().toString() == caption) {
            FIcons->setCurrentIndex(index);
            return true;
        }
    }
    return false;
}

QString TQVShellListView::CreateFolder(const QString& name) {
    const QDir folder(FPath);
    QString unique = name;
    // If "New Folder" exists, "New Folder (2)" is tried, then (3), up to (999). The test after the
    // loop catches the case where even that is taken.
    for (int n = 2; folder.exists(unique) && n < 1000; ++n)
        unique = QStringLiteral("%1 (%2)").arg(name).arg(n);
    if (folder.exists(unique))
        return {};
    const QModelIndex made = FModel->mkdir(FModel->index(FPath), unique);
    if (!made.isValid())
        return {};
    const QModelIndex index = FProxy->mapFromSource(made);
    // The index is invalid if the proxy hides the new folder; the folder exists all the same and
    // its path is returned.
    if (index.isValid()) {
        CurrentView()->setCurrentIndex(index);
        // An explicit edit() works although the views have no edit triggers. The returned path
        // holds the name from before this edit.
        CurrentView()->edit(index);
    }
    return folder.filePath(unique);
}

QStringList TQVShellListView::Items() const {
    QStringList items;
    const QModelIndex root = RootIndex();
    for (int row = 0; row < FProxy->rowCount(root); ++row)
        items << FProxy->index(row, 0, root).data().toString();
    return items;
}

QAbstractItemView* TQVShellListView::CurrentView() const {
    return FStyle == TViewStyle::Report ? static_cast<QAbstractItemView*>(FDetails) : FIcons;
}

void TQVShellListView::Activate(const QModelIndex& index) {
    // Opening a folder item goes into it; files are only picked, never started from here.
    const QModelIndex source = FProxy->mapToSource(index.siblingAtColumn(0));
    if (FModel->isDir(source))
        SetPath(FModel->filePath(source));
}
