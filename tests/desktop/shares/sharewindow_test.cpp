// The Share/UnShare window offscreen: sharing a folder with a friend and with all friends from the
// "Share files" page (through a real share run and its progress window), unsharing from the
// "Manage my shares" page, and the questions and rules around them.
#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/userstable.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/downloads/shareprogressfrm.h"
#include "desktop/friends/friendschecktreeview.h"
#include "desktop/shares/managesharesframe.h"
#include "desktop/shares/selectsharesframe.h"
#include "desktop/shares/sharesfriendspanel.h"
#include "desktop/shares/shareunshareform.h"
#include "sharing/sharemanager.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

namespace {

namespace fs = std::filesystem;

using testsupport::WaitUntil;

TShareProgressFrm* ProgressWindow() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frm = dynamic_cast<TShareProgressFrm*>(w); frm != nullptr && frm->isVisible())
            return frm;
    return nullptr;
}

class ShareWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DesktopApp();
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        TQVContactsList model;
        for (const char* name : {"ann", "bob"})
            model.GetGroup(0).AddUser(name, "Offline");
        disk_ = testsupport::TestHome() + "/disk";
        fs::create_directories(disk_);
        TShareManager* manager = ShareManagerInstance();
        manager->SetSender([this](const std::string& who, const std::string& text) {
            std::lock_guard<std::mutex> g(toldLock_);
            told_.emplace_back(who, text);
        });
        InstallShareProgressWindows(*manager);
        window_ = ShareUnShareFrmInstance();
    }

    std::string Write(const std::string& relative, const std::string& content = "bytes") {
        const std::string path = disk_ + "/" + relative;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::vector<std::pair<std::string, std::string>> Told() {
        std::lock_guard<std::mutex> g(toldLock_);
        return told_;
    }
    template <class T> T* Find(const char* name) { return window_->findChild<T*>(name); }
    // Waits until the panel shows the marks of its selection.
    static bool WaitMarked(TSharesFriendsPanel* panel) {
        return WaitUntil([&] { return !panel->Marking() && panel->Tree()->isVisible(); });
    }
    static void Click(TFriendsCheckTree* tree, const char* userName) {
        tree->ClickRow(tree->IndexOf(userName));
    }

    std::string disk_;
    TShareUnShareFrm* window_ = nullptr;
    std::mutex toldLock_;
    std::vector<std::pair<std::string, std::string>> told_;
};

TEST_F(ShareWindowTest, SharingAFolderWithAFriendAndThenWithAllFriends) {
    Write("music/one.mp3");
    Write("music/two.mp3");
    const std::string empty = Write("music/empty.mp3", "");
    const std::string folder = disk_ + "/music";
    ShowShareWindowForPaths({folder}, nullptr);
    ASSERT_TRUE(window_->isVisible());
    EXPECT_GE(window_->height(), 650);
    TSharesFriendsPanel* panel = window_->SharePage()->Friends();
    ASSERT_EQ(panel->Paths(), std::vector<std::string>{folder});
    ASSERT_TRUE(WaitMarked(panel));
    auto* tree = Find<TFriendsCheckTree>("SSqvContacts");
    auto* apply = Find<QPushButton>("SSbtnApplyChanges");
    ASSERT_NE(tree, nullptr);
    EXPECT_FALSE(apply->isEnabled()); // nothing changed yet
    EXPECT_EQ(Find<QLabel>("SSpnlFriendsCaption")->text(), "Shared with ...");

    Click(tree, "ann");
    EXPECT_TRUE(apply->isEnabled());
    apply->click();
    TShareProgressFrm* progress = ProgressWindow();
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return progress->findChild<QPushButton*>("btnStop")->text() == "Close"; }));
    EXPECT_EQ(progress->findChild<QLabel*>("labelSharing")->text(), "The following file was not shared.");
    EXPECT_TRUE(progress->findChild<QPlainTextEdit*>("memoErrorsList")
                    ->toPlainText()
                    .contains(QString::fromStdString(empty)));
    EXPECT_EQ(progress->findChild<QLabel*>("labelCount")->text(), "(3 of 3)");
    progress->findChild<QPushButton*>("btnStop")->click();
    ASSERT_TRUE(WaitUntil([&] { return Told().size() == 1; }));
    EXPECT_EQ(Told()[0], (std::pair<std::string, std::string>{"ann", "2^music^"}));
    TNameList groups, users;
    ASSERT_TRUE(FetchDirectorySecurity(folder, groups, users));
    EXPECT_EQ(users, TNameList{"ann"});

    // The run's end marks the folder again: ann shows ticked, as just applied (not partial for
    // the folder), in one friend's words; Apply is off.
    ASSERT_TRUE(WaitUntil([&] {
        return !panel->Marking() && Find<QLabel>("SSpnlFriendsCaption")->text() == "Shared with 1 friend";
    }));
    EXPECT_FALSE(apply->isEnabled());
    const TContactRec& ann = tree->Rows()[static_cast<std::size_t>(tree->IndexOf("ann"))];
    EXPECT_TRUE(ann.Checked);
    EXPECT_FALSE(ann.Partial);

    // All my friends: the group gets the folder, ann's own grant gives way.
    Click(tree, "All Users");
    apply->click();
    ASSERT_TRUE(WaitUntil([&] { return ProgressWindow() != nullptr; }));
    ProgressWindow()->findChild<QPushButton*>("btnStop");
    ASSERT_TRUE(WaitUntil([&] {
        TShareProgressFrm* p = ProgressWindow();
        if (p != nullptr && p->findChild<QPushButton*>("btnStop")->text() == "Close")
            p->findChild<QPushButton*>("btnStop")->click();
        return p == nullptr && !panel->Marking() &&
               Find<QLabel>("SSpnlFriendsCaption")->text() == "Shared with \"All my Friends\"";
    }));
    groups.clear();
    users.clear();
    ASSERT_TRUE(FetchDirectorySecurity(folder, groups, users));
    EXPECT_EQ(groups, TNameList{"All Users"});
    EXPECT_EQ(users, TNameList{});
}

TEST_F(ShareWindowTest, ManagingSharesUnsharesFromAFriendButDeletesNothingForAllFriends) {
    Write("docs/a.txt");
    const std::string folder = disk_ + "/docs";
    const std::string loose = Write("b.txt");
    ShareDirectory(folder, {"All Users"}, {"ann"}, {}, {});
    ShareFile(loose, {}, {"ann"}, {}, {});

    ShowShareWindowForFriend("", nullptr);
    TManageSharesFra* page = window_->ManagePage();
    EXPECT_EQ(window_->Pages()->currentWidget(), page);
    ASSERT_TRUE(WaitUntil([&] { return !page->Loading(); }));
    QListWidget* list = page->List();
    // All friends, top level: shared folders only.
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "docs");
    list->item(0)->setSelected(true);
    page->DeleteSelected(); // nothing to remove in this mode: no reload, nothing changes
    EXPECT_FALSE(page->Loading());
    TNameList groups, users;
    ASSERT_TRUE(FetchDirectorySecurity(folder, groups, users));
    EXPECT_EQ(groups, TNameList{"All Users"});
    // Inside the folder its files appear.
    page->OpenItem(list->item(0));
    ASSERT_TRUE(WaitUntil([&] { return !page->Loading(); }));
    ASSERT_EQ(list->count(), 1);
    EXPECT_EQ(list->item(0)->text(), "a.txt");
    page->GoBack();
    ASSERT_TRUE(WaitUntil([&] { return !page->Loading(); }));
    EXPECT_EQ(page->CurrentFolder(), 0);

    // ann: her folder and her file; Delete removes her own grants.
    ASSERT_TRUE(page->ChooseUser("ann"));
    ASSERT_TRUE(WaitUntil([&] { return !page->Loading(); }));
    ASSERT_EQ(list->count(), 2);
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setSelected(true);
    page->DeleteSelected();
    ASSERT_TRUE(WaitUntil([&] { return !page->Loading(); }));
    EXPECT_EQ(list->count(), 0);
    groups.clear();
    users.clear();
    ASSERT_TRUE(FetchDirectorySecurity(folder, groups, users));
    EXPECT_EQ(users, TNameList{});
    EXPECT_EQ(groups, TNameList{"All Users"}); // the group's grant stays
}

TEST_F(ShareWindowTest, LeavingWithChangedTicksAsksAndNoKeepsThatPage) {
    const std::string file = Write("c.txt");
    ShareFile(file, {}, {"bob"}, {}, {});
    ShowShareWindowForFriend("bob", nullptr);
    TManageSharesFra* page = window_->ManagePage();
    ASSERT_TRUE(WaitUntil([&] { return !page->Loading(); }));
    ASSERT_EQ(page->List()->count(), 1);
    page->List()->item(0)->setSelected(true);
    ASSERT_TRUE(WaitMarked(page->Friends()));
    Click(Find<TFriendsCheckTree>("MSqvContacts2"), "ann");
    ASSERT_TRUE(Find<QPushButton>("MSbtnApplyChanges2")->isEnabled());
    window_->Pages()->setCurrentWidget(window_->SharePage());

    QString asked;
    WhenModalShows([&](QWidget* box) {
        for (QLabel* label : box->findChildren<QLabel*>())
            asked += label->text();
        box->findChild<QPushButton*>(MessageButtonName(TMsgDlgBtn::mbNo))->click();
    });
    window_->close();
    EXPECT_TRUE(asked.contains("You have modified the rights for your shares.")) << asked.toStdString();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(window_->Pages()->currentWidget(), page);
}

TEST_F(ShareWindowTest, ShortcutsAreNotSharedAndTheFolderTreeMovesTheList) {
    const std::string target = Write("real.txt");
    fs::create_symlink(target, disk_ + "/link.txt");
    Write("old.lnk");
    ShowShareWindowForPaths({disk_ + "/link.txt", disk_ + "/old.lnk"}, nullptr);
    TSharesFriendsPanel* panel = window_->SharePage()->Friends();
    EXPECT_TRUE(panel->Paths().empty());
    EXPECT_FALSE(panel->Tree()->isVisible()); // only shortcuts: no friends panel
    ShowShareWindowForPaths({disk_ + "/link.txt", target}, nullptr);
    EXPECT_EQ(panel->Paths(), std::vector<std::string>{target});

    fs::create_directories(disk_ + "/sub");
    auto* folders = Find<QTreeView>("SSDirTreeSelectFolder");
    ASSERT_NE(folders, nullptr);
    Find<QToolButton>("SSbtnFolders")->click();
    EXPECT_TRUE(folders->isVisible());
    const QModelIndex sub =
        static_cast<QFileSystemModel*>(folders->model())->index(QString::fromStdString(disk_ + "/sub"));
    ASSERT_TRUE(sub.isValid());
    emit folders->clicked(sub);
    EXPECT_FALSE(folders->isVisible());
    EXPECT_EQ(window_->SharePage()->Folder(), QString::fromStdString(disk_ + "/sub"));
    EXPECT_TRUE(panel->Paths().empty()); // another folder: the selection and its panel go
}

// The page's list: one entry a line, each with its kind's picture; folders and files are told apart
// by it, a file without extension is a plain file, and no entry's picture is blank.
TEST_F(ShareWindowTest, TheFileListShowsOneEntryALineWithItsKindsPicture) {
    fs::create_directories(disk_ + "/list/albums");
    fs::create_directories(disk_ + "/list/books");
    for (const char* name : {"list/notes.txt", "list/todo.txt", "list/README", "list/data.qvnosuchtype"})
        Write(name);
    const std::string folder = disk_ + "/list";
    ShowShareWindowForPaths({folder + "/notes.txt"}, nullptr);
    ASSERT_TRUE(window_->isVisible());
    ASSERT_EQ(window_->SharePage()->Folder(), QString::fromStdString(folder));
    auto* list = Find<QListView>("SSlistviewExplorer");
    ASSERT_NE(list, nullptr);
    auto* model = static_cast<QFileSystemModel*>(list->model());
    ASSERT_TRUE(WaitUntil([&] { return model->rowCount(list->rootIndex()) == 6; }));
    list->clearSelection();
    list->setCurrentIndex(QModelIndex());
    list->clearFocus();
    // The model gathers each entry's details (its kind's icon with its type's name) after listing
    // it: the pictures below are of those icons.
    const auto detailed = [&] {
        for (int row = 0; row < model->rowCount(list->rootIndex()); ++row)
            if (model->type(model->index(row, 0, list->rootIndex())).isEmpty())
                return false;
        return true;
    };
    ASSERT_TRUE(WaitUntil(detailed));

    const QImage shown = list->viewport()->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    std::map<std::string, QImage> pictures; // name -> the part of its line left of its name
    std::set<int> tops;
    std::set<int> lefts;
    for (const char* name : {"albums", "books", "notes.txt", "todo.txt", "README", "data.qvnosuchtype"}) {
        const QModelIndex index = model->index(QString::fromStdString(folder + "/" + name));
        ASSERT_TRUE(index.isValid()) << name;
        const QRect line = list->visualRect(index);
        ASSERT_TRUE(shown.rect().contains(line)) << name;
        tops.insert(line.top());
        lefts.insert(line.left());
        pictures[name] = shown.copy(line.left(), line.top(), list->iconSize().width() + 4, line.height());
    }
    EXPECT_EQ(tops.size(), 6u) << "entries share a line";
    EXPECT_EQ(lefts.size(), 1u) << "entries side by side";
    for (const auto& [name, picture] : pictures) {
        bool drawn = false;
        for (int y = 0; y < picture.height() && !drawn; ++y)
            for (int x = 0; x < picture.width() && !drawn; ++x)
                drawn = picture.pixel(x, y) != picture.pixel(0, 0);
        EXPECT_TRUE(drawn) << name << ": no picture";
    }
    EXPECT_EQ(pictures["albums"], pictures["books"]);
    EXPECT_EQ(pictures["notes.txt"], pictures["todo.txt"]);
    EXPECT_EQ(pictures["README"], pictures["data.qvnosuchtype"]);
    EXPECT_NE(pictures["albums"], pictures["notes.txt"]);
    EXPECT_NE(pictures["albums"], pictures["README"]);
}

TEST(ShareWindowPlacement, BesideTheMainWindowAndAtLeast650High) {
    const QRect area(0, 0, 1920, 1080);
    struct Case {
        QRect main;
        QRect expected;
    } cases[] = {
        {{100, 50, 300, 600}, {400, 50, 746, 650}},  // main on the left: to its right, at least 650 high
        {{1500, 50, 300, 800}, {754, 50, 746, 800}}, // main on the right: to its left
        {{1400, 0, 300, 700}, {654, 0, 746, 700}},   // room enough on the left
        {{500, 0, 300, 700}, {800, 0, 746, 700}},    // on the left half
        {{1000, 0, 300, 700}, {254, 0, 746, 700}},   // centre right of the area's centre
        {{1200, 0, 700, 700}, {454, 0, 746, 700}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TShareUnShareFrm::PlaceBeside(c.main, area, 746), c.expected) << c.main.x();
    // Too little room on the left: starts at the area's left, as wide as the room.
    EXPECT_EQ(TShareUnShareFrm::PlaceBeside({1500, 0, 400, 700}, {0, 0, 1920, 1080}, 1600),
              QRect(0, 0, 1500, 700));
    // Right of the main window: cut to end at the area's right edge.
    EXPECT_EQ(TShareUnShareFrm::PlaceBeside({100, 0, 400, 700}, area, 1600), QRect(500, 0, 1420, 700));
}

} // namespace
