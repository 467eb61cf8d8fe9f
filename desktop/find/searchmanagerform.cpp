#include "desktop/find/searchmanagerform.h"

#include "desktop/controls/themeicon.h"
#include "common/db/contactslist.h"
#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/settings/guisettings.h"
#include "common/base/pathinfo.h"
#include "common/settings/transportsettings.h"
#include "desktop/find/browsefriendform.h"
#include "desktop/dialogs/qvshelllistview.h"
#include "desktop/dialogs/qvutils.h"
#include "desktop/dialogs/savedialogfrm.h"
#include "desktop/dialogs/skindatamodule.h"
#include "desktop/dialogs/qvbsskinmessage.h"
#include "platform/services.h"
#include "sharing/downloadmanager.h"
#include "sharing/openwithmenu.h"
#include "sharing/openwithprogram.h"
#include "sharing/profiletable.h"
#include "desktop/downloads/thumber.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>

namespace {

QPointer<TSearchManagerfrm> gSearchManager;
std::function<QWidget*()> gMainWindow;

TDateTime ToDateTime(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    return EncodeDateTime(local.date().year(), local.date().month(), local.date().day(), local.time().hour(),
                          local.time().minute(), local.time().second());
}

QPixmap TilePixmap(std::int32_t searchId, const TSearchResult& r) {
    TThumber* thumber = ThumberInstance();
    const std::int32_t index = thumber->GetImageIndex(searchId, r.FileId, r.Name);
    if (index < 0)
        return {};
    const QImage tile = thumber->Tile(index);
    return tile.isNull() ? QPixmap() : QPixmap::fromImage(tile);
}

} // namespace

// The virtual list of one search: rows are the thumber's shown results, never copies.
class TResultModel : public QAbstractTableModel {
  public:
    TResultModel(std::int32_t searchId, QObject* parent) : QAbstractTableModel(parent), searchId_(searchId) {}

    int View = findwin::rvDetails;

    void Reset() {
        beginResetModel();
        rows_ = ThumberInstance()->GetShownCount(searchId_);
        endResetModel();
    }
    // New rows at the end (a result page), without losing the selection.
    void Grow() {
        const int count = ThumberInstance()->GetShownCount(searchId_);
        if (count < rows_) {
            Reset();
            return;
        }
        if (count == rows_)
            return;
        beginInsertRows(QModelIndex(), rows_, count - 1);
        rows_ = count;
        endInsertRows();
    }
    void TilesChanged() {
        if (rows_ > 0)
            emit dataChanged(index(0, 0), index(rows_ - 1, 0), {Qt::DecorationRole});
    }

    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : findwin::rcCount;
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rows_)
            return {};
        const TSearchResult* r = ThumberInstance()->GetResult(searchId_, index.row());
        if (r == nullptr)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            return ResultColumnText(*r, index.column());
        case Qt::ToolTipRole:
            return QString::fromStdString(r->Name);
        case Qt::TextAlignmentRole:
            if (index.column() == findwin::rcSize || index.column() == findwin::rcBitRate)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::DecorationRole: {
            if (index.column() != 0)
                return {};
            if (View == findwin::rvThumbnails) {
                QPixmap tile = TilePixmap(searchId_, *r);
                if (!tile.isNull())
                    return tile;
            }
            TThumber* thumber = ThumberInstance();
            const int icon = thumber->GetSystemIconIndex(r->Name);
            return View == findwin::rvIcons ? thumber->GetLargeImages().Icon(icon)
                                            : thumber->GetSmallImages().Icon(icon);
        }
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        const QStringList titles = ResultColumnTitles();
        return section < titles.size() ? titles[section] : QVariant();
    }

  private:
    std::int32_t searchId_;
    int rows_ = 0;
};

// ---- the throbber --------------------------------------------------------------------------------

namespace {

// A wheel of twelve spokes turning while it is shown: the spoke drawn darkest follows the
// animation's value ("animThrobber", a child of the wheel), which runs only while the wheel shows.
class TThrobber : public QWidget {
  public:
    explicit TThrobber(QWidget* parent) : QWidget(parent) {
        setObjectName("imgThrobber");
        const int side = fontMetrics().height() * 2;
        setFixedSize(side, side);
        animation_ = new QVariantAnimation(this);
        animation_->setObjectName("animThrobber");
        animation_->setStartValue(0);
        animation_->setEndValue(kSpokes);
        animation_->setDuration(1200);
        animation_->setLoopCount(-1);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    }

  protected:
    void showEvent(QShowEvent*) override { animation_->start(); }
    void hideEvent(QHideEvent*) override { animation_->stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.translate(width() / 2.0, height() / 2.0);
        const int lead = animation_->currentValue().toInt() % kSpokes;
        const double radius = width() / 2.0;
        QColor colour = palette().color(QPalette::WindowText);
        for (int i = 0; i < kSpokes; ++i) {
            // Spokes fade behind the leading one.
            const int age = (lead - i + kSpokes) % kSpokes;
            colour.setAlphaF(1.0 - age / static_cast<double>(kSpokes));
            painter.setPen(QPen(colour, std::max(2.0, radius / 6), Qt::SolidLine, Qt::RoundCap));
            painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
            painter.rotate(360.0 / kSpokes);
        }
    }

  private:
    static constexpr int kSpokes = 12;
    QVariantAnimation* animation_;
};

} // namespace

// ---- a search tab -------------------------------------------------------------------------------

TFrmNewSearch::TFrmNewSearch(TSearchManagerfrm& owner, std::int32_t searchId,
                             std::unique_ptr<TSearchData> criteria, QWidget* parent)
    : QWidget(parent), SearchId(searchId), Criteria(std::move(criteria)), owner_(owner) {
    setObjectName(QString("SearchFrame%1").arg(searchId));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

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
    layout->addWidget(panelThrobber_);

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
        action->setObjectName(QString("view") + caption);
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
    layout->addLayout(bar);

    model_ = new TResultModel(searchId, this);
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
    listResults_->header()->setSectionsClickable(true);
    listIcons_ = new QListView(views_);
    listIcons_->setObjectName("listResultsIcons");
    listIcons_->setModel(model_);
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
    layout->addWidget(views_, 1);

    auto* columnsMenu = new QMenu(btnColumns_);
    const QStringList titles = ResultColumnTitles();
    for (int c = 0; c < titles.size(); ++c) {
        QAction* action = columnsMenu->addAction(titles[c]);
        action->setCheckable(true);
        action->setChecked(true);
        connect(action, &QAction::toggled, this,
                [this, c](bool on) { listResults_->setColumnHidden(c, !on); });
    }
    btnColumns_->setMenu(columnsMenu);

    // The preview panel: rolled up until something is selected.
    panelPreview_ = new QWidget(this);
    panelPreview_->setObjectName("panelPreview");
    auto* preview = new QHBoxLayout(panelPreview_);
    imgPreview_ = new QLabel(panelPreview_);
    imgPreview_->setObjectName("imgPreview");
    imgPreview_->setFixedSize(TThumber::kTileSize, TThumber::kTileSize);
    imgPreview_->setAlignment(Qt::AlignCenter);
    preview->addWidget(imgPreview_);
    auto* facts = new QFormLayout;
    auto plain = [this](const char* name) {
        auto* label = new QLabel(panelPreview_);
        label->setObjectName(name);
        label->setTextFormat(Qt::PlainText); // names and folders are the friend's
        return label;
    };
    lblPreviewName_ = plain("lblPreviewName");
    lblPreviewType_ = plain("lblPreviewType");
    lblPreviewDurationCaption_ = plain("lblPreviewDurationCaption");
    lblPreviewDuration_ = plain("lblPreviewDuration");
    lblPreviewFriend_ = plain("lblPreviewFriend");
    lblPreviewSize_ = plain("lblPreviewSize");
    facts->addRow(lblPreviewName_);
    facts->addRow(lblPreviewType_);
    facts->addRow(lblPreviewDurationCaption_, lblPreviewDuration_);
    facts->addRow(tr("Friend:"), lblPreviewFriend_);
    facts->addRow(tr("Size:"), lblPreviewSize_);
    preview->addLayout(facts, 1);
    auto* actions = new QVBoxLayout;
    auto link = [this, actions](const char* name, const QString& caption) {
        auto* button = new QPushButton(caption, panelPreview_);
        button->setObjectName(name);
        button->setFlat(true);
        actions->addWidget(button);
        return button;
    };
    lblOpenFile_ = link("lblOpenFile", tr("Open this file"));
    lblCopyFiles_ = link("lblCopyFiles", tr("Copy to folder..."));
    lblOpenFolder_ = link("lblOpenFolder", tr("Open folder..."));
    actions->addStretch();
    preview->addLayout(actions);
    panelPreview_->hide();
    layout->addWidget(panelPreview_);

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

    BuildContextMenu();

    connect(editFilter_, &QLineEdit::textEdited, timerFilter_, qOverload<>(&QTimer::start));
    connect(editFilter_, &QLineEdit::returnPressed, this, &TFrmNewSearch::ApplyFilter);
    connect(timerFilter_, &QTimer::timeout, this, &TFrmNewSearch::ApplyFilter);
    connect(timerSearch_, &QTimer::timeout, this, [this] {
        Stop();
        owner_.UpdateCount(this);
    });
    connect(timerSearchFailed_, &QTimer::timeout, this, [this] {
        if (NoResultYet)
            TimedOut = true;
        Stop();
        owner_.UpdateCount(this);
    });
    connect(timerPreview_, &QTimer::timeout, this, [this] {
        const std::vector<int> selected = SelectedIndexes();
        const int index =
            selected.empty() ? -1
            : listResults_->currentIndex().isValid() &&
                    std::count(selected.begin(), selected.end(), listResults_->currentIndex().row())
                ? listResults_->currentIndex().row()
                : selected.front();
        if (index != LastPreviewIndex)
            QMetaObject::invokeMethod(
                this, [this, index] { ShowPreview(index); }, Qt::QueuedConnection);
    });
    connect(listResults_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TFrmNewSearch::SelectionChanged);
    connect(listResults_->header(), &QHeaderView::sectionClicked, this, &TFrmNewSearch::SortByColumn);
    for (QAbstractItemView* view :
         {static_cast<QAbstractItemView*>(listResults_), static_cast<QAbstractItemView*>(listIcons_)}) {
        connect(view, &QAbstractItemView::doubleClicked, this, [this] { OpenSelected(); });
        connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& at) {
            if (!SelectedIndexes().empty())
                popupResults_->popup(view->viewport()->mapToGlobal(at));
        });
    }
    connect(lblOpenFile_, &QPushButton::clicked, this, &TFrmNewSearch::OpenSelected);
    connect(lblCopyFiles_, &QPushButton::clicked, this, &TFrmNewSearch::AskCopySelected);
    connect(lblOpenFolder_, &QPushButton::clicked, this, &TFrmNewSearch::OpenFolderOfSelected);

    const std::int32_t view = TGUISettings::GetSearchDefaultView();
    SetView(view == findwin::rvList || view == findwin::rvIcons || view == findwin::rvDetails
                ? view
                : findwin::rvThumbnails);
    ShowPreview(-1);
    timerSearchFailed_->start();
}

TFrmNewSearch::~TFrmNewSearch() {
    // A frame freed while the program runs forgets its search: nothing of it is shown any more.
    owner_.ForgetSearch(SearchId);
    listIcons_->setModel(nullptr);
    listResults_->setModel(nullptr);
}

int TFrmNewSearch::ResultCount() const {
    return ThumberInstance()->GetShownCount(SearchId);
}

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
        btnColumns_->setEnabled(View == findwin::rvDetails);
    }
}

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
    timerFilter_->stop();
    ThumberInstance()->SetFilter(SearchId, editFilter_->text().toStdString());
    model_->Reset();
    owner_.UpdateCount(this);
}

void TFrmNewSearch::SortByColumn(int column) {
    ThumberInstance()->SortResults(SearchId, column, column);
    model_->Reset();
    listResults_->header()->setSortIndicator(
        column, ThumberInstance()->SortAscending() ? Qt::AscendingOrder : Qt::DescendingOrder);
    listResults_->header()->setSortIndicatorShown(true);
}

std::vector<int> TFrmNewSearch::SelectedIndexes() const {
    std::vector<int> rows;
    for (const QModelIndex& index : listResults_->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

const TSearchResult* TFrmNewSearch::FirstSelectedResult() const {
    const std::vector<int> selected = SelectedIndexes();
    return selected.empty() ? nullptr : ThumberInstance()->GetResult(SearchId, selected.front());
}

void TFrmNewSearch::SelectionChanged() {
    const std::vector<int> selected = SelectedIndexes();
    if (selected.empty()) {
        LastPreviewIndex = -1;
        ShowPreview(-1);
        return;
    }
    if (FirstSelection) {
        FirstSelection = false;
        panelPreview_->show();
    }
    lblOpenFile_->setText(selected.size() >= 2 ? tr("Open these files") : tr("Open this file"));
    timerPreview_->start();
}

void TFrmNewSearch::ShowPreview(int index) {
    const TSearchResult* r = index < 0 ? nullptr : ThumberInstance()->GetResult(SearchId, index);
    LastPreviewIndex = r == nullptr ? -1 : index;
    QFont bold = lblPreviewName_->font();
    bold.setBold(r == nullptr);
    lblPreviewName_->setFont(bold);
    for (QPushButton* action : {lblOpenFile_, lblCopyFiles_, lblOpenFolder_}) {
        action->setEnabled(r != nullptr);
        action->setCursor(r != nullptr ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    if (r == nullptr) {
        lblPreviewName_->setText(tr("No File Selected"));
        imgPreview_->clear();
        for (QLabel* label : {lblPreviewType_, lblPreviewDurationCaption_, lblPreviewDuration_,
                              lblPreviewFriend_, lblPreviewSize_}) {
            label->clear();
            label->hide();
        }
        return;
    }
    imgPreview_->setPixmap(TilePixmap(SearchId, *r));
    lblPreviewName_->setText(TruncateTextToWidth(lblPreviewName_->fontMetrics(),
                                                 QString::fromStdString(r->Name),
                                                 std::max(60, lblPreviewName_->width())));
    lblPreviewType_->setText(QString::fromStdString(r->TypeName));
    if (r->Duration != 0) {
        lblPreviewDurationCaption_->setText(tr("Duration:"));
        lblPreviewDuration_->setText(ResultColumnText(*r, findwin::rcDuration));
    } else {
        lblPreviewDurationCaption_->setText(tr("Folder:"));
        lblPreviewDuration_->setText(ShareFolderText(r->Directory));
    }
    lblPreviewFriend_->setText(QString::fromStdString(r->DisplayName));
    lblPreviewSize_->setText(ResultColumnText(*r, findwin::rcSize) + " (" + DownloadTimeText(r->Size) + ")");
    for (QLabel* label : {lblPreviewType_, lblPreviewDurationCaption_, lblPreviewDuration_, lblPreviewFriend_,
                          lblPreviewSize_})
        label->show();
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
        menuOpenWith_->setEnabled(!openWithEntries_.empty());
    });
}

TDropRemoteObjectSource TFrmNewSearch::DragSourceOf(int index) const {
    TDropRemoteObjectSource source;
    const TSearchResult* r = ThumberInstance()->GetResult(SearchId, index);
    if (r == nullptr)
        return source;
    source.RemoteUser = r->UserId;
    source.Filename = r->Name;
    source.FileId = r->FileId;
    source.Size = r->Size;
    source.FileDate = r->Modified;
    return source;
}

void TFrmNewSearch::DragSelected() {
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
    if (source.RemoteUser.empty())
        return;
    dragging_ = true;
    source.Execute(this);
    dragging_ = false;
}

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
            if ((mouse->buttons() & Qt::LeftButton) &&
                (mouse->position().toPoint() - dragStart_).manhattanLength() >=
                    QApplication::startDragDistance()) {
                dragArmed_ = false;
                DragSelected();
                return true;
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFrmNewSearch::OpenSelected() {
    const TSearchResult* r = FirstSelectedResult();
    if (r == nullptr)
        return;
    try {
        if (IsStreamedType(r->FileType)) {
            // Streamed through the local server, which reads it from the friend through the pool.
            OpenWithProgram(StreamUrl(TTransportSettings::GetLocalServerAddress(), *r), false, "");
            return;
        }
        const std::string temp = RemoteTempFile(r->UserId, r->FileId, r->Name);
        if (temp.empty())
            return;
        const std::filesystem::path path(temp);
        std::filesystem::create_directories(path.parent_path());
        TDownloadRequest* request =
            DownloadManagerInstance()->CreateRequest(r->UserId, path.parent_path().string(), "", false, true);
        request->AddFile(path.filename().string(), r->FileId, r->Modified, r->Size);
        request->Start(false);
    } catch (const std::exception& e) {
        LogException("TFrmNewSearch.OpenSelected", e);
    }
}

void TFrmNewSearch::OpenWith(int entry) {
    if (entry < 0 || entry >= static_cast<int>(openWithEntries_.size()))
        return;
    const TSearchResult* r = FirstSelectedResult();
    if (r == nullptr)
        return;
    const auto& [program, byExe] = openWithEntries_[static_cast<std::size_t>(entry)];
    try {
        if (IsStreamedType(r->FileType)) {
            OpenWithProgram(StreamUrl(TTransportSettings::GetLocalServerAddress(), *r), byExe, program);
            return;
        }
        const std::string temp = RemoteTempFile(r->UserId, r->FileId, r->Name);
        if (temp.empty())
            return;
        if (LocalCopyIsCurrent(temp, r->Size, r->Modified)) {
            OpenWithProgram(temp, byExe, program);
            return;
        }
        const std::filesystem::path path(temp);
        std::filesystem::create_directories(path.parent_path());
        TDownloadRequest* request = DownloadManagerInstance()->CreateRequest(
            r->UserId, path.parent_path().string(), program, byExe, true);
        request->AddFile(path.filename().string(), r->FileId, r->Modified, r->Size);
        request->Start(false);
    } catch (const std::exception& e) {
        LogException("TFrmNewSearch.OpenWith", e);
    }
}

void TFrmNewSearch::AskCopySelected() {
    if (SelectedIndexes().empty())
        return;
    const QString folder = owner_.ChooseFolder ? owner_.ChooseFolder(lastCopyFolder_) : QString();
    if (!folder.isEmpty())
        CopySelectedTo(folder);
}

void TFrmNewSearch::CopySelectedTo(const QString& folder) {
    lastCopyFolder_ = folder;
    // One request per friend, the files in the order selected.
    std::map<std::string, TDownloadRequest*> requests;
    std::vector<TDownloadRequest*> order;
    try {
        for (int index : SelectedIndexes()) {
            const TSearchResult* r = ThumberInstance()->GetResult(SearchId, index);
            if (r == nullptr)
                continue;
            TDownloadRequest*& request = requests[r->UserId];
            if (request == nullptr) {
                request = DownloadManagerInstance()->CreateRequest(r->UserId, folder.toStdString(), "", false,
                                                                   false);
                order.push_back(request);
            }
            request->AddFile(SafeFileName(r->Name), r->FileId, r->Modified, r->Size);
        }
        for (TDownloadRequest* request : order)
            request->Start(false);
    } catch (const std::exception& e) {
        LogException("TFrmNewSearch.CopyToFolder", e);
    }
}

void TFrmNewSearch::OpenFolderOfSelected() {
    const TSearchResult* r = FirstSelectedResult();
    if (r == nullptr)
        return;
    // The friend is named by user id; the folder by its path in his share.
    BrowseShellFolder("\\" + r->UserId + "\\" + r->Directory, window());
}

// ---- the window ---------------------------------------------------------------------------------

TSearchManagerfrm::TSearchManagerfrm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("SearchManagerfrm");
    setWindowTitle(tr("Find"));
    auto* layout = new QHBoxLayout(this);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter);

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    comboSearchType_ = new QComboBox(left);
    comboSearchType_->setObjectName("comboSearchType");
    comboSearchType_->addItems(
        {tr("Find All Files"), tr("Find Audio"), tr("Find Images"), tr("Find Video"), tr("Find Documents")});
    leftLayout->addWidget(comboSearchType_);
    pagesCriteria_ = new QStackedWidget(left);
    pagesCriteria_->setObjectName("pagesCriteria");
    const std::vector<std::vector<std::pair<const char*, const char*>>> pages = {
        {{"editAllFilename", "File name"}},
        {{"editAudioFilename", "File name"},
         {"editAudioTitle", "Title"},
         {"editAudioAlbum", "Album"},
         {"editAudioArtist", "Artist"},
         {"editAudioGenre", "Genre"}},
        {{"editImageTitle", "Name"}, {"editImageDescription", "Description"}, {"editImageArtist", "Artist"}},
        {{"editVideoFilename", "File name"},
         {"editVideoTitle", "Title"},
         {"editVideoYear", "Year"},
         {"editVideoLength", "Duration"}},
        {{"editdocfilename", "File name"},
         {"editDocTitle", "Title"},
         {"editDocTopic", "Topic"},
         {"editDocAuthor", "Author"}},
    };
    for (const auto& fields : pages) {
        auto* page = new QWidget(pagesCriteria_);
        auto* form = new QFormLayout(page);
        for (const auto& [name, caption] : fields) {
            auto* edit = new QLineEdit(page);
            edit->setObjectName(name);
            form->addRow(tr(caption), edit);
            criteriaEdits_.push_back(edit);
            connect(edit, &QLineEdit::returnPressed, this, &TSearchManagerfrm::StartSearch);
        }
        pagesCriteria_->addWidget(page);
    }
    leftLayout->addWidget(pagesCriteria_);
    btnFindFiles_ = new QPushButton(tr("&Find Files"), left);
    btnFindFiles_->setObjectName("btnFindFiles");
    btnFindFiles_->setDefault(true);
    leftLayout->addWidget(btnFindFiles_);
    listFriends_ = new QListWidget(left);
    listFriends_->setObjectName("listFriends");
    leftLayout->addWidget(listFriends_, 1);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    auto* countBar = new QHBoxLayout;
    lblFoundCount_ = new QLabel(right);
    lblFoundCount_->setObjectName("lblFoundCount");
    // It may name friends who failed, with the words of their faults: plain, and wrapped rather
    // than widening the window.
    lblFoundCount_->setTextFormat(Qt::PlainText);
    lblFoundCount_->setWordWrap(true);
    countBar->addWidget(lblFoundCount_, 1);
    btnStopSearch_ = new QPushButton(tr("Stop Search"), right);
    btnStopSearch_->setObjectName("btnStopSearch");
    btnStopSearch_->setEnabled(false);
    countBar->addWidget(btnStopSearch_);
    panelTabButtons_ = new QWidget(right);
    panelTabButtons_->setObjectName("panelTabButtons");
    auto* tabButtons = new QHBoxLayout(panelTabButtons_);
    tabButtons->setContentsMargins(0, 0, 0, 0);
    auto tool = [this](const char* name, const char* icon, const QString& tip) {
        auto* b = new QToolButton(panelTabButtons_);
        b->setObjectName(name);
        b->setIcon(ThemeIcon(icon));
        b->setToolTip(tip);
        return b;
    };
    btnPrevTab_ = tool("btnPrevTab", "go-previous", tr("Previous search"));
    btnCloseTab_ = tool("btnCloseTab", "window-close", tr("Close this search"));
    btnNextTab_ = tool("btnNextTab", "go-next", tr("Next search"));
    tabButtons->addWidget(btnPrevTab_);
    tabButtons->addWidget(btnCloseTab_);
    tabButtons->addWidget(btnNextTab_);
    panelTabButtons_->hide();
    countBar->addWidget(panelTabButtons_);
    rightLayout->addLayout(countBar);
    panelTop_ =
        new QLabel(tr("Choose what to look for and which friends to ask, then press \"Find Files\"."), right);
    panelTop_->setObjectName("panelTop");
    static_cast<QLabel*>(panelTop_)->setWordWrap(true);
    static_cast<QLabel*>(panelTop_)->setAlignment(Qt::AlignCenter);
    rightLayout->addWidget(panelTop_, 1);
    pageSearches_ = new QTabWidget(right);
    pageSearches_->setObjectName("pageSearches");
    pageSearches_->hide();
    rightLayout->addWidget(pageSearches_, 1);
    splitter->setStretchFactor(1, 3);

    timerCreateSearch_ = new QTimer(this);
    timerCreateSearch_->setSingleShot(true);
    timerCreateSearch_->setInterval(findwin::kSearchButtonPauseMs);

    connect(comboSearchType_, &QComboBox::currentIndexChanged, this, &TSearchManagerfrm::SearchTypeChanged);
    connect(btnFindFiles_, &QPushButton::clicked, this, &TSearchManagerfrm::StartSearch);
    connect(timerCreateSearch_, &QTimer::timeout, btnFindFiles_, [this] { btnFindFiles_->setEnabled(true); });
    connect(listFriends_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { FriendItemChanged(listFriends_->row(item)); });
    connect(btnStopSearch_, &QPushButton::clicked, this, &TSearchManagerfrm::StopSearch);
    connect(btnCloseTab_, &QToolButton::clicked, this, &TSearchManagerfrm::CloseActiveTab);
    connect(btnPrevTab_, &QToolButton::clicked, this,
            [this] { pageSearches_->setCurrentIndex(std::max(0, pageSearches_->currentIndex() - 1)); });
    connect(btnNextTab_, &QToolButton::clicked, this, [this] {
        pageSearches_->setCurrentIndex(
            std::min(pageSearches_->count() - 1, pageSearches_->currentIndex() + 1));
    });
    connect(pageSearches_, &QTabWidget::currentChanged, this, [this] {
        TFrmNewSearch* frame = ActiveFrame();
        if (frame == nullptr)
            return;
        const QString name = SearchName(*frame->Criteria);
        if (name.toLower() != "all files")
            criteriaEdits_.front()->setText(name);
        UpdateCount(frame);
    });

    ChooseFolder = [this](const QString& start) {
        TSaveDialogFrm dialog(this);
        if (!start.isEmpty())
            dialog.List()->SetPath(start);
        return dialog.exec() == QDialog::Accepted ? dialog.Folder() : QString();
    };

    const QFontMetrics fm(font());
    resize(fm.horizontalAdvance(QLatin1Char('x')) * 130, std::max(650, fm.height() * 40));
    BindEngine();
    RefreshFriends();
}

TSearchManagerfrm::~TSearchManagerfrm() {
    // Nothing the engines still deliver reaches this window once it goes.
    closing_ = true;
    if (TSimpleSearch* engine = SimpleSearchInstance()) {
        engine->OnSearchCount = nullptr;
        engine->OnSearchResults = nullptr;
        engine->OnSearchFailed = nullptr;
        engine->OnSearchDone = nullptr;
        engine->OnThumbnail = nullptr;
        engine->OnThumbnailsDone = nullptr;
        engine->CancelAll();
    }
    ThumberInstance()->OnChange = nullptr;
    while (pageSearches_->count() > 0) {
        QWidget* page = pageSearches_->widget(0);
        pageSearches_->removeTab(0);
        delete page;
    }
}

void TSearchManagerfrm::BindEngine() {
    TSimpleSearch* engine = SimpleSearchInstance();
    engine->OnSearchCount = [this](const std::string&, std::uint8_t, std::int32_t hits, std::int32_t id) {
        if (TFrmNewSearch* frame = closing_ ? nullptr : FrameOf(id)) {
            frame->Total += std::max(0, hits);
            UpdateCount(frame);
        }
    };
    engine->OnSearchResults = [this](const std::string&, std::uint8_t, const TSearchResults& results,
                                     std::int32_t id) {
        TFrmNewSearch* frame = closing_ ? nullptr : FrameOf(id);
        if (frame == nullptr)
            return;
        try {
            TThumber* thumber = ThumberInstance();
            for (const TSearchResult& r : results) {
                frame->ResultsArrived();
                thumber->AddResult(id, r);
                if (ThumbExists(r.UserId, r.FileId, r.Name))
                    thumber->SetThumbnail(id, r.UserId, r.FileId,
                                          ThumbnailCacheFile(r.UserId, r.FileId, r.Name));
            }
            frame->Refresh();
        } catch (const std::exception& e) {
            LogException("TSearchManagerfrm.OnSearchResults", e);
        }
        UpdateCount(frame);
    };
    engine->OnSearchFailed = [this](std::int32_t id, const std::string&, const std::string& reason) {
        if (TFrmNewSearch* frame = closing_ ? nullptr : FrameOf(id)) {
            frame->Failures << QString::fromStdString(reason);
            UpdateCount(frame);
        }
    };
    engine->OnSearchDone = [this](std::int32_t id, const std::string&) {
        if (TFrmNewSearch* frame = closing_ ? nullptr : FrameOf(id)) {
            --frame->PendingSearches;
            if (frame->Finished())
                frame->Stop();
            UpdateCount(frame);
        }
    };
    engine->OnThumbnail = [this](const std::string& userId, const std::string& fileName, std::int32_t fileId,
                                 std::int32_t id) {
        if (closing_ || FrameOf(id) == nullptr)
            return;
        ThumberInstance()->SetThumbnail(id, userId, fileId, ThumbnailCacheFile(userId, fileId, fileName));
    };
    engine->OnThumbnailsDone = [this](std::int32_t id, const std::string&) {
        if (TFrmNewSearch* frame = closing_ ? nullptr : FrameOf(id))
            --frame->PendingThumbnails;
    };
    ThumberInstance()->OnChange = [this](std::int32_t id) {
        TFrmNewSearch* frame = closing_ ? nullptr : FrameOf(id);
        if (frame == nullptr)
            return;
        static_cast<TResultModel*>(frame->Details()->model())->TilesChanged();
        if (frame->LastPreviewIndex >= 0)
            frame->ShowPreview(frame->LastPreviewIndex);
    };
}

void TSearchManagerfrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* main = gMainWindow ? gMainWindow() : nullptr;
    if (main != nullptr && main->isVisible() && main->screen() != nullptr) {
        const QRect area = main->screen()->availableGeometry();
        const QRect frame = main->frameGeometry();
        const int height = std::max(650, frame.height());
        if (frame.center().x() > area.center().x()) {
            int left = frame.left() - width();
            int w = width();
            if (left < 0) {
                left = 0;
                w = frame.left();
            }
            setGeometry(left, frame.top(), std::max(200, w), height);
        } else {
            setGeometry(frame.right() + 1, frame.top(), std::min(width(), area.right() - frame.right()),
                        height);
        }
    }
    RefreshFriends();
}

void TSearchManagerfrm::RefreshFriends() {
    if (refreshing_)
        return;
    refreshing_ = true;
    QStringList checked;
    for (int i = 1; i < listFriends_->count(); ++i)
        if (listFriends_->item(i)->checkState() == Qt::Checked)
            checked << listFriends_->item(i)->text();
    friends_.clear();
    try {
        TUserCollection users;
        TProfileTable profiles;
        for (int i = 0; i < users.Count(); ++i) {
            const TUserItem& user = users.GetItem(i);
            if ((user.GetFlags() & 0x1) == 0)
                continue;
            std::string fullName, city, country, about, nickName, guid;
            if (!profiles.GetRecord(user.GetName(), fullName, city, country, about, nickName, guid))
                continue;
            friends_.push_back({QString::fromStdString(nickName), QString::fromStdString(user.GetName())});
        }
    } catch (const std::exception& e) {
        LogException("TSearchManagerfrm.RefreshFriends", e);
    }
    std::sort(friends_.begin(), friends_.end(), [](const TSLUser& a, const TSLUser& b) {
        return a.DisplayName().compare(b.DisplayName(), Qt::CaseInsensitive) < 0;
    });
    checking_ = true;
    listFriends_->clear();
    auto* all = new QListWidgetItem(tr("All Friends"), listFriends_);
    all->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    bool any = false;
    for (const TSLUser& f : friends_) {
        auto* item = new QListWidgetItem(f.DisplayName(), listFriends_);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        const bool on = checked.contains(f.DisplayName());
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        any = any || on;
    }
    all->setCheckState(any ? Qt::Unchecked : Qt::Checked);
    checking_ = false;
    refreshing_ = false;
}

void TSearchManagerfrm::FriendItemChanged(int row) {
    if (checking_ || row < 0)
        return;
    checking_ = true;
    QListWidgetItem* item = listFriends_->item(row);
    if (row == 0 && item->checkState() == Qt::Checked) {
        for (int i = 1; i < listFriends_->count(); ++i)
            listFriends_->item(i)->setCheckState(Qt::Unchecked);
    } else if (row > 0 && item->checkState() == Qt::Checked) {
        listFriends_->item(0)->setCheckState(Qt::Unchecked);
    }
    bool any = false;
    for (int i = 1; i < listFriends_->count(); ++i)
        any = any || listFriends_->item(i)->checkState() == Qt::Checked;
    if (!any)
        listFriends_->item(0)->setCheckState(Qt::Checked);
    checking_ = false;
}

void TSearchManagerfrm::SelectFriend(const QString& userId) {
    checking_ = true;
    bool any = false;
    for (std::size_t i = 0; i < friends_.size(); ++i) {
        const bool on = !userId.isEmpty() && friends_[i].UserId.compare(userId, Qt::CaseInsensitive) == 0;
        listFriends_->item(static_cast<int>(i) + 1)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        any = any || on;
    }
    listFriends_->item(0)->setCheckState(any ? Qt::Unchecked : Qt::Checked);
    checking_ = false;
}

void TSearchManagerfrm::ShowOrFront() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    show();
}

void TSearchManagerfrm::SearchTypeChanged(int type) {
    static const char* const kKept[] = {"editAllFilename", "editAudioFilename", "editVideoFilename",
                                        "editdocfilename"};
    for (QLineEdit* edit : criteriaEdits_) {
        const QString name = edit->objectName();
        if (std::none_of(std::begin(kKept), std::end(kKept), [&](const char* k) { return name == k; }))
            edit->clear();
    }
    pagesCriteria_->setCurrentIndex(type);
    if (QLineEdit* first = pagesCriteria_->currentWidget()->findChild<QLineEdit*>())
        first->setFocus();
}

TFindFields TSearchManagerfrm::Fields() const {
    auto text = [this](const char* name) {
        for (QLineEdit* edit : criteriaEdits_)
            if (edit->objectName() == name)
                return edit->text();
        return QString();
    };
    TFindFields f;
    f.AllFilename = text("editAllFilename");
    f.AudioFilename = text("editAudioFilename");
    f.AudioTitle = text("editAudioTitle");
    f.AudioAlbum = text("editAudioAlbum");
    f.AudioArtist = text("editAudioArtist");
    f.AudioGenre = text("editAudioGenre");
    f.ImageName = text("editImageTitle");
    f.ImageDescription = text("editImageDescription");
    f.ImageArtist = text("editImageArtist");
    f.VideoFilename = text("editVideoFilename");
    f.VideoTitle = text("editVideoTitle");
    f.VideoYear = text("editVideoYear");
    f.VideoLength = text("editVideoLength");
    f.DocFilename = text("editdocfilename");
    f.DocTitle = text("editDocTitle");
    f.DocTopic = text("editDocTopic");
    f.DocAuthor = text("editDocAuthor");
    return f;
}

void TSearchManagerfrm::PrepareTabs() {
    panelTop_->hide();
    panelTabButtons_->show();
}

void TSearchManagerfrm::StartSearch() {
    if (!btnFindFiles_->isEnabled())
        return;
    btnFindFiles_->setEnabled(false);
    timerCreateSearch_->start();
    PrepareTabs();
    NewSearch(BuildCriteria(comboSearchType_->currentIndex(), Fields()));
}

void TSearchManagerfrm::FindByName(const QString& text) {
    ShowOrFront();
    // Searches already shown keep their tabs; the criteria are set for the next one.
    comboSearchType_->setCurrentIndex(findwin::stAll);
    QString name = text.simplified();
    constexpr int kMaxNameLength = 255;
    name.truncate(kMaxNameLength);
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("editAllFilename"))) {
        edit->setText(name);
        edit->setFocus();
    }
}

void TSearchManagerfrm::SearchAllFilesOf(const QString& userId) {
    SelectFriend(userId);
    PrepareTabs();
    auto criteria = std::make_unique<TSearchAll>();
    criteria->Filename = "%";
    NewSearch(std::move(criteria));
}

void TSearchManagerfrm::SearchNewFiles(const QString& userId, const QDateTime& since) {
    SelectFriend(userId);
    PrepareTabs();
    auto criteria = std::make_unique<TSearchNewStuff>();
    criteria->MinDateShared = ToDateTime(since.addSecs(-findwin::kNewFilesLeadSeconds));
    NewSearch(std::move(criteria));
}

void TSearchManagerfrm::NewSearch(std::unique_ptr<TSearchData> criteria) {
    const std::int32_t id = ++nextSearchId_;
    criteria->SearchId = id;
    auto* frame = new TFrmNewSearch(*this, id, std::move(criteria), pageSearches_);
    pageSearches_->show();
    const int tab = pageSearches_->addTab(frame, SearchName(*frame->Criteria));
    pageSearches_->setCurrentIndex(tab);
    btnStopSearch_->setEnabled(true);
    // Nobody checked asks everybody.
    bool any = false;
    for (int i = 1; i < listFriends_->count(); ++i)
        any = any || listFriends_->item(i)->checkState() == Qt::Checked;
    if (!any) {
        checking_ = true;
        listFriends_->item(0)->setCheckState(Qt::Checked);
        checking_ = false;
    }
    const bool all = listFriends_->item(0)->checkState() == Qt::Checked;
    for (std::size_t i = 0; i < friends_.size(); ++i) {
        if (!all && listFriends_->item(static_cast<int>(i) + 1)->checkState() != Qt::Checked)
            continue;
        ++frame->PendingSearches;
        ++frame->PendingThumbnails;
        SimpleSearchInstance()->Search(friends_[i].UserId.toStdString(), *frame->Criteria);
    }
    if (frame->PendingSearches == 0)
        frame->Stop();
    UpdateCount(frame);
}

void TSearchManagerfrm::UpdateCount(TFrmNewSearch* frame) {
    if (frame == nullptr)
        return;
    const int results = frame->ResultCount();
    bool stop = false;
    const QString text =
        SearchCountText(frame->Finished(), results, frame->Total, frame->TimedOut, frame->Failures, stop);
    if (frame->Finished() && results == 0)
        frame->Stop();
    const int tab = pageSearches_->indexOf(frame);
    if (tab >= 0)
        pageSearches_->setTabText(tab,
                                  SearchTabCaption(SearchName(*frame->Criteria), frame->Finished(), results));
    if (frame == ActiveFrame()) {
        lblFoundCount_->setText(text);
        btnStopSearch_->setEnabled(stop);
    }
}

void TSearchManagerfrm::StopSearch() {
    TFrmNewSearch* frame = ActiveFrame();
    if (frame == nullptr)
        return;
    SimpleSearchInstance()->CancelSearch(frame->SearchId);
    frame->Stop();
    UpdateCount(frame);
}

void TSearchManagerfrm::ForgetSearch(std::int32_t searchId) {
    if (closedSearchIds_.insert(searchId).second && !closing_)
        SimpleSearchInstance()->CancelSearch(searchId);
}

void TSearchManagerfrm::CloseActiveTab() {
    TFrmNewSearch* frame = ActiveFrame();
    if (frame == nullptr)
        return;
    frame->Stop();
    ForgetSearch(frame->SearchId);
    for (QToolButton* b : {btnPrevTab_, btnCloseTab_, btnNextTab_})
        b->setEnabled(false);
    QTimer::singleShot(findwin::kTabButtonsPauseMs, this, [this] {
        for (QToolButton* b : {btnPrevTab_, btnCloseTab_, btnNextTab_})
            b->setEnabled(true);
    });
    pageSearches_->removeTab(pageSearches_->indexOf(frame));
    delete frame;
    if (pageSearches_->count() > 0) {
        UpdateCount(ActiveFrame());
        return;
    }
    panelTop_->show();
    panelTabButtons_->hide();
    pageSearches_->hide();
    lblFoundCount_->clear();
    btnStopSearch_->setEnabled(false);
}

TFrmNewSearch* TSearchManagerfrm::ActiveFrame() const {
    return static_cast<TFrmNewSearch*>(pageSearches_->currentWidget());
}

TFrmNewSearch* TSearchManagerfrm::FrameOf(std::int32_t searchId) const {
    if (IsClosed(searchId))
        return nullptr;
    for (int i = 0; i < pageSearches_->count(); ++i) {
        auto* frame = static_cast<TFrmNewSearch*>(pageSearches_->widget(i));
        if (frame->SearchId == searchId)
            return frame;
    }
    return nullptr;
}

int TSearchManagerfrm::TabCount() const {
    return pageSearches_->count();
}

void SetFindMainWindow(std::function<QWidget*()> mainWindow) {
    gMainWindow = std::move(mainWindow);
}

TSearchManagerfrm& SearchManagerInstance() {
    if (!gSearchManager)
        gSearchManager = new TSearchManagerfrm();
    return *gSearchManager;
}

bool SearchManagerExists() {
    return !gSearchManager.isNull();
}

void ShowFindWindow(const QString& userId) {
    TSearchManagerfrm& form = SearchManagerInstance();
    form.ShowOrFront();
    if (!userId.isEmpty())
        form.SelectFriend(userId);
}

void FreeSearchManager() {
    delete gSearchManager.data();
    gSearchManager = nullptr;
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeSearchManager(platform::TService::SearchManager, "SearchManager",
                                                 &FreeSearchManager);
} // namespace
