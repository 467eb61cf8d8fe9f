// The friend picker of the chat windows, offscreen, over a contacts list made by the test.
#include "common/base/pathinfo.h"
#include "common/db/contactslist.h"
#include "common/db/userstable.h"
#include "desktop/chat/friendsselectionform.h"
#include "desktop/chat/personrow.h"
#include "tests/support/guiapp.h"
#include "tests/support/testhome.h"

#include <QApplication>
#include <QImage>
#include <QListWidget>
#include <QMouseEvent>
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

} // namespace
