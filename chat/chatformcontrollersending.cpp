#include "chat/chatformcontroller.h"

#include "chat/basechatutils.h"
#include "chat/chatformcontrollercore.h"
#include "chat/receiverids.h"
#include "common/base/debuglog.h"

#include <QMetaObject>

// Sending lines and typing notices.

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

int TChatFormController::TypingNoticesUnderWay() const {
    const std::lock_guard<std::mutex> guard(core_->queueLock);
    return static_cast<int>(core_->typingPending.size());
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
