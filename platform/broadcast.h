#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

// A message broadcast between the processes of this user, in place of a registered window message
// sent to every top-level window. Each listening process binds a Unix socket in the runtime folder
// whose file name is made from the message name (encoded, never used raw) and its process id; a
// broadcast connects to each such socket, hands over its payload and waits for every answer within
// one time-out. A socket left by a process that died refuses the connection and is removed by the
// next broadcast.
namespace platform {

class BroadcastListener {
  public:
    // Called on the listener's own thread, one message at a time; the broadcaster waits until it
    // returns (or its time-out passes), so what the handler reads before returning cannot be
    // overwritten by the next sender.
    using Handler = std::function<void(const std::string& payload)>;

    // Binds the socket and starts serving. Throws Exception when it cannot.
    BroadcastListener(const std::string& name, Handler handler);
    // Stops serving, joins the thread and removes the socket.
    ~BroadcastListener();
    BroadcastListener(const BroadcastListener&) = delete;
    BroadcastListener& operator=(const BroadcastListener&) = delete;

    const std::string& SocketPath() const;

    struct State;

  private:
    std::unique_ptr<State> state_;
};

// Starts listening for the message name.
std::unique_ptr<BroadcastListener> Listen(const std::string& name, BroadcastListener::Handler handler);

// Sends the payload to every listener of the name and waits at most timeoutMs in all for their
// answers. Returns how many listeners answered. Never throws.
int Broadcast(const std::string& name, const std::string& payload, int timeoutMs);

// The largest payload a listener accepts.
constexpr std::size_t kMaxBroadcastPayload = 65536;

} // namespace platform
