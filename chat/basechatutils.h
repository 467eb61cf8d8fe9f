#pragma once

#include "chat/partialmessages.h"
#include "platform/com.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class IConnectionPoint;
class TNodeInformation;
class TChatSink;

// One conversation as the chat engine sees it: opens and leaves it through the conversation model,
// sends the chat commands to one participant at a time through the peer request call, and hears
// the automation object's events as a connected sink.
//
// Threads: the object is made on the chat windows' thread (the GUI thread); the automation object
// delivers its events to that thread through the Qt event loop, so the handlers and the partial
// messages live there. Sends block and run on worker threads; the conversation id is set before
// they start. The object may be freed on another thread (the leave thread): its sink is detached
// first, under the sink's lock, so an event still under way finishes before and a later one is
// dropped. The owner must not free the object from inside one of its own events.

// The chat payloads (each the message text of one peer command).
std::string BuildChatSendPayload(const std::string& userId, const std::string& chunk, std::uint64_t number,
                                 const std::string& messageGuid);
std::string BuildChatJoinPayload(const std::string& text);
std::string BuildChatTypingPayload(const std::string& userId);
// A text cut into the pieces IMSendMessage sends: pieces of kChatChunkChars characters (cut on
// UTF-8 character boundaries) numbered 1, 2, ...; the last one (possibly the whole text, possibly
// empty) numbered 0.
std::vector<std::pair<std::uint64_t, std::string>> SplitChatText(const std::string& text);

// The partner name for which no conversation is made.
inline constexpr char kReservedPartner[] = "[HB]";
// Conversation purpose bits of IMStartConversation and IMInviteUser.
inline constexpr std::uint8_t kChatPurpose = 0x01;
inline constexpr std::uint8_t kInsertSilently = 0x04;

// What a chat event carries, read from its XML text.
struct TChatEventData {
    std::string ConversationId;
    std::string FromName;
    std::string MessageText;
    std::string MessageId;
};
// Reads a chat event (raises EXML when the text is not XML).
TChatEventData ReadChatEvent(const std::string& data);
// Splits "number|GUID" at its first "|"; no "|": all of it is the number and the GUID is empty.
void SplitMessageId(const std::string& messageId, std::string& number, std::string& guid);

class TBaseChatUtils {
  public:
    // Connects the sink to the running automation object. Raises Exception when the object is not
    // registered (logged "Exception in TChatUtils.Initialize ...").
    TBaseChatUtils();
    virtual ~TBaseChatUtils();
    TBaseChatUtils(const TBaseChatUtils&) = delete;
    TBaseChatUtils& operator=(const TBaseChatUtils&) = delete;

    std::string GetConversationId() const { return conversationId_; }
    void SetConversationId(const std::string& id) { conversationId_ = id; }
    static std::string GetLocalUserId();
    // Logged on and the console not locked.
    static bool UserMayTalk();

    bool IMStartConversation(const std::string& partner, std::uint8_t flags);
    bool IMInviteUser(const std::string& userId, std::uint8_t flags);
    // A participant another one announced (a join notice): added to the conversation silently, and
    // only when he is one of the user's friends (a row of the users table); anyone else is ignored
    // and logged, so a participant cannot bring a stranger in to be sent the user's lines.
    bool IMInsertNameInConversation(const std::string& userId);
    bool IMLeaveConversation();
    bool IMSendMessage(const std::string& recipient, const std::string& text);
    bool IMSendJoinMessage(const std::string& recipient, const std::string& text);
    bool IMSendTypingMessage(const std::string& recipient);

    // The "unavailable" mark of a participant of this conversation (the node's missed-polls
    // count, which the request call reads too). Only this object sets it, so what it read is kept
    // until it sets it again: the lines heard from a participant ask the database once, not once
    // each.
    // Callable on any thread.
    bool IsParticipantUnavailable(const std::string& userId);
    void SetParticipantUnavailable(const std::string& userId, bool flag);

    // The sink's entry: group 0 general, 1 file, 2 chat; others ignored. Raises what a handler
    // raises (logged "Exception in TChatSink.Invoke ...").
    void Invoke(std::int32_t eventGroup, std::int32_t event, const std::string& data);
    void HandleGeneralEvent(std::int32_t event, const std::string& data);
    void HandleFileEvent(std::int32_t event, const std::string& data);
    void HandleChatEvent(std::int32_t event, const std::string& data);

    // Detaches the sink and disconnects it: no event reaches this object afterwards. The
    // destructor does it too; the owner may call it early (on any thread).
    void Disconnect();

  protected:
    // Slots 0 to 4; empty here.
    virtual void HandleNewMessage(const std::string& data);
    virtual void HandleJoinConversation(const std::string& data);
    virtual void HandleUserIsTyping(const std::string& data);
    virtual void HandleRemoveNode(const std::string& data);
    virtual void HandleNewConversation(const std::string& data);

    TNodeInformation& Nodes() { return *nodes_; }
    // The event is for this conversation.
    bool IsMine(const std::string& conversationId) const;

  private:
    bool SendOne(const std::string& recipient, const std::string& payload, const char* command);

    std::unique_ptr<TNodeInformation> nodes_;
    std::string conversationId_;
    // The marks known, by participant. Changed only after the database was (a read that a change
    // overtook keeps nothing: the change counter moved), so a kept mark is never older than the
    // row. Never held across a call into the conversation model.
    std::mutex marksLock_;
    std::map<std::string, bool> marks_;
    std::uint64_t marksChanges_ = 0;
    std::string marksConversation_; // the conversation the marks are of
    TComPtr<TChatSink> sink_;
    TComPtr<IConnectionPoint> point_; // the point the sink was connected to
    std::uint32_t cookie_ = 0;
};

class TMessageChatUtils : public TBaseChatUtils {
  public:
    TMessageChatUtils();
    ~TMessageChatUtils() override;

    std::function<void(TMessageChatUtils* sender, const std::string& text)> OnMessage;
    std::function<void(TMessageChatUtils* sender, const std::string& userId)> OnJoin;
    std::function<void(TMessageChatUtils* sender, const std::string& userId)> OnTyping;
    std::function<void(TMessageChatUtils* sender, const std::string& userId)> OnNodeRemoved;
    std::function<void(TMessageChatUtils* sender, const std::string& userId, bool flag)> OnUserBack;
    // A whole message with the participant it came through (ConversationSender), not the name the
    // message writes; messages whose sender is not a participant are not told here. Fired after
    // OnMessage.
    std::function<void(TMessageChatUtils* sender, const std::string& fromUserId, const std::string& text)>
        OnMessageFrom;
    // Typing notices likewise.
    std::function<void(TMessageChatUtils* sender, const std::string& fromUserId)> OnTypingFrom;

    void DoMessageEvent(const std::string& text);
    void DoJoinEvent(const std::string& userId);
    void DoTypingEvent(const std::string& userId);
    void DoNodeRemovedEvent(const std::string& userId);
    void DoUserBackEvent(const std::string& userId, bool flag);

    const TPartialMessages& Partials() const { return partials_; }

  protected:
    void HandleNewMessage(const std::string& data) override;
    void HandleJoinConversation(const std::string& data) override;
    void HandleUserIsTyping(const std::string& data) override;
    void HandleRemoveNode(const std::string& data) override;

  private:
    // The participant a line or notice came through (ConversationSender), read with a node object
    // kept for the events' thread: made at the first event that asks, so a line heard costs one
    // query. Apart from the object's own, which worker threads use (and which a leave holds
    // across its goodbyes).
    std::string SenderOf(const std::string& claimedName);

    TPartialMessages partials_;
    std::unique_ptr<TNodeInformation> senders_;
};

class TInviteChatUtils : public TBaseChatUtils {
  public:
    std::function<void(TInviteChatUtils* sender, const std::string& conversationId,
                       const std::string& fromUserId)>
        OnNewConversation;

  protected:
    void HandleNewConversation(const std::string& data) override;
};
