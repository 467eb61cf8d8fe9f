// The shell extension's share dialog offscreen: ticking friends and all friends for two paths
// shares them, hands every announcement to the listening program before the dialog goes, and
// changes the overlay answer; the title, the close question, Cancel, and a run that cannot start.
#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/downloads/shareprogressfrm.h"
#include "desktop/friends/friendschecktreeview.h"
#include "platform/exception.h"
#include "sharing/sharemanager.h"
#include "shellext/sharenotificationsender.h"
#include "shellext/ui/sharefiledialog.h"
#include "tests/desktop/desktopapp.h"
#include "tests/shellext/shellwickhost.h"
#include "tests/support/helperprocess.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using testsupport::HelperProcess;

using testsupport::WaitUntil;

// SetUp gives each test three friends to tick and attaches the announcement sender and the
// progress windows to the share manager; TearDown frees that manager, so both are attached anew
// for the next test. Open, Tick and Overlay then drive the dialog and read the icon answer.
class ShareDialogTest : public ::testing::Test {
  protected:
    // Qt widgets need an application object, so it is brought up before any test body builds a
    // dialog.
    ShareDialogTest() { DesktopApp(); }
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        TQVContactsList model;
        for (const char* name : {"ann", "bob", "carol"})
            model.GetGroup(0).AddUser(name, "Offline");
        disk_ = testsupport::TestHome() + "/disk";
        fs::create_directories(disk_);
        TShareManager* manager = ShareManagerInstance();
        shellext::InstallShareNotificationSender(*manager);
        InstallShareProgressWindows(*manager);
    }
    void TearDown() override { FreeShareManager(); }

    std::string Write(const std::string& relative, const std::string& content = "bytes") {
        const std::string path = disk_ + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    // Shows the dialog for the paths and waits for its marks.
    void Open(TfrmShareFiles& dialog, const std::vector<std::string>& paths) {
        for (const std::string& p : paths)
            dialog.AddFile(p);
        dialog.show();
        // A timeout fails the test but returns only from Open; the calling test goes on with its
        // next line.
        ASSERT_TRUE(WaitUntil([&] { return dialog.Marked(); }));
    }
    static void Tick(TfrmShareFiles& dialog, const char* userName) {
        // Widgets are reached by object name and class. Renaming one in the dialog makes findChild
        // return null, and the next line would then crash.
        auto* tree = dialog.findChild<TFriendsCheckTree*>("qvContacts");
        tree->ClickRow(tree->IndexOf(userName));
    }
    HRESULT Overlay(const std::string& path) {
        auto overlay = host_.Create<IShellIconOverlayIdentifier>(shellwick::kCLSIDIconOverlay);
        // E_NOINTERFACE is neither S_OK (shared) nor S_FALSE (not shared), so a handler that
        // cannot be created fails either expectation.
        return overlay ? overlay->IsMemberOf(path.c_str(), 0) : E_NOINTERFACE;
    }

    std::string disk_;
    shellwicktest::TShellwickHost host_;
};

TEST_F(ShareDialogTest, TickingFriendsAndAllFriendsSharesBothPathsAndTellsTheProgram) {
    const std::string a = Write("a.txt"), b = Write("b.txt");
    HelperProcess program({"fileinfo-listen"});
    // The listener must be ready before the share starts, or the announcement would find nobody to
    // answer it.
    ASSERT_TRUE(program.WaitFor("ready"));
    ASSERT_TRUE(host_.Loaded());
    EXPECT_EQ(Overlay(a), S_FALSE);

    TfrmShareFiles dialog;
    Open(dialog, {a, b});
    EXPECT_EQ(dialog.findChild<QLabel*>("labelFilename")->text(), "Share '2 Items' With ...");
    auto* ok = dialog.findChild<QPushButton*>("btnApplyChanges");
    // OK stays disabled until a tick gives it something to apply.
    EXPECT_FALSE(ok->isEnabled());
    Tick(dialog, "ann");
    EXPECT_TRUE(ok->isEnabled());
    ok->click();
    // The click returns while the share is still running, so the busy state can be checked here:
    // Cancel disabled and the sharing page in front.
    EXPECT_TRUE(dialog.Sharing());
    EXPECT_FALSE(dialog.findChild<QPushButton*>("btnCancel")->isEnabled());
    EXPECT_EQ(dialog.findChild<QStackedWidget*>("pagecontrolMain")->currentWidget()->objectName(),
              "tabsheetSharing");
    dialog.close(); // refused while the share runs
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    // The line holds the friend, the number of files, then each file's name without its folder,
    // closed by "^": two files give "2^a.txt^b.txt^".
    EXPECT_EQ(program.ReadLine(), "got ann|2^a.txt^b.txt^");
    EXPECT_EQ(Overlay(a), S_OK);
    EXPECT_EQ(Overlay(b), S_OK);

    // All my friends for both: the group on both paths, ann's own grant gives way.
    TfrmShareFiles again;
    Open(again, {a, b});
    Tick(again, "All Users");
    again.findChild<QPushButton*>("btnApplyChanges")->click();
    ASSERT_TRUE(WaitUntil([&] { return !again.isVisible(); }));
    for (const std::string& path : {a, b}) {
        // Declared inside the loop so that the second path is not compared with names left from
        // the first.
        TNameList groups, users;
        ASSERT_TRUE(FetchFileSecurity(path, groups, users));
        EXPECT_EQ(groups, TNameList{"All Users"}) << path;
        EXPECT_EQ(users, TNameList{}) << path;
    }
    // The end of its input lets the helper finish, so this comes before waiting for its exit code.
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(ShareDialogTest, AShareToThreeFriendsHasAnnouncedAllThreeWhenTheDialogHasClosed) {
    const std::string a = Write("a.txt");
    HelperProcess program({"fileinfo-listen"});
    ASSERT_TRUE(program.WaitFor("ready"));
    TfrmShareFiles dialog;
    Open(dialog, {a});
    for (const char* name : {"ann", "bob", "carol"})
        Tick(dialog, name);
    dialog.findChild<QPushButton*>("btnApplyChanges")->click();
    ASSERT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }));
    // Every broadcast has been answered before the dialog let go: the three lines are there.
    for (const char* name : {"ann", "bob", "carol"}) {
        bool got = false;
        // The lines are expected in the order ann, bob, carol. The flag tells a line that came
        // from a wait that ran out after 2000 ms.
        EXPECT_EQ(program.ReadLine(2000, &got), std::string("got ") + name + "|1^a.txt^");
        EXPECT_TRUE(got);
    }
    program.CloseInput();
    EXPECT_EQ(program.Wait(), 0);
}

TEST_F(ShareDialogTest, FilesThatFailKeepTheirProgressWindowUsableAboveTheModalDialog) {
    const std::string a = Write("a.txt");
    // The zero-byte file is the one that fails; a.txt goes through, as the grant read at the end
    // shows.
    const std::string empty = Write("empty.txt", "");
    InstallShareProgressWindows(*ShareManagerInstance(), true); // as shellwick-share does
    TfrmShareFiles dialog;
    // An application-modal dialog blocks input to other windows, so the progress window is usable
    // only if it is modal itself and above the dialog, which activeModalWidget confirms.
    dialog.setWindowModality(Qt::ApplicationModal);
    Open(dialog, {a, empty});
    Tick(dialog, "ann");
    dialog.findChild<QPushButton*>("btnApplyChanges")->click();
    TShareProgressFrm* progress = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        // At first the active modal widget is the share dialog or none; the cast then gives null
        // and the wait goes on. The caption "Close" marks a run that has ended and waits for the
        // user.
        progress = dynamic_cast<TShareProgressFrm*>(QApplication::activeModalWidget());
        return progress != nullptr && progress->findChild<QPushButton*>("btnStop")->text() == "Close";
    }));
    EXPECT_TRUE(dialog.Sharing()); // the dialog waits for the user's "Close"
    progress->findChild<QPushButton*>("btnStop")->click();
    ASSERT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }));
    TNameList groups, users;
    ASSERT_TRUE(FetchFileSecurity(a, groups, users));
    // The failure of one file does not take back the grant on the other.
    EXPECT_EQ(users, TNameList{"ann"});
}

TEST_F(ShareDialogTest, TheTitleCutsLongNames) {
    // The name has 23 characters; its first 12, up to "l", are kept and "..." is added.
    // "short.txt" with 9 stays whole, and several paths show only their count.
    EXPECT_EQ(TfrmShareFiles::TitleFor({"/x/abcdefghijklmnopqrs.txt"}), "Share 'abcdefghijkl...' With ...");
    EXPECT_EQ(TfrmShareFiles::TitleFor({"/x/short.txt"}), "Share 'short.txt' With ...");
    EXPECT_EQ(TfrmShareFiles::TitleFor({"/x/a", "/x/b", "/x/c"}), "Share '3 Items' With ...");
}

TEST_F(ShareDialogTest, ClosingAfterATickAsksWhetherToSave) {
    const std::string a = Write("a.txt");
    // No comes first, while nothing is stored yet, so an empty list proves that nothing was saved.
    // Yes then leaves bob's grant, which the Cancel part below builds on.
    for (const TMsgDlgBtn answer : {TMsgDlgBtn::mbNo, TMsgDlgBtn::mbYes}) {
        TfrmShareFiles dialog;
        Open(dialog, {a});
        Tick(dialog, "bob");
        QString asked;
        // Set up before close(), because close() does not return until the question is answered.
        // The text is gathered from all labels of the box, so it does not matter which one carries
        // it.
        WhenModalShows([&](QWidget* box) {
            for (QLabel* label : box->findChildren<QLabel*>())
                asked += label->text();
            box->findChild<QPushButton*>(MessageButtonName(answer))->click();
        });
        dialog.close();
        EXPECT_TRUE(asked.contains("Do you want to save your changes?"));
        // After Yes the share has to run before the dialog goes, hence the wait.
        ASSERT_TRUE(WaitUntil([&] { return !dialog.isVisible(); }));
        TNameList groups, users;
        FetchFileSecurity(a, groups, users);
        EXPECT_EQ(users, answer == TMsgDlgBtn::mbYes ? TNameList{"bob"} : TNameList{});
    }
    // Cancel never asks and shares nothing.
    TfrmShareFiles dialog;
    Open(dialog, {a});
    Tick(dialog, "carol");
    dialog.findChild<QPushButton*>("btnCancel")->click();
    EXPECT_FALSE(dialog.isVisible());
    // Cancel ends with a result of its own, distinct from QDialog::Accepted, which is 1.
    EXPECT_EQ(dialog.result(), 5);
    TNameList groups, users;
    FetchFileSecurity(a, groups, users);
    // bob is left from the Yes round above; carol's tick was dropped.
    EXPECT_EQ(users, TNameList{"bob"});
}

TEST_F(ShareDialogTest, ARunThatCannotStartIsShownAndTheDialogCanClose) {
    const std::string a = Write("a.txt");
    // Declared before the dialog so that it outlives it: the message callback writes to it by
    // reference.
    std::string told;
    TShareManager* manager = ShareManagerInstance();
    // Throwing here plays the part of a progress window that cannot be created.
    manager->OnRunCreated = [](TShareRun*) { throw Exception("no window"); };
    manager->OnMessage = [&told](const std::string& text) { told = text; };
    TfrmShareFiles dialog;
    Open(dialog, {a});
    Tick(dialog, "ann");
    dialog.findChild<QPushButton*>("btnApplyChanges")->click();
    // Checked without a wait: the failure is reported before click() returns.
    EXPECT_EQ(told, "Unable to create new share dialog");
    EXPECT_TRUE(dialog.Failed());
    EXPECT_FALSE(dialog.Sharing());
    EXPECT_EQ(dialog.findChild<QLabel*>("labelWait")->text(), "Unable to create new share dialog");
    // The same button that is disabled during a share must be usable after a failed start, as the
    // user closes the dialog with it.
    auto* close = dialog.findChild<QPushButton*>("btnCancel");
    EXPECT_TRUE(close->isEnabled());
    close->click();
    EXPECT_FALSE(dialog.isVisible());
}

} // namespace
