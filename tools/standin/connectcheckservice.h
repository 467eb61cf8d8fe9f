#pragma once

#include "tools/standin/standinservice.h"

#include <atomic>

// The connect-test URL: any GET of its path answers 200 "OK" (the connection check only asks
// whether the internet answers at all).
class TStandinConnectCheck : public TStandinService {
  public:
    explicit TStandinConnectCheck(std::string path) : path_(std::move(path)) {}
    bool Handles(const std::string& path) const override { return path == path_; }
    TStandinResponse Handle(const TStandinRequest& request) override;
    int Calls() const { return calls_; }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
    std::atomic<int> calls_{0};
};
