#pragma once

#include "common/services/soapclient.h"

#include <initializer_list>
#include <memory>
#include <string>

// The operator's discovery service. Every parameter is a text; every operation ends with the
// var parameter Err, which the service fills with its error text (empty when none). Var
// parameters are sent with their value and read back from the answer; an answer that lacks one
// of them, or the result, is an ESoapError. Arguments travel as the caller gives them (the
// discovery client encrypts them first).
extern const TSoapService kDiscoveryService;
// The operator's endpoint, used when the URL directory gives no discovery address.
extern const char kDefaultDiscoveryUrl[]; // path "/discovery/soap/IDiscoveryServer"

class IDiscoveryServer {
  public:
    explicit IDiscoveryServer(std::unique_ptr<TSoapClient> client);

    // The operations in the order of the service's interface.
    std::string GetKey(std::string& err);
    // The session number; -1 when the service refuses the log-in.
    int Login(const std::string& p1, const std::string& p2, const std::string& p3, const std::string& p4,
              const std::string& p5, const std::string& p6, const std::string& p7, const std::string& p8,
              const std::string& p9, std::string& err);
    bool PollDiscovery(const std::string& p1, const std::string& p2, const std::string& p3,
                       const std::string& p4, std::string& p5, std::string& p6, std::string& p7,
                       std::string& err);
    bool GetNodeInfo(const std::string& p1, const std::string& p2, std::string& p3, std::string& p4,
                     std::string& p5, std::string& p6, std::string& p7, std::string& p8, std::string& p9,
                     std::string& err);
    bool IsMember(const std::string& p1, const std::string& p2, std::string& p3, std::string& err);
    void LogOff(const std::string& p1, const std::string& p2, const std::string& p3, std::string& err);
    bool GetContactStatus(const std::string& p1, const std::string& p2, std::string& p3, std::string& err);
    bool GetMyMessages(const std::string& p1, std::string& p2, std::string& err);
    bool CreateInvitation(const std::string& p1, const std::string& p2, const std::string& p3,
                          const std::string& p4, const std::string& p5, std::string& p6, std::string& err);
    bool AcceptInvitation(const std::string& p1, const std::string& p2, std::string& err);
    bool RejectInvitation(const std::string& p1, const std::string& p2, std::string& err);
    bool SendMessage(const std::string& p1, const std::string& p2, const std::string& p3,
                     const std::string& p4, const std::string& p5, std::string& err);
    bool UserSearch(const std::string& p1, const std::string& p2, const std::string& p3,
                    const std::string& p4, const std::string& p5, const std::string& p6,
                    const std::string& p7, std::string& p8, std::string& err);
    bool UpdateSession(const std::string& p1, const std::string& p2, const std::string& p3,
                       const std::string& p4, const std::string& p5, const std::string& p6,
                       const std::string& p7, const std::string& p8, const std::string& p9,
                       const std::string& p10, std::string& p11, std::string& p12, std::string& p13,
                       std::string& err);

    TSoapClient& Client() { return *client_; }

  private:
    struct TArg {
        const std::string* in;
        std::string* out; // var parameter: read back into out
    };
    TSoapValue Invoke(const std::string& operation, std::initializer_list<TArg> args, std::string& err,
                      bool hasResult = true);
    std::unique_ptr<TSoapClient> client_;
};

// useWsdl is not supported (ESoapError); an empty address is the operator's endpoint.
std::unique_ptr<IDiscoveryServer> BindDiscoveryServer(bool useWsdl, const std::string& address,
                                                      std::unique_ptr<TSoapClient> client = nullptr);
