#pragma once

#include "desktop/inbox/inboxrows.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTimer;
class QTreeView;
class TInboxModel;

// What the inbox asks of the rest of the program; the main window sets them. Each may be empty.
struct TInboxActions {
    // Starts a chat with the friend; false when the chat could not be started.
    std::function<bool(const QString& userId)> StartChat;
    // The Find window on the friend's whole share.
    std::function<void(const QString& userId)> FindAllFilesOf;
    // The Find window on what the friend shared since that time.
    std::function<void(const QString& userId, const QDateTime& since)> FindNewFiles;
    // The main window's messages button: whether it shows "new".
    std::function<void(bool hasNew)> SetMessagesButton;
    // The main window, to stand beside.
    std::function<QWidget*()> MainWindow;
};
void SetInboxActions(TInboxActions actions);

// The inbox: the received user messages of the message store, with reading, marking as read
// (archiving), deleting, replying (chat when the sender is on line and not away, else an offline
// message) and, for new-files notices of a friend on line, a link into the Find window. One per
// process (MessageViewerInstance). Everything the messages hold is shown as plain text.
class TMessageViewerFrm : public QDialog {
    Q_DECLARE_TR_FUNCTIONS(TMessageViewerFrm)
  public:
    explicit TMessageViewerFrm(QWidget* parent = nullptr);
    ~TMessageViewerFrm() override;

    void ShowOrFront();
    // Rebuilds the rows from the store through the filter; the number of rows.
    int Reload();
    static int StoredUnreadCount();
    // Called by the main window when it sets its messages button: reload and re-sort once shown.
    void RefreshViewer();

    const std::vector<TQVMessageData>& Rows() const { return rows_; }
    int SortColumn() const;
    bool SortAscending() const;
    // A click on a column header: the current column flips its direction, another one becomes
    // current; then reload and sort.
    void HeaderClick(int column);
    // Marks every selected unread row read (archives it).
    void MarkSelectedRead();
    // Asks, then deletes the selected messages.
    void DeleteSelected();
    void Reply();
    void SelectAll(bool select);
    // Follows the body link of the shown row (a new-files notice or message of a friend on line).
    void OpenBodyLink();
    bool BodyIsLink() const { return bodyIsLink_; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void SortRows();
    void UpdateCountLabel();
    void StoreUnread();
    void SelectionChanged();
    void ShowDetails(int row);
    void ClearDetails();
    void UpdateDeleteButton();
    std::vector<int> SelectedRows() const;
    void ReloadKeepingSort();
    // The header's rule: the last column takes the rest of the list's width, so the columns
    // always fit it (a section dragged wider leaves the last one its least width).
    void FitColumns(int resizedSection);

    QLabel* lblMessageCount_ = nullptr;
    QLineEdit* edFilter_ = nullptr;
    QTreeView* listVMessageHeaders_ = nullptr;
    TInboxModel* model_ = nullptr;
    QLabel* lblMsgFrom_ = nullptr;
    QLabel* lblMsgDate_ = nullptr;
    QLabel* lblSubject_ = nullptr;
    QLabel* lblContent_ = nullptr;
    QLabel* lblMessageId_ = nullptr;
    QPushButton* btnReply_ = nullptr;
    QPushButton* btnDelete_ = nullptr;
    QMenu* popupMessages_ = nullptr;
    QTimer* Timer1_ = nullptr;
    QTimer* ClickTimer_ = nullptr;

    std::vector<TQVMessageData> rows_;
    int lastSelected_ = -1;
    QString shownId_;
    bool fitting_ = false;
    bool shown_ = false;
    bool bodyIsLink_ = false;
    bool selecting_ = false;
};

// The process's inbox, made on first use.
TMessageViewerFrm& MessageViewerInstance();
// The main window's messages button: shows the inbox.
void ShowInbox();
// Frees the inbox (program end; tests).
void FreeMessageViewer();
