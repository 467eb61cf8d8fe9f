#pragma once

#include "desktop/find/friendshare.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstdint>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

// "Browsing a friend's files": the friend's shared folders and files, listed through the remote
// file-share pool from a sub-path down, with sizes, kinds and thumbnails of pictures and videos.
// One window
// per friend; listings and thumbnails come from workers and are dropped when the window moved on
// (another folder) or closed.
class TBrowseFriendFrm : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TBrowseFriendFrm)
  public:
    explicit TBrowseFriendFrm(const QString& userId, QWidget* parent = nullptr);
    ~TBrowseFriendFrm() override;

    const QString& UserId() const { return userId_; }
    // Goes to the folder names below the top of the friend's share (empty: the top).
    void OpenPath(const std::vector<std::string>& folders);
    // Into a listed folder, and one level up.
    void OpenFolder(std::int32_t folderId, const QString& name);
    void GoUp();
    // The folder names from the top to the folder shown.
    QStringList CurrentPath() const;
    bool Loading() const { return loading_; }
    const TRemoteListing& Listing() const { return listing_; }
    // The listed files with a thumbnail so far (by file id).
    int ThumbnailCount() const { return thumbnails_; }
    // Lists what a load brought (a listing that is not Ok keeps the one shown) below the folder
    // shown, and asks the friend for the thumbnails of its pictures and videos.
    void Show(const TRemoteListing& listing);

    // Downloads the selected files into a folder (asked of the user unless one was set) through the
    // download manager, one request for the friend.
    void DownloadSelected();
    // Opens the selected file: audio, video and documents stream through the local server, other
    // files are fetched into the temporary folder under a name of ours and opened from there.
    void OpenSelected();
    // Where downloads go without asking (tests; an empty folder asks).
    void SetDownloadFolder(const QString& folder) { downloadFolder_ = folder; }

  private:
    void Load(std::vector<std::int32_t> ids, std::vector<QString> names, bool walk,
              std::vector<std::string> folders);
    void FetchThumbnails();
    void UpdateButtons();
    std::vector<const TRemoteFile*> SelectedFiles() const;

    QString userId_;
    QLabel* labelPath_ = nullptr;
    QLabel* labelStatus_ = nullptr;
    QToolButton* btnUp_ = nullptr;
    QTreeWidget* listFiles_ = nullptr;
    QPushButton* btnOpen_ = nullptr;
    QPushButton* btnDownload_ = nullptr;
    QString downloadFolder_;
    QString lastFolder_;

    std::vector<std::int32_t> folderIds_;
    std::vector<QString> folderNames_;
    TRemoteListing listing_;
    bool loading_ = false;
    int generation_ = 0;
    int thumbnails_ = 0;
};

// Opens the friends' folder at "\" + user id + "\" + folder names: the browse window of that
// friend (made once, then brought to the front and moved to the path). False for a path without
// a user id or with "." or ".." in it. The friend is always named by user id.
bool BrowseShellFolder(const std::string& subPath, QWidget* parentWindow = nullptr);
// The same for a user id and a sub-path below his share ("" for the top).
bool BrowseFriend(const QString& userId, const QString& subPath = QString());
// The browse window open for a friend, or nullptr.
TBrowseFriendFrm* FindBrowseWindow(const QString& userId);
// Closes and frees every browse window (program end; tests).
void FreeBrowseWindows();
