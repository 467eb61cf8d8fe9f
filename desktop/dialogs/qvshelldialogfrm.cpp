/*
 * Builds the window frame that the file dialogs share and keeps its path combo, folder tree,
 * history and file list in step. Back, Up, the typed path and the tree change folder by calling
 * the list's SetPath or MoveUp; the list then reports the new folder through OnPathChanged, and
 * ShowListPath records the old one for Back and updates the combo. A derived dialog fills the
 * bottom band after construction. AddNameAndTypeRows, if used, must come before the first
 * AddBandButton, because either one gives the band its layout and the shared button box.
 */
#include "desktop/dialogs/qvshelldialogfrm.h"

#include "desktop/controls/qvbsskinbutton.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/qvbsskincombobox.h"
#include "desktop/dialogs/qvshelllistview.h"
#include "desktop/dialogs/qvshelltreeview.h"
#include "desktop/dialogs/skindata.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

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

QFrame* Band(QWidget* parent, const char* name, const QString& skin) {
    auto* band = new QFrame(parent);
    band->setObjectName(QString::fromLatin1(name));
    SetSkinElement(band, skin);
    return band;
}

QFrame* Line(QWidget* parent, const char* name) {
    QFrame* line = Band(parent, name, "qv_line");
    line->setFixedHeight(1);
    return line;
}

// A tool-band button: the theme's picture and its text beside it, so it reads on any band.
TQVbsSkinButton* ToolButton(QWidget* parent, const char* name, const char* skin, const char* icon,
                            const QString& text) {
    auto* button = new TQVbsSkinButton(parent);
    button->setObjectName(QString::fromLatin1(name));
    SetSkinElement(button, QString::fromLatin1(skin));
    button->setIcon(ThemeIcon(QString::fromLatin1(icon)));
    button->setText(text);
    // The "&" marks the shortcut letter in the button text; a tooltip or a screen reader has no
    // use for it, so "&Back" becomes "Back" here.
    button->setToolTip(QString(text).remove('&'));
    button->setAccessibleName(QString(text).remove('&'));
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setAutoRaise(true);
    button->setMinimumSize(46, 24);
    return button;
}

// Upper limit in pixels; PlaceFolderBox uses less when the dialog is low.
constexpr int kFolderBoxHeight = 200;

} // namespace

TQVShellDialogFrm::TQVShellDialogFrm(const TFrameOptions& options, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
    setObjectName(QString::fromLatin1(options.Name));
    setModal(true);

    // Top to bottom in one column; every size comes from the layouts and the fonts, so nothing is
    // cut at a larger scale. The given client size is where the dialog starts.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(Line(this, "Line1"));
    FToolBand = Band(this, "panelTools", "qv_panel_blue");
    FToolBand->setMinimumHeight(kToolBandHeight);
    auto* tools = new QHBoxLayout(FToolBand);
    tools->setContentsMargins(4, 2, 4, 2);
    tools->setSpacing(4);
    column->addWidget(FToolBand);
    FBack = ToolButton(FToolBand, "btnBack", "qv_button_blue_back", "go-previous", tr("&Back"));
    FUp = ToolButton(FToolBand, "btnUp", "qv_button_blue_up", "go-up", tr("&Up"));
    tools->addWidget(FBack);
    tools->addWidget(FUp);
    if (options.ViewMenu) {
        FView = ToolButton(FToolBand, "btnView", "qv_button_blue_view", "view-list-icons", tr("&View"));
        FView->setPopupMode(QToolButton::InstantPopup);
        FViewMenu = new QMenu(FView);
        FViewMenu->setObjectName("menuView");
        FView->setMenu(FViewMenu);
        auto* icons = FViewMenu->addAction(tr("Large Icons"));
        auto* details = FViewMenu->addAction(tr("Details"));
        auto* thumbnails = FViewMenu->addAction(tr("Thumbnails"));
        // Thumbnails go off first, because SetViewStyle picks the icon size from that flag: 32
        // pixels without thumbnails, 96 with them.
        connect(icons, &QAction::triggered, this, [this] {
            FList->SetThumbnails(false);
            FList->SetViewStyle(TQVShellListView::TViewStyle::Icon);
        });
        connect(details, &QAction::triggered, this, [this] {
            FList->SetThumbnails(false);
            FList->SetViewStyle(TQVShellListView::TViewStyle::Report);
        });
        // SetThumbnails(true) switches to the Icon style itself, so this works from Details
        // without a SetViewStyle call.
        connect(thumbnails, &QAction::triggered, this, [this] { FList->SetThumbnails(true); });
        tools->addWidget(FView);
    }

    FList = new TQVShellListView(this);
    FList->setObjectName("listviewExplorer");
    FList->SetFilter(QStringLiteral("*"));
    FList->SetViewStyle(TQVShellListView::TViewStyle::Icon);
    column->addWidget(FList, 1);

    FBottomBand = Band(this, "panelBottom", "qv_panel_olive");
    FBottomBand->setMinimumHeight(options.BottomBandHeight);
    column->addWidget(FBottomBand);
    column->addWidget(Line(this, "Line2"));
    column->addWidget(Line(this, "Line3"));

    connect(FBack, &QToolButton::clicked, this, [this] { GoBack(); });
    connect(FUp, &QToolButton::clicked, this, [this] { FList->MoveUp(); });
    // The list's constructor has already moved to the home folder, before this callback existed,
    // so that move was not reported. The ShowListPath call at the end of this constructor makes up
    // for it.
    FList->OnPathChanged = [this](const QString& path) { ShowListPath(path); };

    // Without the combo, FPathCombo, FFolderBox and FFolderTree stay null; ShowListPath and
    // PlaceFolderBox test for that.
    if (options.PathCombo) {
        FPathCombo = new TQVbsSkinComboBox(FToolBand);
        FPathCombo->setObjectName("ComboboxPath");
        SetSkinElement(FPathCombo, "qv_combobox_blue");
        FPathCombo->setEditable(true);
        FPathCombo->setInsertPolicy(QComboBox::NoInsert);
        FPathCombo->setAccessibleName(tr("Folder"));
        FPathCombo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        tools->addWidget(FPathCombo, 1);
        connect(FPathCombo->lineEdit(), &QLineEdit::returnPressed, this, [this] { PathComboReturn(); });

        // The dropped folder tree lies over the list, under the combo, until it loses the focus.
        FFolderBox = new QScrollArea(this);
        FFolderBox->setObjectName("ScrollBoxFolders");
        FFolderBox->setWidgetResizable(true);
        // Created without a parent; setWidget below hands it to the scroll area, which then owns
        // it.
        FFolderTree = new TQVShellTreeView();
        FFolderTree->setObjectName("DirTreeSelectFolder");
        FFolderScrollBar = new QScrollBar(Qt::Vertical);
        FFolderScrollBar->setObjectName("DirScrollBar");
        FFolderTree->setVerticalScrollBar(FFolderScrollBar);
        FFolderTree->SetRoot(QString::fromLatin1(TQVShellTreeView::kDesktopRoot));
        FFolderBox->setWidget(FFolderTree);
        FFolderBox->hide();
        FFolderTree->hide();
        // Sends the tree's events through eventFilter, which closes the box when the tree loses
        // the focus.
        FFolderTree->installEventFilter(this);
        FPathCombo->SetQVDirectoryTreeView(FFolderTree);
        const auto choose = [this] {
            const QString folder = FFolderTree->SelectedFolder();
            if (folder.isEmpty())
                return;
            FPathCombo->setEditText(folder);
            FList->SetPath(folder); // a folder that cannot be shown leaves the list where it is
        };
        // One click can raise both signals where the platform activates on a single click. The
        // second SetPath then finds the folder already shown and reports nothing, so the history
        // gets no extra entry.
        connect(FFolderTree, &QAbstractItemView::clicked, this, choose);
        connect(FFolderTree, &QAbstractItemView::activated, this, choose);
        FFolderBox->raise();
    } else {
        tools->addStretch();
    }
    // Takes the larger value in each direction: a client size of 400x300 with a minimum hint of
    // 450x250 starts at 450x300.
    resize(options.ClientSize.expandedTo(minimumSizeHint()));
    ShowListPath(FList->Path());
}

// Call it once and before AddBandButton: it sets the layout of the bottom band, and a widget takes
// only one. The vertical button box made at the end is the one AddBandButton then fills.
void TQVShellDialogFrm::AddNameAndTypeRows() {
    auto* row = new QHBoxLayout(FBottomBand);
    row->setContentsMargins(10, 8, 10, 8);
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    row->addLayout(form, 1);
    auto* nameLabel = new QLabel(tr("File &Name:"), FBottomBand);
    nameLabel->setObjectName("lblFileName");
    FFileName = new QComboBox(FBottomBand);
    FFileName->setObjectName("comboFilename");
    FFileName->setEditable(true);
    FFileName->setInsertPolicy(QComboBox::NoInsert);
    FFileName->setAccessibleName(tr("File Name"));
    nameLabel->setBuddy(FFileName);
    form->addRow(nameLabel, FFileName);
    auto* typeLabel = new QLabel(tr("File &Type:"), FBottomBand);
    typeLabel->setObjectName("lblFileType");
    FFileType = new QComboBox(FBottomBand);
    FFileType->setObjectName("comboFileType");
    FFileType->setAccessibleName(tr("File Type"));
    for (const TQVFileType& type : kFileTypes)
        FFileType->addItem(tr(type.Item));
    typeLabel->setBuddy(FFileType);
    form->addRow(typeLabel, FFileType);
    FFileType->setCurrentIndex(0);
    // Connected after the box is filled, so filling it does not touch the filter. Until the user
    // picks a type, the list keeps the "*" set in the constructor, which lets through the same
    // files as row 0.
    connect(FFileType, &QComboBox::currentIndexChanged, this, [this](int index) {
        // A combo box reports -1 when it has no current row, which must not index the table.
        if (index >= 0 && index < kFileTypeCount) {
            FFileTypeIndex = index;
            FList->SetFilter(QString::fromLatin1(kFileTypes[index].Filter));
        }
    });
    FButtons = new QDialogButtonBox(Qt::Vertical, FBottomBand);
    FButtons->setObjectName("buttonBox");
    row->addWidget(FButtons);
}

// The first call makes a horizontal button box if AddNameAndTypeRows has not made a vertical one;
// later calls reuse it. The caller connects the returned button, which the box owns.
QPushButton* TQVShellDialogFrm::AddBandButton(const char* name, const QString& caption,
                                              QDialogButtonBox::ButtonRole role) {
    if (FButtons == nullptr) {
        auto* row = new QHBoxLayout(FBottomBand);
        row->setContentsMargins(10, 6, 10, 6);
        FButtons = new QDialogButtonBox(Qt::Horizontal, FBottomBand);
        FButtons->setObjectName("buttonBox");
        row->addWidget(FButtons);
    }
    auto* button = new QPushButton(caption, FBottomBand);
    button->setObjectName(QString::fromLatin1(name));
    SetSkinElement(button, "qv_button_grey");
    // Push buttons in a dialog are auto-default from the start and become the one Enter presses
    // when they get the focus; this stops that for band buttons.
    button->setAutoDefault(false);
    FButtons->addButton(button, role);
    return button;
}

// The index is stored before the range check, so FileType() returns even a value with no row, and
// the filter then stays as it was. The same holds when the dialog has no type box.
void TQVShellDialogFrm::SetFileType(int index) {
    FFileTypeIndex = index;
    if (FFileType == nullptr || index < 0 || index >= kFileTypeCount)
        return;
    FFileType->setCurrentIndex(index);
    // Set here as well because the box sends no change signal when the index is already current.
    FList->SetFilter(QString::fromLatin1(kFileTypes[index].Filter));
}

// The index becomes -1, since the caller's type is no row of kFileTypes. The filter is applied
// even when there is no type box.
void TQVShellDialogFrm::SetOnlyFileType(const QString& item, const QString& filter) {
    FFileTypeIndex = -1;
    if (FFileType != nullptr) {
        // Without the blocker, adding the item would report row 0, and the handler would set
        // FFileTypeIndex to 0 and the filter to all files.
        const QSignalBlocker blocker(FFileType);
        FFileType->clear();
        FFileType->addItem(item);
        FFileType->setEnabled(false);
    }
    FList->SetFilter(filter);
}

void TQVShellDialogFrm::showEvent(QShowEvent* event) {
    // Centre minus centre gives the top left corner: a screen centre of (960, 520) and a 600x400
    // dialog, whose own centre is (299, 199), give (661, 321).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    QDialog::showEvent(event);
    PlaceFolderBox();
}

void TQVShellDialogFrm::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    PlaceFolderBox();
}

// Runs on show and on resize, because no layout moves the box along with the combo.
void TQVShellDialogFrm::PlaceFolderBox() {
    if (FFolderBox == nullptr)
        return;
    const QPoint under = FPathCombo->mapTo(this, QPoint(0, FPathCombo->height()));
    // The left edge and width follow the combo, the top follows the band. QRect::bottom() is the
    // last row inside the band, hence the + 1. With a 32 pixel band, a dialog 500 high gives the
    // full 200 and one 150 high gives 118; the inner max keeps the height from going negative.
    FFolderBox->setGeometry(under.x(), FToolBand->geometry().bottom() + 1, FPathCombo->width(),
                            std::min(kFolderBoxHeight, std::max(0, height() - FToolBand->height())));
}

bool TQVShellDialogFrm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FFolderTree && event->type() == QEvent::FocusOut)
        HideFolderTree();
    // The event is passed on, not swallowed, so the tree still handles its own loss of focus.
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
    // Empty text, a file or a missing folder fails here, and the combo goes back to the folder the
    // list still shows.
    if (!(QFileInfo(text).isDir() && FList->SetPath(text)))
        FPathCombo->setEditText(FList->Path());
    FList->CurrentView()->setFocus();
}

// Entries that can no longer be opened are dropped on the way. With history A, B, C and C deleted,
// Back skips C, shows B and leaves A.
void TQVShellDialogFrm::GoBack() {
    // Back returns to the folder shown before (not the parent): the list's own history.
    while (!FHistory.isEmpty()) {
        const QString previous = FHistory.takeLast();
        // SetPath calls ShowListPath before it returns; the flag keeps that call from adding the
        // folder being left to the history, which would make Back swing between two folders.
        FGoingBack = true;
        const bool moved = FList->SetPath(previous);
        FGoingBack = false;
        if (moved)
            break;
    }
    // Needed when no entry could be opened: ShowListPath has not run then, and the history is now
    // empty.
    FBack->setEnabled(!FHistory.isEmpty());
}

// FShownPath still holds the previous folder on entry, so it is saved before being overwritten.
// Going from A to B to C leaves history A, B with C shown. The first call finds it empty and saves
// nothing.
void TQVShellDialogFrm::ShowListPath(const QString& path) {
    if (!FGoingBack && !FShownPath.isEmpty() && FShownPath != path)
        FHistory.append(FShownPath);
    FShownPath = path;
    FBack->setEnabled(!FHistory.isEmpty());
    if (FPathCombo == nullptr)
        return;
    // Setting the text again would move the cursor to the end and drop the selection; with the
    // flag on, equal text is left alone.
    if (FCompareBeforeShowingPath && FPathCombo->currentText() == path)
        return;
    FPathCombo->setEditText(path);
}
