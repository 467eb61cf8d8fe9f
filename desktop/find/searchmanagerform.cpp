/*
 * Builds and runs the Find window, which turns the chosen criteria and checked friends into
 * searches, one tab for each. A search enters through the button, Return or one of the public
 * search methods and goes through NewSearch, which gives it an id, makes its tab and then asks the
 * engine once per friend. Answers come back through the handlers set in BindEngine; they carry the
 * id, FrameOf turns it into a tab or into null for a closed one, and UpdateCount redraws the
 * numbers. The friend list and friends_ are kept in step, friend i standing at row i + 1 below
 * "All Friends". The flags checking_, refreshing_ and closing_ keep the window's own changes and
 * late events from running handlers at the wrong moment.
 */
#include "desktop/find/searchmanagerform.h"

#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/db/contactslist.h"
#include "desktop/controls/themeicon.h"
#include "desktop/dialogs/qvshelllistview.h"
#include "desktop/dialogs/savedialogfrm.h"
#include "desktop/downloads/thumber.h"
#include "platform/services.h"
#include "sharing/profiletable.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// A QPointer, so it turns null by itself if the window is deleted elsewhere, and the next
// SearchManagerInstance makes a new one instead of returning a dangling reference.
QPointer<TSearchManagerfrm> gSearchManager;
// Asked at each show rather than once, so the answer may change or be null; empty until
// SetFindMainWindow is called.
std::function<QWidget*()> gMainWindow;

// Goes through local time, so a UTC moment is moved to the local clock before its parts are read.
// Milliseconds are dropped: 10:15:30.900 becomes 10:15:30.
TDateTime ToDateTime(const QDateTime& when) {
    const QDateTime local = when.toLocalTime();
    return EncodeDateTime(local.date().year(), local.date().month(), local.date().day(), local.time().hour(),
                          local.time().minute(), local.time().second());
}

} // namespace

// The order matters: ConnectParts needs every widget to exist, and RefreshFriends needs the list.
// The window has no owner unless a parent is given.
TSearchManagerfrm::TSearchManagerfrm(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName("SearchManagerfrm");
    setWindowTitle(tr("Find"));
    auto* layout = new QHBoxLayout(this);
    auto* splitter = new QSplitter(this);
    layout->addWidget(splitter);

    auto* left = new QWidget(splitter);
    auto* leftLayout = new QVBoxLayout(left);
    BuildCriteriaPages(left, leftLayout);
    leftLayout->addWidget(BuildFriendsList(left), 1);

    auto* right = new QWidget(splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->addLayout(BuildCountBar(right));
    BuildSearchesPanel(right, rightLayout);
    // The right side starts with stretch 3 and the left keeps the default 0, so extra width goes
    // to the tabs when the window grows.
    splitter->setStretchFactor(1, 3);

    timerCreateSearch_ = new QTimer(this);
    timerCreateSearch_->setSingleShot(true);
    timerCreateSearch_->setInterval(findwin::kSearchButtonPauseMs);
    ConnectParts();

    // The default answer of ChooseCopyFolder, replaceable from outside since the member is public.
    // A cancelled dialog gives an empty string, which means no folder was chosen.
    ChooseFolder = [this](const QString& start) {
        TSaveDialogFrm dialog(this);
        if (!start.isEmpty())
            dialog.List()->SetPath(start);
        return dialog.exec() == QDialog::Accepted ? dialog.Folder() : QString();
    };

    // Sized by the font so that large fonts get a larger window, with a floor of 650 in height.
    // With a line height of 15, 40 lines make 600 and 650 is used; with 20 they make 800.
    const QFontMetrics fm(font());
    resize(fm.horizontalAdvance(QLatin1Char('x')) * 130, std::max(650, fm.height() * 40));
    // The engine's events are bound before the first friends are listed; the window searches
    // nothing until then.
    BindEngine();
    RefreshFriends();
}

// The combo entries and the pages below must stay in the same order, because SearchTypeChanged
// uses the combo index directly as the page index. The object names are keys as well: Fields and
// SearchTypeChanged find the edits by them, so renaming one here alone would make its criterion
// read as empty.
void TSearchManagerfrm::BuildCriteriaPages(QWidget* left, QVBoxLayout* leftLayout) {
    // The search type chooses the page of criteria; Return in any of them searches.
    comboSearchType_ = new QComboBox(left);
    comboSearchType_->setObjectName("comboSearchType");
    comboSearchType_->addItems(
        {tr("Find All Files"), tr("Find Audio"), tr("Find Images"), tr("Find Video"), tr("Find Documents")});
    leftLayout->addWidget(comboSearchType_);
    pagesCriteria_ = new QStackedWidget(left);
    pagesCriteria_->setObjectName("pagesCriteria");
    // The edits are created in this order, so the first of each inner list gets the focus when its
    // page is chosen, and the very first one is criteriaEdits_.front(), which the tab change
    // handler writes to.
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
            // Return reaches StartSearch without going through the button, which is why
            // StartSearch tests for itself whether the button is enabled.
            connect(edit, &QLineEdit::returnPressed, this, &TSearchManagerfrm::StartSearch);
        }
        pagesCriteria_->addWidget(page);
    }
    leftLayout->addWidget(pagesCriteria_);
    btnFindFiles_ = new QPushButton(tr("&Find Files"), left);
    btnFindFiles_->setObjectName("btnFindFiles");
    btnFindFiles_->setDefault(true);
    leftLayout->addWidget(btnFindFiles_);
}

QWidget* TSearchManagerfrm::BuildFriendsList(QWidget* left) {
    // Filled by RefreshFriends: "All Friends" first, then each friend who shares.
    listFriends_ = new QListWidget(left);
    listFriends_->setObjectName("listFriends");
    return listFriends_;
}

QHBoxLayout* TSearchManagerfrm::BuildCountBar(QWidget* right) {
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
    // Enabled by NewSearch and afterwards by UpdateCount, according to the state of the active
    // search.
    btnStopSearch_->setEnabled(false);
    countBar->addWidget(btnStopSearch_);
    countBar->addWidget(BuildTabButtons(right));
    return countBar;
}

QWidget* TSearchManagerfrm::BuildTabButtons(QWidget* right) {
    // Previous, close and next search: hidden until the first search has its tab.
    panelTabButtons_ = new QWidget(right);
    panelTabButtons_->setObjectName("panelTabButtons");
    auto* tabButtons = new QHBoxLayout(panelTabButtons_);
    tabButtons->setContentsMargins(0, 0, 0, 0);
    // The buttons are children of the panel, so hiding or showing the panel does the same for all
    // three.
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
    return panelTabButtons_;
}

void TSearchManagerfrm::BuildSearchesPanel(QWidget* right, QVBoxLayout* rightLayout) {
    // The hint stands where the tabs will be until the first search.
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
}

// Called once all parts are built, since it connects the member pointers, and before the first
// RefreshFriends, whose changes to the list therefore already reach FriendItemChanged and are held
// off there by checking_.
void TSearchManagerfrm::ConnectParts() {
    connect(comboSearchType_, &QComboBox::currentIndexChanged, this, &TSearchManagerfrm::SearchTypeChanged);
    connect(btnFindFiles_, &QPushButton::clicked, this, &TSearchManagerfrm::StartSearch);
    // Ends the pause that StartSearch began; the button is the context object, so nothing runs
    // after it is gone.
    connect(timerCreateSearch_, &QTimer::timeout, btnFindFiles_, [this] { btnFindFiles_->setEnabled(true); });
    connect(listFriends_, &QListWidget::itemChanged, this,
            [this](QListWidgetItem* item) { FriendItemChanged(listFriends_->row(item)); });
    connect(btnStopSearch_, &QPushButton::clicked, this, &TSearchManagerfrm::StopSearch);
    connect(btnCloseTab_, &QToolButton::clicked, this, &TSearchManagerfrm::CloseActiveTab);
    // Clamped at the first tab here and at the last one below, so neither button wraps around.
    // With three tabs and index 2 current, next computes min(2, 3) and stays at 2.
    connect(btnPrevTab_, &QToolButton::clicked, this,
            [this] { pageSearches_->setCurrentIndex(std::max(0, pageSearches_->currentIndex() - 1)); });
    connect(btnNextTab_, &QToolButton::clicked, this, [this] {
        pageSearches_->setCurrentIndex(
            std::min(pageSearches_->count() - 1, pageSearches_->currentIndex() + 1));
    });
    // Also emitted when tabs are added or removed, not just on a click. When the last tab goes
    // there is no current frame, hence the null test.
    connect(pageSearches_, &QTabWidget::currentChanged, this, [this] {
        TFrmNewSearch* frame = ActiveFrame();
        if (frame == nullptr)
            return;
        const QString name = SearchName(*frame->Criteria);
        // Puts the tab's search name back into the first file name edit, so the user can repeat or
        // alter it. The general name "all files" is left out, as it would otherwise be searched
        // for as a file name.
        if (name.toLower() != "all files")
            criteriaEdits_.front()->setText(name);
        UpdateCount(frame);
    });
}

// The handlers capture this window, so they are cleared before anything is destroyed.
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
    // The tabs hold a reference to this window as their owner and may call ForgetSearch as they
    // go. They are deleted here, while closedSearchIds_ and the other members are alive; left to
    // the QWidget base destructor, they would outlive those members.
    while (pageSearches_->count() > 0) {
        QWidget* page = pageSearches_->widget(0);
        pageSearches_->removeTab(0);
        delete page;
    }
}

// Each handler looks its frame up by id at the time of the event instead of keeping a pointer, so
// a tab closed in the meantime yields null and the event is dropped.
void TSearchManagerfrm::BindEngine() {
    TSimpleSearch* engine = SimpleSearchInstance();
    engine->OnSearchCount = [this](const std::string&, std::uint8_t, std::int32_t hits, std::int32_t id) {
        if (TFrmNewSearch* frame = closing_ ? nullptr : FrameOf(id)) {
            // Each friend's hits are added to the same total, so replies of 40 and 25 give 65. A
            // negative number counts as 0 and can't lower the sum.
            frame->Total += std::max(0, hits);
            UpdateCount(frame);
        }
    };
    engine->OnSearchResults = [this](const std::string&, std::uint8_t, const TSearchResults& results,
                                     std::int32_t id) {
        TFrmNewSearch* frame = closing_ ? nullptr : FrameOf(id);
        if (frame == nullptr)
            return;
        // An exception ends this batch at the failing result, is logged and goes no further. The
        // results added before it stay, and the count is still redrawn below.
        try {
            TThumber* thumber = ThumberInstance();
            for (const TSearchResult& r : results) {
                frame->ResultsArrived();
                thumber->AddResult(id, r);
                // A thumbnail already in the cache is set at once, without waiting for
                // OnThumbnail.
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
    // Comes once for a friend's search and takes back the one that NewSearch added to
    // PendingSearches. The count is lowered before Finished is asked, so the last friend's event
    // is the one that can stop the frame.
    engine->OnSearchDone = [this](std::int32_t id, const std::string&) {
        if (TFrmNewSearch* frame = closing_ ? nullptr : FrameOf(id)) {
            --frame->PendingSearches;
            if (frame->Finished())
                frame->Stop();
            UpdateCount(frame);
        }
    };
    // The picture is taken from the cache file that the user, file id and name lead to; the event
    // itself brings only these keys.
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
        frame->TilesChanged();
    };
}

// Places the window beside the main window on each show, on the side with more room, then reloads
// the friends. Without a visible main window the position is left as it is.
void TSearchManagerfrm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QWidget* main = gMainWindow ? gMainWindow() : nullptr;
    if (main != nullptr && main->isVisible() && main->screen() != nullptr) {
        const QRect area = main->screen()->availableGeometry();
        const QRect frame = main->frameGeometry();
        const int height = std::max(650, frame.height());
        // The main window sits in the right half, so this one goes to its left. If the main window
        // starts at 1000 and this one is 1040 wide, left would be -40; it becomes 0 and the width
        // 1000. The width doesn't fall below 200, even if the two windows then overlap.
        if (frame.center().x() > area.center().x()) {
            int left = frame.left() - width();
            int w = width();
            if (left < 0) {
                left = 0;
                w = frame.left();
            }
            setGeometry(left, frame.top(), std::max(200, w), height);
        } else {
            // On the right side the width is cut to what the screen has left. With the main window
            // ending at 799 and the screen at 1919, 1120 remain, so a width of 1040 is kept.
            setGeometry(frame.right() + 1, frame.top(), std::min(width(), area.right() - frame.right()),
                        height);
        }
    }
    RefreshFriends();
}

// Rebuilds friends_ and the list together and carries the checks over by display name, since the
// rows have no other key. A friend whose display name has changed comes back unchecked. The flag
// refreshing_ turns a nested call into a no-op.
void TSearchManagerfrm::RefreshFriends() {
    if (refreshing_)
        return;
    refreshing_ = true;
    QStringList checked;
    // Row 0 is "All Friends" and is worked out anew at the end, so just the friends' rows are
    // remembered.
    for (int i = 1; i < listFriends_->count(); ++i)
        if (listFriends_->item(i)->checkState() == Qt::Checked)
            checked << listFriends_->item(i)->text();
    friends_.clear();
    try {
        TUserCollection users;
        TProfileTable profiles;
        for (int i = 0; i < users.Count(); ++i) {
            const TUserItem& user = users.GetItem(i);
            // Users without this flag bit, and those with no profile record, are left out. If
            // reading throws, the list is built from the friends gathered so far.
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
    // Sorted before the rows are made, because the row of a friend follows from its index in
    // friends_.
    std::sort(friends_.begin(), friends_.end(), [](const TSLUser& a, const TSLUser& b) {
        return a.DisplayName().compare(b.DisplayName(), Qt::CaseInsensitive) < 0;
    });
    // Setting a check state emits itemChanged. Without this flag FriendItemChanged would run on a
    // half-filled list and alter the checks being restored.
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

// Keeps "All Friends" and the single friends exclusive, and never leaves the list without a check.
// Checking row 0 clears the others, checking a friend clears row 0, and unchecking the last friend
// checks row 0 again. Unchecking row 0 by hand has no lasting effect for the same reason. The flag
// checking_ stops the changes made here from calling back into this method.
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

// An id that matches no listed friend has the same effect as an empty one: all friends are
// checked. The comparison ignores case.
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

// A hidden window goes through showEvent, which places it and reloads the friends; a visible one
// is just raised and keeps its place and list.
void TSearchManagerfrm::ShowOrFront() {
    if (isVisible()) {
        raise();
        activateWindow();
        return;
    }
    show();
}

// File names survive a change of type, while all other criteria are cleared on every page, so no
// old artist or year stays behind on a page out of sight.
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

// Reads the edits of all pages, not just the visible one; StartSearch passes the type along with
// them to BuildCriteria. A name that no edit has gives an empty string without any error.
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

// The disabled button doubles as the lock: until timerCreateSearch_ fires, further clicks and
// Return presses start nothing. SearchAllFilesOf and SearchNewFiles call NewSearch directly and
// aren't held back by it.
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
    // simplified() turns line breaks and runs of blanks into single spaces and trims the ends,
    // which makes one line of any text; the cut to 255 comes after, so blanks don't use up the
    // length.
    QString name = text.simplified();
    constexpr int kMaxNameLength = 255;
    name.truncate(kMaxNameLength);
    if (auto* edit = findChild<QLineEdit*>(QStringLiteral("editAllFilename"))) {
        edit->setText(name);
        // Needed even though SearchTypeChanged sets a focus: if the type was already the first
        // one, the combo emits no change.
        edit->setFocus();
    }
}

// SelectFriend must come first, because NewSearch takes the friends to ask from the checks in the
// list. They stay that way for later searches.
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
    // With the lead of two hours, a since of 10:00 asks for files shared from 08:00 on.
    criteria->MinDateShared = ToDateTime(since.addSecs(-findwin::kNewFilesLeadSeconds));
    NewSearch(std::move(criteria));
}

// The tab is added before the engine is asked, so that FrameOf can find it when the first event
// arrives. The criteria belong to the frame from its construction on, which is why they are read
// through frame->Criteria afterwards. Ids start at 1 and aren't reused, so a closed id can't match
// a later search.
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
        // Raised before the call to the engine, so a search is counted as pending before it can
        // report its end. Three friends asked make both counters 3, and each done event takes one
        // away.
        ++frame->PendingSearches;
        ++frame->PendingThumbnails;
        SimpleSearchInstance()->Search(friends_[i].UserId.toStdString(), *frame->Criteria);
    }
    // With no friends to ask, no done event will ever come, so the frame is stopped here.
    if (frame->PendingSearches == 0)
        frame->Stop();
    UpdateCount(frame);
}

// Safe to call for any tab: the caption is redrawn for whichever frame is given, but the count
// label and the stop button change only for the active one, since all tabs share them.
// SearchCountText gives back the text and, in stop, whether the button is to be enabled.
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

// The tab stays open with what it has found. Its id isn't recorded as closed, so events that still
// arrive for it are accepted, unlike after CloseActiveTab.
void TSearchManagerfrm::StopSearch() {
    TFrmNewSearch* frame = ActiveFrame();
    if (frame == nullptr)
        return;
    SimpleSearchInstance()->CancelSearch(frame->SearchId);
    frame->Stop();
    UpdateCount(frame);
}

QString TSearchManagerfrm::ChooseCopyFolder(const QString& start) {
    return ChooseFolder ? ChooseFolder(start) : QString();
}

// The insert reports whether the id is new, so a second call for the same search cancels nothing
// again. While the window closes no cancel is sent, as the destructor has already called
// CancelAll.
void TSearchManagerfrm::ForgetSearch(std::int32_t searchId) {
    if (closedSearchIds_.insert(searchId).second && !closing_)
        SimpleSearchInstance()->CancelSearch(searchId);
}

// The id is recorded as closed before the tab is removed, so FrameOf stops finding the frame
// before it is deleted.
void TSearchManagerfrm::CloseActiveTab() {
    TFrmNewSearch* frame = ActiveFrame();
    if (frame == nullptr)
        return;
    frame->Stop();
    ForgetSearch(frame->SearchId);
    // The three buttons rest for a moment, so a double click on close doesn't take the next tab
    // with it.
    for (QToolButton* b : {btnPrevTab_, btnCloseTab_, btnNextTab_})
        b->setEnabled(false);
    QTimer::singleShot(findwin::kTabButtonsPauseMs, this, [this] {
        for (QToolButton* b : {btnPrevTab_, btnCloseTab_, btnNextTab_})
            b->setEnabled(true);
    });
    // removeTab only takes the page out of the tab widget and doesn't delete it, so the frame is
    // deleted separately. Removing it first means ActiveFrame can't return it afterwards.
    pageSearches_->removeTab(pageSearches_->indexOf(frame));
    delete frame;
    if (pageSearches_->count() > 0) {
        UpdateCount(ActiveFrame());
        return;
    }
    // The last tab is gone: back to the state before the first search, with the hint in place of
    // the tabs.
    panelTop_->show();
    panelTabButtons_->hide();
    pageSearches_->hide();
    lblFoundCount_->clear();
    btnStopSearch_->setEnabled(false);
}

// The cast holds because NewSearch is the only place that adds pages, and it adds frames. Null
// when there are no tabs.
TFrmNewSearch* TSearchManagerfrm::ActiveFrame() const {
    return static_cast<TFrmNewSearch*>(pageSearches_->currentWidget());
}

// Closed ids are turned away first, even if their tab is still in the widget at that moment.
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

// The window is made without a parent, so no other widget deletes it; FreeSearchManager does. Use
// SearchManagerExists to ask without creating it.
TSearchManagerfrm& SearchManagerInstance() {
    if (!gSearchManager)
        gSearchManager = new TSearchManagerfrm();
    return *gSearchManager;
}

bool SearchManagerExists() {
    return !gSearchManager.isNull();
}

// Shown first, because showing reloads the friends, and the check is then set on the fresh list.
// With an empty id the present checks are kept.
void ShowFindWindow(const QString& userId) {
    TSearchManagerfrm& form = SearchManagerInstance();
    form.ShowOrFront();
    if (!userId.isEmpty())
        form.SelectFriend(userId);
}

// Does nothing if the window was never made or is already gone; a later SearchManagerInstance
// makes a new one.
void FreeSearchManager() {
    delete gSearchManager.data();
    gSearchManager = nullptr;
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
// Passes just the address of the function, so the entry itself creates no window.
const platform::TServiceEntry closeSearchManager(platform::TService::SearchManager, "SearchManager",
                                                 &FreeSearchManager);
} // namespace
