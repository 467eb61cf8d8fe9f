#pragma once

#include "sharing/downloadmanager.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

// The windows of a download: the progress window with its controller, and the two questions.
// GUI thread only.

// The remaining-time text for percent done after elapsedMs: "%d hours", "%d hours %d minutes",
// "%d minutes", "%d minutes %d seconds", "%d seconds" inside "%s remaining"; empty for 0 percent
// or no time left. 64-bit arithmetic throughout.
QString RemainingTimeText(std::int64_t percent, std::int64_t elapsedMs);
// The percent of done in total (0 when total is 0), 0..100.
std::int64_t DownloadPercent(std::int64_t done, std::int64_t total);
// A file name as the progress window shows it: longer than 35 characters, its first 32 and "...".
QString ShortFileName(const QString& name);
// A byte count as a short text ("12.5 MB"), whole for any 64-bit size: FormatByteSize, as every
// window writes sizes.
QString ShortByteSize(std::int64_t bytes);

// The progress window (object name "frmDownload"): labelRemaining, labelTransferred,
// labelFilename, labelFrom, gaugeProgress (0-100), Animate1, labelFileCount and the "&Cancel"
// button (btnCancel). Closing it cancels like the button.
class TfrmDownload : public QDialog {
  public:
    explicit TfrmDownload(QWidget* parent = nullptr);

    QLabel* labelRemaining;
    QLabel* labelTransferred;
    QLabel* labelFilename;
    QLabel* labelFrom;
    QProgressBar* gaugeProgress;
    QLabel* Animate1;
    QLabel* labelFileCount;
    QPushButton* btnCancel;

    // The "&Cancel" button and closing the window.
    std::function<void()> OnCancel;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
};

// Drives one progress window for one running request.
class TDownloadController {
  public:
    explicit TDownloadController(TDownloadRequest* request);
    ~TDownloadController();

    void SetFriend(const std::string& userId);
    void SetTotal(std::int64_t bytes);
    void SetFileName(const std::string& name);
    void SetFileSize(std::int64_t bytes);
    void ShowProgress(std::int64_t doneBytes, std::int64_t fileBytes);
    // Places the window 23 pixels right of and below the previous download window, and shows it.
    void Show();
    // The request's state becomes cancelled; "Aborting download..."; the window is hidden.
    void Cancel();

    TfrmDownload* Form() const { return form_; }
    std::int64_t FileSize = 0;
    std::int64_t Total = 0;

  private:
    TDownloadRequest* request_;
    QPointer<TfrmDownload> form_;
    QElapsedTimer started_;
};

// "Replace Existing Files?" (object name "frmConfirmReplace"): Yes, No, Yes to All, Cancel.
class TfrmConfirmReplace : public QDialog {
  public:
    TfrmConfirmReplace(QWidget* owner, const QString& fileName);
};

// "Replace Or Resume Downloading?" (object name "frmConfirmResume"): Yes, No, Yes to All.
class TfrmConfirmResume : public QDialog {
  public:
    TfrmConfirmResume(QWidget* owner, const QString& fileName);
};

// Show the dialog modally with the file name of path; the answer.
TConfirmAnswer ConfirmReplace(QWidget* owner, const std::string& path);
TConfirmAnswer ConfirmResume(QWidget* owner, const std::string& path);

// The presenter the program installs on the download manager: the windows above and the
// program's message box for failures.
class TDownloadWindows : public IDownloadPresenter {
  public:
    void RunStarted(TDownloadRequest& request, std::int64_t total) override;
    void FileStarted(TDownloadRequest& request, const TDownloadInfo& file) override;
    void Progress(TDownloadRequest& request, std::int64_t doneBytes, std::int64_t fileBytes) override;
    TConfirmAnswer ConfirmReplace(TDownloadRequest& request, const std::string& path) override;
    TConfirmAnswer ConfirmResume(TDownloadRequest& request, const std::string& path) override;
    void RunEnded(TDownloadRequest& request, std::uint8_t result, const std::string& statusText) override;
    void OpenFile(const std::string& path, bool byExeName, const std::string& program) override;

    // Stand-ins for tests and callers that show failures or open files their own way; unset, the
    // program's message box and OpenWithProgram.
    std::function<void(const QString& text)> ShowError;
    std::function<void(const std::string& path, bool byExeName, const std::string& program)> OnOpenFile;
};
