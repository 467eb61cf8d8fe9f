/*
 * Shows the file system's folders as a tree, with a name filter between the file model and the
 * view. The view's indexes belong to FFilter, so path lookups map between it and FModel in one
 * direction or the other.
 */
#include "desktop/dialogs/qvshelltreeview.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>

TQVShellItemFilter::TQVShellItemFilter(QObject* parent) : QSortFilterProxyModel(parent) {}

bool TQVShellItemFilter::IsListed(const QString& displayName) {
    return displayName.toUpper() != QLatin1String("QUORVEL FRIENDS");
}

bool TQVShellItemFilter::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    return IsListed(sourceModel()->data(index, Qt::DisplayRole).toString());
}

TQVShellTreeView::TQVShellTreeView(QWidget* parent) : QTreeView(parent) {
    FModel = new QFileSystemModel(this);
    FModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    FFilter = new TQVShellItemFilter(this);
    FFilter->setSourceModel(FModel);
    setModel(FFilter);
    setHeaderHidden(true);
    // Leaves only the name column; the others hold size, type and date.
    for (int column = 1; column < FModel->columnCount(); ++column)
        hideColumn(column);
    SetRoot(QString::fromLatin1(kDesktopRoot));
}

void TQVShellTreeView::SetRoot(const QString& root) {
    FRoot = root;
    // kDesktopRoot is a keyword, not a path, and stands for the file system's root here, "/" on
    // Unix.
    const QString folder = root == QLatin1String(kDesktopRoot) ? QDir::rootPath() : root;
    FModel->setRootPath(folder);
    setRootIndex(FFilter->mapFromSource(FModel->index(folder)));
}

bool TQVShellTreeView::SelectFolder(const QString& path) {
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return false;
    const QModelIndex source = FModel->index(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    const QModelIndex index = FFilter->mapFromSource(source);
    // Invalid when the filter hides the folder or one above it; the current item then stays
    // unchanged.
    if (!index.isValid())
        return false;
    setCurrentIndex(index);
    scrollTo(index);
    return true;
}

QString TQVShellTreeView::SelectedFolder() const {
    return FModel->filePath(FFilter->mapToSource(currentIndex()));
}
