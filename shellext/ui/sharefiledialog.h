#pragma once

#include "desktop/friends/friendschecktree.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;
class TFriendsCheckTree;
class TShareRun;

// The share dialog of the file manager's " Quorvel" entry: for the selected files and folders, the
// friends check tree with their present shares; "Ok" applies the changes and waits ("Please
// wait ...") until the share run has ended and every recipient has been told, then closes.
// While it waits it cannot be cancelled or closed; when the run cannot be made it says so and may
// be closed. Closing with changes not applied asks first.
//
// Threads: GUI thread; the marking runs on a worker, the share run is the share manager's.
class TfrmShareFiles : public QDialog {
  public:
    explicit TfrmShareFiles(QWidget* parent = nullptr);
    ~TfrmShareFiles() override;

    // Adds a path before the dialog is shown.
    void AddFile(const std::string& path);
    const std::vector<std::string>& Paths() const { return paths_; }

    // The title for the selection: "Share '<name>' With ..." (a name longer than 12 characters cut
    // to 12 and "...") or "Share '<n> Items' With ...".
    static QString TitleFor(const std::vector<std::string>& paths);

    // The share run has been handed over and not yet finished with its announcements.
    bool Sharing() const { return sharing_; }
    // The marking of the selection is done (the tree shows it).
    bool Marked() const { return marked_; }
    // The run could not be made (shown in the dialog).
    bool Failed() const { return failed_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    void Mark();
    void Ok();
    void Finished();

    QLabel* labelFilename_;
    QStackedWidget* pagecontrolMain_;
    QWidget* tabsheetSelection_;
    QWidget* tabsheetSharing_;
    TFriendsCheckTree* qvContacts_;
    QLineEdit* editFilter_;
    QLabel* labelWait_;
    QProgressBar* animateProgress_;
    QPushButton* btnApplyChanges_;
    QPushButton* btnCancel_;
    QTimer* timerFilter_;
    std::vector<std::string> paths_;
    TShareMarks marks_;
    std::string tickedBefore_;
    int generation_ = 0;
    int listenerId_ = 0;
    int expected_ = 0; // announcements the run makes (at least one call of the listeners)
    int heard_ = 0;
    bool runClosed_ = false;
    bool sharing_ = false;
    bool marked_ = false;
    bool failed_ = false;
    bool mayClose_ = false;
};

// Shows the share dialog for the paths, modally, and returns when it has closed.
void ShowShareDialog(const std::vector<std::string>& paths);
