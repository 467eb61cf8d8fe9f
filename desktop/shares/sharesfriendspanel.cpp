/*
 * Shows which friends a set of local paths is shared with and sends changed ticks to the share
 * manager. A new selection, a filter edit or a sharing event starts one timer; when it fires,
 * StartMarking asks for the friend rows and Marked puts the answer in the tree. Changing ticks
 * enables Apply, which compares the tree with the marks of the last answer and starts a run. A
 * generation counter ties an answer to its request, so a late one is dropped.
 */
#include "desktop/shares/sharesfriendspanel.h"

#include "desktop/friends/friendschecktreeview.h"
#include "sharing/sharemanager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

TSharesFriendsPanel::TSharesFriendsPanel(const TNames& names, QWidget* parent) : QWidget(parent) {
    setObjectName(names.Panel);
    auto* layout = new QVBoxLayout(this);
    // The caption takes -1 while no count is known; the number comes with the result of a marking.
    caption_ = new QLabel(SharedWithCaption(-1), this);
    caption_->setObjectName(QString(names.Panel) + "Caption");
    QFont bold = caption_->font();
    bold.setBold(true);
    caption_->setFont(bold);
    hint_ = new QLabel(tr("Please select a file"), this);
    hint_->setObjectName(QString(names.Panel) + "Hint");
    layout->addWidget(caption_);
    layout->addWidget(hint_);

    body_ = new QWidget(this);
    auto* body = new QVBoxLayout(body_);
    body->setContentsMargins(0, 0, 0, 0);
    tree_ = new TFriendsCheckTree(body_);
    tree_->setObjectName(names.Tree);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    filter_ = new QLineEdit(body_);
    filter_->setObjectName(names.Filter);
    filter_->setPlaceholderText(tr("Filter"));
    filter_->setClearButtonEnabled(true);
    selectAll_ = new QPushButton(tr("Select all"), body_);
    selectAll_->setObjectName(names.SelectAll);
    throbber_ = new QProgressBar(body_);
    throbber_->setObjectName(names.Throbber);
    // A range of 0 to 0 makes Qt draw a busy indicator, as the length of a marking is not known
    // beforehand.
    throbber_->setRange(0, 0);
    throbber_->setTextVisible(false);
    throbber_->hide();
    body->addWidget(filter_);
    body->addWidget(tree_, 1);
    body->addWidget(throbber_);
    body->addWidget(selectAll_);
    layout->addWidget(body_, 1);

    auto* footer = new QHBoxLayout;
    state_ = new QLabel(body_);
    state_->setObjectName(names.State);
    apply_ = new QPushButton(tr("Apply"), this);
    apply_->setObjectName(names.Apply);
    apply_->setEnabled(false);
    footer->addWidget(state_, 1);
    footer->addWidget(apply_);
    layout->addLayout(footer);
    body_->hide();

    // Starting a running timer restarts its wait, so a burst of changes costs one marking: three
    // filter keys typed 50 ms apart lead to a single one, 150 ms after the last key.
    timer_ = new QTimer(this);
    timer_->setSingleShot(true);
    timer_->setInterval(150);
    connect(timer_, &QTimer::timeout, this, [this] { StartMarking(); });
    connect(filter_, &QLineEdit::textChanged, this, [this] {
        if (!paths_.empty()) {
            marking_ = true;
            timer_->start();
        }
    });
    // Once a single row is toggled the list no longer counts as fully selected, so the next click
    // on the button selects all again.
    tree_->OnToggled = [this](int) {
        allSelected_ = false;
        selectAll_->setText(tr("Select all"));
        SetChanged();
    };
    connect(selectAll_, &QPushButton::clicked, this, [this] {
        allSelected_ = !allSelected_;
        tree_->EditRows([this](TFriendRows& rows) { SetAllFriends(rows, allSelected_); });
        selectAll_->setText(allSelected_ ? tr("Unselect all") : tr("Select all"));
        SetChanged();
    });
    connect(tree_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        QAction* uncheck = menu.addAction(tr("Uncheck all"));
        uncheck->setObjectName(tree_->objectName().startsWith("MS") ? "MSUncheckall1" : "SSUncheckall1");
        // exec returns null when the menu is dismissed, so the ticks then stay as they were.
        if (menu.exec(tree_->viewport()->mapToGlobal(at)) == uncheck) {
            tree_->EditRows(UncheckAll);
            SetChanged();
        }
    });
    connect(apply_, &QPushButton::clicked, this, [this] { Apply(); });
    // The listener captures this panel, so the destructor has to remove it by the id kept here;
    // otherwise the manager would call into a freed panel.
    listenerId_ = ShareManagerInstance()->AddListener([this](TShareManager*) {
        // A run ended: what was applied is done.
        apply_->setEnabled(false);
        SetState(tr("done"));
    });
}

TSharesFriendsPanel::~TSharesFriendsPanel() {
    ShareManagerInstance()->RemoveListener(listenerId_);
}

void TSharesFriendsPanel::SelectPaths(std::vector<std::string> paths) {
    paths_ = std::move(paths);
    // Ticks remembered from the last Apply belong to the old selection and must not colour the
    // rows of the new one.
    applied_.clear();
    appliedPaths_.clear();
    ++generation_; // a marking still running is for an older selection
    caption_->setText(SharedWithCaption(-1));
    apply_->setEnabled(false);
    allSelected_ = false;
    selectAll_->setText(tr("Select all"));
    marking_ = !paths_.empty();
    if (paths_.empty()) {
        // Stopping the timer and having raised the generation together ensure that no marking,
        // pending or running, shows the body again after it is hidden.
        timer_->stop();
        body_->hide();
        hint_->show();
        SetState(tr("done"));
        return;
    }
    timer_->start();
}

void TSharesFriendsPanel::Reset() {
    SelectPaths({});
}

// The button itself is the only record of unapplied changes, so any code that enables or disables
// it also decides whether the window asks before closing.
bool TSharesFriendsPanel::Modified() const {
    return apply_->isEnabled();
}

void TSharesFriendsPanel::StartMarking() {
    if (paths_.empty())
        return;
    tree_->EditRows(UncheckAll);
    throbber_->show();
    // The number is captured by value and compared on return. If this marking gets 6 and a new
    // selection then raises the counter to 7, the answer for 6 no longer matches and is ignored.
    const int generation = ++generation_;
    MarkFriendsForPaths(this, filter_->text(), paths_, [this, generation](TMarkResult result) {
        if (generation == generation_)
            Marked(std::move(result));
    });
}

void TSharesFriendsPanel::Marked(TMarkResult result) {
    marking_ = false;
    throbber_->hide();
    hint_->hide();
    body_->show();
    // Only a marking of the very paths last applied is adjusted. With "ann" in applied_, a partial
    // row for ann becomes fully ticked, while a partial row for bob stays partial.
    if (!applied_.empty() && appliedPaths_ == paths_) {
        for (TContactRec& row : result.Rows) {
            if (row.Partial && std::find(applied_.begin(), applied_.end(), row.UserName) != applied_.end()) {
                row.Partial = false;
                row.Checked = true;
            }
        }
    }
    tree_->SetRows(std::move(result.Rows));
    marks_ = std::move(result.Marks);
    tickedBefore_ = result.TickedBefore;
    apply_->setEnabled(false);
    if (result.Failed) {
        caption_->setText(tr("The shares of the selection could not be read."));
        tree_->setEnabled(false);
        return;
    }
    tree_->setEnabled(true);
    caption_->setText(SharedWithCaption(result.Count));
}

void TSharesFriendsPanel::SetChanged() {
    // These paths come from the last marking result, not from paths_; Apply returns at once when
    // there are none.
    apply_->setEnabled(!marks_.Paths.empty());
    SetState(tr("changed"));
}

void TSharesFriendsPanel::SetState(const QString& state) {
    // The property keeps the state readable even when the label is blank, as it is for "done".
    state_->setProperty("state", state);
    state_->setText(state == "changed" ? tr("Not applied") : QString());
}

void TSharesFriendsPanel::Apply() {
    if (marks_.Paths.empty())
        return;
    TShareChanges changes;
    ComputeShareChanges(tree_->Rows(), marks_, changes);
    apply_->setEnabled(false);
    if (ApplyShareChanges(this, marks_, tickedBefore_, changes) == nullptr) {
        // The run could not be made (the manager said why): the changes are still to apply.
        apply_->setEnabled(true);
        SetState(tr("failed"));
        // Has to follow SetState, which clears the label for "failed".
        state_->setText(tr("Unable to create new share dialog"));
        return;
    }
    // What is applied now counts as marked: the next marking starts from it.
    tickedBefore_ = GetTickedFriends(tree_->Rows());
    // Built anew at each Apply, so a friend unticked since the last one drops out of the list.
    applied_.clear();
    for (const TContactRec& row : tree_->Rows())
        if (row.Checked)
            applied_.push_back(row.UserName);
    appliedPaths_ = marks_.Paths;
}

bool TSharesFriendsPanel::event(QEvent* event) {
    if (event->type() == static_cast<QEvent::Type>(TShareManager::kSharingChangedEvent)) {
        if (OnSharingChanged)
            OnSharingChanged();
        // Tested after the callback, so it sees whatever selection the callback leaves.
        if (!paths_.empty()) {
            marking_ = true;
            timer_->start(); // the grants changed: mark again
        }
        return true;
    }
    return QWidget::event(event);
}
