/*
 * Runs the Getting Started window through its page sources: the program's own page, a local file
 * and a page fetched over HTTP. A test first writes the address into the transport settings, then
 * shows the window and waits until its Location is filled. PageServer answers from its own thread,
 * so a test can count requests and hold an answer back while the window is closed. Just one window
 * exists at a time, so tests that try several addresses close it between them. Closing clears the
 * global pointer at once but frees the window later, which is why tests wait on a QPointer and
 * TearDown waits for the workers.
 */
#include "common/base/fpthread.h"
#include "common/settings/guisettings.h"
#include "common/settings/transportsettings.h"
#include "desktop/account/qvgettingstartedform.h"
#include "tests/desktop/desktopapp.h"
#include "tests/sharing/xdgfixture.h"
#include "tests/support/wait.h"

#include <QCheckBox>
#include <QImage>
#include <QKeyEvent>
#include <QPointer>
#include <QTextBrowser>
#include <QTextDocument>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace {

using testsupport::WaitUntil;

// A web server on 127.0.0.1 that answers each GET with one page; it holds every answer back
// while held is set.
class PageServer {
  public:
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname then reads
    // back. The socket is listening before the thread starts, so a client can connect as soon as
    // the constructor returns.
    explicit PageServer(std::string response) : response_(std::move(response)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof sa;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            throw std::runtime_error("page server");
        port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    // Clearing held and setting stop_ releases an answer being held back, and the shutdown wakes a
    // blocked accept; without them the join could wait forever. The descriptor is closed after the
    // join, so its number cannot be reused while Serve still works with it.
    ~PageServer() {
        held = false;
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Set by the test and read by the server thread, hence atomic.
    std::atomic<bool> held{false};
    std::atomic<int> requests{0};

  private:
    // Serves one client after another and does not look at the path, so the same page comes back
    // for whatever address is asked.
    void Serve() {
        while (!stop_) {
            // A failed accept ends the thread; this is the way out after the destructor's
            // shutdown.
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[4096];
            std::string request;
            // A request may arrive in pieces. The search runs over what has been gathered so far,
            // so a blank line split between two reads is still found.
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    break;
                request.append(buffer, static_cast<size_t>(n));
            }
            // Counted before the hold, so a test that sees the count rise knows the request is in
            // and the answer is not yet out.
            ++requests;
            while (held && !stop_)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            // The header names no charset, which leaves the page's own meta tag to decide.
            const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                       std::to_string(response_.size()) + "\r\nConnection: close\r\n\r\n" +
                                       response_;
            // The client may have gone by now; without MSG_NOSIGNAL the write could raise SIGPIPE
            // and end the test process.
            [[maybe_unused]] const ssize_t sent = ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            ::close(client);
        }
    }
    std::string response_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class GettingStartedTest : public XdgFixture {
  protected:
    void SetUp() override {
        XdgFixture::SetUp();
        DesktopApp();
        TGUISettings::Reset();
    }
    void TearDown() override {
        CloseGettingStarted();
        // Workers of closed windows end before the next test's home.
        WaitUntil([] { return TFPThread::RunningCount() == 0; });
        // Runs what the workers queued; the wait above comes first so that they can queue nothing
        // after this.
        QCoreApplication::processEvents();
        XdgFixture::TearDown();
    }

    // Shows the window and waits until its page is in.
    TGettingStartedFrm* ShowAndLoad() {
        // An open window would be returned as it is, with its old page, so the previous one must
        // be closed before this is called.
        TGettingStartedFrm* window = ShowGettingStarted();
        // Location stays empty while the page is loading. EXPECT is used because a fatal assertion
        // cannot stand in a function that returns a value.
        EXPECT_TRUE(WaitUntil([&] { return !window->Location().empty(); }));
        return window;
    }

    // Has to run before the window is shown for the address to be used.
    static void SetFirstRunUrl(const std::string& url) {
        TTransportSettings::WriteUrlField(TTransportUrl::FirstRun, url);
    }
};

TEST_F(GettingStartedTest, WindowParts) {
    TGettingStartedFrm* window = ShowGettingStarted();
    EXPECT_EQ(window->windowTitle(), "- Getting Started");
    EXPECT_EQ(window->size(), QSize(682, 494));
    // Equal minimum and maximum sizes make the window fixed.
    EXPECT_EQ(window->minimumSize(), window->maximumSize());
    auto* box = window->findChild<QCheckBox*>("HideFirstRun");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Don't Show me this Window Again");
    EXPECT_FALSE(box->isChecked());
    auto* wb = window->findChild<QTextBrowser*>("wb");
    ASSERT_EQ(wb, window->Browser());
    EXPECT_EQ(wb->contextMenuPolicy(), Qt::NoContextMenu);
    // A page larger than the window (a larger scale, a long page) scrolls rather than being cut.
    EXPECT_EQ(wb->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
    EXPECT_EQ(wb->frameShape(), QFrame::NoFrame);
    // One window at a time.
    EXPECT_EQ(ShowGettingStarted(), window);
    EXPECT_EQ(GettingStartedFrm(), window);
}

// Without an address the program's own page shows, not a blank one.
TEST_F(GettingStartedTest, WithoutAFirstRunAddressTheProgramsOwnPageShows) {
    TGettingStartedFrm* window = ShowAndLoad();
    // Location reports the address and not the content, so ShowsOwnPage is what tells the built-in
    // page from an empty one.
    EXPECT_EQ(window->Location(), "about:blank");
    EXPECT_TRUE(window->ShowsOwnPage());
    EXPECT_TRUE(window->Browser()->toPlainText().contains("Welcome To Quorvel"));
}

// Nothing a page names is loaded: neither a picture beside it on disk nor one on the network.
TEST_F(GettingStartedTest, PagesLoadNoResourcesTheyName) {
    const std::string folder = testsupport::TestHome() + "/intro";
    // A real picture is saved beside the page, so that an empty answer for logo.png means it was
    // refused and not that the file was absent.
    QImage picture(40, 30, QImage::Format_RGB32);
    picture.fill(Qt::green);
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(picture.save(QString::fromStdString(folder + "/logo.png")));
    WriteFile(folder + "/welcome.html",
              "<html><head><link rel='stylesheet' href='style.css'></head><body><h1>Welcome aboard</h1>"
              "<img src='logo.png'><img src='file:///etc/hostname'><img src='http://127.0.0.1:1/x.png'>"
              "</body></html>");
    SetFirstRunUrl(folder + "/welcome.html");
    TGettingStartedFrm* window = ShowAndLoad();
    EXPECT_TRUE(window->Browser()->toPlainText().contains("Welcome aboard"));
    EXPECT_FALSE(window->ShowsOwnPage());
    for (const char* name : {"logo.png", "file:///etc/hostname", "http://127.0.0.1:1/x.png", "style.css"}) {
        // Asks the browser directly, with the names as the page writes them, rather than judging
        // by what is drawn.
        const QVariant loaded = window->Browser()->loadResource(QTextDocument::ImageResource, QUrl(name));
        EXPECT_TRUE(loaded.toByteArray().isEmpty()) << name;
    }
}

TEST_F(GettingStartedTest, ShowsALocalPage) {
    const std::string folder = testsupport::TestHome() + "/intro";
    WriteFile(folder + "/welcome.html",
              "<html><body><h1>Welcome aboard</h1><a href='more.html'>More</a></body></html>");
    // A plain path and a file address must both work, and Location gives back the form that was
    // written.
    for (const std::string& address : {folder + "/welcome.html", "file://" + folder + "/welcome.html"}) {
        SetFirstRunUrl(address);
        TGettingStartedFrm* window = ShowAndLoad();
        EXPECT_EQ(window->Location(), address);
        EXPECT_TRUE(window->Browser()->toPlainText().contains("Welcome aboard")) << address;
        // Shown again, the window keeps its page.
        window->hide();
        window->show();
        // Gives a load started by the second show the chance to begin before Loading is checked.
        QCoreApplication::processEvents();
        EXPECT_FALSE(window->Loading());
        // Without closing, the next round would get this window back and not use the second
        // address.
        CloseGettingStarted();
        QCoreApplication::processEvents();
    }
}

// A web page is fetched and shown; its links, resolved against its address, go to the desktop's
// web browser, and addresses of other kinds are never opened.
TEST_F(GettingStartedTest, ShowsAWebPageAndOpensItsLinksOutside) {
    const std::string record = testsupport::TestHome() + "/record";
    // Registers a recorder as the desktop's handler for http and https, so opening a link leaves
    // its arguments in a file instead of starting a browser.
    WriteEntry("org.example.Browser.desktop", "Name=Browser\n" + RecorderExec(record, "%u") +
                                                  "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    // The page says it is Latin-1; its text must not come out as UTF-8 garbage.
    PageServer server("<html><head><meta charset=\"iso-8859-1\"></head><body>Caf\xe9 intro "
                      "<a href=\"next.html\">next</a></body></html>");
    SetFirstRunUrl(server.Url("/start/page.html"));

    TGettingStartedFrm* window = ShowAndLoad();
    EXPECT_EQ(window->Location(), server.Url("/start/page.html"));
    // The byte E9 is é in Latin-1 and is no valid UTF-8 before a blank, so the right text here
    // shows that the meta tag was followed.
    EXPECT_TRUE(window->Browser()->toPlainText().contains(QString::fromUtf8("Caf\xc3\xa9 intro")))
        << window->Browser()->toPlainText().toStdString();

    // The signal stands in for a click. "next.html" takes the place of "page.html" in the window's
    // address, giving /start/next.html.
    emit window->Browser()->anchorClicked(QUrl("next.html"));
    const auto recorded = WaitForRecord(record);
    // Fatal, because the next line reads the third entry.
    ASSERT_EQ(recorded.size(), 3u);
    EXPECT_EQ(recorded[2], server.Url("/start/next.html"));

    // "relative.html" is refused here though "next.html" worked above: OpenLink gets no page
    // address to resolve it against.
    for (const char* refused :
         {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/x", "relative.html"})
        EXPECT_FALSE(TGettingStartedFrm::OpenLink(QUrl(refused))) << refused;
    // No program takes mail here.
    EXPECT_FALSE(TGettingStartedFrm::OpenLink(QUrl("mailto:someone@example.org")));
}

TEST_F(GettingStartedTest, UnreachableOrUnknownAddressGivesTheProgramsOwnPage) {
    for (const std::string& address :
         {std::string("http://127.0.0.1:1/intro.html"), std::string("gopher://x/")}) {
        SetFirstRunUrl(address);
        TGettingStartedFrm* window = ShowAndLoad();
        // The address that failed is kept, unlike the case without an address, where Location is
        // about:blank.
        EXPECT_EQ(window->Location(), address);
        EXPECT_TRUE(window->ShowsOwnPage()) << address;
        EXPECT_TRUE(window->Browser()->toPlainText().contains("Welcome To Quorvel")) << address;
        CloseGettingStarted();
        QCoreApplication::processEvents();
    }
}

// A page that arrives after its window closed is dropped.
TEST_F(GettingStartedTest, ClosedWhileTheLoadRuns) {
    PageServer server("<html><body>Late</body></html>");
    // Set before the window asks, so the answer cannot slip out early.
    server.held = true;
    SetFirstRunUrl(server.Url("/intro.html"));
    // A QPointer turns null when its object is deleted, so the test can watch for that without
    // touching freed memory.
    QPointer<TGettingStartedFrm> window = ShowGettingStarted();
    ASSERT_TRUE(WaitUntil([&] { return server.requests.load() == 1; }));
    EXPECT_TRUE(window->Loading());
    CloseGettingStarted();
    // The global pointer is cleared straight away; the deletion needs the event loop, hence the
    // wait below.
    EXPECT_EQ(GettingStartedFrm(), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return window.isNull(); }));
    // Released after the window is gone, so the page arrives with nobody to show it.
    server.held = false;
    ASSERT_TRUE(WaitUntil([] { return TFPThread::RunningCount() == 0; }));
    // Delivers what the finished worker queued; a result still aimed at the freed window would do
    // its harm here.
    QCoreApplication::processEvents();
}

// Escape or the caption button close and free the window; the next "Get Started" makes a new one.
TEST_F(GettingStartedTest, ClosingFreesTheWindow) {
    for (bool byEscape : {true, false}) {
        QPointer<TGettingStartedFrm> window = ShowGettingStarted();
        if (byEscape) {
            // sendEvent delivers at once and does not take ownership, so the event can live on the
            // stack.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QCoreApplication::sendEvent(window, &escape);
        } else {
            window->close();
        }
        EXPECT_EQ(GettingStartedFrm(), nullptr) << byEscape;
        ASSERT_TRUE(WaitUntil([&] { return window.isNull(); })) << byEscape;
    }
}

// Ticking the box keeps the window from opening at the next start; "Get Started" still opens it.
TEST_F(GettingStartedTest, HideFirstRunSurvivesARestart) {
    // After the reset in SetUp nothing is hidden, so the start opens the window.
    ASSERT_NE(ShowGettingStartedAtStart(), nullptr);
    GettingStartedFrm()->HideFirstRunBox()->setChecked(true);
    EXPECT_TRUE(TGUISettings::GetHideFirstRun());
    CloseGettingStarted();
    // Save, Reset and Load play a restart: Reset clears the values in memory, so a ticked box
    // afterwards must come from the stored file.
    TGUISettings::Save();

    TGUISettings::Reset();
    ASSERT_TRUE(TGUISettings::Load());
    EXPECT_EQ(ShowGettingStartedAtStart(), nullptr);
    EXPECT_EQ(GettingStartedFrm(), nullptr);
    // Asking for the window outright ignores the setting that just kept it closed.
    TGettingStartedFrm* window = ShowGettingStarted();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->HideFirstRunBox()->isChecked());
    // Unticked again, the window is back at the next start.
    window->HideFirstRunBox()->setChecked(false);
    // The setting follows the box at once, without waiting for the window to close.
    EXPECT_FALSE(TGUISettings::GetHideFirstRun());
}

} // namespace
