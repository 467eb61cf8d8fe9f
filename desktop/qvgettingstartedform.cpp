/*
 * Keeps at most one current getting-started window and fills it with the first-run page. Showing
 * the window queues AfterShow, which starts a worker to read the address and fetch a web page; the
 * result is posted back to the GUI thread and ends in ShowPage. FLoading and FLocation stop a
 * second load while one runs or after one has finished. The window deletes itself on closing, so
 * the shared pointer in Current() is released first and the next request builds a new window.
 * Clicked links go to the desktop's programs and not to the page view.
 */
#include "desktop/qvgettingstartedform.h"

#include "common/debuglog.h"
#include "common/fpthread.h"
#include "common/guisettings.h"
#include "common/transportsettings.h"
#include "desktop/skindata.h"
#include "network/httpprobe.h"
#include "sharing/openwithprogram.h"
#include "sharing/xdgapplications.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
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

// Returns a reference, so callers both read and assign the one shared pointer. It is null while no
// window is current.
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
    // Tested before any URL parsing: a bare path has no scheme, and fromLocalFile keeps characters
    // such as '#' as part of the file name.
    if (text.startsWith('/')) {
        url = QUrl::fromLocalFile(text);
        return true;
    }
    // The output is written even when the answer is false, so callers must go by the result.
    url = QUrl(text);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme == "file" || scheme == "qrc");
}

} // namespace

TGettingStartedFrm::TGettingStartedFrm(QWidget* parent) : QDialog(parent) {
    setObjectName("GettingStartedFrm");
    setWindowTitle("- Getting Started");
    // The window frees itself when closed, so pointers to it must not be kept past that point.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(kWidth, kHeight);

    FBrowser = new QTextBrowser(this);
    FBrowser->setObjectName("wb");
    FBrowser->setFrameShape(QFrame::NoFrame);
    FBrowser->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FBrowser->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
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
    FHideFirstRun = new QCheckBox("Don't Show me this Window Again", bottom);
    FHideFirstRun->setObjectName("HideFirstRun");
    // Set before the signal is connected, so showing the stored state does not write it back.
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

// Compares first, because a newer window may already be the current one when this one is finally
// destroyed.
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

// Deletion on close is deferred. Releasing the pointer at once keeps ShowGettingStarted from
// raising a window that is about to go. A refused close leaves the window current.
void TGettingStartedFrm::closeEvent(QCloseEvent* event) {
    QDialog::closeEvent(event);
    if (event->isAccepted())
        Release();
}

// Covers endings that reach done() without a close event, such as Escape.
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
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    // The guard is tested first: if the window was destroyed during processEvents, no member may
    // be touched. A non-empty FLocation means a page was already handled, so showing the window
    // again does not reload it.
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
        // Nothing may be thrown out of the worker. After a failure the result is still posted,
        // with whatever was gathered, so that ShowPage can reset FLoading.
        try {
            url = TTransportSettings::GetFirstRunUrl();
            QUrl parsed;
            if (url.empty()) {
                url = kBlankPage;
            } else if (IsLocalAddress(url, parsed)) {
                // Only the kind of address is settled here; the browser reads the file itself
                // later, on the GUI thread.
                isLocal = true;
            } else if (IsWebAddress(QUrl(QString::fromStdString(url)))) {
                THttpProbe probe;
                probe.SetTimeouts(kConnectMs, kReadMs);
                probe.UseTransportProxy();
                const std::string body = probe.Get(url);
                // Built with an explicit length, so a zero byte in the body does not cut the page
                // short.
                html = QByteArray(body.data(), static_cast<qsizetype>(body.size()));
            } else {
                WriteLog("Exception in TGettingStartedFrm.Navigate address not shown: " + url);
            }
        } catch (const std::exception& e) {
            LogException("TGettingStartedFrm.Navigate", e);
        }
        QCoreApplication* app = QCoreApplication::instance();
        if (app == nullptr)
            return;
        // Posted to the application object, which does not depend on the window. The guard is
        // tested on the GUI thread, where the window is also destroyed, so it cannot vanish
        // between the test and the call.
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
    // An address that was read counts as handled even if its page could not be fetched. If reading
    // it threw, this stays empty and the next show tries again.
    FLocation = url;
    if (isLocal) {
        QUrl source;
        // Only the text of the address crossed the threads, so it is parsed again to get the URL.
        IsLocalAddress(url, source);
        FBrowser->setSource(source);
        return;
    }
    FBrowser->clear();
    // Empty for the blank page, for an address of another kind and after a failed fetch; the view
    // then stays cleared.
    if (html.isEmpty())
        return;
    // The page's own declaration of its character set counts; UTF-8 otherwise.
    QStringDecoder decoder = QStringDecoder::decoderForHtml(html);
    const QString text = decoder.isValid() ? decoder.decode(html) : QString::fromUtf8(html);
    // LinkClicked reads this base back to complete relative links, because a page set as HTML has
    // no source of its own.
    FBrowser->document()->setBaseUrl(QUrl(QString::fromStdString(url)));
    FBrowser->setHtml(text);
}

// A local page resolves links against its source, a fetched one against the document's base. An
// absolute link comes out of resolved() unchanged.
void TGettingStartedFrm::LinkClicked(const QUrl& url) {
    QUrl base = FBrowser->source();
    if (base.isEmpty())
        base = FBrowser->document()->baseUrl();
    OpenLink(base.isEmpty() ? url : base.resolved(url));
}

// Opens http, https and mailto links only; a file link, for example, returns false. The program is
// looked up by handler type, so a mail link asks for "x-scheme-handler/mailto". False also means
// that no program is set or that an exception was logged.
bool TGettingStartedFrm::OpenLink(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != "http" && scheme != "https" && scheme != "mailto"))
        return false;
    try {
        const TXdgApplications apps;
        const std::string program = apps.PreferredFor("x-scheme-handler/" + scheme.toStdString());
        if (program.empty())
            return false;
        return OpenWithProgram(url.toString(QUrl::FullyEncoded).toStdString(), false, program);
    } catch (const std::exception& e) {
        LogException("TGettingStartedFrm.OpenLink", e);
        return false;
    }
}

TGettingStartedFrm* GettingStartedFrm() {
    return Current();
}

// Reuses the current window or makes one. It has no parent and deletes itself, so the caller must
// not delete the returned pointer.
TGettingStartedFrm* ShowGettingStarted() {
    if (Current() == nullptr)
        Current() = new TGettingStartedFrm();
    TGettingStartedFrm* window = Current();
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

// Returns null when the user has chosen not to see the window at start.
TGettingStartedFrm* ShowGettingStartedAtStart() {
    if (TGUISettings::GetHideFirstRun())
        return nullptr;
    return ShowGettingStarted();
}

void CloseGettingStarted() {
    if (TGettingStartedFrm* window = Current()) {
        // Cleared before closing, so code that runs during the close already finds no current
        // window.
        Current() = nullptr;
        window->close();
    }
}
