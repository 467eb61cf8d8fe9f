#pragma once

#include "common/services/urlif.h"
#include "tools/standin/standinsoap.h"

#include <mutex>

// The URL directory: GetUrls answers the entries configured for this path (by default the URLs
// of the services the stand-in serves itself, set by TStandin when it starts).
class TStandinDirectory : public TStandinSoapService {
  public:
    explicit TStandinDirectory(std::string path);

    void SetUrls(ArrayOfUrlsType urls);
    ArrayOfUrlsType GetUrlsAnswer() const;
    int Calls() const { return CallCount("GetUrls"); }

  private:
    mutable std::mutex urlsLock_;
    ArrayOfUrlsType urls_;
};
