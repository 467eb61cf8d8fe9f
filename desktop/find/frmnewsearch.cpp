/*
 * Shows the results of one search: a toolbar, a details tree and an icon list over one model, and
 * a preview panel below. The results themselves are held by the thumber under SearchId; the frame
 * works with row numbers and looks a result up when it needs one. Pages arriving through
 * ResultsArrived restart the wait for the next page, and Stop ends the waiting. Filtering and
 * sorting are done in the thumber, after which the model is reset. Selection changes reach the
 * preview through a short delay.
 */
#include "desktop/find/frmnewsearch.h"

#include "common/settings/guisettings.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/downloads/thumber.h"
#include "desktop/find/resultactions.h"
#include "desktop/find/resultmodel.h"
#include "desktop/find/resultpreview.h"
#include "desktop/find/throbber.h"
#include "sharing/openwithmenu.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>

// The building steps depend on their order: the columns menu needs its button from the toolbar,
// and ConnectParts needs the views, timers, preview and menu to exist. The owner is kept by
// reference and used again in the destructor, so it must outlive the frame.
TFrmNewSearch::TFrmNewSearch(TSearchFrameOwner& owner, std::int32_t searchId,
                             std::unique_ptr<TSearchData> criteria, QWidget* parent)
    : QWidget(parent), SearchId(searchId), Criteria(std::move(criteria)), owner_(owner) {
    setObjectName(QString("SearchFrame%1").arg(searchId));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(BuildThrobberPanel());
    layout->addLayout(BuildToolbar());
    layout->addWidget(BuildResultViews(), 1);
    BuildColumnsMenu();
    // The preview panel: rolled up until something is selected.
    panelPreview_ = new TResultPreview(this);
    panelPreview_->hide();
    layout->addWidget(panelPreview_);
    BuildTimers();
    BuildContextMenu();
    ConnectParts();

    const std::int32_t view = TGUISettings::GetSearchDefaultView();
    // A stored setting that is none of the known views falls back to thumbnails.
    SetView(view == findwin::rvList || view == findwin::rvIcons || view == findwin::rvDetails
                ? view
                : findwin::rvThumbnails);
    ShowPreview(-1);
    // The wait for the first answer starts with the frame itself; ResultsArrived ends it.
    timerSearchFailed_->start();
}

TFrmNewSearch::~TFrmNewSearch() {
    // A frame freed while the program runs forgets its search: nothing of it is shown any more.
    owner_.ForgetSearch(SearchId);
    // The views let go of the model here, while all three still exist. Qt deletes children in the
    // order they were added, so the model would otherwise go before the views that use it.
    listIcons_->setModel(nullptr);
    listResults_->setModel(nullptr);
}

QWidget* TFrmNewSearch::BuildThrobberPanel() {
    // While friends are asked: "Searching ..." beside a turning wheel.
    panelThrobber_ = new QWidget(this);
    panelThrobber_->setObjectName("panelThrobber");
    auto* throbberRow = new QHBoxLayout(panelThrobber_);
    throbberRow->addStretch(1);
    throbberRow->addWidget(new TThrobber(panelThrobber_));
    auto* searching = new QLabel(tr("Searching ..."), panelThrobber_);
    searching->setObjectName("lblSearching");
    throbberRow->addWidget(searching);
    throbberRow->addStretch(1);
    return panelThrobber_;
}

QHBoxLayout* TFrmNewSearch::BuildToolbar() {
    // The filter and the views' and columns' menus, off until the first result.
    auto* bar = new QHBoxLayout;
    editFilter_ = new QLineEdit(this);
    editFilter_->setObjectName("editFilter");
    editFilter_->setPlaceholderText(tr("Filter"));
    editFilter_->setClearButtonEnabled(true);
    editFilter_->setEnabled(false);
    editFilter_->installEventFilter(this);
    bar->addWidget(editFilter_, 1);
    btnViews_ = new QToolButton(this);
    btnViews_->setObjectName("btnViews");
    btnViews_->setText(tr("Views"));
    btnViews_->setPopupMode(QToolButton::InstantPopup);
    btnViews_->setEnabled(false);
    auto* viewMenu = new QMenu(btnViews_);
    const std::pair<const char*, int> views[] = {{"Thumbnails", findwin::rvThumbnails},
                                                 {"Icons", findwin::rvIcons},
                                                 {"List", findwin::rvList},
                                                 {"Details", findwin::rvDetails}};
    for (const auto& [caption, view] : views) {
        QAction* action = viewMenu->addAction(tr(caption));
        // The object name is built from the untranslated caption, such as "viewDetails", so it
        // stays the same in every language.
        action->setObjectName(QString("view") + caption);
        // The lambda keeps its own copy by value, since it runs long after the loop variable is
        // gone.
        const int v = view;
        connect(action, &QAction::triggered, this, [this, v] { SetView(v); });
    }
    btnViews_->setMenu(viewMenu);
    bar->addWidget(btnViews_);
    btnColumns_ = new QToolButton(this);
    btnColumns_->setObjectName("btnColumns");
    btnColumns_->setText(tr("Columns"));
    btnColumns_->setPopupMode(QToolButton::InstantPopup);
    btnColumns_->setEnabled(false);
    bar->addWidget(btnColumns_);
    return bar;
}

QWidget* TFrmNewSearch::BuildResultViews() {
    // The model is made before the views, as their first child after the tool bar's.
    model_ = new TResultModel(SearchId, this);
    views_ = new QStackedWidget(this);
    views_->setObjectName("panelResults");
    listResults_ = new QTreeView(views_);
    listResults_->setObjectName("listResults");
    listResults_->setModel(model_);
    listResults_->setRootIsDecorated(false);
    listResults_->setUniformRowHeights(true);
    listResults_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    listResults_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listResults_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Section clicks are only reported by a clickable header. The tree's own sorting stays off,
    // because SortByColumn sorts the results in the thumber.
    listResults_->header()->setSectionsClickable(true);
    listIcons_ = new QListView(views_);
    listIcons_->setObjectName("listResultsIcons");
    listIcons_->setModel(model_);
    // Has to follow both setModel calls, as each of them gives its view a fresh selection model.
    // Setting a model again later would break the sharing and also leave the connection made in
    // ConnectParts on the old selection model.
    listIcons_->setSelectionModel(listResults_->selectionModel());
    listIcons_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Both views share one selection of whole rows: a tile clicked selects its result's row, as the
    // preview, the context menu and the actions read it.
    listIcons_->setSelectionBehavior(QAbstractItemView::SelectRows);
    listIcons_->setResizeMode(QListView::Adjust);
    listIcons_->setContextMenuPolicy(Qt::CustomContextMenu);
    views_->addWidget(listResults_);
    views_->addWidget(listIcons_);
    // A result is dragged out to the file manager from either view.
    listResults_->viewport()->installEventFilter(this);
    listIcons_->viewport()->installEventFilter(this);
    views_->hide(); // until the first page
    return views_;
}

void TFrmNewSearch::BuildColumnsMenu() {
    // Every column shown at first; each can be hidden from the menu.
    auto* columnsMenu = new QMenu(btnColumns_);
    const QStringList titles = ResultColumnTitles();
    // The index of a title is also its column number in the tree.
    for (int c = 0; c < titles.size(); ++c) {
        QAction* action = columnsMenu->addAction(titles[c]);
        action->setCheckable(true);
        action->setChecked(true);
        connect(action, &QAction::toggled, this,
                [this, c](bool on) { listResults_->setColumnHidden(c, !on); });
    }
    btnColumns_->setMenu(columnsMenu);
}

// All four are single-shot, and starting one that is running begins its wait anew. The first two
// hold back the filter and the preview until the user pauses; the last two limit the wait for a
// further page and for the first answer.
void TFrmNewSearch::BuildTimers() {
    timerFilter_ = new QTimer(this);
    timerFilter_->setSingleShot(true);
    timerFilter_->setInterval(findwin::kFilterDelayMs);
    timerPreview_ = new QTimer(this);
    timerPreview_->setSingleShot(true);
    timerPreview_->setInterval(findwin::kPreviewDelayMs);
    timerSearch_ = new QTimer(this);
    timerSearch_->setSingleShot(true);
    timerSearch_->setInterval(SearchTimeoutMs());
    timerSearchFailed_ = new QTimer(this);
    timerSearchFailed_->setSingleShot(true);
    timerSearchFailed_->setInterval(SearchTimeoutMs());
}

void TFrmNewSearch::BuildContextMenu() {
    popupResults_ = new QMenu(this);
    popupResults_->setObjectName("popupResults");
    QAction* open = popupResults_->addAction(tr("Open"));
    open->setObjectName("Open1");
    QAction* copy = popupResults_->addAction(tr("Copy to Folder..."));
    copy->setObjectName("CopytoFolder1");
    menuOpenWith_ = popupResults_->addMenu(tr("Open With"));
    menuOpenWith_->setObjectName("OpenWith1");
    QAction* folder = popupResults_->addAction(tr("Open Folder..."));
    folder->setObjectName("OpenFolder1");
    connect(open, &QAction::triggered, this, &TFrmNewSearch::OpenSelected);
    // Not through the preview's button: that is enabled only once the preview timer has shown the
    // selection, and a menu opened sooner must copy as well.
    connect(copy, &QAction::triggered, this, &TFrmNewSearch::AskCopySelected);
    connect(folder, &QAction::triggered, this, &TFrmNewSearch::OpenFolderOfSelected);
    // The Open With entries depend on the selected file, so they are rebuilt each time the menu
    // opens. Each action carries its index into openWithEntries_, which is why both lists are
    // cleared and filled together.
    connect(popupResults_, &QMenu::aboutToShow, this, [this] {
        menuOpenWith_->clear();
        openWithEntries_.clear();
        const TSearchResult* r = FirstSelectedResult();
        if (r != nullptr) {
            const TOpenWithMenu entries(r->UserId, ResultColumnText(*r, findwin::rcModified).toStdString(),
                                        r->Size, r->FileId, r->FileType, r->Name);
            for (int i = 0; i < entries.GetCount(); ++i) {
                QAction* action = menuOpenWith_->addAction(QString::fromStdString(entries.GetName(i)));
                openWithEntries_.emplace_back(entries.GetKey(i), entries.GetByExe(i));
                connect(action, &QAction::triggered, this, [this, i] { OpenWith(i); });
            }
        }
        // Greyed out when nothing is selected or the file has no program to offer.
        menuOpenWith_->setEnabled(!openWithEntries_.empty());
    });
}

void TFrmNewSearch::ConnectParts() {
    // textEdited reports only what the user types. Every key restarts the delay, so the filter
    // runs once after a pause of kFilterDelayMs, or at once on Return.
    connect(editFilter_, &QLineEdit::textEdited, timerFilter_, qOverload<>(&QTimer::start));
    connect(editFilter_, &QLineEdit::returnPressed, this, &TFrmNewSearch::ApplyFilter);
    connect(timerFilter_, &QTimer::timeout, this, &TFrmNewSearch::ApplyFilter);
    // No further page came in time: the search ends with the results it has, without being marked
    // as timed out.
    connect(timerSearch_, &QTimer::timeout, this, [this] {
        Stop();
        owner_.UpdateCount(this);
    });
    connect(timerSearchFailed_, &QTimer::timeout, this, [this] {
        // TimedOut is set before the owner updates the count, so that the mark is already in place
        // then.
        if (NoResultYet)
            TimedOut = true;
        Stop();
        owner_.UpdateCount(this);
    });
    connect(timerPreview_, &QTimer::timeout, this, &TFrmNewSearch::PreviewDue);
    connect(listResults_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFrmNewSearch::SelectionChanged);
    connect(listResults_->header(), &QHeaderView::sectionClicked, this, &TFrmNewSearch::SortByColumn);
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(listResults_), static_cast<QAbstractItemView*>(listIcons_)}) {
        connect(view, &QAbstractItemView::doubleClicked, this, [this] { OpenSelected(); });
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            // Without a selection there is nothing for the menu to act on. The position comes in
            // viewport coordinates and is therefore mapped from the viewport.
            if (!SelectedIndexes().empty())
                popupResults_->popup(view->viewport()->mapToGlobal(at));
        });
    }
    connect(panelPreview_->OpenFileLink(), &QPushButton::clicked, this, &TFrmNewSearch::OpenSelected);
    connect(panelPreview_->CopyFilesLink(), &QPushButton::clicked, this, &TFrmNewSearch::AskCopySelected);
    connect(panelPreview_->OpenFolderLink(), &QPushButton::clicked, this,
            &TFrmNewSearch::OpenFolderOfSelected);
}

// Prefers the current row if it is part of the selection, otherwise takes the topmost selected
// one. With rows 2, 5 and 9 selected, a current row 5 previews 5, but a current row 7 previews 2.
// With no selection the index is -1.
void TFrmNewSearch::PreviewDue() {
    const std::vector<int> selected = SelectedIndexes();
    const int index = selected.empty() ? -1
                      : listResults_->currentIndex().isValid() &&
                              std::count(selected.begin(), selected.end(), listResults_->currentIndex().row())
                          ? listResults_->currentIndex().row()
                          : selected.front();
    // A row already previewed is not shown again. The call is queued, so it runs from the event
    // loop after the timer's slot has returned, and it is dropped if the frame is destroyed first.
    if (index != LastPreviewIndex)
        QMetaObject::invokeMethod(
            this, [this, index] { ShowPreview(index); }, Qt::QueuedConnection);
}

int TFrmNewSearch::ResultCount() const {
    return ThumberInstance()->GetShownCount(SearchId);
}

// Both timers are stopped so that neither can end the search a second time. Results already listed
// stay. The count label is not touched here; the timer handlers ask the owner for that afterwards.
void TFrmNewSearch::Stop() {
    timerSearch_->stop();
    timerSearchFailed_->stop();
    PendingSearches = 0;
    panelThrobber_->hide();
}

void TFrmNewSearch::Refresh() {
    model_->Grow();
}

void TFrmNewSearch::ResultsArrived() {
    // Each page restarts the full wait for the next one.
    timerSearch_->start();
    if (NoResultYet) {
        // A search that answers is no failed search: from now on only the wait for the next page
        // ends it, so a long run of pages is not cut off.
        timerSearchFailed_->stop();
        NoResultYet = false;
        panelThrobber_->hide();
        views_->show();
        editFilter_->setEnabled(true);
        btnViews_->setEnabled(true);
        // The view may have been chosen while there were no results, when SetView had to leave
        // this button off, so its state is worked out again here.
        btnColumns_->setEnabled(View == findwin::rvDetails);
    }
}

void TFrmNewSearch::TilesChanged() {
    model_->TilesChanged();
    // The previewed result may be among those whose picture changed. It is looked up again by its
    // index.
    if (LastPreviewIndex >= 0)
        ShowPreview(LastPreviewIndex);
}

// Details uses the tree; the other three views share the icon list and differ in its mode and icon
// size. The model is told the view as well, so the two values must be changed together.
void TFrmNewSearch::SetView(int view) {
    View = view;
    model_->View = view;
    btnColumns_->setEnabled(!NoResultYet && view == findwin::rvDetails);
    if (view == findwin::rvDetails) {
        views_->setCurrentWidget(listResults_);
        return;
    }
    views_->setCurrentWidget(listIcons_);
    if (view == findwin::rvList) {
        listIcons_->setViewMode(QListView::ListMode);
        listIcons_->setIconSize(QSize(16, 16));
    } else {
        listIcons_->setViewMode(QListView::IconMode);
        const int size = view == findwin::rvThumbnails ? TThumber::kTileSize : 32;
        listIcons_->setIconSize(QSize(size, size));
    }
    model_->TilesChanged();
}

void TFrmNewSearch::ApplyFilter() {
    // Return can arrive while the delay is still running; without this the same filter would be
    // applied twice.
    timerFilter_->stop();
    // The filter goes to the thumber first, so that the reset and the count both follow the new
    // set of results. Row numbers from before this call no longer name the same results.
    ThumberInstance()->SetFilter(SearchId, editFilter_->text().toStdString());
    model_->Reset();
    owner_.UpdateCount(this);
}

void TFrmNewSearch::SortByColumn(int column) {
    ThumberInstance()->SortResults(SearchId, column, column);
    model_->Reset();
    // The direction is chosen by the thumber, so the arrow is set from what it reports after the
    // sort.
    listResults_->header()->setSortIndicator(
        column, ThumberInstance()->SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    listResults_->header()->setSortIndicatorShown(true);
}

std::vector<int> TFrmNewSearch::SelectedIndexes() const {
    std::vector<int> rows;
    // Asking the tree is enough, since the icon list shares its selection model. selectedRows
    // reports only rows selected in full, which holds because both views select whole rows.
    for (const QModelIndex& index : listResults_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    // The selection model lists rows by how they were selected; sorting makes front() the topmost
    // one, which the single-file actions use.
    std::sort(rows.begin(), rows.end());
    return rows;
}

const TSearchResult* TFrmNewSearch::FirstSelectedResult() const {
    const std::vector<int> selected = SelectedIndexes();
    return selected.empty() ? nullptr : ThumberInstance()->GetResult(SearchId, selected.front());
}

// An emptied selection clears the preview at once, while a new one waits for the timer. A timer
// still running from before does no harm: PreviewDue then finds -1, which LastPreviewIndex already
// holds.
void TFrmNewSearch::SelectionChanged() {
    const std::vector<int> selected = SelectedIndexes();
    if (selected.empty()) {
        LastPreviewIndex = -1;
        ShowPreview(-1);
        return;
    }
    // The panel unrolls at the first selection and stays open; later empty selections only clear
    // what it shows.
    if (FirstSelection) {
        FirstSelection = false;
        panelPreview_->show();
    }
    // The count follows the selection immediately, ahead of the delayed preview.
    panelPreview_->SetSelectedCount(selected.size());
    timerPreview_->start();
}

void TFrmNewSearch::ShowPreview(int index) {
    const TSearchResult* r = index < 0 ? nullptr : ThumberInstance()->GetResult(SearchId, index);
    // An index without a result is recorded as -1, so LastPreviewIndex always matches what the
    // panel was given.
    LastPreviewIndex = r == nullptr ? -1 : index;
    panelPreview_->Show(SearchId, r);
}

TDropRemoteObjectSource TFrmNewSearch::DragSourceOf(int index) const {
    return DropSourceOf(ThumberInstance()->GetResult(SearchId, index));
}

void TFrmNewSearch::DragSelected() {
    // Keeps a second drag from starting while Execute is still running.
    if (dragging_)
        return;
    const std::vector<int> selected = SelectedIndexes();
    if (selected.empty())
        return;
    if (selected.size() > 1) {
        GetSkinMessage().MessageDlg(
            tr("Unable to drag more than one file at a time.  To save\r\nmultiple files, "
               "right click and select \"Copy to Folder...\""),
            TMsgDlgType::mtError, MsgBtn(TMsgDlgBtn::mbOK), 0);
        return;
    }
    const TDropRemoteObjectSource source = DragSourceOf(selected.front());
    // A source without a remote user names no friend to fetch the file from, so no drag begins.
    if (source.RemoteUser.empty())
        return;
    dragging_ = true;
    source.Execute(this);
    dragging_ = false;
}

// A left press arms a drag and remembers where it began; a release or a press of another button
// disarms it. The press itself is passed on, so the view has updated the selection before
// DragSelected reads it.
bool TFrmNewSearch::eventFilter(QObject* watched, QEvent* event) {
    if (watched == listResults_->viewport() || watched == listIcons_->viewport()) {
        if (event->type() == QEvent::MouseButtonPress) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            dragArmed_ = mouse->button() == Qt::LeftButton;
            dragStart_ = mouse->position().toPoint();
        } else if (event->type() == QEvent::MouseButtonRelease) {
            dragArmed_ = false;
        } else if (event->type() == QEvent::MouseMove && dragArmed_) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            // The held button is checked again because its release may have gone to another
            // window. The distance is the sum of both axes: moving from (10,10) to (16,15) counts
            // as 11, enough for Qt's default of 10.
            if ((mouse->buttons() & Qt::LeftButton) &&
                (mouse->position().toPoint() - dragStart_).manhattanLength() >=
                    QApplication::startDragDistance()) {
                // Disarmed before the drag starts, so that further moves cannot trigger it again.
                // Returning true keeps this move from the view, which would otherwise go on
                // selecting with it.
                dragArmed_ = false;
                DragSelected();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

// With several files selected, only the topmost is opened.
void TFrmNewSearch::OpenSelected() {
    if (const TSearchResult* r = FirstSelectedResult())
        OpenResult(*r);
}

// The index belongs to the entries built when the menu was last opened, so it is checked against
// the list, and the result is looked up afresh in case the selection has gone.
void TFrmNewSearch::OpenWith(int entry) {
    if (entry < 0 || entry >= static_cast<int>(openWithEntries_.size()))
        return;
    const TSearchResult* r = FirstSelectedResult();
    if (r == nullptr)
        return;
    const auto& [program, byExe] = openWithEntries_[static_cast<std::size_t>(entry)];
    OpenResultWith(*r, program, byExe);
}

void TFrmNewSearch::AskCopySelected() {
    if (SelectedIndexes().empty())
        return;
    const QString folder = owner_.ChooseCopyFolder(lastCopyFolder_);
    // An empty folder means none was chosen, and the remembered one is kept.
    if (!folder.isEmpty())
        CopySelectedTo(folder);
}

void TFrmNewSearch::CopySelectedTo(const QString& folder) {
    // Remembered as the folder offered the next time. The rows are read at this point, so what is
    // copied is the selection after the folder was chosen.
    lastCopyFolder_ = folder;
    CopyResultsTo(SearchId, SelectedIndexes(), folder.toStdString());
}

void TFrmNewSearch::OpenFolderOfSelected() {
    if (const TSearchResult* r = FirstSelectedResult())
        OpenResultFolder(*r, window());
}
