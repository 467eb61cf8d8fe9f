/*
 * Shows a download's progress and asks what to do about files that already exist. TDownloadWindows
 * receives the events of a request and passes them to a TDownloadController, which lives in the
 * request's PresenterData from RunStarted to RunEnded and owns the progress window. Cancelling
 * goes the other way: the window calls OnCancel, and the controller sets the request's state and
 * hides the window. The questions are modal dialogs that leave their answer in a dynamic property,
 * read after exec returns.
 */
#include "desktop/downloads/downloadwindows.h"

#include "common/base/displaytext.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/skindatamodule.h"
#include "sharing/openwithprogram.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <QVariant>

#include <algorithm>

namespace {

// The answer a question's button gave (none when the window was closed).
const char kAnswerProperty[] = "confirmAnswer";

// The property is set only by an answer button. After Escape or the window's close button it is
// invalid, and the caller's default for a closed window counts.
TConfirmAnswer AnswerOf(const QDialog& dialog, TConfirmAnswer closed) {
    const QVariant v = dialog.property(kAnswerProperty);
    return v.isValid() ? static_cast<TConfirmAnswer>(v.toInt()) : closed;
}

// Where the previous download window of the process was put.
QPoint lastPlace(0, 0);

// Plain text is forced because labels show file names and user ids: Qt would otherwise guess the
// format and could render markup inside a name.
QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {}) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString FileNameOf(const std::string& path) {
    return QFileInfo(QString::fromStdString(path)).fileName();
}

// The question's common layout: the texts above, the buttons in one row.
void BuildQuestion(QDialog* dialog, const QString& fileName, const QString& question) {
    // The layout is left without buttons; the dialog's constructor adds its button box below these
    // texts through layout().
    auto* layout = new QVBoxLayout(dialog);
    auto* intro = MakeLabel(dialog, "labelIntro", QObject::tr("This folder already contains a file named"));
    auto* name = MakeLabel(dialog, "labelFileName", fileName);
    QFont bold = name->font();
    bold.setBold(true);
    name->setFont(bold);
    name->setWordWrap(true);
    auto* ask = MakeLabel(dialog, "labelQuestion", question);
    layout->addWidget(intro);
    layout->addWidget(name);
    layout->addWidget(ask);
}

QPushButton* AddButton(QDialogButtonBox* box, QDialog* dialog, const char* name, const QString& text,
                       QDialogButtonBox::ButtonRole role, TConfirmAnswer answer) {
    QPushButton* button = box->addButton(text, role);
    button->setObjectName(QString::fromLatin1(name));
    // Each button accepts the dialog, even "No" and "Cancel", so the result of exec does not tell
    // the answers apart. The property must be set before accept, as it is the only record of the
    // choice.
    QObject::connect(button, &QPushButton::clicked, dialog, [dialog, answer] {
        dialog->setProperty(kAnswerProperty, static_cast<int>(answer));
        dialog->accept();
    });
    return button;
}

} // namespace

// ---- texts

std::int64_t DownloadPercent(std::int64_t done, std::int64_t total) {
    // An unknown or zero total counts as 0 percent and avoids the division by zero. The division
    // rounds down, so 1500 of 4000 bytes gives 37; more bytes than announced stay at 100.
    if (total <= 0)
        return 0;
    return std::clamp<std::int64_t>(done * 100 / total, 0, 100);
}

// Assumes the rest runs at the average speed so far. At 10 percent after 30 minutes (1800000 ms),
// r is 90 * 1800000 / 10 = 16200000 ms, shown as "4 hours 30 minutes remaining". Nothing can be
// estimated at 0 percent, so the text is empty.
QString RemainingTimeText(std::int64_t percent, std::int64_t elapsedMs) {
    if (percent <= 0)
        return {};
    // Above 100 the factor (100 - percent) would turn negative, and so would the time.
    percent = std::min<std::int64_t>(percent, 100);
    const std::int64_t r = (100 - percent) * elapsedMs / percent;
    const std::int64_t hours = r / 3600000;
    const std::int64_t minutes = (r % 3600000) / 60000;
    const std::int64_t seconds = (r % 60000) / 1000;
    const auto hoursText = [&] { return QObject::tr("%1 hours").arg(hours); };
    const auto minutesText = [&] { return QObject::tr("%1 minutes").arg(minutes); };
    const auto secondsText = [&] { return QObject::tr("%1 seconds").arg(seconds); };
    QString text;
    // The smaller unit is dropped once the larger one reaches 6: 5 hours still come with their
    // minutes, 6 hours stand alone. Minutes and seconds follow the same rule.
    if (hours >= 6)
        text = hoursText();
    else if (hours >= 1)
        text = hoursText() + " " + minutesText();
    else if (minutes >= 6)
        text = minutesText();
    else if (minutes >= 1)
        text = minutesText() + " " + secondsText();
    else if (seconds > 0)
        text = secondsText();
    // Less than a second left, as at 100 percent, matches no case above; the empty return avoids a
    // bare "remaining".
    if (text.isEmpty())
        return {};
    return QObject::tr("%1 remaining").arg(text);
}

QString ShortFileName(const QString& name) {
    // The cut name is 32 characters plus three dots, so it is again 35 long, the longest that is
    // shown whole. The end is what goes, including the extension.
    if (name.size() > 35)
        return name.left(32) + "...";
    return name;
}

QString ShortByteSize(std::int64_t bytes) {
    // A negative count is shown as zero bytes.
    return QString::fromStdString(FormatByteSize(std::max<std::int64_t>(bytes, 0)));
}

// ---- the progress window

TfrmDownload::TfrmDownload(QWidget* parent) : QDialog(parent) {
    setObjectName("frmDownload");
    setWindowTitle(tr("Download"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    Animate1 = MakeLabel(this, "Animate1");
    Animate1->setPixmap(
        ThemeIcon("folder-download", ThemeIcon("document-save", ThemeIcon("folder"))).pixmap(48, 48));
    labelFileCount = MakeLabel(this, "labelFileCount", tr("Secure Transfer"));
    top->addWidget(Animate1);
    top->addWidget(labelFileCount, 1);
    layout->addLayout(top);
    labelFilename = MakeLabel(this, "labelFilename");
    labelFrom = MakeLabel(this, "labelFrom");
    layout->addWidget(labelFilename);
    layout->addWidget(labelFrom);
    gaugeProgress = new QProgressBar(this);
    gaugeProgress->setObjectName("gaugeProgress");
    gaugeProgress->setRange(0, 100);
    gaugeProgress->setTextVisible(false);
    layout->addWidget(gaugeProgress);
    labelRemaining = MakeLabel(this, "labelRemaining", tr("Establishing Connection"));
    labelTransferred = MakeLabel(this, "labelTransferred");
    layout->addWidget(labelRemaining);
    layout->addWidget(labelTransferred);
    auto* buttons = new QDialogButtonBox(this);
    btnCancel = buttons->addButton(tr("&Cancel"), QDialogButtonBox::RejectRole);
    btnCancel->setObjectName("btnCancel");
    // The button does not close the window itself; hiding it is left to the OnCancel handler.
    connect(btnCancel, &QPushButton::clicked, this, [this] {
        if (OnCancel)
            OnCancel();
    });
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 45);
}

// The base handler is not called: QDialog's own would call reject, and OnCancel would run twice
// for one close.
void TfrmDownload::closeEvent(QCloseEvent* event) {
    // Closing is allowed, and cancels like the button.
    if (OnCancel)
        OnCancel();
    event->accept();
}

// Escape arrives here. QDialog::reject is not called, so without an OnCancel handler the window
// stays open.
void TfrmDownload::reject() {
    if (OnCancel)
        OnCancel();
}

TDownloadController::TDownloadController(TDownloadRequest* request)
    : request_(request), form_(new TfrmDownload) {
    // Closing must only hide the window, because the controller goes on writing to its labels
    // until the run ends; the destructor deletes it.
    form_->setAttribute(Qt::WA_DeleteOnClose, false);
    // The handler captures the controller, so the window must not outlive it. The destructor sees
    // to that.
    form_->OnCancel = [this] { Cancel(); };
}

TDownloadController::~TDownloadController() {
    delete form_.data();
}

void TDownloadController::SetFriend(const std::string& userId) {
    form_->labelFrom->setText(QObject::tr("From: %1").arg(QString::fromStdString(userId)));
}

// Starts the clock that the remaining time is worked out from, so it has to come before the first
// ShowProgress. Time spent connecting counts as elapsed too.
void TDownloadController::SetTotal(std::int64_t bytes) {
    Total = bytes;
    form_->gaugeProgress->setValue(0);
    form_->labelRemaining->setText(QObject::tr("Establishing Connection"));
    started_.start();
}

void TDownloadController::SetFileName(const std::string& name) {
    form_->labelFilename->setText(ShortFileName(QString::fromStdString(name)));
}

void TDownloadController::SetFileSize(std::int64_t bytes) {
    FileSize = bytes;
}

// Two measures are mixed here: the gauge and the time left compare doneBytes with the Total of the
// run, while the line below compares fileBytes with the size of the current file. With a Total of
// 4000, doneBytes of 1000 puts the gauge at 25, whatever the current file has reached.
void TDownloadController::ShowProgress(std::int64_t doneBytes, std::int64_t fileBytes) {
    const std::int64_t percent = DownloadPercent(doneBytes, Total);
    form_->gaugeProgress->setValue(static_cast<int>(percent));
    // The first report clears "Establishing Connection" even when it is still below one percent.
    form_->labelRemaining->setText(percent == 0 ? QString() : RemainingTimeText(percent, started_.elapsed()));
    form_->labelTransferred->setText(ShortByteSize(fileBytes) + " / " + ShortByteSize(FileSize));
}

void TDownloadController::Show() {
    // The place is shared by the whole process, so windows cascade: the first opens at (23, 23),
    // the next at (46, 46).
    lastPlace += QPoint(23, 23);
    form_->move(lastPlace);
    form_->show();
}

// The window is hidden and not deleted, since this call comes from its own button, Escape or close
// event. A repeated call only sets the same state again.
void TDownloadController::Cancel() {
    if (request_)
        request_->SetState(kHandlerCancelled);
    if (form_) {
        form_->labelRemaining->setText(QObject::tr("Aborting download..."));
        form_->hide();
    }
}

// ---- the questions

TfrmConfirmReplace::TfrmConfirmReplace(QWidget* owner, const QString& fileName) : QDialog(owner) {
    setObjectName("frmConfirmReplace");
    setWindowTitle(tr("Replace Existing Files?"));
    BuildQuestion(this, fileName, tr("Would you like to replace the existing file?"));
    auto* box = new QDialogButtonBox(this);
    // Yes is the default button, so Return replaces the file.
    AddButton(box, this, "btnYes", tr("Yes"), QDialogButtonBox::YesRole, TConfirmAnswer::Yes)
        ->setDefault(true);
    AddButton(box, this, "btnNo", tr("No"), QDialogButtonBox::NoRole, TConfirmAnswer::No);
    AddButton(box, this, "btnYesToAll", tr("Yes to All"), QDialogButtonBox::YesRole,
              TConfirmAnswer::YesToAll);
    AddButton(box, this, "btnCancel", tr("Cancel"), QDialogButtonBox::RejectRole, TConfirmAnswer::Cancel);
    layout()->addWidget(box);
}

TfrmConfirmResume::TfrmConfirmResume(QWidget* owner, const QString& fileName) : QDialog(owner) {
    // Unlike the replace question this one has no Cancel button, so closing it can only be taken
    // as one of the three answers.
    setObjectName("frmConfirmResume");
    setWindowTitle(tr("Replace Or Resume Downloading?"));
    BuildQuestion(this, fileName, tr("Would you like to resume an existing download?"));
    auto* box = new QDialogButtonBox(this);
    AddButton(box, this, "btnYes", tr("Yes"), QDialogButtonBox::YesRole, TConfirmAnswer::Yes)
        ->setDefault(true);
    // "No" closes as the dialog's cancel: the partial copy is not resumed.
    AddButton(box, this, "btnNo", tr("No"), QDialogButtonBox::RejectRole, TConfirmAnswer::No);
    AddButton(box, this, "btnYesToAll", tr("Yes to All"), QDialogButtonBox::YesRole,
              TConfirmAnswer::YesToAll);
    layout()->addWidget(box);
}

TConfirmAnswer ConfirmReplace(QWidget* owner, const std::string& path) {
    // The dialog lives on the stack and exec blocks until it is closed, so the property can still
    // be read afterwards. Only the file name is shown, not its folder.
    TfrmConfirmReplace dialog(owner, FileNameOf(path));
    dialog.exec();
    return AnswerOf(dialog, TConfirmAnswer::Cancel); // closing the window answers Cancel
}

TConfirmAnswer ConfirmResume(QWidget* owner, const std::string& path) {
    TfrmConfirmResume dialog(owner, FileNameOf(path));
    dialog.exec();
    return AnswerOf(dialog, TConfirmAnswer::No); // closing the window answers No
}

// ---- the presenter

namespace {
TDownloadController* ControllerOf(TDownloadRequest& request) {
    // The cast relies on RunStarted being what fills PresenterData. Before it and after RunEnded
    // the pointer is null, which the callers check.
    return static_cast<TDownloadController*>(request.PresenterData.get());
}
} // namespace

void TDownloadWindows::RunStarted(TDownloadRequest& request, std::int64_t total) {
    auto controller = std::make_shared<TDownloadController>(&request);
    controller->SetFriend(request.Friend());
    controller->SetTotal(total);
    // The window opens with the first file already named; with an empty list its file label stays
    // blank until FileStarted.
    const std::vector<TDownloadInfo> files = request.Files();
    if (!files.empty()) {
        controller->SetFileName(files.front().Name);
        controller->SetFileSize(files.front().Size);
    }
    controller->Show();
    // The request now holds the controller, and with it the window, while the controller points
    // back to the request without owning it.
    request.PresenterData = controller;
}

void TDownloadWindows::FileStarted(TDownloadRequest& request, const TDownloadInfo& file) {
    if (TDownloadController* c = ControllerOf(request)) {
        c->SetFileName(file.Name);
        c->SetFileSize(file.Size);
    }
}

void TDownloadWindows::Progress(TDownloadRequest& request, std::int64_t doneBytes, std::int64_t fileBytes) {
    if (TDownloadController* c = ControllerOf(request))
        c->ShowProgress(doneBytes, fileBytes);
}

TConfirmAnswer TDownloadWindows::ConfirmReplace(TDownloadRequest& request, const std::string& path) {
    TDownloadController* c = ControllerOf(request);
    // The leading "::" picks the free function, which this method's own name would otherwise hide.
    // Without a progress window the question has no parent.
    return ::ConfirmReplace(c ? c->Form() : nullptr, path);
}

TConfirmAnswer TDownloadWindows::ConfirmResume(TDownloadRequest& request, const std::string& path) {
    TDownloadController* c = ControllerOf(request);
    return ::ConfirmResume(c ? c->Form() : nullptr, path);
}

void TDownloadWindows::RunEnded(TDownloadRequest& request, std::uint8_t result,
                                const std::string& statusText) {
    // The progress window goes first: behind the error it would still read as a download that
    // runs, its time left counting on.
    request.PresenterData.reset();
    // A completed run is silent even if it carries a status text, and a failed one without a text
    // just closes its window.
    if (result != kDownloadComplete && !statusText.empty()) {
        if (ShowError)
            ShowError(QString::fromStdString(statusText));
        else
            GetSkinMessage().MessageDlg(QString::fromStdString(statusText), TMsgDlgType::mtError,
                                        MsgBtn(TMsgDlgBtn::mbOK), 0);
    }
}

void TDownloadWindows::OpenFile(const std::string& path, bool byExeName, const std::string& program) {
    // A handler that is set replaces the default opening entirely; it is not called in addition.
    if (OnOpenFile)
        OnOpenFile(path, byExeName, program);
    else
        OpenWithProgram(path, byExeName, program);
}
