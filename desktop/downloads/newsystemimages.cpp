#include "desktop/downloads/newsystemimages.h"

#include "desktop/controls/themeicon.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QPainter>

namespace {

const QString kFolderType = QStringLiteral("inode/directory");

// The icon of a type from the icon theme, by its own icon name, then its generic one; the
// style's standard file or folder icon when the theme has neither.
QIcon IconOfType(const QString& mimeType) {
    const QFileIconProvider provider;
    if (mimeType == kFolderType)
        return ThemeIcon(QStringLiteral("folder"), provider.icon(QAbstractFileIconProvider::Folder));
    const QIcon fallback =
        ThemeIcon(QStringLiteral("text-x-generic"), provider.icon(QAbstractFileIconProvider::File));
    const QMimeType type = QMimeDatabase().mimeTypeForName(mimeType);
    if (!type.isValid() || type.isDefault())
        return fallback;
    return ThemeIcon(type.iconName(), ThemeIcon(type.genericIconName(), fallback));
}

} // namespace

TSystemImageTable& TSystemImageTable::Instance() {
    static TSystemImageTable table;
    return table;
}

TSystemImageTable::TSystemImageTable() {
    IndexOfType(QStringLiteral("application/octet-stream"));
    IndexOfType(kFolderType);
}

int TSystemImageTable::IndexOfType(const QString& mimeType) {
    const std::lock_guard lock(FLock);
    if (const auto found = FIndexes.find(mimeType); found != FIndexes.end())
        return found->second;
    const int index = static_cast<int>(FTypes.size());
    FTypes.push_back(mimeType);
    FIndexes.emplace(mimeType, index);
    return index;
}

int TSystemImageTable::IndexOfFileName(const QString& fileName) {
    const QString name = QFileInfo(fileName).fileName();
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0)
        return kFileIndex; // a file without extension: a plain file, never a folder
    // A name of the extension alone: the database matches file names, not bare extensions.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(dot == 0 ? QStringLiteral("file") + name : name,
                                                           QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault())
        return kFileIndex;
    return IndexOfType(type.name());
}

int TSystemImageTable::Count() const {
    const std::lock_guard lock(FLock);
    return static_cast<int>(FTypes.size());
}

QIcon TSystemImageTable::Icon(int index) const {
    QString type;
    {
        const std::lock_guard lock(FLock);
        if (index < 0 || index >= static_cast<int>(FTypes.size()))
            return {};
        type = FTypes[static_cast<std::size_t>(index)];
    }
    return IconOfType(type);
}

int TSystemImageList::Count() const {
    return FBound ? TSystemImageTable::Instance().Count() : 0;
}

QIcon TSystemImageList::Icon(int index) const {
    return FBound ? TSystemImageTable::Instance().Icon(index) : QIcon();
}

QPixmap TSystemImageList::Pixmap(int index) const {
    const QIcon icon = Icon(index);
    if (icon.isNull())
        return {};
    // A theme may hold the icon smaller than asked: it is centred on a transparent square then.
    const QPixmap drawn = icon.pixmap(QSize(FSize, FSize), 1.0);
    QPixmap pixmap(FSize, FSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const QPixmap fitted = drawn.width() > FSize || drawn.height() > FSize
                               ? drawn.scaled(FSize, FSize, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                               : drawn;
    painter.drawPixmap((FSize - fitted.width()) / 2, (FSize - fitted.height()) / 2, fitted);
    return pixmap;
}

void TSystemImageList::Draw(QPainter& painter, int x, int y, int index) const {
    const QPixmap pixmap = Pixmap(index);
    if (!pixmap.isNull())
        painter.drawPixmap(x, y, pixmap);
}

TNewSystemImages::TNewSystemImages() {
    GetSystemImageLists(LargeImages, SmallImages);
    ExtraLargeImages.Attach();
}

int TNewSystemImages::GetIconIndex(const QString& fileName) const {
    return TSystemImageTable::Instance().IndexOfFileName(fileName);
}

void GetSystemImageLists(TSystemImageList& large, TSystemImageList& small) {
    large.Attach();
    small.Attach();
}
