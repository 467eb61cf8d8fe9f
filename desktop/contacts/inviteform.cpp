/*
 * Builds a dialog that shows one user's profile and sends that user an invitation. The first show
 * starts the profile request, and the Invite button starts the invitation request. Both hand
 * RunForWindow a job that talks to the discovery service without touching a widget and returns a
 * closure that updates the window. If no profile is found, the labels keep "Unknown" and Invite
 * stays usable. Only a sent invitation leads to accept().
 */
#include "desktop/contacts/inviteform.h"

#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "desktop/controls/qvskintrunclabel.h"
#include "desktop/controls/windowworker.h"
#include "desktop/dialogs/skindatamodule.h"
#include "network/discoverylink.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Makes one text line of the profile. A free function has no tr(), so the translation context is
// named by hand and must stay "TInviteFrm" for the text to be found. "Unknown" remains until a
// profile answer replaces it.
TQVSkinTruncLabel* AddLabel(QWidget* parent, QLayout* layout, const char* name) {
    auto* label = new TQVSkinTruncLabel(parent);
    label->setObjectName(name);
    label->SetAutoTruncate(true);
    label->setText(QCoreApplication::translate("TInviteFrm", "Unknown"));
    // Peer and service texts are shown as they are, never as markup.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    return label;
}

} // namespace

TInviteFrm::TInviteFrm(QWidget* parent, std::string userId) : QDialog(parent), FUserId(std::move(userId)) {
    setObjectName("InviteFrm");
    setWindowTitle(tr("Invite a new friend to join."));
    auto* layout = new QVBoxLayout(this);
    auto* caption = new QLabel(tr("Invite a new friend to join."), this);
    layout->addWidget(caption);
    auto* row = new QHBoxLayout;
    layout->addLayout(row);
    imageProfile = new QLabel(this);
    imageProfile->setObjectName("imageProfile");
    imageProfile->setAccessibleName(tr("Photo"));
    row->addWidget(imageProfile, 0, Qt::AlignTop);
    auto* details = new QVBoxLayout;
    row->addLayout(details, 1);
    labelName = AddLabel(this, details, "labelName");
    labelID = AddLabel(this, details, "labelID");
    labelFullname = AddLabel(this, details, "labelFullname");
    labelLocation = AddLabel(this, details, "labelLocation");
    // The platform's order and default button.
    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName("buttonBox");
    layout->addWidget(buttons);
    btnInvite = new QPushButton(tr("&Invite"), this);
    btnInvite->setObjectName("btnInvite");
    btnInvite->setDefault(true);
    btnCancel = new QPushButton(tr("&Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    buttons->addButton(btnInvite, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);
    // The buttons' own clicks are connected, not the box's accepted signal, so pressing Invite
    // does not close the dialog by itself; Invite() decides that once the answer is in.
    connect(btnInvite, &QPushButton::clicked, this, [this] { Invite(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { reject(); });
}

void TInviteFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (FProfileAsked)
        return;
    // Set before the request starts: a window hidden and shown again, even while the first request
    // is still running, does not ask twice.
    FProfileAsked = true;
    const std::string userId = FUserId;
    RunForWindow(this, "TInviteFrm.FormShow", [this, userId]() -> std::function<void()> {
        TUserSearchResult profile;
        bool found = false;
        // An exception leaves found false, so a failed request ends just like an unknown user.
        try {
            TDiscoveryLink link;
            found = link.GetUserProfile(userId, profile);
        } catch (const std::exception& e) {
            LogException("TInviteFrm.FormShow", e);
        }
        // The picture is decoded here as a QImage because a QPixmap belongs to the GUI thread; the
        // closure makes the pixmap. Bytes that cannot be decoded leave the image null, and the
        // photo label is then left alone.
        QImage picture;
        if (found && !profile.Picture.empty())
            picture.loadFromData(reinterpret_cast<const uchar*>(profile.Picture.data()),
                                 static_cast<int>(profile.Picture.size()));
        return [this, userId, found, profile, picture] {
            // Set ahead of the check on found, so that ProfileLoaded() also turns true when there
            // is nothing to show.
            FProfileLoaded = true;
            if (!found)
                return;
            labelName->setText(QString::fromStdString(profile.Nickname));
            labelID->setText(QString::fromStdString(userId));
            // The profile answer carries the full name; first and last name when the service gave them.
            const QString names = QString::fromStdString(profile.Forename + " " + profile.Surname).trimmed();
            labelFullname->setText(names.isEmpty() ? QString::fromStdString(profile.FullName) : names);
            labelLocation->setText(QString::fromStdString(profile.Country));
            if (!picture.isNull())
                imageProfile->setPixmap(QPixmap::fromImage(picture));
        };
    });
}

void TInviteFrm::Invite() {
    // Both buttons stay off while the request runs, so a second click cannot send another
    // invitation and Cancel cannot close the window before the outcome is known.
    btnInvite->setEnabled(false);
    btnCancel->setEnabled(false);
    const std::string userId = FUserId;
    RunForWindow(this, "TInviteFrm.btnInviteClick", [this, userId]() -> std::function<void()> {
        // Stays false when the call throws, so an exception takes the same path as a refusal.
        bool sent = false;
        try {
            TDiscoveryLink link;
            std::string answer;
            sent = link.CreateInvitation(userId, "", "", "", answer);
        } catch (const std::exception& e) {
            LogException("TInviteFrm.btnInviteClick", e);
        }
        return [this, userId, sent] {
            if (!sent) {
                // Refused or failed: said as such, and the window stays for another try or Cancel.
                btnInvite->setEnabled(true);
                btnCancel->setEnabled(true);
                GetSkinMessage().MessageDlg(
                    tr("Your invitation could not be sent. Please check your internet "
                       "connection and try again."),
                    TMsgDlgType::mtError, MsgBtn(TMsgDlgBtn::mbOK), 0);
                return;
            }
            // The invitation is already out at this point. A failure to record the pending user is
            // therefore only logged, and the dialog still closes as accepted.
            try {
                TQVContactsList contacts;
                contacts.GetGroup(0).AddPendingUser(userId);
            } catch (const std::exception& e) {
                LogException("TInviteFrm.btnInviteClick", e);
            }
            accept();
        };
    });
}
