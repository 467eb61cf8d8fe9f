/*
 * Sets up and tears down the engine behind a chat window and the core it shares with its workers.
 * Construction makes the chat object, routes its events to the handlers and registers two
 * listeners; destruction undoes this before letting go of the core. Work handed to Post is queued
 * to the owner's thread and dropped once there is no owner. The core may outlive the controller,
 * and its own end withdraws the temporary shares and leaves the conversation on another thread.
 */
#include "chat/chatformcontroller.h"

#include "chat/basechatutils.h"
#include "chat/chatformcontrollercore.h"
#include "chat/receiverids.h"
#include "chat/universaltimer.h"
#include "chat/updateuser.h"
#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/xml/xmlutils.h"
#include "sharing/fslocalutils.h"
#include "sharing/profiletable.h"

#include <QDateTime>
#include <QLocale>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <sstream>

namespace {

// Atomic because the last reference to a core may be dropped on a worker thread.
std::atomic<int> liveCores{0};

std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Guards the hooks below; callers of Hooks() hold it for as long as they use the reference.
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

} // namespace

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    // Splits at line feeds, drops one trailing carriage return and skips empty lines: "a\r\n\r\nb"
    // gives "a" and "b".
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
}

bool IsPlausibleUserId(const std::string& userId) {
    if (userId.empty() || userId.size() > 80)
        return false;
    // Taken as unsigned char so that UTF-8 bytes from 0x80 up pass; as signed values they would be
    // negative and fail the test for control characters.
    return std::none_of(userId.begin(), userId.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f || c == '|' || c == ' '; });
}

// ---- TChatCore --------------------------------------------------------------------------------

TChatCore::TChatCore() {
    ++liveCores;
}

TChatCore::~TChatCore() {
    // Read before utils is released below, since the leave thread then has that object.
    const std::string id = ConversationId();
    // The conversation's files are no longer offered once the chat has ended.
    if (!id.empty()) {
        // An exception leaving a destructor would end the program, so a failure is logged and the
        // leave still goes ahead.
        try {
            RemoveTemporaryTessaly(id);
        } catch (const std::exception& e) {
            LogException("TChatFormController.Destroy", e);
        }
    }
    if (utils) {
        // The leave blocks, so it gets its own thread; a shared pointer lets the lambda holding
        // the object be copied.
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
    // Counts the core as gone once the leave is handed over, so a count of zero does not mean the
    // leave has finished.
    --liveCores;
}

void TChatCore::Post(std::function<void(TChatFormController&)> fn) {
    // Held over both the owner test and the queuing, so the two see the same owner.
    const std::lock_guard<std::mutex> guard(postLock);
    if (owner == nullptr)
        return;
    QPointer<TChatFormController> target(owner);
    QMetaObject::invokeMethod(
        owner,
        [target, fn = std::move(fn)] {
            // The controller may be freed between queuing and delivery, so it is tested again
            // here.
            if (target)
                fn(*target);
        },
        Qt::QueuedConnection);
}

// ---- TChatFormController ----------------------------------------------------------------------

TChatFormController::TChatFormController(TChatWindowHost host)
    : host_(std::move(host)), core_(std::make_shared<TChatCore>()) {
    // Made before any listener is registered: if it raises, the controller's destructor does not
    // run and no registration is left behind.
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
    // Held while the hooks are called, and not recursive: a hook must not make or free a
    // controller or set the hooks.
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
        // An id of 0 means nothing was registered. Removal goes through the hooks in force now, so
        // they should be replaced only while no controller lives.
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

double TChatFormController::MarkTime() const {
    // Only the difference between two mark times counts: any clock's milliseconds, in days.
    return static_cast<double>(clock_()) / 86400000.0;
}

const TReceiverIds& TChatFormController::Participants() const {
    // The reference is into the core, so it must not be kept beyond the controller's life.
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
        // A missing record, an empty nickname or a failed read all fall through to the user id.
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
    // The stamp is escaped because its text comes from the locale's formats; the space after the
    // span separates it from the line that follows.
    return "<span class=\"name\">" + HtmlEscape(stamp.toStdString()) + "</span> ";
}
