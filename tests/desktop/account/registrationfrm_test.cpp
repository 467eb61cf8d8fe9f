#include "desktop/account/registrationfrm.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/base/pathinfo.h"
#include "common/services/urldirectory.h"
#include "common/settings/guisettings.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "desktop/dialogs/skindatamodule.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "sharing/profiletable.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/standinhome.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"
#include "tools/standin/standin.h"

#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFocusEvent>
#include <QFrame>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

using platform::Hive;
using platform::Registry;

namespace {

using testsupport::WaitUntil;

// Types text key by key into a widget.
void Type(QWidget* widget, const QString& text) {
    // With key code 0 only the event's text says what was typed. Sending events instead of calling
    // setText keeps the widget's own key handling and input checks in the path, and sendEvent
    // delivers at once, so the result can be read as soon as the loop ends.
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
    }
}

// Answers the next message box with a button, keeping its text.
void Answer(QString& text, const char* button) {
    // Only registers the handler; it runs once a box is up. The string is captured by reference
    // and must outlive that box. The message is read before the click, because the click closes
    // the box. Tests take a non-empty string as the sign that the box has been shown.
    WhenModalShows([&text, button](QWidget* modal) {
        text = modal->findChild<QLabel*>("Message")->text();
        modal->findChild<QPushButton*>(button)->click();
    });
}

// The wizard against the stand-in registration service, found through its URL directory.
class RegistrationFrmTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DesktopApp();
        testsupport::MarkInstalled();
        Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel\\VXTransport", "HelpId", "H1");
        testsupport::UseStandin(standin);
        TGUISettings::Reset();
        form = std::make_unique<TRegistrationFrm>();
        // Lets a test tell the two ways out apart: the counter stays 0 when the wizard just
        // finishes, and becomes 1 when it asks for the whole program to end.
        form->OnEndApplication = [this] { ++ended; };
    }
    void TearDown() override {
        form.reset();
        TFPThread::WaitForAll(20000);
        SetUrlDirectoryRefreshHook(nullptr);
        platform::CloseServices();
    }
    TStandinRegistration& Service() { return standin.Registration(); }
    // findChild gives null for an unknown name, so the strings must match the wizard's object
    // names exactly, uneven capitals included, as in editPassword1 and editpassword2.
    QLineEdit* Edit(const char* name) { return form->findChild<QLineEdit*>(name); }
    QPushButton* Button(const char* name) { return form->findChild<QPushButton*>(name); }
    // The "?" button beside a field carries the field's state in a dynamic property:
    // os_button_help while the input is accepted, os_button_warning once it is marked invalid.
    QString Skin(const char* help) { return Button(help)->property("skin").toString(); }
    // Gives false when the page does not come up in time, so callers assert on it. To check that
    // the wizard stayed where it was, tests compare CurrentPage directly instead.
    bool On(const char* page) {
        return WaitUntil([&] { return form->CurrentPage() == page; });
    }
    // Showing the wizard starts its service check, and the button to the next page is disabled
    // while that runs, so a click made too early would do nothing. A failed ASSERT leaves only
    // this helper; the failure is recorded, but the calling test goes on.
    void ShowAndWaitForWelcome() {
        form->show();
        ASSERT_TRUE(WaitUntil([&] { return !form->Checking(); }));
        ASSERT_TRUE(On("tabWelcome"));
    }
    // Passwords and answer are valid, which leaves the ID to decide whether the page passes:
    // "alice" with five characters is marked, "abcdef" with six is accepted. The question stays at
    // its preselected entry.
    void FillWelcome(const char* id) {
        Edit("editQuorvelID")->setText(id);
        Edit("editPassword1")->setText("secret1");
        Edit("editpassword2")->setText("secret1");
        Edit("editAnswer")->setText("Rex");
    }
    void FillNickName() {
        Edit("editNickname")->setText("Ally");
        Edit("editEmail1")->setText("alice@example.org");
        Edit("editEmail2")->setText("alice@example.org");
    }
    // The country is picked by name, so the helper does not depend on its row. Calling it again
    // also repairs a selection that a test has set back to the title row.
    void FillDetails() {
        Edit("editFirstName")->setText("Alice");
        Edit("editLastName")->setText("Liddell");
        Edit("editCity")->setText("Oxford");
        auto* combo = form->findChild<QComboBox*>("comboCountry");
        combo->setCurrentIndex(combo->findText("Ireland"));
    }
    // Waits for the background threads first, so it belongs after the last step a test expects.
    // The step number is the second argument of each record and arrives as text.
    std::vector<int> ProgressSteps() {
        TFPThread::WaitForAll(20000);
        std::vector<int> steps;
        for (const auto& r : Service().Records("SetProgress"))
            steps.push_back(std::stoi(r.args.at(1)));
        // Each step goes out on a thread of its own: they may arrive in any order.
        std::sort(steps.begin(), steps.end());
        return steps;
    }

    // Declared before the wizard, hence destroyed after it: the service outlives its client.
    TStandin standin;
    std::unique_ptr<TRegistrationFrm> form;
    int ended = 0;
};

// Walks the whole way once. The ID is leased when leaving the first page and the registration is
// sent from the details page; success must then show in the service's records, the user file, the
// remembered log-in and the profile table.
TEST_F(RegistrationFrmTest, SignsUpANewUser) {
    ShowAndWaitForWelcome();
    EXPECT_EQ(form->findChild<QComboBox*>("comboCountry")->currentText(), "Please select your country ...");
    EXPECT_EQ(form->findChild<QComboBox*>("comboQuestion")->currentText(), "Your Mother's Maiden Name?");

    FillWelcome("alice_1");
    Button("btnGoToNickname")->click();
    ASSERT_TRUE(On("tabNickName"));
    // Read before the test goes back over this page, so the single record belongs to the first
    // click.
    const auto lease = Service().Records("LeaseName");
    ASSERT_EQ(lease.size(), 1u);
    EXPECT_EQ(lease[0].args, (std::vector<std::string>{"alice_1", "0"}));
    EXPECT_EQ(TGUISettings::GetLoginLeaseID(), 1);
    EXPECT_EQ(TGUISettings::GetLoginUserID(), "alice_1");

    FillNickName();
    Button("btnGoToDetails")->click();
    ASSERT_TRUE(On("tabDetails"));
    // Back to the first page and forward again reports no step twice.
    Button("btnBackToNickname")->click();
    // Searched below the nickname page and not from the form, so that a button of the same name
    // elsewhere in the wizard cannot be picked up.
    form->findChild<QWidget*>("tabNickName")->findChild<QPushButton*>("btnBackToWelcome")->click();
    ASSERT_EQ(form->CurrentPage(), "tabWelcome");
    Button("btnGoToNickname")->click();
    ASSERT_TRUE(On("tabNickName"));
    Button("btnGoToDetails")->click();
    ASSERT_TRUE(On("tabDetails"));

    FillDetails();
    Button("btnRegistration")->click();
    ASSERT_TRUE(On("tabRegistered"));

    const auto reg = Service().Records("Register");
    ASSERT_EQ(reg.size(), 1u);
    ASSERT_EQ(reg[0].args.size(), 3u);
    EXPECT_EQ(reg[0].args[1], "alice_1");
    const std::string sent = reg[0].args[2];
    // The country was chosen by its display name but travels as the code IE, while the profile
    // checked further down keeps the name "Ireland".
    EXPECT_NE(sent.find("<country>IE</country>"), std::string::npos) << sent;
    EXPECT_NE(sent.find("<forename>Alice</forename><surname>Liddell</surname>"), std::string::npos);
    // Question and answer travel as one string joined by " : ". The two searches stop before and
    // resume after the "'s" of "Mother's", so they hold however the apostrophe is written in the
    // XML.
    EXPECT_NE(sent.find("<verification_string>Your Mother"), std::string::npos) << sent;
    EXPECT_NE(sent.find("Maiden Name? : Rex</verification_string><userid>alice_1</userid>"),
              std::string::npos);

    // The lock box's file, the remembered log-in and the first profile.
    EXPECT_TRUE(std::filesystem::exists(PathInfo().GetUserFile()));
    // Logging on with the password typed on the first page shows that the file was made for this
    // user and this password, not merely that it exists.
    EXPECT_EQ(FPUserInfo().Logon("alice_1", "secret1"), arOk);
    EXPECT_TRUE(TGUISettings::GetLoginRegistered());
    EXPECT_TRUE(TGUISettings::GetLoginRememberID());
    EXPECT_TRUE(TGUISettings::GetLoginRememberPassword());
    EXPECT_EQ(TGUISettings::GetLoginPassword(), "secret1");
    {
        TProfileTable profiles;
        std::string fullName, city, country, about, nick, guid;
        ASSERT_TRUE(profiles.GetRecord("alice_1", fullName, city, country, about, nick, guid));
        EXPECT_EQ(fullName, "Alice Liddell");
        EXPECT_EQ(city, "Oxford");
        EXPECT_EQ(country, "Ireland");
        EXPECT_EQ(nick, "Ally");
        // No picture was chosen in this test. One is stored all the same, because the wizard
        // starts with stock picture 1 selected.
        TBitmap image;
        EXPECT_TRUE(profiles.GetImages("alice_1", &image, nullptr, false));
    }

    Button("btnFinish")->click();
    EXPECT_EQ(form->result(), mrOk);
    EXPECT_EQ(ended, 0);
    // The list is sorted, so a step reported twice on the second pass would show as a doubled
    // number, such as 2, 2, 3, 4, 5.
    EXPECT_EQ(ProgressSteps(), (std::vector<int>{2, 3, 4, 5}));
}

// Two mistakes at once: the ID is one character short and the second password differs. Both fields
// must be marked, the first password must not, and the empty lease records show that the page is
// checked before the service is called.
TEST_F(RegistrationFrmTest, WelcomePageMarksFieldsAndAsksNothingWhenInvalid) {
    ShowAndWaitForWelcome();
    FillWelcome("alice");
    Edit("editpassword2")->setText("secret2");
    Button("btnGoToNickname")->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(Skin("HelpQuorvelID"), "os_button_warning");
    EXPECT_EQ(Skin("HelpPassword1"), "os_button_help");
    EXPECT_EQ(Skin("HelpPassword2"), "os_button_warning");
    EXPECT_TRUE(form->findChild<QLabel*>("labelQuorvelID")->font().italic());
    EXPECT_EQ(form->findChild<QLabel*>("labelQuorvelID")->palette().color(QPalette::WindowText),
              QColor(206, 0, 0));
    EXPECT_TRUE(Service().Records("LeaseName").empty());
    EXPECT_EQ(form->CurrentPage(), "tabWelcome");

    // Typing: capitals become small letters, other characters are dropped.
    Edit("editQuorvelID")->clear();
    Edit("editQuorvelID")->setFocus();
    // Twelve characters go in and ten remain: the blank and the "!" are dropped, while the
    // underscore and the digit stay.
    Type(Edit("editQuorvelID"), "Bob Smith!_9");
    EXPECT_EQ(Edit("editQuorvelID")->text(), "bobsmith_9");
}

TEST_F(RegistrationFrmTest, TakenNameAndServiceFailureKeepTheFirstPage) {
    ShowAndWaitForWelcome();
    // The first string of the answer is the lease number. "0" means the name was not granted, and
    // the settings then hold 0 as well; a number such as the "7" scripted in a later test lets the
    // wizard go on.
    Service().Script("LeaseName", {"0", ""});
    FillWelcome("alice_1");
    QString text;
    Answer(text, "OK");
    Button("btnGoToNickname")->click();
    ASSERT_TRUE(WaitUntil([&] { return !text.isEmpty(); }));
    EXPECT_EQ(text,
              "The Quorvel ID you have requested is not available.  Please enter a new one and try again.");
    EXPECT_EQ(form->CurrentPage(), "tabWelcome");
    EXPECT_EQ(TGUISettings::GetLoginLeaseID(), 0);
    EXPECT_EQ(Skin("HelpQuorvelID"), "os_button_warning");

    // Only the registration path goes down; the directory path keeps its mode. That combination
    // leads to the message about the internet connection, whereas a directory that answers a fault
    // leads to the one naming the services.
    standin.SetMode(TStandin::TMode::Down, TStandin::kRegistrationPath);
    // Has to be emptied, or the wait below would end at once on the previous message.
    text.clear();
    Answer(text, "OK");
    Button("btnGoToNickname")->click();
    ASSERT_TRUE(WaitUntil([&] { return !text.isEmpty(); }));
    EXPECT_EQ(text,
              "You are not connected to the internet.  Please check your internet connection and try again.");
    EXPECT_EQ(form->CurrentPage(), "tabWelcome");
    // The button must be usable again after a failed call, otherwise the user could not retry.
    EXPECT_TRUE(Button("btnGoToNickname")->isEnabled());
}

TEST_F(RegistrationFrmTest, RefusedRegistrationReturnsToDetails) {
    ShowAndWaitForWelcome();
    FillWelcome("alice_1");
    Button("btnGoToNickname")->click();
    ASSERT_TRUE(On("tabNickName"));
    // Mismatched addresses stop the second page.
    FillNickName();
    Edit("editEmail2")->setText("alice@example.com");
    // The addresses differ only in their ending. The page is checked within the click, so the
    // warning can be read without waiting.
    Button("btnGoToDetails")->click();
    EXPECT_EQ(Skin("HelpEmail2"), "os_button_warning");
    EXPECT_EQ(form->CurrentPage(), "tabNickName");
    FillNickName();
    Button("btnGoToDetails")->click();
    ASSERT_TRUE(On("tabDetails"));

    // The country title row blocks registration.
    FillDetails();
    form->findChild<QComboBox*>("comboCountry")->setCurrentIndex(0);
    Button("btnRegistration")->click();
    EXPECT_EQ(Skin("HelpCountry"), "os_button_warning");
    EXPECT_EQ(form->CurrentPage(), "tabDetails");

    FillDetails();
    // The service answers that it refused, with a reason. The message expected below is the
    // wizard's own and does not contain that reason.
    Service().Script("Register", {"false", "Rejected"});
    QString text;
    Answer(text, "OK");
    Button("btnRegistration")->click();
    ASSERT_TRUE(WaitUntil([&] { return !text.isEmpty(); }));
    EXPECT_EQ(
        text,
        // The message's CR is shown as the line break it is.
        "The registration process has failed but your QuorvelId was reserved.\nPlease check your details "
        "and try again.");
    EXPECT_TRUE(On("tabDetails"));
    EXPECT_FALSE(TGUISettings::GetLoginRegistered());
}

// Entering the confirmation field empties the clipboard, so there is nothing to paste, and leaving
// it puts the text back. The focus events are sent by hand, so the window need not be shown or
// active.
TEST_F(RegistrationFrmTest, EmailConfirmationCannotBePasted) {
    QApplication::clipboard()->setText("alice@example.org");
    auto* confirm = Edit("editEmail2");
    QFocusEvent in(QEvent::FocusIn);
    QApplication::sendEvent(confirm, &in);
    EXPECT_TRUE(QApplication::clipboard()->text().isEmpty());
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(confirm, &out);
    EXPECT_EQ(QApplication::clipboard()->text(), "alice@example.org");

    // Closed while the confirmation holds the focus: the text still comes back.
    QApplication::sendEvent(confirm, &in);
    form.reset();
    EXPECT_EQ(QApplication::clipboard()->text(), "alice@example.org");
}

// A picture or files on the clipboard are left alone; text held back comes back only into the
// emptiness the field left (what another program put there meanwhile stays).
TEST_F(RegistrationFrmTest, EmailConfirmationLeavesPicturesAndNewTextAlone) {
    auto* confirm = Edit("editEmail2");
    QFocusEvent in(QEvent::FocusIn);
    QFocusEvent out(QEvent::FocusOut);

    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QApplication::clipboard()->setImage(picture);
    QApplication::sendEvent(confirm, &in);
    QApplication::sendEvent(confirm, &out);
    EXPECT_EQ(QApplication::clipboard()->image().size(), QSize(8, 8));

    // The clipboard takes ownership of this object in setMimeData, so it is not deleted here.
    auto* files = new QMimeData;
    files->setUrls({QUrl::fromLocalFile("/tmp/holiday.jpg")});
    QApplication::clipboard()->setMimeData(files);
    QApplication::sendEvent(confirm, &in);
    // Checked while the field still has the focus, to show that the files were left in place and
    // not taken and put back.
    EXPECT_TRUE(QApplication::clipboard()->mimeData()->hasUrls());
    QApplication::sendEvent(confirm, &out);
    ASSERT_TRUE(QApplication::clipboard()->mimeData()->hasUrls());
    EXPECT_EQ(QApplication::clipboard()->mimeData()->urls().value(0).toLocalFile(), "/tmp/holiday.jpg");

    QApplication::clipboard()->setText("alice@example.org");
    QApplication::sendEvent(confirm, &in);
    // Imitates a copy made elsewhere between the two focus events. On leaving, the field finds the
    // clipboard filled and must give up the address it held back.
    QApplication::clipboard()->setText("copied meanwhile");
    QApplication::sendEvent(confirm, &out);
    EXPECT_EQ(QApplication::clipboard()->text(), "copied meanwhile");
}

// The country list is the wizard's own: 238 countries after the title row.
TEST_F(RegistrationFrmTest, CountryListIsTheWizardsOwn) {
    auto* combo = form->findChild<QComboBox*>("comboCountry");
    // One title row plus 238 countries makes 239 entries, so the last country has index 238.
    ASSERT_EQ(combo->count(), 239);
    EXPECT_EQ(combo->itemText(0), "Please select your country ...");
    EXPECT_EQ(combo->itemText(1), "Afghanistan");
    EXPECT_EQ(combo->itemText(238), "Zimbabwe");
    // At least 1 rules out both -1, which means not found, and 0, the title row.
    for (const char* present : {"Yugoslavia", "Zaire", "United Kingdom", "Ireland"})
        EXPECT_GE(combo->findText(present), 1) << present;
    // These name regions and groupings, not countries, as general locale lists carry them; finding
    // one would mean the list was filled from such a source.
    for (const char* absent : {"European Union", "Outlying Oceania", "Latin America", "world"})
        EXPECT_EQ(combo->findText(absent), -1) << absent;
}

// Every "?" shows its field's help, and a field marked invalid draws its warning.
TEST_F(RegistrationFrmTest, HelpButtonsShowHelpAndWarnings) {
    ShowAndWaitForWelcome();
    const char* helps[] = {"HelpQuorvelID", "HelpPassword1", "HelpPassword2", "HelpQuestion", "HelpAnswer",
                           "HelpNickName",  "HelpPhoto",     "HelpEmail1",    "HelpEmail2",   "HelpFirstName",
                           "HelpLastName",  "HelpCity",      "HelpCountry"};
    // Each button must be usable by sight, by tooltip and by screen reader, and a click must show
    // the help filed under the button's own object name.
    for (const char* help : helps) {
        QPushButton* button = Button(help);
        ASSERT_NE(button, nullptr) << help;
        EXPECT_FALSE(button->icon().isNull()) << help;
        EXPECT_FALSE(button->toolTip().isEmpty()) << help;
        EXPECT_FALSE(button->accessibleName().isEmpty()) << help;
        button->click();
        EXPECT_EQ(form->ShownHelp(), help);
    }
    // A short id marks its field: the button's picture changes and the label turns red and italic.
    const qint64 helpPicture = Button("HelpQuorvelID")->icon().cacheKey();
    FillWelcome("abc");
    Button("btnGoToNickname")->click();
    EXPECT_EQ(Skin("HelpQuorvelID"), "os_button_warning");
    EXPECT_NE(Button("HelpQuorvelID")->icon().cacheKey(), helpPicture);
    auto* label = form->findChild<QLabel*>("labelQuorvelID");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(206, 0, 0));
    EXPECT_TRUE(label->font().italic());
    // Valid again: the palette's own text colour, not a fixed black.
    Edit("editQuorvelID")->setText("abcdef");
    Service().Script("LeaseName", {"7", ""});
    Button("btnGoToNickname")->click();
    ASSERT_TRUE(On("tabNickName"));
    // Compared with the form's palette, so the test also holds under a dark colour scheme.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), form->palette().color(QPalette::WindowText));
    EXPECT_FALSE(label->font().italic());
}

TEST_F(RegistrationFrmTest, StockPicturesAndOwnPhoto) {
    EXPECT_EQ(form->SelectedPicture(), 1);
    // The release alone selects a stock picture; no press is sent before it.
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(2, 2), QPointF(2, 2), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(form->findChild<QLabel*>("Image3"), &release);
    EXPECT_EQ(form->SelectedPicture(), 3);
    // Just one of the seven frames may be showing. isHidden is asked because the wizard is not
    // shown in this test: isVisible would be false for every frame.
    for (int i = 1; i <= 7; ++i)
        EXPECT_EQ(form->findChild<QFrame*>(QString("Bevel%1").arg(i))->isHidden(), i != 3) << i;

    TBitmap photo(200, 100);
    photo.Fill(0x00FF00);
    const std::string path = (std::filesystem::path(std::getenv("HOME")) / "me.bmp").string();
    platform::AtomicWriteFile(path, photo.SaveToBmp());
    // Takes the path directly, so no file dialog has to be operated. Picture 0 stands for the
    // user's own photo, and the 200 by 100 image is shown 96 pixels wide.
    form->ChooseOwnPhoto(path);
    EXPECT_EQ(form->SelectedPicture(), 0);
    const QPixmap shown = form->findChild<QLabel*>("imageProfile")->pixmap();
    EXPECT_EQ(shown.width(), 96);
    EXPECT_TRUE(form->findChild<QFrame*>("Bevel3")->isHidden());

    // A file that is no picture is refused with a message; the selection stays.
    const std::string text = (std::filesystem::path(std::getenv("HOME")) / "notes.txt").string();
    platform::AtomicWriteFile(text, "hello");
    QString message;
    Answer(message, "OK");
    // The box opens and is answered inside this call, so the message can be checked without
    // waiting.
    form->ChooseOwnPhoto(text);
    EXPECT_FALSE(message.isEmpty());
    EXPECT_EQ(form->SelectedPicture(), 0);
}

TEST_F(RegistrationFrmTest, AlreadyRegisteredOpensOnTheErrorPage) {
    // Set before show, because the wizard object already exists from SetUp and picks its opening
    // page only when it is shown.
    TGUISettings::SetLoginRegistered(true);
    form->show();
    ASSERT_TRUE(On("tabErrorRegistered"));
    Button("btnGoToRegistering")->click();
    EXPECT_EQ(form->result(), mrOk);
}

TEST_F(RegistrationFrmTest, LeavingAsksFirst) {
    ShowAndWaitForWelcome();
    QString text;
    Answer(text, "No");
    // The click returns only after the question has been answered, so the checks can follow
    // directly.
    Button("btnCancel")->click();
    EXPECT_EQ(text, "Are you sure you want to exit the registration process?");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ended, 0);

    Answer(text, "Yes");
    // Leaves through the window's own close instead of the Cancel button. The result is mrAbort
    // here, against mrCancel when the user gives up at the failed connection check.
    form->close();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->result(), mrAbort);
    EXPECT_EQ(ended, 1);
}

// The check at showing runs behind the Welcome page; its failure is asked over that page.
TEST_F(RegistrationFrmTest, UnreachableServiceAtShowCanEndTheProgram) {
    standin.SetMode(TStandin::TMode::Down, TStandin::kRegistrationPath);
    QString text;
    QString pageBehind;
    // Answer is not enough here: the page behind the box has to be read while the box is still
    // open.
    WhenModalShows([&](QWidget* modal) {
        text = modal->findChild<QLabel*>("Message")->text();
        pageBehind = form->CurrentPage();
        modal->findChild<QPushButton*>("Cancel")->click();
    });
    form->show();
    // Read straight after show, while the check is still running: the page is already there, but
    // its button waits for the outcome.
    EXPECT_EQ(form->CurrentPage(), "tabWelcome");
    EXPECT_FALSE(Button("btnGoToNickname")->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return ended == 1; }));
    EXPECT_TRUE(text.startsWith("Quorvel needs to connect to the internet"));
    EXPECT_EQ(pageBehind, "tabWelcome");
    EXPECT_EQ(form->result(), mrCancel);
}

// A fresh machine without any address of the services: the wizard opens on its Welcome page with
// no question (trying the check again could change nothing), and its first call says what is
// missing on the page it was made from.
TEST_F(RegistrationFrmTest, WithoutServicesTheFirstCallSaysWhatIsMissing) {
    // The settings are closed and opened again so that they are read without the deleted value,
    // and the URL directory is installed after that to work from the new state.
    Registry::DeleteValue(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain");
    TTransportSettings::Close();
    TTransportSettings::Open();
    InstallUrlDirectory();
    // Any box while the check runs is taken down and kept, so the test cannot hang on it.
    QString boxAtShow;
    // A modal box runs an event loop of its own, in which timers still fire. Polling every 5 ms
    // can therefore close a box that would otherwise block the test from inside.
    QTimer guard;
    guard.setInterval(5);
    QObject::connect(&guard, &QTimer::timeout, [&boxAtShow] {
        if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
            boxAtShow = modal->findChild<QLabel*>("Message")->text();
            modal->close();
        }
    });
    guard.start();
    form->show();
    EXPECT_EQ(form->CurrentPage(), "tabWelcome");
    ASSERT_TRUE(WaitUntil([&] { return !form->Checking(); }, 30000));
    // Must stop before the next part, or it could close the box that Answer is meant to read and
    // click.
    guard.stop();
    EXPECT_TRUE(boxAtShow.isEmpty()) << boxAtShow.toStdString();
    EXPECT_EQ(form->CurrentPage(), "tabWelcome");
    EXPECT_EQ(ended, 0);
    EXPECT_TRUE(Button("btnGoToNickname")->isEnabled());

    FillWelcome("alice_1");
    QString text;
    Answer(text, "OK");
    Button("btnGoToNickname")->click();
    ASSERT_TRUE(WaitUntil([&] { return !text.isEmpty(); }, 30000));
    EXPECT_EQ(text, "Quorvel is not configured on this computer: no address of the Quorvel services is set. "
                    "Contact your Administrator.");
    EXPECT_EQ(form->CurrentPage(), "tabWelcome");
    // The ID is marked although it is well formed, and its text is kept so that the user need not
    // type it again.
    EXPECT_EQ(Skin("HelpQuorvelID"), "os_button_warning");
    EXPECT_EQ(Edit("editQuorvelID")->text(), "alice_1");
}

// When the services themselves are the reason (here the directory answers a fault), the window
// says so instead of sending the user to check his internet connection.
TEST_F(RegistrationFrmTest, ServicesAnsweringAnErrorAreNamedNotTheInternet) {
    standin.SetMode(TStandin::TMode::Down, TStandin::kRegistrationPath);
    // Both paths fail here, but the directory does answer, with a fault. That answer proves the
    // connection works, so it decides the wording even though the registration path is down.
    standin.SetMode(TStandin::TMode::Fault, TStandin::kDirectoryPath);
    QString text;
    Answer(text, "Cancel");
    form->show();
    ASSERT_TRUE(WaitUntil([&] { return ended == 1; }));
    // Only the start, one phrase and the end are compared, which leaves the port in the address
    // open.
    EXPECT_TRUE(text.startsWith("The Quorvel services at http://127.0.0.1:")) << text.toStdString();
    EXPECT_TRUE(text.contains("answered with an error")) << text.toStdString();
    EXPECT_TRUE(text.endsWith("Click OK to try again, or Cancel to exit Quorvel.")) << text.toStdString();
    EXPECT_EQ(form->result(), mrCancel);
}

} // namespace
