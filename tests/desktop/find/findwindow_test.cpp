/*
 * Drives the find window through its real widgets: a test finds controls by object name, sets or
 * clicks them, waits for the search to finish, then reads the labels, tabs and results back. The
 * fixture plays the friend who answers, so results, thumbnails, previews and copies arrive while
 * events are processed, and WaitUntil stands between an action and the checks that depend on it.
 * Results live in the thumber under the SearchId of a frame and are addressed by row, which is how
 * the helpers turn a file name into something to select or click. Contacts and profiles are stored
 * before the window is opened, and the services behind it are closed before the base fixture goes
 * down.
 */
#include "common/db/contactslist.h"
#include "desktop/controls/themeicon.h"
#include "desktop/downloads/thumber.h"
#include "desktop/find/browsefriendform.h"
#include "desktop/find/findrules.h"
#include "desktop/find/searchmanagerform.h"
#include "platform/services.h"
#include "sharing/downloadmanager.h"
#include "sharing/profiletable.h"
#include "sharing/simplesearch.h"
#include "tests/desktop/find/findfixture.h"

#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

namespace {

using findtest::Bytes;
using findtest::WaitUntil;

// Alice's side: bob is a contact on line with a profile ("Bobby"), carol one who never answers.
class FindWindowTest : public findtest::FriendShareTest {
  protected:
    // Bob's contact and profile are stored before StartBob and before a test opens the window, so
    // the friend list already holds him. His nickname "Bobby" is what the list and the preview
    // show, while searches, browse windows and temporary files go by the user name "bob".
    void SetUp() override {
        FriendShareTest::SetUp();
        TUserCollection users;
        users.AddUser("bob", "Online", false, 0x81, "bob");
        TProfileTable profiles;
        profiles.AddRecord("bob", "Bob Baker", "York", "UK", "", "", "Bobby", "", false);
        share = MakeShare();
        StartBob(share);
    }
    void TearDown() override {
        // The windows and the engines only they use, while the friend still answers.
        platform::CloseServices(platform::TService::SimpleSearch);
        // The timeout is a setting reached by reference and a test may raise it, so it is put back
        // here or it would carry over into the next test.
        SearchTimeoutMs() = findwin::kSearchTimeoutMs;
        FriendShareTest::TearDown();
    }

    // ShowOrFront matters to the checks: Qt calls a child widget visible only while its window is
    // shown, so isVisible() on a panel or field would be false in a hidden window.
    TSearchManagerfrm& Window() {
        TSearchManagerfrm& w = SearchManagerInstance();
        w.ShowOrFront();
        return w;
    }
    // Searches all descendants by type and object name. The check is an EXPECT because gtest's
    // ASSERT macros cannot be used in a function that returns a value; a wrong name or type is
    // logged and null goes back to the caller.
    template <class T> static T* Find(QWidget& w, const char* name) {
        T* widget = w.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    // Null counts as not finished, so waiting for a frame that was never made runs into the time
    // limit instead of dereferencing null.
    static bool Done(TFrmNewSearch* frame) { return frame != nullptr && frame->Finished(); }
    // Reads the rows the frame counts at this moment, so a filter narrows the list. The names are
    // sorted to keep the checks free of the order of the rows, so the expected lists must be
    // written in sorted order too.
    static std::vector<std::string> Names(TFrmNewSearch& frame) {
        std::vector<std::string> names;
        for (int i = 0; i < frame.ResultCount(); ++i)
            names.push_back(ThumberInstance()->GetResult(frame.SearchId, i)->Name);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Relies on one row number meaning the same result in the frame, the thumber and the model of
    // the list. An unknown name marks the test as failed but does not stop it, and leaves nothing
    // selected.
    static void Select(TFrmNewSearch& frame, const std::string& name) {
        QTreeView* list = frame.Details();
        list->clearSelection();
        for (int i = 0; i < frame.ResultCount(); ++i) {
            if (ThumberInstance()->GetResult(frame.SearchId, i)->Name == name) {
                list->setCurrentIndex(list->model()->index(i, 0));
                return;
            }
        }
        ADD_FAILURE() << name;
    }

    // Bob's folder on this disk, kept so that fetched copies can be compared with the originals
    // byte for byte.
    std::string share;
};

TEST_F(FindWindowTest, SearchesAFriendByKindAndByNameWithThumbnails) {
    TSearchManagerfrm& w = Window();
    QListWidget* friends = Find<QListWidget>(w, "listFriends");
    // One row for everybody plus one for bob makes 2. This stops the test on failure because
    // item(1) is null when the row is missing.
    ASSERT_EQ(friends->count(), 2);
    EXPECT_EQ(friends->item(0)->text(), "All Friends");
    EXPECT_EQ(friends->item(0)->checkState(), Qt::Checked);
    EXPECT_EQ(friends->item(1)->text(), "Bobby");

    // Pictures of every friend.
    Find<QComboBox>(w, "comboSearchType")->setCurrentIndex(findwin::stImages);
    Find<QPushButton>(w, "btnFindFiles")->click();
    ASSERT_EQ(w.TabCount(), 1);
    TFrmNewSearch* pictures = w.ActiveFrame();
    ASSERT_TRUE(WaitUntil([&] { return Done(pictures); }));
    // Bob shares four files; the image type leaves out data.bin and notes.txt.
    EXPECT_EQ(Names(*pictures), (std::vector<std::string>{"pic.jpg", "sea.png"}));
    EXPECT_EQ(Find<QLabel>(w, "lblFoundCount")->text(), "Found 2 files");
    EXPECT_FALSE(Find<QPushButton>(w, "btnStopSearch")->isEnabled());
    // The caption is the searched name and the count. Without a name it reads "All Files", so two
    // pictures give "All Files - 2", and the later search by name gives "notes - 1".
    EXPECT_EQ(Find<QTabWidget>(w, "pageSearches")->tabText(0), "All Files - 2");
    // Both pictures get their thumbnail tiles.
    ASSERT_TRUE(WaitUntil([&] {
        // A finished search does not mean finished thumbnails: ImageIndex is negative until a
        // result has its tile, so this goes on until no row is below 0.
        for (int i = 0; i < pictures->ResultCount(); ++i)
            if (ThumberInstance()->GetResult(pictures->SearchId, i)->ImageIndex < 0)
                return false;
        return true;
    }));

    // The preview of a picture: its tile, its name, the friend.
    Select(*pictures, "pic.jpg");
    // The preview follows the selection after a delay, so the name is awaited first and the other
    // preview fields are read once it has changed.
    ASSERT_TRUE(
        WaitUntil([&] { return Find<QLabel>(*pictures, "lblPreviewName")->text() == "pic.jpg"; }, 5000));
    EXPECT_FALSE(Find<QLabel>(*pictures, "imgPreview")->pixmap().isNull());
    EXPECT_EQ(Find<QLabel>(*pictures, "lblPreviewFriend")->text(), "Bobby");
    // A picture has no playing time, so the duration line carries the folder it was found in.
    EXPECT_EQ(Find<QLabel>(*pictures, "lblPreviewDurationCaption")->text(), "Folder:");
    EXPECT_EQ(Find<QLabel>(*pictures, "lblPreviewDuration")->text(), "bobshare");

    // The filter applies once, after the typing pauses.
    QLineEdit* filter = Find<QLineEdit>(*pictures, "editFilter");
    ASSERT_TRUE(filter->isEnabled());
    // Key events are sent because setText() would not emit textEdited as typing does. An
    // upper-case Latin letter has the same number as its Qt key code, so c.unicode() serves as the
    // key.
    for (QChar c : QString("SEA")) {
        QKeyEvent press(QEvent::KeyPress, c.unicode(), Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(filter, &press);
    }
    // Nothing has processed timers since the last key, so the delayed filter cannot have run and
    // both pictures are still counted. The filter then ignores case: "SEA" keeps "sea.png".
    EXPECT_EQ(pictures->ResultCount(), 2);
    ASSERT_TRUE(WaitUntil([&] { return pictures->ResultCount() == 1; }, 5000));
    EXPECT_EQ(Names(*pictures), (std::vector<std::string>{"sea.png"}));
    EXPECT_EQ(Find<QLabel>(w, "lblFoundCount")->text(), "Found 1 file");
    filter->clear();
    // Enter applies the filter without the pause, which is why the full count is checked at once
    // with no wait.
    emit filter->returnPressed();
    EXPECT_EQ(pictures->ResultCount(), 2);

    // By name: Enter in the name field starts a second tab.
    Find<QComboBox>(w, "comboSearchType")->setCurrentIndex(findwin::stAll);
    QLineEdit* name = Find<QLineEdit>(w, "editAllFilename");
    name->setText("notes");
    // The button can still be disabled after the search before, so the test waits until a new
    // search is accepted.
    ASSERT_TRUE(WaitUntil([&] { return Find<QPushButton>(w, "btnFindFiles")->isEnabled(); }, 5000));
    emit name->returnPressed();
    ASSERT_EQ(w.TabCount(), 2);
    TFrmNewSearch* notes = w.ActiveFrame();
    ASSERT_TRUE(WaitUntil([&] { return Done(notes); }));
    EXPECT_EQ(Names(*notes), (std::vector<std::string>{"notes.txt"}));
    EXPECT_EQ(Find<QLabel>(w, "lblFoundCount")->text(), "Found 1 file");
    EXPECT_EQ(Find<QTabWidget>(w, "pageSearches")->tabText(1), "notes - 1");
}

// The thumbnails view (the default) selects by clicks on tiles: the result's whole row, so the
// preview, the context menu and the actions, which read whole rows, see it.
TEST_F(FindWindowTest, ATileClickedIsPreviewedAndRightClickedOffersTheMenu) {
    TSearchManagerfrm& w = Window();
    w.SearchAllFilesOf("bob");
    TFrmNewSearch* frame = w.ActiveFrame();
    ASSERT_TRUE(WaitUntil([&] { return Done(frame); }));
    frame->SetView(findwin::rvThumbnails);
    QListView* tiles = frame->Icons();
    ASSERT_TRUE(tiles->isVisible());
    // Clicks the centre of the named result's tile with real mouse events, relying on row i of the
    // icon model being result i. It returns after the first match; an unknown name fails the test.
    auto click = [&](const std::string& name, Qt::MouseButton button, Qt::KeyboardModifiers mods) {
        for (int i = 0; i < frame->ResultCount(); ++i) {
            if (ThumberInstance()->GetResult(frame->SearchId, i)->Name != name)
                continue;
            const QModelIndex index = tiles->model()->index(i, 0);
            // visualRect() is measured in the viewport, so the tile must be scrolled into it
            // before its centre is a point that can be clicked.
            tiles->scrollTo(index);
            const QPointF at = tiles->visualRect(index).center();
            const QPointF global = tiles->viewport()->mapToGlobal(at);
            QMouseEvent press(QEvent::MouseButtonPress, at, global, button, button, mods);
            // The release names the button that went up but reports none as still held, which is
            // how Qt describes the end of a single click.
            QMouseEvent release(QEvent::MouseButtonRelease, at, global, button, Qt::NoButton, mods);
            QCoreApplication::sendEvent(tiles->viewport(), &press);
            QCoreApplication::sendEvent(tiles->viewport(), &release);
            if (button == Qt::RightButton) {
                // Mouse events sent straight to a widget bring no context menu event with them, so
                // one is sent after the release.
                QContextMenuEvent menu(QContextMenuEvent::Mouse, at.toPoint(), global.toPoint(), mods);
                QCoreApplication::sendEvent(tiles->viewport(), &menu);
            }
            return;
        }
        ADD_FAILURE() << name;
    };

    // A right click on a tile selects it and opens the menu, whose "Copy to Folder..." asks for
    // the folder at once, before the preview has caught up with the selection.
    int asked = 0;
    // Stands in for the folder dialog: it counts the question and names no folder, so the test
    // needs no copy to see that the action got this far.
    w.ChooseFolder = [&](const QString&) {
        ++asked;
        return QString();
    };
    click("notes.txt", Qt::RightButton, Qt::NoModifier);
    EXPECT_EQ(frame->SelectedIndexes().size(), 1u);
    // The menu is open while the test goes on, so it has to be shown without blocking; a menu run
    // with exec() would hold sendEvent() until it was closed.
    ASSERT_TRUE(frame->ContextMenu()->isVisible());
    for (QAction* action : frame->ContextMenu()->actions())
        if (action->text() == "Copy to Folder...")
            action->trigger();
    EXPECT_EQ(asked, 1);
    // Triggering an action from code does not close its menu, so it is hidden before the next
    // click.
    frame->ContextMenu()->hide();
    ASSERT_TRUE(
        WaitUntil([&] { return Find<QLabel>(*frame, "lblPreviewName")->text() == "notes.txt"; }, 5000));
    EXPECT_TRUE(Find<QWidget>(*frame, "panelPreview")->isVisible());

    // A plain click replaces the selection, so the count stays at 1 instead of growing to 2.
    click("pic.jpg", Qt::LeftButton, Qt::NoModifier);
    EXPECT_EQ(frame->SelectedIndexes().size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Find<QLabel>(*frame, "lblPreviewName")->text() == "pic.jpg"; }, 5000));
    EXPECT_FALSE(Find<QLabel>(*frame, "imgPreview")->pixmap().isNull());
    EXPECT_TRUE(Find<QPushButton>(*frame, "lblCopyFiles")->isEnabled());

    // Ctrl adds a second result.
    click("sea.png", Qt::LeftButton, Qt::ControlModifier);
    EXPECT_EQ(frame->SelectedIndexes().size(), 2u);
    EXPECT_EQ(Find<QPushButton>(*frame, "lblOpenFile")->text(), "Open these files");
}

TEST_F(FindWindowTest, TheSearchWheelTurnsAndAResultIsDraggedOutWhole) {
    TSearchManagerfrm& w = Window();
    w.SearchAllFilesOf("bob");
    TFrmNewSearch* frame = w.ActiveFrame();
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return Done(frame); }));

    // The panel shown while friends are asked: a wheel that turns beside "Searching ...", and
    // stands still once the panel goes.
    auto* panel = frame->findChild<QWidget*>("panelThrobber");
    auto* wheel = frame->findChild<QVariantAnimation*>("animThrobber");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(wheel, nullptr);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(wheel->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(Find<QLabel>(*frame, "lblSearching")->text(), "Searching ...");
    // A set keeps distinct values only, so reaching three shows that the wheel moves and does not
    // just repeat one position.
    std::set<int> spokes;
    QObject::connect(wheel, &QVariantAnimation::valueChanged,
                     [&](const QVariant& v) { spokes.insert(v.toInt()); });
    // No search is running here: showing the panel is itself what starts the wheel. Hiding it
    // stops the wheel within the call, so the state is checked without a wait.
    panel->show();
    EXPECT_TRUE(WaitUntil([&] { return spokes.size() >= 3; }, 5000));
    panel->hide();
    EXPECT_EQ(wheel->state(), QAbstractAnimation::Stopped);

    // The drag of one result offers the file manager a file list that is fetched at the drop.
    Select(*frame, "data.bin");
    const std::vector<int> selected = frame->SelectedIndexes();
    ASSERT_EQ(selected.size(), 1u);
    const TDropRemoteObjectSource source = frame->DragSourceOf(selected.front());
    EXPECT_EQ(source.RemoteUser, "bob");
    EXPECT_EQ(source.Filename, "data.bin");
    EXPECT_EQ(source.Size, 300000);
    // No QDrag takes the data over in this test, so the unique_ptr has to free it.
    std::unique_ptr<QMimeData> drag(source.MakeMimeData());
    const QList<QUrl> urls = drag->urls();
    ASSERT_EQ(urls.size(), 1);
    // The bytes are compared without a wait, so the file must be complete by the time urls()
    // returns. EXPECT_TRUE keeps a mismatch from printing 300000 bytes.
    EXPECT_TRUE(Bytes(urls[0].toLocalFile().toStdString()) == Bytes(share + "/data.bin"));
}

TEST_F(FindWindowTest, CopiesAFileIdenticalAndOpensItsFolder) {
    TSearchManagerfrm& w = Window();
    // The target has to exist before the copy starts, as the replaced folder question answers with
    // this path and asks nothing more.
    const std::string target = testsupport::TestHome() + "/Downloads";
    std::filesystem::create_directories(target);
    w.ChooseFolder = [&](const QString&) { return QString::fromStdString(target); };
    w.SearchAllFilesOf("bob");
    TFrmNewSearch* frame = w.ActiveFrame();
    ASSERT_TRUE(WaitUntil([&] { return Done(frame); }));
    EXPECT_EQ(Names(*frame), (std::vector<std::string>{"data.bin", "notes.txt", "pic.jpg", "sea.png"}));

    Select(*frame, "data.bin");
    ASSERT_TRUE(WaitUntil([&] { return Find<QPushButton>(*frame, "lblCopyFiles")->isEnabled(); }, 5000));
    Find<QPushButton>(*frame, "lblCopyFiles")->click();
    const std::string copy = target + "/data.bin";
    // Both conditions are needed: an empty queue alone could be seen before the request is queued,
    // and a full-sized file alone while its request is still open.
    ASSERT_TRUE(WaitUntil(
        [&] { return DownloadManagerInstance()->RequestCount() == 0 && Bytes(copy).size() == 300000; }));
    EXPECT_TRUE(Bytes(copy) == Bytes(share + "/data.bin"));

    // Opening a picture fetches it into the temporary folder under a name of ours.
    Select(*frame, "pic.jpg");
    frame->OpenSelected();
    // The temporary name is made from the friend, the file's id and its name, so the result is
    // looked up again to get the id.
    const TSearchResult* pic = nullptr;
    for (int i = 0; i < frame->ResultCount(); ++i)
        if (ThumberInstance()->GetResult(frame->SearchId, i)->Name == "pic.jpg")
            pic = ThumberInstance()->GetResult(frame->SearchId, i);
    ASSERT_NE(pic, nullptr);
    const std::string temp = RemoteTempFile("bob", pic->FileId, "pic.jpg");
    // The second condition keeps two empty reads from passing as equal files.
    ASSERT_TRUE(WaitUntil([&] { return Bytes(temp) == Bytes(share + "/pic.jpg") && !Bytes(temp).empty(); }));

    // "Open Folder..." browses the friend's folder of the result.
    Select(*frame, "sea.png");
    frame->OpenFolderOfSelected();
    // The window must exist and have finished loading before its path is read; the null check
    // comes first so that Loading() is not called on nothing.
    ASSERT_TRUE(
        WaitUntil([] { return FindBrowseWindow("bob") != nullptr && !FindBrowseWindow("bob")->Loading(); }));
    // sea.png lies one level below the shared folder, so the path has two parts.
    EXPECT_EQ(FindBrowseWindow("bob")->CurrentPath(), QStringList({"bobshare", "Beach"}));
}

TEST_F(FindWindowTest, FriendChecksAndClosedTabs) {
    TSearchManagerfrm& w = Window();
    QListWidget* friends = Find<QListWidget>(w, "listFriends");
    // The first row and the friends exclude each other: checking bob clears "All Friends", and
    // clearing the last friend checks it again, so the search is never left with nobody to ask.
    friends->item(1)->setCheckState(Qt::Checked);
    EXPECT_EQ(friends->item(0)->checkState(), Qt::Unchecked);
    friends->item(1)->setCheckState(Qt::Unchecked);
    EXPECT_EQ(friends->item(0)->checkState(), Qt::Checked); // nobody checked: all friends
    // The user name is matched without regard to case.
    w.SelectFriend("BOB");
    EXPECT_EQ(friends->item(1)->checkState(), Qt::Checked);
    EXPECT_EQ(friends->item(0)->checkState(), Qt::Unchecked);

    // Changing the type empties the other types' fields, file names excepted.
    Find<QComboBox>(w, "comboSearchType")->setCurrentIndex(findwin::stAudio);
    Find<QLineEdit>(w, "editAudioFilename")->setText("song");
    Find<QLineEdit>(w, "editAudioArtist")->setText("Nina");
    Find<QComboBox>(w, "comboSearchType")->setCurrentIndex(findwin::stVideo);
    EXPECT_EQ(Find<QLineEdit>(w, "editAudioFilename")->text(), "song");
    EXPECT_EQ(Find<QLineEdit>(w, "editAudioArtist")->text(), "");

    // A tab closed while the friend answers: its late results go nowhere, the other tab is whole.
    Find<QComboBox>(w, "comboSearchType")->setCurrentIndex(findwin::stAll);
    Find<QPushButton>(w, "btnFindFiles")->click();
    TFrmNewSearch* first = w.ActiveFrame();
    ASSERT_TRUE(WaitUntil([&] { return Done(first); }));
    // Kept for comparison after the second tab is closed, when this frame must still hold its four
    // results.
    const int firstCount = first->ResultCount();
    ASSERT_EQ(firstCount, 4);
    // The buttons that go through the tabs show a picture, with or without an icon theme.
    for (const char* name : {"btnPrevTab", "btnCloseTab", "btnNextTab"}) {
        auto* button = Find<QToolButton>(w, name);
        EXPECT_TRUE(button->isVisible()) << name;
        EXPECT_TRUE(IconDraws(button->icon(), button->iconSize())) << name;
    }
    ASSERT_TRUE(WaitUntil([&] { return Find<QPushButton>(w, "btnFindFiles")->isEnabled(); }, 5000));
    Find<QPushButton>(w, "btnFindFiles")->click();
    ASSERT_EQ(w.TabCount(), 2);
    // The id is read before the tab is closed, because afterwards it is the only handle on that
    // search.
    const std::int32_t closedId = w.ActiveFrame()->SearchId;
    w.CloseActiveTab();
    EXPECT_TRUE(w.IsClosed(closedId));
    EXPECT_EQ(w.TabCount(), 1);
    // The engine finishes the closed search in its own time. Only when it counts no searches can
    // FrameOf(closedId) show that late answers brought no tab back.
    EXPECT_TRUE(WaitUntil([] { return SimpleSearchInstance()->SearchCount() == 0; }));
    EXPECT_EQ(w.FrameOf(closedId), nullptr);
    EXPECT_EQ(first->ResultCount(), firstCount);
    w.CloseActiveTab();
    // With the last tab gone the tab control is hidden and panelTop takes its place.
    EXPECT_EQ(w.TabCount(), 0);
    EXPECT_TRUE(Find<QWidget>(w, "panelTop")->isVisible());
    EXPECT_FALSE(Find<QTabWidget>(w, "pageSearches")->isVisible());
}

// "Search Quorvel for..." of a chat: the Find window shows (hidden or showing another kind of
// search), set to search all files for the words as one line, cut to a name's length; Find then
// searches for them.
TEST_F(FindWindowTest, FindByNameShowsTheWindowReadyToSearchAllFilesForTheWords) {
    TSearchManagerfrm& w = Window();
    QComboBox* type = Find<QComboBox>(w, "comboSearchType");
    // Another type and a hidden window are set up first, so both have to be changed by FindByName
    // itself.
    type->setCurrentIndex(findwin::stImages);
    w.hide();
    w.FindByName("  notes\n ");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(type->currentIndex(), findwin::stAll);
    QLineEdit* name = Find<QLineEdit>(w, "editAllFilename");
    EXPECT_EQ(name->text().toStdString(), "notes");
    EXPECT_TRUE(name->isVisible());
    // Each run of blanks, tabs and line ends becomes one blank. "holiday pictures from " is 22
    // characters, so 233 of the 300 x fit within the limit of 255.
    w.FindByName("holiday\t pictures \r\n from " + QString(300, 'x'));
    EXPECT_EQ(name->text().toStdString(), ("holiday pictures from " + std::string(300, 'x')).substr(0, 255));

    // FindByName only fills in the form; the tab counted below comes from the click on Find.
    w.FindByName("notes");
    ASSERT_TRUE(WaitUntil([&] { return Find<QPushButton>(w, "btnFindFiles")->isEnabled(); }, 5000));
    Find<QPushButton>(w, "btnFindFiles")->click();
    ASSERT_EQ(w.TabCount(), 1);
    TFrmNewSearch* notes = w.ActiveFrame();
    ASSERT_TRUE(WaitUntil([&] { return Done(notes); }));
    EXPECT_EQ(Names(*notes), (std::vector<std::string>{"notes.txt"}));
}

TEST_F(FindWindowTest, AFriendWhoCannotBeAskedEndsTheSearch) {
    TUserCollection users;
    users.AddUser("carol", "Online", false, 0x81, "carol");
    TProfileTable profiles;
    profiles.AddRecord("carol", "Carol Cole", "", "", "", "", "", "", false);
    // Set before the search starts. The wait below allows 60000 ms, three times this limit, so the
    // search can end by its own timeout before the test gives up.
    SearchTimeoutMs() = 20000;
    TSearchManagerfrm& w = Window();
    w.SelectFriend("carol");
    Find<QPushButton>(w, "btnFindFiles")->click();
    TFrmNewSearch* frame = w.ActiveFrame();
    ASSERT_TRUE(WaitUntil([&] { return Done(frame); }, 60000));
    EXPECT_EQ(frame->ResultCount(), 0);
    // Zero has its own wording instead of "Found 0 files".
    EXPECT_EQ(Find<QLabel>(w, "lblFoundCount")->text(), "No Files Found");
}

// Dave is on line but nothing answers at his address: the count names him and what failed, and
// bob's results stay.
TEST_F(FindWindowTest, AFriendWhoCannotBeReachedIsNamedBesideTheOthersResults) {
    TUserCollection users;
    users.AddUser("dave", "Online", false, 0x81, "dave");
    TProfileTable profiles;
    profiles.AddRecord("dave", "Dave Dunn", "", "", "", "", "", "", false);
    // Unlike carol, dave gets a stored address: this machine, at a port where nothing listens, so
    // the attempt to connect to him fails.
    TTransportSettings::StoreNodeInfo(
        {"dave", "127.0.0.1", ClosedPort(), 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    TSearchManagerfrm& w = Window();
    // No friend is checked, so "All Friends" holds and both bob and dave are asked.
    Find<QComboBox>(w, "comboSearchType")->setCurrentIndex(findwin::stAll);
    Find<QPushButton>(w, "btnFindFiles")->click();
    TFrmNewSearch* frame = w.ActiveFrame();
    ASSERT_TRUE(WaitUntil([&] { return Done(frame); }, 60000));
    EXPECT_EQ(Names(*frame), (std::vector<std::string>{"data.bin", "notes.txt", "pic.jpg", "sea.png"}));
    // The failed friend adds a sentence after the count instead of replacing it. Dave's profile
    // has no nickname, and he appears under his user name.
    EXPECT_EQ(Find<QLabel>(w, "lblFoundCount")->text(), "Found 4 files. dave could not be reached.");
}

} // namespace
