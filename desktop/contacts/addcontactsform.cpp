/*
 * Leads the user through inviting someone, as a stack of pages in one dialog. The details page
 * starts a lookup by ID, a search or an invitation by email; the answer decides whether the
 * message page, the result list or the not-found page follows. Network calls run in a worker that
 * holds only copied values and a shared result, and a second closure applies that result to the
 * window. FBusy brackets each such call, and FInvitee carries the chosen person from the lookup or
 * the list to the sending step.
 */
#include "desktop/contacts/addcontactsform.h"

#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "common/settings/transportsettings.h"
#include "desktop/contacts/contactinvite.h"
#include "desktop/controls/windowworker.h"
#include "desktop/dialogs/qvutils.h"
#include "desktop/dialogs/skindatamodule.h"
#include "network/discoverylink.h"
#include "sharing/profiletable.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr int kThumbSize = 66;

QString Q(const std::string& text) {
    return QString::fromStdString(text);
}

std::string S(const QString& text) {
    return text.toStdString();
}

// A memo's text with its lines ended by CR LF, as the messages travel, cut to the memo's maximum
// (the key filter does not see pasted text).
std::string MemoText(const QPlainTextEdit* memo, std::size_t maximum) {
    // The cut is made before the line ends are widened, so it counts characters as the key filter
    // does. The result can be longer than the maximum by one for each line break.
    QString text = memo->toPlainText().left(static_cast<qsizetype>(maximum));
    // Every kind of line end is first brought down to LF. Widening straight away would turn an
    // existing CR LF into CR CR LF.
    text.replace("\r\n", "\n");
    text.replace('\r', '\n');
    text.replace("\n", "\r\n");
    return text.toStdString();
}

// A refused or failed invitation is said as such; the page stays so the user can try again.
void ShowInvitationFailed() {
    GetSkinMessage().MessageDlg(
        QCoreApplication::translate("TAddContactsFrm", "Your invitation could not be sent. Please check your "
                                                       "internet connection and try again."),
        TMsgDlgType::mtError, MsgBtn(TMsgDlgBtn::mbOK), 0);
}

// Holds the one open invite window. The QPointer turns null by itself when the window is
// destroyed, which is how ShowInviteWindow knows that it has to make a new one.
QPointer<TAddContactsFrm>& Current() {
    static QPointer<TAddContactsFrm> current;
    return current;
}

QLabel* AddLabel(QWidget* page, const QString& text) {
    auto* label = new QLabel(text, page);
    label->setWordWrap(true);
    page->layout()->addWidget(label);
    return label;
}

QLineEdit* AddEdit(QWidget* page, const char* name, const QString& placeholder) {
    auto* edit = new QLineEdit(page);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    // The placeholder doubles as the name for screen readers; trimming drops the blank at the end
    // of captions such as "Enter Email Address ".
    edit->setAccessibleName(placeholder.trimmed());
    page->layout()->addWidget(edit);
    return edit;
}

// A member's picture as the result list shows it; a null image when there is none.
QImage Thumbnail(const std::string& bytes) {
    QImage image;
    if (bytes.empty() ||
        !image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size())))
        return {};
    // Every picture is forced to 66 by 66, whatever its proportions, so it fills the list's icon
    // size exactly.
    return image.scaled(kThumbSize, kThumbSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

// Builds all pages at once and then connects them. Within a page the order of the calls is the
// order on screen, and the footer buttons have to come after the page's other content, because
// AddButton puts the footer at the bottom on first use.
TAddContactsFrm::TAddContactsFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("AddContactsFrm");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(tr("Add Contacts"));
    auto* layout = new QVBoxLayout(this);
    pagecontrolMain = new QStackedWidget(this);
    pagecontrolMain->setObjectName("pagecontrolMain");
    layout->addWidget(pagecontrolMain);

    tabsheetDetails = AddPage("tabsheetDetails");
    AddLabel(tabsheetDetails, tr("Invite A Friend by Their Quorvel ID"));
    editID = AddEdit(tabsheetDetails, "editID", tr("Enter Quorvel ID"));
    btnUserIDAdd = AddButton(tabsheetDetails, "btnUserIDAdd", tr("Invite"));
    AddLabel(tabsheetDetails, tr("Invite A Friend By Their Email Address Or Name"));
    editDetailsEmailAddress = AddEdit(tabsheetDetails, "editDetailsEmailAddress", tr("Enter Email Address "));
    btnEmailAddress = AddButton(tabsheetDetails, "btnEmailAddress", tr("Invite"));
    editForename = AddEdit(tabsheetDetails, "editForename", tr("Enter First Name"));
    editSurname = AddEdit(tabsheetDetails, "editSurname", tr("Enter Last name"));
    btnFullName = AddButton(tabsheetDetails, "btnFullName", tr("Invite"));
    QPushButton* cancelDetails = AddButton(tabsheetDetails, "btnCancelDetails", tr("&Cancel"));

    tabsheetSearching = AddPage("tabsheetSearching");
    AddLabel(tabsheetSearching, tr("Searching ..."));
    // The throbber animation: a plain label here (no animation resource is carried).
    animateSearch = AddLabel(tabsheetSearching, tr(""));
    animateSearch->setObjectName("animateSearch");

    tabsheetResults = AddPage("tabsheetResults");
    AddLabel(tabsheetResults, tr("Select a user to begin the invitation process..."));
    osContacts = new QListWidget(tabsheetResults);
    osContacts->setObjectName("osContacts");
    osContacts->setIconSize(QSize(kThumbSize, kThumbSize));
    tabsheetResults->layout()->addWidget(osContacts);
    QPushButton* cancelResults = AddButton(tabsheetResults, "btnCancelResults", tr("&Cancel"));
    resultsBack = AddButton(tabsheetResults, "resultsBack", tr("< &Back"));

    tabsheetInternalInvite = AddPage("tabsheetInternalInvite");
    AddLabel(tabsheetInternalInvite, tr("Hello"));
    AddLabel(tabsheetInternalInvite,
             tr("You can send a personalised message to the person you are trying to add:"));
    memoInternalInvite = new QPlainTextEdit(tabsheetInternalInvite);
    memoInternalInvite->setObjectName("memoInternalInvite");
    memoInternalInvite->setPlainText(kInternalInvitePreset);
    // The dialog watches the memo's keys itself, so that eventFilter can refuse a character before
    // it is inserted.
    memoInternalInvite->installEventFilter(this);
    tabsheetInternalInvite->layout()->addWidget(memoInternalInvite);
    QPushButton* backInternal = AddButton(tabsheetInternalInvite, "btnBackInternal", tr("< &Back"));
    btnSendInternalMessage = AddButton(tabsheetInternalInvite, "btnSendInternalMessage", tr("&Send"));
    QPushButton* cancelInternal = AddButton(tabsheetInternalInvite, "btnCancelInternal", tr("&Cancel"));

    tabsheetNotFound = AddPage("tabsheetNotFound");
    AddLabel(tabsheetNotFound, tr("Email Invitation"));
    AddLabel(tabsheetNotFound,
             tr("The friend you are trying to add is not an existing user of Quorvel. However, you can "
                "invite your "
                "friend to join you in Quorvel by sending them an email with a link to the software."));
    editInviteEmailAddress = AddEdit(tabsheetNotFound, "editInviteEmailAddress", tr("Enter Email Address"));
    btnInvite = AddButton(tabsheetNotFound, "btnInvite", tr("Invite"));
    QPushButton* backNotFound = AddButton(tabsheetNotFound, "btnBackNotFound", tr("< &Back"));
    QPushButton* cancelNotFound = AddButton(tabsheetNotFound, "btnCancelNotFound", tr("&Cancel"));

    tabsheetEmailInvite = AddPage("tabsheetEmailInvite");
    AddLabel(tabsheetEmailInvite, tr("Email Invitation"));
    editInviteTo = AddEdit(tabsheetEmailInvite, "editInviteTo", tr("To:"));
    editInviteFrom = AddEdit(tabsheetEmailInvite, "editInviteFrom", tr("From:"));
    editSubject = AddEdit(tabsheetEmailInvite, "editSubject", tr("Subject"));
    editSubject->setText("Quorvel Invitiation");
    // To, From and Subject are for reading only: PrepareEmailInvite fills the first two and the
    // subject is fixed above.
    editInviteTo->setEnabled(false);
    editInviteFrom->setEnabled(false);
    editSubject->setEnabled(false);
    memoExternalInvite = new QPlainTextEdit(tabsheetEmailInvite);
    memoExternalInvite->setObjectName("memoExternalInvite");
    memoExternalInvite->installEventFilter(this);
    tabsheetEmailInvite->layout()->addWidget(memoExternalInvite);
    QPushButton* cancelEmail = AddButton(tabsheetEmailInvite, "btnCancelEmail", tr("&Cancel"));
    QPushButton* backEmail = AddButton(tabsheetEmailInvite, "btnBackEmail", tr("< &Back"));
    btnSendExternal = AddButton(tabsheetEmailInvite, "btnSendExternal", tr("&Send"));

    tabsheetRepeat = AddPage("tabsheetRepeat");
    AddLabel(tabsheetRepeat, tr("Message Sent"));
    AddLabel(tabsheetRepeat, tr("Your message has been succesfully sent."));
    AddLabel(tabsheetRepeat, tr("Now you just need to wait for your Friends to join in!"));
    btnDone = AddButton(tabsheetRepeat, "btnDone", tr("&Done"));
    btnAddMoreFriends = AddButton(tabsheetRepeat, "btnAddMoreFriends", tr("&Add More Friends"));

    for (QPushButton* cancel : {cancelDetails, cancelResults, cancelInternal, cancelNotFound, cancelEmail})
        connect(cancel, &QPushButton::clicked, this, [this] { reject(); });
    // Back leads to the details page from every page, not to the page shown before.
    for (QPushButton* back : {resultsBack, backInternal, backNotFound, backEmail})
        connect(back, &QPushButton::clicked, this, [this] { ShowDetails(); });
    for (QLineEdit* edit : {editID, editDetailsEmailAddress, editForename, editSurname})
        connect(edit, &QLineEdit::textChanged, this, [this] { UpdateDetailButtons(); });
    // This button follows its own field, apart from the three on the details page that
    // UpdateDetailButtons looks after.
    connect(editInviteEmailAddress, &QLineEdit::textChanged, this, [this] {
        btnInvite->setEnabled(!FBusy && IsValidEmailAddress(S(editInviteEmailAddress->text())));
    });
    connect(btnUserIDAdd, &QPushButton::clicked, this, [this] { InviteById(); });
    connect(btnEmailAddress, &QPushButton::clicked, this, [this] { Search(true); });
    connect(btnFullName, &QPushButton::clicked, this, [this] { Search(false); });
    connect(osContacts, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { ResultClicked(item); });
    connect(btnSendInternalMessage, &QPushButton::clicked, this, [this] { SendInternal(); });
    connect(btnInvite, &QPushButton::clicked, this, [this] { PrepareEmailInvite(); });
    connect(btnSendExternal, &QPushButton::clicked, this, [this] { SendExternal(); });
    connect(btnDone, &QPushButton::clicked, this, [this] { accept(); });
    connect(btnAddMoreFriends, &QPushButton::clicked, this, [this] { AddMoreFriends(); });

    memoExternalInvite->setPlainText(Q(ExternalInviteText(TTransportSettings::GetUserId())));
    // The field starts empty and has not yet sent textChanged, so the button's first state has to
    // be set by hand.
    btnInvite->setEnabled(false);
    // Comes last: it shows the details page and sets its buttons, for which all pages and fields
    // must exist.
    AddMoreFriends();
}

// The wait cursor belongs to the whole application, not to this window. Without this, destroying
// the window during a network call would leave the cursor in place for good.
TAddContactsFrm::~TAddContactsFrm() {
    if (FBusy)
        QApplication::restoreOverrideCursor();
}

// Makes an empty page with a vertical layout. AddLabel, AddEdit and AddButton reach that layout
// through page->layout(), so a page has to come from here before they are used on it.
QWidget* TAddContactsFrm::AddPage(const char* name) {
    auto* page = new QWidget(pagecontrolMain);
    page->setObjectName(name);
    new QVBoxLayout(page);
    pagecontrolMain->addWidget(page);
    return page;
}

// Adds a button and chooses its place by its object name, so renaming a button can move it.
// "btnUserIDAdd" and "btnInvite" go below their field at the right, while "btnBackEmail" and
// "btnSendExternal" go into the footer.
QPushButton* TAddContactsFrm::AddButton(QWidget* page, const char* name, const QString& caption) {
    auto* button = new QPushButton(caption, page);
    button->setObjectName(name);
    // In a dialog, push buttons are auto-default unless told otherwise, and Enter in a line edit
    // would then click one of them.
    button->setAutoDefault(false);
    const QString id = QString::fromLatin1(name);
    const bool inFooter = id.startsWith("btnCancel") || id.startsWith("btnBack") || id == "resultsBack" ||
                          id.startsWith("btnSend") || id == "btnDone" || id == "btnAddMoreFriends";
    if (!inFooter) {
        // A search or invite button belongs to the fields above it: at their right, its own size.
        static_cast<QVBoxLayout*>(page->layout())->addWidget(button, 0, Qt::AlignRight);
        return button;
    }
    // The page's moving buttons share one footer row at the bottom right, in the order added.
    auto* footer = page->findChild<QWidget*>("footer" + page->objectName(), Qt::FindDirectChildrenOnly);
    if (footer == nullptr) {
        footer = new QWidget(page);
        footer->setObjectName("footer" + page->objectName());
        auto* row = new QHBoxLayout(footer);
        row->setContentsMargins(0, 0, 0, 0);
        row->addStretch();
        // The stretch pushes the footer to the bottom of the page. Anything added to the page's
        // layout after this would land below the footer.
        static_cast<QVBoxLayout*>(page->layout())->addStretch();
        page->layout()->addWidget(footer);
    }
    footer->layout()->addWidget(button);
    return button;
}

// Switches the page and nothing else. Whether the buttons on the new page are enabled is left to
// the caller.
void TAddContactsFrm::ShowPage(QWidget* page) {
    pagecontrolMain->setCurrentWidget(page);
}

void TAddContactsFrm::ShowDetails() {
    // Trimming can send textChanged and so run UpdateDetailButtons while another page is still
    // current, which disables the buttons. The call at the end, made after the page is shown, sets
    // the final state.
    for (QLineEdit* edit : {editID, editDetailsEmailAddress, editForename, editSurname})
        edit->setText(edit->text().trimmed());
    ShowPage(tabsheetDetails);
    UpdateDetailButtons();
}

void TAddContactsFrm::UpdateDetailButtons() {
    if (FBusy || pagecontrolMain->currentWidget() != tabsheetDetails) {
        // The three stay disabled until the page is shown again.
        btnUserIDAdd->setEnabled(false);
        btnEmailAddress->setEnabled(false);
        btnFullName->setEnabled(false);
        return;
    }
    // Each button depends on its own fields only: the ID must be long enough, the address must be
    // valid, and the search by name needs both first and last name.
    btnUserIDAdd->setEnabled(InviteIdLongEnough(S(editID->text().trimmed())));
    btnEmailAddress->setEnabled(IsValidEmailAddress(S(editDetailsEmailAddress->text().trimmed())));
    btnFullName->setEnabled(!editForename->text().trimmed().isEmpty() &&
                            !editSurname->text().trimmed().isEmpty());
}

void TAddContactsFrm::SetBusy(bool busy) {
    // setOverrideCursor and restoreOverrideCursor work on a stack. Ignoring a repeated state keeps
    // one restore for each set.
    if (busy == FBusy)
        return;
    FBusy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
    // Only the page shown at this moment is affected. A caller therefore has to end the busy state
    // before it leaves the page on which it began, or that page's buttons would stay disabled.
    QWidget* page = pagecontrolMain->currentWidget();
    // Ending the busy state enables every button of the page without looking at its fields. On the
    // details page this is put right by ShowDetails, which applies the field rules again.
    for (QPushButton* button : page->findChildren<QPushButton*>())
        button->setEnabled(!busy);
    if (busy)
        UpdateDetailButtons();
}

// Asks whether the typed ID belongs to a member and goes on to the message page if so, otherwise
// to the not-found page.
void TAddContactsFrm::InviteById() {
    const std::string id = S(editID->text().trimmed());
    SetBusy(true);
    // The worker sees only values; the window is reached by the closure that runs on the GUI thread.
    auto member = std::make_shared<bool>(false);
    RunForWindow(
        this, "TAddContactsFrm.btnUserIDAddClick",
        [id, member] {
            std::string memberId;
            try {
                TDiscoveryLink link;
                *member = link.IsMember(id, memberId) && !memberId.empty();
            } catch (const std::exception& e) {
                LogException("TAddContactsFrm.btnUserIDAddClick", e);
            }
        },
        [this, id, member] {
            SetBusy(false);
            if (*member) {
                // The ID is kept as typed; the member ID from the lookup only served to confirm
                // that there is one.
                FInvitee = id;
                ShowPage(tabsheetInternalInvite);
                for (QPushButton* button : tabsheetInternalInvite->findChildren<QPushButton*>())
                    button->setEnabled(true);
            } else {
                ShowPage(tabsheetNotFound);
                // The field may still hold an address from an earlier attempt, so the button is
                // set from the text instead of simply being disabled.
                btnInvite->setEnabled(IsValidEmailAddress(S(editInviteEmailAddress->text())));
            }
        });
}

// Searches either by address or by full name, never by both; the names are sent in lower case and
// the address as typed.
void TAddContactsFrm::Search(bool byEmail) {
    TUserSearch criteria;
    const std::string address = S(editDetailsEmailAddress->text().trimmed());
    if (byEmail) {
        criteria.Email = address;
    } else {
        criteria.Forename = S(editForename->text().trimmed().toLower());
        criteria.Surname = S(editSurname->text().trimmed().toLower());
    }
    // Shown before SetBusy, so it is the searching page, which has no buttons, that is current
    // during the wait. The details buttons are still disabled, through UpdateDetailButtons.
    ShowPage(tabsheetSearching);
    SetBusy(true);
    // What the worker finds; only the closure that runs on the GUI thread reaches the window.
    struct TFound {
        bool found = false;
        std::vector<TContactResultRow> rows;
        std::vector<QImage> pictures;
    };
    auto state = std::make_shared<TFound>();
    RunForWindow(
        this, "TAddContactsFrm.Search",
        [criteria, state] {
            bool& found = state->found;
            std::vector<TContactResultRow>& rows = state->rows;
            std::vector<QImage>& pictures = state->pictures;
            try {
                TDiscoveryLink link;
                std::vector<TUserSearchResult> results;
                found = link.UserSearch(criteria, results);
                if (found) {
                    // Each hit is looked up once more, and those without a member ID are dropped.
                    // The search can thus count as found and still show an empty list.
                    for (const TUserSearchResult& result : results) {
                        std::string memberId;
                        if (!link.IsMember(result.UserId, memberId) || memberId.empty())
                            continue;
                        int imageIndex = -1;
                        TUserSearchResult profile;
                        if (link.GetUserProfile(memberId, profile)) {
                            // The worker decodes and scales into a QImage, which may be used
                            // outside the GUI thread. The QPixmap is made later in SearchDone.
                            QImage picture = Thumbnail(profile.Picture);
                            if (!picture.isNull()) {
                                // The index is taken before the picture is added, and -1 stands
                                // for none. Of three people where the second has no picture, the
                                // rows get 0, -1 and 1.
                                imageIndex = static_cast<int>(pictures.size());
                                pictures.push_back(std::move(picture));
                            }
                        }
                        rows.push_back(MakeContactResultRow(result, memberId, imageIndex));
                    }
                }
            } catch (const std::exception& e) {
                LogException("TAddContactsFrm.Search", e);
                // An error halfway through discards the whole search: SearchDone ignores the rows
                // gathered so far when found is false.
                found = false;
            }
        },
        [this, state, byEmail, address] {
            // The vectors are moved out of the shared state, which nothing reads after this.
            SearchDone(state->found, byEmail, address, std::move(state->rows), std::move(state->pictures));
        });
}

void TAddContactsFrm::SearchDone(bool found, bool byEmail, const std::string& address,
                                 std::vector<TContactResultRow> rows, std::vector<QImage> pictures) {
    // Has to come first: changing the address field below runs a handler that keeps the Invite
    // button disabled while FBusy is set.
    SetBusy(false);
    if (!found) {
        // The address searched for is carried over, so the user can invite it by email without
        // typing it again.
        if (byEmail)
            editInviteEmailAddress->setText(Q(address));
        ShowPage(tabsheetNotFound);
        // Needed as well as the field's own handler, because setText with the same text sends no
        // textChanged and a search by name leaves the field alone.
        btnInvite->setEnabled(IsValidEmailAddress(S(editInviteEmailAddress->text())));
        return;
    }
    osContacts->clear();
    FResults = std::move(rows);
    for (std::size_t i = 0; i < FResults.size(); ++i) {
        const TContactResultRow& row = FResults[i];
        // Passing the list to the constructor appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(Q(row.UserId + "\n" + row.Names + "\n" + row.Location), osContacts);
        // The ID is stored apart from the three-line text, so ResultClicked need not take the text
        // apart.
        item->setData(Qt::UserRole, Q(row.UserId));
        if (row.ImageIndex >= 0 && row.ImageIndex < static_cast<int>(pictures.size()))
            item->setIcon(QIcon(QPixmap::fromImage(pictures[static_cast<std::size_t>(row.ImageIndex)])));
    }
    ShowPage(tabsheetResults);
    for (QPushButton* button : tabsheetResults->findChildren<QPushButton*>())
        button->setEnabled(true);
}

void TAddContactsFrm::ResultClicked(QListWidgetItem* item) {
    // SetBusy disables push buttons but not the list, so a click on a row during a call is dropped
    // here.
    if (item == nullptr || FBusy)
        return;
    FInvitee = S(item->data(Qt::UserRole).toString());
    ShowPage(tabsheetInternalInvite);
}

void TAddContactsFrm::SendInternal() {
    // Copied out of the window because the worker must not touch its members or widgets.
    const std::string invitee = FInvitee;
    const std::string text = MemoText(memoInternalInvite, kInternalInviteMax);
    if (invitee == TTransportSettings::GetUserId()) {
        // Inviting oneself sends nothing.
        ShowPage(tabsheetRepeat);
        return;
    }
    SetBusy(true);
    auto sent = std::make_shared<bool>(false);
    RunForWindow(
        this, "TAddContactsFrm.btnSendInternalMessageClick",
        [invitee, text, sent] {
            try {
                TDiscoveryLink link;
                std::string answer;
                *sent = link.CreateInvitation(invitee, "", "", text, answer);
            } catch (const std::exception& e) {
                LogException("TAddContactsFrm.btnSendInternalMessageClick", e);
            }
        },
        [this, invitee, sent] {
            // Done while the message page is still current, so that its own buttons are the ones
            // enabled again.
            SetBusy(false);
            // Covers both a refusal by the service and an exception in the worker, since the
            // shared flag starts as false. FInvitee and the memo are untouched, so Send can be
            // pressed again.
            if (!*sent) {
                for (QPushButton* button : tabsheetInternalInvite->findChildren<QPushButton*>())
                    button->setEnabled(true);
                ShowInvitationFailed();
                return;
            }
            // The invitation has already gone out at this point. A failure to record the person as
            // pending is therefore only logged, and the user still sees the page that confirms the
            // sending.
            try {
                TQVContactsList contacts;
                contacts.GetGroup(0).AddPendingUser(invitee);
            } catch (const std::exception& e) {
                LogException("TAddContactsFrm.btnSendInternalMessageClick", e);
            }
            if (OnContactsChanged)
                OnContactsChanged();
            ShowPage(tabsheetRepeat);
            for (QPushButton* button : tabsheetRepeat->findChildren<QPushButton*>())
                button->setEnabled(true);
        });
}

// Fills the email page from the user's own profile and the address entered on the not-found page.
// SendExternal relies on the values stored here, so this has to run before it.
void TAddContactsFrm::PrepareEmailInvite() {
    std::string fullName, city, country, about, nickName, guid;
    try {
        TProfileTable profiles;
        // Only the full name is used; the other values are there because the call returns the
        // whole record. If reading fails, the name can stay empty and the page is shown all the
        // same.
        profiles.GetRecord(TTransportSettings::GetUserId(), fullName, city, country, about, nickName, guid);
    } catch (const std::exception& e) {
        LogException("TAddContactsFrm.btnInviteClick", e);
    }
    editInviteFrom->setText(Q(fullName));
    // The two halves are kept in members, as SendExternal passes first and last name separately.
    SplitFullName(fullName, FOwnFirstName, FOwnLastName);
    editInviteTo->setText(editInviteEmailAddress->text().trimmed());
    ShowPage(tabsheetEmailInvite);
}

// Sends the invitation to an email address. It follows the same steps as SendInternal, but passes
// the user's own name along and adds no pending contact.
void TAddContactsFrm::SendExternal() {
    const std::string address = S(editInviteTo->text());
    if (address.empty()) {
        ShowInfoMessage("Please fill all fields before sending");
        return;
    }
    const std::string text = MemoText(memoExternalInvite, kExternalInviteMax);
    const std::string first = FOwnFirstName;
    const std::string last = FOwnLastName;
    SetBusy(true);
    auto sent = std::make_shared<bool>(false);
    RunForWindow(
        this, "TAddContactsFrm.btnSendExternalClick",
        [address, text, first, last, sent] {
            try {
                TDiscoveryLink link;
                std::string answer;
                *sent = link.CreateInvitation(address, first, last, text, answer);
            } catch (const std::exception& e) {
                LogException("TAddContactsFrm.btnSendExternalClick", e);
            }
        },
        [this, sent] {
            // As in SendInternal, this comes before the change of page, so that the email page
            // gets its buttons back.
            SetBusy(false);
            if (!*sent) {
                for (QPushButton* button : tabsheetEmailInvite->findChildren<QPushButton*>())
                    button->setEnabled(true);
                ShowInvitationFailed();
                return;
            }
            ShowPage(tabsheetRepeat);
            for (QPushButton* button : tabsheetRepeat->findChildren<QPushButton*>())
                button->setEnabled(true);
        });
}

// Serves both as the starting state and as the way back after a sent message. Only the four fields
// of the details page are cleared; the memos keep what the user wrote.
void TAddContactsFrm::AddMoreFriends() {
    for (QLineEdit* edit : {editID, editDetailsEmailAddress, editForename, editSurname})
        edit->clear();
    ShowDetails();
}

// Checks each key typed into one of the two memos before the memo sees it. Returning true swallows
// the key, and returning false lets the memo handle it as usual.
bool TAddContactsFrm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress &&
        (watched == memoInternalInvite || watched == memoExternalInvite)) {
        auto* key = static_cast<QKeyEvent*>(event);
        auto* memo = static_cast<QPlainTextEdit*>(watched);
        const bool email = watched == memoExternalInvite;
        const std::size_t maximum = email ? kExternalInviteMax : kInternalInviteMax;
        // Editing and moving keys carry no text and are left to the memo.
        if (key->text().isEmpty() || key->key() == Qt::Key_Delete)
            return false;
        // Backspace and the two Enter keys are given fixed codes, 8 and CR, so that
        // InviteKeyAccepted sees the same value whatever text the key event carries.
        char32_t ch = key->key() == Qt::Key_Backspace ? 8 : key->text().toUcs4().value(0);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            ch = '\r';
        // The length is taken before the key is applied. With a maximum of 100, a memo of 99
        // characters still counts as below and one of 100 does not.
        const bool below = static_cast<std::size_t>(memo->toPlainText().size()) < maximum;
        if (!InviteKeyAccepted(ch, email, below)) {
            QApplication::beep();
            return true;
        }
        return false;
    }
    return QDialog::eventFilter(watched, event);
}

// Opens the invite window or brings the open one to the front, so there is one at a time. The
// window has no parent and frees itself on closing, so the caller must not delete the returned
// pointer or keep it past that.
TAddContactsFrm* ShowInviteWindow(std::function<void()> onContactsChanged) {
    if (Current().isNull()) {
        Current() = new TAddContactsFrm();
        // Set only for a new window. When one is already open, it keeps its first callback and the
        // one passed in is dropped.
        Current()->OnContactsChanged = std::move(onContactsChanged);
    }
    TAddContactsFrm* window = Current();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}
