#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QAbstractItemView;
class QFileSystemModel;
class QListView;
class QModelIndex;
class QStackedWidget;
class QTreeView;
class TQVShellListModel;

// The shell file list of the file dialogs: the items of one folder (folders first, then the files
// its filter lets through), shown as large icons, a list, details or thumbnails. The friends'
// namespace folder is never listed.
class TQVShellListView : public QWidget {
  public:
    enum class TViewStyle { Icon, List, Report };
    static constexpr int kThumbnailSize = 96;

    explicit TQVShellListView(QWidget* parent = nullptr);

    QString Path() const { return FPath; }
    // Shows the folder; false (and no change) when it is not an existing folder.
    bool SetPath(const QString& folder);
    // One folder up; false at the top.
    bool MoveUp();

    // A filter as the file-type lists write it, "(Images);*.bmp;*.gif": the masks after the
    // first ";". A "*.*" mask matches every name, with or without a dot; masks ignore case.
    void SetFilter(const QString& filter);
    QStringList NameFilters() const;

    void SetViewStyle(TViewStyle style);
    TViewStyle ViewStyle() const { return FStyle; }
    // Thumbnail view: large icons where pictures show their own content.
    void SetThumbnails(bool on);
    bool Thumbnails() const { return FThumbnails; }

    // The current item: its full path and caption; empty when nothing is selected.
    QString SelectedPath() const;
    QString SelectedCaption() const;
    bool SelectedIsFolder() const;
    // Makes the item with this caption current; false when the list has no such item.
    bool SelectItem(const QString& caption);

    // Makes a folder of this name in the current folder ("New Folder (2)" and so on when the name
    // is taken), selects it and opens its name for editing. Its path; empty when it failed.
    QString CreateFolder(const QString& name);

    // The captions listed now, in order.
    QStringList Items() const;
    QAbstractItemView* CurrentView() const;
    QFileSystemModel* FileModel() const { return FModel; }

    std::function<void(const QString&)> OnPathChanged;
    std::function<void()> OnSelectItem;

  private:
    QModelIndex RootIndex() const;
    QModelIndex CurrentSourceIndex() const;
    void Activate(const QModelIndex& index);

    QFileSystemModel* FModel;
    TQVShellListModel* FProxy;
    QStackedWidget* FStack;
    QListView* FIcons;
    QTreeView* FDetails;
    QString FPath;
    TViewStyle FStyle = TViewStyle::Icon;
    bool FThumbnails = false;
};
