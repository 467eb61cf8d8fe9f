#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>

#include <map>
#include <mutex>
#include <vector>

class QPainter;

// The program's system image list: one table of file-type icons, shared by every view and
// addressed by index. An index names a file type (a MIME type, or the folder) and stays the same
// for the life of the process; types are added as they are first asked for.
class TSystemImageTable {
  public:
    static constexpr int kFileIndex = 0;   // a file of a type nobody knows
    static constexpr int kFolderIndex = 1; // a folder

    static TSystemImageTable& Instance();

    // The index of a file name's type, from its extension alone (the file is never read); the
    // plain file's index for a name without extension (a folder's index is asked for by name,
    // kFolderIndex). Any thread.
    int IndexOfFileName(const QString& fileName);
    int Count() const;
    // The icon of an index (GUI thread); a null icon for an index not in the table.
    QIcon Icon(int index) const;

  private:
    TSystemImageTable();
    int IndexOfType(const QString& mimeType);

    mutable std::mutex FLock;
    std::vector<QString> FTypes; // index -> MIME type ("inode/directory" for the folder)
    std::map<QString, int> FIndexes;
};

// An image list of one icon size bound to the shared table: it never owns the icons, and every
// list bound to the table answers the same indexes.
class TSystemImageList {
  public:
    explicit TSystemImageList(int size) : FSize(size) {}

    // Binds the list to the shared table (the lists of a view are bound at once).
    void Attach() { FBound = true; }
    bool IsBound() const { return FBound; }

    int Width() const { return FSize; }
    int Height() const { return FSize; }
    // The number of icons: 0 while the list is not bound.
    int Count() const;
    QIcon Icon(int index) const;
    // The icon of an index drawn exactly Width x Height; a null pixmap for an unknown index or an
    // unbound list.
    QPixmap Pixmap(int index) const;
    void Draw(QPainter& painter, int x, int y, int index) const;

  private:
    int FSize;
    bool FBound = false;
};

// The views' file-type icons in 16 x 16, 32 x 32 and 48 x 48 (the result tiles).
class TNewSystemImages {
  public:
    TNewSystemImages();

    TSystemImageList SmallImages{16};
    TSystemImageList LargeImages{32};
    TSystemImageList ExtraLargeImages{48};
    // Icons of the theme scale to any size, so the 48 x 48 list is always there.
    bool HasExtraLarge = true;

    // The icon index of a file name (see TSystemImageTable::IndexOfFileName); the plain file's
    // index when the name's type cannot be told.
    int GetIconIndex(const QString& fileName) const;
};

// Binds two image lists to the shared table of file-type icons (large and small).
void GetSystemImageLists(TSystemImageList& large, TSystemImageList& small);
