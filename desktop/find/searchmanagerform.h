#pragma once

#include "desktop/chat/dropremoteobjectsource.h"

#include "desktop/find/findrules.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QListView;
class QListWidget;
class QMenu;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QToolButton;
class QTreeView;
class QWidget;
class TResultModel;
class TSearchManagerfrm;

// One search tab: the results of every friend asked, with a filter, the four views, sortable and
// hideable columns, and a preview of the selected result.
class TFrmNewSearch : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TFrmNewSearch)
  public:
    TFrmNewSearch(TSearchManagerfrm& owner, std::int32_t searchId, std::unique_ptr<TSearchData> criteria,
                  QWidget* parent);
    ~TFrmNewSearch() override;

    std::int32_t SearchId;
    std::unique_ptr<TSearchData> Criteria;
    std::int32_t Total = 0;
    int PendingSearches = 0;
    int PendingThumbnails = 0;
    int View = findwin::rvDetails;
    bool TimedOut = false;
    // Why each friend who could not be asked failed, as the count label says it.
    QStringList Failures;
    bool NoResultYet = true;
    int LastPreviewIndex = -1;
    bool FirstSelection = true;

    bool Finished() const { return PendingSearches < 1; }
    int ResultCount() const;
    // Both timers off, no friend pending, the throbber gone.
    void Stop();
    // The list follows the result list's count (after a page, the filter, a sort).
    void Refresh();
    void ResultsArrived();
    void SetView(int view);
    void ApplyFilter();
    // Shows the index-th result in the preview panel (-1: none).
    void ShowPreview(int index);
    std::vector<int> SelectedIndexes() const;
    // The first selected result (in row order); null when nothing is selected.
    const TSearchResult* FirstSelectedResult() const;
    // The actions on the selected results.
    void OpenSelected();
    void OpenWith(int entry);
    // "Copy to Folder...": the folder asked (ChooseFolder of the window), then CopySelectedTo.
    void AskCopySelected();
    void CopySelectedTo(const QString& folder);
    void OpenFolderOfSelected();
    void SortByColumn(int column);
    // Drags the one selected result out as a friend's file (fetched when dropped); with more
    // selected, the error box says to copy them to a folder instead.
    void DragSelected();
    // The drag source of the index-th result (its friend, file id, size, name and date).
    TDropRemoteObjectSource DragSourceOf(int index) const;

    QTreeView* Details() const { return listResults_; }
    QListView* Icons() const { return listIcons_; }
    QMenu* ContextMenu() const { return popupResults_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void BuildContextMenu();
    void SelectionChanged();

    TSearchManagerfrm& owner_;
    TResultModel* model_ = nullptr;
    QWidget* panelThrobber_ = nullptr;
    QPoint dragStart_;
    bool dragArmed_ = false;
    bool dragging_ = false;
    QLineEdit* editFilter_ = nullptr;
    QToolButton* btnViews_ = nullptr;
    QToolButton* btnColumns_ = nullptr;
    QStackedWidget* views_ = nullptr;
    QTreeView* listResults_ = nullptr;
    QListView* listIcons_ = nullptr;
    QWidget* panelPreview_ = nullptr;
    QLabel* imgPreview_ = nullptr;
    QLabel* lblPreviewName_ = nullptr;
    QLabel* lblPreviewType_ = nullptr;
    QLabel* lblPreviewDurationCaption_ = nullptr;
    QLabel* lblPreviewDuration_ = nullptr;
    QLabel* lblPreviewFriend_ = nullptr;
    QLabel* lblPreviewSize_ = nullptr;
    QPushButton* lblOpenFile_ = nullptr;
    QPushButton* lblCopyFiles_ = nullptr;
    QPushButton* lblOpenFolder_ = nullptr;
    QMenu* popupResults_ = nullptr;
    QMenu* menuOpenWith_ = nullptr;
    QTimer* timerFilter_ = nullptr;
    QTimer* timerPreview_ = nullptr;
    QTimer* timerSearch_ = nullptr;
    QTimer* timerSearchFailed_ = nullptr;
    QString lastCopyFolder_;
    std::vector<std::pair<std::string, bool>> openWithEntries_; // program key, by executable
};

// The Find window: search type, criteria and the friends to ask on the left; one tab per search on
// the right. One per process (SearchManagerInstance). Searches run in the search engine's threads;
// their events reach this window on the GUI thread and are dropped for closed tabs and once the
// window is closing.
class TSearchManagerfrm : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TSearchManagerfrm)
  public:
    struct TSLUser {
        QString Nickname;
        QString UserId;
        QString DisplayName() const { return Nickname.isEmpty() ? UserId : Nickname; }
    };

    explicit TSearchManagerfrm(QWidget* parent = nullptr);
    ~TSearchManagerfrm() override;

    // Checks only that friend (all friends for an empty id).
    void SelectFriend(const QString& userId);
    void ShowOrFront();
    // A name search "%" of that friend only.
    void SearchAllFilesOf(const QString& userId);
    // Shown (or brought to the front) on the search of every kind with text as the file name,
    // ready to search ("Search Quorvel for..." of a chat). The text is cut to one line.
    void FindByName(const QString& text);
    // What the friend shared since (since - 2 hours), that friend only.
    void SearchNewFiles(const QString& userId, const QDateTime& since);
    // The search button: a new tab searching the checked friends with the criteria of the page.
    void StartSearch();
    void StopSearch();
    void CloseActiveTab();
    void RefreshFriends();

    TFrmNewSearch* ActiveFrame() const;
    TFrmNewSearch* FrameOf(std::int32_t searchId) const;
    int TabCount() const;
    const std::vector<TSLUser>& Friends() const { return friends_; }
    bool IsClosed(std::int32_t searchId) const { return closedSearchIds_.count(searchId) != 0; }
    // Redraws the count label (active tab) or the frame's tab caption.
    void UpdateCount(TFrmNewSearch* frame);
    // Where downloads of "Copy to Folder..." go when the folder dialog is not to be asked (tests).
    std::function<QString(const QString& start)> ChooseFolder;
    // Records a closed search id (also when a frame goes).
    void ForgetSearch(std::int32_t searchId);

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void SearchTypeChanged(int type);
    void PrepareTabs();
    void NewSearch(std::unique_ptr<TSearchData> criteria);
    void FriendItemChanged(int row);
    TFindFields Fields() const;
    void BindEngine();

    QComboBox* comboSearchType_ = nullptr;
    QStackedWidget* pagesCriteria_ = nullptr;
    std::vector<QLineEdit*> criteriaEdits_;
    QPushButton* btnFindFiles_ = nullptr;
    QListWidget* listFriends_ = nullptr;
    QWidget* panelTop_ = nullptr;
    QWidget* panelTabButtons_ = nullptr;
    QToolButton* btnPrevTab_ = nullptr;
    QToolButton* btnCloseTab_ = nullptr;
    QToolButton* btnNextTab_ = nullptr;
    QTabWidget* pageSearches_ = nullptr;
    QLabel* lblFoundCount_ = nullptr;
    QPushButton* btnStopSearch_ = nullptr;
    QTimer* timerCreateSearch_ = nullptr;

    std::int32_t nextSearchId_ = 0;
    std::set<std::int32_t> closedSearchIds_;
    std::vector<TSLUser> friends_;
    bool refreshing_ = false;
    bool closing_ = false;
    bool checking_ = false;
};

// The process's Find window, made on first use; whether it exists.
TSearchManagerfrm& SearchManagerInstance();
bool SearchManagerExists();
// The main window's "find" action: the window shown, optionally with only one friend checked.
void ShowFindWindow(const QString& userId = QString());
// Frees the window (program end; tests).
void FreeSearchManager();
// The main window, which the Find window stands beside when shown.
void SetFindMainWindow(std::function<QWidget*()> mainWindow);
