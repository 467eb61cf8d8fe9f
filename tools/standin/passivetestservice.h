#pragma once

#include "network/connectionpointif.h"
#include "tools/standin/standinservice.h"
#include "tools/standin/standinsoap.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// The passive test (ProcessAip). It answers the caller's external address (by default
// "127.0.0.1"; SetExternalAddress) and whether it reached the caller directly: mode comes back
// false when SetDirect(true) was given, or when, with an echo port set, an echo server answers on
// the caller's sentIp at that port (loopback addresses only: the stand-in never leaves the
// machine). Otherwise mode comes back as it arrived. A caller named by SetPassiveFor (its
// sourceId) is always told it is passive, whatever else was set: the port of such a caller is
// taken as unreachable from outside.
class TStandinPassiveTest : public TStandinSoapService {
  public:
    struct TRecord {
        bool mode = false;
        std::string sentIp;
        std::string sessionId;
        std::string sourceId;
        bool isPhone = false;
        bool echoAnswered = false;
    };

    explicit TStandinPassiveTest(std::string path = kAipPath);

    void SetExternalAddress(const std::string& address);
    void SetDirect(bool direct);
    void SetPassiveFor(const std::string& sourceId);
    // 0: no probe (the default).
    void SetEchoPort(std::uint16_t port);

    std::vector<TRecord> Records() const;

    // One echo round trip to address:port within timeoutMs; address must be a loopback address.
    static bool EchoAnswers(const std::string& address, std::uint16_t port, int timeoutMs);

  private:
    void Answer(TCall& call);

    mutable std::mutex lock_;
    std::string externalAddress_ = "127.0.0.1";
    bool direct_ = false;
    std::vector<std::string> passiveFor_;
    std::uint16_t echoPort_ = 0;
    std::vector<TRecord> records_;
};
