#pragma once

#include "common/services/soapenvelope.h"
#include "tools/standin/standinservice.h"

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The SOAP side of a stand-in service: one path, one namespace, a handler per operation. The
// handler gets the request's parameters and fills the result and the out parameters; an
// exception from it becomes a Fault (HTTP 500), as the operator's services answer failures.
class TStandinSoapService : public TStandinService {
  public:
    struct TCall {
        const TSoapRequest& request;
        TSoapValue result; // the "return" element
        bool hasResult = true;
        std::vector<TSoapParam> outParams; // var/out parameters sent back
        std::function<bool()> clientGone;  // as in TStandinRequest
        // The text of a parameter, empty when the request lacks it.
        std::string Text(const std::string& name) const;
    };
    using THandler = std::function<void(TCall&)>;

    TStandinSoapService(std::string path, TSoapService service);

    bool Handles(const std::string& path) const override { return path == path_; }
    TStandinResponse Handle(const TStandinRequest& request) override;

    const std::string& Path() const { return path_; }
    const TSoapService& Service() const { return service_; }

    // Calls of each operation answered so far (Faults included).
    int CallCount(const std::string& operation) const;

  protected:
    void On(const std::string& operation, THandler handler);

  private:
    std::string path_;
    TSoapService service_;
    std::map<std::string, THandler> handlers_;
    mutable std::mutex lock_;
    std::map<std::string, int> counts_;
};
