/*
 * Lays out the common frame of the file and folder dialogs: a tool band on top, a shell list in
 * the middle and a bottom band that derived dialogs fill. The options decide the size and whether
 * a view menu and a path combo with a drop-down folder tree are made. The list holds the current
 * folder; the combo, the tree and the tool buttons act on it, and its OnPathChanged callback
 * brings the new path back into the combo. Derived constructors call AddNameAndTypeRows and
 * AddBandButton once this constructor has made the bottom band.
 */
#include "desktop/qvshelldialogfrm.h"

#include "desktop/qvbsskinbutton.h"
#include "desktop/qvbsskincombobox.h"
#include "desktop/qvshelllistview.h"
#include "desktop/qvshelltreeview.h"
#include "desktop/skindata.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

// An entry's position is its index in the type combo and the value of FFileTypeIndex, so
// reordering the table changes what stored indexes mean. A filter starts with a label in
// parentheses, followed by the patterns, separated by semicolons.
const TQVFileType kFileTypes[kFileTypeCount] = {
    {"All Files (*.*)", "(*.*);*.*"},
    {"Images", "(Images);*.bmp;*.eps;*.gif;*.jpg;*.pcx;*.pdd;*.pict;*.png;*.psd;*.tif;*.tiff"},
    {"Documents",
     "(Documents);*.ans;*.doc;*.dot;*.dyn;*.htm;*.html;*.ind;*.indd;*.mdb;*.mde;*.mpp;*.pdf;*.pps;"
     "*.ppt;*.qxd;*.rtf;*.vcs;*.rtf;*.vcs;*.txt;*.wpd;*.xls"},
    {"Audio", "(Audio);*.aac;*.aif;*.mid;*.mp2;*.mp3;*.ogg;*.qt;*.ram;*.ra;*.sng;*.wav;*.wma"},
    {"Video", "(Video);*.avi;*.mov;*.mpg;*.mpeg;*.ogm;*.wmv"},
    {"Archives",
     "(Archive);*.ace;*.arc;*.arj;*.bh;*.cab;*.gz;*.jar;*.lha;*.lzh;*.rar;*.tar;*.tgz;*.uue;*.war;*.xxe;"
     "*.z;*.zip;*.zoo"},
};

namespace {

QFrame* Band(QWidget* parent, const char* name, const QString& skin, const QRect& bounds) {
    auto* band = new QFrame(parent);
    band->setObjectName(QString::fromLatin1(name));
    SetSkinElement(band, skin);
    band->setGeometry(bounds);
    return band;
}

// Buttons are 46 wide and placed 50 apart (4, 54, 104), which leaves a gap of 4 between them.
TQVbsSkinButton* ToolButton(QWidget* parent, const char* name, const char* skin, int left) {
    auto* button = new TQVbsSkinButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    SetSkinElement(button, QString::fromLatin1(skin));
    button->setGeometry(left, 4, 46, 24);
    return button;
}

constexpr int kFolderBoxHeight = 200;

} // namespace

TQVShellDialogFrm::TQVShellDialogFrm(const TFrameOptions& options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QString::fromLatin1(options.Name));
    setModal(true);
    const int width = options.ClientSize.width();
    const int height = options.ClientSize.height();
    setFixedSize(options.ClientSize);

    int top = 0;
    Band(this, "Line1", "qv_line", QRect(0, top, width, 1));
    top += 1;
    QFrame* toolBand = Band(this, "panelTools", "qv_panel_blue", QRect(0, top, width, kToolBandHeight));
    FBack = ToolButton(toolBand, "btnBack", "qv_button_blue_back", 4);
    FUp = ToolButton(toolBand, "btnUp", "qv_button_blue_up", 54);
    // The combo starts where the view button would be, or one step further right, at 154, when
    // that button exists.
    int comboLeft = 104;
    if (options.ViewMenu) {
        FView = ToolButton(toolBand, "btnView", "qv_button_blue_view", 104);
        FView->setPopupMode(QToolButton::InstantPopup);
        FViewMenu = new QMenu(FView);
        FViewMenu->setObjectName("menuView");
        FView->setMenu(FViewMenu);
        auto* icons = FViewMenu->addAction("Large Icons");
        auto* details = FViewMenu->addAction("Details");
        auto* thumbnails = FViewMenu->addAction("Thumbnails");
        connect(icons, &QAction::triggered, this, [this] {
            // Thumbnails are a switch apart from the view style, so both other entries have to
            // turn them off first.
            FList->SetThumbnails(false);
            FList->SetViewStyle(TQVShellListView::TViewStyle::Icon);
        });
        connect(details, &QAction::triggered, this, [this] {
            FList->SetThumbnails(false);
            FList->SetViewStyle(TQVShellListView::TViewStyle::Report);
        });
        connect(thumbnails, &QAction::triggered, this, [this] { FList->SetThumbnails(true); });
        comboLeft = 154;
    }
    const int listTop = top + kToolBandHeight;
    top = listTop;

    // The list takes what the bands leave over; the 2 stands for the two one-pixel lines under the
    // bottom band.
    const int listHeight = height - listTop - options.BottomBandHeight - 2;
    FList = new TQVShellListView(this);
    FList->setObjectName("listviewExplorer");
    FList->setGeometry(0, listTop, width, listHeight);
    FList->SetFilter(QStringLiteral("*"));
    FList->SetViewStyle(TQVShellListView::TViewStyle::Icon);
    top += listHeight;

    FBottomBand = Band(this, "panelBottom", "qv_panel_olive", QRect(0, top, width, options.BottomBandHeight));
    top += options.BottomBandHeight;
    Band(this, "Line2", "qv_line", QRect(0, top, width, 1));
    Band(this, "Line3", "qv_line", QRect(0, top + 1, width, 1));

    connect(FBack, &QToolButton::clicked, this, [this] { FList->MoveUp(); });
    connect(FUp, &QToolButton::clicked, this, [this] { FList->MoveUp(); });
    // Set after the list's first setup, so the starting path is shown by the explicit call at the
    // end of the constructor.
    FList->OnPathChanged = [this](const QString& path) { ShowListPath(path); };

    if (options.PathCombo) {
        FPathCombo = new TQVbsSkinComboBox(toolBand);
        FPathCombo->setObjectName("ComboboxPath");
        SetSkinElement(FPathCombo, "qv_combobox_blue");
        FPathCombo->setEditable(true);
        FPathCombo->setInsertPolicy(QComboBox::NoInsert);
        // Leaves 6 pixels on the right: a dialog 532 wide with the combo at 104 gives 422, which
        // ends at 526.
        FPathCombo->setGeometry(comboLeft, 5, width - comboLeft - 6, 22);
        connect(FPathCombo->lineEdit(), &QLineEdit::returnPressed, this, [this] { PathComboReturn(); });

        // The dropped folder tree lies over the list, under the combo, until it loses the focus.
        FFolderBox = new QScrollArea(this);
        FFolderBox->setObjectName("ScrollBoxFolders");
        FFolderBox->setWidgetResizable(true);
        FFolderBox->setGeometry(comboLeft, listTop, FPathCombo->width(), kFolderBoxHeight);
        FFolderTree = new TQVShellTreeView();
        FFolderTree->setObjectName("DirTreeSelectFolder");
        FFolderScrollBar = new QScrollBar(Qt::Vertical);
        FFolderScrollBar->setObjectName("DirScrollBar");
        // The tree takes ownership of the bar, which is made separately so that it can carry its
        // own object name.
        FFolderTree->setVerticalScrollBar(FFolderScrollBar);
        FFolderTree->SetRoot(QString::fromLatin1(TQVShellTreeView::kDesktopRoot));
        FFolderBox->setWidget(FFolderTree);
        // Both the box and the tree start hidden, and HideFolderTree hides both again.
        FFolderBox->hide();
        FFolderTree->hide();
        // The filter is how the dialog learns that the tree has lost the focus and must close.
        FFolderTree->installEventFilter(this);
        FPathCombo->SetQVDirectoryTreeView(FFolderTree);
        // Shared by a click and by activation, so mouse and keyboard choose a folder in the same
        // way. No selection changes nothing.
        const auto choose = [this] {
            const QString folder = FFolderTree->SelectedFolder();
            if (folder.isEmpty())
                return;
            FPathCombo->setEditText(folder);
            FList->SetPath(folder); // a folder that cannot be shown leaves the list where it is
        };
        connect(FFolderTree, &QAbstractItemView::clicked, this, choose);
        connect(FFolderTree, &QAbstractItemView::activated, this, choose);
        // The box overlaps its sibling widgets, so it has to be on top of them to be seen when
        // dropped.
        FFolderBox->raise();
    }
    ShowListPath(FList->Path());
}

// Optional part for dialogs that ask for a file name. Without this call FFileType stays null and
// SetFileType only records the index.
void TQVShellDialogFrm::AddNameAndTypeRows() {
    auto* nameLabel = new QLabel("File Name:", FBottomBand);
    nameLabel->setObjectName("lblFileName");
    nameLabel->setGeometry(10, 12, 70, 20);
    FFileName = new QComboBox(FBottomBand);
    FFileName->setObjectName("comboFilename");
    FFileName->setEditable(true);
    FFileName->setInsertPolicy(QComboBox::NoInsert);
    // Leaves room for a column of buttons: in a dialog 473 wide the field is 288 wide and ends at
    // 373, while buttons placed at width() - 90 start at 383.
    FFileName->setGeometry(85, 10, width() - 185, 22);
    auto* typeLabel = new QLabel("File Type:", FBottomBand);
    typeLabel->setObjectName("lblFileType");
    typeLabel->setGeometry(10, 44, 70, 20);
    FFileType = new QComboBox(FBottomBand);
    FFileType->setObjectName("comboFileType");
    for (const TQVFileType& type : kFileTypes)
        FFileType->addItem(QString::fromLatin1(type.Item));
    FFileType->setGeometry(85, 42, width() - 185, 22);
    // Selected before the signal is connected, so the list keeps its "*" filter until a type is
    // changed or SetFileType is called.
    FFileType->setCurrentIndex(0);
    connect(FFileType, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The combo reports -1 when nothing is selected, which must not reach the table.
        if (index >= 0 && index < kFileTypeCount) {
            FFileTypeIndex = index;
            FList->SetFilter(QString::fromLatin1(kFileTypes[index].Filter));
        }
    });
}

QPushButton* TQVShellDialogFrm::AddBandButton(const char* name, const QString& caption, QPoint at,
                                              int buttonWidth) {
    auto* button = new QPushButton(caption, FBottomBand);
    button->setObjectName(QString::fromLatin1(name));
    SetSkinElement(button, "qv_button_grey");
    // With auto-default on, Return typed in one of the edits would also press a button of the
    // dialog.
    button->setAutoDefault(false);
    button->setGeometry(QRect(at, QSize(buttonWidth, 25)));
    return button;
}

void TQVShellDialogFrm::SetFileType(int index) {
    // Recorded before the checks, so the index is kept even without a type combo or when it lies
    // outside the table.
    FFileTypeIndex = index;
    if (FFileType == nullptr || index < 0 || index >= kFileTypeCount)
        return;
    FFileType->setCurrentIndex(index);
    // Set directly as well, because the combo signals only a change: SetFileType(0) on a fresh
    // dialog emits nothing, yet the filter must still move from "*" to the table's entry.
    FList->SetFilter(QString::fromLatin1(kFileTypes[index].Filter));
}

void TQVShellDialogFrm::showEvent(QShowEvent* event) {
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
}

// Only watches: the event still goes on to the tree, which needs it for its own focus handling.
bool TQVShellDialogFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FFolderTree && event->type() == QEvent::FocusOut)
        HideFolderTree();
    return QDialog::eventFilter(watched, event);
}

void TQVShellDialogFrm::HideFolderTree() {
    // The scroll bar is the tree's own and goes with it; hiding the bar itself would leave it
    // hidden when the tree drops again.
    FFolderTree->hide();
    FFolderBox->hide();
}

void TQVShellDialogFrm::PathComboReturn() {
    const QString text = FPathCombo->currentText();
    // SetPath is tried only for an existing folder. If either test fails, the typed text is
    // replaced by the folder the list still shows.
    if (!(QFileInfo(text).isDir() && FList->SetPath(text)))
        FPathCombo->setEditText(FList->Path());
    FList->CurrentView()->setFocus();
}

// Does nothing in dialogs made without a path combo. With FCompareBeforeShowingPath set, equal
// text is left alone, since writing it again would move the cursor and drop a selection.
void TQVShellDialogFrm::ShowListPath(const QString& path) {
    if (FPathCombo == nullptr)
        return;
    if (FCompareBeforeShowingPath && FPathCombo->currentText() == path)
        return;
    FPathCombo->setEditText(path);
}
