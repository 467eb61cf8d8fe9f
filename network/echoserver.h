#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The echo server that runs on the configured port while the passive test service tries to reach
// this machine: every byte a client sends comes back to it. Listens on every IPv4 address (or the
// one given); one thread serves all connections. A connection that sends nothing is closed after
// kIdleMs, and no more than kMaxConnections are served at once, so a stray client cannot keep it.
class TEchoServer {
  public:
    static constexpr int kIdleMs = 10000;
    static constexpr int kMaxConnections = 16;

    explicit TEchoServer(std::uint16_t port, std::string address = "0.0.0.0");
    ~TEchoServer(); // SetActive(false)
    TEchoServer(const TEchoServer&) = delete;
    TEchoServer& operator=(const TEchoServer&) = delete;

    // Binds and starts serving; throws Exception when the port cannot be bound.
    void Activate();
    // Closes the listener and every connection and joins the thread. Safe to call twice.
    void Deactivate();
    bool Active() const;
    std::uint16_t Port() const; // the bound port (the kernel's choice for port 0)

  private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};
