/*
 * Runs a small TCP echo service on one background thread. Activate binds the listener, queues the
 * first accept and starts the thread. Each accepted client becomes a connection object that
 * alternates one read and one write until an error or the idle timer ends it. Handlers hold a
 * shared pointer to their connection, and the set of live connections holds another. Deactivate
 * posts the closing work to that same thread and joins it, so connections need no lock of their
 * own.
 */
#include "network/echoserver.h"

#include "platform/exception.h"

#include <boost/asio.hpp>

#include <array>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// One client: reads what comes and writes it back, until the client closes or stays idle.
class TEchoConnection : public std::enable_shared_from_this<TEchoConnection> {
  public:
    TEchoConnection(tcp::socket socket, std::set<std::shared_ptr<TEchoConnection>>& live)
        : socket_(std::move(socket)), timer_(socket_.get_executor()), live_(live) {}

    void Start() { Read(); }
    void Close() {
        boost::system::error_code ignored;
        socket_.close(ignored);
        timer_.cancel();
    }

  private:
    void Read() {
        auto self = shared_from_this();
        // Setting a new expiry cancels the previous wait, whose handler then gets an error and
        // does nothing. The limit therefore runs from the start of each read and also covers the
        // write that follows it.
        timer_.expires_after(std::chrono::milliseconds(TEchoServer::kIdleMs));
        timer_.async_wait([self](const boost::system::error_code& error) {
            if (!error)
                self->Close();
        });
        // When the timer closes the socket, this pending read completes with an error, and that is
        // how an idle connection reaches Finish.
        socket_.async_read_some(asio::buffer(buffer_),
                                [self](const boost::system::error_code& error, std::size_t length) {
                                    if (error) {
                                        self->Finish();
                                        return;
                                    }
                                    self->Write(length);
                                });
    }
    void Write(std::size_t length) {
        auto self = shared_from_this();
        // The next read starts only after the whole chunk is written, so buffer_ is never
        // overwritten while being sent. A client sending 5000 bytes gets them back in at least two
        // rounds, as one read takes at most 4096.
        asio::async_write(socket_, asio::buffer(buffer_.data(), length),
                          [self](const boost::system::error_code& error, std::size_t) {
                              if (error) {
                                  self->Finish();
                                  return;
                              }
                              self->Read();
                          });
    }
    void Finish() {
        Close();
        // Drops the set's reference; the calling handler's self keeps the object alive until it
        // returns.
        live_.erase(shared_from_this());
    }

    tcp::socket socket_;
    asio::steady_timer timer_;
    std::array<char, 4096> buffer_{};
    std::set<std::shared_ptr<TEchoConnection>>& live_;
};

} // namespace

struct TEchoServer::TImpl {
    std::string address;
    std::uint16_t port = 0;
    std::uint16_t boundPort = 0;
    mutable std::mutex lock;
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<tcp::acceptor> acceptor;
    // Touched only on the serving thread.
    std::set<std::shared_ptr<TEchoConnection>> live;
    std::thread thread;

    void Accept() {
        acceptor->async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            // A connection may be accepted just before the listener closes, its handler running
            // afterwards without an error. Checking is_open stops the chain there too, so the
            // thread can run out of work.
            if (error == asio::error::operation_aborted || !acceptor->is_open())
                return;
            if (!error) {
                // With 16 connections live, a 17th is accepted and closed at once rather than left
                // waiting in the backlog.
                if (static_cast<int>(live.size()) >= kMaxConnections) {
                    boost::system::error_code ignored;
                    socket.close(ignored);
                } else {
                    auto connection = std::make_shared<TEchoConnection>(std::move(socket), live);
                    live.insert(connection);
                    connection->Start();
                }
            }
            Accept();
        });
    }
};

TEchoServer::TEchoServer(std::uint16_t port, std::string address) : impl_(std::make_unique<TImpl>()) {
    impl_->address = std::move(address);
    impl_->port = port;
}

TEchoServer::~TEchoServer() {
    Deactivate();
}

void TEchoServer::Activate() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (impl_->thread.joinable())
        return;
    // Built in locals first: if a step throws, impl_ is unchanged and Activate can be called
    // again.
    auto io = std::make_unique<asio::io_context>();
    auto acceptor = std::make_unique<tcp::acceptor>(*io);
    boost::system::error_code error;
    const asio::ip::address_v4 address = asio::ip::make_address_v4(impl_->address, error);
    if (error)
        throw Exception("Not an address to bind: " + impl_->address);
    const tcp::endpoint endpoint(address, impl_->port);
    acceptor->open(endpoint.protocol(), error);
    if (!error)
        acceptor->set_option(tcp::acceptor::reuse_address(true), error);
    if (!error)
        acceptor->bind(endpoint, error);
    if (!error)
        acceptor->listen(asio::socket_base::max_listen_connections, error);
    if (error)
        throw Exception("Could not bind socket. Address " + impl_->address + ":" +
                        std::to_string(impl_->port) + " : " + error.message());
    impl_->boundPort = acceptor->local_endpoint().port();
    impl_->io = std::move(io);
    impl_->acceptor = std::move(acceptor);
    // An accept must be pending before the thread starts, because run returns at once when there
    // is no work.
    impl_->Accept();
    impl_->thread = std::thread([impl = impl_.get()] { impl->io->run(); });
}

void TEchoServer::Deactivate() {
    std::lock_guard<std::mutex> guard(impl_->lock);
    if (!impl_->thread.joinable())
        return;
    // Everything is closed on the serving thread, which then runs out of work and returns.
    asio::post(*impl_->io, [impl = impl_.get()] {
        boost::system::error_code ignored;
        impl->acceptor->close(ignored);
        auto live = impl->live;
        for (const auto& connection : live)
            connection->Close();
    });
    // Joining under the lock cannot deadlock, since the serving thread never takes it; Active and
    // Port wait until the stop is complete.
    impl_->thread.join();
    // Sockets and acceptor use the io_context, so they go before it.
    impl_->live.clear();
    impl_->acceptor.reset();
    impl_->io.reset();
    impl_->boundPort = 0;
}

bool TEchoServer::Active() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->thread.joinable();
}

std::uint16_t TEchoServer::Port() const {
    std::lock_guard<std::mutex> guard(impl_->lock);
    return impl_->boundPort;
}
