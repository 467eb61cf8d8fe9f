#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TChatFrm;
class TInviteChatUtils;
class QWidget;

// The open chat windows of the program: the main window asks it to start a chat with one friend
// or several, and it opens a hidden window by itself when a friend starts a chat with the local
// user. New windows cascade from the last one opened.
//
// Windows a friend opens stay hidden until something is shown in them; a friend could open many,
// so their number is bounded per friend and in total: beyond that no window opens and the
// conversation is left at once.
//
// GUI thread only.
class TChatManager {
  public:
    static constexpr int kMaxHiddenPerFriend = 3;
    static constexpr int kMaxHiddenWindows = 20;
    static constexpr int kCascade = 33;

    // Raises when the automation object is not running.
    TChatManager();
    ~TChatManager();
    TChatManager(const TChatManager&) = delete;
    TChatManager& operator=(const TChatManager&) = delete;

    // The main window's entry points: a chat with one friend, a group chat, and the friend picker
    // that starts a group chat with what is ticked. Each answers the window (nullptr when it could
    // not be opened: the user was told).
    TChatFrm* StartChat(const QString& userId);
    TChatFrm* StartGroupChat(const QStringList& userIds);
    void PickFriendsAndStartGroupChat(QWidget* near = nullptr);

    // A friend was removed: every chat lets him go, and nothing of his shows in them any more.
    void FriendRemoved(const QString& userId);
    // Taken out of the list (the window is being destroyed).
    void RemoveWindow(TChatFrm* form);
    const std::vector<TChatFrm*>& Windows() const { return windows_; }
    int HiddenWindows(const QString& fromUserId = QString()) const;

    // Set by the main window: the pop-up of a first message in a hidden or minimised window, and
    // the flash of a window a friend opened.
    std::function<void(TChatFrm& form, const QString& senderId, const QString& html)> OnPopup;
    std::function<void(TChatFrm& form)> OnFlash;
    // Set by the program: the friends' shares at a sub-path ("\" + user id + "\"), and how a
    // file or URL is opened (by its program when unset).
    std::function<void(const QString& subPath)> OnBrowseFriend;
    std::function<bool(const std::string& fileOrUrl)> OnOpenFile;
    // Set by the program: the Find window opened with a text of a chat to look for among the
    // friends' files ("Search Quorvel for..."); unset, the chats don't offer it.
    std::function<void(const QString& text)> OnSearchFiles;

    // Where a new window goes after last (the last window opened), in a work area.
    static QPoint CascadePosition(QPoint last, const QRect& workArea);

  private:
    TChatFrm* OpenWindow(const std::function<void(TChatFrm&, const QString& ownId)>& start);
    void HandleNewConversation(const std::string& conversationId, const std::string& fromUserId);

    std::vector<TChatFrm*> windows_;
    QStringList openingFrom_; // the friends whose incoming windows are being made now
    QStringList removed_;     // friends removed while the program runs: their new chats are left
    std::unique_ptr<TInviteChatUtils> invite_;
};

// The one manager, made on first use.
TChatManager& ChatManagerInstance();
// Frees it and every chat window (program end, tests).
void FreeChatManager();
