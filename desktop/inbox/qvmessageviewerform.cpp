/*
 * Shows the stored user messages in one window: a sortable list, the selected message below it,
 * and reply and delete buttons. Reload refills rows_ from the message store, the table model reads
 * that same vector by reference, and SortRows orders it, so a list row and a position in the
 * vector are the same number. A selection change fills the details and may start the timer that
 * marks a message as read. After archiving or deleting, the unread count is stored anew and the
 * messages button is set from it. The sort, the actions and the one window are file-wide state.
 */
#include "desktop/inbox/qvmessageviewerform.h"

#include "chat/messagemanager.h"
#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/inbox/qvofflinemessageform.h"
#include "platform/services.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

QPointer<TMessageViewerFrm> gViewer;
// Callbacks handed in by SetInboxActions. Any of them may be empty, so each is tested before it is
// called.
TInboxActions gActions;
// The sort of the inbox, kept for the process as the window itself may be made again.
int gSortColumn = inbox::icRead;
bool gSortAscending = false;

// The friend's presence flags in the contacts model; 0 when the sender is no contact.
std::int32_t ContactFlags(const QString& userId) {
    // An unknown sender and a lookup that throws both give 0. Callers then take the friend as not
    // on line: the body is no link and a reply goes to the offline message form.
    try {
        TUserCollection users;
        const int at = users.IndexOfName(userId.toStdString());
        return at < 0 ? 0 : users.GetItem(at).GetFlags();
    } catch (const std::exception& e) {
        LogException("TMessageViewerFrm.ContactFlags", e);
        return 0;
    }
}

// Separate bits of the flags: 0x180 is on line and away at once, which still makes the body a link
// but sends a reply to the offline form instead of chat.
constexpr std::int32_t kOnline = 0x80;
constexpr std::int32_t kAway = 0x100;

} // namespace

// The owner-data list's rows: a view of the window's rows, never a copy.
class TInboxModel : public QAbstractTableModel {
  public:
    // Keeps a reference to the form's vector, so each change to that vector has to be followed by
    // Reset or RowChanged.
    TInboxModel(const std::vector<TQVMessageData>& rows, QObject* parent)
        : QAbstractTableModel(parent), rows_(rows) {}

    // Makes the view drop its selection and read everything again. The selection model sends no
    // selectionChanged for a reset, so Reload clears the details and updates the delete button
    // itself.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    void RowChanged(int row) { emit dataChanged(index(row, 0), index(row, 3)); }

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : 4; }

    QVariant data(const QModelIndex& index, int role) const override {
        // An index made before rows_ shrank would read past its end, so the row is checked against
        // the present size.
        if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
            return {};
        const TQVMessageData& r = rows_[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole:
            switch (index.column()) {
            case 1:
                return r.From;
            case 2:
                return r.Subject;
            case 3:
                return r.Sent.isValid() ? QLocale().toString(r.Sent, QLocale::ShortFormat) : QString();
            default:
                return {};
            }
        case Qt::DecorationRole:
            if (index.column() == 0)
                return r.Image == -1 ? ThemeIcon("mail-read") : ThemeIcon("mail-unread");
            return {};
        case Qt::FontRole: {
            QFont font = QApplication::font();
            font.setPointSize(9);
            font.setBold(!r.Read);
            return font;
        }
        case Qt::ToolTipRole:
            return TMessageViewerFrm::tr("Press Delete/BackSpace to delete the message");
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        switch (section) {
        case 1:
            return TMessageViewerFrm::tr("From");
        case 2:
            return TMessageViewerFrm::tr("Subject");
        case 3:
            return TMessageViewerFrm::tr("Date Sent");
        default:
            return QString();
        }
    }

  private:
    const std::vector<TQVMessageData>& rows_;
};

// Best called before the window is made: the constructor already runs StoreUnread, which uses
// SetMessagesButton, and a later set misses that call.
void SetInboxActions(TInboxActions actions) {
    gActions = std::move(actions);
}

// Builds and wires the widgets, then loads the rows and stores the unread count, all before the
// window is shown. The model has to be set early: until then the header has no sections to size
// and the list has no selection model to connect to.
TMessageViewerFrm::TMessageViewerFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("MessageViewerFrm");
    // The form's own name means nothing to a person: the window is the inbox.
    setWindowTitle(tr("Inbox"));
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    lblMessageCount_ = new QLabel(tr("No new messages"), this);
    lblMessageCount_->setObjectName("lblMessageCount");
    top->addWidget(lblMessageCount_, 1);
    edFilter_ = new QLineEdit(this);
    edFilter_->setObjectName("edFilter");
    edFilter_->setClearButtonEnabled(true);
    top->addWidget(edFilter_);
    layout->addLayout(top);

    model_ = new TInboxModel(rows_, this);
    listVMessageHeaders_ = new QTreeView(this);
    listVMessageHeaders_->setObjectName("listVMessageHeaders");
    listVMessageHeaders_->setModel(model_);
    listVMessageHeaders_->setRootIsDecorated(false);
    listVMessageHeaders_->setUniformRowHeights(true);
    listVMessageHeaders_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listVMessageHeaders_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listVMessageHeaders_->setContextMenuPolicy(Qt::CustomContextMenu);
    listVMessageHeaders_->setToolTip(tr("Press Delete/BackSpace to delete the message"));
    listVMessageHeaders_->installEventFilter(this);
    QHeaderView* header = listVMessageHeaders_->header();
    header->setObjectName("headerListView");
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setStretchLastSection(false);
    header->resizeSection(0, QFontMetrics(font()).height() + 12);
    header->resizeSection(1, QFontMetrics(font()).horizontalAdvance(QLatin1Char('x')) * 16);
    header->resizeSection(2, QFontMetrics(font()).horizontalAdvance(QLatin1Char('x')) * 22);
    listVMessageHeaders_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    header->setMinimumSectionSize(QFontMetrics(font()).horizontalAdvance(QLatin1Char('x')) * 4);
    // Connected after the first widths are set, so those calls do not run FitColumns.
    connect(header, &QHeaderView::sectionResized, this, [this](int section) { FitColumns(section); });
    listVMessageHeaders_->viewport()->installEventFilter(this);
    layout->addWidget(listVMessageHeaders_, 1);

    auto* details = new QFormLayout;
    auto plain = [this](const char* name) {
        auto* label = new QLabel(this);
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText); // what a friend or the service wrote
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    lblMsgFrom_ = plain("lblMsgFrom");
    lblMsgDate_ = plain("lblMsgDate");
    lblSubject_ = plain("lblSubject");
    lblSubject_->setWordWrap(true);
    lblContent_ = plain("lblContent");
    lblContent_->setWordWrap(true);
    lblContent_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblContent_->installEventFilter(this);
    lblMessageId_ = plain("lblMessageId");
    details->addRow(tr("From:"), lblMsgFrom_);
    details->addRow(tr("Sent on:"), lblMsgDate_);
    details->addRow(tr("Subject:"), lblSubject_);
    // A long message scrolls inside its box: the window never grows past the screen and its
    // buttons stay in sight.
    auto* contentBox = new QScrollArea(this);
    contentBox->setObjectName("scrollContent");
    contentBox->setWidget(lblContent_);
    contentBox->setWidgetResizable(true);
    contentBox->setFrameShape(QFrame::NoFrame);
    contentBox->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    contentBox->setMinimumHeight(QFontMetrics(font()).lineSpacing() * 3);
    contentBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    details->addRow(tr("Message:"), contentBox);
    details->addRow(tr("Id:"), lblMessageId_);
    details->setRowVisible(lblMessageId_, false);
    layout->addLayout(details);

    auto* buttons = new QDialogButtonBox(this);
    btnReply_ = buttons->addButton(tr("Reply to this message"), QDialogButtonBox::ActionRole);
    btnReply_->setObjectName("btnReply");
    btnReply_->setEnabled(false);
    btnDelete_ = buttons->addButton(tr("Delete this message"), QDialogButtonBox::DestructiveRole);
    btnDelete_->setObjectName("btnDelete");
    btnDelete_->setEnabled(false);
    layout->addWidget(buttons);

    popupMessages_ = new QMenu(this);
    popupMessages_->setObjectName("popupMessages");
    QAction* selectAll = popupMessages_->addAction(tr("Select All"));
    selectAll->setObjectName("SelectAll1");
    QAction* unselectAll = popupMessages_->addAction(tr("UnSelect All"));
    unselectAll->setObjectName("UnSelectAll1");
    popupMessages_->addSeparator();
    QAction* markRead = popupMessages_->addAction(tr("Mark selected as read"));
    markRead->setObjectName("Markselectedasread1");
    QAction* deleteSelected = popupMessages_->addAction(tr("Delete selected"));
    deleteSelected->setObjectName("Deleteselected1");

    Timer1_ = new QTimer(this);
    Timer1_->setObjectName("Timer1");
    Timer1_->setSingleShot(true);
    Timer1_->setInterval(300);
    ClickTimer_ = new QTimer(this);
    ClickTimer_->setObjectName("ClickTimer");
    ClickTimer_->setSingleShot(true);
    // A single message must stay selected for half a second before it counts as read; moving on to
    // another one starts the wait again.
    ClickTimer_->setInterval(500);

    // Each change of the filter starts the 300 ms again, so the store is read once after a pause
    // in typing and not for each letter.
    connect(edFilter_, &QLineEdit::textChanged, Timer1_, qOverload<>(&QTimer::start));
    connect(Timer1_, &QTimer::timeout, this, &TMessageViewerFrm::ReloadKeepingSort);
    connect(ClickTimer_, &QTimer::timeout, this, &TMessageViewerFrm::MarkSelectedRead);
    connect(header, &QHeaderView::sectionClicked, this, &TMessageViewerFrm::HeaderClick);
    connect(listVMessageHeaders_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TMessageViewerFrm::SelectionChanged);
    connect(listVMessageHeaders_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        popupMessages_->popup(listVMessageHeaders_->viewport()->mapToGlobal(at));
    });
    connect(btnReply_, &QPushButton::clicked, this, &TMessageViewerFrm::Reply);
    connect(btnDelete_, &QPushButton::clicked, this, &TMessageViewerFrm::DeleteSelected);
    connect(selectAll, &QAction::triggered, this, [this] { SelectAll(true); });
    connect(unselectAll, &QAction::triggered, this, [this] { SelectAll(false); });
    connect(markRead, &QAction::triggered, this, &TMessageViewerFrm::MarkSelectedRead);
    connect(deleteSelected, &QAction::triggered, this, &TMessageViewerFrm::DeleteSelected);

    // Sized to what it shows, at least the list's room for a dozen rows.
    const QFontMetrics fm(font());
    resize(QSize(fm.horizontalAdvance(QLatin1Char('x')) * 60, fm.height() * 30).expandedTo(sizeHint()));

    // Only Reload runs here, so the rows stay in the store's order; showEvent picks the sort and
    // applies it.
    gSortColumn = inbox::icRead;
    Reload();
    StoreUnread();
}

TMessageViewerFrm::~TMessageViewerFrm() {
    // The rows go before the child widgets: the list must no longer read them.
    listVMessageHeaders_->setModel(nullptr);
}

int TMessageViewerFrm::SortColumn() const {
    return gSortColumn;
}

bool TMessageViewerFrm::SortAscending() const {
    return gSortAscending;
}

void TMessageViewerFrm::ShowOrFront() {
    // An open window is only brought forward, with its filter, sort and selection as they are. A
    // hidden one goes through showEvent, which loads and sorts again.
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    show();
}

void TMessageViewerFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Beside the main window: to its left when it stands right of the work area's centre.
    QWidget* main = gActions.MainWindow ? gActions.MainWindow() : nullptr;
    if (main != nullptr && main->isVisible()) {
        const QRect area = main->screen() ? main->screen()->availableGeometry() : QRect();
        const QRect frame = main->frameGeometry();
        // With the work area's centre at 960, a main window centred at 1200 with its left edge at
        // 900 puts a 600 wide inbox at 300; a left edge at 500 would give -100, so 0 is used. On
        // the other side, right() is the last column inside the frame, hence the + 1.
        int left = frame.center().x() > area.center().x()
                       ? std::max(0, frame.left() - frameGeometry().width())
                       : frame.right() + 1;
        move(left, frame.top());
    }
    // Each show starts with the newest messages on top, whatever column was chosen before. This
    // must come before SortRows, which reads the sort from these globals.
    gSortColumn = inbox::icSent;
    gSortAscending = false;
    shown_ = true;
    Reload();
    SortRows();
}

// Replaces all rows and forgets the shown message and the last selected row, because old row
// numbers mean nothing in the new vector. The rows arrive in the store's order, so callers that
// need the chosen sort run SortRows next. Returns the number of rows that passed the filter.
int TMessageViewerFrm::Reload() {
    shownId_.clear();
    rows_ = LoadInboxRows(edFilter_->text());
    model_->Reset();
    lastSelected_ = -1;
    ClearDetails();
    UpdateDeleteButton();
    UpdateCountLabel();
    return static_cast<int>(rows_.size());
}

void TMessageViewerFrm::ReloadKeepingSort() {
    Reload();
    SortRows();
}

int TMessageViewerFrm::StoredUnreadCount() {
    // The leading :: picks the free function; without it the name would find this member, which
    // would call itself without end.
    return ::StoredUnreadCount();
}

void TMessageViewerFrm::RefreshViewer() {
    // Until the first show there is no list to bring up to date, as showEvent loads the rows
    // itself.
    if (!shown_)
        return;
    Reload();
    SortRows();
}

// Orders rows_ in place and resets the model, which also drops the selection, so a row to be
// selected must be set afterwards, as DeleteSelected does. The sort columns have the same numbers
// as the model's columns, so one value picks the sort and places the arrow.
void TMessageViewerFrm::SortRows() {
    SortInboxRows(rows_, gSortColumn, gSortAscending);
    model_->Reset();
    listVMessageHeaders_->header()->setSortIndicator(gSortColumn, gSortAscending ? Qt::AscendingOrder
                                                                                 : Qt::DescendingOrder);
}

// Fits the columns to the list, which has no horizontal scroll bar. Takes the column that was
// resized, or -1 when the viewport changed size; the last column gets what the others leave, but
// no less than the minimum width.
void TMessageViewerFrm::FitColumns(int resizedSection) {
    QHeaderView* header = listVMessageHeaders_->header();
    const int last = header->count() - 1;
    if (fitting_ || last < 1)
        return;
    // resizeSection sends sectionResized, which calls this method again; the flag makes those
    // inner calls return at once.
    fitting_ = true;
    const int width = listVMessageHeaders_->viewport()->width();
    int others = 0;
    for (int i = 0; i < last; ++i)
        others += header->sectionSize(i);
    const int least = header->minimumSectionSize();
    // With a width of 400, a minimum of 30 and columns of 30, 150 and 250, the others take 430.
    // That is 430 + 30 - 400 = 60 too much, so a dragged column of 250 shrinks to 190 and the last
    // one gets 400 - 370 = 30.
    if (resizedSection >= 0 && resizedSection < last && others + least > width) {
        // The dragged section gives back what would push the last column out of the list.
        const int size = std::max(least, header->sectionSize(resizedSection) - (others + least - width));
        others -= header->sectionSize(resizedSection) - size;
        header->resizeSection(resizedSection, size);
    }
    header->resizeSection(last, std::max(least, width - others));
    fitting_ = false;
}

void TMessageViewerFrm::HeaderClick(int column) {
    if (column < inbox::icRead || column > inbox::icSent)
        return;
    // A click on the sorted column turns the direction round, while a new column keeps the
    // direction in use. From newest first, a click on From gives Z to A and a second one A to Z.
    if (column == gSortColumn)
        gSortAscending = !gSortAscending;
    else
        gSortColumn = column;
    Reload();
    SortRows();
}

void TMessageViewerFrm::UpdateCountLabel() {
    // Counts the listed rows, so a filter narrows both numbers, unlike the count in StoreUnread.
    lblMessageCount_->setText(InboxCountText(UnreadCount(rows_), static_cast<int>(rows_.size())));
}

void TMessageViewerFrm::StoreUnread() {
    // The whole inbox counts, whatever the filter shows.
    const int unread = UnreadCount(LoadInboxRows(QString()));
    try {
        StoreUnreadCount(unread);
    } catch (const std::exception& e) {
        LogException("TMessageViewerFrm.StoreUnreadCount", e);
    }
    // The button follows the stored value and not the count just made, so after a failed write it
    // still agrees with the registry.
    if (gActions.SetMessagesButton)
        gActions.SetMessagesButton(::StoredUnreadCount() != 0);
}

std::vector<int> TMessageViewerFrm::SelectedRows() const {
    std::vector<int> selected;
    for (const QModelIndex& index : listVMessageHeaders_->selectionModel()->selectedRows())
        selected.push_back(index.row());
    // Callers take front() and back() as the lowest and highest row, and the selection model
    // promises no order.
    std::sort(selected.begin(), selected.end());
    return selected;
}

void TMessageViewerFrm::SelectionChanged() {
    // SelectAll sets this flag, so selecting the whole list neither fills the details nor starts
    // the read timer.
    if (selecting_)
        return;
    const std::vector<int> selected = SelectedRows();
    UpdateDeleteButton();
    if (selected.empty()) {
        ClearDetails();
        btnReply_->setEnabled(false);
        ClickTimer_->stop();
        return;
    }
    const QModelIndex current = listVMessageHeaders_->currentIndex();
    // Among several selected rows the current one is shown. If it is not selected itself, as after
    // a Ctrl+click that took it out, the topmost selected row is shown instead.
    const int row = current.isValid() && std::count(selected.begin(), selected.end(), current.row()) != 0
                        ? current.row()
                        : selected.front();
    btnReply_->setEnabled(true);
    lastSelected_ = row;
    ShowDetails(row);
    if (selected.size() == 1)
        ClickTimer_->start();
    else
        ClickTimer_->stop();
}

void TMessageViewerFrm::ShowDetails(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return;
    const TQVMessageData& r = rows_[static_cast<std::size_t>(row)];
    // This message is already in the labels. ClearDetails and MarkSelectedRead keep shownId_ in
    // step, so emptied labels or a changed id do not mislead this test.
    if (r.Id == shownId_)
        return;
    shownId_ = r.Id;
    lblMsgFrom_->setText(r.From);
    lblMsgDate_->setText(r.Sent.isValid() ? QLocale().toString(r.Sent, QLocale::LongFormat) : QString());
    lblSubject_->setText(r.Subject);
    lblContent_->setText(r.Body);
    lblMessageId_->setText(r.Id);
    // The body of a plain message or a new-files notice from a friend on line leads to his files.
    const std::int32_t flags =
        r.Subtype == msPlain || r.Subtype == msNewFilesShared ? ContactFlags(r.FromAddress) : 0;
    bodyIsLink_ = (flags & kOnline) != 0;
    QFont font = lblContent_->font();
    font.setUnderline(bodyIsLink_);
    lblContent_->setFont(font);
    QPalette palette = lblContent_->palette();
    // The normal colour comes from the window, because the label's own palette may still hold the
    // link colour of the message before.
    palette.setColor(QPalette::WindowText, bodyIsLink_ ? palette.color(QPalette::Link)
                                                       : this->palette().color(QPalette::WindowText));
    lblContent_->setPalette(palette);
    lblContent_->setCursor(bodyIsLink_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
    lblContent_->setToolTip(bodyIsLink_ ? tr("Click here to see these files") : QString());
}

// The underline and the link colour can stay: the label has no text now, and ShowDetails sets both
// for the next message. Emptying shownId_ lets that call fill the labels even for the same
// message.
void TMessageViewerFrm::ClearDetails() {
    shownId_.clear();
    bodyIsLink_ = false;
    for (QLabel* label : {lblMsgFrom_, lblMsgDate_, lblSubject_, lblContent_, lblMessageId_})
        label->clear();
    lblContent_->setCursor(Qt::ArrowCursor);
    lblContent_->setToolTip(QString());
}

void TMessageViewerFrm::UpdateDeleteButton() {
    const int n = static_cast<int>(SelectedRows().size());
    btnDelete_->setText(n < 2 ? tr("Delete this message") : tr("Delete these %1 messages").arg(n));
    btnDelete_->setEnabled(n > 0);
}

// Runs from the menu and when ClickTimer_ ends. Archives each unread selected message, then
// changes its row in place without a reload, so the selection and the order stay even when the
// list is sorted by the read column.
void TMessageViewerFrm::MarkSelectedRead() {
    ClickTimer_->stop();
    bool changed = false;
    for (int row : SelectedRows()) {
        TQVMessageData& r = rows_[static_cast<std::size_t>(row)];
        if (r.Read)
            continue;
        // The row changes only once the store has archived the message; a failure leaves it unread
        // and the loop goes on.
        try {
            MessageManagerInstance().ArchiveMessage(r.Id.toStdString());
        } catch (const std::exception& e) {
            LogException("TMessageViewerFrm.MarkAsRead", e);
            continue;
        }
        r.Read = true;
        r.Image = -1;
        // The archived message goes by its old id with the prefix in front, and a later
        // DeleteMessage has to be given this new one.
        r.Id = QString::fromLatin1(storedmessages::kArchivedPrefix) + r.Id;
        // Cutting the prefix off gives the old id back: with a prefix of 4 characters, mid(4)
        // starts at the old id's first one. If that message is the one shown, shownId_ takes the
        // new id too, and ShowDetails need not fill the labels again.
        if (shownId_ ==
            r.Id.mid(static_cast<int>(std::char_traits<char>::length(storedmessages::kArchivedPrefix))))
            shownId_ = r.Id;
        model_->RowChanged(row);
        changed = true;
    }
    if (!changed)
        return;
    StoreUnread();
    UpdateCountLabel();
}

void TMessageViewerFrm::DeleteSelected() {
    const std::vector<int> selected = SelectedRows();
    if (selected.empty())
        return;
    const QString question =
        selected.size() == 1 ? tr("Are you sure you want to delete this message?")
                             : tr("Are you sure you want to delete these %1 messages?").arg(selected.size());
    const int answer = GetSkinMessage().MessageDlg(
        question, TMsgDlgType::mtConfirmation, MsgBtn(TMsgDlgBtn::mbOK) | MsgBtn(TMsgDlgBtn::mbCancel), 0);
    if (answer != mrOk)
        return;
    // The loop deletes by id and leaves rows_ alone, so the row numbers stay valid to its end. A
    // failure is logged and the remaining messages are still tried.
    for (int row : selected) {
        try {
            MessageManagerInstance().DeleteMessage(rows_[static_cast<std::size_t>(row)].Id.toStdString());
        } catch (const std::exception& e) {
            LogException("TMessageViewerFrm.DeleteMessage", e);
        }
    }
    // Finds where the row after the last deleted one will lie. With rows 2, 3 and 4 gone, 4 + 1 -
    // 3 = 2, the new place of old row 5; with rows 1 and 4 gone it is 3. When the end of the list
    // was deleted, the min below takes the last row left.
    const int next = selected.back() + 1 - static_cast<int>(selected.size());
    ReloadKeepingSort();
    StoreUnread();
    if (!rows_.empty()) {
        const int row = std::min(next, static_cast<int>(rows_.size()) - 1);
        listVMessageHeaders_->setCurrentIndex(model_->index(row, 0));
    }
}

void TMessageViewerFrm::Reply() {
    const std::vector<int> selected = SelectedRows();
    if (selected.size() != 1)
        return;
    // A copy and not a reference: should rows_ be loaded anew while StartChat or the message box
    // runs, the name and address stay valid.
    const TQVMessageData r = rows_[static_cast<std::size_t>(selected.front())];
    const std::int32_t flags = ContactFlags(r.FromAddress);
    // Chat needs a friend who is on line and not away, and a StartChat action. A failed start ends
    // with a warning; the offline form is not opened in its place.
    if ((flags & kOnline) != 0 && (flags & kAway) == 0 && gActions.StartChat) {
        if (!gActions.StartChat(r.FromAddress))
            GetSkinMessage().MessageDlg(tr("Failed to initialize chat with ") + r.From,
                                        TMsgDlgType::mtWarning, MsgBtn(TMsgDlgBtn::mbOK), 0);
        return;
    }
    TQVOfflineMessageFrm& offline = OfflineMessageInstance();
    offline.Reset();
    offline.SetRecipient(r.FromAddress, r.From);
    offline.ShowOrFront(this);
}

void TMessageViewerFrm::SelectAll(bool select) {
    selecting_ = true;
    if (select)
        listVMessageHeaders_->selectAll();
    else
        listVMessageHeaders_->clearSelection();
    selecting_ = false;
    // SelectionChanged was held back by the flag, so the delete button is updated here.
    UpdateDeleteButton();
}

void TMessageViewerFrm::OpenBodyLink() {
    if (!bodyIsLink_ || lastSelected_ < 0 || lastSelected_ >= static_cast<int>(rows_.size()))
        return;
    const TQVMessageData& r = rows_[static_cast<std::size_t>(lastSelected_)];
    const QDateTime now = QDateTime::currentDateTime();
    // daysTo counts calendar days: a notice sent on the 1st still asks for new files on the 15th,
    // as 14 is not more than 14, and opens the whole share from the 16th on. An unreadable date
    // gives the search no start, so it opens the whole share too.
    if (!r.Sent.isValid() || r.Sent.daysTo(now) > inbox::kNewFilesWholeShareDays) {
        if (gActions.FindAllFilesOf)
            gActions.FindAllFilesOf(r.FromAddress);
        return;
    }
    // 80 minutes are 4800 seconds: for a notice sent at 12:00 the search starts at 10:40.
    if (gActions.FindNewFiles)
        gActions.FindNewFiles(r.FromAddress, r.Sent.addSecs(-60 * inbox::kNewFilesLeadMinutes));
}

bool TMessageViewerFrm::eventFilter(QObject* watched, QEvent* event) {
    // There is no return here, because the viewport must still handle its own resize.
    if (watched == listVMessageHeaders_->viewport() && event->type() == QEvent::Resize)
        FitColumns(-1);
    if (watched == listVMessageHeaders_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
            DeleteSelected();
            return true;
        }
    }
    // Only a left button release on a linked body opens the files; other mouse events go on to the
    // label, whose text can be selected.
    if (watched == lblContent_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && bodyIsLink_) {
        OpenBodyLink();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Makes the window at first use, or again after it was deleted, since the QPointer then reads as
// null. It has no parent to delete it, so that is left to FreeMessageViewer.
TMessageViewerFrm& MessageViewerInstance() {
    if (!gViewer)
        gViewer = new TMessageViewerFrm();
    return *gViewer;
}

void ShowInbox() {
    MessageViewerInstance().ShowOrFront();
}

// May be called when no inbox was made, as deleting a null pointer does nothing.
void FreeMessageViewer() {
    delete gViewer.data();
    gViewer = nullptr;
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeMessageViewer(platform::TService::MessageViewer, "MessageViewer",
                                                 &FreeMessageViewer);
} // namespace
