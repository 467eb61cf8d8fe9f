#pragma once

#include "common/services/registrationserverif.h"
#include "tools/standin/standinsoap.h"

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The registration service. It hands out the public key of its key pair with GetKey, decrypts
// every argument of the other operations with the private key and records them, and answers
// from scripted results (else the defaults below). FailFirst makes the next n calls of an
// operation answer a Fault.
//
// Defaults: GetKey the public key, ReserveName true, LeaseName 1, CheckHash false, GetId "",
// Register true, SetProgress true; Err empty.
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

    void Script(const std::string& operation, TAnswer answer); // queued, one per call
    void SetDefault(const std::string& operation, TAnswer answer);
    void FailFirst(const std::string& operation, int calls);

    std::vector<TRecord> Records() const;
    std::vector<TRecord> Records(const std::string& operation) const;

  private:
    void Answer(const std::string& operation, TCall& call);

    mutable std::mutex lock_;
    std::string privateKey_;
    std::string publicKey_;
    std::map<std::string, std::deque<TAnswer>> scripts_;
    std::map<std::string, TAnswer> defaults_;
    std::map<std::string, int> failures_;
    std::vector<TRecord> records_;
};
