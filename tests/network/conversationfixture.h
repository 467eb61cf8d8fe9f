#pragma once

#include "common/base/namedmutex.h"
#include "common/base/textutils.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userinfo.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlutils.h"
#include "network/conversationcommands.h"
#include "network/conversationhandler.h"
#include "network/ipinfotable.h"
#include "network/logsettings.h"
#include "network/nodeinformation.h"
#include "network/qvcorelog.h"
#include "tests/network/discoveryfixture.h"
#include "tests/support/peerresponder.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace conversationtest {

// The local user "alice" (the fixture key pair in her lock box), the stand-in with its discovery
// and relay services, and the conversation and ip-info tables.
class ConversationTest : public discoverytest::DiscoveryTest {
  protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        CreateUserInfoTable();
        CreateConversationTables();
        CreateIPInfoTable();
        TTransportSettings::SetUserId("alice");
        TTransportSettings::SetLocalIp("127.0.0.1");
    }
    void TearDown() override {
        SetPluginCommandHook(nullptr);
        SetAutomationNotifyHook(nullptr);
        SetPluginEventHook(nullptr);
        DiscoveryTest::TearDown();
    }

  public:
    // The core's handler as a peer server calls it.
    static TPeerCommandHandler CoreHandler() {
        return [](const std::string& g, const std::string& c, const std::string& m, const std::string& who,
                  std::string& r) {
            return HandlePeerCommand(g, c, m, "127.0.0.1", testsupport::PeerResponder::RemoteAddress(), 80,
                                     who, r);
        };
    }
    // A peer in this home: the receiving side of this process, with the core's handler.
    static testsupport::PeerResponder::TServe LocalPeer() {
        return [](const std::string& pageType, const std::string& body) {
            return ServeDirectRequest(pageType, body, CoreHandler());
        };
    }

  protected:
    // Where this home is also the receiving side of its own openings (a peer served by the core's
    // handler here): there the user who made the conversation is its proven peer, so his "TRAnc"
    // of it is taken as from his program started afresh, not refused as an id in use.
    static void ProvenOpener(const std::string& guid, const std::string& user) {
        TNodeInformation receiving;
        if (!receiving.NodeExists(guid, user)) {
            ASSERT_TRUE(receiving.InsertNode(guid, "127.0.0.1", user, vectors::kPublic512, "Online", 80,
                                             kNodeActive));
        }
        receiving.SetNodeBound(guid, user);
    }

    // A conversation with fixed keys and one node.
    static void MakeConversation(const std::string& guid, const std::string& node, const std::string& ip,
                                 int port, std::uint8_t active = kNodeActive, std::int32_t purpose = 1) {
        TNodeInformation nodes;
        ASSERT_TRUE(nodes.InsertConversation(guid, kSym1, kSym2, purpose));
        ASSERT_TRUE(nodes.InsertNode(guid, ip, node, vectors::kPublic512, "Online", port, active));
    }

    // A loopback port on which nothing listens.
    static int ClosedPort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }
    // The local user in the node cache, as a friend's program would know her.
    static void CacheSelf() {
        TTransportSettings::StoreNodeInfo(
            {"alice", "127.0.0.1", 80, 0, "Online", vectors::kPublic512, kNodeFlagOnline});
    }

    static std::vector<std::string> Events() { return events_; }
    static void RecordEvents() {
        events_.clear();
        SetAutomationNotifyHook([](int group, int event, const std::string& data) {
            events_.push_back("notify " + std::to_string(group) + " " + std::to_string(event) + " " + data);
        });
        SetPluginEventHook([](int group, int event, const std::string& data) {
            events_.push_back("plugins " + std::to_string(group) + " " + std::to_string(event) + " " + data);
        });
    }

  public:
    static constexpr char kGuid[] = "{11111111-2222-3333-4444-555555555555}";
    static constexpr char kSym1[] = "Phrase-one-of-the-conversation-0123456789abcdefghijklmnopqrstuv*1";
    static constexpr char kSym2[] = "Key-two-of-the-conversation-0123456789abcdefghijklmnopqrstuvwx(2";

  protected:
    static inline std::vector<std::string> events_;
};

} // namespace conversationtest
