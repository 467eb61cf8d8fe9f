#pragma once

#include "sharing/sharerun.h"

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;
class TShareManager;

// The progress window of one share run: the path being shared, the count of files done with the
// time left, an animation while it runs; the files that could not be shared when the run ends with
// errors (the window then waits for "Close"); otherwise it closes by itself. While the run goes the
// button stops it ("Aborting ...") and closes the window. Closing by other means is refused until
// the run allows it.
//
// Threads: GUI thread only; the run brings its worker's news here. The window frees itself once
// its run has closed it.
class TShareProgressFrm : public QDialog, public TShareRunView {
  public:
    explicit TShareProgressFrm(TShareRun* run, QWidget* parent = nullptr);
    ~TShareProgressFrm() override;

    void ShowPath(const std::string& text) override;
    void ShowCount(const std::string& text) override;
    void ShowHeading(const std::string& text) override;
    void ShowErrors(const std::string& heading, const std::vector<std::string>& lines) override;
    void CloseWindow() override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

  private:
    TShareRun* run_;
    QLabel* labelSharing_;
    QLabel* labelFile_;
    QLabel* labelCount_;
    QProgressBar* animateProgress_;
    QWidget* panelErrors_;
    QLabel* lblErrors_;
    QPlainTextEdit* memoErrorsList_;
    QPushButton* btnStop_;
    QString fullPath_;
};

// Gives every run of the manager its progress window, and shows the manager's failures (a run
// that cannot be made: "Unable to create new share dialog") in the message box. The program shows
// the windows beside its own (not modal); a process whose share dialog is modal (the shell
// extension's) passes aboveModal, so the window that lists failed files can still be closed.
void InstallShareProgressWindows(TShareManager& manager, bool aboveModal = false);
