/*
 * Gives tests a bare TCP client for IPv4 addresses in dotted form, with no HTTP library between
 * test and server. RawGet and RawPost build the request text and hand it to RawExchange, which
 * connects through RawConnect, sends, collects the answer until the connection ends or falls
 * silent, and splits it into a RawAnswer. RawConnect and RawConnectFrom can also be used alone;
 * the descriptor they return is then the caller's to close.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>

namespace networktest {

// An HTTP exchange written and read byte for byte, so a test can send targets that an HTTP
// client library would tidy up ("/../x", "%2F") and see exactly what came back.
struct RawAnswer {
    // Tells a failed connection from a server that took it but sent no complete HTTP header:
    // status is 0 in both cases, connected is true only in the second.
    bool connected = false;
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string Header(const std::string& lowerName) const {
        const auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// source: the local address to send from (a test peer's own 127.0.0.N); empty: the system's choice.
inline int RawConnect(const std::string& host, std::uint16_t port, const std::string& source = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (!source.empty()) {
        // The port stays 0 from the initialisation, so the system picks a free one and only the
        // address is fixed.
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection from the local address source (a simulated peer's own 127.0.0.N); -1 when none.
inline int RawConnectFrom(const std::string& source, const std::string& host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, source.c_str(), &local.sin_addr);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, host.c_str(), &sa.sin_addr);
    // The bind has to come first, as connect would otherwise choose the local address itself; when
    // it fails, the connect is not tried.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends request (the whole text) and reads the answer until the server closes or timeoutMs of
// silence.
inline RawAnswer RawExchange(const std::string& host, std::uint16_t port, const std::string& request,
                             int timeoutMs = 5000, const std::string& source = {}) {
    RawAnswer answer;
    const int fd = RawConnect(host, port, source);
    if (fd < 0)
        return answer;
    answer.connected = true;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string text;
    char buffer[8192];
    for (;;) {
        // The time-out starts afresh before each read, so it limits a pause and not the whole
        // exchange: an answer that trickles in may take far longer than timeoutMs.
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    const std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos || text.compare(0, 5, "HTTP/") != 0)
        return answer;
    // For "HTTP/1.1 404 Not Found" the first blank is at 8, so the three characters from 9 give
    // 404.
    answer.status = std::stoi(text.substr(text.find(' ') + 1, 3));
    // Starts after the status line. The last header's line break is the one found at end, so line
    // then becomes end + 2 and the loop stops.
    std::size_t line = text.find("\r\n") + 2;
    while (line < end) {
        const std::size_t next = text.find("\r\n", line);
        const std::string header = text.substr(line, next - line);
        const std::size_t colon = header.find(':');
        std::string name = header.substr(0, colon);
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = header.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // A header sent twice keeps its last value.
        answer.headers[name] = value;
        line = next + 2;
    }
    // The body is kept as received; a chunked one still has its chunk sizes in it.
    answer.body = text.substr(end + 4);
    return answer;
}

// The target goes into the request line unchanged. "Connection: close" asks the server to hang up
// after answering, which ends the read loop without waiting out the time-out.
inline RawAnswer RawGet(const std::string& host, std::uint16_t port, const std::string& target,
                        const std::string& method = "GET", const std::string& source = {}) {
    return RawExchange(host, port,
                       method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n",
                       5000, source);
}

inline RawAnswer RawPost(const std::string& host, std::uint16_t port, const std::string& pageType,
                         const std::string& body, const std::string& source = {}) {
    std::string request = "POST / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    // An empty pageType leaves the header out altogether, rather than sending it with no value.
    if (!pageType.empty())
        request += "Page-Type: " + pageType + "\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return RawExchange(host, port, request, 5000, source);
}

} // namespace networktest
