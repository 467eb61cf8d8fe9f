/*
 * Shows the rotating ad pages in a text browser and routes clicks on their links. A timer tick
 * starts a fetch at the ads manager, whose answer arrives in ShowAdUrl; that checks the address,
 * downloads the page in a worker and leaves the display to ShowPage. An empty address means "no
 * page" along this path and hides the browser. Clicks come in through LinkClicked, which sorts out
 * the program's own addresses first and resolves the others against the page's address.
 */
#include "desktop/ads/adspanel.h"

#include "common/base/debuglog.h"
#include "desktop/ads/adsmanager.h"
#include "desktop/contacts/addcontactsform.h"
#include "desktop/controls/windowworker.h"
#include "desktop/dialogs/qvutils.h"
#include "network/httpprobe.h"

#include <QPointer>
#include <QStringDecoder>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// An ad page is fetched with a browser's patience.
constexpr long kConnectMs = 30000;
constexpr long kReadMs = 30000;

bool IsWebAddress(const std::string& url) {
    const QString scheme = QUrl(QString::fromStdString(url)).scheme().toLower();
    return scheme == "http" || scheme == "https";
}

} // namespace

TAdsBrowser::TAdsBrowser(QWidget* parent) : QTextBrowser(parent) {
    setObjectName("AdsBrowser");
    // With link opening off, a click only emits anchorClicked, which leaves the decision to
    // LinkClicked.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setContextMenuPolicy(Qt::NoContextMenu);
}

QVariant TAdsBrowser::loadResource(int, const QUrl&) {
    // An empty value, not a null one: the document would otherwise read a local file itself.
    return QVariant(QByteArray());
}

TAdsPanel::TAdsPanel(QWidget* parent, int intervalMs) : QWidget(parent) {
    setObjectName("pnlAdsSmall");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    AdsBrowser = new TAdsBrowser(this);
    AdsBrowser->setVisible(false);
    layout->addWidget(AdsBrowser);
    FTimer = new QTimer(this);
    FTimer->setObjectName("AdsTimer");
    FTimer->setInterval(intervalMs);
    // The manager is looked up at each tick, so the timer holds no reference that FreeAdsManager
    // could leave dangling.
    connect(FTimer, &QTimer::timeout, this, [] { AdsManagerInstance().Fetch(); });
    connect(AdsBrowser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { LinkClicked(url); });
    // The manager is process-wide and outlives the panel: its handler reaches the panel only
    // while it exists (the guard is read on the GUI thread, where the handler runs).
    QPointer<TAdsPanel> self(this);
    // There is a single handler slot: a panel created later takes the answers over from an earlier
    // one.
    AdsManagerInstance().OnAdUrl = [self](TAdsManager*, const std::string& url) {
        if (self)
            self->ShowAdUrl(url);
    };
}

TAdsPanel::~TAdsPanel() {
    FTimer->stop();
}

void TAdsPanel::Start() {
    // The timer first fires after a whole interval, so the first page needs a fetch of its own.
    AdsManagerInstance().Fetch();
    FTimer->start();
}

void TAdsPanel::Stop() {
    // Ends the ticks only; a fetch already running can still deliver its answer to ShowAdUrl.
    FTimer->stop();
}

void TAdsPanel::ShowAdUrl(const std::string& url) {
    if (url.empty()) {
        FLocation.clear();
        AdsBrowser->clear();
        AdsBrowser->setVisible(false);
        return;
    }
    // The address is composed from the service's answer, so its scheme is checked before anything
    // is downloaded.
    if (!IsWebAddress(url)) {
        LogException("TAdsPanel.ShowAdUrl", "address not shown: " + url);
        FLocation.clear();
        AdsBrowser->setVisible(false);
        return;
    }
    // The download works on its own copy of url and on local values; all widget work is left to
    // the returned closure.
    RunForWindow(this, "TAdsPanel.Navigate", [this, url]() -> std::function<void()> {
        QByteArray html;
        bool loaded = false;
        try {
            THttpProbe probe;
            probe.SetTimeouts(kConnectMs, kReadMs);
            probe.UseTransportProxy();
            const std::string body = probe.Get(url);
            html = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
            loaded = true;
        } catch (const std::exception& e) {
            LogException("TAdsPanel.Navigate", e);
        }
        // The loaded flag decides, not the length of html: an empty body that arrived counts as a
        // page, while a failed download passes an empty address and hides the browser.
        return [this, url, html, loaded] { ShowPage(loaded ? url : std::string(), html); };
    });
}

void TAdsPanel::ShowPage(const std::string& url, const QByteArray& html) {
    if (url.empty()) {
        FLocation.clear();
        AdsBrowser->clear();
        AdsBrowser->setVisible(false);
        return;
    }
    // The page's own declaration of its character set counts; UTF-8 otherwise.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(html);
    const QString text = decoder.isValid() ? decoder.decode(html) : QString::fromUtf8(html);
    // LinkClicked reads this base back to resolve the page's relative links.
    AdsBrowser->document()->setBaseUrl(QUrl(QString::fromStdString(url)));
    AdsBrowser->setHtml(text);
    AdsBrowser->setVisible(true);
    FLocation = url;
    ++FPagesShown;
}

void TAdsPanel::LinkClicked(const QUrl& url) {
    // Classified before resolving: a relative link does not hold the program's own scheme and so
    // falls through to the browser case.
    const std::string raw = url.toString(QUrl::FullyEncoded).toStdString();
    switch (ClassifyAdLink(raw)) {
    case TAdLinkAction::Invite:
        if (OnInvite)
            OnInvite();
        else
            ShowInviteWindow();
        return;
    case TAdLinkAction::Nothing:
        return;
    case TAdLinkAction::Browser:
        break;
    }
    const QUrl base = AdsBrowser->document()->baseUrl();
    // On a page at "/ads/1.html" the link "more.html" becomes "/ads/more.html" on the same host.
    const std::string address =
        (base.isEmpty() ? url : base.resolved(url)).toString(QUrl::FullyEncoded).toStdString();
    // Tested after resolving, since a relative link has no scheme yet and would be refused.
    if (!AdLinkMayOpen(address)) {
        // A page can name an address of any length, so the log entry takes its first 200
        // characters at most.
        LogException("TAdsPanel.LinkClicked", "address not opened: " + address.substr(0, 200));
        return;
    }
    if (OnOpenUrl)
        OnOpenUrl(address);
    else
        OpenURL(address);
}
