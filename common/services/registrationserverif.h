#pragma once

#include "common/services/soapclient.h"

#include <memory>
#include <string>

// The operator's registration service. Every operation ends with the out parameter Err, the
// service's error text (empty when none). Arguments travel as the caller gives them (the
// registration client encrypts them first).
extern const TSoapService kRegistrationService;
extern const char kDefaultRegistrationUrl[]; // path "/registration/soap/IRegistrationServer"

class IRegistrationServer {
  public:
    explicit IRegistrationServer(std::unique_ptr<TSoapClient> client);

    std::string GetKey(std::string& err);
    bool ReserveName(const std::string& p1, std::string& err);
    int LeaseName(const std::string& p1, const std::string& p2, std::string& err);
    bool CheckHash(const std::string& p1, std::string& err);
    std::string GetId(const std::string& p1, std::string& err);
    bool Register(const std::string& p1, const std::string& p2, const std::string& p3, std::string& err);
    bool SetProgress(const std::string& p1, const std::string& p2, std::string& err);

    TSoapClient& Client() { return *client_; }

  private:
    TSoapValue Invoke(const std::string& operation, std::vector<TSoapParam> params, std::string& err);
    std::unique_ptr<TSoapClient> client_;
};

// useWsdl is not supported (ESoapError); an empty address is the operator's endpoint.
std::unique_ptr<IRegistrationServer> BindRegistrationServer(bool useWsdl, const std::string& address,
                                                            std::unique_ptr<TSoapClient> client = nullptr);
