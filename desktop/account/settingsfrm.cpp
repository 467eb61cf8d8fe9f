/*
 * Builds the Options dialog in code and moves the user's settings between the stored values and
 * the widgets. The constructor creates the section list, three stacked pages and the buttons, then
 * Show fills the widgets from TSettingsValues::Load. Clicks in the list switch pages; edits stay
 * in the widgets and in picture_ until OK, when Values collects them and Save stores them. Cancel
 * closes the dialog without saving. List rows, stacked pages and the leading entries of kSections
 * share one order, and the toggled handlers must be connected before Show runs, because they
 * enable the proxy fields.
 */
#include "desktop/account/settingsfrm.h"

#include "common/base/debuglog.h"
#include "desktop/account/signuprules.h"
#include "desktop/controls/profilepicture.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/opendialogfrm.h"
#include "desktop/dialogs/qvutils.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The proxy's port: digits only, 1 to 65535, and empty for none (stored as 0: the proxy's address
// alone).
class TPortSpinBox : public QSpinBox {
  public:
    explicit TPortSpinBox(QWidget* parent) : QSpinBox(parent) {
        setRange(0, 65535);
        setButtonSymbols(QAbstractSpinBox::NoButtons);
        setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
    }

  protected:
    // Pairs with valueFromText: 0 is written as an empty text and an empty text is read as 0, so a
    // missing port shows as a blank box.
    QString textFromValue(int value) const override {
        return value == 0 ? QString() : QString::number(value);
    }
    int valueFromText(const QString& text) const override { return text.isEmpty() ? 0 : text.toInt(); }
    QValidator::State validate(QString& text, int&) const override {
        if (text.isEmpty())
            return QValidator::Acceptable;
        bool ok = false;
        const int value = text.toInt(&ok);
        // toInt alone would also take a sign or surrounding spaces, as in "+80", so each character
        // must be an ASCII digit.
        for (const QChar c : text)
            if (c < u'0' || c > u'9')
                return QValidator::Invalid;
        // A number too long for an int leaves ok false and is refused like 70000. Invalid blocks
        // the keystroke itself: after "7000" a further 0 is not taken.
        if (!ok || value > 65535)
            return QValidator::Invalid;
        // A typed "0" may stand while the user goes on to "080", but it does not count as a
        // finished port.
        return value == 0 ? QValidator::Intermediate : QValidator::Acceptable;
    }
};

// One row of the section list. The texts are untranslated source strings that go through Tr before
// they are shown.
struct TSection {
    const char* Title;
    const char* Subtitle;
    int Page;
    bool Selectable;
    const char* Icon; // the theme's name for the section's picture
};
// The first three entries must stay in the order of the stacked pages: SelectPage uses the page
// number as an index here and as a list row, and SectionClicked uses the row as the page number.
constexpr TSection kSections[] = {
    {QT_TRANSLATE_NOOP("TSettingsFrm", "Personal Settings"),
     QT_TRANSLATE_NOOP("TSettingsFrm", "Change your profile"), 0, true, "user-identity"},
    {QT_TRANSLATE_NOOP("TSettingsFrm", "General"),
     QT_TRANSLATE_NOOP("TSettingsFrm", "Change how Quorvel works"), 1, true, "preferences-system"},
    {QT_TRANSLATE_NOOP("TSettingsFrm", "Network"),
     QT_TRANSLATE_NOOP("TSettingsFrm", "Change the network settings"), 2, true, "network-wired"},
    {QT_TRANSLATE_NOOP("TSettingsFrm", "Security"),
     QT_TRANSLATE_NOOP("TSettingsFrm", "Change your security info"), 4, false, "security-high"},
};

// The table above is constant, so its texts are only marked for translation there and looked up
// here at run time. The context must equal the one in the marks, or no translation is found.
QString Tr(const char* text) {
    return QCoreApplication::translate("TSettingsFrm", text);
}
constexpr int kProfileMax = 128; // the about text
// Upper bound for SelectPage; it has to match the number of tabsheets the constructor adds.
constexpr int kPageCount = 3;

// The numbering starts at Qt::UserRole so that it does not collide with Qt's own roles.
// BuildSections writes these values for the delegate and the click handler to read.
enum TItemRole { RolePage = Qt::UserRole, RoleSelectable, RoleTitle, RoleSubtitle };

// Paints a section over its whole cell: the focused selectable row highlighted, the others on the
// list's base, the section's picture, the bold title and the subtitle below it. Colours come from
// the palette so a dark look stays readable; sizes from the fonts.
class TSectionDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // A text 100 pixels wide asks for 8 + 24 + 8 + 100 + 16 = 156 pixels. With a title 20 high and
    // a subtitle 14 high the height is max(40, 50) = 50; the first value keeps room for the
    // picture when the fonts are small.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QFontMetrics title(TitleFont(option.font));
        const QFontMetrics subtitle(SubtitleFont(option.font));
        const int textWidth = std::max(title.horizontalAdvance(index.data(RoleTitle).toString()),
                                       subtitle.horizontalAdvance(index.data(RoleSubtitle).toString()));
        const int height = std::max(kIcon + 2 * kMargin, title.height() + subtitle.height() + 2 * kMargin);
        return {kMargin + kIcon + kMargin + textWidth + 2 * kMargin, height};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selectable = index.data(RoleSelectable).toBool();
        const bool focused = selectable && option.state.testFlag(QStyle::State_Selected);
        const QPalette& palette = option.palette;
        const QRect cell = option.rect;
        painter->save();
        painter->fillRect(cell, focused ? palette.highlight() : palette.base());
        painter->setPen(palette.color(QPalette::Midlight));
        // An outline one pixel wide is drawn one pixel beyond the rectangle's width and height, so
        // the rectangle is shrunk to keep the right and bottom lines inside the cell.
        painter->drawRect(cell.adjusted(0, 0, -1, -1));
        const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
        const QRect iconRect(cell.left() + kMargin, cell.top() + (cell.height() - kIcon) / 2, kIcon, kIcon);
        icon.paint(painter, iconRect, Qt::AlignCenter, selectable ? QIcon::Normal : QIcon::Disabled);
        const QColor text = !selectable ? palette.color(QPalette::Disabled, QPalette::Text)
                            : focused   ? palette.color(QPalette::HighlightedText)
                                        : palette.color(QPalette::Text);
        const QFont title = TitleFont(option.font);
        const QFont subtitle = SubtitleFont(option.font);
        // QRect::right() is the last pixel inside the picture, so the text starts 8 + 23 + 8 = 39
        // pixels from the cell's left edge, within the width sizeHint reserved.
        const int left = iconRect.right() + kMargin;
        painter->setPen(text);
        painter->setFont(title);
        const QFontMetrics titleMetrics(title);
        // Centres both lines as one block: in a cell 50 high, lines of 20 and 14 leave 16 over, so
        // the block starts 8 below the top.
        const int top =
            cell.top() + (cell.height() - titleMetrics.height() - QFontMetrics(subtitle).height()) / 2;
        // drawText with a point takes the baseline, not the top of the line, hence the added
        // ascent here and for the subtitle.
        painter->drawText(QPoint(left, top + titleMetrics.ascent()), index.data(RoleTitle).toString());
        painter->setFont(subtitle);
        painter->drawText(QPoint(left, top + titleMetrics.height() + QFontMetrics(subtitle).ascent()),
                          index.data(RoleSubtitle).toString());
        painter->restore();
    }

  private:
    static constexpr int kIcon = 24;
    static constexpr int kMargin = 8;
    // The font is a copy, so the option's own font stays as it is. From 10 points the title gets
    // 12 and the subtitle 9. sizeHint and paint must both use these two functions, or the measured
    // size no longer fits the drawn text.
    static QFont TitleFont(QFont font) {
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.2);
        return font;
    }
    static QFont SubtitleFont(QFont font) {
        font.setPointSizeF(font.pointSizeF() * 0.9);
        return font;
    }
};

} // namespace

TSettingsFrm::TSettingsFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("SettingsFrm");
    setWindowTitle(tr("Options"));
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
    // The order here fixes the page numbers: the builders below fetch their pages as widget(0) to
    // widget(2).
    for (const char* name : {"tabsheetProfile", "tabsheetOSSettings", "tabsheetMyAccount"}) {
        auto* page = new QWidget(pagecontrolMain);
        page->setObjectName(name);
        pagecontrolMain->addWidget(page);
    }
    BuildSections();
    BuildProfile(pagecontrolMain->widget(0));
    BuildGeneral(pagecontrolMain->widget(1));
    BuildNetwork(pagecontrolMain->widget(2));

    // The platform's order and default button.
    auto* buttons = new QDialogButtonBox(this);
    buttons->setObjectName("buttonBox");
    right->addWidget(buttons);
    auto* btnApply = new QPushButton(tr("&OK"), this);
    btnApply->setObjectName("btnApply");
    btnApply->setDefault(true);
    auto* btnCancel = new QPushButton(tr("&Cancel"), this);
    btnCancel->setObjectName("btnCancel");
    buttons->addButton(btnApply, QDialogButtonBox::AcceptRole);
    buttons->addButton(btnCancel, QDialogButtonBox::RejectRole);
    connect(btnApply, &QPushButton::clicked, this, [this] { btnApplyClick(); });
    connect(btnCancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });

    // If loading throws, the failure is logged and the dialog still opens, with whatever the
    // widgets hold at that point.
    try {
        Show(TSettingsValues::Load());
    } catch (const std::exception& e) {
        LogException("TSettingsFrm.FormCreate", e);
    }
    SelectPage(0);
}

void TSettingsFrm::BuildSections() {
    for (const TSection& section : kSections) {
        // The delegate paints from the roles set below, not from this combined text.
        auto* item =
            new QListWidgetItem(QString("%1\n%2").arg(Tr(section.Title), Tr(section.Subtitle)), osOptions);
        item->setData(RoleSubtitle, Tr(section.Subtitle));
        item->setData(RolePage, section.Page);
        item->setData(RoleSelectable, section.Selectable);
        item->setData(RoleTitle, Tr(section.Title));
        item->setIcon(ThemeIcon(QString::fromLatin1(section.Icon)));
        // Leaving out the selectable flag keeps the row from ever being highlighted. It stays
        // enabled, so SectionClicked has to turn its clicks away.
        if (!section.Selectable)
            item->setFlags(Qt::ItemIsEnabled);
    }
    osOptions->setItemDelegate(new TSectionDelegate(osOptions));
    // As wide as its widest section, from the fonts: no section text is cut.
    osOptions->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The column's hint comes from the delegate's sizeHint over the existing rows, so this must
    // follow both the loop and setItemDelegate. The frame takes its width on both sides.
    osOptions->setMinimumWidth(osOptions->sizeHintForColumn(0) + 2 * osOptions->frameWidth() + 4);
    osOptions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    connect(osOptions, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { SectionClicked(item); });
}

void TSettingsFrm::BuildProfile(QWidget* page) {
    auto* form = new QFormLayout(page);
    // Makes one labelled line of the form. The event filter sends the field's key presses through
    // this dialog's eventFilter, which reads the maximum length set here.
    auto edit = [this, page, form](const char* name, const char* caption, int maxLength) {
        auto* e = new QLineEdit(page);
        e->setObjectName(name);
        e->setMaxLength(maxLength);
        e->installEventFilter(this);
        e->setAccessibleName(tr(caption));
        form->addRow(tr(caption), e); // the row's label is the field's buddy
        return e;
    };
    EditQuorvelID = edit("EditQuorvelID", "Quorvel ID", 80);
    // The id is for display only, but Values still reads it back from this field, so it has to
    // stay filled for saving.
    EditQuorvelID->setReadOnly(true);
    EditQuorvelID->setEnabled(false);
    editName = edit("editName", "Nickname", TSignupLimits::kNickname);
    editCity = edit("editCity", "City", 64);
    editCountry = edit("editCountry", "Country", 64);
    memoAboutMe = new QPlainTextEdit(page);
    memoAboutMe->setObjectName("memoAboutMe");
    memoAboutMe->installEventFilter(this);
    // Pasted or dropped text passes no key filter: the text is held to its maximum here too.
    connect(memoAboutMe, &QPlainTextEdit::textChanged, this, [this] { LimitAboutMe(); });
    memoAboutMe->setAccessibleName(tr("About me"));
    form->addRow(tr("About me"), memoAboutMe);
    imageProfile = new QLabel(page);
    imageProfile->setObjectName("imageProfile");
    imageProfile->setFixedSize(96, 96);
    auto* btnChangePicture = new QPushButton(tr("Change ..."), page);
    btnChangePicture->setObjectName("btnChangePicture");
    form->addRow(imageProfile, btnChangePicture);
    connect(btnChangePicture, &QPushButton::clicked, this, [this] {
        TOpenDialogFrm dialog(this);
        dialog.LockFileType(true);
        // A cancelled dialog leaves the picture as it was.
        if (dialog.exec() == QDialog::Accepted)
            ChangePicture(dialog.FilePath().toStdString());
    });
}

void TSettingsFrm::BuildGeneral(QWidget* page) {
    auto* layout = new QVBoxLayout(page);
    // Despite their names these are check boxes, so each can be on or off independently of the
    // others.
    auto box = [page, layout](const char* name, const char* caption) {
        auto* b = new QCheckBox(tr(caption), page);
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

void TSettingsFrm::BuildNetwork(QWidget* page) {
    auto* layout = new QFormLayout(page);
    radioProxyServer = new QCheckBox(tr("I use a proxy server"), page);
    radioProxyServer->setObjectName("radioProxyServer");
    layout->addRow(radioProxyServer);
    auto edit = [page, layout](const char* name, const char* caption) {
        auto* e = new QLineEdit(page);
        e->setObjectName(name);
        // The fields start disabled because an unchecked box sends no toggled signal until it
        // changes; nothing else would disable them at the start.
        e->setEnabled(false);
        e->setAccessibleName(tr(caption));
        layout->addRow(tr(caption), e);
        return e;
    };
    editProxyAddress = edit("editProxyAddress", "Address");
    editProxyPort = new TPortSpinBox(page);
    editProxyPort->setObjectName("editProxyPort");
    editProxyPort->setEnabled(false);
    editProxyPort->setAccessibleName(tr("Port"));
    // As wide as the largest port, not as the page.
    editProxyPort->setMaximumWidth(editProxyPort->sizeHint().width() +
                                   editProxyPort->fontMetrics().horizontalAdvance(QStringLiteral("0")) * 2);
    layout->addRow(tr("Port"), editProxyPort);
    radioProxyLogin = new QCheckBox(tr("My proxy server requires me to login"), page);
    radioProxyLogin->setObjectName("radioProxyLogin");
    radioProxyLogin->setEnabled(false);
    layout->addRow(radioProxyLogin);
    editProxyUsername = edit("editProxyUsername", "User name");
    editProxyPassword = edit("editProxyPassword", "Password");
    editProxyPassword->setEchoMode(QLineEdit::Password);
    connect(radioProxyServer, &QCheckBox::toggled, this, [this](bool on) { ProxyServerToggled(on); });
    connect(radioProxyLogin, &QCheckBox::toggled, this, [this](bool on) { ProxyLoginToggled(on); });
}

// Fills the widgets from the values. Checking a box here fires its toggled handler just as a click
// would.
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
    // The picture is kept apart from the label because Values returns this bitmap, not the pixmap
    // on display.
    picture_ = v.Picture;
    imageProfile->setPixmap(QPixmap::fromImage(BitmapToImage(picture_)));

    // Without a proxy the address and port stay blank, the same state ProxyServerToggled leaves
    // when the box is switched off. Otherwise checking the box enables the fields before they are
    // filled.
    if (v.UseProxy) {
        radioProxyServer->setChecked(true);
        editProxyAddress->setText(QString::fromStdString(v.ProxyAddress));
        editProxyPort->setValue(ProxyPortValue(v.ProxyPort));
    }
    if (v.ProxyLogin) {
        radioProxyLogin->setEnabled(true);
        radioProxyLogin->setChecked(true);
        editProxyUsername->setText(QString::fromStdString(v.ProxyUser));
        editProxyPassword->setText(QString::fromStdString(v.ProxyPassword));
    }
}

// Cuts the about text to its first 128 characters and beeps. For a text of 150 with the cursor at
// 140, the cursor ends at 128; a cursor at 50 stays at 50. Text loaded by Show passes through here
// too.
void TSettingsFrm::LimitAboutMe() {
    const QString text = memoAboutMe->toPlainText();
    if (text.size() <= kProfileMax)
        return;
    QTextCursor cursor = memoAboutMe->textCursor();
    // Taken before the text is replaced, since setPlainText puts the cursor back at the start.
    const int position = std::min(cursor.position(), kProfileMax);
    // This emits textChanged and so enters this method again; the text now fits, and the inner
    // call returns at the length check.
    memoAboutMe->setPlainText(text.left(kProfileMax));
    cursor = memoAboutMe->textCursor();
    cursor.setPosition(position);
    memoAboutMe->setTextCursor(cursor);
    QApplication::beep();
}

// Switches page, title and list row together. A number outside 0 to 2 is ignored and changes
// nothing.
void TSettingsFrm::SelectPage(int page) {
    if (page < 0 || page >= kPageCount)
        return;
    pagecontrolMain->setCurrentIndex(page);
    labelTitle->setText(Tr(kSections[page].Title));
    // Setting the row from code does not emit itemClicked, so SectionClicked is not called in
    // turn.
    osOptions->setCurrentRow(page);
}

int TSettingsFrm::CurrentPage() const {
    return pagecontrolMain->currentIndex();
}

void TSettingsFrm::SectionClicked(QListWidgetItem* item) {
    if (!item->data(RoleSelectable).toBool())
        return;
    labelTitle->setText(item->data(RoleTitle).toString());
    // The row serves as the page number, which holds because selectable sections come first in
    // kSections, in page order.
    pagecontrolMain->setCurrentIndex(osOptions->row(item));
}

// Switching the proxy off also erases everything that depends on it, so Values then returns an
// empty address, port, user name and password. Switching it on enables the log-in box, but the
// user name and password wait for that box to be checked.
void TSettingsFrm::ProxyServerToggled(bool on) {
    editProxyAddress->setEnabled(on);
    editProxyPort->setEnabled(on);
    radioProxyLogin->setEnabled(on);
    if (!on) {
        editProxyAddress->clear();
        editProxyPort->setValue(0);
        editProxyUsername->clear();
        editProxyPassword->clear();
        // Runs ProxyLoginToggled only if the box was checked; the lines around it give the same
        // result when it was not.
        radioProxyLogin->setChecked(false);
        editProxyUsername->setEnabled(false);
        editProxyPassword->setEnabled(false);
    }
}

// Unchecking discards the typed user name and password; checking the box again starts with empty
// fields.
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
        // If this throws, the assignment does not happen: the former picture stays in picture_ and
        // on the label, and the user sees the error's text. A new picture is stored only with OK.
        picture_ = ProfileThumbnail(path);
    } catch (const std::exception& e) {
        LogException("TSettingsFrm.btnChangePictureClick", e);
        ShowInfoMessage(e.what());
        return;
    }
    imageProfile->setPixmap(QPixmap::fromImage(BitmapToImage(picture_)));
}

// The reverse of Show: gathers the current state of the widgets, disabled ones included, and
// changes nothing.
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
    // Port 0 means none and becomes an empty string rather than "0"; 8080 becomes "8080".
    v.ProxyPort = editProxyPort->value() == 0 ? std::string() : std::to_string(editProxyPort->value());
    v.ProxyLogin = radioProxyLogin->isChecked();
    v.ProxyUser = editProxyUsername->text().toStdString();
    v.ProxyPassword = editProxyPassword->text().toStdString();
    return v;
}

// The dialog closes as accepted only after Save has returned. If it throws, the message is shown
// and the dialog stays open with the user's entries, so OK can be pressed again.
void TSettingsFrm::btnApplyClick() {
    try {
        Values().Save();
    } catch (const std::exception& e) {
        LogException("TSettingsFrm.btnApplyClick", e);
        ShowInfoMessage(e.what());
        return;
    }
    done(QDialog::Accepted);
}

// Checks each typed character in the profile fields before the widget gets it. Returning true
// swallows the key, false lets the widget handle it.
bool TSettingsFrm::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // Keys that produce no text, deletions and Ctrl shortcuts pass unchecked, so a full field can
    // still be edited. Text pasted with Ctrl+V is held by the line edit's own maximum or by
    // LimitAboutMe.
    if (key->text().isEmpty() || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete ||
        key->modifiers().testFlag(Qt::ControlModifier))
        return false;
    // Converting to UCS-4 gives one whole code point even for a character stored as two UTF-16
    // units; value(0) gives 0 if there is none.
    const char32_t c = key->text().toUcs4().value(0);
    int length = 0;
    int maxLength = kProfileMax;
    if (auto* edit = qobject_cast<QLineEdit*>(watched)) {
        // Typing replaces the selection, so selected characters do not count: a full field of 64
        // with 10 selected counts as 54 and still takes a key.
        length = edit->text().size() - edit->selectedText().size();
        maxLength = edit->maxLength();
    } else if (watched == memoAboutMe) {
        length = memoAboutMe->toPlainText().size();
    }
    if (!KeyAccepted(TKeyClass::Text, c, length, maxLength)) {
        QApplication::beep();
        return true;
    }
    return false;
}
