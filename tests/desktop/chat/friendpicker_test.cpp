// The friend picker of the chat windows, offscreen, over a contacts list made by the test.
#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "common/db/userstable.h"
#include "desktop/chat/friendsselectionform.h"
#include "desktop/chat/personrow.h"
#include "sharing/profiletable.h"
#include "tests/support/guiapp.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

namespace {

void Click(QWidget* w, QPoint at) {
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        const Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
        QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
        QApplication::sendEvent(w, &event);
    }
}

// Where the style draws a row's check box.
QRect CheckBoxOf(QListWidget* list, int row) {
    QStyleOptionViewItem option;
    option.initFrom(list->viewport());
    option.rect = list->visualItemRect(list->item(row));
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay;
    option.checkState = list->item(row)->checkState();
    return list->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, list);
}

class FriendPickerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::GuiApp();
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        TQVContactsList contacts;
        struct Friend {
            const char* id;
            const char* status;
            int flags;
        };
        for (const Friend& f : {Friend{"ann", "Gone fishing", 0x80}, Friend{"bob", "Available", 0x80},
                                Friend{"carol", "Away", 0x180}, Friend{"dave", "Offline", 0}})
            contacts.GetGroup(0).AddMember(contacts.Users().AddUser(f.id, f.status, false, f.flags, ""));
    }
};

TEST_F(FriendPickerTest, AClickOnTheBoxOrTheNameTicksOnceAndRowsShowPictureAndStatus) {
    auto* picker = new TFriendsSelectFrm;
    picker->show();
    QListWidget* list = picker->Contacts();
    ASSERT_EQ(list->count(), 2); // neither the away nor the offline friend
    EXPECT_EQ(list->item(0)->text(), "ann");
    EXPECT_EQ(list->item(0)->data(TPersonRowDelegate::kStatusRole).toString(), "Gone fishing");
    EXPECT_TRUE(list->item(0)->data(TPersonRowDelegate::kOnlineRole).toBool());
    EXPECT_FALSE(list->item(0)->data(Qt::DecorationRole).value<QImage>().isNull());
    // Two lines (name and status) beside a picture.
    EXPECT_GE(list->visualItemRect(list->item(0)).height(), TPersonRowDelegate::kPictureSide);

    const QRect box = CheckBoxOf(list, 0);
    ASSERT_TRUE(box.isValid());
    Click(list->viewport(), box.center());
    EXPECT_EQ(list->item(0)->checkState(), Qt::Checked) << "a click on the box";
    Click(list->viewport(), box.center());
    EXPECT_EQ(list->item(0)->checkState(), Qt::Unchecked);
    const QRect name = list->visualItemRect(list->item(1));
    Click(list->viewport(), QPoint(name.right() - 10, name.center().y()));
    EXPECT_EQ(list->item(1)->checkState(), Qt::Checked) << "a click on the name";

    QStringList selected;
    picker->OnSelected = [&selected](TFriendsSelectFrm& sender) { selected = sender.Selected; };
    picker->btnStartClick();
    EXPECT_EQ(selected, QStringList{"bob"});
}

// The names the picker lists, in their order.
QStringList Names(QListWidget* list) {
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

// Replaces the filter's text by typing, as the user does.
void TypeFilter(QLineEdit* edit, const QString& text) {
    edit->setFocus();
    edit->selectAll();
    QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
    QApplication::sendEvent(edit, &erase);
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QString(c));
        QApplication::sendEvent(edit, &press);
    }
}

// Friends are listed by their nickname (their id without one); the filter matches the shown name
// in any letter case, never an id hidden behind a nickname; friends already in the chat are not
// listed whatever the filter.
TEST_F(FriendPickerTest, TheFilterMatchesShownNamesInAnyCaseAndExcludedFriendsStayOut) {
    {
        TQVContactsList contacts;
        for (const char* id : {"eve", "frank"})
            contacts.GetGroup(0).AddMember(contacts.Users().AddUser(id, "Available", false, 0x80, ""));
        TProfileTable profiles;
        profiles.AddRecord("ann", "Ann A", "Hull", "UK", "", "", "Sunny", "G1", false);
        profiles.AddRecord("eve", "Eve E", "York", "UK", "", "", "BOBcat", "G2", false);
    }
    auto* picker = new TFriendsSelectFrm;
    picker->Excluded = QStringList{"frank"};
    picker->show();
    QListWidget* list = picker->Contacts();
    const auto sorted = [](QStringList names) {
        names.sort();
        return names;
    };
    EXPECT_EQ(sorted(Names(list)), (QStringList{"BOBcat", "Sunny", "bob"}));
    auto* filter = picker->findChild<QLineEdit*>("editFilter");
    ASSERT_NE(filter, nullptr);
    struct Case {
        const char* typed;
        QStringList listed; // sorted
    } cases[] = {
        {"Bob", {"BOBcat", "bob"}}, // the nickname and the id shown for want of one, in any case
        {"ann", {}},                // ann's id, behind her nickname
        {"sUN", {"Sunny"}},
        {"fra", {}}, // an excluded friend
        {"", {"BOBcat", "Sunny", "bob"}},
        {"carol", {}}, // away
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TypeFilter(filter, c.typed);
        // The list follows the filter once the typing pauses.
        EXPECT_TRUE(testsupport::WaitUntil([&] { return sorted(Names(list)) == c.listed; }, 10000))
            << Names(list).join(",").toStdString();
    }
    picker->close();
}

// Start with nothing ticked closes the picker and adds nobody.
TEST_F(FriendPickerTest, StartWithNothingTickedClosesAndAddsNobody) {
    QPointer<TFriendsSelectFrm> picker = new TFriendsSelectFrm;
    bool selected = false;
    picker->OnSelected = [&selected](TFriendsSelectFrm&) { selected = true; };
    picker->show();
    ASSERT_EQ(picker->Contacts()->count(), 2);
    auto* start = picker->findChild<QPushButton*>("btnStart");
    ASSERT_NE(start, nullptr);
    Click(start, start->rect().center());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return picker.isNull(); })) << "the picker closes";
    EXPECT_FALSE(selected);
}

} // namespace
