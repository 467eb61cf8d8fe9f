/*
 * Drives the inbox list, the message viewer and the offline message window through real widgets,
 * with key and mouse events made by hand. A case writes message files into the user message
 * folder, lets the viewer load them, selects rows, and then checks the labels, the files on disk
 * and the stored unread count. The files must be stored before the viewer is shown or reloaded.
 * Calls that leave the inbox are caught by callbacks given to SetInboxActions, and sent messages
 * are read back from the records of the fixture's service. Delayed work such as filtering, marking
 * read and sending needs the event loop, so those cases run it through WaitUntil or Pump.
 */
#include "chat/messagemanager.h"
#include "common/base/fpthread.h"
#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "common/db/userinfo.h"
#include "desktop/dialogs/qvbsmessageform.h"
#include "desktop/inbox/inboxrows.h"
#include "desktop/inbox/qvmessageviewerform.h"
#include "desktop/inbox/qvofflinemessageform.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "tests/desktop/desktopapp.h"
#include "tests/network/discoveryfixture.h"
#include "tests/support/wait.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTreeView>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>

namespace {

namespace fs = std::filesystem;

using testsupport::WaitUntil;

// A typed key, as the widget gets it.
void Key(QWidget* widget, int key, const QString& text = QString()) {
    // sendEvent delivers at once and leaves ownership with the caller, so the events can live on
    // the stack and the widget has handled them when this returns. The text is what an edit
    // inserts; a key such as Delete is known by its code alone.
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &release);
}

// Qt's codes for letter keys are the upper-case character codes, so the code comes from toUpper
// while the text keeps its case: for 'a' the key is Qt::Key_A and the text "a".
void Type(QWidget* widget, const QString& text) {
    for (QChar c : text)
        Key(widget, c.toUpper().unicode(), QString(c));
}

// The point is in the widget's own coordinates, just inside its corner. The held buttons are those
// after the event: left during the press, none at the release.
void Click(QWidget* widget) {
    const QPointF at(2, 2);
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &release);
}

// Runs the event loop for the whole time, with no early end. Use it to show that something has not
// happened after a while; where a condition will come true, WaitUntil is quicker.
void Pump(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// One message before it becomes a file. The id gives the file name, and the creation text is kept
// raw so that either date form, or no date at all, can be stored. A body of OFFLINE_MESSAGE or
// NEW_FILES_SHARED marks a special kind, whose content then stands in the subject.
struct TStored {
    std::string id;
    std::string from;
    std::string created;
    std::string subject;
    std::string body;
    bool archived = false;
};

// A user message as the presence poller stores it.
void Store(const TStored& m) {
    // The fields go into the XML as they are, so text with markup characters must be passed
    // already escaped, as ShownAsPlainText does. The sender serves as both name and address, and
    // the recipient is the user id that SetUp sets.
    const std::string xml = "<message type=\"USR\"><header><to><name>Me</name><address>alice</address></to>"
                            "<from><name>" +
                            m.from + "</name><address>" + m.from + "</address></from><created>" + m.created +
                            "</created></header><content type=\"text/plain\"><subject>" + m.subject +
                            "</subject><body>" + m.body + "</body></content></message>";
    // Whether a message is read is told by the file name, not by the XML: USR_1003 stored as
    // archived becomes Archived_USR_1003.xml.
    const std::string name = (m.archived ? std::string(storedmessages::kArchivedPrefix) : "") + m.id + ".xml";
    platform::AtomicWriteFile(MessageKindFolder(mkUser) + "/" + name, xml);
}

// Takes the full file name with prefix and extension, so a case can tell the unread file from the
// archived one.
bool Stored(const std::string& fileName) {
    return fs::exists(MessageKindFolder(mkUser) + "/" + fileName);
}

class InboxTest : public discoverytest::DiscoveryTest {
  protected:
    void SetUp() override {
        DesktopApp();
        DiscoveryTest::SetUp();
        TTransportSettings::SetUserId("alice");
        ResetMessageManager();
    }
    void TearDown() override {
        // The windows go first, then the actions, whose lambdas hold references to locals of a
        // test body that has already ended. The worker threads are waited for next, and the events
        // they may have posted are run while the manager and the base fixture still stand.
        FreeMessageViewer();
        FreeOfflineMessage();
        SetInboxActions({});
        EXPECT_TRUE(TFPThread::WaitForAll(20000));
        QCoreApplication::processEvents();
        ResetMessageManager();
        DiscoveryTest::TearDown();
    }

    // Five messages, two of them read: the inbox of most cases.
    static void StoreFive() {
        // The unread ones are Apples, Bananas and Dates. The rows differ on purpose: ann sends one
        // read and one unread message, Bananas has the day-first date and is an offline message,
        // Dates has no readable date, and cherries is in lower case to test the sort.
        Store({"USR_1001", "ann", "2026-12-01 09:00:00", "Apples", "about apples"});
        Store({"USR_1002", "bob", "03/12/2026 10:30:00", "Bananas", "OFFLINE_MESSAGE"});
        Store({"USR_1003", "carl", "2026-12-02 08:00:00", "cherries", "Cherry season", true});
        Store({"USR_1004", "dora", "not a date", "Dates", "dates galore"});
        Store({"USR_1005", "ann", "2026-12-05 12:00:00", "Elderberries", "elder", true});
    }

    // Looks a child up by its object name, so renaming a widget breaks the cases that use it. The
    // check is an EXPECT because gtest's ASSERT needs a function that returns void.
    template <class T> static T* Find(QWidget& window, const char* name) {
        T* widget = window.findChild<T*>(name);
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    static QTreeView* List(TMessageViewerFrm& v) { return Find<QTreeView>(v, "listVMessageHeaders"); }
    static QString Count(TMessageViewerFrm& v) { return Find<QLabel>(v, "lblMessageCount")->text(); }
    static std::vector<QString> Subjects(const TMessageViewerFrm& v) {
        std::vector<QString> s;
        for (const TQVMessageData& r : v.Rows())
            s.push_back(r.Subject);
        return s;
    }
    // Gives the first row with the subject, or -1 if there is none. Row numbers change with each
    // sort and filter, so look them up again rather than keep them.
    static int RowOf(const TMessageViewerFrm& v, const QString& subject) {
        for (std::size_t i = 0; i < v.Rows().size(); ++i)
            if (v.Rows()[i].Subject == subject)
                return static_cast<int>(i);
        return -1;
    }
    // For messages whose subjects are alike: USR_2002 and USR_2003 both announce one file, so
    // Select could not tell them apart. It relies on the model's rows being in the same order as
    // Rows().
    static void SelectId(TMessageViewerFrm& v, const QString& id) {
        QTreeView* list = List(v);
        list->clearSelection();
        for (std::size_t i = 0; i < v.Rows().size(); ++i)
            if (v.Rows()[i].Id == id)
                list->selectionModel()->select(list->model()->index(static_cast<int>(i), 0),
                                               QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Rows are added one at a time, so selecting Apples and Bananas passes through a moment with
    // Apples alone. The Rows flag widens each index from one cell to the full row.
    static void Select(TMessageViewerFrm& v, std::initializer_list<QString> subjects) {
        QTreeView* list = List(v);
        list->clearSelection();
        for (const QString& subject : subjects)
            list->selectionModel()->select(list->model()->index(RowOf(v, subject), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

TEST(InboxRules, MessageDatesInEitherFormAndCountTexts) {
    // Two forms are read, year first with dashes and day first with slashes, and blanks around
    // them are ignored. 12/31/2026 fails because it would need a month 31.
    struct Case {
        const char* text;
        QDateTime expected;
    } const dates[] = {
        {"2026-12-03 10:30:05", QDateTime(QDate(2026, 12, 3), QTime(10, 30, 5))},
        {"03/12/2026 10:30:05", QDateTime(QDate(2026, 12, 3), QTime(10, 30, 5))},
        {" 31/01/2027 23:59:59 ", QDateTime(QDate(2027, 1, 31), QTime(23, 59, 59))},
        {"12/31/2026 10:00:00", QDateTime()}, // month first is not a form in use
        {"yesterday", QDateTime()},
        {"", QDateTime()},
    };
    // A text that cannot be read gives an invalid QDateTime, and Qt counts two invalid ones as
    // equal, so one comparison serves both good and bad texts.
    for (const auto& c : dates)
        EXPECT_EQ(ReadMessageDate(c.text), c.expected) << c.text;

    // The "new of" part is dropped when nothing is unread, and the plural follows the total, not
    // the unread number: 1 of 1 gives "message", 0 gives "messages".
    struct Count {
        int unread, total;
        const char* text;
    } const counts[] = {
        {3, 5, "3 new of 5 messages"}, {0, 5, "5 messages"}, {0, 1, "1 message"},
        {1, 1, "1 new of 1 message"},  {0, 0, "0 messages"},
    };
    for (const auto& c : counts)
        EXPECT_EQ(InboxCountText(c.unread, c.total), QString(c.text));
}

TEST_F(InboxTest, ListsEveryStoredMessageWithItsUnreadCount) {
    StoreFive();
    TMessageViewerFrm& viewer = MessageViewerInstance();
    // Reload works before the window is shown. It returns the number of rows and also leaves the
    // unread count stored, which the next checks read back, once through StoredUnreadCount and
    // once straight from the registry, where it is text.
    EXPECT_EQ(viewer.Reload(), 5);
    EXPECT_EQ(Count(viewer), "3 new of 5 messages");
    EXPECT_EQ(StoredUnreadCount(), 3);
    EXPECT_EQ(
        platform::Registry::ReadValue(platform::Hive::LocalMachine, "Software\\Quorvel\\Messages", "Count")
            ->text,
        "3");

    // The expected order mixes both date forms: 03/12/2026 is 3 December and so falls between the
    // 5th and the 2nd. Read month first it would be 12 March and come after Apples. The row
    // without a date sorts last here.
    viewer.ShowOrFront();
    // Shown: newest first; the service's date form is read; an unreadable date keeps its row.
    EXPECT_EQ(Subjects(viewer),
              (std::vector<QString>{"Elderberries", "Bananas", "cherries", "Apples", "Dates"}));
    const TQVMessageData& dates = viewer.Rows()[static_cast<std::size_t>(RowOf(viewer, "Dates"))];
    EXPECT_FALSE(dates.Sent.isValid());
    EXPECT_EQ(List(viewer)->model()->index(RowOf(viewer, "Dates"), 3).data().toString(), QString());
    // The offline message reads its text as the subject and the body.
    const TQVMessageData& offline = viewer.Rows()[static_cast<std::size_t>(RowOf(viewer, "Bananas"))];
    EXPECT_EQ(offline.Subtype, msOfflineMessage);
    EXPECT_EQ(offline.Body, "Bananas");
    // Unread rows are bold.
    EXPECT_TRUE(
        List(viewer)->model()->index(RowOf(viewer, "Apples"), 1).data(Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(
        List(viewer)->model()->index(RowOf(viewer, "cherries"), 1).data(Qt::FontRole).value<QFont>().bold());
}

TEST_F(InboxTest, TheLastColumnTakesTheRestOfTheListsWidth) {
    StoreFive();
    TMessageViewerFrm& viewer = MessageViewerInstance();
    viewer.ShowOrFront();
    QTreeView* list = List(viewer);
    QHeaderView* header = list->header();
    const auto total = [header] {
        int sum = 0;
        for (int i = 0; i < header->count(); ++i)
            sum += header->sectionSize(i);
        return sum;
    };
    // Lets pending layout and resize events run first, since the widths are settled only after
    // them.
    QCoreApplication::processEvents();
    EXPECT_EQ(total(), list->viewport()->width());
    // Dragging the subject wider takes from the last column, never past its least width: the
    // date stays in the list, and nothing scrolls sideways.
    const int dateBefore = header->sectionSize(3);
    header->resizeSection(2, header->sectionSize(2) + 30);
    EXPECT_EQ(header->sectionSize(3), dateBefore - 30);
    // Three times the list's width cannot fit, so the subject is cut back to what remains once the
    // other columns have their width and the last one its minimum. The sum must still equal the
    // viewport's width.
    header->resizeSection(2, list->viewport()->width() * 3);
    EXPECT_EQ(header->sectionSize(3), header->minimumSectionSize());
    EXPECT_EQ(total(), list->viewport()->width());
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    // A wider window gives the last column the rest.
    viewer.resize(viewer.width() + 120, viewer.height());
    QCoreApplication::processEvents();
    EXPECT_EQ(total(), list->viewport()->width());
    EXPECT_GT(header->sectionSize(3), header->minimumSectionSize());
}

TEST_F(InboxTest, FiltersOnceAfterTheLastKeyAndSortsByColumn) {
    StoreFive();
    TMessageViewerFrm& viewer = MessageViewerInstance();
    viewer.ShowOrFront();
    QLineEdit* filter = Find<QLineEdit>(viewer, "edFilter");
    // Upper case is typed to show that the filter ignores case. No events are processed between
    // the typing and the next check, so a timer cannot fire early. The two rows left are Apples,
    // unread, and Elderberries, read.
    Type(filter, "ANN");
    EXPECT_EQ(viewer.Rows().size(), 5u); // not yet: the filter waits for the typing to pause
    ASSERT_TRUE(WaitUntil([&] { return viewer.Rows().size() == 2; }));
    EXPECT_EQ(Count(viewer), "1 new of 2 messages");
    filter->setText("season"); // the body
    ASSERT_TRUE(WaitUntil([&] { return viewer.Rows().size() == 1; }));
    EXPECT_EQ(viewer.Rows()[0].Subject, "cherries");
    // The "season" filter already left one row, so a wait for the row count alone would end at
    // once. The subject is what shows that the new filter has run.
    filter->setText("03/12/2026"); // the creation text as delivered
    ASSERT_TRUE(
        WaitUntil([&] { return viewer.Rows().size() == 1 && viewer.Rows()[0].Subject == "Bananas"; }));
    filter->clear();
    ASSERT_TRUE(WaitUntil([&] { return viewer.Rows().size() == 5; }));
    // Filtering never changes the stored unread count.
    EXPECT_EQ(StoredUnreadCount(), 3);

    // sectionClicked is a signal; emitting it runs the connected sorting without the need to aim
    // at a pixel.
    QHeaderView* header = Find<QHeaderView>(viewer, "headerListView");
    // The list starts on the date, descending, and a new column keeps the direction. Subjects sort
    // without regard to case, or lower-case cherries would not fall between Dates and Bananas.
    header->sectionClicked(2); // another column: becomes current, direction kept (descending)
    EXPECT_EQ(Subjects(viewer),
              (std::vector<QString>{"Elderberries", "Dates", "cherries", "Bananas", "Apples"}));
    header->sectionClicked(2); // the same column twice reverses
    EXPECT_EQ(Subjects(viewer),
              (std::vector<QString>{"Apples", "Bananas", "cherries", "Dates", "Elderberries"}));
    // The second click on column 2 turned the direction to ascending, and columns 0 and 1 inherit
    // it in turn. That is why unread rows come first here, and why the senders then run from ann
    // to dora.
    header->sectionClicked(0); // unread first in ascending order
    EXPECT_FALSE(viewer.Rows()[0].Read);
    EXPECT_TRUE(viewer.Rows()[4].Read);
    header->sectionClicked(1);
    EXPECT_EQ(viewer.Rows()[0].From, "ann");
    EXPECT_EQ(viewer.Rows()[4].From, "dora");
}

TEST_F(InboxTest, SelectingOneMessageArchivesItAfterHalfASecond) {
    StoreFive();
    // Starts as true so that the false expected at the end can have come only from the callback,
    // the fourth action, which is told whether there are new messages.
    bool buttonNew = true;
    SetInboxActions({{}, {}, {}, [&](bool hasNew) { buttonNew = hasNew; }, {}});
    TMessageViewerFrm& viewer = MessageViewerInstance();
    viewer.ShowOrFront();

    // Several at once are not marked.
    Select(viewer, {"Apples", "Bananas"});
    EXPECT_EQ(Find<QPushButton>(viewer, "btnDelete")->text(), "Delete these 2 messages");
    // 800 ms is longer than the marking delay. As Select picks Apples alone for a moment, this
    // also shows that a delay begun for one row is dropped when a second row joins it.
    Pump(800);
    EXPECT_TRUE(Stored("USR_1001.xml"));
    EXPECT_EQ(Count(viewer), "3 new of 5 messages");

    Select(viewer, {"Apples"});
    EXPECT_EQ(Find<QLabel>(viewer, "lblSubject")->text(), "Apples");
    EXPECT_EQ(Find<QLabel>(viewer, "lblContent")->text(), "about apples");
    EXPECT_EQ(Find<QPushButton>(viewer, "btnDelete")->text(), "Delete this message");
    EXPECT_TRUE(Find<QPushButton>(viewer, "btnReply")->isEnabled());
    Pump(200);
    EXPECT_TRUE(Stored("USR_1001.xml")); // not yet
    ASSERT_TRUE(WaitUntil([&] { return Stored("Archived_USR_1001.xml"); }, 3000));
    // Marking read swaps the file for one with the archived prefix. The row stays in the list, so
    // the unread number falls from 3 to 2 while the total remains 5.
    EXPECT_FALSE(Stored("USR_1001.xml"));
    EXPECT_EQ(Count(viewer), "2 new of 5 messages");
    EXPECT_EQ(StoredUnreadCount(), 2);

    // The menu marks the rest; the button loses its "new".
    Select(viewer, {"Bananas", "Dates"});
    // Unlike the delayed marking, this takes several rows and acts at once, so the count is
    // checked without a wait.
    viewer.MarkSelectedRead();
    EXPECT_EQ(Count(viewer), "5 messages");
    EXPECT_EQ(StoredUnreadCount(), 0);
    EXPECT_FALSE(buttonNew);
    // Loads the rows from the files again, which shows that the read state was saved and not
    // merely changed in the window.
    viewer.Reload();
    EXPECT_EQ(UnreadCount(viewer.Rows()), 0);
}

TEST_F(InboxTest, DeletingSeveralAsksWithTheirNumber) {
    StoreFive();
    TMessageViewerFrm& viewer = MessageViewerInstance();
    viewer.ShowOrFront();
    Select(viewer, {"Apples", "cherries"});

    QString asked;
    // Must be set up before the click, because the modal box holds click() until it is closed. For
    // the same reason the text has been captured and the answer given by the time the next check
    // runs.
    WhenModalShows([&](QWidget* box) {
        for (QLabel* label : box->findChildren<QLabel*>())
            if (label->text().startsWith("Are you sure"))
                asked = label->text();
        box->findChild<QAbstractButton*>("Cancel")->click();
    });
    Find<QPushButton>(viewer, "btnDelete")->click();
    EXPECT_EQ(asked, "Are you sure you want to delete these 2 messages?");
    EXPECT_EQ(viewer.Rows().size(), 5u); // cancelled

    // Cancelling left both rows selected, so the Delete key asks about the same two. Of these
    // Apples alone was unread: the rows go from 5 to 3 and the unread count from 3 to 2.
    WhenModalShows([](QWidget* box) { box->findChild<QAbstractButton*>("OK")->click(); });
    Key(List(viewer), Qt::Key_Delete);
    EXPECT_EQ(viewer.Rows().size(), 3u);
    EXPECT_FALSE(Stored("USR_1001.xml"));
    EXPECT_FALSE(Stored("Archived_USR_1003.xml"));
    EXPECT_TRUE(Stored("USR_1002.xml"));
    EXPECT_EQ(Count(viewer), "2 new of 3 messages");
    EXPECT_EQ(StoredUnreadCount(), 2);
}

TEST_F(InboxTest, NewFilesNoticesOfAFriendOnLineLeadToHisFiles) {
    TUserCollection users;
    users.AddUser("ann", "", false, 0x80, "Ann");
    users.AddUser("bob", "", false, 0, "Bob");
    const QDateTime now = QDateTime::currentDateTime();
    // Cut to whole seconds, because the stored text has none of the milliseconds and the time is
    // later compared exactly.
    const QDateTime today =
        QDateTime(now.date(), QTime(now.time().hour(), now.time().minute(), now.time().second()));
    const std::string fmt = "yyyy-MM-dd HH:mm:ss";
    // The subject of a new files notice holds the number and the names, split by '^':
    // "2^a.txt^b.txt" is shown as 2 new files with one name to a line. The age decides the action:
    // twenty days old leads to all files of the friend, today to the new ones.
    Store({"USR_2001", "ann", now.addDays(-20).toString(fmt.c_str()).toStdString(), "2^a.txt^b.txt",
           "NEW_FILES_SHARED"});
    Store({"USR_2002", "ann", today.toString(fmt.c_str()).toStdString(), "1^c.txt", "NEW_FILES_SHARED"});
    Store({"USR_2003", "bob", today.toString(fmt.c_str()).toStdString(), "1^d.txt", "NEW_FILES_SHARED"});
    Store({"USR_2004", "ann", today.toString(fmt.c_str()).toStdString(), "Hi there", "OFFLINE_MESSAGE"});

    QString whole;
    std::pair<QString, QDateTime> recent;
    TInboxActions actions;
    actions.FindAllFilesOf = [&](const QString& id) { whole = id; };
    actions.FindNewFiles = [&](const QString& id, const QDateTime& since) { recent = {id, since}; };
    SetInboxActions(actions);
    TMessageViewerFrm& viewer = MessageViewerInstance();
    viewer.ShowOrFront();
    QLabel* content = Find<QLabel>(viewer, "lblContent");

    const QString twenty = "Has shared 2 new file(s) with you.";
    Select(viewer, {twenty});
    EXPECT_EQ(content->text(), "Files shared : \r\na.txt\r\nb.txt");
    ASSERT_TRUE(viewer.BodyIsLink());
    EXPECT_TRUE(content->font().underline());
    EXPECT_EQ(content->toolTip(), "Click here to see these files");
    Click(content);
    EXPECT_EQ(whole, "ann");

    // Sent today: what is new since 80 minutes before it was sent.
    SelectId(viewer, "USR_2002");
    Click(content);
    EXPECT_EQ(recent.first, "ann");
    // The 80 minutes are 4800 seconds: a notice sent at 14:05:09 asks for files since 12:45:09.
    // Shortly after midnight the result falls on the day before, which addSecs handles.
    EXPECT_EQ(recent.second, today.addSecs(-80 * 60));

    // From a friend off line, and an offline message: plain text, no link.
    for (const char* id : {"USR_2003", "USR_2004"}) {
        // Each of the two lacks one condition: bob is off line, and ann is on line but her message
        // is no files notice. The label was a link just before, so this also checks that the
        // underline is taken off again.
        SelectId(viewer, id);
        EXPECT_FALSE(viewer.BodyIsLink()) << id;
        EXPECT_FALSE(content->font().underline()) << id;
    }
}

TEST_F(InboxTest, ShownAsPlainText) {
    // The text is escaped for the XML, and reading it gives real tags back. A QLabel left on
    // automatic format could render them as rich text, so the format is checked as well as the
    // text.
    Store({"USR_3001", "ann", "2026-12-01 09:00:00", "&lt;b&gt;bold&lt;/b&gt;", "&lt;img src=x&gt;"});
    TMessageViewerFrm& viewer = MessageViewerInstance();
    viewer.ShowOrFront();
    Select(viewer, {"<b>bold</b>"});
    EXPECT_EQ(Find<QLabel>(viewer, "lblSubject")->textFormat(), Qt::PlainText);
    EXPECT_EQ(Find<QLabel>(viewer, "lblContent")->textFormat(), Qt::PlainText);
    EXPECT_EQ(Find<QLabel>(viewer, "lblContent")->text(), "<img src=x>");
}

TEST_F(InboxTest, ReplyToAFriendOffLineWritesAnOfflineMessageThroughTheService) {
    Store({"USR_4001", "bob", "2026-12-01 09:00:00", "Call me", "OFFLINE_MESSAGE"});
    bool chatAsked = false;
    TInboxActions actions;
    // Sets the flag and returns true, as if a chat had started, so a wrong turn in the reply shows
    // up in the flag.
    actions.StartChat = [&](const QString&) { return chatAsked = true; };
    SetInboxActions(actions);
    TMessageViewerFrm& viewer = MessageViewerInstance();
    viewer.ShowOrFront();
    Select(viewer, {"Call me"});
    Find<QPushButton>(viewer, "btnReply")->click();
    EXPECT_FALSE(chatAsked); // bob is no contact on line

    TQVOfflineMessageFrm& offline = OfflineMessageInstance();
    ASSERT_TRUE(offline.isVisible());
    EXPECT_EQ(offline.RecipientId(), "bob");
    EXPECT_EQ(Find<QLabel>(offline, "lblChatFriends1")->text(), "bob");
    QPlainTextEdit* memo = Find<QPlainTextEdit>(offline, "mmoMessage");
    QPushButton* send = Find<QPushButton>(offline, "btnSendMessage");
    // The instruction is a placeholder: nothing to delete before typing.
    EXPECT_EQ(memo->toPlainText(), "");
    EXPECT_EQ(memo->placeholderText(), TQVOfflineMessageFrm::Placeholder());
    EXPECT_FALSE(send->isEnabled());
    // Opened over the inbox, centred on it.
    EXPECT_LE((offline.frameGeometry().center() - viewer.frameGeometry().center()).manhattanLength(), 8)
        << offline.frameGeometry().x() << "," << offline.frameGeometry().y();
    memo->setFocus();
    memo->clear();
    Type(memo, "   ");
    EXPECT_FALSE(send->isEnabled()); // blanks only
    memo->setPlainText("Fish & <chips> at six");
    ASSERT_TRUE(send->isEnabled());
    // The next checks run before the event loop does, so they see the state between the click and
    // the outcome: input locked and the status saying that it is sending.
    send->click();
    EXPECT_FALSE(send->isEnabled());
    EXPECT_FALSE(memo->isEnabled());
    EXPECT_EQ(Find<QLabel>(offline, "lblSendStatus")->text(), "Sending message...");
    // The window says the message was stored, and empties the memo for the next.
    ASSERT_TRUE(
        WaitUntil([&] { return Find<QLabel>(offline, "lblSendStatus")->text() != "Sending message..."; }));
    EXPECT_EQ(Find<QLabel>(offline, "lblSendStatus")->text(),
              "Message sent. bob will get it next time they log in.");
    EXPECT_TRUE(offline.isVisible());
    EXPECT_EQ(memo->toPlainText(), "");
    EXPECT_FALSE(send->isEnabled());
    // One click makes one request. The text is escaped on the way out, '&' to "&amp;" and '<' to
    // "&lt;", and stands before the OFFLINE_MESSAGE marker, the same order of subject and body
    // that Store uses.
    const auto records = Service().Records("SendMessage");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{"bob", "plain", "Fish &amp; &lt;chips&gt; at six",
                                                         "OFFLINE_MESSAGE"}));
}

TEST_F(InboxTest, AFailedOfflineMessageIsShownAndKept) {
    ShowOfflineMessage("bob");
    TQVOfflineMessageFrm& offline = OfflineMessageInstance();
    QPlainTextEdit* memo = Find<QPlainTextEdit>(offline, "mmoMessage");
    memo->setPlainText("Are you there?");
    // The service must be down before the click, or the first attempt would succeed.
    standin.SetMode(TStandin::TMode::Down, TStandin::kDiscoveryPath);
    Find<QPushButton>(offline, "btnSendMessage")->click();
    QLabel* status = Find<QLabel>(offline, "lblSendStatus");
    ASSERT_TRUE(WaitUntil([&] { return status->text() != "Sending message..."; }, 60000));
    EXPECT_EQ(status->text(), "The message could not be sent. Please try again later.");
    EXPECT_TRUE(offline.isVisible());
    // Success empties the memo, but failure has to keep the text and enable the button again, so
    // that a second click can send the same message without retyping.
    EXPECT_EQ(memo->toPlainText(), "Are you there?");
    EXPECT_TRUE(Find<QPushButton>(offline, "btnSendMessage")->isEnabled());
    standin.ClearModes();
    Find<QPushButton>(offline, "btnSendMessage")->click();
    ASSERT_TRUE(WaitUntil([&] { return status->text().startsWith("Message sent."); }, 60000));
    // The failed attempt left no record; the one counted is the retry.
    EXPECT_EQ(Service().Records("SendMessage").size(), 1u);
    Find<QPushButton>(offline, "btnClose")->click();
    EXPECT_FALSE(offline.isVisible());
}

TEST_F(InboxTest, ALongMessageScrollsInsideAWindowThatFitsTheScreen) {
    // 11 characters 800 times make 8800, meant to be far more than the window can show at once.
    Store({"USR_5001", "ann", "2026-12-01 09:00:00", "Long",
           QString("many words ").repeated(800).toStdString()});
    TMessageViewerFrm& viewer = MessageViewerInstance();
    viewer.ShowOrFront();
    EXPECT_EQ(viewer.windowTitle(), "Inbox");
    Select(viewer, {"Long"});
    Pump(100);
    const QRect screen = viewer.screen()->availableGeometry();
    EXPECT_LE(viewer.frameGeometry().height(), screen.height());
    for (const char* name : {"btnDelete", "btnReply", "lblContent"}) {
        QWidget* w = Find<QWidget>(viewer, name);
        // Maps each widget into the window's coordinates. The buttons must lie fully inside, while
        // the content label is exempt because it may be taller than the area it scrolls in.
        const QRect inWindow(w->mapTo(&viewer, QPoint(0, 0)), w->size());
        if (std::string(name) != "lblContent") {
            EXPECT_TRUE(viewer.rect().contains(inWindow)) << name;
        }
    }
    EXPECT_TRUE(Find<QLabel>(viewer, "lblContent")->text().startsWith("many words"));
}

} // namespace
