#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QComboBox;
class QFileSystemModel;
class QListView;
class QTreeView;
class QToolButton;
class TSharesFriendsPanel;

// The "Share files" page: the local disk in a list (with its folder in an editable path box, Back,
// Up, the views and the file-type filter) and, for the files and folders selected in it, the
// friends they are shared with (TSharesFriendsPanel). Shortcuts (links, ".lnk" files) cannot be
// shared: selecting only those hides the friends panel.
class TSelectSharesFra : public QWidget {
  public:
    explicit TSelectSharesFra(QWidget* parent);

    // The folder the list shows (made absolute); false when it is not a folder.
    bool ShowFolder(const QString& folder);
    QString Folder() const;
    // Shows the folder of the first path and selects every path in that folder.
    void SelectPaths(const std::vector<std::string>& paths);
    // The selected items that can be shared.
    std::vector<std::string> ShareablePaths() const;
    // Back to the user's desktop folder (the window shows again).
    void ReturnHome();
    TSharesFriendsPanel* Friends() const { return friends_; }

    // The file-type filters of the combo: entry text and the masks given to the list.
    static const std::vector<std::pair<const char*, const char*>>& FileTypes();

  private:
    void SelectionChanged();
    void SetFileType(int index);
    void SetView(int view);
    void FolderChanged(const QString& folder, bool remember);
    void ShowFolderTree();

    QListView* list_;
    QFileSystemModel* model_;
    QComboBox* path_;
    QComboBox* fileType_;
    QToolButton* back_;
    QToolButton* up_;
    QTreeView* folders_; // the drop-down folder tree below the path box
    QFileSystemModel* folderModel_;
    TSharesFriendsPanel* friends_;
    std::vector<QString> history_;
};
