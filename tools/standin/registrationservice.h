#pragma once

#include "common/services/registrationserverif.h"
#include "tools/standin/discoveryservice.h"
#include "tools/standin/standinsoap.h"

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The registration service. It hands out the public key of its key pair with GetKey, decrypts
// every argument of the other operations with the private key and records them, and answers
// from scripted results, else from a default a test set, else as the service does (below).
// FailFirst makes the next n calls of an operation answer a Fault.
//
// The service's own answers: GetKey the public key, GetId "", SetProgress true. With the
// accounts of a discovery service (SetAccounts) it keeps what it accepts there: Register(machine
// id, user id, the <user/> record) makes the account (names, e-mail address, country and the
// public key "puk" of the record), so the machine can log in; a user id that an account of
// another machine holds is refused (false, "Name already taken"), and so are ReserveName and
// LeaseName (0) for it; CheckHash is true for a machine that registered. Without them: Register
// true, ReserveName true, LeaseName 1, CheckHash false.
class TStandinRegistration : public TStandinSoapService {
  public:
    struct TRecord {
        std::string operation;
        std::vector<std::string> args; // P1, P2, ... decrypted ("" when one does not decrypt)
        std::vector<std::string> raw;  // as sent
    };
    struct TAnswer {
        std::string result; // lexical: "true", "1", a text
        std::string err;
    };

    explicit TStandinRegistration(std::string path);

    // A fresh key pair per stand-in; SetKeyPair replaces it (a fixed pair for reproducible runs).
    void SetKeyPair(const std::string& privateKey, const std::string& publicKey);
    std::string PublicKey() const;
    std::string PrivateKey() const;

    // The accounts that Register makes and the other operations consult.
    void SetAccounts(std::shared_ptr<TStandinDiscovery> accounts);

    void Script(const std::string& operation, TAnswer answer); // queued, one per call
    void SetDefault(const std::string& operation, TAnswer answer);
    void FailFirst(const std::string& operation, int calls);

    std::vector<TRecord> Records() const;
    std::vector<TRecord> Records(const std::string& operation) const;

  private:
    void Answer(const std::string& operation, TCall& call);
    // The service's own answer to a call whose arguments are args (decrypted).
    TAnswer Own(const std::string& operation, const std::vector<std::string>& args);

    mutable std::mutex lock_;
    std::string privateKey_;
    std::string publicKey_;
    std::map<std::string, std::deque<TAnswer>> scripts_;
    std::map<std::string, TAnswer> defaults_;
    std::map<std::string, int> failures_;
    std::vector<TRecord> records_;
    std::shared_ptr<TStandinDiscovery> accounts_;
};
