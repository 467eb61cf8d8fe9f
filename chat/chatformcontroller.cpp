#include "chat/chatformcontroller.h"

#include "chat/basechatutils.h"
#include "chat/chathtml.h"
#include "chat/chatitems.h"
#include "chat/chatsender.h"
#include "chat/receiverids.h"
#include "chat/universaltimer.h"
#include "chat/updateuser.h"
#include "chat/wavfiles.h"
#include "common/base/binarytext.h"
#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "common/db/sharedentity.h"
#include "common/xml/xmlutils.h"
#include "network/conversationhandler.h"
#include "network/nodeinformation.h"
#include "platform/files.h"
#include "sharing/fslocalutils.h"
#include "sharing/profiletable.h"
#include "sharing/props/bitmap.h"
#include "sharing/props/thumbs.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace {

constexpr int kMaxJoinLines = 50;

std::atomic<int> liveCores{0};

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::mutex hooksLock;
TChatFormController::TListenerHooks& Hooks() {
    static TChatFormController::TListenerHooks hooks{
        [](std::function<void()> fn) { return UniversalTimerInstance().AddTypingListener(std::move(fn)); },
        [](int id) { UniversalTimerInstance().RemoveTypingListener(id); },
        [](std::function<void()> fn) {
            return UpdateUserInstance().AddListener([fn = std::move(fn)](TUpdateUser&) { fn(); });
        },
        [](int id) { UpdateUserInstance().RemoveListener(id); }, SteadyMs};
    return hooks;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

} // namespace

bool IsPlausibleUserId(const std::string& userId) {
    if (userId.empty() || userId.size() > 80)
        return false;
    return std::none_of(userId.begin(), userId.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '|' || c == ' '; });
}

// ---- TChatBuffer ------------------------------------------------------------------------------

void TChatBuffer::Append(const std::string& text) {
    if (text.empty())
        return;
    const std::lock_guard<std::mutex> guard(lock_);
    text_ += text;
}

void TChatBuffer::Clear() {
    const std::lock_guard<std::mutex> guard(lock_);
    text_.clear();
}

std::string TChatBuffer::GetText() const {
    const std::lock_guard<std::mutex> guard(lock_);
    return text_;
}

std::string TChatBuffer::Take() {
    const std::lock_guard<std::mutex> guard(lock_);
    std::string taken;
    taken.swap(text_);
    return taken;
}

// ---- TChatCore --------------------------------------------------------------------------------

// What the workers share with the window. Held by the controller and by every queued or running
// task; the last holder frees it, and only then the chat object goes to the leave thread.
struct TChatCore : std::enable_shared_from_this<TChatCore> {
    TChatCore() { ++liveCores; }
    ~TChatCore();

    std::unique_ptr<TMessageChatUtils> utils;
    TReceiverIds participants;
    TChatBuffer buffer;
    std::atomic<bool> ready{true};

    std::string OwnId() const {
        const std::lock_guard<std::mutex> guard(idLock);
        return ownId;
    }
    void SetOwnId(const std::string& id) {
        const std::lock_guard<std::mutex> guard(idLock);
        ownId = id;
    }
    std::string ConversationId() const {
        const std::lock_guard<std::mutex> guard(idLock);
        return conversationId;
    }
    void SetConversationId(const std::string& id) {
        const std::lock_guard<std::mutex> guard(idLock);
        conversationId = id;
    }

    // Runs fn on the GUI thread with the controller, only while the controller exists.
    void Post(std::function<void(TChatFormController&)> fn) {
        const std::lock_guard<std::mutex> guard(postLock);
        if (owner == nullptr)
            return;
        QPointer<TChatFormController> target(owner);
        QMetaObject::invokeMethod(
            owner,
            [target, fn = std::move(fn)] {
                if (target)
                    fn(*target);
            },
            Qt::QueuedConnection);
    }
    void Detach() {
        const std::lock_guard<std::mutex> guard(postLock);
        owner = nullptr;
    }

    // Runs task after every earlier task of the same queue ("" the conversation's own queue, a
    // participant's id his lines and join notices, TypingQueue(id) his typing notices, kItemsQueue
    // the items offered). A participant's queues wait while his opening is unanswered (Hold).
    // A queue's turn runs on a kept worker: a thread started for each line cost several times
    // the line's round trip.
    void Enqueue(const std::string& queue, std::function<void()> task) {
        {
            const std::lock_guard<std::mutex> guard(queueLock);
            queues[queue].push_back(std::move(task));
            if (running.count(queue) || held.count(queue))
                return;
            running.insert(queue);
        }
        RunOnKeptThread([self = shared_from_this(), queue] { self->Drain(queue); });
    }

    static std::string TypingQueue(const std::string& userId) { return "typing " + userId; }

    // The participant's opening (the start's or his invitation's) is on its way: what goes to him
    // waits, since he would refuse anything of a conversation he has not yet taken up. Every Hold
    // ends in Open or Drop.
    void Hold(const std::string& userId) {
        const std::lock_guard<std::mutex> guard(queueLock);
        held.insert(userId);
        held.insert(TypingQueue(userId));
    }
    // He has taken up the conversation: what waits for him goes out, in order.
    void Open(const std::string& userId) {
        std::vector<std::string> waiting;
        {
            const std::lock_guard<std::mutex> guard(queueLock);
            for (const std::string& queue : {userId, TypingQueue(userId)}) {
                held.erase(queue);
                const auto it = queues.find(queue);
                if (it != queues.end() && !it->second.empty() && running.insert(queue).second)
                    waiting.push_back(queue);
            }
        }
        for (const std::string& queue : waiting)
            RunOnKeptThread([self = shared_from_this(), queue] { self->Drain(queue); });
    }
    // His opening failed: nothing that waited for him goes out.
    void Drop(const std::string& userId) {
        const std::lock_guard<std::mutex> guard(queueLock);
        for (const std::string& queue : {userId, TypingQueue(userId)}) {
            held.erase(queue);
            const auto it = queues.find(queue);
            if (it == queues.end())
                continue;
            if (running.count(queue))
                it->second.clear(); // its worker ends at the next look
            else
                queues.erase(it);
        }
        typingPending.erase(userId);
    }

    void Drain(const std::string& queue) {
        for (;;) {
            std::function<void()> task;
            {
                const std::lock_guard<std::mutex> guard(queueLock);
                auto it = queues.find(queue);
                if (it == queues.end() || it->second.empty() || held.count(queue)) {
                    if (it != queues.end() && it->second.empty())
                        queues.erase(it);
                    running.erase(queue);
                    return;
                }
                task = std::move(it->second.front());
                it->second.pop_front();
            }
            try {
                task();
            } catch (const std::exception& e) {
                LogException("TChatFormController.Execute", e);
            }
        }
    }

    // Appends text (may be empty) to the buffer and, once the conversation has started, sends
    // all the buffer holds. Taking the buffer and queueing its text to every participant is one
    // step under sendLock, so a text never overtakes an earlier one on its way to a participant.
    void Send(const std::string& text);
    // The start has ended (successfully or not): what waits goes out when it succeeded.
    void Started(bool started);
    // Sends what the buffer holds to every participant (each through his own queue).
    void TransmitBuffer(const std::string& content);
    // One typing notice to a participant, unless one for him is still on its way: notices to a
    // friend who does not answer never pile up.
    void SendTypingTo(const std::string& userId);
    void SendJoinNotices(const std::string& newcomer, const std::vector<std::string>& list);
    void MarkAvailable(const std::string& userId, bool took);

    mutable std::mutex idLock;
    std::string ownId;
    std::string conversationId;
    std::mutex postLock;
    TChatFormController* owner = nullptr;
    std::mutex sendLock; // buffer, ready flag and the queueing of texts, as one step
    std::mutex queueLock;
    std::map<std::string, std::deque<std::function<void()>>> queues;
    std::set<std::string> running;
    std::set<std::string> held;          // queues of participants whose opening is unanswered
    std::set<std::string> typingPending; // under queueLock
    // The start: items offered before it has ended wait for it (they need its conversation).
    enum class TStart { None, Starting, Started, Failed };
    TStart start = TStart::None;                   // under sendLock
    std::vector<std::function<void()>> afterStart; // under sendLock
};

// Offered items: their own queue, apart from the conversation's invitations and from the lines. A
// participant's id has no space, so no queue of his is called so.
constexpr const char* kItemsQueue = "offered items";

TChatCore::~TChatCore() {
    const std::string id = ConversationId();
    // The conversation's files are no longer offered once the chat has ended.
    if (!id.empty()) {
        try {
            RemoveTemporaryTessaly(id);
        } catch (const std::exception& e) {
            LogException("TChatFormController.Destroy", e);
        }
    }
    if (utils) {
        std::shared_ptr<TMessageChatUtils> leaving(utils.release());
        RunInThread(nullptr, [leaving](void*) mutable {
            try {
                leaving->IMLeaveConversation();
            } catch (const std::exception& e) {
                LogException("TLeaveThread.Execute", e);
            }
            leaving.reset();
        });
    }
    --liveCores;
}

void TChatCore::Send(const std::string& text) {
    const std::lock_guard<std::mutex> guard(sendLock);
    buffer.Append(text);
    if (!ready)
        return;
    const std::string content = buffer.Take();
    if (!content.empty())
        TransmitBuffer(content);
}

void TChatCore::Started(bool started) {
    const std::lock_guard<std::mutex> guard(sendLock);
    ready = true;
    start = started ? TStart::Started : TStart::Failed;
    std::vector<std::function<void()>> offers;
    offers.swap(afterStart);
    if (!started)
        return;
    // What was typed meanwhile goes out as one message.
    const std::string waiting = buffer.Take();
    if (!waiting.empty())
        TransmitBuffer(waiting);
    for (auto& offer : offers)
        Enqueue(kItemsQueue, std::move(offer));
}

void TChatCore::SendTypingTo(const std::string& userId) {
    {
        const std::lock_guard<std::mutex> guard(queueLock);
        if (!typingPending.insert(userId).second)
            return;
    }
    // A queue of its own: a notice never holds up a line, nor a line a notice.
    Enqueue("typing " + userId, [self = shared_from_this(), userId] {
        try {
            self->utils->IMSendTypingMessage(userId);
        } catch (const std::exception& e) {
            LogException("TChatFormController.SendTyping", e);
        }
        const std::lock_guard<std::mutex> guard(self->queueLock);
        self->typingPending.erase(userId);
    });
}

void TChatCore::TransmitBuffer(const std::string& content) {
    const std::vector<std::string> ids = participants.GetList();
    if (ids.empty()) {
        Post([](TChatFormController& c) {
            if (c.host_.ShowChatError)
                c.host_.ShowChatError(TChatError::NoOtherUsers);
        });
        return;
    }
    const std::string text = OwnId() + " " + content;
    for (const std::string& id : ids) {
        Enqueue(id, [self = shared_from_this(), id, text] {
            self->MarkAvailable(id, self->utils->IMSendMessage(id, text));
        });
    }
}

void TChatCore::MarkAvailable(const std::string& userId, bool took) {
    const bool marked = utils->IsParticipantUnavailable(userId);
    if (!took && !marked) {
        utils->SetParticipantUnavailable(userId, true);
        Post([userId](TChatFormController& c) {
            c.core_->participants.SetPresent(userId, false);
            if (c.OnUnavailable)
                c.OnUnavailable(userId);
        });
    } else if (took && marked) {
        utils->SetParticipantUnavailable(userId, false);
        Post([userId](TChatFormController& c) {
            c.core_->participants.SetPresent(userId, true);
            if (c.OnAvailable)
                c.OnAvailable(userId, true);
        });
    }
}

void TChatCore::SendJoinNotices(const std::string& newcomer, const std::vector<std::string>& list) {
    std::string others = "|";
    for (const std::string& id : list)
        others += id + "\r\n";
    for (const std::string& id : participants.GetList()) {
        const std::string text = id == newcomer ? others : newcomer;
        Enqueue(id, [self = shared_from_this(), id, text] { self->utils->IMSendJoinMessage(id, text); });
    }
}

// ---- TChatFormController ----------------------------------------------------------------------

TChatFormController::TChatFormController(TChatWindowHost host)
    : host_(std::move(host)), core_(std::make_shared<TChatCore>()) {
    core_->utils = std::make_unique<TMessageChatUtils>();
    core_->owner = this;
    TMessageChatUtils& utils = *core_->utils;
    utils.OnMessageFrom = [this](TMessageChatUtils*, const std::string& from, const std::string& text) {
        HandleMessage(from, text);
    };
    utils.OnJoin = [this](TMessageChatUtils*, const std::string& text) { HandleJoin(text); };
    utils.OnNodeRemoved = [this](TMessageChatUtils*, const std::string& id) { HandleNodeRemoved(id); };
    utils.OnTypingFrom = [this](TMessageChatUtils*, const std::string& from) { HandleTyping(from); };
    utils.OnUserBack = [this](TMessageChatUtils*, const std::string& id, bool flag) {
        HandleUserBack(id, flag);
    };
    const std::lock_guard<std::mutex> guard(hooksLock);
    clock_ = Hooks().Clock;
    if (!clock_)
        clock_ = SteadyMs;
    if (Hooks().AddTyping)
        typingListener_ = Hooks().AddTyping([this] { TypingTick(); });
    if (Hooks().AddStatus)
        statusListener_ = Hooks().AddStatus([this] { RefreshParticipantStatus(); });
}

TChatFormController::~TChatFormController() {
    {
        const std::lock_guard<std::mutex> guard(hooksLock);
        if (typingListener_ != 0 && Hooks().RemoveTyping)
            Hooks().RemoveTyping(typingListener_);
        if (statusListener_ != 0 && Hooks().RemoveStatus)
            Hooks().RemoveStatus(statusListener_);
    }
    // The chat object's events call this object: cleared here, on the thread that fires them.
    TMessageChatUtils& utils = *core_->utils;
    utils.OnMessageFrom = nullptr;
    utils.OnJoin = nullptr;
    utils.OnNodeRemoved = nullptr;
    utils.OnTypingFrom = nullptr;
    utils.OnUserBack = nullptr;
    // No result reaches this object from now on; the core ends with its last task.
    core_->Detach();
    core_.reset();
}

void TChatFormController::SetListenerHooks(TListenerHooks hooks) {
    const std::lock_guard<std::mutex> guard(hooksLock);
    Hooks() = std::move(hooks);
}

int TChatFormController::LiveCores() {
    return liveCores.load();
}

int TChatFormController::TypingNoticesUnderWay() const {
    const std::lock_guard<std::mutex> guard(core_->queueLock);
    return static_cast<int>(core_->typingPending.size());
}

double TChatFormController::MarkTime() const {
    // Only the difference between two mark times counts: any clock's milliseconds, in days.
    return static_cast<double>(clock_()) / 86400000.0;
}

const TReceiverIds& TChatFormController::Participants() const {
    return core_->participants;
}

std::string TChatFormController::ConversationId() const {
    return core_->utils->GetConversationId();
}

std::string TChatFormController::OwnId() const {
    return core_->OwnId();
}

bool TChatFormController::Ready() const {
    return core_->ready.load();
}

bool TChatFormController::IsTyping(const std::string& userId) const {
    return core_->participants.IsTyping(userId);
}

std::string TChatFormController::DisplayName(const std::string& userId) {
    try {
        TProfileTable profiles;
        std::string fullName, city, country, about, nickName, guid;
        if (profiles.GetRecord(userId, fullName, city, country, about, nickName, guid) && !nickName.empty())
            return nickName;
    } catch (const std::exception& e) {
        LogException("TChatFormController.DisplayName", e);
    }
    return userId;
}

std::string TChatFormController::TimeStampHtml() const {
    const QLocale locale;
    const QString stamp =
        "[" +
        locale.toString(QDateTime::currentDateTime(), locale.dateFormat(QLocale::ShortFormat) + " " +
                                                          locale.timeFormat(QLocale::LongFormat)) +
        "] ";
    return "<span class=\"name\">" + HtmlEscape(stamp.toStdString()) + "</span> ";
}

void TChatFormController::StartChatWith(const std::string& ownId, const std::string& userId) {
    core_->SetOwnId(ownId);
    // Nothing goes to him before he has answered the opening.
    const bool opening = core_->participants.Count() == 0 && IsPlausibleUserId(userId) && userId != ownId;
    if (opening)
        core_->Hold(userId);
    IncludeParticipant(userId, {});
    RunStart({}, opening);
    if (host_.ShowNormal)
        host_.ShowNormal();
}

void TChatFormController::StartChatWithList(const std::string& ownId, const std::string& userIds) {
    const std::vector<std::string> ids = Lines(userIds);
    if (ids.empty())
        return;
    core_->SetOwnId(ownId);
    const bool opening =
        core_->participants.Count() == 0 && IsPlausibleUserId(ids.front()) && ids.front() != ownId;
    if (opening)
        core_->Hold(ids.front());
    IncludeParticipant(ids.front(), {});
    RunStart(ids, opening);
    if (host_.ShowNormal)
        host_.ShowNormal();
}

void TChatFormController::OpenIncomingConversation(const std::string& ownId,
                                                   const std::string& conversationId,
                                                   const std::string& fromUserId) {
    firstMessage_ = true;
    if (host_.HideWindow)
        host_.HideWindow();
    if (OnStart)
        OnStart();
    core_->SetOwnId(ownId);
    core_->utils->SetConversationId(conversationId);
    core_->SetConversationId(conversationId);
    // He opened the conversation: what goes to him goes at once.
    IncludeParticipant(fromUserId, {});
    RunStart({}, false);
}

void TChatFormController::RunStart(std::vector<std::string> list, bool opening) {
    {
        const std::lock_guard<std::mutex> guard(core_->sendLock);
        core_->ready = false;
        core_->start = TChatCore::TStart::Starting;
    }
    const std::string first = core_->participants.GetId(0);
    core_->Enqueue("", [self = core_, first, opening, list = std::move(list)] {
        ClearLastPeerFailure();
        bool started = false;
        try {
            started = self->utils->IMStartConversation(first, kChatPurpose);
        } catch (const std::exception& e) {
            LogException("TChatFormController.StartExecute", e);
        }
        self->SetConversationId(self->utils->GetConversationId());
        if (opening) {
            if (started)
                self->Open(first);
            else
                self->Drop(first);
        }
        if (started && list.size() > 1) {
            // The others are invited first: a line typed while the chat was starting reaches them
            // too, once each has taken up his invitation.
            self->Post([list](TChatFormController& c) {
                for (std::size_t i = 1; i < list.size(); ++i)
                    c.IncludeParticipant(list[i], list);
                c.core_->Started(true);
            });
            return;
        }
        self->Started(started);
        if (!started) {
            // Read on this thread, which sent the opening.
            self->Post([reason = LastPeerFailure()](TChatFormController& c) {
                if (c.host_.ShowStartFailure)
                    c.host_.ShowStartFailure(reason);
                else if (c.host_.ShowChatError)
                    c.host_.ShowChatError(TChatError::CannotStartConversation);
                if (c.host_.CloseWindow)
                    c.host_.CloseWindow();
            });
            return;
        }
    });
}

void TChatFormController::IncludeParticipant(const std::string& userId,
                                             const std::vector<std::string>& others) {
    if (!IsPlausibleUserId(userId) || userId == OwnId())
        return;
    // A participant already in the window is not invited again: the conversation model would
    // refuse him and the window would lose him.
    if (core_->participants.Contains(userId))
        return;
    // One who is invited hears nothing of the conversation before he has taken up his invitation.
    if (announce_ && !firstParticipant_)
        core_->Hold(userId);
    AddParticipant(userId);
    AnnounceParticipant(userId, others);
}

void TChatFormController::AddParticipant(const std::string& userId) {
    TParticipantPresence presence;
    try {
        const TUserCollection contacts;
        presence = LookupParticipant(contacts, userId);
    } catch (const std::exception& e) {
        LogException("TChatFormController.AddParticipant", e);
    }
    core_->participants.Add(userId, presence.Flags, presence.StatusText);
    UpdateCaption();
    if (OnParticipantAdded)
        OnParticipantAdded(userId, presence.StatusText, presence.Flags);
}

void TChatFormController::UpdateCaption() {
    if (!host_.SetCaption)
        return;
    const int count = core_->participants.Count();
    if (count == 1)
        host_.SetCaption("Chat with " + DisplayName(core_->participants.GetId(0)));
    else if (count > 1)
        host_.SetCaption("Chat with " + std::to_string(count) + " Friends");
}

void TChatFormController::AnnounceParticipant(const std::string& userId,
                                              const std::vector<std::string>& others) {
    if (announce_ && !firstParticipant_) {
        std::set<std::string> list(others.begin(), others.end());
        list.erase(userId);
        const std::string own = OwnId();
        for (const std::string& id : core_->participants.GetList())
            if (id != userId && id != own)
                list.insert(id);
        list.erase(own);
        core_->Enqueue("", [self = core_, userId, list = std::vector<std::string>(list.begin(), list.end())] {
            bool invited = false;
            try {
                invited = self->utils->IMInviteUser(userId, kChatPurpose);
            } catch (const std::exception& e) {
                LogException("TChatFormController.InviteExecute", e);
            }
            if (invited) {
                self->Open(userId);
                self->SendJoinNotices(userId, list);
            } else {
                self->Drop(userId);
                self->Post([userId](TChatFormController& c) {
                    c.RemoveParticipant(userId);
                    if (c.host_.ShowChatError)
                        c.host_.ShowChatError(TChatError::CannotInviteUser);
                });
            }
        });
    }
    firstParticipant_ = false;
    announce_ = true;
}

void TChatFormController::RemoveParticipant(const std::string& userId) {
    core_->participants.Remove(userId);
    UpdateCaption();
    if (OnParticipantRemoved)
        OnParticipantRemoved(userId);
}

void TChatFormController::ForgetParticipant(const std::string& userId) {
    if (!core_->participants.Contains(userId))
        return;
    RemoveParticipant(userId);
    // His node goes too: whatever he still sends in this conversation is refused as from nobody
    // of it, and a conversation of nobody else ends.
    const std::string conversation = ConversationId();
    if (conversation.empty())
        return;
    try {
        TNodeInformation().RemoveNameFromConversation(conversation, userId);
    } catch (const std::exception& e) {
        LogException("TChatFormController.ForgetParticipant", e);
    }
}

void TChatFormController::SendHtml(const std::string& html) {
    // Not on the conversation's queue: a line the user typed goes out at once (through each
    // participant's own queue), whatever start or invitation waits there for a friend who does not
    // answer; only while the conversation is being started it waits in the buffer.
    core_->Send(html);
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (OnRefresh)
                OnRefresh();
        },
        Qt::QueuedConnection);
}

void TChatFormController::SendTyping() {
    const std::int64_t now = clock_();
    if (lastTypingSendMs_ >= 0 && now - lastTypingSendMs_ <= 3000)
        return;
    for (const std::string& id : core_->participants.GetList())
        core_->SendTypingTo(id);
    lastTypingSendMs_ = now;
}

void TChatFormController::TypingTick() {
    core_->participants.ExpireTyping(MarkTime());
    if (OnTypingTick)
        OnTypingTick();
}

void TChatFormController::RefreshParticipantStatus() {
    try {
        const TUserCollection contacts;
        RefreshParticipants(
            core_->participants, contacts,
            [this](const std::string& id, bool typing, const std::string& status, std::int32_t flags) {
                if (OnParticipantState)
                    OnParticipantState(id, typing, status, flags);
            });
    } catch (const std::exception& e) {
        LogException("TChatFormController.RefreshParticipantStatus", e);
    }
}

namespace {

// The sender's own heading ('<span class="name">' name + " says: " or " shares: " '</span>'):
// its verb, and the rest of the message after it. The name in it is the sender's claim.
std::string StripSenderHeading(const std::string& html, std::string& verb) {
    verb = "says";
    static const std::string open = "<span class=\"name\">";
    const auto start = html.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || html.compare(start, open.size(), open) != 0)
        return html;
    const auto close = html.find("</span>", start);
    if (close == std::string::npos)
        return html;
    const std::string heading = html.substr(start + open.size(), close - start - open.size());
    if (heading.find('<') != std::string::npos)
        return html;
    if (heading.find(" shares:") != std::string::npos)
        verb = "shares";
    return html.substr(close + 7);
}

} // namespace

void TChatFormController::HandleMessage(const std::string& from, const std::string& text) {
    if (!core_->participants.Contains(from))
        return;
    // The line he was typing has arrived: his typing mark goes with it, not a tick later.
    if (core_->participants.IsTyping(from) && core_->participants.SetTyping(from, false, MarkTime())) {
        const std::optional<TReceiverState> state = core_->participants.Find(from);
        if (state && OnParticipantState)
            OnParticipantState(from, false, state->StatusText, state->Flags);
    }
    // The text is the sender's id, a space and the HTML; the id there is a claim and not used.
    const auto space = text.find(' ');
    const std::string raw = space == std::string::npos ? std::string() : text.substr(space + 1);
    std::string verb;
    currentSender_ = from;
    const std::string body = SanitizeChatHtml(StripSenderHeading(raw, verb),
                                              [this](const std::string& alt) { return ItemPicture(alt); });
    currentSender_.clear();
    const std::string html =
        "<span class=\"name\">" + HtmlEscape(DisplayName(from)) + " " + verb + ": </span>" + body;
    InsertHtml(html);
    WavFiles::PlayWav("wav_im_received");
    const bool active = host_.IsActive && host_.IsActive();
    if (!active && host_.Flash)
        host_.Flash();
    if (firstMessage_) {
        firstMessage_ = false;
        if (OnFirstMessage)
            OnFirstMessage(from, html);
    }
}

void TChatFormController::HandleJoin(const std::string& text) {
    if (!text.empty() && text.front() == '|') {
        std::vector<std::string> ids;
        for (const std::string& line : Lines(text.substr(1))) {
            if (IsPlausibleUserId(line) && line != OwnId() && ids.size() < kMaxJoinLines)
                ids.push_back(line);
        }
        // Accepting a node may ask the discovery service: on the conversation's queue.
        core_->Enqueue("", [self = core_, ids] {
            for (const std::string& id : ids) {
                if (self->utils->IMInsertNameInConversation(id)) {
                    self->Post([id](TChatFormController& c) {
                        c.announce_ = false;
                        c.IncludeParticipant(id, {});
                    });
                }
            }
        });
        return;
    }
    if (!IsPlausibleUserId(text) || text == OwnId() || core_->participants.Contains(text))
        return;
    core_->Enqueue("", [self = core_, text] {
        if (!self->utils->IMInsertNameInConversation(text))
            return;
        self->Post([text](TChatFormController& c) {
            c.InsertHtml("<p><span class=\"join\">" + HtmlEscape(DisplayName(text)) +
                         " has joined the conversation</span></p>");
            c.announce_ = false;
            c.IncludeParticipant(text, {});
        });
    });
}

void TChatFormController::HandleNodeRemoved(const std::string& userId) {
    if (userId == OwnId() || !core_->participants.Contains(userId))
        return;
    InsertHtml("<p><span class=\"join\">" + HtmlEscape(DisplayName(userId)) +
                   " has left the conversation</span></p>",
               true);
    RemoveParticipant(userId);
}

void TChatFormController::HandleTyping(const std::string& userId) {
    if (!core_->participants.SetTyping(userId, true, MarkTime()))
        return;
    const std::optional<TReceiverState> state = core_->participants.Find(userId);
    if (state && OnParticipantState)
        OnParticipantState(userId, true, state->StatusText, state->Flags);
}

void TChatFormController::HandleUserBack(const std::string& userId, bool flag) {
    if (!core_->participants.Contains(userId))
        return;
    core_->participants.SetPresent(userId, true);
    if (OnAvailable)
        OnAvailable(userId, flag);
}

void TChatFormController::InsertHtml(const std::string& html, bool leftLine) {
    // Posted, as a worker would: the line shows after what is already on its way.
    core_->Post([html, leftLine](TChatFormController& c) {
        if (c.PrepareWindowForIncoming(leftLine) && c.OnInsertHtml)
            c.OnInsertHtml(1, c.TimeStampHtml() + html);
    });
}

bool TChatFormController::PrepareWindowForIncoming(bool leftLine) {
    if (host_.IsVisible && host_.IsVisible())
        return true;
    if (leftLine) {
        // A hidden window whose friend left before saying anything closes instead of appearing.
        if (host_.CloseWindow)
            host_.CloseWindow();
        return false;
    }
    if (host_.ShowMinimised)
        host_.ShowMinimised();
    return true;
}

// ---- items in a chat --------------------------------------------------------------------------

namespace {

constexpr std::size_t kMaxThumbnailBytes = 256 * 1024;
constexpr int kMaxItemsPerBatch = 10;

std::string NewKey() {
    return platform::NewGuidText();
}

// Writes a picture of an item to the LinkIcons folder under a name this program made: a
// temporary file renamed over the old one.
void WriteItemPicture(const std::string& name, const std::string& bytes) {
    const std::filesystem::path folder = TPathInfo().GetIconLinkPath();
    std::filesystem::create_directories(folder);
    const std::filesystem::path part = folder / (name + ".part");
    {
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::filesystem::rename(part, folder / name);
}

// The thumbnail of an offered picture: 96 x 96 at most, resampled, as BMP bytes in the "!" form;
// empty when the file is no readable picture. Runs on the conversation's worker.
std::string MakeItemThumbnail(const std::string& path) {
    try {
        TThumbs thumbs;
        thumbs.Width = 96;
        thumbs.Height = 96;
        thumbs.Resample = true;
        TBitmap picture;
        if (!thumbs.LoadThumbnail(path, picture))
            return {};
        TBitmap small;
        thumbs.MakeThumb(picture, small);
        const std::string bytes = small.SaveToBmp();
        if (bytes.empty() || bytes.size() > kMaxThumbnailBytes)
            return {};
        return EncodeData(bytes);
    } catch (const std::exception& e) {
        LogException("TChatFormController.MakeItemThumbnail", e);
        return {};
    }
}

std::string MetadataDate(TDateTime value) {
    return value == 0 ? std::string() : DateTimeToYMDText(value);
}

// The metadata lines of an offered file from its file row: entity type, the three dates, size,
// attributes, author, title, artist, album, resolution, year, duration, bit rate, bit depth,
// sample rate.
std::vector<std::string> ItemMetadata(const std::string& path) {
    const std::unique_ptr<TFileRecord> row = FetchFileInfo(path);
    if (!row)
        return {};
    const auto number = [](std::int64_t v) { return v == 0 ? std::string() : std::to_string(v); };
    return {row->FileType(),
            MetadataDate(row->CreationDate),
            MetadataDate(row->ModificationDate),
            MetadataDate(row->LastAccessed),
            std::to_string(row->Size),
            "",
            row->Author,
            row->Title,
            row->Artist,
            row->Album,
            row->Resolution,
            number(row->Year),
            number(row->Duration),
            number(row->BitRate),
            number(row->BitDepth),
            number(row->SampleRate)};
}

} // namespace

std::string TChatFormController::ItemPicture(const std::string& alt) {
    const std::string emoticon = EmoticonImageSource(alt);
    if (!emoticon.empty())
        return emoticon;
    TChatItem item;
    if (!ParseItemAlt(alt, item))
        return {};
    // Each received item has a picture name of its own, made here: nothing the friend wrote
    // reaches a path.
    const std::string name = "item_" + std::to_string(reinterpret_cast<std::uintptr_t>(this) % 100000) + "_" +
                             std::to_string(++itemPictures_) + ".bmp";
    receivedItems_[name] = TReceivedItem{alt, currentSender_};
    if (!item.Thumbnail.empty() && item.Thumbnail.size() <= kMaxThumbnailBytes * 2) {
        try {
            const std::string bytes = DecodeData(item.Thumbnail);
            if (bytes.size() <= kMaxThumbnailBytes) {
                WriteItemPicture(name, bytes);
            }
        } catch (const std::exception& e) {
            LogException("TChatFormController.ItemPicture", e);
        }
    }
    return std::string(kItemScheme) + ":" + name;
}

bool TChatFormController::ReceivedItem(const std::string& pictureName, TChatItem& item) const {
    const auto it = receivedItems_.find(pictureName);
    if (it == receivedItems_.end() || it->second.Sender.empty() || !ParseItemAlt(it->second.Alt, item))
        return false;
    // Whose file it is is known here: the friend's line cannot make an item one's own.
    item.Owner = it->second.Sender;
    return true;
}

bool TChatFormController::OwnItem(const std::string& pictureName, TChatItem& item) const {
    const auto it = ownItems_.find(pictureName);
    return it != ownItems_.end() && ParseItemAlt(it->second, item);
}

std::string TChatFormController::OwnItemPicture(const std::string& alt) const {
    TChatItem wanted;
    if (!ParseItemAlt(alt, wanted))
        return {};
    for (const auto& [name, ownAlt] : ownItems_) {
        TChatItem own;
        if (ParseItemAlt(ownAlt, own) && own.Key == wanted.Key && own.Path == wanted.Path)
            return name;
    }
    return {};
}

void TChatFormController::OfferFiles(const std::vector<std::string>& paths, bool sendNow) {
    if (paths.empty() || static_cast<int>(paths.size()) > kMaxItemsPerBatch)
        return;
    // Its own queue, so an offer never waits behind an invitation; but after the start, whose
    // conversation its temporary shares belong to.
    std::function<void()> offer = [self = core_, paths, sendNow] {
        const std::string own = self->OwnId();
        const std::string conversation = self->ConversationId();
        // The whole batch is checked first: a shortcut or a folder that is not shared refuses it.
        for (const std::string& path : paths) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0)
                continue;
            if (S_ISLNK(info.st_mode))
                return;
            if (S_ISDIR(info.st_mode) && !IsDirectoryShared(path))
                return;
        }
        const std::string key = NewKey();
        std::string keyName;
        for (const char ch : key)
            if (std::isxdigit(static_cast<unsigned char>(ch)))
                keyName += ch;
        std::string html;
        std::vector<std::pair<std::string, std::string>> offered; // picture name, alt
        for (const std::string& path : paths) {
            struct stat info {};
            if (::stat(path.c_str(), &info) != 0)
                continue;
            TChatItem item;
            item.Path = path;
            item.Owner = own;
            item.Key = key;
            if (S_ISDIR(info.st_mode)) {
                item.Size = kItemFolderSize;
                item.FileId = -1;
                item.TypeName = "file folder";
            } else if (S_ISREG(info.st_mode)) {
                item.Size = static_cast<std::int64_t>(info.st_size);
                if (conversation.empty())
                    return;
                item.FileId = AddTemporaryTessaly(path, conversation);
                item.TypeName = IsPictureName(path) ? item.FileName() : ItemTypeName(path);
                item.Metadata = ItemMetadata(path);
                if (IsPictureName(path))
                    item.Thumbnail = MakeItemThumbnail(path);
            } else {
                continue;
            }
            item.Hint = ItemHint(own, item.TypeName, item.Metadata);
            // Each item's picture has a name of its own: its thumbnail, else the generic icon.
            const std::string picture = "own_" + keyName + "_" + std::to_string(offered.size()) + ".bmp";
            if (!item.Thumbnail.empty())
                WriteItemPicture(picture, DecodeData(item.Thumbnail));
            html += ItemHtml(item, std::string(kItemScheme) + ":" + picture);
            offered.emplace_back(picture, ItemAltText(item));
        }
        if (html.empty())
            return;
        self->Post([html, sendNow, offered](TChatFormController& c) {
            for (const auto& [picture, alt] : offered)
                c.ownItems_[picture] = alt;
            if (!sendNow) {
                if (c.OnInsertHtml)
                    c.OnInsertHtml(2, html);
                return;
            }
            const std::string line = "<span class=\"name\">" + HtmlEscape(DisplayName(c.OwnId())) +
                                     " shares: </span><br />" + html;
            if (c.OnInsertHtml)
                c.OnInsertHtml(1, c.TimeStampHtml() + line);
            c.SendHtml(line);
        });
    };
    const std::lock_guard<std::mutex> guard(core_->sendLock);
    switch (core_->start) {
    case TChatCore::TStart::Starting:
        core_->afterStart.push_back(std::move(offer));
        break;
    case TChatCore::TStart::Failed:
        break;
    default:
        core_->Enqueue(kItemsQueue, std::move(offer));
    }
}
