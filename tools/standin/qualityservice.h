#pragma once

#include "network/connectionpointif.h"
#include "tools/standin/standinsoap.h"

#include <deque>
#include <mutex>
#include <string>
#include <vector>

// The quality service (ProcessPing): "Hello" is answered "Hello", anything else "Unknown"; a
// scripted answer (queued, one per call) goes first: "REDIRECT:" + host sends the caller to
// another quality service, any other text is a failed ping. To slow the answer down, hold its
// path with TStandin::SetMode.
class TStandinQuality : public TStandinSoapService {
  public:
    explicit TStandinQuality(std::string path = kQosPath);

    void Script(const std::string& answer);
    void Redirect(const std::string& host) { Script("REDIRECT:" + host); }

    // The P1 of every call, in order.
    std::vector<std::string> Received() const;
    int Calls() const { return CallCount("ProcessPing"); }

  private:
    mutable std::mutex lock_;
    std::deque<std::string> scripts_;
    std::vector<std::string> received_;
};
