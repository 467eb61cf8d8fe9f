#include "desktop/popups/popupmanager.h"

#include "chat/updateuser.h"
#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "common/settings/guisettings.h"
#include "desktop/controls/profilepicture.h"
#include "desktop/controls/windowworker.h"
#include "desktop/dialogs/qvutils.h"
#include "desktop/popups/popupforms.h"
#include "network/discoverylink.h"
#include "platform/pump.h"
#include "platform/services.h"
#include "sharing/nickname.h"
#include "sharing/profiletable.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QUrl>

#include <memory>

namespace {

std::unique_ptr<TPopupManager> g_manager;

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect WorkArea() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

QImage LookupPicture(const QString& userId) {
    if (userId.isEmpty())
        return {};
    try {
        TProfileTable profiles;
        TBitmap colour;
        if (profiles.GetImages(userId.toStdString(), &colour, nullptr, true))
            return BitmapToImage(colour);
    } catch (const std::exception& e) {
        LogException("TPopupManager.LookupPicture", e);
    }
    return {};
}

} // namespace

TPopupManager::TPopupManager() {
    Q_ASSERT(platform::IsGuiThread());
    setObjectName("popupManager");
    OpenUrl = [](const std::string& url) { OpenURL(url); };
    AnswerInvitation = [](const std::string& guid, bool accept) {
        TDiscoveryLink link;
        return accept ? link.AcceptInvitation(guid) : link.RejectInvitation(guid);
    };
}

TPopupManager::~TPopupManager() {
    for (TPopupFrm* toast : FToasts)
        delete toast;
}

void TPopupManager::QueuePopup(const std::string& userId, const std::string& displayName,
                               const std::string& html, std::uint8_t kind, std::int32_t messageType,
                               const std::string& invitationGuid, const std::string& messageId,
                               const std::string& extra) {
    TPopupData data;
    data.DisplayName = displayName;
    data.Html = html;
    data.Kind = kind;
    data.MessageType = messageType;
    data.InvitationGuid = invitationGuid;
    data.MessageId = messageId;
    data.UserId = userId;
    data.Extra = extra;
    Queue(data);
}

void TPopupManager::Queue(const TPopupData& data) {
    // Only a post: the window is made later on the manager's (GUI) thread.
    QMetaObject::invokeMethod(
        this,
        [this, data] {
            try {
                Insert(data);
            } catch (const std::exception& e) {
                LogException("TPopupManager.Insert", e);
            }
        },
        Qt::QueuedConnection);
}

QString TPopupManager::LookupDisplayName(const QString& userId) {
    if (userId.isEmpty())
        return {};
    return FromUtf8(GetNickName(userId.toStdString()));
}

int TPopupManager::Insert(const TPopupData& data) {
    switch (data.Kind) {
    case pfInvitation: {
        try {
            auto* window = new TInvitationFrm;
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->SetUser(FromUtf8(data.UserId), LookupDisplayName(FromUtf8(data.UserId)));
            window->SetHtml(FromUtf8(data.Html));
            window->OnAnswer = [this, data](bool accepted) { InvitationAnswered(data, accepted); };
            window->show();
        } catch (const std::exception& e) {
            WriteLog(std::string("TPopupManager.Insert - Unable to open pfInvitation ") + e.what());
        }
        return -1;
    }
    case pfUpdate: {
        if (FUpdateShown)
            return -1;
        try {
            FUpdateShown = true;
            auto* window = new TUpgradeFrm;
            window->setAttribute(Qt::WA_DeleteOnClose);
            window->SetUpdate(data.MessageType == 1, FromUtf8(data.Html));
            window->OnAnswer = [this, data](int answer) { UpdateAnswered(data, answer); };
            window->show();
        } catch (const std::exception& e) {
            WriteLog(std::string("TPopupManager.Insert - Unable to open pfUpdate ") + e.what());
        }
        return -1;
    }
    case pfPopup:
        break;
    default:
        return -1;
    }
    try {
        ApplyToastEffects(data);
        auto* toast = new TPopupFrm(kHideMs);
        const QString userId = FromUtf8(data.UserId);
        toast->SetUser(userId, LookupDisplayName(userId), LookupPicture(userId));
        toast->SetHtml(FromUtf8(data.Html));
        toast->SetMessageType(data.MessageType);
        toast->Extra = FromUtf8(data.Extra);
        toast->OnViewClicked = [this](TPopupFrm& frm) {
            if (OnViewShared)
                OnViewShared(frm.UserId(), frm.Extra);
        };
        FToasts.push_back(toast);
        const int position = static_cast<int>(FToasts.size()) - 1;
        if (TGUISettings::GetDisableAlerts() && data.MessageType != 7) {
            toast->SetShown(false);
        } else {
            const bool online = IsOnline && IsOnline(userId);
            toast->ShowToast(online);
        }
        LayoutPopups();
        return position;
    } catch (const std::exception& e) {
        WriteLog(std::string("TPopupManager.Insert - Unable to open pfPopup ") + e.what());
    }
    return -1;
}

// Types 4 and 5 change the contacts: a friend who rejected this user's invitation leaves the
// list; one who accepted gets a profile row to come, and becomes a friend (or stops being pending).
void TPopupManager::ApplyToastEffects(const TPopupData& data) {
    if ((data.MessageType != 4 && data.MessageType != 5) || data.UserId.empty())
        return;
    TQVContactsList contacts;
    TGroupItem& all = contacts.GetGroup(0);
    if (data.MessageType == 4) {
        const int index = contacts.Users().IndexOfName(data.UserId);
        if (index >= 0)
            all.RemoveUser(contacts.Users().GetItem(index).ID());
    } else {
        try {
            TProfileTable profiles;
            profiles.AddRecord(data.UserId, "", "", "", "", "", "", kNewProfileGuid, true);
        } catch (const std::exception& e) {
            LogException("TPopupManager.Insert", e);
        }
        const int index = contacts.Users().IndexOfName(data.UserId);
        if (index < 0) {
            all.AddUser(data.UserId, "");
        } else {
            TUserItem& user = contacts.Users().GetItem(index);
            user.SetPending(false);
        }
    }
    if (OnContactsChanged)
        OnContactsChanged();
}

std::vector<QPoint> TPopupManager::LayoutPositions(const QRect& workArea, const QSize& size, int count) {
    const int stepY = size.height() + 1;
    const int stepX = size.width() + 10;
    std::vector<QPoint> positions;
    int x = workArea.left() + workArea.width() - stepX;
    int y = workArea.top() + workArea.height();
    for (int i = 0; i < count; ++i) {
        y -= stepY;
        if (y < workArea.top()) {
            y = workArea.top() + workArea.height() - stepY;
            x -= stepX;
        }
        positions.emplace_back(x, y);
    }
    return positions;
}

void TPopupManager::LayoutPopups() {
    for (std::size_t i = FToasts.size(); i-- > 0;) {
        if (!FToasts[i]->Shown()) {
            delete FToasts[i];
            FToasts.erase(FToasts.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
    if (FToasts.empty())
        return;
    // Every message type is placed: a toast never shows at a place of its own choosing.
    const std::vector<QPoint> positions =
        LayoutPositions(WorkArea(), FToasts.front()->size(), static_cast<int>(FToasts.size()));
    for (std::size_t i = 0; i < FToasts.size(); ++i) {
        FToasts[i]->move(positions[i]);
        FToasts[i]->setVisible(true);
    }
}

void TPopupManager::InvitationAnswered(const TPopupData& data, bool accepted) {
    auto answer = AnswerInvitation;
    const std::string guid = data.InvitationGuid;
    const std::string userId = data.UserId;
    RunForWindow(this, "TPopupManager.InvitationAnswered",
                 [this, answer, guid, userId, accepted]() -> std::function<void()> {
                     const bool ok = answer ? answer(guid, accepted) : false;
                     if (!ok)
                         WriteLog("TPopupManager - the invitation answer was not taken by the service");
                     if (!accepted)
                         return {};
                     return [this, userId] {
                         TQVContactsList contacts;
                         contacts.GetGroup(0).AddUser(userId, "");
                         if (OnContactsChanged)
                             OnContactsChanged();
                     };
                 });
}

void TPopupManager::UpdateAnswered(const TPopupData& data, int answer) {
    FUpdateShown = false;
    if (answer == 0) {
        // The service's address is opened only as a web page.
        const QUrl url(FromUtf8(data.DisplayName));
        const QString scheme = url.scheme().toLower();
        if (url.isValid() && (scheme == "http" || scheme == "https" || scheme == "mailto")) {
            if (OpenUrl)
                OpenUrl(data.DisplayName);
        } else {
            WriteLog("TPopupManager - the update address is not a web address");
        }
        if (OnExitRequested)
            OnExitRequested();
        return;
    }
    if (data.MessageType == 1 && OnExitRequested)
        OnExitRequested();
}

void TPopupManager::FlashWindow(QWidget* window) {
    if (window != nullptr)
        QApplication::alert(window, 2000);
}

TPopupManager& PopupManagerInstance() {
    if (!g_manager)
        g_manager = std::make_unique<TPopupManager>();
    return *g_manager;
}

void FreePopupManager() {
    g_manager.reset();
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closePopupManager(platform::TService::PopupManager, "PopupManager",
                                                &FreePopupManager);
} // namespace
