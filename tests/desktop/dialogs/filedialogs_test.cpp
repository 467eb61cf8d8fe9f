#include "desktop/controls/qvbsskinbutton.h"
#include "desktop/dialogs/opendialogfrm.h"
#include "desktop/dialogs/qvbsskincombobox.h"
#include "desktop/dialogs/qvshelllistview.h"
#include "desktop/dialogs/qvshelltreeview.h"
#include "desktop/dialogs/saveasdialogfrm.h"
#include "desktop/dialogs/savedialogfrm.h"
#include "desktop/dialogs/skindata.h"
#include "tests/desktop/desktopapp.h"
#include "tests/support/testhome.h"
#include "tests/support/wait.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFocusEvent>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>

#include <gtest/gtest.h>

#include <functional>

namespace {

using testsupport::WaitUntil;

void PressReturn(QWidget* widget) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

template <typename T> T* Find(QWidget* form, const char* name) {
    T* found = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
}

// A folder of files the dialogs list: pictures, documents, a sub-folder, and the friends'
// namespace folder that no list ever shows.
class FileDialogsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DesktopApp();
        root_ = QString::fromStdString(testsupport::TestHome()) + "/pick";
        QDir().mkpath(root_ + "/sub");
        QDir().mkpath(root_ + "/Quorvel Friends");
        QImage picture(200, 100, QImage::Format_RGB32);
        picture.fill(Qt::red);
        ASSERT_TRUE(picture.save(root_ + "/a.png"));
        for (const char* name : {"b.txt", "c.JPG", "report.doc", "noext"}) {
            QFile file(root_ + "/" + name);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("x");
        }
    }

    static bool ShowsItems(TQVShellListView* list, const QStringList& items) {
        return WaitUntil([&] { return list->Items() == items; });
    }

    QString root_;
};

TEST_F(FileDialogsTest, FramesOfTheThreeDialogs) {
    TOpenDialogFrm open;
    TSaveDialogFrm save;
    TSaveAsDialogFrm saveAs;
    EXPECT_EQ(open.size(), QSize(532, 346));
    EXPECT_EQ(save.size(), QSize(532, 346));
    EXPECT_EQ(saveAs.size(), QSize(473, 314));
    for (QDialog* form :
         {static_cast<QDialog*>(&open), static_cast<QDialog*>(&save), static_cast<QDialog*>(&saveAs)}) {
        EXPECT_TRUE(form->isModal());
        EXPECT_FALSE(form->windowFlags() & Qt::WindowCloseButtonHint);
        EXPECT_EQ(SkinElement(Find<QWidget>(form, "panelTools")), "qv_panel_blue");
        EXPECT_GE(Find<QWidget>(form, "panelTools")->height(), 32);
        EXPECT_EQ(SkinElement(Find<QWidget>(form, "panelBottom")), "qv_panel_olive");
        // The tool buttons are sized by what they show (at least the skin's 46 x 24).
        const QSize back = Find<TQVbsSkinButton>(form, "btnBack")->size();
        EXPECT_GE(back.width(), 46);
        EXPECT_GE(back.height(), 24);
        EXPECT_EQ(SkinElement(Find<TQVbsSkinButton>(form, "btnUp")), "qv_button_blue_up");
        Find<TQVShellListView>(form, "listviewExplorer");
        Find<QPushButton>(form, "btnOK");
        Find<QPushButton>(form, "btnCancel");
    }
    EXPECT_GE(Find<QWidget>(&open, "panelBottom")->height(), 95);
    EXPECT_GE(Find<QWidget>(&save, "panelBottom")->height(), 37);
    // The view menu in the open and save-as dialogs, the path combo in the open and folder ones.
    EXPECT_NE(open.findChild<QWidget*>("btnView"), nullptr);
    EXPECT_NE(saveAs.findChild<QWidget*>("btnView"), nullptr);
    EXPECT_EQ(save.findChild<QWidget*>("btnView"), nullptr);
    EXPECT_NE(open.findChild<TQVbsSkinComboBox*>("ComboboxPath"), nullptr);
    EXPECT_NE(save.findChild<TQVbsSkinComboBox*>("ComboboxPath"), nullptr);
    EXPECT_EQ(saveAs.findChild<TQVbsSkinComboBox*>("ComboboxPath"), nullptr);
    Find<QPushButton>(&save, "btnNewFolder");

    auto* types = Find<QComboBox>(&open, "comboFileType");
    ASSERT_EQ(types->count(), 6);
    EXPECT_EQ(types->itemText(0), "All Files (*.*)");
    EXPECT_EQ(types->itemText(5), "Archives");
    EXPECT_EQ(types->currentIndex(), 0);
    EXPECT_TRUE(open.FileName().isEmpty());
    EXPECT_TRUE(open.FilePath().isEmpty());
}

TEST_F(FileDialogsTest, FileTypesFilterTheListAndCanBeLocked) {
    TOpenDialogFrm open;
    TQVShellListView* list = open.List();
    ASSERT_TRUE(list->SetPath(root_));
    // Every name, with or without a dot; folders first; the friends' folder never.
    EXPECT_TRUE(ShowsItems(list, {"sub", "a.png", "b.txt", "c.JPG", "noext", "report.doc"}))
        << list->Items().join(",").toStdString();

    open.SetFileType(1);
    open.LockFileType(true);
    EXPECT_FALSE(Find<QComboBox>(&open, "comboFileType")->isEnabled());
    EXPECT_TRUE(ShowsItems(list, {"sub", "a.png", "c.JPG"})) << list->Items().join(",").toStdString();

    // An index outside the table is kept but selects nothing.
    open.SetFileType(9);
    EXPECT_EQ(open.FileType(), 9);
    EXPECT_EQ(Find<QComboBox>(&open, "comboFileType")->currentIndex(), 1);
    EXPECT_TRUE(ShowsItems(list, {"sub", "a.png", "c.JPG"}));

    // Choosing a type in the box sets its filter.
    TSaveAsDialogFrm saveAs;
    saveAs.List()->SetPath(root_);
    Find<QComboBox>(&saveAs, "comboFileType")->setCurrentIndex(2);
    EXPECT_EQ(saveAs.FileType(), 2);
    EXPECT_TRUE(ShowsItems(saveAs.List(), {"sub", "b.txt", "report.doc"}))
        << saveAs.List()->Items().join(",").toStdString();
}

TEST_F(FileDialogsTest, OpenDialogTakesTheSelectedFile) {
    TOpenDialogFrm open;
    TQVShellListView* list = open.List();
    ASSERT_TRUE(list->SetPath(root_));
    ASSERT_TRUE(ShowsItems(list, {"sub", "a.png", "b.txt", "c.JPG", "noext", "report.doc"}));

    // Nothing selected: OK does nothing.
    open.btnOKClick();
    EXPECT_EQ(open.result(), 0);
    EXPECT_TRUE(open.FilePath().isEmpty());

    // A folder is opened, not taken as the file.
    ASSERT_TRUE(list->SelectItem("sub"));
    open.btnOKClick();
    EXPECT_EQ(list->Path(), root_ + "/sub");
    EXPECT_TRUE(open.FilePath().isEmpty());
    ASSERT_TRUE(list->MoveUp());
    ASSERT_TRUE(ShowsItems(list, {"sub", "a.png", "b.txt", "c.JPG", "noext", "report.doc"}));

    // Shown modally; picking a file and pressing OK ends it with the file.
    WhenModalShows([&](QWidget* modal) {
        EXPECT_EQ(modal, &open);
        ASSERT_TRUE(list->SelectItem("b.txt"));
        EXPECT_EQ(Find<QComboBox>(&open, "comboFilename")->currentText(), "b.txt");
        Find<QPushButton>(&open, "btnOK")->click();
    });
    EXPECT_EQ(open.exec(), QDialog::Accepted);
    EXPECT_EQ(open.FileName(), "b.txt");
    EXPECT_EQ(open.FilePath(), root_ + "/b.txt");

    TOpenDialogFrm cancelled;
    WhenModalShows([&](QWidget*) { Find<QPushButton>(&cancelled, "btnCancel")->click(); });
    EXPECT_EQ(cancelled.exec(), QDialog::Rejected);
}

TEST_F(FileDialogsTest, NavigationByButtonsPathComboAndFolderTree) {
    TOpenDialogFrm open;
    open.show();
    TQVShellListView* list = open.List();
    auto* combo = Find<TQVbsSkinComboBox>(&open, "ComboboxPath");
    const QString start = list->Path();
    ASSERT_TRUE(list->SetPath(root_ + "/sub"));
    EXPECT_EQ(combo->currentText(), root_ + "/sub");

    // Up goes to the parent; Back goes to the folder shown before, whatever it was.
    Find<TQVbsSkinButton>(&open, "btnUp")->click();
    EXPECT_EQ(list->Path(), root_);
    EXPECT_EQ(combo->currentText(), root_);
    Find<TQVbsSkinButton>(&open, "btnBack")->click();
    EXPECT_EQ(list->Path(), root_ + "/sub");
    ASSERT_TRUE(list->SetPath(QDir::tempPath()));
    Find<TQVbsSkinButton>(&open, "btnBack")->click();
    EXPECT_EQ(list->Path(), root_ + "/sub");
    // Back again: the folder the dialog started in (root_ was left by Back, so it is no stop).
    Find<TQVbsSkinButton>(&open, "btnBack")->click();
    EXPECT_EQ(list->Path(), start);
    EXPECT_FALSE(Find<TQVbsSkinButton>(&open, "btnBack")->isEnabled());
    list->SetPath(root_ + "/sub");
    Find<TQVbsSkinButton>(&open, "btnUp")->click();
    EXPECT_EQ(list->Path(), root_);

    // A path that is no folder: the combo takes back the list's path.
    combo->setEditText(root_ + "/no such folder");
    PressReturn(combo->lineEdit());
    EXPECT_EQ(list->Path(), root_);
    EXPECT_EQ(combo->currentText(), root_);
    combo->setEditText(root_ + "/a.png");
    PressReturn(combo->lineEdit());
    EXPECT_EQ(combo->currentText(), root_);
    // An existing folder: the list goes there.
    combo->setEditText(root_ + "/sub");
    PressReturn(combo->lineEdit());
    EXPECT_EQ(list->Path(), root_ + "/sub");

    // The dropped tree: choosing a folder moves the list; leaving the tree hides it.
    auto* box = Find<QScrollArea>(&open, "ScrollBoxFolders");
    auto* tree = Find<TQVShellTreeView>(&open, "DirTreeSelectFolder");
    EXPECT_TRUE(box->isHidden());
    combo->ToggleTree();
    EXPECT_FALSE(box->isHidden());
    EXPECT_FALSE(tree->isHidden());
    ASSERT_TRUE(tree->SelectFolder(root_));
    emit tree->clicked(tree->currentIndex());
    EXPECT_EQ(list->Path(), root_);
    EXPECT_EQ(combo->currentText(), root_);
    QFocusEvent out(QEvent::FocusOut);
    QApplication::sendEvent(tree, &out);
    EXPECT_TRUE(box->isHidden());
    EXPECT_TRUE(tree->isHidden());
}

TEST_F(FileDialogsTest, FolderDialogTakesTheFolderShownAndMakesNewFolders) {
    TSaveDialogFrm save;
    save.show();
    TQVShellListView* list = save.List();
    ASSERT_TRUE(list->SetPath(root_ + "/sub"));
    ASSERT_TRUE(ShowsItems(list, {}));

    save.btnNewFolderClick();
    EXPECT_TRUE(QFileInfo(root_ + "/sub/New Folder").isDir());
    EXPECT_TRUE(WaitUntil([&] { return list->CurrentView()->findChild<QLineEdit*>() != nullptr; }));
    EXPECT_EQ(list->SelectedCaption(), "New Folder");
    // A second one does not fail on the taken name.
    save.btnNewFolderClick();
    EXPECT_TRUE(QFileInfo(root_ + "/sub/New Folder (2)").isDir());

    Find<QPushButton>(&save, "btnOK")->click();
    EXPECT_EQ(save.result(), QDialog::Accepted);
    EXPECT_EQ(save.Folder(), root_ + "/sub");

    TSaveDialogFrm cancelled;
    cancelled.show();
    Find<QPushButton>(&cancelled, "btnCancel")->click();
    EXPECT_EQ(cancelled.result(), QDialog::Rejected);
    EXPECT_TRUE(cancelled.Folder().isEmpty());
}

// What is typed in the folder box is where files go, by Return or by Save: an existing folder
// (also one whose name begins like the folder shown), a new folder in an existing one (made), a
// path relative to the folder shown. A file, or a folder in a missing one, is an error, and the
// dialog stays with the text as typed.
TEST_F(FileDialogsTest, FolderDialogTakesWhatIsTyped) {
    QDir().mkpath(root_ + "/dl-dir");
    QDir().mkpath(root_ + "/dl-dir2");
    struct Case {
        const char* what;
        QString typed;
        bool byReturn;
        bool toBox;     // the key sent to the box rather than to its edit
        QString folder; // empty: refused
        QString error;
    } const cases[] = {
        {"a sibling beside the folder shown", root_ + "/dl-dir2", true, false, root_ + "/dl-dir2", {}},
        {"the same by Save", root_ + "/dl-dir2/", false, false, root_ + "/dl-dir2", {}},
        {"a new folder", root_ + "/dl-dir3", true, false, root_ + "/dl-dir3", {}},
        {"a new folder, the key sent to the box", root_ + "/dl-dir4", true, true, root_ + "/dl-dir4", {}},
        {"relative to the folder shown", "../sub", true, false, root_ + "/sub", {}},
        {"the folder shown", root_ + "/dl-dir", true, false, root_ + "/dl-dir", {}},
        {"a file", root_ + "/a.png", true, false, {}, root_ + "/a.png is not a folder."},
        {"in a missing folder",
         root_ + "/none/x",
         true,
         true,
         {},
         "The folder " + root_ + "/none does not exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSaveDialogFrm save;
        save.show();
        ASSERT_TRUE(save.List()->SetPath(root_ + "/dl-dir"));
        auto* combo = Find<TQVbsSkinComboBox>(&save, "ComboboxPath");
        combo->setEditText(c.typed);
        QString error;
        if (!c.error.isEmpty())
            WhenModalShows([&](QWidget* modal) {
                error = modal->findChild<QLabel*>("Message")->text();
                modal->close();
            });
        if (c.byReturn)
            PressReturn(c.toBox ? static_cast<QWidget*>(combo) : combo->lineEdit());
        else
            Find<QPushButton>(&save, "btnOK")->click();
        if (c.folder.isEmpty()) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(save.result(), 0);
            EXPECT_TRUE(save.isVisible());
            EXPECT_EQ(combo->currentText(), c.typed);
        } else {
            EXPECT_EQ(save.result(), QDialog::Accepted);
            EXPECT_EQ(save.Folder(), c.folder);
            EXPECT_TRUE(QFileInfo(c.folder).isDir());
        }
    }
}

TEST_F(FileDialogsTest, SaveAsProposesNamesAndKeepsOKForUsableNames) {
    TSaveAsDialogFrm saveAs;
    saveAs.show();
    TQVShellListView* list = saveAs.List();
    ASSERT_TRUE(list->SetPath(root_));
    ASSERT_TRUE(ShowsItems(list, {"sub", "a.png", "b.txt", "c.JPG", "noext", "report.doc"}));
    auto* ok = Find<QPushButton>(&saveAs, "btnOK");
    auto* name = Find<QComboBox>(&saveAs, "comboFilename");
    EXPECT_FALSE(ok->isEnabled());
    saveAs.btnOKClick();
    EXPECT_EQ(saveAs.result(), 0);

    ASSERT_TRUE(list->SelectItem("report.doc"));
    EXPECT_EQ(name->currentText(), "report");
    EXPECT_TRUE(ok->isEnabled());
    // A folder proposes nothing.
    ASSERT_TRUE(list->SelectItem("sub"));
    EXPECT_EQ(name->currentText(), "report");
    ASSERT_TRUE(list->SelectItem("noext"));
    EXPECT_EQ(name->currentText(), "noext");

    for (const char* bad : {"", "no such folder/b", "a/b", ".", ".."}) {
        name->setEditText(bad);
        EXPECT_FALSE(ok->isEnabled()) << bad;
        PressReturn(name->lineEdit());
        EXPECT_EQ(saveAs.result(), 0) << bad;
    }
    name->setEditText("chat of today");
    EXPECT_TRUE(ok->isEnabled());
    PressReturn(name->lineEdit());
    EXPECT_EQ(saveAs.result(), QDialog::Accepted);
    EXPECT_EQ(saveAs.FileName(), root_ + "/chat of today");
}

TEST_F(FileDialogsTest, ViewMenuSwitchesViewsAndThumbnails) {
    TOpenDialogFrm open;
    TQVShellListView* list = open.List();
    ASSERT_TRUE(list->SetPath(root_));
    ASSERT_TRUE(ShowsItems(list, {"sub", "a.png", "b.txt", "c.JPG", "noext", "report.doc"}));
    auto* menu = Find<QMenu>(&open, "menuView");
    QStringList captions;
    for (QAction* action : menu->actions())
        captions << action->text();
    ASSERT_EQ(captions, (QStringList{"Large Icons", "Details", "Thumbnails"}));

    menu->actions()[1]->trigger();
    EXPECT_EQ(list->ViewStyle(), TQVShellListView::TViewStyle::Report);
    menu->actions()[2]->trigger();
    EXPECT_TRUE(list->Thumbnails());
    EXPECT_EQ(list->ViewStyle(), TQVShellListView::TViewStyle::Icon);
    // A picture shows its own content, scaled into the thumbnail square; it is read on a worker
    // and arrives a little later.
    ASSERT_TRUE(list->SelectItem("a.png"));
    const QModelIndex index = list->CurrentView()->currentIndex();
    QImage thumb;
    ASSERT_TRUE(WaitUntil([&] {
        thumb = index.data(Qt::DecorationRole).value<QIcon>().pixmap(QSize(96, 96)).toImage();
        return thumb.size() == QSize(96, 48);
    }));
    EXPECT_EQ(thumb.size(), QSize(96, 48));
    EXPECT_EQ(thumb.pixelColor(48, 24), QColor(Qt::red));
    menu->actions()[0]->trigger();
    EXPECT_FALSE(list->Thumbnails());
}

// The tool buttons show a picture and a text; the accept button says what it does; a path can be
// typed into the name box; long names wrap rather than being cut.
TEST_F(FileDialogsTest, ButtonsSayWhatTheyDoAndPathsCanBeTyped) {
    TOpenDialogFrm open;
    TSaveDialogFrm save;
    TSaveAsDialogFrm saveAs;
    for (QDialog* form :
         {static_cast<QDialog*>(&open), static_cast<QDialog*>(&save), static_cast<QDialog*>(&saveAs)}) {
        for (const char* name : {"btnBack", "btnUp", "btnView"}) {
            auto* button = form->findChild<TQVbsSkinButton*>(name);
            if (button == nullptr)
                continue; // the folder dialog has no view menu
            EXPECT_FALSE(button->icon().isNull()) << name;
            EXPECT_FALSE(button->text().isEmpty()) << name;
            EXPECT_FALSE(button->accessibleName().isEmpty()) << name;
        }
    }
    EXPECT_EQ(Find<QPushButton>(&open, "btnOK")->text().remove('&'), "Open");
    EXPECT_EQ(Find<QPushButton>(&saveAs, "btnOK")->text().remove('&'), "Save");
    EXPECT_EQ(Find<QPushButton>(&save, "btnOK")->text().remove('&'), "Save");
    // Back has nowhere to go before the list moved.
    EXPECT_FALSE(Find<TQVbsSkinButton>(&open, "btnBack")->isEnabled());

    TQVShellListView* list = open.List();
    ASSERT_TRUE(list->SetPath(QDir::tempPath()));
    auto* name = Find<QComboBox>(&open, "comboFilename");
    name->setEditText(root_ + "/sub");
    PressReturn(name->lineEdit());
    EXPECT_EQ(list->Path(), root_ + "/sub");
    EXPECT_EQ(open.result(), 0);
    name->setEditText("../report.doc");
    PressReturn(name->lineEdit());
    EXPECT_EQ(open.result(), QDialog::Accepted);
    EXPECT_EQ(open.FilePath(), root_ + "/report.doc");

    saveAs.show();
    ASSERT_TRUE(saveAs.List()->SetPath(root_));
    auto* saveName = Find<QComboBox>(&saveAs, "comboFilename");
    saveName->setEditText("sub");
    PressReturn(saveName->lineEdit());
    EXPECT_EQ(saveAs.List()->Path(), root_ + "/sub");
    EXPECT_EQ(saveAs.result(), 0);
    saveName->setEditText(root_ + "/chat.html");
    PressReturn(saveName->lineEdit());
    EXPECT_EQ(saveAs.result(), QDialog::Accepted);
    EXPECT_EQ(saveAs.FileName(), root_ + "/chat.html");
}

TEST_F(FileDialogsTest, LongNamesAreNotCut) {
    QFile named(root_ + "/Documents of the summer.txt");
    ASSERT_TRUE(named.open(QIODevice::WriteOnly));
    named.close();
    TOpenDialogFrm open;
    open.show();
    TQVShellListView* list = open.List();
    ASSERT_TRUE(list->SetPath(root_));
    ASSERT_TRUE(WaitUntil([&] { return list->Items().contains("Documents of the summer.txt"); }));
    auto* view = qobject_cast<QListView*>(list->CurrentView());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->wordWrap());
    const QFontMetrics metrics(view->font());
    // Each word of a name fits the grid's width, so wrapping shows it whole.
    EXPECT_GE(view->gridSize().width(), metrics.horizontalAdvance("Documents") + 8);
    EXPECT_GE(view->gridSize().height(), view->iconSize().height() + 2 * metrics.lineSpacing());
}

} // namespace
