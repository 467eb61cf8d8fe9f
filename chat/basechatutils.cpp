/*
 * Carries one chat conversation between the local user and the running core object, in both
 * directions. Outgoing calls check that the user may talk, wrap their values in a small XML
 * payload and pass it to RequestServer; a long text is first cut into numbered chunks. Incoming
 * events arrive at the sink, which calls Invoke on its owner; Invoke picks a handler by event
 * group and then by event, and the derived classes override those handlers to raise their
 * callbacks. conversationId_ ties the two directions together: it addresses what is sent and
 * filters what is received. Disconnect has to run before an owner is torn down, since events may
 * come until then.
 */
#include "chat/basechatutils.h"

#include "chat/chatsender.h"
#include "common/base/debuglog.h"
#include "common/base/traceswitch.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "common/xml/flatxml.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/conversationhandler.h"
#include "network/nodeinformation.h"
#include "network/pluginprotocol.h"
#include "network/quorvelcoreobj.h"
#include "platform/comregistry.h"
#include "platform/connectionpoint.h"
#include "platform/exception.h"
#include "platform/requestscope.h"

#include <charconv>
#include <chrono>
#include <mutex>

namespace {

// Steady clock, so a change of the system time cannot make a partial message look older or newer
// than it is. The value has meaning only as a difference from another one.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Runs one public operation: its traces, and "Exception in <where> <message>" before raising
// again.
template <class F> auto Traced(const char* where, F&& body) {
    // Asked before the string is built, so a call with tracing off pays for no allocation.
    if (TraceEnabled())
        TraceLog(std::string(where) + " in");
    try {
        // A body without a result cannot be stored in a variable, so it gets a branch of its own;
        // the other branch keeps the result until the "out" line is written.
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            if (TraceEnabled())
                TraceLog(std::string(where) + " out");
        } else {
            auto result = body();
            if (TraceEnabled())
                TraceLog(std::string(where) + " out");
            return result;
        }
    } catch (const std::exception& e) {
        // Traced calls nest (Invoke, HandleChatEvent, HandleNewMessage, DoMessageEvent), so one
        // exception leaves a log line at each level it passes, innermost first.
        LogException(where, e);
        throw;
    }
}

// Status 200 alone is not enough: a reply can arrive with that status and still carry a fault
// element, which is looked for as plain text at any depth.
bool ReplyOk(int status, const std::string& reply) {
    return status == 200 && reply.find("<fault>") == std::string::npos;
}

} // namespace

// The sink connected to the automation object. It is counted like any object of the COM-like
// layer (the automation object and events in flight hold references), and reaches its owner only
// while attached: the owner detaches it before it goes, so a late event finds no owner and is
// dropped. The lock is held while an event runs, so detaching waits for an event under way.
class TChatSink : public TComObject<IVexalineEvents> {
  public:
    explicit TChatSink(TBaseChatUtils* owner) : owner_(owner) {}

    HRESULT Notify(std::int32_t eventGroup, std::int32_t event, const TVariant& data) noexcept override {
        try {
            // Held through the whole of Invoke and not just for the check of owner_, or the owner
            // could be destroyed between the check and the call.
            std::lock_guard guard(lock_);
            if (!owner_)
                return S_OK; // the conversation is closed
            owner_->Invoke(eventGroup, event, data.ToString());
            // The events this owner has no use for give S_OK too, because Invoke passes over
            // unknown groups and event numbers in silence.
            return S_OK;
        } catch (...) {
            // Notify is noexcept, so an exception that left it would end the process; it becomes a
            // failure code here.
            return E_FAIL; // logged by Invoke
        }
    }

    void Detach() {
        // Blocks while another thread is inside Notify. Once this returns, no other thread is
        // running in the owner through this sink, and a later Notify finds the null owner.
        std::lock_guard guard(lock_);
        owner_ = nullptr;
    }

  protected:
    // Protected, so code outside cannot delete the sink directly and its life stays with the
    // reference count.
    ~TChatSink() override = default;

  private:
    std::recursive_mutex lock_; // an event may disconnect its own object
    TBaseChatUtils* owner_;
};

// The message id joins the chunk number and the guid with a bar, for example "2|" and the guid for
// the second chunk of a long text. SplitMessageId takes it apart on the other side. The chunk is
// escaped because it is free text that may hold markup characters.
std::string BuildChatSendPayload(const std::string& userId, const std::string& chunk, std::uint64_t number,
                                 const std::string& messageGuid) {
    return "<user>" + userId + "</user><text>" + XmlEscape(chunk) + "</text><messageid>" +
           std::to_string(number) + "|" + messageGuid + "</messageid>";
}

std::string BuildChatJoinPayload(const std::string& text) {
    return "<user>" + text + "</user>";
}

std::string BuildChatTypingPayload(const std::string& userId) {
    return "<user>" + userId + "</user>";
}

// Gives the chunks with their numbers, counted from 1, and the last one always numbered 0 to mark
// the end. With a limit of 3, "abcdefg" becomes 1 "abc", 2 "def", 0 "g", while "abc" is the single
// chunk 0. An empty text also gives one chunk, 0 with no text, so the result is never empty.
std::vector<std::pair<std::uint64_t, std::string>> SplitChatText(const std::string& original) {
    // The receiver reads every line end as CR LF (the wire's XML text turns a lone CR or LF into
    // both): counted here as it will be counted there, so no chunk grows past the limit on its way.
    std::string text;
    text.reserve(original.size());
    for (std::size_t i = 0; i < original.size(); ++i) {
        const char c = original[i];
        if (c == '\r' || c == '\n') {
            // A CR LF pair is taken as one line end; without the skip its LF would add a second
            // one. "a\nb\r\nc" becomes "a\r\nb\r\nc", and each line end counts as two characters
            // below.
            if (c == '\r' && i + 1 < original.size() && original[i + 1] == '\n')
                ++i;
            text += "\r\n";
        } else {
            text += c;
        }
    }
    std::vector<std::pair<std::uint64_t, std::string>> pieces;
    std::size_t start = 0;
    std::uint64_t number = 1;
    for (;;) {
        // Find the end of the next kChatChunkChars characters.
        std::size_t end = start;
        std::size_t chars = 0;
        while (end < text.size() && chars < kChatChunkChars) {
            ++end;
            // Bytes of the form 10xxxxxx continue a UTF-8 character and are taken along uncounted,
            // so a cut never falls inside one. For the bytes C3 A9, C3 is counted and A9 (A9 & C0
            // = 80) only moves the end: two bytes, one character.
            while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
                ++end;
            ++chars;
        }
        // A CR LF stays in one chunk.
        if (end < text.size() && end > start + 1 && text[end - 1] == '\r' && text[end] == '\n')
            --end;
        // Tested after the step back and before a number is given out, so a text that ends exactly
        // at the limit closes with chunk 0 and is not followed by an empty one.
        if (end >= text.size()) {
            pieces.emplace_back(0, text.substr(start));
            return pieces;
        }
        pieces.emplace_back(number++, text.substr(start, end - start));
        start = end;
    }
}

TChatEventData ReadChatEvent(const std::string& data) {
    // The events of the chat plug-in come in its own flat form, read without a DOM; anything
    // else (another plug-in's event, a text that is no XML) goes through the DOM.
    if (auto fields =
            ReadFlatXml(data, "VXEvent", {"conversationid", "fromname", "messagetext", "messageid"}))
        return {std::move((*fields)[0]), std::move((*fields)[1]), std::move((*fields)[2]),
                std::move((*fields)[3])};
    // The form with two fields leaves the message text and id empty; the join and typing handlers
    // use only the conversation and the name.
    if (auto fields = ReadFlatXml(data, "VXEvent", {"conversationid", "fromname"}))
        return {std::move((*fields)[0]), std::move((*fields)[1]), {}, {}};
    const IXmlRecordPtr root = TXmlDatabase::Create(data);
    TChatEventData event;
    event.ConversationId = root->GetString("conversationid");
    event.FromName = root->GetString("fromname");
    event.MessageText = root->GetString("messagetext");
    event.MessageId = root->GetString("messageid");
    return event;
}

// Without a bar the whole id is the number and the guid is empty. The cut is at the first bar, so
// any further one stays in the guid.
void SplitMessageId(const std::string& messageId, std::string& number, std::string& guid) {
    const std::size_t bar = messageId.find('|');
    if (bar == std::string::npos) {
        number = messageId;
        guid.clear();
        return;
    }
    number = messageId.substr(0, bar);
    guid = messageId.substr(bar + 1);
}

// ---- TBaseChatUtils -------------------------------------------------------------------------------

TBaseChatUtils::TBaseChatUtils() {
    TraceLog("TChatUtils.Intialize in");
    try {
        nodes_ = std::make_unique<TNodeInformation>();
        IUnknown* active = nullptr;
        HRESULT hr = GetActiveObject(CLSID_QuorvelCoreObj, &active);
        if (Failed(hr) || !active)
            throw Exception("The Quorvel core object is not running");
        // Attach takes over the reference the lookup handed out, so it is released on every way
        // out of the constructor, the throwing ones included.
        const TComPtr<IUnknown> object = TComPtr<IUnknown>::Attach(active);
        const TComPtr<IConnectionPointContainer> container = object.Query<IConnectionPointContainer>();
        if (!container)
            throw Exception(HResultText(E_NOINTERFACE));
        IConnectionPoint* point = nullptr;
        hr = container->FindConnectionPoint(IVexalineEvents::kIID, &point);
        if (Failed(hr) || !point)
            throw Exception(HResultText(hr));
        point_ = TComPtr<IConnectionPoint>::Attach(point);
        // Made only once the connection point is found, and kept in sink_ before Advise, so that
        // the handler below can detach it if Advise fails.
        sink_ = MakeComObject<TChatSink>(this);
        hr = point_->Advise(sink_->Unknown(), &cookie_);
        if (Failed(hr))
            throw Exception(HResultText(hr));
    } catch (const std::exception& e) {
        LogException("TChatUtils.Initialize", e);
        // A constructor that throws gets no destructor call, so Disconnect will not run for this
        // object. The sink is detached here because whoever still holds a reference to it could
        // otherwise call into an owner that no longer exists.
        if (sink_)
            sink_->Detach();
        throw;
    }
    TraceLog("TChatUtils.Intialize out");
}

TBaseChatUtils::~TBaseChatUtils() {
    try {
        // A second call for TMessageChatUtils, whose own destructor has disconnected already; it
        // then finds both pointers empty and does nothing. An exception is only logged, as one
        // leaving a destructor would end the process.
        Disconnect();
    } catch (const std::exception& e) {
        LogException("TChatUtils.Destroy", e);
    }
}

// May be called repeatedly, and from within an event. The sink is detached first because that
// waits for an event running on another thread; events that the source still delivers while the
// connection is being taken down are then dropped.
void TBaseChatUtils::Disconnect() {
    if (sink_)
        sink_->Detach(); // from here on no event reaches this object
    if (point_) {
        // The point we connected to (not whatever object is registered now, whose cookies are its
        // own); once its source is gone it knows no cookie, which is harmless.
        point_->Unadvise(cookie_);
        point_.Reset();
    }
    // Gives up this object's reference only; an event in flight may keep the sink alive a little
    // longer, by now without an owner.
    sink_.Reset();
}

std::string TBaseChatUtils::GetLocalUserId() {
    return TTransportSettings::GetUserId();
}

bool TBaseChatUtils::UserMayTalk() {
    return TUserSettings::GetLoggedOn() && !TUserSettings::GetConsoleLocked();
}

// An empty id never matches. Otherwise an event without an id would count as belonging to an
// object that has not started a conversation.
bool TBaseChatUtils::IsMine(const std::string& conversationId) const {
    return !conversationId.empty() && conversationId == conversationId_;
}

bool TBaseChatUtils::IMStartConversation(const std::string& partner, std::uint8_t flags) {
    return Traced("TChatUtils.IMStartConversation", [&] {
        // Nothing is done in these cases, yet the answer is true: false is kept for a conversation
        // that could not be made or a partner that could not be added.
        if (!conversationId_.empty() || !UserMayTalk() || partner == kReservedPartner)
            return true;
        // Bit 0x01 wins over bit 0x02: flags 1 and 3 give purpose 0, flags 2 gives 1, and flags
        // with neither bit give 2.
        const std::int32_t purpose = (flags & 0x01) ? 0 : (flags & 0x02) ? 1 : 2;
        std::string guid;
        nodes_->AddConversation(purpose, guid);
        if (guid.empty())
            return false;
        // Stored from here on, which makes a further start on this object do nothing and lets
        // IsMine accept the events of this conversation.
        conversationId_ = guid;
        return nodes_->AddNameToConversation(guid, partner, flags);
    });
}

bool TBaseChatUtils::IMInviteUser(const std::string& userId, std::uint8_t flags) {
    return Traced("TChatUtils.IMInviteUser", [&] {
        if (conversationId_.empty() || userId == GetLocalUserId() || !UserMayTalk())
            return false;
        return nodes_->AddNameToConversation(conversationId_, userId, flags);
    });
}

// Unlike IMInviteUser, this acts on a notice from outside, so the name must be in the users table
// before it is added, and it is added with the silent flag.
bool TBaseChatUtils::IMInsertNameInConversation(const std::string& userId) {
    return Traced("TChatUtils.IMInsertNameInConversation", [&] {
        if (conversationId_.empty() || userId == GetLocalUserId() || !UserMayTalk())
            return false;
        TUser known;
        known.Name = userId;
        if (!OpenTable<TUsersTable>()->FindEntity(known)) {
            WriteLog("Join notice ignored: " + userId + " is no friend of this user");
            return false;
        }
        return nodes_->AddNameToConversation(conversationId_, userId, kInsertSilently);
    });
}

bool TBaseChatUtils::IMLeaveConversation() {
    return Traced("TChatUtils.IMLeaveConversation", [&] {
        if (!UserMayTalk())
            return true;
        return nodes_->DeleteConversation(conversationId_);
    });
}

bool TBaseChatUtils::SendOne(const std::string& recipient, const std::string& payload, const char* command) {
    std::string reply;
    const int status = RequestServer(recipient, conversationId_, payload, command, reply);
    return ReplyOk(status, reply);
}

bool TBaseChatUtils::IMSendMessage(const std::string& recipient, const std::string& text) {
    return Traced("TChatUtils.IMSendMessage", [&] {
        // The checks before the send and the send itself are one point in time.
        const platform::RequestScope scope;
        // All chunks of this text carry the same guid, which lets the receiver put them together
        // and keep them apart from those of another message.
        const std::string guid = CoCreateGuid().ToString(); // new for every send to one recipient
        if (!UserMayTalk())
            return false;
        // A text longer than the longest the receiver accepts would be dropped there: refused here.
        if (Utf8Length(text) > kMaxChatMessageChars)
            return false;
        const std::string user = GetLocalUserId();
        bool ok = false;
        for (const auto& [number, chunk] : SplitChatText(text)) {
            // Chunks go one after another and the first failure ends the send. Earlier chunks have
            // gone out by then, but chunk 0, which marks the end, has not.
            ok = SendOne(recipient, BuildChatSendPayload(user, chunk, number, guid),
                         CommandCode(TChatCommand::Message));
            if (!ok)
                break;
        }
        return ok;
    });
}

bool TBaseChatUtils::IMSendJoinMessage(const std::string& recipient, const std::string& text) {
    return Traced("TChatUtils.IMSendJoinMessage", [&] {
        const platform::RequestScope scope;
        if (!UserMayTalk())
            return false;
        return SendOne(recipient, BuildChatJoinPayload(text), CommandCode(TChatCommand::Join));
    });
}

bool TBaseChatUtils::IMSendTypingMessage(const std::string& recipient) {
    return Traced("TChatUtils.IMSendTypingMessage", [&] {
        const platform::RequestScope scope;
        if (!UserMayTalk())
            return false;
        return SendOne(recipient, BuildChatTypingPayload(GetLocalUserId()),
                       CommandCode(TChatCommand::Typing));
    });
}

// Answers from marks_ where it can, since this is asked for each incoming message and typing
// notice, and otherwise reads the stored count of missed polls, where anything but 0 means
// unavailable. The lock is not held during that read; marksChanges_ tells afterwards whether the
// answer may be kept.
bool TBaseChatUtils::IsParticipantUnavailable(const std::string& userId) {
    return Traced("TChatUtils.IsParticipantUnavailable", [&] {
        const std::string conversation = conversationId_;
        std::uint64_t changes = 0;
        {
            std::lock_guard guard(marksLock_);
            // Marks belong to one conversation. Raising the counter as well stops a read begun for
            // the previous conversation from storing its answer among the new marks.
            if (marksConversation_ != conversation) {
                marks_.clear();
                marksConversation_ = conversation;
                ++marksChanges_;
            }
            if (const auto it = marks_.find(userId); it != marks_.end())
                return it->second;
            changes = marksChanges_;
        }
        const bool marked = nodes_->GetPollsMissed(conversation, userId) != 0;
        std::lock_guard guard(marksLock_);
        // Say the read began at count 7 and SetParticipantUnavailable ran meanwhile: its two calls
        // of forget bring the count to 9, so this answer is returned but not kept, and the next
        // call reads again.
        if (marksChanges_ == changes)
            marks_[userId] = marked;
        return marked;
    });
}

void TBaseChatUtils::SetParticipantUnavailable(const std::string& userId, bool flag) {
    Traced("TChatUtils.SetParticipantUnavailable", [&] {
        const std::string conversation = conversationId_;
        // Forgotten before the write and again after it: a read that overlaps the write keeps
        // nothing, and the next one reads the row as the write left it (a participant without a
        // row stays unmarked, as before).
        const auto forget = [&] {
            // The counter rises even when no mark was stored, because a read under way has nothing
            // in marks_ yet and could not be noticed otherwise.
            std::lock_guard guard(marksLock_);
            marks_.erase(userId);
            ++marksChanges_;
        };
        forget();
        if (flag)
            nodes_->SetPollsMissed(conversation, userId);
        else
            nodes_->ResetPollsMissed(conversation, userId);
        forget();
    });
}

// Runs on the thread that delivers the event, with the sink's lock held, so a slow callback holds
// up both further events and a Disconnect from another thread.
void TBaseChatUtils::Invoke(std::int32_t eventGroup, std::int32_t event, const std::string& data) {
    Traced("TChatSink.Invoke", [&] {
        switch (eventGroup) {
        case WireValue(TEventGroup::General):
            HandleGeneralEvent(event, data);
            break;
        case WireValue(TEventGroup::File):
            HandleFileEvent(event, data);
            break;
        case WireValue(TEventGroup::Chat):
            HandleChatEvent(event, data);
            break;
        default:
            break;
        }
    });
}

void TBaseChatUtils::HandleGeneralEvent(std::int32_t event, const std::string& data) {
    Traced("TChatSink.HandleGeneralEvent", [&] {
        if (event == WireValue(TGeneralEvent::NewConversation))
            HandleNewConversation(data);
        else if (event == WireValue(TGeneralEvent::ConversationRemoved))
            HandleRemoveNode(data);
    });
}

// File events are accepted and ignored.
void TBaseChatUtils::HandleFileEvent(std::int32_t, const std::string&) {}

void TBaseChatUtils::HandleChatEvent(std::int32_t event, const std::string& data) {
    Traced("TChatSink.HandleChatEvent", [&] {
        if (event == WireValue(TChatEvent::Message))
            HandleNewMessage(data);
        else if (event == WireValue(TChatEvent::Join))
            HandleJoinConversation(data);
        else if (event == WireValue(TChatEvent::Typing))
            HandleUserIsTyping(data);
    });
}

// The defaults do nothing, so a derived class overrides just the events it wants and the rest pass
// without an error.
void TBaseChatUtils::HandleNewMessage(const std::string&) {}
void TBaseChatUtils::HandleJoinConversation(const std::string&) {}
void TBaseChatUtils::HandleUserIsTyping(const std::string&) {}
void TBaseChatUtils::HandleRemoveNode(const std::string&) {}
void TBaseChatUtils::HandleNewConversation(const std::string&) {}

// ---- TMessageChatUtils ----------------------------------------------------------------------------

TMessageChatUtils::TMessageChatUtils() {
    TraceLog("TMessageUtils.Intialize in");
    TraceLog("TMessageUtils.Intialize out");
}

TMessageChatUtils::~TMessageChatUtils() {
    // Detached before the partial messages go, so no event runs into a half-destroyed object.
    Disconnect();
}

void TMessageChatUtils::DoMessageEvent(const std::string& text) {
    Traced("TChatUtils.DoMessageEvent", [&] {
        if (OnMessage)
            OnMessage(this, text);
    });
}

void TMessageChatUtils::DoJoinEvent(const std::string& userId) {
    Traced("TChatUtils.DoJoinEvent", [&] {
        if (OnJoin)
            OnJoin(this, userId);
    });
}

void TMessageChatUtils::DoTypingEvent(const std::string& userId) {
    Traced("TChatUtils.DoTypingEvent", [&] {
        if (OnTyping)
            OnTyping(this, userId);
    });
}

void TMessageChatUtils::DoNodeRemovedEvent(const std::string& userId) {
    Traced("TChatUtils.DoNodeRemovedEvent", [&] {
        if (OnNodeRemoved)
            OnNodeRemoved(this, userId);
    });
}

void TMessageChatUtils::DoUserBackEvent(const std::string& userId, bool flag) {
    try {
        if (OnUserBack)
            OnUserBack(this, userId, flag);
    } catch (const std::exception& e) {
        // HandleNewConversation logs under this same name, so such a log line can stem from either
        // callback.
        LogException("TChatUtils.SetOnNewConversationEvent", e);
        throw;
    }
}

void TMessageChatUtils::HandleNewMessage(const std::string& data) {
    Traced("TMessageChatUtils.HandleNewMessage", [&] {
        const TChatEventData event = ReadChatEvent(data);
        // Checked before anything is changed: a message of another conversation must neither clear
        // a mark nor enter partials_.
        if (!IsMine(event.ConversationId))
            return;
        std::string number, guid;
        SplitMessageId(event.MessageId, number, guid);
        // A message proves that the sender is reachable again, so the mark is cleared before the
        // text is handled, and the notice is raised once and not for every chunk. The flag is true
        // for chunk 1 or 2 of a long text and false for chunk 0, which completes a message.
        if (IsParticipantUnavailable(event.FromName)) {
            SetParticipantUnavailable(event.FromName, false);
            // Back: the notice shows while a long message is still arriving, not for its end.
            DoUserBackEvent(event.FromName, number != "0");
        }
        // Empty while chunks are outstanding, so the callbacks run once with the joined text and
        // never with a part of it.
        if (std::optional<std::string> whole =
                partials_.Add(event.FromName, guid, number, event.MessageText, NowMs())) {
            DoMessageEvent(*whole);
            if (OnMessageFrom) {
                // The name in the event is only a claim. OnMessageFrom is called with what
                // ConversationSender makes of it, and not at all when that is empty; OnMessage has
                // been raised by then in either case.
                const std::string from = SenderOf(event.FromName);
                if (!from.empty())
                    OnMessageFrom(this, from, *whole);
            }
        }
    });
}

std::string TMessageChatUtils::SenderOf(const std::string& claimedName) {
    // Created at first use, so an object with neither OnMessageFrom nor OnTypingFrom set does not
    // make one here.
    if (!senders_)
        senders_ = std::make_unique<TNodeInformation>();
    return ConversationSender(*senders_, GetConversationId(), claimedName);
}

void TMessageChatUtils::HandleJoinConversation(const std::string& data) {
    Traced("TMessageChatUtils.HandleJoinConversation", [&] {
        const TChatEventData event = ReadChatEvent(data);
        if (IsMine(event.ConversationId))
            DoJoinEvent(event.FromName);
    });
}

void TMessageChatUtils::HandleUserIsTyping(const std::string& data) {
    Traced("TMessageChatUtils.HandleUserIsTyping", [&] {
        const TChatEventData event = ReadChatEvent(data);
        if (!IsMine(event.ConversationId))
            return;
        // Raised before the availability check, so the typing callback comes before the notice
        // that the user is back. That notice always has a true flag here, as the message is still
        // to come.
        DoTypingEvent(event.FromName);
        if (OnTypingFrom) {
            const std::string from = SenderOf(event.FromName);
            if (!from.empty())
                OnTypingFrom(this, from);
        }
        if (IsParticipantUnavailable(event.FromName)) {
            SetParticipantUnavailable(event.FromName, false);
            DoUserBackEvent(event.FromName, true);
        }
    });
}

void TMessageChatUtils::HandleRemoveNode(const std::string& data) {
    Traced("TMessageChatUtils.HandleRemoveNode", [&] {
        const IXmlRecordPtr root = TXmlDatabase::Create(data);
        if (IsMine(root->GetString("@id")))
            DoNodeRemovedEvent(root->GetString("@user"));
    });
}

// ---- TInviteChatUtils -----------------------------------------------------------------------------

void TInviteChatUtils::HandleNewConversation(const std::string& data) {
    Traced("TInviteChatUtils.HandleNewConversation", [&] {
        const IXmlRecordPtr root = TXmlDatabase::Create(data);
        const std::string id = root->GetString("@id");
        const std::string from = root->GetString("@from");
        const std::string purposeText = root->GetString("@purpose");
        std::int32_t purpose = 0;
        // The whole text has to be a number. "1x" would parse as 1 with its end before the x, so
        // the end is compared too and the purpose falls back to 0.
        const auto [end, error] =
            std::from_chars(purposeText.data(), purposeText.data() + purposeText.size(), purpose);
        if (error != std::errc() || end != purposeText.data() + purposeText.size())
            purpose = 0; // absent or not a number
        // Only an odd purpose raises the callback: 1 and 3 pass, while 0, 2 and an unreadable
        // value end here.
        if ((purpose & 0x01) == 0)
            return;
        try {
            if (OnNewConversation)
                OnNewConversation(this, id, from);
        } catch (const std::exception& e) {
            LogException("TChatUtils.SetOnNewConversationEvent", e);
            throw;
        }
    });
}
