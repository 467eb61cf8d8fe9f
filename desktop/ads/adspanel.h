#pragma once

#include <QTextBrowser>
#include <QWidget>

#include <functional>
#include <string>

class QTimer;

// The ads browser. The embedded web browser of the program is not available here: the ad page's
// HTML is shown by a text browser, without scripts, styles beyond simple HTML, or pictures (no
// resource of a page is loaded: nothing from the network, and no local file a page might name).
class TAdsBrowser : public QTextBrowser {
  public:
    explicit TAdsBrowser(QWidget* parent = nullptr);

  protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

// The main window's ad panel (pnlAdsSmall with AdsBrowser): Start fetches an ad configuration at
// once and then on every tick of its timer (60000 ms unless given); each answer of the ads manager
// shows that page, or hides the browser when there is none. The page is fetched on a worker.
// Links open no new window: "qvint://invite" calls OnInvite (by default the add-contacts window),
// other addresses go to the user's browser.
class TAdsPanel : public QWidget {
  public:
    static constexpr int kAdsIntervalMs = 60000;

    explicit TAdsPanel(QWidget* parent = nullptr, int intervalMs = kAdsIntervalMs);
    ~TAdsPanel() override;

    void Start();
    void Stop();

    // The handler of the ads manager's answers.
    void ShowAdUrl(const std::string& url);
    // What a click on a link of the page does.
    void LinkClicked(const QUrl& url);

    TAdsBrowser* Browser() const { return AdsBrowser; }
    QTimer* Timer() const { return FTimer; }
    // The address of the page shown last (empty when the browser is hidden).
    const std::string& Location() const { return FLocation; }
    // Pages shown so far.
    int PagesShown() const { return FPagesShown; }

    std::function<void()> OnInvite;
    // Where other addresses go; OpenURL unless set.
    std::function<void(const std::string&)> OnOpenUrl;

  private:
    void ShowPage(const std::string& url, const QByteArray& html);

    TAdsBrowser* AdsBrowser;
    QTimer* FTimer;
    std::string FLocation;
    int FPagesShown = 0;
};
