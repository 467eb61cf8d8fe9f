#include "desktop/chat/chatmanager.h"

#include "chat/basechatutils.h"
#include "chat/chatformcontroller.h"
#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/db/contactslist.h"
#include "desktop/chat/chatform.h"
#include "desktop/chat/friendsselectionform.h"
#include "desktop/dialogs/skindatamodule.h"
#include "platform/services.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <algorithm>
#include <utility>

namespace {

std::unique_ptr<TChatManager>& Instance() {
    static std::unique_ptr<TChatManager> manager;
    return manager;
}

// Leaves a conversation no window was opened for, on a worker.
void LeaveUnopened(const std::string& conversationId) {
    std::shared_ptr<TMessageChatUtils> utils = std::make_shared<TMessageChatUtils>();
    utils->SetConversationId(conversationId);
    RunInThread(nullptr, [utils](void*) mutable {
        try {
            utils->IMLeaveConversation();
        } catch (const std::exception& e) {
            LogException("TLeaveThread.Execute", e);
        }
        utils.reset();
    });
}

} // namespace

TChatManager::TChatManager() : invite_(std::make_unique<TInviteChatUtils>()) {
    invite_->OnNewConversation = [this](TInviteChatUtils*, const std::string& id, const std::string& from) {
        HandleNewConversation(id, from);
    };
}

TChatManager::~TChatManager() {
    invite_.reset();
    // Out of the list first, so each window's end finds nothing to take out. The windows' own
    // connections stay: Qt's style sheet keeps every styled widget until it hears that the widget
    // is destroyed, and one it didn't hear of is used when the program's style sheet next changes.
    const std::vector<TChatFrm*> windows = std::exchange(windows_, {});
    // Last opened first; each window's controller drops its results and leaves its conversation.
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        TChatFrm* form = *it;
        form->showMinimized();
        delete form;
    }
}

QPoint TChatManager::CascadePosition(QPoint last, const QRect& workArea) {
    const int x = (workArea.width() + 1) / 2 > last.x() ? last.x() + kCascade : last.x() - kCascade;
    const int y = (workArea.height() * 3 + 2) / 4 > last.y() ? last.y() + kCascade : last.y() - kCascade;
    return {x, y};
}

TChatFrm* TChatManager::OpenWindow(const std::function<void(TChatFrm&, const QString& ownId)>& start) {
    TChatFrm* form = nullptr;
    try {
        form = new TChatFrm;
        if (!windows_.empty()) {
            const QScreen* screen = QGuiApplication::primaryScreen();
            const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
            form->move(CascadePosition(windows_.back()->pos(), area));
        }
        form->OnPopup = [this](TChatFrm& f, const QString& sender, const QString& html) {
            if (OnPopup)
                OnPopup(f, sender, html);
        };
        form->OnFlash = [this](TChatFrm& f) {
            if (OnFlash)
                OnFlash(f);
        };
        QObject::connect(form, &QObject::destroyed, [this, form] { RemoveWindow(form); });
        start(*form, QString::fromStdString(TBaseChatUtils::GetLocalUserId()));
        windows_.push_back(form);
        return form;
    } catch (const std::exception& e) {
        LogException("TChatManager.OpenWindow", e);
        delete form;
        GetSkinMessage().MessageDlg(QObject::tr("Unable to open a new chat window"),
                                    TMsgDlgType::mtInformation, MsgBtn(TMsgDlgBtn::mbOK), 0);
        return nullptr;
    }
}

TChatFrm* TChatManager::StartChat(const QString& userId) {
    return OpenWindow([&](TChatFrm& form, const QString& own) { form.StartChatWith(own, userId); });
}

TChatFrm* TChatManager::StartGroupChat(const QStringList& userIds) {
    if (userIds.isEmpty())
        return nullptr;
    return OpenWindow([&](TChatFrm& form, const QString& own) { form.StartChatWithList(own, userIds); });
}

void TChatManager::PickFriendsAndStartGroupChat(QWidget* near) {
    auto* picker = new TFriendsSelectFrm(near);
    picker->OnSelected = [this](TFriendsSelectFrm& sender) { StartGroupChat(sender.Selected); };
    picker->show();
}

void TChatManager::FriendRemoved(const QString& userId) {
    if (!removed_.contains(userId))
        removed_.append(userId);
    // A copy: a window may close when its last participant goes.
    const std::vector<TChatFrm*> windows = windows_;
    for (TChatFrm* form : windows)
        form->Controller().ForgetParticipant(userId.toStdString());
}

void TChatManager::RemoveWindow(TChatFrm* form) {
    windows_.erase(std::remove(windows_.begin(), windows_.end(), form), windows_.end());
}

int TChatManager::HiddenWindows(const QString& fromUserId) const {
    int count = 0;
    for (const TChatFrm* form : windows_)
        if (form->HiddenIncoming() && (fromUserId.isEmpty() || form->FirstFriend() == fromUserId))
            ++count;
    return count;
}

void TChatManager::HandleNewConversation(const std::string& conversationId, const std::string& fromUserId) {
    const QString from = QString::fromStdString(fromUserId);
    // Making a window serves events, so another conversation can arrive while this one's window
    // is being made: the windows being made count against the bounds too.
    const auto opening = [this](const QString& user) {
        return static_cast<int>(user.isEmpty() ? openingFrom_.size() : openingFrom_.count(user));
    };
    if (!IsPlausibleUserId(fromUserId) || HiddenWindows(from) + opening(from) >= kMaxHiddenPerFriend ||
        HiddenWindows() + opening(QString()) >= kMaxHiddenWindows) {
        WriteLog("TChatManager: too many unopened chat windows, a conversation was left");
        try {
            LeaveUnopened(conversationId);
        } catch (const std::exception& e) {
            LogException("TChatManager.HandleNewConversation", e);
        }
        return;
    }
    if (removed_.contains(from)) {
        // Made a friend again since: his chats open as any friend's.
        bool friendAgain = false;
        try {
            friendAgain = TUserCollection().IndexOfName(fromUserId) >= 0;
        } catch (const std::exception& e) {
            LogException("TChatManager.HandleNewConversation", e);
        }
        if (!friendAgain) {
            WriteLog("TChatManager: a chat opened by a removed friend was left");
            try {
                LeaveUnopened(conversationId);
            } catch (const std::exception& e) {
                LogException("TChatManager.HandleNewConversation", e);
            }
            return;
        }
        removed_.removeAll(from);
    }
    openingFrom_.append(from);
    struct TOpened {
        QStringList& list;
        const QString& from;
        ~TOpened() { list.removeOne(from); }
    } opened{openingFrom_, from};
    OpenWindow([&](TChatFrm& form, const QString& own) {
        form.OpenIncomingConversation(own, QString::fromStdString(conversationId), from);
    });
}

TChatManager& ChatManagerInstance() {
    if (!Instance())
        Instance() = std::make_unique<TChatManager>();
    return *Instance();
}

void FreeChatManager() {
    Instance().reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeChatManager(platform::TService::ChatManager, "ChatManager",
                                               &FreeChatManager);
} // namespace
