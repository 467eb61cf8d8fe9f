#pragma once

#include "chat/chatbuffer.h"
#include "chat/chaterror.h"

#include <QObject>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TMessageChatUtils;
class TReceiverIds;
struct TChatCore;

// What the controller asks of its window: caption and visibility, the chat errors, a flash.
// Called on the GUI thread only; each may be left unset.
struct TChatWindowHost {
    std::function<void(const std::string& caption)> SetCaption;
    std::function<bool()> IsVisible;
    // Active and not minimised.
    std::function<bool()> IsActive;
    std::function<void()> ShowNormal;
    std::function<void()> ShowMinimised;
    // Hidden without a taskbar button (an incoming conversation before its first line).
    std::function<void()> HideWindow;
    std::function<void()> CloseWindow;
    std::function<void()> Flash;
    // Chat error number of the "ce" table.
    std::function<void(TChatError error)> ShowChatError;
    // The chat could not start: error 0 with what failed on the road to the friend (may be empty).
    std::function<void(const std::string& reason)> ShowStartFailure;
};

// The engine behind one chat window: owns the conversation's chat object, the participants and
// the send buffer; runs every network action (start, invite, join notices, sends, typing notices)
// on workers and tells the window what to show through its events.
//
// Threads: made, used and freed on the GUI thread; its events fire there. Network actions run on
// serial queues: one for the conversation's start and invitations, one per participant for the
// lines and join notices that go to him (so he gets the lines in the order they were typed, and
// a line never waits behind an invitation or behind another friend), one per participant for his
// typing notices (at most one on its way to him or waiting), one for the items offered (after the
// start, never behind an invitation). A participant's two queues wait until he has answered his
// opening (the start, or his invitation): he would refuse anything of a conversation he has not
// yet taken up. The shared state of the workers (the chat object, participants, buffer, ready flag, own id)
// lives in a core that the last worker task frees: closing the window drops every result still on its way,
// the core then leaves the conversation on a leave thread and ends the conversation's temporary shares.
class TChatFormController : public QObject {
  public:
    // Raises when the automation object is not running (no chat object can be made).
    explicit TChatFormController(TChatWindowHost host);
    ~TChatFormController() override;

    // Events (GUI thread).
    std::function<void(const std::string& userId)> OnParticipantRemoved;
    std::function<void(const std::string& userId, const std::string& statusText, std::int32_t flags)>
        OnParticipantAdded;
    std::function<void(const std::string& senderId, const std::string& html)> OnFirstMessage;
    std::function<void()> OnRefresh;
    std::function<void(const std::string& userId, bool show)> OnAvailable;
    std::function<void(const std::string& userId, bool typing, const std::string& statusText,
                       std::int32_t flags)>
        OnParticipantState;
    std::function<void()> OnStart;
    std::function<void(const std::string& userId)> OnUnavailable;
    // Target 1 the chat view, else the reply editor; html already prefixed by the timestamp.
    std::function<void(int target, const std::string& html)> OnInsertHtml;
    std::function<void()> OnTypingTick;

    void StartChatWith(const std::string& ownId, const std::string& userId);
    // Ids one a line.
    void StartChatWithList(const std::string& ownId, const std::string& userIds);
    void OpenIncomingConversation(const std::string& ownId, const std::string& conversationId,
                                  const std::string& fromUserId);
    void IncludeParticipant(const std::string& userId, const std::vector<std::string>& others);
    void RemoveParticipant(const std::string& userId);
    // He is no longer a friend: taken out of the chat, and nothing he sends in it is shown or
    // answered any more.
    void ForgetParticipant(const std::string& userId);
    void SendHtml(const std::string& html);
    void SendTyping();

    // Offers files and folders in the chat (a temporary share of each file for the conversation's
    // length), on the conversation's queue. One shortcut, or a folder that is not shared, refuses
    // the whole batch. The items' HTML then goes to the reply editor (OnInsertHtml target 2), or,
    // with sendNow, is shown in the chat view and sent at once.
    void OfferFiles(const std::vector<std::string>& paths, bool sendNow);
    // The items received in this chat, by the picture name their image shows. The owner is the
    // participant the message came through, whatever the item says.
    bool ReceivedItem(const std::string& pictureName, struct TChatItem& item) const;
    // The items offered from here, by the picture name their image shows.
    bool OwnItem(const std::string& pictureName, struct TChatItem& item) const;
    // The picture name of the own item an alt text describes (same key and path); empty when
    // none. For the reply editor's items when they are sent.
    std::string OwnItemPicture(const std::string& alt) const;

    // The typing tick of the universal timer and the presence poller's notice.
    void TypingTick();
    void RefreshParticipantStatus();

    bool IsTyping(const std::string& userId) const;
    std::string TimeStampHtml() const;
    const TReceiverIds& Participants() const;
    std::string ConversationId() const;
    std::string OwnId() const;
    bool Ready() const;

    // The name shown for a user: the profile's nickname, else the user id.
    static std::string DisplayName(const std::string& userId);

    // How a controller registers with the process's timers and reads the time; the program's
    // default uses the universal timer, the presence poller and the steady clock. Tests replace
    // them (drive TypingTick and move the clock by hand). A controller keeps the clock in force
    // when it is made.
    struct TListenerHooks {
        std::function<int(std::function<void()>)> AddTyping;
        std::function<void(int)> RemoveTyping;
        std::function<int(std::function<void()>)> AddStatus;
        std::function<void(int)> RemoveStatus;
        // Milliseconds of a clock that never goes back: the pace of the typing notices sent and
        // the age of the typing marks received. Empty: the steady clock.
        std::function<std::int64_t()> Clock;
    };
    static void SetListenerHooks(TListenerHooks hooks);

    // Typing notices sent and not yet answered: at most one per participant.
    int TypingNoticesUnderWay() const;

    // The core's end, for tests: true once no core of any controller is left.
    static int LiveCores();

  private:
    friend struct TChatCore;
    // opening: the first participant's queues wait for the start (an outgoing conversation).
    void RunStart(std::vector<std::string> list, bool opening);
    void AddParticipant(const std::string& userId);
    void AnnounceParticipant(const std::string& userId, const std::vector<std::string>& others);
    void HandleMessage(const std::string& from, const std::string& text);
    void HandleJoin(const std::string& text);
    void HandleNodeRemoved(const std::string& userId);
    void HandleTyping(const std::string& userId);
    void HandleUserBack(const std::string& userId, bool flag);
    // Posts html for the chat view; leftLine marks the controller's own "has left" line.
    void InsertHtml(const std::string& html, bool leftLine = false);
    bool PrepareWindowForIncoming(bool leftLine);
    // The clock's time as the participants' typing marks count it (days, as a local time is).
    double MarkTime() const;
    void UpdateCaption();

    std::string ItemPicture(const std::string& alt);

    TChatWindowHost host_;
    struct TReceivedItem {
        std::string Alt;
        std::string Sender;
    };
    std::map<std::string, TReceivedItem> receivedItems_; // picture name -> item
    std::map<std::string, std::string> ownItems_;        // picture name -> alt text
    std::string currentSender_;                          // the participant whose message is being shown
    int itemPictures_ = 0;
    std::shared_ptr<TChatCore> core_;
    bool firstMessage_ = true;
    bool announce_ = false;
    bool firstParticipant_ = true;
    std::function<std::int64_t()> clock_;
    std::int64_t lastTypingSendMs_ = -1;
    int typingListener_ = 0;
    int statusListener_ = 0;
};

// A user id as a friend may send it in a join notice: not empty, at most 80 bytes, no control
// character, no "|" and no space.
bool IsPlausibleUserId(const std::string& userId);
