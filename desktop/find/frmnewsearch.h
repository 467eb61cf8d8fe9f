#pragma once

#include "desktop/chat/dropremoteobjectsource.h"
#include "desktop/find/findrules.h"
#include "desktop/find/searchframeowner.h"

#include <QCoreApplication>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLineEdit;
class QListView;
class QMenu;
class QStackedWidget;
class QTimer;
class QToolButton;
class QTreeView;
class TResultModel;
class TResultPreview;

// One search tab: the results of every friend asked, with a filter, the four views, sortable and
// hideable columns, and a preview of the selected result.
class TFrmNewSearch : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TFrmNewSearch)
  public:
    TFrmNewSearch(TSearchFrameOwner& owner, std::int32_t searchId, std::unique_ptr<TSearchData> criteria,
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
    // A thumbnail arrived: the tiles redrawn, and the preview if it shows one.
    void TilesChanged();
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
    // The parts of the tab, built in this order (the order of the children is the focus order).
    QWidget* BuildThrobberPanel();
    QHBoxLayout* BuildToolbar();
    QWidget* BuildResultViews();
    void BuildColumnsMenu();
    void BuildTimers();
    void BuildContextMenu();
    void ConnectParts();
    void SelectionChanged();
    // The preview timer ran out: the current result (or the first selected) shown when it changed.
    void PreviewDue();

    TSearchFrameOwner& owner_;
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
    TResultPreview* panelPreview_ = nullptr;
    QMenu* popupResults_ = nullptr;
    QMenu* menuOpenWith_ = nullptr;
    QTimer* timerFilter_ = nullptr;
    QTimer* timerPreview_ = nullptr;
    QTimer* timerSearch_ = nullptr;
    QTimer* timerSearchFailed_ = nullptr;
    QString lastCopyFolder_;
    std::vector<std::pair<std::string, bool>> openWithEntries_; // program key, by executable
};
