// The ads panel and the ads manager against the stand-in's ads service and its pages.
#include "desktop/ads/adspanel.h"

#include "desktop/ads/adsmanager.h"
#include "network/adsif.h"
#include "platform/files.h"
#include "tests/desktop/contacts/invitefixture.h"

#include <QImage>
#include <QTextDocument>
#include <QTimer>

using invitetest::InviteWindowTest;
using invitetest::WaitUntil;

namespace {

class AdsTest : public InviteWindowTest {
  protected:
    void SetUp() override {
        InviteWindowTest::SetUp();
        for (int i = 1; i <= 3; ++i)
            Ads().SetPage("ad" + std::to_string(i) + ".html",
                          "<html><body><p>Ad number " + std::to_string(i) +
                              "</p><a href=\"qvint://INVITE/\">Invite</a></body></html>");
        Ads().SetConfig({"3", standin.BaseUrl() + TStandinAds::kAdsPagePrefix + "ad", ".html"});
        AdsManagerInstance().OnAdUrl = [this](TAdsManager*, const std::string& url) { urls.push_back(url); };
    }
    TStandinAds& Ads() { return standin.AdsService(); }
    std::string Page(int n) const {
        return standin.BaseUrl() + TStandinAds::kAdsPagePrefix + "ad" + std::to_string(n) + ".html";
    }
    // One fetch, waited for: the address it gave.
    std::string FetchOne() {
        const std::size_t before = urls.size();
        AdsManagerInstance().Fetch();
        EXPECT_TRUE(WaitUntil([&] { return urls.size() > before; }));
        return urls.empty() ? std::string("(none)") : urls.back();
    }

    std::vector<std::string> urls;
};

} // namespace

TEST_F(AdsTest, FetchesRotateThePages) {
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i)
        got.push_back(FetchOne());
    EXPECT_EQ(got, (std::vector<std::string>{Page(1), Page(2), Page(3), Page(1), Page(2)}));
    EXPECT_EQ(Ads().Calls(), 5);
    // No pages: every fetch shows page 1.
    Ads().SetConfig({"0", standin.BaseUrl() + TStandinAds::kAdsPagePrefix + "ad", ".html"});
    EXPECT_EQ(FetchOne(), Page(1));
    EXPECT_EQ(FetchOne(), Page(1));
}

TEST_F(AdsTest, HostileAnswersGiveNoPage) {
    const std::string good =
        BuildSoapResponse(kAdsService, kGetAdConfig, true, WriteAdsType({"3", "http://x/", ".html"}), {});
    const std::string answers[] = {
        "",
        "not xml at all",
        "<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>",
        BuildSoapResponse(kAdsService, kGetAdConfig, true,
                          TSoapValue::Struct(kAdsTypeName, {{"numAds", TSoapValue::Text("3")}}), {}),
        BuildSoapResponse(kAdsService, kGetAdConfig, true, WriteAdsType({"three", "http://x/", ".html"}), {}),
        BuildSoapResponse(kAdsService, kGetAdConfig, true,
                          WriteAdsType({"3", "http://x/" + std::string(100000, 'a'), ".html"}), {}),
        BuildSoapResponse(kAdsService, "OtherOperation", true, WriteAdsType({"3", "http://x/", ""}), {}),
        BuildSoapFault("SOAP-ENV:Server", "no ads today"),
    };
    for (const std::string& answer : answers) {
        standin.SetMode(TStandin::TMode::Raw, kAdsPath, 0, answer);
        EXPECT_EQ(FetchOne(), "") << answer.substr(0, 120);
    }
    EXPECT_EQ(AdsManagerInstance().Index(), 0);
    // The stand-in answering normally again: the rotation starts at page 1.
    standin.ClearModes();
    standin.SetMode(TStandin::TMode::Raw, kAdsPath, 0, good);
    EXPECT_EQ(FetchOne(), "http://x/1.html");
    standin.ClearModes();
    standin.SetMode(TStandin::TMode::Down, kAdsPath);
    EXPECT_EQ(FetchOne(), "");
}

TEST_F(AdsTest, PanelShowsPagesOnItsTimerAndHidesOnFailure) {
    TAdsPanel panel(nullptr, 30);
    panel.show();
    panel.Start();
    ASSERT_TRUE(WaitUntil([&] { return panel.PagesShown() >= 3; }));
    panel.Stop();
    ASSERT_TRUE(TFPThread::WaitForAll(20000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(panel.Browser()->isVisible());
    EXPECT_TRUE(panel.Browser()->toPlainText().startsWith("Ad number "))
        << panel.Browser()->toPlainText().toStdString();
    EXPECT_GE(Ads().Calls(), 3);

    // A failing service hides the browser until a later fetch succeeds.
    Ads().ScriptFault("down for maintenance");
    panel.ShowAdUrl(""); // what the manager hands over after the failure
    EXPECT_FALSE(panel.Browser()->isVisible());
    const int shown = panel.PagesShown();
    panel.Start();
    ASSERT_TRUE(WaitUntil([&] { return panel.PagesShown() > shown; }));
    panel.Stop();
    EXPECT_TRUE(panel.Browser()->isVisible());
}

TEST_F(AdsTest, MissingPageHidesTheBrowser) {
    TAdsPanel panel(nullptr, 60000);
    panel.show();
    panel.ShowAdUrl(Page(1));
    ASSERT_TRUE(WaitUntil([&] { return panel.PagesShown() == 1; }));
    EXPECT_TRUE(panel.Browser()->isVisible());
    const int before = Ads().PageRequests();
    panel.ShowAdUrl(Page(9)); // 404
    ASSERT_TRUE(WaitUntil([&] { return Ads().PageRequests() > before && !panel.Browser()->isVisible(); }));
    EXPECT_EQ(panel.Location(), "");
    // Addresses that are not web pages are not fetched at all.
    panel.ShowAdUrl("file:///etc/passwd");
    EXPECT_FALSE(panel.Browser()->isVisible());
    EXPECT_EQ(Ads().PageRequests(), before + 1);
}

TEST_F(AdsTest, LinksOfTheAdPage) {
    TAdsPanel panel(nullptr, 60000);
    int invites = 0;
    std::vector<std::string> opened;
    panel.OnInvite = [&] { ++invites; };
    panel.OnOpenUrl = [&](const std::string& url) { opened.push_back(url); };
    panel.ShowAdUrl(Page(2));
    ASSERT_TRUE(WaitUntil([&] { return panel.PagesShown() == 1; }));

    panel.LinkClicked(QUrl("qvint://INVITE/"));
    panel.LinkClicked(QUrl("qvint://invite"));
    panel.LinkClicked(QUrl("qvint://share"));
    EXPECT_EQ(invites, 2);
    EXPECT_TRUE(opened.empty());
    panel.LinkClicked(QUrl("http://example.org/offer"));
    panel.LinkClicked(QUrl("more.html")); // relative to the ad page
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "http://example.org/offer");
    EXPECT_EQ(opened[1], standin.BaseUrl() + TStandinAds::kAdsPagePrefix + "more.html");

    // The page's own link, as a click on it reports it.
    emit panel.Browser()->anchorClicked(QUrl("qvint://INVITE/"));
    EXPECT_EQ(invites, 3);

    // Only web and mail addresses leave the panel: no file, script or other program's scheme.
    opened.clear();
    for (const char* refused : {"file:///etc/passwd", "javascript:alert(1)", "ftp://127.0.0.1/x",
                                "smb://host/share", "data:text/html,hi"})
        panel.LinkClicked(QUrl(refused));
    EXPECT_TRUE(opened.empty()) << (opened.empty() ? "" : opened[0]);
    panel.LinkClicked(QUrl("HTTPS://example.org/x"));
    panel.LinkClicked(QUrl("mailto:sales@example.org"));
    EXPECT_EQ(opened.size(), 2u);
}

// The manager can be let go while a fetch still runs: the fetch keeps it until its answer is
// handled, and that answer reaches no handler any more.
TEST_F(AdsTest, ManagerFreedUnderARunningFetch) {
    standin.SetMode(TStandin::TMode::Hold, kAdsPath, 300);
    int answers = 0;
    AdsManagerInstance().OnAdUrl = [&](TAdsManager*, const std::string&) { ++answers; };
    AdsManagerInstance().Fetch();
    FreeAdsManager();
    EXPECT_TRUE(TFPThread::WaitForAll(20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(answers, 0);
    // A new manager starts afresh.
    AdsManagerInstance().OnAdUrl = [this](TAdsManager*, const std::string& url) { urls.push_back(url); };
    standin.ClearModes();
    EXPECT_EQ(FetchOne(), Page(1));
}

TEST_F(AdsTest, PagesLoadNoResources) {
    // A page naming a local picture: the browser does not read it.
    const std::string picture = std::string(std::getenv("HOME")) + "/pic.png";
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    TAdsBrowser browser;
    browser.setHtml(QString::fromStdString("<img src=\"file://" + picture + "\">"));
    const QVariant loaded = browser.document()->resource(
        QTextDocument::ImageResource, QUrl::fromLocalFile(QString::fromStdString(picture)));
    EXPECT_TRUE(loaded.toByteArray().isEmpty());
    EXPECT_TRUE(browser.document()
                    ->resource(QTextDocument::ImageResource, QUrl("data:text/plain,secret"))
                    .toByteArray()
                    .isEmpty());
}
