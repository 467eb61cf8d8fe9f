// The LAN announcement datagram: how it is built from the settings and how a datagram from the
// network is read.
#include "network/broadcastdatagram.h"

#include "common/base/binarytext.h"
#include "common/settings/transportsettings.h"
#include "tests/network/lanfixture.h"

#include <gtest/gtest.h>

namespace {

class BroadcastDatagramTest : public networktest::LanTest {};

// The expected datagram is a literal and not a call to EncodeData, which builds the inputs of the
// reading test below. A change in the binary text would alter both sides there and go unnoticed,
// but it fails here.
TEST_F(BroadcastDatagramTest, BuildsPrefixAndBinaryText) {
    // Independent reference: Python's base64 of the length-prefixed, zero-filled text.
    EXPECT_EQ(BuildBroadcastDatagram("alice", "192.168.1.5", 8080),
              "QVBC-->!FgAAAGFsaWNlfDE5Mi4xNjguMS41fDgwODAA");
}

// An announcement goes out only when there is an address that others can reach. A loopback local
// address gives way to the proxy, and with an empty or loopback proxy LocalAnnouncement returns
// false.
TEST_F(BroadcastDatagramTest, LocalAnnouncementFromTheSettings) {
    struct Case {
        std::string localIp, proxy;
        int proxyPort;
        bool sends;
        std::string host;
        int port;
    };
    const Case cases[] = {
        {"192.168.1.5", "10.0.0.9", 3128, true, "192.168.1.5", 8081},
        {"127.0.0.1", "10.0.0.9", 3128, true, "10.0.0.9", 3128},
        {"127.0.0.1", "", 3128, false, "", 0},
        {"127.0.0.1", "127.0.0.1", 3128, false, "", 0},
    };
    // User id and external port are the same for every row. The three settings that vary are
    // written again in each pass, so no row depends on the one before it.
    TTransportSettings::SetUserId("alice");
    TTransportSettings::SetExternalPort(8081);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.localIp + " " + c.proxy);
        TTransportSettings::SetLocalIp(c.localIp);
        TTransportSettings::SetProxyAddress(c.proxy);
        TTransportSettings::SetProxyPort(c.proxyPort);
        TBroadcastAnnouncement a;
        ASSERT_EQ(LocalAnnouncement(a), c.sends);
        // Without an announcement there is no host or port to compare; the row ends with the
        // return value.
        if (!c.sends)
            continue;
        EXPECT_EQ(a.UserId, "alice");
        EXPECT_EQ(a.Host, c.host);
        EXPECT_EQ(a.Port, c.port);
    }
}

// Ignored is for datagrams that are not meant for this reader: no prefix, nothing at all, or the
// user's own id. Malformed is for those that carry the prefix but break a rule of the encoding or
// of the fields.
TEST_F(BroadcastDatagramTest, ReadsOnlyWellFormedAnnouncementsOfOthers) {
    // Wraps a text in a valid prefix and encoding, so that a row built with it is judged by its
    // fields.
    auto encoded = [](const std::string& text) { return "QVBC-->" + EncodeData(text); };
    struct Case {
        const char* what;
        std::string datagram;
        std::string own;
        TDatagramVerdict verdict;
        std::string name, address;
    };
    const Case cases[] = {
        {"announcement", encoded("bob|192.168.1.7|8080"), "alice", TDatagramVerdict::Announce, "bob",
         "192.168.1.7|8080"},
        {"host name", encoded("bob|bobs-pc.lan|80"), "alice", TDatagramVerdict::Announce, "bob",
         "bobs-pc.lan|80"},
        {"no own id yet", encoded("bob|10.0.0.1|80"), "", TDatagramVerdict::Announce, "bob", "10.0.0.1|80"},
        {"own datagram", encoded("alice|10.0.0.1|80"), "alice", TDatagramVerdict::Ignored, "", ""},
        {"own id inside a longer id", encoded("alice2|10.0.0.1|80"), "alice", TDatagramVerdict::Announce,
         "alice2", "10.0.0.1|80"},
        {"own id in the address", encoded("bob|alice|80"), "alice", TDatagramVerdict::Announce, "bob",
         "alice|80"},
        {"no prefix", "QVBC->" + EncodeData("bob|10.0.0.1|80"), "alice", TDatagramVerdict::Ignored, "", ""},
        {"empty", "", "alice", TDatagramVerdict::Ignored, "", ""},
        {"bad binary text", "QVBC-->!A*AA", "alice", TDatagramVerdict::Malformed, "", ""},
        {"length beyond data", "QVBC-->!/////wAA", "alice", TDatagramVerdict::Malformed, "", ""},
        {"no bar", encoded("bob"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"no port", encoded("bob|10.0.0.1"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"port 0", encoded("bob|10.0.0.1|0"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"port too big", encoded("bob|10.0.0.1|65536"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"port not a number", encoded("bob|10.0.0.1|80x"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"port signed", encoded("bob|10.0.0.1|+80"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"extra field", encoded("bob|10.0.0.1|80|9"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"empty name", encoded("|10.0.0.1|80"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"control in name", encoded("bo\nb|10.0.0.1|80"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"long name", encoded(std::string(81, 'b') + "|10.0.0.1|80"), "alice", TDatagramVerdict::Malformed,
         "", ""},
        {"path in host", encoded("bob|10.0.0.1/x|80"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"url in host", encoded("bob|evil@10.0.0.1|80"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"zero byte in host", encoded(std::string("bob|10.0.0.1\0.evil|80", 21)), "alice",
         TDatagramVerdict::Malformed, "", ""},
        {"empty host", encoded("bob||80"), "alice", TDatagramVerdict::Malformed, "", ""},
        {"oversize", encoded("bob|10.0.0.1|80") + std::string(1100, 'A'), "alice",
         TDatagramVerdict::Malformed, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both start filled, so the empty values expected for Ignored and Malformed show that the
        // parser clears its outputs and leaves no earlier sender behind.
        std::string name = "x", address = "y";
        EXPECT_EQ(ParseBroadcastDatagram(c.datagram, c.own, name, address), c.verdict);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(address, c.address);
    }
}

} // namespace
