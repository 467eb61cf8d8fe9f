/*
 * Gets an unused loopback port by binding a socket to port zero, reading back the kernel's choice
 * and closing the socket.
 */
#include "tests/network/networkfixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace networktest {

std::uint16_t NetworkTest::ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0)
            ::close(fd);
        // ADD_FAILURE marks the test failed but does not return, so a port number must still be
        // handed back.
        ADD_FAILURE() << "no loopback port";
        return 1;
    }
    ::close(fd); // never listened: connections are refused
    return ntohs(address.sin_port);
}

} // namespace networktest
