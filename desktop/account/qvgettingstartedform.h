#pragma once

#include <QDialog>

#include <string>

class QCheckBox;
class QCloseEvent;
class QShowEvent;
class QTextBrowser;
class QUrl;

// The operator's introduction page for new users, with a box to stop showing it at start-up.
// One window at a time, created by ShowGettingStarted and freed when it closes.
//
// There is no web engine on this desktop: the page shows in a text browser, which renders HTML
// but runs no scripts and plays nothing. A web address is fetched on a worker thread (through the
// transport block's proxy), a file address (or a path, or a resource) read there, and the HTML
// shown as it came; nothing the page names (pictures, style sheets) is loaded, from disk or the
// network. Without an address, or when the page cannot be had, the program's own page shows.
// Links open with the desktop's program for their kind of address (web and mail only).
class TGettingStartedFrm : public QDialog {
  public:
    static constexpr int kWidth = 682;
    static constexpr int kHeight = 494;

    explicit TGettingStartedFrm(QWidget* parent = nullptr);
    ~TGettingStartedFrm() override;

    QTextBrowser* Browser() const { return FBrowser; }
    QCheckBox* HideFirstRunBox() const { return FHideFirstRun; }
    // The address of the page shown ("about:blank" for the empty page); empty before the first.
    const std::string& Location() const { return FLocation; }
    // True while the page is being fetched.
    bool Loading() const { return FLoading; }
    // True while the program's own page shows (no page configured, or it could not be had).
    bool ShowsOwnPage() const { return FOwnPage; }

    // Opens a link of the page with the desktop's program for its scheme (http, https, mailto).
    // False for another scheme or when no program starts.
    static bool OpenLink(const QUrl& url);

  protected:
    void showEvent(QShowEvent* event) override;
    // Closing (by the caption button, Escape or the program) frees the window: from then on it
    // is no longer the open one.
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

  private:
    // What the after-show message does: unless a page is shown (or on its way), finds the
    // first-run address and shows it.
    void AfterShow();
    // On the GUI thread, with what the worker found for the address.
    void ShowPage(const std::string& url, bool isLocal, const QByteArray& html);
    void LinkClicked(const QUrl& url);
    void Release();

    QTextBrowser* FBrowser = nullptr;
    QCheckBox* FHideFirstRun = nullptr;
    std::string FLocation;
    bool FLoading = false;
    bool FOwnPage = false;
};

// The open window, or null.
TGettingStartedFrm* GettingStartedFrm();
// The action "Get Started": shows the window (making it when none is open) and brings it forward.
TGettingStartedFrm* ShowGettingStarted();
// After the first show of the main window: the window unless the user asked not to see it again
// (SettingsHideFirstRun); null when it was not shown.
TGettingStartedFrm* ShowGettingStartedAtStart();
// Program end: closes (and so frees) the window when one is open.
void CloseGettingStarted();
