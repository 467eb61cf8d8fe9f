/*
 * Runs the sign-up wizard: a stack of six pages that collects an account's data, reserves the
 * chosen ID, registers the account and stores the result in the settings and the profile table.
 * The constructor builds the pages, and the first show starts the registration check, whose answer
 * opens either the welcome page or the already-registered page. Each Next button checks its own
 * page and marks the bad fields before moving on. Calls to the registration service go through
 * RunForWindow in two halves, one that talks to the service and one that updates the window,
 * joined by a shared state object. Widgets are found by object name, so the names given while
 * building are a contract with the rest of the code.
 */
#include "desktop/account/registrationfrm.h"

#include "common/base/debuglog.h"
#include "common/services/registrationlink.h"
#include "common/settings/guisettings.h"
#include "common/settings/transportsettings.h"
#include "desktop/controls/profilepicture.h"
#include "desktop/controls/themeicon.h"
#include "desktop/controls/windowworker.h"
#include "desktop/dialogs/opendialogfrm.h"
#include "desktop/dialogs/qvutils.h"
#include "desktop/dialogs/serviceproblem.h"
#include "desktop/dialogs/skindatamodule.h"
#include "sharing/profiletable.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QToolTip>
#include <QVBoxLayout>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The fallback text for a failed lease or registration call, used when the service check finds
// nothing wrong with the services themselves.
constexpr const char* kNotConnected =
    "You are not connected to the internet.  Please check your internet connection and try again.";
constexpr const char* kIdNotAvailable =
    "The Quorvel ID you have requested is not available.  Please enter a new one and try again.";
// Shown when the service answered the registration call with a refusal; a call that threw gets a
// connection text instead.
constexpr const char* kRegistrationFailed =
    "The registration process has failed but your QuorvelId was reserved.\rPlease check your details and try "
    "again.";
// Names the OK and Cancel buttons in its own wording, so the dialog that shows it has to offer
// those two.
constexpr const char* kNeedsInternet =
    "Quorvel needs to connect to the internet, however, there seems to be a problem. Please\rcheck your "
    "internet connection.\r\rOnce your internet connection is restored, click OK to continue, or Cancel to "
    "exit "
    "Quorvel";
constexpr const char* kConfirmLeave = "Are you sure you want to exit the registration process?";

// What each "?" button says about its field.
QString HelpText(const QString& helpName) {
    // The key is the object name of the help button. The texts are only marked for translation in
    // the table and translated at lookup, so a language installed before the lookup takes effect.
    static const struct {
        const char* Name;
        const char* Text;
    } kHelp[] = {
        {"HelpQuorvelID",
         QT_TRANSLATE_NOOP("TRegistrationFrm",
                           "Your Quorvel ID is the name your friends find you by: at least 6 "
                           "letters, digits or _.")},
        {"HelpPassword1",
         QT_TRANSLATE_NOOP("TRegistrationFrm", "Choose a password of at least 6 letters, digits or _.")},
        {"HelpPassword2", QT_TRANSLATE_NOOP("TRegistrationFrm", "Type the same password again.")},
        {"HelpQuestion",
         QT_TRANSLATE_NOOP("TRegistrationFrm", "The question helps the support helpdesk to know it is you.")},
        {"HelpAnswer", QT_TRANSLATE_NOOP("TRegistrationFrm", "The answer to the question you chose.")},
        {"HelpNickName", QT_TRANSLATE_NOOP("TRegistrationFrm", "The name your friends see in their lists.")},
        {"HelpPhoto",
         QT_TRANSLATE_NOOP("TRegistrationFrm", "Pick one of the pictures, or choose a photo of your own.")},
        {"HelpEmail1",
         QT_TRANSLATE_NOOP("TRegistrationFrm", "Your e-mail address, so friends can find you.")},
        {"HelpEmail2", QT_TRANSLATE_NOOP("TRegistrationFrm", "Type your e-mail address again.")},
        {"HelpFirstName", QT_TRANSLATE_NOOP("TRegistrationFrm", "Your first name.")},
        {"HelpLastName", QT_TRANSLATE_NOOP("TRegistrationFrm", "Your last name.")},
        {"HelpCity", QT_TRANSLATE_NOOP("TRegistrationFrm", "The town or city you live in.")},
        {"HelpCountry", QT_TRANSLATE_NOOP("TRegistrationFrm", "The country you live in.")},
    };
    for (const auto& help : kHelp)
        if (helpName == QLatin1String(help.Name))
            return QCoreApplication::translate("TRegistrationFrm", help.Text);
    // A name missing from the table gives an empty text, so a new help button needs a row above or
    // its tool tip stays blank.
    return {};
}

// Takes a text that is already translated and returns the button the user pressed, as a modal
// result to compare with mrOk and the like.
int Information(const QString& text, TMsgDlgButtons buttons = MsgBtn(TMsgDlgBtn::mbOK)) {
    return GetSkinMessage().MessageDlg(text, TMsgDlgType::mtInformation, buttons, 0);
}

// Chosen for the plain constants above. Without this overload they would convert to QString
// silently and show untranslated.
int Information(const char* text, TMsgDlgButtons buttons = MsgBtn(TMsgDlgBtn::mbOK)) {
    return Information(QCoreApplication::translate("TRegistrationFrm", text), buttons);
}

// After a call to the registration service failed: what the services say is wrong with them when
// they are the reason (not configured, not answering, answering an error), else the window's own
// text about the internet connection. Ends with the given line when the services are the reason.
QString ConnectionFailure(const TServiceCheck& services, const char* connectionText,
                          const QString& ending = {}) {
    // An empty text means that the services are not to blame, which leaves the user's own
    // connection as the likely reason.
    const QString problem = TServiceProblem::Text(services);
    if (problem.isEmpty())
        return QCoreApplication::translate("TRegistrationFrm", connectionText);
    // The ending is set off by a blank line. It is added to the services' text alone, because the
    // connection text may already say which button does what.
    return ending.isEmpty() ? problem : problem + u"\r\r"_s + ending;
}

// A page's fields share one grid, so labels, fields and help buttons line up down the page:
// column 0 the labels, 1 the fields, 2 the help buttons; titles and wide parts span the row.
QGridLayout* Fields(QWidget* page) {
    // The grid is a child of the page's vertical layout, found by the name the constructor gave
    // it. The page must therefore have been made by addPage before anything is added to it.
    return page->layout()->findChild<QGridLayout*>("fields");
}

// Appends one line to the page's grid. Rows are never given a number by the caller, so the order
// of the calls while building is the order on the screen.
void AddRow(QWidget* page, QLabel* label, QWidget* field, QWidget* help) {
    QGridLayout* grid = Fields(page);
    // Read once, before the first widget goes in: adding the label makes the grid grow, and a
    // second reading would put the field one row lower than its label.
    const int row = grid->rowCount();
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    // A field without help leaves column 2 empty, and the columns still line up with the rows
    // around it.
    if (help != nullptr)
        grid->addWidget(help, row, 2);
}

// Takes a new row across all three columns. The default alignment is empty, which lets the widget
// fill the width.
void AddWide(QWidget* page, QWidget* widget, Qt::Alignment alignment = {}) {
    QGridLayout* grid = Fields(page);
    grid->addWidget(widget, grid->rowCount(), 0, 1, 3, alignment);
}

// Makes a bold heading and places it in the grid at once, so it must be called before the fields
// it stands over.
QLabel* Title(QWidget* page, const QString& text) {
    auto* label = new QLabel(text, page);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    AddWide(page, label);
    return label;
}

// The progress report of one wizard step, on a thread of its own that frees itself.
class TRegistrationSetProgressThread : public TFPThread {
  public:
    // The step is copied in, so the thread needs nothing from the wizard and can outlive it.
    explicit TRegistrationSetProgressThread(int step) : step_(step) {}

  protected:
    // Exceptions end here, because one that left a thread's body could bring the program down. A
    // lost report is only logged and the wizard does not hear of it.
    void Execute() override {
        try {
            // The link is made here, not on the wizard's thread: it asks the service for its key.
            TRegistrationLink link;
            link.SetProgress(step_);
        } catch (const std::exception& e) {
            LogException("TRegistrationSetProgressThread.Execute", e);
        }
    }

  private:
    int step_;
};

} // namespace

// Builds all pages before the first show, so the lookups by name made later find their widgets
// whichever page is in front.
TRegistrationFrm::TRegistrationFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("RegistrationFrm");
    setWindowTitle(tr("Quorvel"));
    // Quitting is queued, so the handler that asks for it, and the done() before it, finish before
    // the event loop stops.
    OnEndApplication = [] { QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection); };

    auto* layout = new QVBoxLayout(this);
    PageControlMain = new QStackedWidget(this);
    PageControlMain->setObjectName("PageControlMain");
    layout->addWidget(PageControlMain);
    // Gives a page its name and its empty field grid. The page name also serves to name the
    // footer, and column 1 gets the stretch so that the fields take up the spare width.
    auto addPage = [this](const char* name) {
        auto* page = new QWidget(PageControlMain);
        page->setObjectName(name);
        auto* pageLayout = new QVBoxLayout(page);
        auto* fields = new QGridLayout;
        fields->setObjectName("fields");
        fields->setColumnStretch(1, 1);
        pageLayout->addLayout(fields);
        PageControlMain->addWidget(page);
        return page;
    };
    tabWelcome = addPage("tabWelcome");
    tabNickName = addPage("tabNickName");
    tabDetails = addPage("tabDetails");
    tabRegistering = addPage("tabRegistering");
    tabRegistered = addPage("tabRegistered");
    tabErrorRegistered = addPage("tabErrorRegistered");
    BuildWelcome(tabWelcome);
    BuildNickName(tabNickName);
    BuildDetails(tabDetails);
    BuildRegistering(tabRegistering);
    BuildRegistered(tabRegistered);
    BuildErrorRegistered(tabErrorRegistered);

    // Has to follow BuildNickName: it fills the preview label and switches the seven frames that
    // are made there. It also means that a picture is selected from the beginning.
    SelectStockPicture(1);
    findChild<QLineEdit*>("editQuorvelID")->setText(QString::fromStdString(TGUISettings::GetLoginUserID()));
    // The Welcome page from the start: the registration check at showing may take a while, and
    // its answer moves to the error page when this machine is registered already.
    PageControlMain->setCurrentWidget(tabWelcome);
}

TRegistrationFrm::~TRegistrationFrm() {
    // A window closed while the e-mail confirmation had the focus still gives the clipboard back.
    if (clipboardHeld_)
        RestoreClipboard();
}

// Runs when the confirmation field loses the focus, or from the destructor if that has not
// happened. The flag goes down first, so the saved text is given back once.
void TRegistrationFrm::RestoreClipboard() {
    clipboardHeld_ = false;
    // What another program put on the clipboard meanwhile stays: the text comes back only into
    // the emptiness this window left.
    const QMimeData* held = QApplication::clipboard()->mimeData();
    if (held == nullptr || held->formats().isEmpty())
        QApplication::clipboard()->setText(savedClipboard_);
}

// Makes a labelled line edit with its help button. The field's rules travel with it: the length
// limit is set on the edit, and the kind of keys is stored as a property that the event filter
// reads at each key press.
QLineEdit* TRegistrationFrm::AddEdit(QWidget* page, const QString& name, const QString& label,
                                     const QString& help, int maxLength, TKeyClass keys) {
    auto* caption = new QLabel(label, page);
    auto* edit = new QLineEdit(page);
    edit->setObjectName(name);
    edit->setMaxLength(maxLength);
    edit->setProperty("keyClass", static_cast<int>(keys));
    // Without the filter the key class has no effect, and the e-mail confirmation would not hold
    // back the clipboard.
    edit->installEventFilter(this);
    caption->setBuddy(edit);
    edit->setAccessibleName(label);
    QPushButton* helpButton = nullptr;
    if (!help.isEmpty()) {
        // Drops the four letters of "Help" to name the caption: "HelpEmail1" gives "labelEmail1".
        // Mark derives the same name to colour the caption, so both places must keep to this rule.
        caption->setObjectName("label" + help.mid(4));
        helpButton = AddHelpButton(page, help);
    }
    AddRow(page, caption, edit, helpButton);
    return edit;
}

// Puts the button in the page's footer row by default, or under the fields when inFooter is false.
// The caller connects the click.
QPushButton* TRegistrationFrm::AddButton(QWidget* page, const QString& name, const QString& caption,
                                         bool inFooter) {
    auto* button = new QPushButton(caption, page);
    button->setObjectName(name);
    // Keeps Enter in a text field from pressing a button, which a dialog's push buttons otherwise
    // allow by default.
    button->setAutoDefault(false);
    auto* pageLayout = qobject_cast<QVBoxLayout*>(page->layout());
    if (pageLayout == nullptr)
        return button;
    if (!inFooter) {
        // Under the fields it belongs to, at the fields' left edge, its own size.
        Fields(page)->addWidget(button, Fields(page)->rowCount(), 1, Qt::AlignLeft);
        return button;
    }
    // The page's buttons share one footer row at the bottom right, in the order they are added
    // (Cancel, Back, Next).
    auto* footer = page->findChild<QWidget*>("footer" + page->objectName(), Qt::FindDirectChildrenOnly);
    // Only the first footer button of a page gets here. The stretch added before the footer pushes
    // it to the bottom, and the one inside it pushes the buttons to the right; fields added later
    // still go into the grid above.
    if (footer == nullptr) {
        footer = new QWidget(page);
        footer->setObjectName("footer" + page->objectName());
        auto* footerLayout = new QHBoxLayout(footer);
        footerLayout->setContentsMargins(0, 0, 0, 0);
        footerLayout->addStretch();
        pageLayout->addStretch();
        pageLayout->addWidget(footer);
    }
    footer->layout()->addWidget(button);
    return button;
}

QPushButton* TRegistrationFrm::AddHelpButton(QWidget* row, const QString& name) {
    // A small button with the theme's help picture; it shows its field's help when pressed, and
    // its picture turns to a warning while the field is marked invalid.
    auto* button = new QPushButton(row);
    // This name does double duty: it is the key for the help text, and the name by which Mark
    // finds the button.
    button->setObjectName(name);
    button->setAutoDefault(false);
    button->setFlat(true);
    // Reached with Tab but not focused by a mouse click, so asking for help does not take the
    // cursor out of the field being filled in.
    button->setFocusPolicy(Qt::TabFocus);
    button->setProperty("skin", "os_button_help");
    button->setIcon(ThemeIcon("help-contextual"));
    button->setToolTip(HelpText(name));
    button->setAccessibleName(tr("Help"));
    button->setAccessibleDescription(HelpText(name));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(button, &QPushButton::clicked, this, [this, button] { ShowHelp(button); });
    return button;
}

// Opens the tip under the middle of the button's lower edge, without waiting for the mouse to
// hover, and remembers whose help was shown last.
void TRegistrationFrm::ShowHelp(QPushButton* button) {
    QToolTip::showText(button->mapToGlobal(QPoint(button->width() / 2, button->height())),
                       HelpText(button->objectName()), button);
    shownHelp_ = button->objectName();
}

// The object names must match the later lookups letter for letter, including the small p in
// "editpassword2".
void TRegistrationFrm::BuildWelcome(QWidget* page) {
    Title(page, tr("Welcome To Quorvel"));
    Title(page, tr("Register Your Account"));
    AddEdit(page, "editQuorvelID", tr("Enter An Quorvel ID*"), "HelpQuorvelID", TSignupLimits::kUserId,
            TKeyClass::Id);
    AddEdit(page, "editPassword1", tr("Enter A Password*"), "HelpPassword1", TSignupLimits::kPassword,
            TKeyClass::Id)
        ->setEchoMode(QLineEdit::Password);
    AddEdit(page, "editpassword2", tr("Enter The Password Again*"), "HelpPassword2", TSignupLimits::kPassword,
            TKeyClass::Id)
        ->setEchoMode(QLineEdit::Password);
    Title(page, tr("Choose A Security Question"));
    auto* label = new QLabel(tr("Choose A Question*"), page);
    label->setObjectName("labelQuestion");
    comboQuestion = new QComboBox(page);
    comboQuestion->setObjectName("comboQuestion");
    for (const auto& q : SecurityQuestions())
        comboQuestion->addItem(QString::fromStdString(q));
    label->setBuddy(comboQuestion);
    comboQuestion->setAccessibleName(label->text());
    AddRow(page, label, comboQuestion, AddHelpButton(page, "HelpQuestion"));
    AddEdit(page, "editAnswer", tr("Enter Your Answer*"), "HelpAnswer", TSignupLimits::kAnswer,
            TKeyClass::Text);
    connect(AddButton(page, "btnCancel", tr("Cancel")), &QPushButton::clicked, this, [this] { Leave(); });
    // There is no page before this one. The button is present but disabled, so the footer has the
    // same three places as on the pages that follow.
    AddButton(page, "btnBack1", tr("Back"))->setEnabled(false);
    connect(AddButton(page, "btnGoToNickname", tr("Next")), &QPushButton::clicked, this,
            [this] { btnGoToNicknameClick(); });
}

// Builds the nickname, picture and e-mail page. The large preview must exist before a picture can
// be selected or hovered over.
void TRegistrationFrm::BuildNickName(QWidget* page) {
    Title(page, tr("Choose A Nickname And A Photo"));
    AddEdit(page, "editNickname", tr("Enter Your Nickname*"), "HelpNickName", TSignupLimits::kNickname,
            TKeyClass::Text);
    auto* photoLabel = new QLabel(tr("Your Photo*"), page);
    photoLabel->setObjectName("labelPhoto");
    imageProfile = new QLabel(page);
    imageProfile->setObjectName("imageProfile");
    imageProfile->setFixedSize(96, 96);
    imageProfile->setAccessibleName(photoLabel->text());
    AddRow(page, photoLabel, imageProfile, AddHelpButton(page, "HelpPhoto"));

    auto* stock = new QWidget(page);
    auto* stockLayout = new QHBoxLayout(stock);
    // The numbers 1 to 7 name the panels, frames and images and are passed to StockPicture.
    // ShowSelection uses the same range, so changing the count means changing both loops.
    for (int i = 1; i <= 7; ++i) {
        auto* panel = new QFrame(stock);
        panel->setObjectName(QString("Panel%1").arg(i));
        panel->setFixedSize(56, 56);
        // Marks the widget as part of the picture strip. The event filter tests this property
        // before it looks at line edits.
        panel->setProperty("picture", i);
        // The panel is watched for the mouse entering and leaving, the image for clicks. Moving
        // from the panel onto its own image does not count as leaving, so the preview does not
        // flicker.
        panel->installEventFilter(this);
        auto* bevel = new QFrame(panel);
        bevel->setObjectName(QString("Bevel%1").arg(i));
        bevel->setFrameShape(QFrame::Box);
        bevel->setGeometry(0, 0, 56, 56);
        auto* image = new QLabel(panel);
        image->setObjectName(QString("Image%1").arg(i));
        // The picture is centred in its frame: 4 + 48 + 4 gives the panel's 56. Created after the
        // frame, it lies on top and receives the mouse.
        image->setGeometry(4, 4, 48, 48);
        image->setPixmap(QPixmap::fromImage(StockPicture(i, false)));
        image->setProperty("picture", i);
        image->installEventFilter(this);
        stockLayout->addWidget(panel);
    }
    stockLayout->addStretch();
    Fields(page)->addWidget(stock, Fields(page)->rowCount(), 1);
    connect(AddButton(page, "btnChooseOwnPhoto", tr("Choose My Own Photo"), false), &QPushButton::clicked,
            this, [this] {
                TOpenDialogFrm dialog(this);
                dialog.LockFileType(true);
                if (dialog.exec() == QDialog::Accepted)
                    ChooseOwnPhoto(dialog.FilePath().toStdString());
            });

    Title(page, tr("Help Your Friends To Find You"));
    AddEdit(page, "editEmail1", tr("Enter Your Email Address*"), "HelpEmail1", TSignupLimits::kEmail,
            TKeyClass::Email);
    AddEdit(page, "editEmail2", tr("Confirm Your Email Address*"), "HelpEmail2", TSignupLimits::kEmail,
            TKeyClass::Email);
    connect(AddButton(page, "btnCancel3", tr("Cancel")), &QPushButton::clicked, this, [this] { Leave(); });
    connect(AddButton(page, "btnBackToWelcome", tr("Back")), &QPushButton::clicked, this,
            [this] { ShowPage(tabWelcome); });
    connect(AddButton(page, "btnGoToDetails", tr("Next")), &QPushButton::clicked, this,
            [this] { btnGoToDetailsClick(); });
}

void TRegistrationFrm::BuildDetails(QWidget* page) {
    Title(page, tr("Your Details"));
    AddEdit(page, "editFirstName", tr("Enter Your First Name*"), "HelpFirstName", TSignupLimits::kName,
            TKeyClass::Text);
    AddEdit(page, "editLastName", tr("Enter Your Last Name*"), "HelpLastName", TSignupLimits::kName,
            TKeyClass::Text);
    AddEdit(page, "editCity", tr("Enter Your Town Or City*"), "HelpCity", TSignupLimits::kName,
            TKeyClass::Text);
    auto* label = new QLabel(tr("Enter Your Country*"), page);
    label->setObjectName("labelCountry");
    comboCountry = new QComboBox(page);
    comboCountry->setObjectName("comboCountry");
    // The heading takes index 0, so the countries start at 1. Index 1 in the box is row 0 of
    // CountryRows(), and the registration step subtracts one to match.
    comboCountry->addItem(kCountryTitle);
    for (const auto& country : CountryRows())
        comboCountry->addItem(QString::fromStdString(country.Name));
    comboCountry->setCurrentIndex(0);
    label->setBuddy(comboCountry);
    comboCountry->setAccessibleName(label->text());
    AddRow(page, label, comboCountry, AddHelpButton(page, "HelpCountry"));
    Title(page, tr("All About You"));
    memoAboutYou = new QPlainTextEdit(page);
    memoAboutYou->setObjectName("memoAboutYou");
    memoAboutYou->setAccessibleName(tr("All About You"));
    AddWide(page, memoAboutYou);
    connect(AddButton(page, "btnCancel2", tr("Cancel")), &QPushButton::clicked, this, [this] { Leave(); });
    connect(AddButton(page, "btnBackToNickname", tr("Back")), &QPushButton::clicked, this,
            [this] { ShowPage(tabNickName); });
    connect(AddButton(page, "btnRegistration", tr("Register")), &QPushButton::clicked, this,
            [this] { btnRegistrationClick(); });
}

void TRegistrationFrm::BuildRegistering(QWidget* page) {
    Title(page, tr("Registering ..."));
    Throbber = new QLabel(tr("..."), page);
    Throbber->setObjectName("Throbber");
    AddWide(page, Throbber);
    connect(AddButton(page, "btnCancel5", tr("Cancel")), &QPushButton::clicked, this, [this] { Leave(); });
    // Back and Next stay disabled here: the answer to the registration call moves the wizard on,
    // or back to the details page.
    AddButton(page, "btnBackToFirewall", tr("Back"))->setEnabled(false);
    AddButton(page, "btnGoToRegistered", tr("Next"))->setEnabled(false);
}

// "Login now" closes the wizard with mrOk, while "Login later" takes the same way out as Cancel,
// with its question and the end of the program.
void TRegistrationFrm::BuildRegistered(QWidget* page) {
    Title(page, tr("Registration Successful"));
    AddWide(page, new QLabel(tr("You are now registered. Log in to start sharing!"), page));
    connect(AddButton(page, "btnFinish", tr("Login now")), &QPushButton::clicked, this,
            [this] { btnFinishClick(); });
    connect(AddButton(page, "btnCancel6", tr("Login later")), &QPushButton::clicked, this,
            [this] { Leave(); });
}

// Reached when the settings say that this computer is registered. "Login" closes the wizard with
// mrOk without registering anything.
void TRegistrationFrm::BuildErrorRegistered(QWidget* page) {
    Title(page, tr("Quorvel has already been registered"));
    AddWide(page, new QLabel(tr("Quorvel has already been registered on this computer."), page));
    auto* text =
        new QLabel(tr("If you have forgotton your Quorvel ID, click the button below to contact the support "
                      "helpdesk.  Otherwise, click Next to go to the login screen."),
                   page);
    text->setWordWrap(true);
    AddWide(page, text);
    connect(AddButton(page, "btnGoToSupport", tr("Contact Quorvel support helpdesk"), false),
            &QPushButton::clicked, this, [this] { btnGoToSupportClick(); });
    connect(AddButton(page, "btnCancel4", tr("Cancel")), &QPushButton::clicked, this, [this] { Leave(); });
    AddButton(page, "btnBackToDetails", tr("Back"))->setEnabled(false);
    connect(AddButton(page, "btnGoToRegistering", tr("Login")), &QPushButton::clicked, this,
            [this] { done(mrOk); });
}

QString TRegistrationFrm::CurrentPage() const {
    return PageControlMain->currentWidget()->objectName();
}

// The name must be that of an existing line edit, since the lookup result is used without a test.
// The text comes back as UTF-8.
std::string TRegistrationFrm::Text(const QString& name) const {
    return findChild<QLineEdit*>(name)->text().toStdString();
}

void TRegistrationFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The flag limits the preparation to the first show. Hiding the window and showing it again
    // must not wipe what the user has typed or start a second check.
    if (!checked_) {
        checked_ = true;
        PrepareWelcome();
        CheckRegistered();
    }
}

// Resets the first show to a known state. The ID is cleared with the other fields and then filled
// again from the settings, so the order of those two steps matters.
void TRegistrationFrm::PrepareWelcome() {
    for (const char* name : {"editQuorvelID", "editPassword1", "editpassword2", "editAnswer", "editFirstName",
                             "editLastName", "editCity", "editEmail1"})
        findChild<QLineEdit*>(name)->clear();
    comboQuestion->setCurrentIndex(0);
    findChild<QLineEdit*>("editQuorvelID")->setText(QString::fromStdString(TGUISettings::GetLoginUserID()));
    // Subtracting the window's own centre turns the screen's centre into a top left corner. With
    // 1920 by 1040 available from 0,0 and a window of 600 by 500, 959,519 minus 299,249 gives
    // 660,270.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Shown without its progress report: that follows the check's (steps only rise).
    PageControlMain->setCurrentWidget(tabWelcome);
    findChild<QLineEdit*>("editQuorvelID")->setFocus();
}

// Asks the service whether this computer is registered. It calls itself again when the user
// chooses to retry, so it must be able to run from the start more than once.
void TRegistrationFrm::CheckRegistered() {
    checking_ = true;
    // Keeps the user from reserving an ID while the check is still out. AfterRegistrationCheck
    // enables the button again; a retry leaves it disabled.
    findChild<QPushButton*>("btnGoToNickname")->setEnabled(false);
    struct TState {
        bool failed = false;
        bool registered = false;
        TServiceCheck services;
    };
    // Shared by both halves, because this method's own variables are gone by the time the answer
    // arrives. The first half fills it and the second reads it.
    auto state = std::make_shared<TState>();
    RunForWindow(
        this, "TRegistrationFrm.FormShow",
        [state] {
            try {
                TRegistrationLink link;
                state->registered = link.IsRegistered();
            } catch (const std::exception& e) {
                LogException("TRegistrationFrm.FormShow", e);
                state->failed = true;
                // Whether the services themselves are the reason, so the user is not sent to
                // check a connection that works.
                state->services = CheckServices();
            }
        },
        [this, state] {
            // Without any address of the services nobody can answer, and trying again changes
            // nothing: the wizard goes on, and its first call says so on the page it is made from.
            const bool unconfigured = state->failed &&
                                      state->services.State == TServiceCheck::TState::NotConfigured &&
                                      state->services.Address.empty();
            // All three conditions are needed to skip the dialog: NotConfigured with an address
            // present still counts as a failure and offers a retry.
            if (state->failed && !unconfigured) {
                const QString text = ConnectionFailure(
                    state->services, kNeedsInternet, tr("Click OK to try again, or Cancel to exit Quorvel."));
                if (Information(text, MsgBtn(TMsgDlgBtn::mbOK) | MsgBtn(TMsgDlgBtn::mbCancel)) == mrOk) {
                    // Starts a fresh check with a new state object. The return below keeps this
                    // failed one from continuing to AfterRegistrationCheck.
                    CheckRegistered();
                } else {
                    done(mrCancel);
                    OnEndApplication();
                }
                return;
            }
            if (state->registered) {
                // The order matters: loading after the flag is set could overwrite it, and saving
                // before would leave it out. If saving fails the flag still holds in memory, which
                // is what AfterRegistrationCheck goes by.
                TGUISettings::Load();
                TGUISettings::SetLoginRegistered(true);
                try {
                    TGUISettings::Save();
                } catch (const std::exception& e) {
                    LogException("TRegistrationFrm.FormShow", e);
                }
            }
            AfterRegistrationCheck();
        });
}

// Decides by the settings and not by the service's answer alone. A registration recorded there
// earlier leads to the already-registered page even if the service could not be asked.
void TRegistrationFrm::AfterRegistrationCheck() {
    checking_ = false;
    findChild<QPushButton*>("btnGoToNickname")->setEnabled(true);
    // Must come before ShowPage, which reports step 3 for the welcome page; since steps only rise,
    // a 2 sent after it would be dropped.
    ReportProgress(2);
    activateWindow();
    raise();
    if (TGUISettings::GetLoginRegistered()) {
        ShowPage(tabErrorRegistered);
    } else {
        // What was typed meanwhile stays.
        ShowPage(tabWelcome);
        // Leaves the cursor alone if the user is already in a field of this page. With no focus at
        // all the test fails too, and the ID field gets it.
        if (!tabWelcome->isAncestorOf(QApplication::focusWidget()))
            findChild<QLineEdit*>("editQuorvelID")->setFocus();
    }
}

// Pages move through here so that the progress report goes with them. The registering, registered
// and already-registered pages have no step number and report nothing.
void TRegistrationFrm::ShowPage(QWidget* page) {
    PageControlMain->setCurrentWidget(page);
    if (page == tabWelcome)
        ReportProgress(3);
    else if (page == tabNickName)
        ReportProgress(4);
    else if (page == tabDetails)
        ReportProgress(5);
}

void TRegistrationFrm::ReportProgress(int step) {
    // Going Back shows a page again without a new report: from the nickname page, step 4, to the
    // welcome page, step 3, no thread is started. The thread object frees itself, so no pointer to
    // it may be kept.
    if (progress_.Advance(step))
        (new TRegistrationSetProgressThread(step))->Resume();
}

// Shows a field as valid or invalid through its help button and its caption. Both are found from
// the help name, and either may be missing, in which case that half is skipped.
void TRegistrationFrm::Mark(const QString& helpName, bool valid) {
    if (auto* button = findChild<QPushButton*>(helpName)) {
        button->setProperty("skin", valid ? "os_button_help" : "os_button_warning");
        button->setIcon(ThemeIcon(valid ? "help-contextual" : "dialog-warning"));
        // A style sheet does not notice a changed property by itself. Unpolishing and polishing
        // again makes it apply the rules for the new skin value.
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    if (auto* label = findChild<QLabel*>("label" + helpName.mid(4))) {
        QFont font = label->font();
        font.setItalic(!valid);
        label->setFont(font);
        // Valid: the palette's own text colour (black in a light look, readable in a dark one).
        QPalette palette = label->parentWidget()->palette();
        if (!valid)
            palette.setColor(QPalette::WindowText, QColor(206, 0, 0));
        label->setPalette(palette);
    }
}

// Checks the page locally first, then tries to reserve the ID. All fields are marked before the
// early return, so the user sees every problem of the page at once.
void TRegistrationFrm::btnGoToNicknameClick() {
    const std::string id = Text("editQuorvelID");
    const TWelcomeCheck check =
        CheckWelcomePage(id, Text("editPassword1"), Text("editpassword2"), Text("editAnswer"));
    Mark("HelpQuorvelID", check.UserId);
    Mark("HelpPassword1", check.Password1);
    Mark("HelpPassword2", check.Password2);
    Mark("HelpAnswer", check.Answer);
    if (!check.Ok())
        return;

    auto* next = findChild<QPushButton*>("btnGoToNickname");
    // A second click while the call is running would start a second reservation. The button comes
    // back as soon as the answer arrives, whatever it is.
    next->setEnabled(false);
    struct TState {
        bool failed = false;
        int lease = 0;
        TServiceCheck services;
    };
    auto state = std::make_shared<TState>();
    // Read here and passed by value, together with the ID, so the service half touches neither the
    // settings nor the widgets.
    const int leaseId = TGUISettings::GetLoginLeaseID();
    RunForWindow(
        this, "TRegistrationFrm.btnGoToNicknameClick",
        [state, id, leaseId] {
            try {
                TRegistrationLink link;
                state->lease = link.LeaseName(id, leaseId);
            } catch (const std::exception& e) {
                LogException("TRegistrationFrm.btnGoToNicknameClick", e);
                state->failed = true;
                // Asked in the same half as the failed call, since it may have to wait for the
                // services too, and the window should stay responsive.
                state->services = CheckServices();
            }
        },
        [this, state, id, next] {
            next->setEnabled(true);
            if (state->failed) {
                Mark("HelpQuorvelID", false);
                Information(ConnectionFailure(state->services, kNotConnected));
                return;
            }
            // Stores the ID that was sent, not what the field holds now, because it can be edited
            // while the call is out. A lease of 0 is stored as well, so the next attempt starts
            // without the old one.
            TGUISettings::SetLoginUserID(id);
            TGUISettings::SetLoginLeaseID(state->lease);
            // Zero means that the service refused the name. This is an answer and not a failure,
            // so it gets the text about choosing another ID.
            if (state->lease != 0) {
                Mark("HelpQuorvelID", true);
                ShowPage(tabNickName);
                findChild<QLineEdit*>("editNickname")->setFocus();
            } else {
                Mark("HelpQuorvelID", false);
                Information(kIdNotAvailable);
            }
        });
}

// Needs no service call, so the page changes at once. The picture check passes as soon as an image
// is selected, which the constructor has already seen to.
void TRegistrationFrm::btnGoToDetailsClick() {
    const TNicknameCheck check = CheckNicknamePage(!currentPicture_.isNull(), Text("editEmail1"),
                                                   Text("editEmail2"), Text("editNickname"));
    Mark("HelpPhoto", check.Photo);
    Mark("HelpEmail1", check.Email1);
    Mark("HelpEmail2", check.Email2);
    Mark("HelpNickName", check.Nickname);
    if (!check.Ok())
        return;
    ShowPage(tabDetails);
    findChild<QLineEdit*>("editFirstName")->setFocus();
}

// Sends the account to the service and, on success, records it on this computer. The registering
// page is in front meanwhile, so the fields cannot be edited between sending them and storing
// them.
void TRegistrationFrm::btnRegistrationClick() {
    const TDetailsCheck check = CheckDetailsPage(Text("editFirstName"), Text("editLastName"),
                                                 Text("editCity"), comboCountry->currentIndex());
    Mark("HelpFirstName", check.FirstName);
    Mark("HelpLastName", check.LastName);
    Mark("HelpCity", check.City);
    Mark("HelpCountry", check.Country);
    if (!check.Ok())
        return;
    ShowPage(tabRegistering);

    // Relies on the check above turning down index 0, the heading, which would give row -1. The
    // first country, index 1, gives row 0.
    const TCountryRow& country = CountryRows()[comboCountry->currentIndex() - 1];
    TSignupDetails details;
    details.UserId = Text("editQuorvelID");
    details.Password = Text("editpassword2");
    details.Question = comboQuestion->currentText().toStdString();
    details.Answer = Text("editAnswer");
    details.FirstName = Text("editFirstName");
    details.LastName = Text("editLastName");
    details.Email = Text("editEmail1");
    details.CountryCode = country.Code;
    // Built from the fields before the call starts, so the service half receives finished text and
    // reads no widget.
    const std::string document = BuildUserDocument(details);

    struct TState {
        bool failed = false;
        bool registered = false;
        TServiceCheck services;
    };
    auto state = std::make_shared<TState>();
    RunForWindow(
        this, "TRegistrationFrm.btnRegistrationClick",
        [state, document] {
            try {
                TRegistrationLink link;
                // There are three outcomes: true is registered, false is a refusal by the service,
                // and an exception is a call that failed. An exception skips the assignment and
                // leaves registered false.
                state->registered = link.Register(document);
            } catch (const std::exception& e) {
                LogException("TRegistrationFrm.btnRegistrationClick", e);
                state->failed = true;
                state->services = CheckServices();
            }
        },
        [this, state, details, country] {
            if (!state->registered) {
                Information(state->failed
                                ? ConnectionFailure(state->services, kNotConnected)
                                : QCoreApplication::translate("TRegistrationFrm", kRegistrationFailed));
                // Back to the details page with the fields untouched, so the user can correct them
                // and press Register again.
                ShowPage(tabDetails);
                return;
            }
            ShowPage(tabRegistered);
            TGUISettings::SetLoginRegistered(true);
            TGUISettings::SetLoginUserID(details.UserId);
            TGUISettings::SetLoginPassword(Text("editPassword1"));
            TGUISettings::SetLoginRememberPassword(true);
            TGUISettings::SetLoginRememberID(true);
            // The account exists at the service by now, so an error in here is logged and does not
            // undo the success page. If saving the settings throws, the profile steps after it are
            // skipped.
            try {
                // Kept at once: a wizard left with "Login later" must not lose the registration.
                TGUISettings::Save();
                TProfileTable profiles;
                profiles.AddRecord(details.UserId, details.FirstName + " " + details.LastName,
                                   Text("editCity"), country.Name, memoAboutYou->toPlainText().toStdString(),
                                   "", Text("editNickname"), "NEW_PROFILE", true);
                // Follows AddRecord and uses the same user ID, so that the picture goes with the
                // record just added.
                profiles.SetImage(details.UserId, ImageToBitmap(currentPicture_));
            } catch (const std::exception& e) {
                LogException("TRegistrationFrm.btnRegistrationClick", e);
            }
            findChild<QPushButton*>("btnFinish")->setFocus();
        });
}

// The mrOk result also tells closeEvent that the wizard is finished, so it closes without a
// question.
void TRegistrationFrm::btnFinishClick() {
    TGUISettings::SetLoginUserID(Text("editQuorvelID"));
    TGUISettings::SetLoginRememberID(true);
    done(mrOk);
}

void TRegistrationFrm::btnGoToSupportClick() {
    OpenURL(TTransportSettings::GetSupportUrl());
}

// Takes a number from 1 to 7. It serves both the constructor and a click on a picture, and
// replaces a photo of the user's own as the current picture.
void TRegistrationFrm::SelectStockPicture(int number) {
    selectedPicture_ = number;
    currentPicture_ = StockPicture(number, true);
    ShowSelection();
}

// The selection changes only after the file has been read and converted. If that throws, the user
// sees the reason and the earlier picture stays selected.
void TRegistrationFrm::ChooseOwnPhoto(const std::string& path) {
    try {
        ownPhoto_ = BitmapToImage(ProfileThumbnail(path));
    } catch (const std::exception& e) {
        LogException("TRegistrationFrm.btnChooseOwnPhotoClick", e);
        ShowInfoMessage(e.what());
        return;
    }
    // No panel has the number 0, so ShowSelection hides all seven frames.
    selectedPicture_ = 0;
    currentPicture_ = ownPhoto_;
    ShowSelection();
}

// Brings the preview and the frames in line with the current picture. It also ends a hover
// preview, which changes the label but not the selection.
void TRegistrationFrm::ShowSelection() {
    imageProfile->setPixmap(QPixmap::fromImage(currentPicture_));
    for (int i = 1; i <= 7; ++i)
        findChild<QFrame*>(QString("Bevel%1").arg(i))->setVisible(i == selectedPicture_);
}

// Serves two kinds of widget: the picture strip, recognised by its property, and the line edits.
// Returning true swallows an event, and returning false lets the widget handle it as usual.
bool TRegistrationFrm::eventFilter(QObject* watched, QEvent* event) {
    const QVariant picture = watched->property("picture");
    if (picture.isValid()) {
        // Panels and images both carry the number, so the object name decides which events count:
        // clicks on an image, entering and leaving on a panel.
        if (event->type() == QEvent::MouseButtonRelease && watched->objectName().startsWith("Image"))
            SelectStockPicture(picture.toInt());
        else if (event->type() == QEvent::Enter && watched->objectName().startsWith("Panel"))
            imageProfile->setPixmap(QPixmap::fromImage(StockPicture(picture.toInt(), true)));
        else if (event->type() == QEvent::Leave && watched->objectName().startsWith("Panel"))
            ShowSelection();
        return false;
    }
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (edit == nullptr)
        return QDialog::eventFilter(watched, event);
    if (edit->objectName() == "editEmail2") {
        // The confirmation is typed, not pasted: the clipboard is empty while the field has the focus.
        // Only plain text is held back: a picture or files on the clipboard are no e-mail address
        // and are left alone.
        if (event->type() == QEvent::FocusIn) {
            const QMimeData* held = QApplication::clipboard()->mimeData();
            // The flag guards the saved text: a second focus event while the clipboard is already
            // held must not replace it with what is there now.
            if (!clipboardHeld_ && held != nullptr && held->hasText() && !held->hasImage() &&
                !held->hasUrls()) {
                // The text is copied before the clearing, because the clipboard's data object may
                // not be used once its content has changed.
                savedClipboard_ = held->text();
                QApplication::clipboard()->clear();
                clipboardHeld_ = true;
            }
        } else if (event->type() == QEvent::FocusOut && clipboardHeld_) {
            RestoreClipboard();
        }
    }
    if (event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->text().isEmpty() || key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete ||
        key->modifiers().testFlag(Qt::ControlModifier))
        return false; // editing and movement keys
    const auto kind = static_cast<TKeyClass>(edit->property("keyClass").toInt());
    // Converted to full code points, so a character made of two UTF-16 units is judged as one.
    const char32_t c = key->text().toUcs4().value(0);
    // Selected text is not counted, because the typed character will replace it. With 20
    // characters in the field and 5 selected the length is 15, so a full field still accepts
    // typing over a selection.
    const int length = edit->text().size() - edit->selectedText().size();
    if (!KeyAccepted(kind, c, length, edit->maxLength())) {
        QApplication::beep();
        return true;
    }
    // IDs and passwords are kept in small letters: "Q" is inserted as "q", replacing any selection
    // as typing would. Returning true is needed, or the capital would be entered as well.
    if (kind == TKeyClass::Id && c >= 'A' && c <= 'Z') {
        edit->insert(key->text().toLower());
        return true;
    }
    return false;
}

bool TRegistrationFrm::ConfirmLeave() {
    return GetSkinMessage().MessageDlg(kConfirmLeave, TMsgDlgType::mtConfirmation,
                                       MsgBtn(TMsgDlgBtn::mbYes) | MsgBtn(TMsgDlgBtn::mbNo), 0) == mrYes;
}

// Sets the result through done() before ending the program, so a close event that follows finds
// mrAbort and does not ask again.
void TRegistrationFrm::Leave() {
    if (!ConfirmLeave())
        return;
    done(mrAbort);
    OnEndApplication();
}

// Escape arrives here in a dialog. Sending it through Leave gives it the same question as the
// Cancel buttons.
void TRegistrationFrm::reject() {
    Leave();
}

void TRegistrationFrm::closeEvent(QCloseEvent* event) {
    // With either result the user has already decided, by finishing or by confirming, so a second
    // question is left out.
    if (result() == mrOk || result() == mrAbort) {
        QDialog::closeEvent(event);
        return;
    }
    if (ConfirmLeave()) {
        setResult(mrAbort);
        event->accept();
        done(mrAbort);
        OnEndApplication();
    } else {
        // Answering No keeps the window open with its page and fields as they were.
        event->ignore();
    }
}
