/*
 * Edits the user's settings in a dialog with a section list on the left and a stack of pages on
 * the right. The constructor builds the pages, loads the stored values and copies them into the
 * controls with Show. From then on the controls and picture_ hold the only working copy; nothing
 * is saved until OK, when Values() collects them and Save() writes them. Toggle handlers keep the
 * proxy fields consistent with their check boxes, and an event filter refuses unsuitable keys
 * before the edits see them.
 */
#include "desktop/settingsfrm.h"

#include "common/debuglog.h"
#include "desktop/opendialogfrm.h"
#include "desktop/profilepicture.h"
#include "desktop/qvutils.h"
#include "desktop/signuprules.h"

#include <QApplication>
#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

struct TSection {
    const char* Title;
    const char* Subtitle;
    int Page;
    bool Selectable;
};
// The position in this table is also the row in the list, and SelectPage and SectionClicked use it
// as the page index. Selectable sections must therefore come first, in the order of the pages.
constexpr TSection kSections[] = {
    {"Personal Settings", "Change your profile", 0, true},
    {"General", "Change how Quorvel works", 1, true},
    {"Network", "Change the network settings", 2, true},
    {"Security", "Change your security info", 4, false},
};
constexpr int kProfileMax = 128; // the about text
// Must match the number of pages the constructor adds to the stack; SelectPage checks its argument
// against it.
constexpr int kPageCount = 3;

// Custom data starts at Qt::UserRole so that it does not collide with the roles Qt uses itself.
enum TItemRole { RolePage = Qt::UserRole, RoleSelectable, RoleTitle, RoleSubtitle };

// Paints a section over its whole cell: the focused selectable row in green, the others light, a
// white frame, a marker where the section's icon goes, the bold title and the subtitle below it.
class TSectionDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The fixed cell height matches the fixed offsets used in paint().
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {180, 42}; }

    // Draws everything itself and does not call the base class, so the item's own text and colours
    // are not painted here. The painter is shared with the view, hence the save and restore around
    // the changes.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selectable = index.data(RoleSelectable).toBool();
        // A section that cannot be selected is never painted as focused, whatever state the view
        // reports.
        const bool focused = selectable && option.state.testFlag(QStyle::State_Selected);
        const QRect cell = option.rect;
        painter->save();
        painter->fillRect(cell, focused ? QColor(203, 212, 65) : QColor(240, 240, 232));
        painter->setPen(Qt::white);
        // An outline one pixel wide reaches one pixel beyond its rectangle on the right and
        // bottom, so the rectangle is shrunk to stay inside the cell.
        painter->drawRect(cell.adjusted(0, 0, -1, -1));
        const QColor text = selectable ? QColor(26, 26, 26) : QColor(200, 200, 200);
        painter->fillRect(QRect(cell.topLeft() + QPoint(8, 8), QSize(24, 24)),
                          focused ? text : text.lighter(150));
        QFont title("Arial", 12);
        title.setBold(true);
        painter->setFont(title);
        painter->setPen(text);
        const QFontMetrics titleMetrics(title);
        // drawText takes the baseline, so the ascent is added to put the top of the title 5 pixels
        // below the cell's edge.
        painter->drawText(cell.topLeft() + QPoint(40, 5 + titleMetrics.ascent()),
                          index.data(RoleTitle).toString());
        QFont subtitle("Arial", 8);
        subtitle.setBold(true);
        painter->setFont(subtitle);
        painter->drawText(cell.topLeft() + QPoint(40, 20 + QFontMetrics(subtitle).ascent()),
                          index.data(RoleSubtitle).toString());
        painter->restore();
    }
};

} // namespace

TSettingsFrm::TSettingsFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("SettingsFrm");
    setWindowTitle("Options");
    auto* main = new QHBoxLayout(this);
    osOptions = new QListWidget(this);
    osOptions->setObjectName("osOptions");
    main->addWidget(osOptions);
    auto* right = new QVBoxLayout;
    main->addLayout(right);
    labelTitle = new QLabel(this);
    labelTitle->setObjectName("labelTitle");
    right->addWidget(labelTitle);
    pagecontrolMain = new QStackedWidget(this);
    pagecontrolMain->setObjectName("pagecontrolMain");
    right->addWidget(pagecontrolMain);
    // The order gives each page its index, which the Build calls below and the section table rely
    // on.
    for (const char* name : {"tabsheetProfile", "tabsheetOSSettings", "tabsheetMyAccount"}) {
        auto* page = new QWidget(pagecontrolMain);
        page->setObjectName(name);
        pagecontrolMain->addWidget(page);
    }
    BuildSections();
    BuildProfile(pagecontrolMain->widget(0));
    BuildGeneral(pagecontrolMain->widget(1));
    BuildNetwork(pagecontrolMain->widget(2));

    auto* buttons = new QHBoxLayout;
    right->addLayout(buttons);
    auto* btnApply = new QPushButton("&OK", this);
    btnApply->setObjectName("btnApply");
    auto* btnCancel = new QPushButton("&Cancel", this);
    btnCancel->setObjectName("btnCancel");
    buttons->addStretch();
    buttons->addWidget(btnApply);
    buttons->addWidget(btnCancel);
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    // The controls and their handlers must exist by now, since Show fills them and counts on the
    // toggle signals. If loading fails, the error is logged and the dialog opens with the controls
    // as they were built.
    try {
        Show(TSettingsValues::Load());
    } catch (const std::exception& e) {
        WriteLog("Exception in TSettingsFrm.FormCreate " + std::string(e.what()));
    }
    SelectPage(0);
}

void TSettingsFrm::BuildSections() {
    for (const TSection& section : kSections) {
        auto* item = new QListWidgetItem(QString("%1\n%2").arg(section.Title, section.Subtitle), osOptions);
        item->setData(RoleSubtitle, QString(section.Subtitle));
        item->setData(RolePage, section.Page);
        item->setData(RoleSelectable, section.Selectable);
        item->setData(RoleTitle, QString(section.Title));
        item->setForeground(section.Selectable ? QColor(26, 26, 26) : QColor(200, 200, 200));
        item->setBackground(QColor(240, 240, 232));
        // Taking away the selectable flag keeps the row from being highlighted. It stays enabled,
        // so clicks on it are still reported and SectionClicked has to turn them away.
        if (!section.Selectable)
            item->setFlags(Qt::ItemIsEnabled);
    }
    // The list does not take ownership of a delegate; making the list its parent is what frees it.
    osOptions->setItemDelegate(new TSectionDelegate(osOptions));
    connect(osOptions, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { SectionClicked(item); });
}

// Builds page 0. The line edits and the memo share the dialog's event filter, which limits what
// can be typed.
void TSettingsFrm::BuildProfile(QWidget* page) {
    auto* form = new QFormLayout(page);
    auto edit = [this, page, form](const char* name, const char* caption, int maxLength) {
        auto* e = new QLineEdit(page);
        e->setObjectName(name);
        e->setMaxLength(maxLength);
        e->installEventFilter(this);
        form->addRow(caption, e);
        return e;
    };
    EditQuorvelID = edit("EditQuorvelID", "Quorvel ID", 80);
    // The ID is for display only, though Values() still reads it back so that the saved settings
    // carry it.
    EditQuorvelID->setReadOnly(true);
    EditQuorvelID->setEnabled(false);
    editName = edit("editName", "Nickname", TSignupLimits::kNickname);
    editCity = edit("editCity", "City", 64);
    editCountry = edit("editCountry", "Country", 64);
    // A plain text edit has no maximum length of its own, so the event filter applies kProfileMax
    // to typed keys.
    memoAboutMe = new QPlainTextEdit(page);
    memoAboutMe->setObjectName("memoAboutMe");
    memoAboutMe->installEventFilter(this);
    form->addRow("About me", memoAboutMe);
    imageProfile = new QLabel(page);
    imageProfile->setObjectName("imageProfile");
    imageProfile->setFixedSize(96, 96);
    auto* btnChangePicture = new QPushButton("Change ...", page);
    btnChangePicture->setObjectName("btnChangePicture");
    form->addRow(imageProfile, btnChangePicture);
    connect(btnChangePicture, &QPushButton::clicked, this, [this] {
        // A cancelled dialog leaves the current picture alone.
        TOpenDialogFrm dialog(this);
        dialog.LockFileType(true);
        if (dialog.exec() == QDialog::Accepted)
            ChangePicture(dialog.FilePath().toStdString());
    });
}

// Builds page 1. The boxes have no handlers: their state has no effect until Values() reads it on
// OK.
void TSettingsFrm::BuildGeneral(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    auto box = [page, layout](const char* name, const char* caption) {
        auto* b = new QCheckBox(caption, page);
        b->setObjectName(name);
        layout->addWidget(b);
        return b;
    };
    radioAutoLogin = box("radioAutoLogin", "Log me in automatically when Quorvel starts.");
    radioMuteAudio = box("radioMuteAudio", "Mute all sound effects.");
    radioDisableAlerts = box("radioDisableAlerts", "Disable notification messages.");
    radioStartMinimised = box("radioStartMinimised", "Start Quorvel minimised in the system tray.");
    radioShareContacts = box("radioShareContacts", "Share my contacts with my friends.");
    radioRunAtStartup = box("radioRunAtStartup", "Automatically start Quorvel at system startup.");
    radioShareProfile = box("radioShareProfile", "Allow my profile to be shared.");
    layout->addStretch();
}

// Builds page 2. The fields start disabled and are opened by the two check boxes: the proxy box
// opens the address, the port and the login box, and the login box opens the name and password.
void TSettingsFrm::BuildNetwork(QWidget* page) {
    auto* layout = new QFormLayout(page);
    radioProxyServer = new QCheckBox("I use a proxy server", page);
    radioProxyServer->setObjectName("radioProxyServer");
    layout->addRow(radioProxyServer);
    auto edit = [page, layout](const char* name, const char* caption) {
        auto* e = new QLineEdit(page);
        e->setObjectName(name);
        e->setEnabled(false);
        layout->addRow(caption, e);
        return e;
    };
    editProxyAddress = edit("editProxyAddress", "Address");
    editProxyPort = edit("editProxyPort", "Port");
    // Only the port needs the key filter here, to keep it to digits.
    editProxyPort->installEventFilter(this);
    radioProxyLogin = new QCheckBox("My proxy server requires me to login", page);
    radioProxyLogin->setObjectName("radioProxyLogin");
    radioProxyLogin->setEnabled(false);
    layout->addRow(radioProxyLogin);
    editProxyUsername = edit("editProxyUsername", "User name");
    editProxyPassword = edit("editProxyPassword", "Password");
    editProxyPassword->setEchoMode(QLineEdit::Password);
    // Connected before the constructor calls Show, so checking a box from stored values also
    // enables the fields that depend on it.
    connect(radioProxyServer, &QCheckBox::toggled, this, [this](bool on) { ProxyServerToggled(on); });
    connect(radioProxyLogin, &QCheckBox::toggled, this, [this](bool on) { ProxyLoginToggled(on); });
}

void TSettingsFrm::Show(const TSettingsValues& v) {
    radioAutoLogin->setChecked(v.AutoLogin);
    radioDisableAlerts->setChecked(v.DisableAlerts);
    radioMuteAudio->setChecked(v.MuteAudio);
    radioRunAtStartup->setChecked(v.RunAtStartup);
    radioStartMinimised->setChecked(v.StartMinimised);
    radioShareContacts->setChecked(v.ShareContacts);
    radioShareProfile->setChecked(v.ShareProfile);

    EditQuorvelID->setText(QString::fromStdString(v.UserId));
    editName->setText(QString::fromStdString(v.Nickname));
    editCity->setText(QString::fromStdString(v.City));
    editCountry->setText(QString::fromStdString(v.Country));
    memoAboutMe->setPlainText(QString::fromStdString(v.About));
    // picture_ is the value that gets saved; the label only shows an image made from it.
    picture_ = v.Picture;
    imageProfile->setPixmap(QPixmap::fromImage(BitmapToImage(picture_)));

    // Only switches the proxy on. It relies on the freshly built state, in which the box is clear
    // and the fields are empty and disabled.
    if (v.UseProxy) {
        radioProxyServer->setChecked(true);
        editProxyAddress->setText(QString::fromStdString(v.ProxyAddress));
        editProxyPort->setText(QString::fromStdString(v.ProxyPort));
    }
    if (v.ProxyLogin) {
        // Enabled explicitly, because the proxy handler that normally does this has not run when
        // UseProxy is off.
        radioProxyLogin->setEnabled(true);
        radioProxyLogin->setChecked(true);
        editProxyUsername->setText(QString::fromStdString(v.ProxyUser));
        editProxyPassword->setText(QString::fromStdString(v.ProxyPassword));
    }
}

// Ignores a page outside 0 to kPageCount - 1. Title, page and row are all set here, because
// changing the row from code does not raise the click signal that SectionClicked answers.
void TSettingsFrm::SelectPage(int page) {
    if (page < 0 || page >= kPageCount)
        return;
    pagecontrolMain->setCurrentIndex(page);
    labelTitle->setText(kSections[page].Title);
    osOptions->setCurrentRow(page);
}

int TSettingsFrm::CurrentPage() const {
    return pagecontrolMain->currentIndex();
}

void TSettingsFrm::SectionClicked(QListWidgetItem* item) {
    if (!item->data(RoleSelectable).toBool())
        return;
    labelTitle->setText(item->data(RoleTitle).toString());
    // The row doubles as the page index, which holds because selectable sections head the table in
    // page order.
    pagecontrolMain->setCurrentIndex(osOptions->row(item));
}

void TSettingsFrm::ProxyServerToggled(bool on) {
    editProxyAddress->setEnabled(on);
    editProxyPort->setEnabled(on);
    radioProxyLogin->setEnabled(on);
    // Switching the proxy off discards what was entered, so switching it on again starts with
    // empty fields.
    if (!on) {
        editProxyAddress->clear();
        editProxyPort->clear();
        editProxyUsername->clear();
        editProxyPassword->clear();
        radioProxyLogin->setChecked(false);
        // Disabled explicitly, because clearing a login box that was not checked sends no signal
        // and ProxyLoginToggled would not run.
        editProxyUsername->setEnabled(false);
        editProxyPassword->setEnabled(false);
    }
}

// Unchecking the login box also erases the name and password, so they do not remain in Values().
void TSettingsFrm::ProxyLoginToggled(bool on) {
    editProxyUsername->setEnabled(on);
    editProxyPassword->setEnabled(on);
    if (!on) {
        editProxyUsername->clear();
        editProxyPassword->clear();
    }
}

void TSettingsFrm::ChangePicture(const std::string& path) {
    try {
        // Assigned only once the thumbnail has been made. If that throws, the old picture stays
        // both in picture_ and on the page, and the user sees the message.
        picture_ = ProfileThumbnail(path);
    } catch (const std::exception& e) {
        WriteLog("Exception in TSettingsFrm.btnChangePictureClick " + std::string(e.what()));
        ShowInfoMessage(e.what());
        return;
    }
    imageProfile->setPixmap(QPixmap::fromImage(BitmapToImage(picture_)));
}

// The counterpart of Show: it reads the controls as they stand and changes nothing. A setting
// added to one of the two has to be added to the other, or it is lost on saving.
TSettingsValues TSettingsFrm::Values() const {
    TSettingsValues v;
    v.UserId = EditQuorvelID->text().toStdString();
    v.Nickname = editName->text().toStdString();
    v.City = editCity->text().toStdString();
    v.Country = editCountry->text().toStdString();
    v.About = memoAboutMe->toPlainText().toStdString();
    v.Picture = picture_;
    v.AutoLogin = radioAutoLogin->isChecked();
    v.MuteAudio = radioMuteAudio->isChecked();
    v.DisableAlerts = radioDisableAlerts->isChecked();
    v.StartMinimised = radioStartMinimised->isChecked();
    v.ShareContacts = radioShareContacts->isChecked();
    v.RunAtStartup = radioRunAtStartup->isChecked();
    v.ShareProfile = radioShareProfile->isChecked();
    v.UseProxy = radioProxyServer->isChecked();
    v.ProxyAddress = editProxyAddress->text().toStdString();
    v.ProxyPort = editProxyPort->text().toStdString();
    v.ProxyLogin = radioProxyLogin->isChecked();
    v.ProxyUser = editProxyUsername->text().toStdString();
    v.ProxyPassword = editProxyPassword->text().toStdString();
    return v;
}

void TSettingsFrm::btnApplyClick() {
    try {
        // If saving fails, the message is shown and the dialog stays open with the entries intact,
        // so the user can correct them or cancel.
        Values().Save();
    } catch (const std::exception& e) {
        WriteLog("Exception in TSettingsFrm.btnApplyClick " + std::string(e.what()));
        ShowInfoMessage(e.what());
        return;
    }
    done(QDialog::Accepted);
}

// Returning true swallows a key, returning false lets the watched edit handle it. Events other
// than key presses go to the base class.
bool TSettingsFrm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys without text, such as the arrows, the two deleting keys and Ctrl shortcuts are let
    // through unchecked, so editing still works in a full field.
    if (key->text().isEmpty() || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete ||
        key->modifiers().testFlag(Qt::ControlModifier))
        return false;
    // Read as a full code point, so a character stored as two UTF-16 units is judged as one.
    const char32_t c = key->text().toUcs4().value(0);
    if (watched == editProxyPort)
        return !KeyAccepted(TKeyClass::Digits, c, 0, 1); // dropped silently
    int length = 0;
    int maxLength = kProfileMax;
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
        // A typed key replaces the selection, so selected characters do not count: 64 characters
        // with 4 selected count as 60 and leave room.
        length = edit->text().size() - edit->selectedText().size();
        maxLength = edit->maxLength();
    } else if (watched == memoAboutMe) {
        length = memoAboutMe->toPlainText().size();
    }
    if (!KeyAccepted(TKeyClass::Text, c, length, maxLength)) {
        // The beep tells the user that the key was refused, either for its character or because
        // the field is full.
        QApplication::beep();
        return true;
    }
    return false;
}
