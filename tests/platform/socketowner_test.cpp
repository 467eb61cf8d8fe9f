// The owner of a loopback connection's other end, found in the machine's socket table both ways
// (netlink diagnostics and /proc/net/tcp), on real sockets. Another account's connection is
// tested end to end in tests/network/hostilepeer_test.cpp.
#include "platform/socketowner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>

using platform::TTcpEnds;

namespace {

std::uint16_t PortOf(int fd, bool peer) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (peer)
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    else
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    return ntohs(sa.sin_port);
}

// A connection from a client bound to clientAddress to a listener on 127.0.0.1, both of this
// process: the accepted socket's ends.
struct TConnection {
    int listener = -1, client = -1, accepted = -1;
    TTcpEnds ends;

    explicit TConnection(const char* clientAddress) {
        listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        EXPECT_EQ(::listen(listener, 4), 0);
        sa.sin_port = htons(PortOf(listener, false));
        client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, clientAddress, &from.sin_addr);
        EXPECT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ends = {"127.0.0.1", PortOf(accepted, false), clientAddress, PortOf(accepted, true)};
    }
    ~TConnection() {
        for (int fd : {accepted, client, listener})
            if (fd >= 0)
                ::close(fd);
    }
    // The client goes at once (a reset, no time waited out): its socket leaves the table.
    void ResetClient() {
        linger off{1, 0};
        ::setsockopt(client, SOL_SOCKET, SO_LINGER, &off, sizeof off);
        ::close(client);
        client = -1;
    }
};

using TLookUp = std::function<std::optional<uid_t>(const TTcpEnds&)>;

TEST(SocketOwner, TheOtherEndOfALoopbackConnectionIsOurs) {
    const std::pair<const char*, TLookUp> ways[] = {{"diagnostics", &platform::TcpPeerOwner},
                                                    {"/proc/net/tcp", &platform::TcpPeerOwnerFromProc}};
    for (const auto& [name, ownerOf] : ways) {
        SCOPED_TRACE(name);
        TConnection c("127.0.0.3");
        EXPECT_EQ(ownerOf(c.ends), std::optional<uid_t>(::geteuid()));
        // Seen from the client: the other end is the accepted socket, ours too.
        const TTcpEnds fromClient{c.ends.RemoteAddress, c.ends.RemotePort, c.ends.LocalAddress,
                                  c.ends.LocalPort};
        EXPECT_EQ(ownerOf(fromClient), std::optional<uid_t>(::geteuid()));

        // Ends that are no connection: another port, another address, the listener's own end,
        // no numeric address.
        TTcpEnds wrongPort = c.ends;
        wrongPort.RemotePort = static_cast<std::uint16_t>(wrongPort.RemotePort + 1);
        TTcpEnds wrongAddress = c.ends;
        wrongAddress.RemoteAddress = "127.0.0.4";
        const TTcpEnds listener{"0.0.0.0", 0, "127.0.0.1", c.ends.LocalPort};
        TTcpEnds named = c.ends;
        named.RemoteAddress = "localhost";
        for (const TTcpEnds& none : {wrongPort, wrongAddress, listener, named})
            EXPECT_EQ(ownerOf(none), std::nullopt) << none.RemoteAddress << ":" << none.RemotePort;

        // Gone: no owner known.
        c.ResetClient();
        EXPECT_EQ(ownerOf(c.ends), std::nullopt);
    }
}

} // namespace
