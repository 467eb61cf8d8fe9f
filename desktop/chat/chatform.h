#pragma once

#include "chat/chaterror.h"
#include "chat/chatitems.h"

#include <QImage>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QDateTime;
class QHBoxLayout;
class QLabel;
class QMenu;
class QMimeData;
class QListWidget;
class QPushButton;
class QTextBrowser;
class QTextEdit;
class TChatFormController;
class TEmoticons;

// The window of one conversation: the read-only chat view, the reply editor with bold, italic,
// underline and emoticons, the participants and who is typing, adding friends and saving the
// conversation. It turns its controller's events into what the user sees; a friend's text reaches
// the view only sanitised (the controller does it) and the view loads no resource but the
// program's own pictures.
//
// GUI thread. Closing the window frees it; its controller then drops every result still on its
// way and leaves the conversation.
class TChatFrm : public QWidget {
  public:
    explicit TChatFrm(QWidget* parent = nullptr);
    ~TChatFrm() override;

    void StartChatWith(const QString& ownId, const QString& userId);
    void StartChatWithList(const QString& ownId, const QStringList& userIds);
    void OpenIncomingConversation(const QString& ownId, const QString& conversationId,
                                  const QString& fromUserId);

    TChatFormController& Controller() { return *FController; }
    // Hidden since an incoming conversation opened it, nothing shown yet.
    bool HiddenIncoming() const { return FHiddenIncoming; }
    QString FirstFriend() const { return FFirstFriend; }

    // Queues the pop-up of the first message of a hidden or minimised window (the pop-up manager
    // of the main window): sender id and the message's (sanitised) HTML.
    std::function<void(TChatFrm& sender, const QString& senderId, const QString& html)> OnPopup;
    // Asks the pop-up manager to flash this window.
    std::function<void(TChatFrm& sender)> OnFlash;

    // Friends dropped on the participant list (their ids as a drag of the friends list carries
    // them) are included in the conversation; false when the data names no friend.
    bool DropFriends(const QMimeData* mime);

    // Offers files in the chat: into the reply editor, or shown and sent at once.
    void OfferFiles(const QStringList& paths, bool sendNow);
    // "Share While You Chat": the program's open dialog, the file into the reply editor.
    void ShareWhileYouChatClick();

    // The save button: the program's save dialog, then the chat as a page.
    void SaveChatClick();
    // The name the save dialog proposes: "Chat_" and the date and time in the locale's short
    // form without "/" and ":".
    static QString ProposedChatFileName(const QDateTime& when);
    // Sends what the reply editor holds (the send button, Enter).
    void btnSendClick();
    // The conversation as a page (sanitised, UTF-8 declared); false when it could not be written.
    bool SaveChatTo(const QString& path);
    // The chat view's style sheet (also the saved page's).
    static QString ChatStyleSheet();
    // The typing line's text as shown (empty when hidden).
    QString TypingLine() const;

    // ---- items in the chat ----
    // The item (or emoticon) at a position of an editor's document.
    struct TItemAt {
        bool Found = false;
        bool Emoticon = false;
        bool Own = false; // offered from here; a friend's item otherwise
        TChatItem Item;
        QString Alt;
        int Position = -1;
    };
    TItemAt ItemAtPosition(QTextEdit* editor, int position) const;
    TItemAt ItemAtPoint(QTextEdit* editor, const QPoint& viewportPoint) const;
    // Selects the item for the actions below (SelectItem).
    void SelectItem(QTextEdit* editor, const TItemAt& item);
    const TItemAt& SelectedItem() const { return FSelected; }
    // The item menu (right click on an item) or the text menu of an editor, built, not shown.
    QMenu* BuildItemMenu(QTextEdit* editor);
    QMenu* BuildTextMenu(QTextEdit* editor);
    // The item actions on the selected item.
    void OpenItem();
    void CopyItem();
    void CutItem();
    void RemoveItem();
    // Copy to Folder: the item saved into folder (own: copied; a friend's: downloaded).
    void SaveItemAs(const QString& folder);
    void ShowItemProperties();
    // A friend's item downloaded to target (the temporary copy when empty) through the download
    // manager, started without waiting; openAfter opens it once there. Read in this chat's
    // conversation, the only one in which the friend serves what he offered in it.
    void DownloadItem(const TChatItem& item, const QString& target, bool openAfter);
    // The drag source of a friend's item, read in this chat's conversation.
    class TDropRemoteObjectSource RemoteSourceOf(const TChatItem& item) const;
    // Paste into an editor: clipboard files become items (in the reply, or sent at once from the
    // chat view), text goes in as plain text (into the reply) or is sent at once (chat view).
    void PasteInto(QTextEdit* editor, const QMimeData* data);
    // Whether the position of the reply editor lies in an item line (protected from edits).
    bool InItemLine(int position) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // The constructor's steps, in their order.
    void BuildViews();
    void BuildParticipantParts();
    void BuildButtons();
    QHBoxLayout* BuildFormatRow();
    void LayOut(QHBoxLayout* formatRow);
    void BuildEmoticons();
    void ConnectButtons();
    void MakeController();
    void ConnectController();

    void ItemMenuRequested(QTextEdit* editor, const QPoint& point);
    void MakeFileToPaste(const QString& text);
    void StartItemDrag(const TItemAt& item);
    bool HandleDrop(QTextEdit* editor, QEvent* event);
    void InsertHtml(int target, const std::string& html);
    void AppendLine(const std::string& html);
    void RebuildParticipants();
    // A participant's row: status text, picture and colours as on line or not.
    void UpdateParticipantRow(const std::string& userId);
    // The icon of an item's kind by its picture name; null for a picture of no item of this chat.
    QImage ItemKindIcon(const QString& pictureName) const;
    void UpdateHeading();
    void UpdateTypingLine();
    void btnAddClick();
    void ShowChatError(TChatError error);
    // A failure of an item or text action, with its own text.
    void ShowItemError(const QString& text);

    std::unique_ptr<TChatFormController> FController;
    std::unique_ptr<TEmoticons> FEmoticons;
    QTextBrowser* htmlChat = nullptr;
    QTextEdit* htmlResponse = nullptr;
    QListWidget* osContacts = nullptr;
    QLabel* lblFriendIsTyping = nullptr;
    QLabel* ImgFriendIsTyping = nullptr;
    QLabel* lblChatFriends1 = nullptr;
    QLabel* lblchatFriends2 = nullptr;
    QPushButton* btnSend = nullptr;
    QPushButton* btnEmoticons = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* bsSkinButton1 = nullptr;
    QPushButton* bsSkinButton2 = nullptr;
    QStringList FTypingList;
    TItemAt FSelected;
    QTextEdit* FSelectedEditor = nullptr;
    int FOwnDrag = 0; // 1 an own item, 2 a friend's item being dragged out
    QPoint FPressPoint;
    TItemAt FPressItem;
    bool FHiddenIncoming = false;
    QString FFirstFriend;
};
