// The add-contacts wizard, the invite window and the friends-of-friend window against the
// stand-in's discovery service.
#include "desktop/contacts/addcontactsform.h"
#include "desktop/contacts/contactinvite.h"
#include "desktop/contacts/friendsoffriendform.h"
#include "desktop/contacts/inviteform.h"
#include "tests/desktop/contacts/invitefixture.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>

using invitetest::InviteWindowTest;
using invitetest::WaitUntil;

namespace {

// Matches both the widget type and the object name, at any depth below the window. A missing
// widget is reported by name, but null is still returned, because ASSERT cannot be used in a
// function that returns a value. Renaming a widget in a form therefore means changing the names
// used here.
template <typename T> T* Find(QWidget* window, const char* name) {
    T* widget = window->findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Drives the add-contacts wizard through the object names of its pages, fields and buttons.
// Lookups and sending finish later than the click that starts them, so tests follow such a click
// with WaitPage; moves between pages that need no service are checked at once.
class AddContacts : public InviteWindowTest {
  protected:
    // The base comes first: it makes the application, the service's accounts and the profile of
    // alice that the wizard works with.
    void SetUp() override {
        InviteWindowTest::SetUp();
        form = new TAddContactsFrm();
        form->show();
    }
    // The window is closed before the base waits for running workers and takes the service down. A
    // test may have closed it already, and then the pointer is null.
    void TearDown() override {
        if (form)
            form->close();
        InviteWindowTest::TearDown();
    }
    QString Page() { return Find<QStackedWidget>(form, "pagecontrolMain")->currentWidget()->objectName(); }
    void Type(const char* edit, const QString& text) { Find<QLineEdit>(form, edit)->setText(text); }
    // Checks that the button is enabled first, since click() on a disabled button does nothing and
    // the test would fail later with a less clear message. The ASSERT leaves this helper, not the
    // calling test.
    void Click(const char* button) {
        QPushButton* b = Find<QPushButton>(form, button);
        ASSERT_TRUE(b->isEnabled()) << button;
        b->click();
    }
    // The page and the end of the work must both hold at the same moment. The window is tested
    // first because it may be destroyed while the wait is running.
    bool WaitPage(const char* page) {
        return WaitUntil([&] { return form && !form->Busy() && Page() == page; });
    }
    std::vector<TStandinDiscovery::TInvitation> Invitations() { return Service().Invitations(); }

    // The window has no parent and is destroyed some time after it closes; the QPointer then
    // becomes null, which tests use to see that it is gone.
    QPointer<TAddContactsFrm> form;
};

} // namespace

// The buttons are checked right after the text changes, with no wait. Three characters of an id
// are too few and four are enough; an address passes without a dot in its domain but not with two
// in a row; the name search needs both names, and a surname of blanks counts as empty.
TEST_F(AddContacts, DetailButtonsFollowTheFields) {
    auto* byId = Find<QPushButton>(form, "btnUserIDAdd");
    auto* byMail = Find<QPushButton>(form, "btnEmailAddress");
    auto* byName = Find<QPushButton>(form, "btnFullName");
    EXPECT_FALSE(byId->isEnabled());
    EXPECT_FALSE(byMail->isEnabled());
    EXPECT_FALSE(byName->isEnabled());
    Type("editID", "abc");
    EXPECT_FALSE(byId->isEnabled());
    Type("editID", "abcd");
    EXPECT_TRUE(byId->isEnabled());
    Type("editDetailsEmailAddress", "bob@example");
    EXPECT_TRUE(byMail->isEnabled());
    Type("editDetailsEmailAddress", "bob@example..org");
    EXPECT_FALSE(byMail->isEnabled());
    Type("editForename", "Bob");
    EXPECT_FALSE(byName->isEnabled());
    Type("editSurname", "  ");
    EXPECT_FALSE(byName->isEnabled());
    Type("editSurname", "Baker");
    EXPECT_TRUE(byName->isEnabled());
}

// Key events go straight to the text field, so its own filter decides what gets in. Of "a", "<",
// "-" and ",", the personal message keeps "a,".
TEST_F(AddContacts, MessageKeysAreFiltered) {
    auto* memo = Find<QPlainTextEdit>(form, "memoInternalInvite");
    memo->clear();
    memo->setFocus();
    auto press = [&](int key, const QString& text) {
        QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, text);
        QCoreApplication::sendEvent(memo, &event);
    };
    press(Qt::Key_A, "a");
    press(Qt::Key_Less, "<");
    press(Qt::Key_Minus, "-"); // only the e-mail text takes it
    press(Qt::Key_Comma, ",");
    EXPECT_EQ(memo->toPlainText(), "a,");
    // setPlainText does not pass through the key filter, so it can fill the field to exactly its
    // maximum.
    memo->setPlainText(QString(kInternalInviteMax, 'x'));
    // setPlainText leaves the caret at the start, where Backspace would have nothing to remove.
    memo->moveCursor(QTextCursor::End);
    press(Qt::Key_B, "b"); // at the maximum
    EXPECT_EQ(memo->toPlainText().size(), static_cast<qsizetype>(kInternalInviteMax));
    // Backspace has to work in a full field, or the user could not shorten the message.
    press(Qt::Key_Backspace, "\b");
    EXPECT_EQ(memo->toPlainText().size(), static_cast<qsizetype>(kInternalInviteMax - 1));
    // The dash refused above is accepted here: the two fields follow different sets of allowed
    // characters.
    auto* email = Find<QPlainTextEdit>(form, "memoExternalInvite");
    email->clear();
    QKeyEvent dash(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, "-");
    QCoreApplication::sendEvent(email, &dash);
    EXPECT_EQ(email->toPlainText(), "-");
}

// Walks the whole path of a personal invitation: search by name, pick a result, send the preset
// message, and start over.
TEST_F(AddContacts, SearchByNamePickAndInvite) {
    int changed = 0;
    form->OnContactsChanged = [&] { ++changed; };
    Type("editForename", "BOB");
    Type("editSurname", "Baker");
    Click("btnFullName");
    ASSERT_TRUE(WaitPage("tabsheetResults"));
    // The names went lower-cased.
    const auto searches = Service().Records("UserSearch");
    // Exactly one request: the search succeeded at the first attempt, so nothing was repeated.
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0].args[1], "bob");
    EXPECT_EQ(searches[0].args[2], "baker");

    ASSERT_EQ(form->Results().size(), 1u);
    EXPECT_EQ(form->Results()[0].UserId, "bob");
    EXPECT_EQ(form->Results()[0].Names, "Bob, Baker");
    EXPECT_EQ(form->Results()[0].Location, "York, UK");
    auto* list = Find<QListWidget>(form, "osContacts");
    ASSERT_EQ(list->count(), 1);
    // Emits the list's signal directly, so the test does not depend on where the row is drawn. The
    // next page is checked without a wait, because picking a result asks the service nothing.
    emit list->itemClicked(list->item(0));
    EXPECT_EQ(Page(), "tabsheetInternalInvite");
    EXPECT_EQ(form->Invitee(), "bob");
    EXPECT_EQ(Find<QPlainTextEdit>(form, "memoInternalInvite")->toPlainText().toStdString(),
              kInternalInvitePreset);

    Click("btnSendInternalMessage");
    ASSERT_TRUE(WaitPage("tabsheetRepeat"));
    const auto invitations = Invitations();
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].From, "alice");
    EXPECT_EQ(invitations[0].Invitee, "bob");
    EXPECT_EQ(invitations[0].Message, kInternalInvitePreset);
    // The invited member is stored as a contact at once, marked pending.
    EXPECT_TRUE(IsPendingContact("bob"));
    // The callback comes once for the invitation, and neither the search nor the pick causes one.
    EXPECT_EQ(changed, 1);

    // "Add More Friends" starts again with empty fields.
    Click("btnAddMoreFriends");
    EXPECT_EQ(Page(), "tabsheetDetails");
    for (const char* edit : {"editID", "editDetailsEmailAddress", "editForename", "editSurname"})
        EXPECT_TRUE(Find<QLineEdit>(form, edit)->text().isEmpty()) << edit;
    // Clearing the fields must also switch the buttons off again, or an empty search could be
    // started.
    EXPECT_FALSE(Find<QPushButton>(form, "btnFullName")->isEnabled());
}

// The member check decides the page: a known id leads to the personal message, an unknown one to
// the page that offers an e-mail.
TEST_F(AddContacts, InviteByIdOfMemberAndNonMember) {
    Type("editID", "carol1");
    Click("btnUserIDAdd");
    ASSERT_TRUE(WaitPage("tabsheetInternalInvite"));
    EXPECT_EQ(form->Invitee(), "carol1");
    EXPECT_TRUE(Find<QPushButton>(form, "btnSendInternalMessage")->isEnabled());
    // Back re-evaluates the details page from the fields.
    Click("btnBackInternal");
    EXPECT_EQ(Page(), "tabsheetDetails");
    // The id is still in its field after going back, so its button is enabled without typing
    // again.
    EXPECT_TRUE(Find<QPushButton>(form, "btnUserIDAdd")->isEnabled());

    Type("editID", "nobody-here");
    Click("btnUserIDAdd");
    ASSERT_TRUE(WaitPage("tabsheetNotFound"));
    // The lookup was by id, so there is no address yet to send an e-mail to.
    EXPECT_FALSE(Find<QPushButton>(form, "btnInvite")->isEnabled());
    // Looking people up sends no invitation; that takes one of the send buttons.
    EXPECT_TRUE(Invitations().empty());
}

// The address typed on the details page is carried through the not-found page to the recipient
// field, so the user does not type it again.
TEST_F(AddContacts, NonMemberGetsAnEmailInvitation) {
    Type("editDetailsEmailAddress", "zoe@example.org");
    Click("btnEmailAddress");
    ASSERT_TRUE(WaitPage("tabsheetNotFound"));
    EXPECT_EQ(Find<QLineEdit>(form, "editInviteEmailAddress")->text(), "zoe@example.org");
    Click("btnInvite");
    EXPECT_EQ(Page(), "tabsheetEmailInvite");
    EXPECT_EQ(Find<QLineEdit>(form, "editInviteTo")->text(), "zoe@example.org");
    EXPECT_EQ(Find<QLineEdit>(form, "editInviteFrom")->text(), "Alice Able");
    EXPECT_EQ(Find<QLineEdit>(form, "editSubject")->text(), "Quorvel Invitiation");
    Click("btnSendExternal");
    ASSERT_TRUE(WaitPage("tabsheetRepeat"));
    const auto records = Service().Records("CreateInvitation");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args[0], "zoe@example.org");
    // The own full name "Alice Able" is split at its first blank into the two names the service
    // gets.
    EXPECT_EQ(records[0].args[1], "Alice");
    EXPECT_EQ(records[0].args[2], "Able");
    EXPECT_EQ(records[0].args[3], ExternalInviteText("alice"));
    // Nobody became a contact.
    EXPECT_FALSE(IsPendingContact("zoe@example.org"));
}

// A full name without a blank cannot be split, so both names are sent empty rather than "Alice" as
// one of them.
TEST_F(AddContacts, OwnFullNameWithoutBlankSendsEmptyNames) {
    // The wizard is already open by now, so this also shows that the own name is read after the
    // window was built.
    TProfileTable().UpdateRecord("alice", "Alice", "", "", "", "", "", "", false);
    // An id of four characters, just long enough to enable the button, that no account has.
    Type("editID", "zzzz");
    Click("btnUserIDAdd");
    ASSERT_TRUE(WaitPage("tabsheetNotFound"));
    Type("editInviteEmailAddress", "zoe@example.org");
    Click("btnInvite");
    Click("btnSendExternal");
    ASSERT_TRUE(WaitPage("tabsheetRepeat"));
    const auto records = Service().Records("CreateInvitation");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args[1], "");
    EXPECT_EQ(records[0].args[2], "");
}

TEST_F(AddContacts, PastedMessageIsCutToItsMaximum) {
    Type("editID", "carol1");
    Click("btnUserIDAdd");
    ASSERT_TRUE(WaitPage("tabsheetInternalInvite"));
    // Pasted text does not pass the key filter; what is sent keeps to the maximum.
    Find<QPlainTextEdit>(form, "memoInternalInvite")->setPlainText(QString(kInternalInviteMax + 50, 'x'));
    // The text is 50 characters over the maximum, and the cut happens on sending, so the service
    // gets exactly kInternalInviteMax of them.
    Click("btnSendInternalMessage");
    ASSERT_TRUE(WaitPage("tabsheetRepeat"));
    const auto invitations = Invitations();
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].Message, std::string(kInternalInviteMax, 'x'));
}

// The own id passes the member check like another member's and the wizard goes on to its last
// page, but no request to invite goes out.
TEST_F(AddContacts, InvitingOneselfSendsNothing) {
    Type("editID", "alice");
    Click("btnUserIDAdd");
    ASSERT_TRUE(WaitPage("tabsheetInternalInvite"));
    Click("btnSendInternalMessage");
    ASSERT_TRUE(WaitPage("tabsheetRepeat"));
    EXPECT_TRUE(Service().Records("CreateInvitation").empty());
}

TEST_F(AddContacts, SearchResultsOfNonMembersLeaveAnEmptyList) {
    // The search finds bob, but the member check says he is none.
    Service().Script("IsMember", {"false", {{"P3", ""}}, false, ""});
    Type("editDetailsEmailAddress", "bob@example.org");
    Click("btnEmailAddress");
    // The results page appears although its list is empty: the search itself succeeded, and the
    // member check then dropped its one result.
    ASSERT_TRUE(WaitPage("tabsheetResults"));
    EXPECT_EQ(Find<QListWidget>(form, "osContacts")->count(), 0);
}

// Two kinds of failure: a service that fails, and a successful answer whose content cannot be
// read. Neither may leave results behind.
TEST_F(AddContacts, FailingOrUnreadableSearchShowsNotFound) {
    // Every attempt fails: the search reports no success.
    Service().FailFirst("UserSearch", TDiscoveryLink::kAttempts);
    Type("editForename", "bob");
    Type("editSurname", "baker");
    Click("btnFullName");
    ASSERT_TRUE(WaitPage("tabsheetNotFound"));
    // An answer that does not decrypt.
    Click("btnBackNotFound");
    Service().Script("UserSearch", {"true", {{"P8", "not cipher text"}}, true, ""});
    // Going back kept both names, so the search can be repeated without typing.
    Click("btnFullName");
    // Waits for the search page to be left instead of naming the page that follows; what matters
    // is that no result is shown.
    ASSERT_TRUE(WaitUntil([&] { return !form->Busy() && Page() != "tabsheetSearching"; }));
    EXPECT_EQ(Find<QListWidget>(form, "osContacts")->count(), 0);
    EXPECT_TRUE(form->Results().empty());
}

// Holding the service's answer keeps the lookup running while the window closes. The answer then
// arrives for a window that no longer exists and must be dropped without touching it.
TEST_F(AddContacts, ClosedWindowDropsTheAnswer) {
    discoverytest::DiscoveryTest::standin.SetMode(TStandin::TMode::Hold, TStandin::kDiscoveryPath, 300);
    Type("editID", "carol1");
    Click("btnUserIDAdd");
    form->close();
    EXPECT_TRUE(WaitUntil([&] { return form.isNull(); }));
    // The worker has to end before the events are processed, so that whatever it posted is handled
    // within this test.
    EXPECT_TRUE(TFPThread::WaitForAll(20000));
    QCoreApplication::processEvents();
}

TEST_F(InviteWindowTest, InviteWindowShowsProfileAndInvites) {
    TInviteFrm invite(nullptr, "carol1");
    invite.show();
    // The profile is loaded in the background, so the labels can be compared only after this.
    ASSERT_TRUE(WaitUntil([&] { return invite.ProfileLoaded(); }));
    EXPECT_EQ(Find<QLabel>(&invite, "labelName")->text(), "Caz");
    EXPECT_EQ(Find<QLabel>(&invite, "labelID")->text(), "carol1");
    EXPECT_EQ(Find<QLabel>(&invite, "labelFullname")->text(), "Carol Cole");
    // The country comes from the member's profile, "England", and not from the account's own "UK".
    EXPECT_EQ(Find<QLabel>(&invite, "labelLocation")->text(), "England");
    Find<QPushButton>(&invite, "btnInvite")->click();
    ASSERT_TRUE(WaitUntil([&] { return invite.result() == QDialog::Accepted; }));
    const auto invitations = Service().Invitations();
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].Invitee, "carol1");
    // This window has no text field for a message, so the invitation carries an empty one.
    EXPECT_EQ(invitations[0].Message, "");
    EXPECT_TRUE(IsPendingContact("carol1"));
}

TEST_F(InviteWindowTest, InviteWindowForUnknownUserKeepsUnknown) {
    TInviteFrm invite(nullptr, "nobody");
    invite.show();
    // ProfileLoaded also becomes true when no profile was found, so it says that the lookup is
    // over, not that it succeeded.
    ASSERT_TRUE(WaitUntil([&] { return invite.ProfileLoaded(); }));
    for (const char* label : {"labelName", "labelID", "labelFullname", "labelLocation"})
        EXPECT_EQ(Find<QLabel>(&invite, label)->text(), "Unknown") << label;
    // The service refuses: the user is told, the window stays for another try, and nobody
    // becomes a contact.
    Service().Script("CreateInvitation", {"false", {}, false, ""});
    QString told;
    // Set up before the click that leads to the message box, because a modal box holds up the test
    // until its OK is pressed.
    WhenModalShows([&](QWidget* box) {
        // The text is copied before OK is clicked, as the box may be gone afterwards.
        told = box->findChild<QLabel*>("Message")->text();
        box->findChild<QPushButton*>("OK")->click();
    });
    Find<QPushButton>(&invite, "btnInvite")->click();
    // The text doubles as the sign that the box was shown and answered.
    ASSERT_TRUE(WaitUntil([&] { return !told.isEmpty(); }));
    EXPECT_TRUE(told.contains("could not be sent")) << told.toStdString();
    EXPECT_NE(invite.result(), QDialog::Accepted);
    EXPECT_TRUE(invite.isVisible());
    EXPECT_TRUE(Find<QPushButton>(&invite, "btnInvite")->isEnabled());
    // A refusal is an answer, so it is not tried again; only one request was made.
    EXPECT_EQ(Service().Records("CreateInvitation").size(), 1u);
    EXPECT_FALSE(IsPendingContact("nobody"));
}

// A refused or failed invitation is never shown as "Message Sent".
TEST_F(AddContacts, RefusedInvitationsAreShownAsFailures) {
    // Email chooses the route through the wizard and the button that sends; Fault chooses between
    // a service that fails and one that answers with a refusal.
    struct TCase {
        const char* What;
        bool Email;
        bool Fault; // the service fails rather than refuses
    };
    for (const TCase& c : {TCase{"personal refused", false, false}, TCase{"personal failed", false, true},
                           TCase{"e-mail refused", true, false}}) {
        // A fresh wizard for each case.
        if (form)
            form->close();
        // On the first round this closes the window made by SetUp. The old window must be gone
        // before the pointer is given the new one, or two wizards would be open at once.
        ASSERT_TRUE(WaitUntil([&] { return form.isNull(); }));
        form = new TAddContactsFrm();
        form->show();
        if (c.Email) {
            Type("editID", "zzzz");
            Click("btnUserIDAdd");
            ASSERT_TRUE(WaitPage("tabsheetNotFound")) << c.What;
            Type("editInviteEmailAddress", "zoe@example.org");
            Click("btnInvite");
        } else {
            Type("editID", "carol1");
            Click("btnUserIDAdd");
            ASSERT_TRUE(WaitPage("tabsheetInternalInvite")) << c.What;
        }
        // A failure is retried, so it must cover all attempts to reach the user; a refusal needs
        // just one answer. Both concern CreateInvitation alone, so the lookups above go through
        // normally.
        if (c.Fault)
            Service().FailFirst("CreateInvitation", TDiscoveryLink::kAttempts);
        else
            Service().Script("CreateInvitation", {"false", {}, false, ""});
        QString told;
        WhenModalShows([&](QWidget* box) {
            told = box->findChild<QLabel*>("Message")->text();
            box->findChild<QPushButton*>("OK")->click();
        });
        Click(c.Email ? "btnSendExternal" : "btnSendInternalMessage");
        ASSERT_TRUE(WaitUntil([&] { return !told.isEmpty(); })) << c.What;
        EXPECT_TRUE(told.contains("could not be sent")) << c.What;
        // The wizard stays on the page with the message, and its send button is enabled again, so
        // the user can retry without starting over.
        EXPECT_EQ(Page(), c.Email ? "tabsheetEmailInvite" : "tabsheetInternalInvite") << c.What;
        EXPECT_TRUE(
            Find<QPushButton>(form, c.Email ? "btnSendExternal" : "btnSendInternalMessage")->isEnabled());
        EXPECT_FALSE(IsPendingContact("carol1")) << c.What;
    }
}

TEST_F(InviteWindowTest, FriendsOfFriendPicksAndInvites) {
    // Of the lines in the friends field, alice is the own id and "odd" has no name after it, so
    // both are left out. That leaves carol1 as row 0 and dave as row 1.
    TProfileTable().AddRecord("bob", "Bob Baker", "York", "UK", "",
                              "alice\r\nAlice\r\ncarol1\r\nCarol\r\ndave\r\nDave\r\nodd", "", "", false);
    TFriendsOfFriendFrm picker(nullptr, "bob");
    // Marks dave as a contact before the window is shown, so that his row is drawn grey and cannot
    // be selected.
    picker.SetContactNames({"dave"});
    picker.show();
    EXPECT_EQ(Find<QLabel>(&picker, "labelID")->text(), "Friends of bob");
    ASSERT_EQ(Find<QListWidget>(&picker, "osContacts")->count(), 2);
    auto* invite = Find<QPushButton>(&picker, "btnInvite");
    picker.ClickRow(1); // dave: already a contact, shown grey
    EXPECT_FALSE(invite->isEnabled());
    auto* friendsList = Find<QListWidget>(&picker, "osContacts");
    EXPECT_EQ(friendsList->item(1)->foreground().color(),
              friendsList->palette().color(QPalette::Disabled, QPalette::Text));
    picker.ClickRow(0);
    EXPECT_TRUE(invite->isEnabled());
    // A second click on the selected row deselects it. The third click below selects carol1 again
    // for the invitation.
    picker.ClickRow(0);
    EXPECT_FALSE(invite->isEnabled());
    picker.ClickRow(0);

    // The invite window opens modally for carol1; inviting closes both with OK.
    QString shownFor;
    // Runs while the click below is still in progress. The cast holds because the dialog opened by
    // that click is a TInviteFrm, and the profile must be loaded before labelID shows carol1
    // instead of "Unknown".
    WhenModalShows([&](QWidget* modal) {
        WaitUntil([&] { return static_cast<TInviteFrm*>(modal)->ProfileLoaded(); });
        shownFor = modal->findChild<QLabel*>("labelID")->text();
        modal->findChild<QPushButton*>("btnInvite")->click();
    });
    // Returns after the modal window has closed, so the picker's result and the invitation can be
    // checked without waiting.
    invite->click();
    EXPECT_EQ(picker.result(), QDialog::Accepted);
    EXPECT_EQ(shownFor, "carol1");
    const auto invitations = Service().Invitations();
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(invitations[0].Invitee, "carol1");
}
