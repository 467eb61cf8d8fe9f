/*
 * Lets the user tick friends for a set of paths in a modal dialog and applies the difference as a
 * share run. Showing the dialog starts the marking, whose result fills the tree and is kept as the
 * state to compare with; Ok works out the changes from the two and starts the run. From then on a
 * listener counts the share manager's calls against the number set when the run completes, and
 * closes the dialog once it is reached. sharing_ blocks closing and late marking results
 * meanwhile, and mayClose_ lets a close pass without the question.
 */
#include "shellext/ui/sharefiledialog.h"

#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/friends/friendschecktreeview.h"
#include "sharing/sharemanager.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

TfrmShareFiles::TfrmShareFiles(QWidget* parent) : QDialog(parent) {
    setObjectName("frmShareFiles");
    setWindowTitle(tr("Quorvel"));
    auto* layout = new QVBoxLayout(this);
    labelFilename_ = new QLabel(this);
    labelFilename_->setObjectName("labelFilename");
    labelFilename_->setTextFormat(Qt::PlainText);
    QFont bold = labelFilename_->font();
    bold.setBold(true);
    labelFilename_->setFont(bold);
    layout->addWidget(labelFilename_);

    pagecontrolMain_ = new QStackedWidget(this);
    pagecontrolMain_->setObjectName("pagecontrolMain");
    tabsheetSelection_ = new QWidget(pagecontrolMain_);
    tabsheetSelection_->setObjectName("tabsheetSelection");
    auto* selection = new QVBoxLayout(tabsheetSelection_);
    selection->setContentsMargins(0, 0, 0, 0);
    qvContacts_ = new TFriendsCheckTree(tabsheetSelection_);
    qvContacts_->setObjectName("qvContacts");
    editFilter_ = new QLineEdit(tabsheetSelection_);
    editFilter_->setObjectName("editFilter");
    editFilter_->setPlaceholderText(tr("Filter"));
    editFilter_->setClearButtonEnabled(true);
    selection->addWidget(qvContacts_, 1);
    selection->addWidget(editFilter_);
    tabsheetSharing_ = new QWidget(pagecontrolMain_);
    tabsheetSharing_->setObjectName("tabsheetSharing");
    auto* sharing = new QVBoxLayout(tabsheetSharing_);
    labelWait_ = new QLabel(tr("Please wait ..."), tabsheetSharing_);
    labelWait_->setObjectName("labelWait");
    labelWait_->setWordWrap(true);
    labelWait_->setAlignment(Qt::AlignCenter);
    animateProgress_ = new QProgressBar(tabsheetSharing_);
    animateProgress_->setObjectName("animateProgress");
    // With minimum and maximum both 0, Qt shows a moving busy indicator instead of a percentage.
    animateProgress_->setRange(0, 0);
    animateProgress_->setTextVisible(false);
    sharing->addStretch(1);
    sharing->addWidget(labelWait_);
    sharing->addWidget(animateProgress_);
    sharing->addStretch(1);
    pagecontrolMain_->addWidget(tabsheetSelection_);
    pagecontrolMain_->addWidget(tabsheetSharing_);
    layout->addWidget(pagecontrolMain_, 1);

    auto* buttons = new QDialogButtonBox(this);
    btnApplyChanges_ = buttons->addButton(tr("Ok"), QDialogButtonBox::AcceptRole);
    btnApplyChanges_->setObjectName("btnApplyChanges");
    btnApplyChanges_->setEnabled(false);
    btnCancel_ = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    btnCancel_->setObjectName("btnCancel");
    layout->addWidget(buttons);
    const int lineHeight = fontMetrics().height();
    // The size follows the font but has a floor: at 7 pixels per character and 16 per line, 252 x
    // 384 becomes 252 x 444.
    resize(std::max(200, fontMetrics().averageCharWidth() * 36), std::max(444, lineHeight * 24));

    timerFilter_ = new QTimer(this);
    timerFilter_->setObjectName("timerFilter");
    timerFilter_->setSingleShot(true);
    timerFilter_->setInterval(500);
    connect(timerFilter_, &QTimer::timeout, this, [this] { Mark(); });
    // Each edit restarts the single-shot timer, so the marking runs once, half a second after the
    // last change of the filter, not per letter.
    connect(editFilter_, &QLineEdit::textChanged, this, [this] { timerFilter_->start(); });
    // The enabled state of the Ok button doubles as the record of unapplied changes: a toggle sets
    // it, a finished marking clears it, and reject reads it.
    qvContacts_->OnToggled = [this](int) {
        btnApplyChanges_->setEnabled(true);
        btnApplyChanges_->setDefault(true);
    };
    connect(btnApplyChanges_, &QPushButton::clicked, this, [this] { Ok(); });
    connect(btnCancel_, &QPushButton::clicked, this, [this] {
        if (sharing_)
            return;
        // Cancel calls done directly and so skips the question in reject; 5 keeps its result apart
        // from Accepted (1) and Rejected (0).
        mayClose_ = true;
        done(5);
    });
}

// The listener captures this, so one still registered must be removed before the dialog is gone.
TfrmShareFiles::~TfrmShareFiles() {
    if (listenerId_ != 0 && ShareManagerInstance() != nullptr)
        ShareManagerInstance()->RemoveListener(listenerId_);
}

void TfrmShareFiles::AddFile(const std::string& path) {
    paths_.push_back(path);
}

QString TfrmShareFiles::TitleFor(const std::vector<std::string>& paths) {
    if (paths.size() == 1) {
        QString name = QString::fromStdString(ShareNameOf(paths.front()));
        // Exactly 12 characters stay whole; the 13 of "holidayphotos" become "holidayphoto...".
        if (name.size() > 12)
            name = name.left(12) + "...";
        return tr("Share '") + name + tr("' With ...");
    }
    return tr("Share '") + QString::number(static_cast<qulonglong>(paths.size())) + tr(" Items' With ...");
}

void TfrmShareFiles::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    labelFilename_->setText(TitleFor(paths_));
    // A dialog can be shown more than once; only the first show starts the marking, as generation_
    // is above 0 from then on.
    if (!marked_ && generation_ == 0)
        Mark();
}

void TfrmShareFiles::Mark() {
    timerFilter_->stop();
    marked_ = false;
    // Only the newest marking may fill the tree. If the filter changes while marking 1 is under
    // way, marking 2 raises generation_ to 2 and the result of 1 is dropped when it arrives.
    const int generation = ++generation_;
    qvContacts_->setEnabled(false);
    MarkFriendsForPaths(this, editFilter_->text(), paths_, [this, generation](TMarkResult result) {
        if (generation != generation_ || sharing_)
            return;
        qvContacts_->SetRows(std::move(result.Rows));
        marks_ = std::move(result.Marks);
        tickedBefore_ = result.TickedBefore;
        // After a failed marking the tree stays disabled, so the user cannot tick a row and
        // thereby enable Ok.
        qvContacts_->setEnabled(!result.Failed);
        btnApplyChanges_->setEnabled(false);
        if (result.Failed)
            labelFilename_->setText(tr("The shares of the selection could not be read."));
        marked_ = true;
    });
}

void TfrmShareFiles::Ok() {
    // While a marking is under way, marks_ still belongs to the previous rows, so nothing is
    // applied until marked_ is set again.
    if (sharing_ || !marked_ || marks_.Paths.empty())
        return;
    setResult(QDialog::Accepted);
    TShareChanges changes;
    ComputeShareChanges(qvContacts_->Rows(), marks_, changes);
    pagecontrolMain_->setCurrentWidget(tabsheetSharing_);
    btnApplyChanges_->setEnabled(false);
    btnCancel_->setEnabled(false);
    btnCancel_->setDefault(true);
    // The counters are reset before the listener is added, and the listener is added before the
    // run starts, so calls made during ApplyShareChanges are counted too.
    sharing_ = true;
    heard_ = 0;
    expected_ = 1;
    runClosed_ = false;
    TShareManager* manager = ShareManagerInstance();
    // Every announcement of the run calls the listeners once; a run that announces nothing calls
    // them once at its end. The dialog waits for all of them, not only the first.
    listenerId_ = manager->AddListener([this](TShareManager*) {
        ++heard_;
        if (runClosed_ && heard_ >= expected_)
            Finished();
    });
    TShareRun* run = ApplyShareChanges(nullptr, marks_, tickedBefore_, changes);
    // Without a run no announcement will come, so the waiting state is undone here and the Cancel
    // button becomes the way out.
    if (run == nullptr) {
        manager->RemoveListener(listenerId_);
        listenerId_ = 0;
        sharing_ = false;
        failed_ = true;
        mayClose_ = true;
        labelWait_->setText(tr("Unable to create new share dialog"));
        animateProgress_->hide();
        btnCancel_->setText(tr("Close"));
        btnCancel_->setEnabled(true);
        return;
    }
    // When the run's window closes, the recipients to tell are known.
    auto complete = run->OnComplete;
    run->OnComplete = [this, complete](TShareRun* sender, TRecipientList recipients,
                                       std::int32_t sharedCount) {
        int notify = 0;
        for (const auto& entry : recipients)
            notify += entry.second.Notify ? 1 : 0;
        // With three recipients of whom two have Notify set, the dialog waits for two calls; with
        // none set it still waits for the one call at the run's end.
        expected_ = std::max(1, notify);
        // Set before the earlier handler is called, so that listener calls made from within it are
        // already checked against the final count.
        runClosed_ = true;
        if (complete)
            complete(sender, std::move(recipients), sharedCount);
    };
}

// Called from within a listener call, so the closing is queued for the event loop instead of
// ending the dialog inside the manager's notification. Clearing sharing_ first makes a second call
// return at once.
void TfrmShareFiles::Finished() {
    if (!sharing_)
        return;
    sharing_ = false;
    if (listenerId_ != 0) {
        ShareManagerInstance()->RemoveListener(listenerId_);
        listenerId_ = 0;
    }
    mayClose_ = true;
    // The file manager's emblems follow the share tables by themselves (their look-ups watch the
    // database), so there is nobody else to tell.
    QTimer::singleShot(0, this, [this] { done(QDialog::Accepted); });
}

void TfrmShareFiles::reject() {
    // Escape and the title-bar button: never while the share runs; with changes not applied the
    // user is asked whether to save them.
    if (sharing_)
        return;
    // After a failed run or a finished one mayClose_ is set, and no question is asked. Answering
    // No falls through and closes without applying.
    if (!mayClose_ && btnApplyChanges_->isEnabled()) {
        const int answer =
            GetSkinMessage().MessageDlg(tr("Do you want to save your changes?"), TMsgDlgType::mtConfirmation,
                                        MsgBtn(TMsgDlgBtn::mbYes) | MsgBtn(TMsgDlgBtn::mbNo), 0);
        if (answer == mrYes) {
            Ok(); // the dialog closes once the share is done
            return;
        }
    }
    mayClose_ = true;
    done(QDialog::Rejected);
}

void TfrmShareFiles::closeEvent(QCloseEvent* event) {
    // Closing goes through reject, which decides whether the dialog may go.
    event->ignore();
    // The ignored event keeps Qt from closing the window itself; if reject agrees, its call of
    // done hides the dialog.
    reject();
}

// exec runs its own event loop until done is called, so the dialog can live on the stack; its
// result code is not passed on to the caller.
void ShowShareDialog(const std::vector<std::string>& paths) {
    TfrmShareFiles dialog;
    for (const std::string& path : paths)
        dialog.AddFile(path);
    dialog.exec();
}
