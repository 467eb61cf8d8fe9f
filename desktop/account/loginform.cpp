/*
 * Runs the log-in dialog from typed credentials to a closed window. The constructor builds an
 * entry page and a busy page and fills them from the GUI settings; DoLogin switches to the busy
 * page and hands copies of the credentials to a worker, whose answer reaches LoggedOn on the GUI
 * thread. LoggedOn either returns to the entry page with a message or marks the log-in done,
 * stores the credentials and closes. FBusy admits one attempt at a time, and FLeaving tells a late
 * answer that the user has already gone. The remember boxes form a chain in which automatic log-in
 * needs the password box, and that one needs the id box.
 */
#include "desktop/account/loginform.h"

#include "common/base/debuglog.h"
#include "common/settings/guisettings.h"
#include "desktop/controls/windowworker.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/serviceproblem.h"
#include "desktop/dialogs/skindatamodule.h"
#include "network/quorvelcore.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <stdexcept>

namespace {

// One flag for the whole process, not one per window; atomic, so it can be read and set from
// different threads without a lock.
std::atomic<bool> g_loginDone{false};

int AskMessage(const QString& text, TMsgDlgType type, TMsgDlgButtons buttons) {
    return GetSkinMessage().MessageDlg(text, type, buttons, 0);
}

} // namespace

bool TLoginFrm::LoginDone() {
    return g_loginDone.load();
}

void TLoginFrm::SetLoginDone(bool value) {
    g_loginDone.store(value);
}

// Codes without a case of their own, 6 and -1 among them, get the connection text.
QString TLoginFrm::ResultText(int code) {
    switch (code) {
    case 0:
        return {};
    case 1:
        return tr("Account information missing. Contact your Administrator.");
    case 2:
        return tr("Missing User Name or Password. Please try again.");
    case 3:
        return tr("User Name too long (maximum 20 characters). Please enter different name and try again.");
    case 4:
        return tr("Account information corrupted. Contact your Administrator.");
    case 5:
        return tr("Incorrect User Name or Password. Please try again.");
    case 7:
        return tr("Unable to log into Quorvel. Please try again.");
    default:
        return tr(
            "An error has occured whilst connecting, Please check your\r\nInternet Connection and Quorvel "
            "Proxy Settings.");
    }
}

// Codes 2, 3 and 5 are about what the user typed and show as warnings. Code 0 would count as an
// error here, so LoggedOn asks only after ruling it out.
bool TLoginFrm::ResultIsError(int code) {
    return code != 2 && code != 3 && code != 5;
}

TLoginFrm::TLoginFrm(QWidget* parent, TLogOnCall logOn) : QDialog(parent), FLogOn(std::move(logOn)) {
    setObjectName("LoginFrm");
    setWindowTitle(tr("Quorvel"));
    if (!FLogOn) {
        // The core is looked up at each log-on, not when the window is built. The exception for a
        // missing core is caught on the worker in DoLogin and ends in the log.
        FLogOn = [](const std::string& userId, const std::string& password) {
            TQuorvelCore* core = QuorvelCore();
            if (core == nullptr)
                throw std::runtime_error("no core controller");
            return core->LogOn(userId, password);
        };
    }
    // A new window starts as not logged in, whatever an earlier one left in the shared flag;
    // otherwise CanClose would let it close without asking.
    SetLoginDone(false);
    // Set before the window is handed out, so the owner can still replace it; DoLogin takes its
    // copy at the start of each attempt.
    CheckServicesCall = [] { return CheckServices(); };

    LoginPages = new QStackedWidget(this);
    LoginPages->setObjectName("LoginPages");
    TabChkBx = new QWidget(LoginPages);
    TabChkBx->setObjectName("TabChkBx");
    auto* entry = new QVBoxLayout(TabChkBx);
    auto* heading = new QLabel(tr("Please Login ..."), TabChkBx);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    entry->addWidget(heading);
    auto* form = new QFormLayout;
    editUser = new QLineEdit(TabChkBx);
    editUser->setObjectName("editUser");
    editUser->setMaxLength(40);
    editPassword = new QLineEdit(TabChkBx);
    editPassword->setObjectName("editPassword");
    editPassword->setEchoMode(QLineEdit::Password);
    editPassword->setMaxLength(40);
    // The password is typed in small letters, as the account was made.
    connect(editPassword, &QLineEdit::textEdited, this, [this](const QString& text) {
        // setText does not emit textEdited, so this handler does not call itself. It does move the
        // caret to the end, which is why the position is put back; without that, typing a capital
        // in mid-word would throw the user to the end.
        const QString lower = text.toLower();
        if (lower != text) {
            const int caret = editPassword->cursorPosition();
            editPassword->setText(lower);
            editPassword->setCursorPosition(caret);
        }
    });
    form->addRow(tr("Quorvel ID"), editUser);
    form->addRow(tr("Password"), editPassword);
    entry->addLayout(form);
    radioRememberID = new QCheckBox(tr("Remember my Quorvel ID"), TabChkBx);
    radioRememberID->setObjectName("radioRememberID");
    radioRememberPassword = new QCheckBox(tr("Remember my password"), TabChkBx);
    radioRememberPassword->setObjectName("radioRememberPassword");
    radioLoginAuto = new QCheckBox(tr("Log me in automatically"), TabChkBx);
    radioLoginAuto->setObjectName("radioLoginAuto");
    entry->addWidget(radioRememberID);
    entry->addWidget(radioRememberPassword);
    entry->addWidget(radioLoginAuto);
    entry->addStretch(1);

    TabThrobber = new QWidget(LoginPages);
    TabThrobber->setObjectName("TabThrobber");
    auto* busy = new QVBoxLayout(TabThrobber);
    labelTitle = new QLabel(tr("Logging in ..."), TabThrobber);
    labelTitle->setObjectName("labelTitle");
    labelTitle->setFont(bold);
    auto* throbber = new QProgressBar(TabThrobber);
    throbber->setObjectName("Throbber");
    throbber->setRange(0, 0); // an animation that says "working"
    throbber->setTextVisible(false);
    busy->addStretch(1);
    busy->addWidget(labelTitle, 0, Qt::AlignHCenter);
    busy->addWidget(throbber);
    busy->addStretch(1);
    LoginPages->addWidget(TabChkBx);
    LoginPages->addWidget(TabThrobber);

    auto* buttons = new QDialogButtonBox(this);
    btnLogin = buttons->addButton(tr("&Login"), QDialogButtonBox::AcceptRole);
    btnLogin->setObjectName("btnLogin");
    btnLogin->setDefault(true);
    // Only the click is connected, not the button box's accepted signal: pressing Login must not
    // close the dialog, as LoggedOn does that once the answer is good.
    connect(btnLogin, &QPushButton::clicked, this, &TLoginFrm::DoLogin);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(LoginPages);
    layout->addWidget(buttons);

    // The boxes are set from the settings without the handlers (no question asked).
    if (TGUISettings::GetLoginRememberPassword())
        editPassword->setText(QString::fromStdString(TGUISettings::GetLoginPassword()));
    if (TGUISettings::GetLoginRememberID())
        editUser->setText(QString::fromStdString(TGUISettings::GetLoginUserID()));
    radioRememberID->setChecked(TGUISettings::GetLoginRememberID());
    // Sets up the chain the click handlers keep: a box is enabled only while the one before it is
    // ticked. A stored automatic log-in without a remembered password therefore leaves its box
    // unticked.
    if (radioRememberID->isChecked()) {
        radioRememberPassword->setChecked(TGUISettings::GetLoginRememberPassword());
        radioLoginAuto->setChecked(radioRememberPassword->isChecked() && TGUISettings::GetLoginAutoLogin());
        radioLoginAuto->setEnabled(radioRememberPassword->isChecked());
    } else {
        radioRememberPassword->setEnabled(false);
        radioLoginAuto->setEnabled(false);
    }
    // clicked comes from the user and not from setChecked. The handlers can thus change other
    // boxes without setting each other off, but must write the settings of those boxes themselves.
    connect(radioRememberID, &QCheckBox::clicked, this, &TLoginFrm::RememberIdClicked);
    connect(radioRememberPassword, &QCheckBox::clicked, this, &TLoginFrm::RememberPasswordClicked);
    connect(radioLoginAuto, &QCheckBox::clicked, this, &TLoginFrm::AutoLoginClicked);
    ApplyEditStates();
    LoginPages->setCurrentWidget(TabChkBx);
    // Room for 34 capital M's, so the width follows the font in use.
    setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QString(34, 'M')));
}

TLoginFrm::~TLoginFrm() = default;

// A field is locked while its box is ticked; to change a remembered id or password the user has to
// untick the box first. Call it after any change to these two boxes.
void TLoginFrm::ApplyEditStates() {
    editUser->setEnabled(!radioRememberID->isChecked());
    editPassword->setEnabled(!radioRememberPassword->isChecked());
}

// Unticking takes the two dependent boxes and their settings down as well. Ticking only enables
// the password box; automatic log-in stays disabled until that one is ticked too.
void TLoginFrm::RememberIdClicked() {
    const bool on = radioRememberID->isChecked();
    radioRememberPassword->setEnabled(on);
    if (!on) {
        radioRememberPassword->setChecked(false);
        radioLoginAuto->setChecked(false);
        radioLoginAuto->setEnabled(false);
        TGUISettings::SetLoginRememberPassword(false);
        TGUISettings::SetLoginAutoLogin(false);
    }
    TGUISettings::SetLoginRememberID(on);
    ApplyEditStates();
}

// Unticking needs no question, ticking does. A refused question unticks the box again.
void TLoginFrm::RememberPasswordClicked() {
    if (!radioRememberPassword->isChecked()) {
        radioLoginAuto->setChecked(false);
        radioLoginAuto->setEnabled(false);
        TGUISettings::SetLoginAutoLogin(false);
    } else if (AskMessage(tr("Are you sure you wish to save your password?"), TMsgDlgType::mtWarning,
                          MsgBtn(TMsgDlgBtn::mbOK) | MsgBtn(TMsgDlgBtn::mbCancel)) == mrOk) {
        radioLoginAuto->setEnabled(true);
    } else {
        radioRememberPassword->setChecked(false);
        radioLoginAuto->setEnabled(false);
    }
    // Read from the box after the question, so a refusal is stored as false.
    TGUISettings::SetLoginRememberPassword(radioRememberPassword->isChecked());
    ApplyEditStates();
}

void TLoginFrm::AutoLoginClicked() {
    TGUISettings::SetLoginAutoLogin(radioLoginAuto->isChecked());
}

void TLoginFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    raise();
    activateWindow();
    // Moves the window up by 50 pixels but not above the top edge: y 200 becomes 150, y 30 becomes
    // 0.
    move(x(), std::max(0, y() - 50));
    // The automatic log-in starts once the window has painted.
    if (TGUISettings::GetLoginAutoLogin() && radioLoginAuto->isChecked())
        QTimer::singleShot(0, this, &TLoginFrm::DoLogin);
}

void TLoginFrm::DoLogin() {
    // The automatic log-in and a click on the button can both arrive here; the second finds FBusy
    // set and does nothing.
    if (FBusy)
        return;
    // Widgets may be touched only on the GUI thread, so the texts are read now and the worker gets
    // copies. Both are lower-cased here because the id field keeps what was typed and a stored
    // password did not pass the field's handler.
    const std::string userId = editUser->text().toLower().toStdString();
    const std::string password = editPassword->text().toLower().toStdString();
    FBusy = true;
    // May still be set from an earlier attempt the user walked away from; left so, it would make
    // LoggedOn drop this answer.
    FLeaving = false;
    LoginPages->setCurrentWidget(TabThrobber);
    btnLogin->setEnabled(false);
    setCursor(Qt::BusyCursor);
    TLogOnCall logOn = FLogOn;
    std::function<TServiceCheck()> checkServices = CheckServicesCall;
    RunForWindow(this, "TfrmLogin.btnOKClick",
                 [this, logOn, checkServices, userId, password]() -> std::function<void()> {
                     // Stays -1 when the log-on throws. LoggedOn looks at the error text first, so
                     // the code counts only if that text is empty.
                     int code = -1;
                     QString error;
                     QString problem;
                     try {
                         code = logOn(userId, password);
                     } catch (const std::exception& e) {
                         error = QString::fromUtf8(e.what());
                     }
                     // A failed connection may be the services' own doing: ask them, so the user
                     // is not sent to check an internet connection that works.
                     if (error.isEmpty() && TServiceProblem::AfterConnectionFailure(code) && checkServices)
                         problem = TServiceProblem::Text(checkServices());
                     // The worker only packs the results; the returned function is what runs on
                     // the GUI thread and may touch the window.
                     return [this, code, error, problem] { LoggedOn(code, error, problem); };
                 });
}

void TLoginFrm::LoggedOn(int code, const QString& error, const QString& problem) {
    // The busy state is undone before any outcome is looked at, so each early return below leaves
    // a window that can try again.
    FBusy = false;
    unsetCursor();
    btnLogin->setEnabled(true);
    LoginPages->setCurrentWidget(TabChkBx);
    if (FLeaving) {
        // The user left while the log-on ran: the program is ending, nothing more is shown.
        return;
    }
    // An exception goes to the log without a message box; the entry page is already back.
    if (!error.isEmpty()) {
        LogException("TfrmLogin.btnOKClick", error.toStdString());
        return;
    }
    if (code != 0) {
        // A text about the services takes the place of the code's own text, while the code still
        // decides between error and warning.
        AskMessage(problem.isEmpty() ? ResultText(code) : problem,
                   ResultIsError(code) ? TMsgDlgType::mtError : TMsgDlgType::mtWarning,
                   MsgBtn(TMsgDlgBtn::mbOK));
        return;
    }
    // Set before OnLoggedIn runs, so from here on CanClose lets the window go without a question.
    SetLoginDone(true);
    if (OnLoggedIn)
        OnLoggedIn(*this);
    // The id is kept as typed; the password only when the user asked for it.
    TGUISettings::SetLoginUserID(editUser->text().toStdString());
    // An unticked box overwrites an earlier stored password with an empty one.
    TGUISettings::SetLoginPassword(radioRememberPassword->isChecked() ? editPassword->text().toStdString()
                                                                      : "");
    // The log-on has already succeeded, so settings that cannot be written are logged and the
    // dialog still ends with mrOk.
    try {
        TGUISettings::Save();
    } catch (const std::exception& e) {
        LogException("TfrmLogin.btnOKClick", e);
    }
    done(mrOk);
}

bool TLoginFrm::CanClose() {
    if (LoginDone())
        return true;
    return AskMessage(tr("Are you sure you wish to exit Quorvel?"), TMsgDlgType::mtWarning,
                      MsgBtn(TMsgDlgBtn::mbOK) | MsgBtn(TMsgDlgBtn::mbCancel)) == mrOk;
}

// A refused question leaves the window open and a running log-on untouched. When the user does
// leave, FLeaving is set only if an attempt is running, and LoggedOn then ignores its answer, even
// a successful one.
void TLoginFrm::reject() {
    if (CanClose()) {
        FLeaving = FBusy;
        done(mrCancel);
    }
}
