#include "desktop/account/qvgettingstartedform.h"

#include "common/base/debuglog.h"
#include "common/base/fpthread.h"
#include "common/settings/guisettings.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlutils.h"
#include "desktop/dialogs/skindata.h"
#include "network/httpprobe.h"
#include "platform/pump.h"
#include "platform/services.h"
#include "sharing/openwithprogram.h"
#include "sharing/xdgapplications.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPointer>
#include <QScreen>
#include <QShowEvent>
#include <QStringDecoder>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include <memory>

namespace {

constexpr char kBlankPage[] = "about:blank";
// The page is fetched with the time-outs of a browser's patience, not the network core's.
constexpr long kConnectMs = 30000;
constexpr long kReadMs = 30000;

// A page of the first-run address is read up to this size; more is no introduction page.
constexpr qint64 kMaxPageBytes = 4 * 1024 * 1024;

// The page's browser: it shows the HTML it is given and nothing else. A picture, a style sheet
// or any other resource the page names is neither read from disk nor fetched.
class TPageBrowser : public QTextBrowser {
  public:
    using QTextBrowser::QTextBrowser;
    QVariant loadResource(int, const QUrl&) override {
        // An empty value, not a null one: the document would otherwise read a local file itself.
        return QVariant(QByteArray());
    }
};

// The program's own introduction, shown when no page is configured or the configured one could
// not be had.
QString OwnPage() {
    const auto tr = [](const char* text) { return QCoreApplication::translate("TGettingStartedFrm", text); };
    return QStringLiteral("<h2>%1</h2><p>%2</p><ul><li>%3</li><li>%4</li><li>%5</li></ul><p>%6</p>")
        .arg(tr("Welcome To Quorvel").toHtmlEscaped(),
             tr("Quorvel lets you share files and talk directly with your friends.").toHtmlEscaped(),
             tr("Add your friends with \"Add Contacts\": by their Quorvel ID, e-mail address or name.")
                 .toHtmlEscaped(),
             tr("Share a folder, and your friends can find and open its files.").toHtmlEscaped(),
             tr("Double-click a friend to start a conversation.").toHtmlEscaped(),
             tr("You can open this window again at any time with \"Get Started\".").toHtmlEscaped());
}

TGettingStartedFrm*& Current() {
    static TGettingStartedFrm* current = nullptr;
    return current;
}

bool IsWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == "http" || scheme == "https";
}

// A path, a file address or a resource: shown by the browser from the file itself.
bool IsLocalAddress(const std::string& address, QUrl& url) {
    const QString text = QString::fromStdString(address);
    if (text.startsWith('/')) {
        url = QUrl::fromLocalFile(text);
        return true;
    }
    url = QUrl(text);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "file" || scheme == "qrc");
}

} // namespace

TGettingStartedFrm::TGettingStartedFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("GettingStartedFrm");
    setWindowTitle(tr("- Getting Started"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kWidth, kHeight);

    FBrowser = new TPageBrowser(this);
    FBrowser->setObjectName("wb");
    FBrowser->setFrameShape(QFrame::NoFrame);
    // Scroll bars when needed: at a larger scale the page may not fit the window.
    FBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    FBrowser->setContextMenuPolicy(Qt::NoContextMenu);
    // Focus only from a click into the page.
    FBrowser->setFocusPolicy(Qt::ClickFocus);
    // Links leave the window: the desktop's programs open them.
    FBrowser->setOpenLinks(false);
    FBrowser->setOpenExternalLinks(false);
    connect(FBrowser, &QTextBrowser::anchorClicked, this, [this](const QUrl& url) { LinkClicked(url); });

    auto* bottom = new QFrame(this);
    bottom->setObjectName("panelBottom");
    SetSkinElement(bottom, "qv_panel_olive");
    FHideFirstRun = new QCheckBox(tr("Don't Show me this Window Again"), bottom);
    FHideFirstRun->setObjectName("HideFirstRun");
    FHideFirstRun->setChecked(TGUISettings::GetHideFirstRun());
    // Kept in the GUI settings; written with them at the next save.
    connect(FHideFirstRun, &QCheckBox::toggled, this,
            [](bool checked) { TGUISettings::SetHideFirstRun(checked); });
    auto* bottomLayout = new QHBoxLayout(bottom);
    bottomLayout->setContentsMargins(8, 4, 8, 4);
    bottomLayout->addWidget(FHideFirstRun);
    bottomLayout->addStretch();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FBrowser, 1);
    layout->addWidget(bottom);

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

TGettingStartedFrm::~TGettingStartedFrm() {
    if (Current() == this)
        Current() = nullptr;
}

void TGettingStartedFrm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // After the show has been painted, as the after-show message of the window.
    QMetaObject::invokeMethod(
        this, [this] { AfterShow(); }, Qt::QueuedConnection);
}

void TGettingStartedFrm::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (event->isAccepted())
        Release();
}

void TGettingStartedFrm::done(int result) {
    Release();
    QDialog::done(result);
}

void TGettingStartedFrm::Release() {
    if (Current() == this)
        Current() = nullptr;
}

void TGettingStartedFrm::AfterShow() {
    // Let the shown window paint first; what the pending messages do may close it.
    QPointer<TGettingStartedFrm> self(this);
    platform::PumpMessages();
    if (self.isNull() || !isVisible() || !FLocation.empty() || FLoading)
        return;
    FLoading = true;
    // Reading the address may refresh the URL directory and fetching the page takes the network:
    // both on a worker. The result comes back to the GUI thread and is dropped when the window
    // has gone by then (the guard is made here and only read there).
    RunInThread(nullptr, [self](void*) {
        std::string url;
        bool isLocal = false;
        QByteArray html;
        try {
            url = TTransportSettings::GetFirstRunUrl();
            QUrl parsed;
            if (url.empty()) {
                url = kBlankPage;
            } else if (IsLocalAddress(url, parsed)) {
                isLocal = true;
                // Read here, off the window's thread, and shown as HTML like a fetched page.
                const QString file = parsed.scheme() == "qrc" ? ":" + parsed.path() : parsed.toLocalFile();
                QFile page(file);
                if (page.open(QIODevice::ReadOnly))
                    html = page.read(kMaxPageBytes);
                else
                    LogException("TGettingStartedFrm.Navigate", "cannot read the page");
            } else if (IsWebAddress(QUrl(QString::fromStdString(url)))) {
                THttpProbe probe;
                probe.SetTimeouts(kConnectMs, kReadMs);
                probe.UseTransportProxy();
                const std::string body = probe.Get(url);
                html = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
            } else {
                LogException("TGettingStartedFrm.Navigate", "address not shown: " + url);
            }
        } catch (const std::exception& e) {
            LogException("TGettingStartedFrm.Navigate", e);
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        QMetaObject::invokeMethod(
            app,
            [self, url, isLocal, html] {
                if (self)
                    self->ShowPage(url, isLocal, html);
            },
            Qt::QueuedConnection);
    });
}

void TGettingStartedFrm::ShowPage(const std::string& url, bool isLocal, const QByteArray& html) {
    FLoading = false;
    FLocation = url;
    FBrowser->clear();
    if (html.isEmpty()) {
        // Nothing configured, or the page could not be had: the program's own page.
        FOwnPage = true;
        FBrowser->document()->setBaseUrl(QUrl());
        FBrowser->setHtml(OwnPage());
        return;
    }
    FOwnPage = false;
    // The page's own declaration of its character set counts; UTF-8 otherwise.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(html);
    const QString text = decoder.isValid() ? decoder.decode(html) : QString::fromUtf8(html);
    QUrl base;
    if (isLocal)
        IsLocalAddress(url, base);
    else
        base = QUrl(QString::fromStdString(url));
    FBrowser->document()->setBaseUrl(base);
    FBrowser->setHtml(text);
}

void TGettingStartedFrm::LinkClicked(const QUrl& url) {
    const QUrl base = FBrowser->document()->baseUrl();
    OpenLink(base.isEmpty() ? url : base.resolved(url));
}

bool TGettingStartedFrm::OpenLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https" && scheme != "mailto"))
        return false;
    try {
        const auto program = TXdgApplications::PreferredFor("x-scheme-handler/" + scheme.toStdString());
        if (!program)
            return false;
        return TXdgApplications::Launch(*program, url.toString(QUrl::FullyEncoded).toStdString());
    } catch (const std::exception& e) {
        LogException("TGettingStartedFrm.OpenLink", e);
        return false;
    }
}

TGettingStartedFrm* GettingStartedFrm() {
    return Current();
}

TGettingStartedFrm* ShowGettingStarted() {
    if (Current() == nullptr)
        Current() = new TGettingStartedFrm();
    TGettingStartedFrm* window = Current();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

TGettingStartedFrm* ShowGettingStartedAtStart() {
    if (TGUISettings::GetHideFirstRun())
        return nullptr;
    return ShowGettingStarted();
}

void CloseGettingStarted() {
    if (TGettingStartedFrm* window = Current()) {
        Current() = nullptr;
        window->close();
    }
}

// Closed with the other process-wide services, in their written order (platform/services.h).
namespace {
const platform::TServiceEntry closeGettingStarted(platform::TService::GettingStarted, "GettingStarted",
                                                  &CloseGettingStarted);
} // namespace
