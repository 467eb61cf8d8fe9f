// The properties window of a friend's item offered in a chat.
#include "desktop/chat/propertiesform.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

// The window tests share this fixture because a widget cannot be built without a QApplication. The
// ItemLocation tests only format strings, so they use plain TEST and need no application.
class PropertiesTest : public ::testing::Test {
  protected:
    // QApplication keeps references to argc and argv for as long as it lives, so both are static.
    // The platform is set before the application is built, since Qt picks its platform plugin
    // there. The application is not deleted; later tests of the process find it through instance()
    // and use it again.
    void SetUp() override {
        static int argc = 1;
        static char name[] = "desktop_chat_tests";
        static char* argv[] = {name, nullptr};
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (QApplication::instance() == nullptr)
            new QApplication(argc, argv);
    }
    // A label that is not found gives "<missing>" instead of a null dereference, so a comparison
    // with the expected text fails with a readable message.
    static QString Text(QWidget& form, const char* name) {
        auto* label = form.findChild<QLabel*>(QString::fromLatin1(name));
        return label == nullptr ? QStringLiteral("<missing>") : label->text();
    }
};

TEST(ItemLocation, LongPathsKeepTheirEnds) {
    const std::string forty(40, 'a');
    EXPECT_EQ(ShortenLocation(forty), forty);
    // One character over the 40 that still pass unchanged, so this is the shortest kind of path
    // that gets cut.
    const std::string path41 = "C:\\Users\\ann\\Documents\\Holiday\\photo1.jpg"; // 41 characters
    ASSERT_EQ(path41.size(), 41u);
    // The first 19 characters ("C:\Users\ann\Docume"), three dots and the last 19
    // ("\Holiday\photo1.jpg") make 41, so at this length the text changes without getting shorter.
    EXPECT_EQ(ShortenLocation(path41), "C:\\Users\\ann\\Docume...\\Holiday\\photo1.jpg");
    EXPECT_EQ(ShortenLocation(path41).size(), 41u);
    // Cut between characters, never inside one.
    const std::string wide = std::string(20, 'x') + "\xc3\xa9" + std::string(25, 'y');
    // The input is 20 x, one two-byte character and 25 y: 46 characters in 47 bytes. Keeping 19 at
    // either end drops one x, the two-byte character and six y.
    EXPECT_EQ(ShortenLocation(wide), std::string(19, 'x') + "..." + std::string(19, 'y'));
}

TEST(ItemLocation, SizeTexts) {
    EXPECT_EQ(ItemSizeText("532"), "532 bytes");
    // 1572864 is 1.5 times 1048576, and 5368709120 below is 5 times 1073741824: units step by 1024
    // and show two decimals, while plain bytes show none.
    EXPECT_EQ(ItemSizeText("1572864"), "1.50 MB");
    EXPECT_EQ(ItemSizeText("5368709120"), "5.00 GB");
    // Empty, negative, partly numeric and too large for 64 bits: such a size gives an empty text
    // rather than a wrong number.
    for (const char* bad : {"", "-2", "12a", "99999999999999999999"})
        EXPECT_EQ(ItemSizeText(bad), "") << bad;
}

TEST_F(PropertiesTest, AFriendsFileShowsItsFactsAndNothingCanBeChanged) {
    QWidget chat;
    // The QPointer turns null when the window is destroyed, which the end of the test relies on.
    // The chat widget is the parent, so it frees the window if the test stops earlier.
    QPointer<TPropertiesFrm> form = new TPropertiesFrm(&chat);
    // The entries are read by position: 1 is the location, 2 the type, 8 to 10 the three dates and
    // 11 the size in bytes. Moving one here shifts what the labels below show.
    std::vector<std::string> alt = {
        "IMAGE", "/home/bob/Music/song.mp3", "MP3 audio",  "bob",        "",       "17", "4000",
        "audio", "2026-01-02 03:04:05",      "2026-02-03", "2026-03-04", "1572864"};
    form->ShowItemProperties(alt[1], alt);
    EXPECT_TRUE(form->isVisible());
    EXPECT_FALSE(form->isModal());
    EXPECT_EQ(form->parentWidget(), &chat);
    EXPECT_EQ(form->objectName(), QStringLiteral("PropertiesFrm"));
    EXPECT_GE(form->width(), 373);
    EXPECT_GE(form->height(), 423);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("song.mp3 Properties"));
    EXPECT_EQ(form->Edit1->text(), QStringLiteral("song.mp3"));
    EXPECT_EQ(Text(*form, "Label2"), QStringLiteral("MP3 audio"));
    EXPECT_EQ(Text(*form, "Label12"), QStringLiteral("/home/bob/Music/song.mp3"));
    // Entry 11, 1572864 bytes, fills both size labels.
    EXPECT_EQ(Text(*form, "Label13"), QStringLiteral("1.50 MB"));
    EXPECT_EQ(Text(*form, "Label17"), QStringLiteral("1.50 MB"));
    EXPECT_EQ(Text(*form, "Label14"), QStringLiteral("2026-01-02 03:04:05"));
    EXPECT_EQ(Text(*form, "Label15"), QStringLiteral("2026-02-03"));
    EXPECT_EQ(Text(*form, "Label16"), QStringLiteral("2026-03-04"));
    EXPECT_EQ(Text(*form, "LabelAttributes"), QStringLiteral("Unknown"));
    EXPECT_FALSE(form->Image1->pixmap().isNull());
    for (QCheckBox* box : {form->CheckReadOnly, form->CheckHidden, form->CheckArchive}) {
        EXPECT_FALSE(box->isEnabled());
        EXPECT_FALSE(box->isChecked());
    }
    // The attributes label sits in the layout, clear of the icon; a read-only window offers Close.
    auto* attributes = form->findChild<QLabel*>("LabelAttributes");
    // Pending layout work must run first, or the geometries compared below may not be the final
    // ones.
    QCoreApplication::processEvents();
    EXPECT_FALSE(attributes->geometry().intersects(form->Image1->geometry()));
    EXPECT_GT(attributes->geometry().top(), form->Image1->geometry().bottom());
    EXPECT_EQ(form->findChild<QPushButton*>("btnOK"), nullptr);
    EXPECT_EQ(form->findChild<QPushButton*>("btnApply"), nullptr);
    ASSERT_NE(form->btnClose, nullptr);
    EXPECT_TRUE(form->btnClose->isEnabled());
    form->btnClose->click();
    // No event loop runs here to carry out a deferred delete, so it is delivered by hand before
    // the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(form.isNull());
}

TEST_F(PropertiesTest, ShortAltTextsAndFoldersLeaveTheirLabels) {
    QWidget chat;
    auto* form = new TPropertiesFrm(&chat);
    // Eleven lines: the dates are there, the size line is not (its labels stay "Unknown").
    const std::vector<std::string> alt = {"IMAGE",
                                          "C:\\Users\\bob\\Holiday Pictures",
                                          "file folder",
                                          "bob",
                                          "",
                                          "-1",
                                          "-1",
                                          "",
                                          "2026-01-01",
                                          "2026-01-02",
                                          "2026-01-03"};
    // The name in the title is what follows the last backslash, so a Windows path is split
    // properly whatever system the test runs on.
    form->ShowItemProperties(alt[1], alt);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Holiday Pictures Properties"));
    EXPECT_EQ(Text(*form, "Label13"), QStringLiteral("Unknown"));
    EXPECT_EQ(Text(*form, "Label17"), QStringLiteral("Unknown"));
    EXPECT_EQ(Text(*form, "Label16"), QStringLiteral("2026-01-03"));
    EXPECT_EQ(Text(*form, "Label11"), QString()); // a folder opens with nothing
    EXPECT_EQ(Text(*form, "Label2"), QStringLiteral("file folder"));

    // Three lines: no dates, and the type from this computer when the friend gave none.
    auto* other = new TPropertiesFrm(&chat);
    // With three entries the positions of the dates and the size do not exist, and the empty type
    // at position 2 calls for the fallback.
    other->ShowItemProperties("/home/bob/notes.txt", {"IMAGE", "/home/bob/notes.txt", ""});
    EXPECT_EQ(Text(*other, "Label14"), QStringLiteral("Unknown"));
    EXPECT_FALSE(Text(*other, "Label2").isEmpty());
    EXPECT_NE(Text(*other, "Label2"), QStringLiteral("Unknown"));

    // A friend's texts are shown as plain text, never as markup; the whole location is at hand.
    auto* hostile = new TPropertiesFrm(&chat);
    // Well over 40 characters, so Label12 has to shorten it, and with tags in both a folder and
    // the file name.
    const std::string path = "/home/bob/<img src=x>/a very long folder name that needs cutting/<b>x</b>.txt";
    hostile->ShowItemProperties(path, {"IMAGE", path, "<i>typed</i>"});
    // A QLabel left at its default format guesses whether its text is markup and would render
    // these tags.
    for (const char* name : {"Label2", "Label12", "Label11", "Label13"}) {
        auto* label = hostile->findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << name;
    }
    EXPECT_EQ(Text(*hostile, "Label2"), QStringLiteral("<i>typed</i>"));
    // The label shows a cut location, so the tooltip has to carry the path unshortened.
    EXPECT_EQ(hostile->findChild<QLabel*>("Label12")->toolTip(), QString::fromStdString(path));
}

} // namespace
