// Why the services could not be used, asked of the stand-in: not configured, not reachable, or
// answering with an error, told apart for each service the log-on needs.
#include "network/servicecheck.h"

#include "common/settings/transportsettings.h"
#include "tests/network/networkfixture.h"

#include <functional>
#include <string>

using networktest::NetworkTest;

namespace {

class ServiceCheck : public NetworkTest {
  protected:
    // A null url removes the value, which is how a machine with no directory configured is
    // arranged. The settings are closed and opened after the registry has changed, so the check
    // that follows runs on settings opened with the new state.
    void SetBrain(const std::string* url) {
        using platform::Hive;
        using platform::Registry;
        if (url != nullptr)
            Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain", *url);
        else
            Registry::DeleteValue(Hive::LocalMachine, "Software\\Quorvel\\Harbrook", "Brain");
        TTransportSettings::Close();
        TTransportSettings::Open();
    }
    // Edits a copy of the directory's present answer and sets it back, so the other entries stay
    // as they were. The caller has to restore the full list afterwards.
    void DropDirectoryEntry(const std::string& id) {
        ArrayOfUrlsType urls = standin.Directory().GetUrlsAnswer();
        std::erase_if(urls, [&id](const UrlType& entry) { return entry.id == id; });
        standin.Directory().SetUrls(urls);
    }
};

TEST_F(ServiceCheck, TellsWhichServiceFailsAndHow) {
    using TState = TServiceCheck::TState;
    const std::string closed = "http://127.0.0.1:" + std::to_string(ClosedPort());
    const std::string base = standin.BaseUrl();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        TState state;
        std::string address;
        std::string detail; // the start of the detail
    } cases[] = {
        {"all answer", [] {}, TState::Answering, "", ""},
        {"no directory configured", [this] { SetBrain(nullptr); }, TState::NotConfigured, "", ""},
        {"directory on a closed port",
         [&] {
             const std::string url = closed + TStandin::kDirectoryPath;
             SetBrain(&url);
         },
         TState::Unreachable, closed, ""},
        {"directory answers a fault",
         [this] { standin.SetMode(TStandin::TMode::Fault, TStandin::kDirectoryPath); }, TState::Error, base,
         ""},
        {"directory answers no connect test", [this] { DropDirectoryEntry("CONNECT TEST"); },
         TState::NotConfigured, base, "CONNECT TEST"},
        {"connect test answers HTTP 500",
         [this] { standin.SetMode(TStandin::TMode::Fault, TStandin::kConnectTestPath); }, TState::Error, base,
         "HTTP 500"},
        {"connect test on a closed port",
         [&] { SetDirectoryUrl("CONNECT TEST", closed.substr(7) + "/connecttest"); }, TState::Unreachable,
         closed, ""},
        {"discovery on a closed port",
         [&] { SetDirectoryUrl("DISCOVERY", closed + TStandin::kDiscoveryPath); }, TState::Unreachable,
         closed, ""},
    };
    // Taken before any case runs, since some cases drop or redirect entries and the later ones
    // need the whole list back.
    const ArrayOfUrlsType urls = standin.Directory().GetUrlsAnswer();
    const std::string brain = base + TStandin::kDirectoryPath;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Modes, directory entries and the configured address are all reset before arrange, so no
        // case inherits the fault of the one before it.
        standin.ClearModes();
        standin.Directory().SetUrls(urls);
        SetBrain(&brain);
        c.arrange();
        const TServiceCheck check = CheckServices(2000, 4000);
        EXPECT_EQ(check.State, c.state);
        EXPECT_EQ(check.Address, c.address);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. An empty expected detail matches whatever text came back.
        EXPECT_EQ(check.Detail.rfind(c.detail, 0), 0u) << check.Detail;
        EXPECT_LE(check.Detail.size(), TServiceCheck::kMaxDetail);
    }
}

// The address ends at the first "/" or "?" after the scheme's "://". Text with no scheme comes
// back whole, path included, as the last line shows.
TEST(ServiceAddress, KeepsSchemeHostAndPort) {
    EXPECT_EQ(ServiceAddress("http://127.0.0.1:81/soap/index.xml"), "http://127.0.0.1:81");
    EXPECT_EQ(ServiceAddress("https://example.org?x=1"), "https://example.org");
    EXPECT_EQ(ServiceAddress("https://example.org"), "https://example.org");
    EXPECT_EQ(ServiceAddress("127.0.0.1:81/x"), "127.0.0.1:81/x");
}

} // namespace
