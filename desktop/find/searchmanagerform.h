#pragma once

#include "desktop/find/findrules.h"
#include "desktop/find/frmnewsearch.h"
#include "desktop/find/searchframeowner.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTimer;
class QToolButton;
class QVBoxLayout;

// The Find window: search type, criteria and the friends to ask on the left; one tab per search on
// the right. One per process (SearchManagerInstance). Searches run in the search engine's threads;
// their events reach this window on the GUI thread and are dropped for closed tabs and once the
// window is closing.
class TSearchManagerfrm : public QWidget, public TSearchFrameOwner {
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
    void UpdateCount(TFrmNewSearch* frame) override;
    // Where downloads of "Copy to Folder..." go when the folder dialog is not to be asked (tests).
    std::function<QString(const QString& start)> ChooseFolder;
    // Records a closed search id (also when a frame goes).
    void ForgetSearch(std::int32_t searchId) override;
    // ChooseFolder's answer (empty without one).
    QString ChooseCopyFolder(const QString& start) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    // The parts of the window, built in this order (the order of the children is the focus order):
    // on the left the search type, its criteria, the search button and the friends to ask; on the
    // right the count bar with the tab buttons, the hint shown before the first search, the tabs.
    void BuildCriteriaPages(QWidget* left, QVBoxLayout* leftLayout);
    QWidget* BuildFriendsList(QWidget* left);
    QHBoxLayout* BuildCountBar(QWidget* right);
    QWidget* BuildTabButtons(QWidget* right);
    void BuildSearchesPanel(QWidget* right, QVBoxLayout* rightLayout);
    void ConnectParts();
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
