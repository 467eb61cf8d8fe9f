/*
 * Checks the settings window from the outside: a test fills the stores, opens the window, edits
 * its widgets by object name, presses Apply or Cancel and reads the stores again. The window loads
 * its fields when it is constructed, so stored values must be in place before that, and a second
 * window built afterwards shows whether saved values come back. Profile, switches and proxy data
 * go to different places: the profile table, the GUI settings, and the transport settings with
 * their registry values. The last two are reached through static calls and outlive a window, so
 * the fixture resets them before each test.
 */
#include "desktop/account/settingsfrm.h"

#include "common/settings/guisettings.h"
#include "common/settings/transportsettings.h"
#include "common/settings/usersettings.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "sharing/profiletable.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/testhome.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCoreApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSet>
#include <QSpinBox>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <filesystem>

using platform::Hive;
using platform::Registry;

namespace {

constexpr const char* kTransportKey = "Software\\Quorvel\\VXTransport";

std::string RegText(const char* name) {
    const auto value = Registry::ReadValue(Hive::CurrentUser, kTransportKey, name);
    return value ? value->text : "<none>";
}

// Holds no window of its own, because tests must store data before one is built and some open
// several in turn. The helpers therefore take the window as an argument.
class SettingsFrmTest : public ::testing::Test {
  protected:
    // The user ID is set after the transport settings have been reopened; the window finds its
    // profile under this ID.
    void SetUp() override {
        DesktopApp();
        testsupport::MarkInstalled();
        TTransportSettings::Close();
        TTransportSettings::Open();
        TTransportSettings::SetUserId("alice_1");
        TGUISettings::Reset();
    }
    // Gives null when either the name or the widget type does not match, so a widget changed to
    // another class needs its call changed here too.
    template <class T> T* Find(TSettingsFrm& form, const char* name) { return form.findChild<T*>(name); }
    QCheckBox* Box(TSettingsFrm& form, const char* name) { return Find<QCheckBox>(form, name); }
    QLineEdit* Edit(TSettingsFrm& form, const char* name) { return Find<QLineEdit>(form, name); }
};

TEST_F(SettingsFrmTest, ProfileIsLoadedChangedAndSaved) {
    TBitmap picture(63, 63);
    picture.Fill(0x0000FF);
    {
        // The block ends the table object's life before the window opens; the checks further down
        // use a new one.
        TProfileTable profiles;
        profiles.AddRecord("alice_1", "Alice Liddell", "Oxford", "England", "Curious", "bob\r\ncarol", "Ally",
                           "G1", false);
        profiles.SetImage("alice_1", picture);
    }
    TSettingsFrm form;
    EXPECT_EQ(Edit(form, "EditQuorvelID")->text(), "alice_1");
    EXPECT_FALSE(Edit(form, "EditQuorvelID")->isEnabled());
    EXPECT_EQ(Edit(form, "editName")->text(), "Ally");
    EXPECT_EQ(Edit(form, "editCity")->text(), "Oxford");
    EXPECT_EQ(Edit(form, "editCountry")->text(), "England");
    EXPECT_EQ(Find<QPlainTextEdit>(form, "memoAboutMe")->toPlainText(), "Curious");
    EXPECT_FALSE(Find<QLabel>(form, "imageProfile")->pixmap().isNull());

    Edit(form, "editCity")->setText("Cambridge");
    Find<QPlainTextEdit>(form, "memoAboutMe")->setPlainText("Very curious");
    Find<QPushButton>(form, "btnApply")->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);

    TProfileTable profiles;
    std::string fullName, city, country, about, nick, guid, friends;
    ASSERT_TRUE(profiles.GetRecord("alice_1", fullName, city, country, about, nick, guid));
    // The full name and the friends were not edited in this test. They must come through Apply
    // unchanged, just as the 63 pixel wide picture must.
    EXPECT_EQ(fullName, "Alice Liddell");
    EXPECT_EQ(city, "Cambridge");
    EXPECT_EQ(about, "Very curious");
    ASSERT_TRUE(profiles.GetFriends("alice_1", friends));
    EXPECT_EQ(friends, "bob\r\ncarol");
    // Saving also has to raise the record's changed flag, which is returned through the reference
    // and not as the function's result.
    bool changed = false;
    ASSERT_TRUE(profiles.GetChanged("alice_1", changed));
    EXPECT_TRUE(changed);
    TBitmap stored;
    ASSERT_TRUE(profiles.GetImages("alice_1", &stored, nullptr, false));
    EXPECT_EQ(stored.Width(), 63);
}

TEST_F(SettingsFrmTest, UserWithoutProfileGetsANewOne) {
    TSettingsFrm form;
    EXPECT_TRUE(Edit(form, "editName")->text().isEmpty());
    Edit(form, "editName")->setText("Ally");
    Find<QPushButton>(form, "btnApply")->click();
    TProfileTable profiles;
    std::string fullName, city, country, about, nick, guid;
    ASSERT_TRUE(profiles.GetRecord("alice_1", fullName, city, country, about, nick, guid));
    EXPECT_EQ(nick, "Ally");
    EXPECT_EQ(fullName, "");
    // A record made by Apply gets this fixed text as its GUID, and its full name stays empty
    // because the test fills in only the nickname.
    EXPECT_EQ(guid, "NEW_PROFILE");
}

TEST_F(SettingsFrmTest, SwitchesAreSavedWithTheAutostartEntry) {
    // Set before the window is built, so that loading is tested with values chosen here and not
    // just with the state after a reset.
    TGUISettings::SetMuteAudio(true);
    TGUISettings::SetShareContacts(false);
    TSettingsFrm form;
    struct Case {
        const char* box;
        bool before;
    };
    // The second column is the state expected on opening. Each box is then flipped, so two go from
    // on to off and five from off to on; a window that saved nothing, or wrote one fixed state to
    // all, would fail.
    const Case boxes[] = {{"radioAutoLogin", false},     {"radioMuteAudio", true},
                          {"radioDisableAlerts", false}, {"radioStartMinimised", false},
                          {"radioShareContacts", false}, {"radioRunAtStartup", false},
                          {"radioShareProfile", true}};
    for (const Case& c : boxes) {
        EXPECT_EQ(Box(form, c.box)->isChecked(), c.before) << c.box;
        Box(form, c.box)->setChecked(!c.before);
    }
    Find<QPushButton>(form, "btnApply")->click();

    // What was saved is what a fresh load finds.
    TGUISettings::Reset();
    TGUISettings::Load();
    EXPECT_TRUE(TGUISettings::GetLoginAutoLogin());
    EXPECT_FALSE(TGUISettings::GetMuteAudio());
    EXPECT_TRUE(TGUISettings::GetDisableAlerts());
    EXPECT_TRUE(TGUISettings::GetStartMinimised());
    EXPECT_TRUE(TGUISettings::GetShareContacts());
    EXPECT_TRUE(TGUISettings::GetRunAtStartup());
    EXPECT_FALSE(TGUISettings::GetShareProfile());
    // Sharing contacts is kept in the user settings as well as in the GUI settings, and both
    // copies must follow the box.
    EXPECT_TRUE(TUserSettings::GetShareContacts());
    EXPECT_TRUE(std::filesystem::exists(TGUISettings::AutostartPath()));

    // This window starts from the saved state with the box ticked. Unticking it must remove the
    // autostart file, not just store the switch.
    TSettingsFrm again;
    Box(again, "radioRunAtStartup")->setChecked(false);
    Find<QPushButton>(again, "btnApply")->click();
    EXPECT_FALSE(std::filesystem::exists(TGUISettings::AutostartPath()));
}

// Changes a switch, a profile field and proxy data before cancelling, because these are saved to
// different places and each must stay as it was.
TEST_F(SettingsFrmTest, CancelChangesNothing) {
    {
        TProfileTable profiles;
        profiles.AddRecord("alice_1", "", "Oxford", "", "", "", "Ally", "G1", false);
    }
    TSettingsFrm form;
    Box(form, "radioMuteAudio")->setChecked(true);
    Edit(form, "editCity")->setText("Cambridge");
    Box(form, "radioProxyServer")->setChecked(true);
    Edit(form, "editProxyAddress")->setText("proxy.local");
    Find<QPushButton>(form, "btnCancel")->click();
    EXPECT_EQ(form.result(), QDialog::Rejected);
    // Checked in memory first and, after the reload, in storage, since a change could have slipped
    // into either one.
    EXPECT_FALSE(TGUISettings::GetMuteAudio());
    TGUISettings::Reset();
    TGUISettings::Load();
    EXPECT_FALSE(TGUISettings::GetMuteAudio());
    EXPECT_EQ(TTransportSettings::GetProxyAddress(), "");
    TProfileTable profiles;
    std::string fullName, city, country, about, nick, guid;
    ASSERT_TRUE(profiles.GetRecord("alice_1", fullName, city, country, about, nick, guid));
    EXPECT_EQ(city, "Oxford");
}

TEST_F(SettingsFrmTest, ProxyFieldsGoIntoTheTransportBlockAndTheRegistry) {
    TSettingsFrm form;
    // The fields open in two stages: the server box enables the address and the login box, and
    // only the login box enables user name and password.
    EXPECT_FALSE(Edit(form, "editProxyAddress")->isEnabled());
    EXPECT_FALSE(Box(form, "radioProxyLogin")->isEnabled());
    Box(form, "radioProxyServer")->setChecked(true);
    EXPECT_TRUE(Edit(form, "editProxyAddress")->isEnabled());
    EXPECT_TRUE(Box(form, "radioProxyLogin")->isEnabled());
    EXPECT_FALSE(Edit(form, "editProxyUsername")->isEnabled());
    Edit(form, "editProxyAddress")->setText("proxy.local");
    // The port is a number field of 1 to 65535: it takes digits only, and no more than a port holds.
    auto* port = Find<QSpinBox>(form, "editProxyPort");
    EXPECT_EQ(port->minimum(), 0); // 0 shows as empty: no port
    EXPECT_EQ(port->maximum(), 65535);
    EXPECT_TRUE(port->text().isEmpty());
    // The letters are refused one by one and the digits kept, so "8a0x8" ends as 808.
    for (QChar c : QString("8a0x8")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(port, &press);
    }
    EXPECT_EQ(port->value(), 808);
    // With the old number selected, the first key replaces it. The field then grows through 6, 65,
    // 655 and 6553, and a last 6 would make 65536.
    port->selectAll();
    for (QChar c : QString("65536")) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(port, &press);
    }
    EXPECT_EQ(port->value(), 6553); // the last digit would pass 65535: refused
    port->setValue(808);
    Box(form, "radioProxyLogin")->setChecked(true);
    Edit(form, "editProxyUsername")->setText("pat");
    Edit(form, "editProxyPassword")->setText("pw");
    Find<QPushButton>(form, "btnApply")->click();
    EXPECT_EQ(TTransportSettings::GetProxyAddress(), "proxy.local");
    EXPECT_EQ(TTransportSettings::GetProxyPort(), 808);
    EXPECT_EQ(TTransportSettings::GetProxyUser(), "pat");
    EXPECT_EQ(TTransportSettings::GetProxyPassword(), "pw");
    EXPECT_EQ(RegText("ProxyAddress"), "proxy.local");
    EXPECT_EQ(RegText("ProxyUser"), "pat");

    // Loaded again: everything ticked and filled.
    TSettingsFrm shown;
    EXPECT_TRUE(Box(shown, "radioProxyServer")->isChecked());
    EXPECT_EQ(Find<QSpinBox>(shown, "editProxyPort")->value(), 808);
    EXPECT_TRUE(Box(shown, "radioProxyLogin")->isChecked());
    EXPECT_TRUE(Edit(shown, "editProxyPassword")->isEnabled());
    EXPECT_EQ(Edit(shown, "editProxyPassword")->text(), "pw");

    // An empty port is 0; unticking the box clears all four values.
    Find<QSpinBox>(shown, "editProxyPort")->clear();
    Find<QPushButton>(shown, "btnApply")->click();
    EXPECT_EQ(TTransportSettings::GetProxyPort(), 0);
    TSettingsFrm cleared;
    // Unticking empties the fields in the window at once; the stored values are cleared only by
    // Apply.
    Box(cleared, "radioProxyServer")->setChecked(false);
    EXPECT_TRUE(Edit(cleared, "editProxyUsername")->text().isEmpty());
    EXPECT_FALSE(Box(cleared, "radioProxyLogin")->isEnabled());
    Find<QPushButton>(cleared, "btnApply")->click();
    EXPECT_EQ(TTransportSettings::GetProxyAddress(), "");
    EXPECT_EQ(TTransportSettings::GetProxyPort(), 0);
    EXPECT_EQ(TTransportSettings::GetProxyUser(), "");
    EXPECT_EQ(TTransportSettings::GetProxyPassword(), "");
    EXPECT_EQ(RegText("ProxyAddress"), "");
    EXPECT_EQ(RegText("ProxyPassword"), "");
}

TEST_F(SettingsFrmTest, SectionsSelectPages) {
    TSettingsFrm form;
    auto* list = Find<QListWidget>(form, "osOptions");
    auto* title = Find<QLabel>(form, "labelTitle");
    ASSERT_EQ(list->count(), 4);
    EXPECT_EQ(form.CurrentPage(), 0);
    EXPECT_EQ(title->text(), "Personal Settings");
    form.SelectPage(2);
    EXPECT_EQ(title->text(), "Network");
    // Emits the list's own signal in place of a mouse click, so the window's handler runs without
    // the list having to be shown.
    emit list->itemClicked(list->item(1));
    EXPECT_EQ(form.CurrentPage(), 1);
    EXPECT_EQ(title->text(), "General");
    // "Security" changes neither page nor title.
    emit list->itemClicked(list->item(3));
    EXPECT_EQ(form.CurrentPage(), 1);
    EXPECT_EQ(title->text(), "General");

    // The focused section is painted in the palette's highlight, the others on its base, so a dark
    // look stays readable.
    form.show();
    // Moves the highlight without a click; the events processed next let the window lay itself out
    // and repaint before it is captured.
    list->setCurrentRow(1);
    QCoreApplication::processEvents();
    const QImage painted = list->viewport()->grab().toImage();
    const QRect row1 = list->visualItemRect(list->item(1));
    const QRect row3 = list->visualItemRect(list->item(3));
    // The sample lies 4 pixels from the left edge and 3 above the bottom, clear of the icon, which
    // starts 8 pixels in. The Active group is named because a lookup without a group uses the
    // palette's current one, which depends on the window's state.
    EXPECT_EQ(QColor(painted.pixel(row1.left() + 4, row1.bottom() - 3)),
              list->palette().color(QPalette::Active, QPalette::Highlight));
    EXPECT_EQ(QColor(painted.pixel(row3.left() + 4, row3.bottom() - 3)),
              list->palette().color(QPalette::Base));
}

// Each section shows a real picture: the theme's or ours, never an empty or one-coloured square.
TEST_F(SettingsFrmTest, SectionIconsAreRealPictures) {
    TSettingsFrm form;
    form.show();
    QCoreApplication::processEvents();
    auto* list = Find<QListWidget>(form, "osOptions");
    const QImage painted = list->viewport()->grab().toImage();
    for (int row = 0; row < list->count(); ++row) {
        const QIcon icon = list->item(row)->icon();
        ASSERT_FALSE(icon.isNull()) << row;
        // The pixmap may come out smaller than the 24 by 24 asked for, so the loops go by its real
        // size.
        const QImage picture = icon.pixmap(24, 24).toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                colours.insert(picture.pixel(x, y));
        // An empty square has one colour and a flat shape on a plain ground has two, so three is
        // the least that counts as a picture.
        EXPECT_GE(colours.size(), 3) << row;
        // The painted row shows it: the icon's square is not one flat colour either.
        const QRect cell = list->visualItemRect(list->item(row));
        QSet<QRgb> shown;
        // Covers the 24 columns from 8 to 31, where the row draws its icon, and leaves out a small
        // margin at top and bottom so that a row border does not add colours.
        for (int y = cell.top() + 2; y < cell.bottom() - 2; ++y)
            for (int x = cell.left() + 8; x < cell.left() + 32; ++x)
                shown.insert(painted.pixel(x, y));
        EXPECT_GE(shown.size(), 3) << row;
    }
}

// "About me" keeps to 128 characters whether typed or pasted.
TEST_F(SettingsFrmTest, PasteIntoAboutMeKeepsItsLimit) {
    TSettingsFrm form;
    auto* memo = Find<QPlainTextEdit>(form, "memoAboutMe");
    memo->setPlainText(QString(100, 'a'));
    QApplication::clipboard()->setText(QString(60, 'b'));
    // setPlainText leaves the cursor at the start. Without this move the pasted text would land in
    // front of the existing letters.
    QTextCursor cursor = memo->textCursor();
    cursor.movePosition(QTextCursor::End);
    memo->setTextCursor(cursor);
    memo->paste();
    // 100 characters are there and 60 are pasted, but only 28 fit below 128: the paste is cut
    // short, not refused, and the old text stays whole.
    EXPECT_EQ(memo->toPlainText(), QString(100, 'a') + QString(28, 'b'));
    // The values the window would save must keep to the limit too, not just the text on screen.
    EXPECT_EQ(form.Values().About.size(), 128u);
}

} // namespace
