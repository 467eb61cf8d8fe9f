#pragma once

// The chat controller's own: what its workers share with the window. Included only by the
// controller's sources.

#include "chat/basechatutils.h"
#include "chat/chatbuffer.h"
#include "chat/receiverids.h"
#include "common/base/debuglog.h"
#include "common/base/fpthread.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class TChatFormController;

// The lines of a text that are not empty, each without its CR.
std::vector<std::string> Lines(const std::string& text);

// What the workers share with the window. Held by the controller and by every queued or running
// task; the last holder frees it, and only then the chat object goes to the leave thread.
struct TChatCore : std::enable_shared_from_this<TChatCore> {
    TChatCore();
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
    void Post(std::function<void(TChatFormController&)> fn);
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
inline constexpr const char* kItemsQueue = "offered items";
