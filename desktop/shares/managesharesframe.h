#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QToolButton;
class TSharesFriendsPanel;

// The "Manage my shares" page: what is shared with one friend, or with all friends, as a list of
// shared folders and files that can be entered, opened, and unshared (Delete removes the friend's
// own grant; in "All my friends" mode there is no friend's grant to remove, so Delete is off); the
// friends panel changes who the selected items are shared with. The lists are read on a worker.
class TManageSharesFra : public QWidget {
  public:
    // What one list item stands for.
    struct TListData {
        std::int32_t EntityId = 0;
        bool IsFolder = false;
        std::string Path; // the local path (a folder's full path, a file's folder and name)
    };

    explicit TManageSharesFra(QWidget* parent);

    // Reloads the friends of the combo ("All my friends" first, then by display name).
    void LoadUsers();
    // Chooses the combo entry of a friend (empty: all friends) and shows its top level.
    bool ChooseUser(const QString& userId);
    QString CurrentUser() const { return currentUser_; }
    std::int32_t CurrentFolder() const { return currentFolder_; }
    // Shows what is shared with the current user in the folder (0: the top level).
    void ShowFolder(std::int32_t folderId);
    // Enters a folder item or refreshes the marks of a file item.
    void OpenItem(QListWidgetItem* item);
    void GoBack();
    // Unshares the selected items from the current friend.
    void DeleteSelected();
    bool Loading() const { return loading_; }
    TSharesFriendsPanel* Friends() const { return friends_; }
    QListWidget* List() const { return list_; }

    // The path label's text shortened to a width: longer than width / 6 characters gives its first
    // width / 6 - 3 characters and "...".
    static QString PathLabelText(const QString& path, int labelWidth);

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void Loaded(int generation, std::int32_t folderId, std::vector<TListData> folders,
                std::vector<TListData> files, std::vector<QString> names, bool ok, QString fullPath);
    void SelectionChanged();
    void ShowMenu(const QPoint& at);
    void SetPathLabel(const QString& text);

    QComboBox* users_;
    QLabel* path_;
    QListWidget* list_;
    QToolButton* back_;
    QToolButton* up_;
    TSharesFriendsPanel* friends_;
    std::vector<QString> userIds_;
    std::vector<std::int32_t> folderStack_{0};
    std::vector<QString> labelStack_;
    QString currentUser_;
    std::int32_t currentFolder_ = 0;
    QString pathText_;
    int generation_ = 0;
    bool loading_ = false;
};
