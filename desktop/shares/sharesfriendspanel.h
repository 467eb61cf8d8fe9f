#pragma once

#include "desktop/friends/friendschecktree.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class TFriendsCheckTree;

// The right-hand panel of both pages of the share window: the "Shared with ..." caption, the
// friends check tree of the selected paths, the name filter, "Select all", the throbber while the
// paths are marked on a worker, and "Apply", which hands the changes to the share manager.
//
// Names of its parts carry the page's prefix ("SS" for the share page, "MS" for the manage page),
// so tests and style sheets find them as the system names them.
class TSharesFriendsPanel : public QWidget {
  public:
    struct TNames {
        const char* Panel;
        const char* Tree;
        const char* Filter;
        const char* SelectAll;
        const char* Apply;
        const char* State;
        const char* Throbber;
    };
    TSharesFriendsPanel(const TNames& names, QWidget* parent);
    ~TSharesFriendsPanel() override;

    // The selection changed: the caption resets, Apply is disabled and the paths are marked after
    // 150 ms (a newer selection restarts the wait). No paths hides the panel.
    void SelectPaths(std::vector<std::string> paths);
    // Hides the panel and forgets the selection (another folder is shown).
    void Reset();
    // Apply is enabled: the ticks were changed and not applied.
    bool Modified() const;
    // The marking that is pending or running; false once the rows of the last selection are shown.
    bool Marking() const { return marking_; }
    const std::vector<std::string>& Paths() const { return paths_; }
    TFriendsCheckTree* Tree() const { return tree_; }

    // A share run of this panel ended (the page refreshes what it shows).
    std::function<void()> OnSharingChanged;

  protected:
    bool event(QEvent* event) override;

  private:
    void StartMarking();
    void Marked(TMarkResult result);
    void Apply();
    void SetState(const QString& state);
    void SetChanged();

    TFriendsCheckTree* tree_;
    QLabel* caption_;
    QLabel* hint_;
    QLineEdit* filter_;
    QPushButton* selectAll_;
    QPushButton* apply_;
    QLabel* state_;
    QProgressBar* throbber_;
    QTimer* timer_;
    QWidget* body_;
    std::vector<std::string> paths_;
    TShareMarks marks_;
    std::string tickedBefore_;
    // The rows ticked at the last Apply (user names, the group's for "All my Friends") and the
    // selection it was for: the marking that follows the run shows them ticked, as applied, where
    // a folder among the items would show them partial.
    std::vector<QString> applied_;
    std::vector<std::string> appliedPaths_;
    int generation_ = 0;
    bool marking_ = false;
    bool allSelected_ = false;
    int listenerId_ = 0;
};
