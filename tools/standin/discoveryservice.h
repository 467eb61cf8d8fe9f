#pragma once

#include "tools/standin/standinsoap.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

// The discovery service: a small presence service over members that a test adds. It hands out
// the public key of its key pair with GetKey, decrypts the log-in arguments with the private key
// and learns the member's discovery keys from them (or from SetKeys), decrypts every other
// argument after the machine id with those keys and encrypts its answers with them.
//
// State per member: on line or not, address, port, passive flag, status (as sent, escaped),
// presence text, session number, the messages waiting for it (delivered by a poll that asks
// "FETCH" and by GetMyMessages, as <messages><message type=...>...</message></messages>), and
// invitations between members. Usage reports are recorded.
//
// Switches: FailFirst makes the next n calls of an operation answer a Fault; Script queues the
// answer of the next call of an operation (result, var parameters as plain texts that are
// encrypted for the caller, or raw, and Err).
class TStandinDiscovery : public TStandinSoapService {
  public:
    struct TAccount {
        std::string UserId;
        std::string MachineId;
        std::string Email;
        std::string Forename;
        std::string Surname;
        std::string City;
        std::string Country;
        std::string Profile;   // the member's profile XML text
        std::string PublicKey; // the member's own public key
    };
    struct TNode {
        bool Online = false;
        std::string Ip;
        int Port = 0;
        bool Passive = false;
        std::string Status; // as sent: escaped with pipes
        std::string Presence;
        std::string Version;
        std::string Signature;
        int Session = -1;
        int Flags = 0; // the flags of the presence text
        std::string ProfileChange;
    };
    struct TUsageReport {
        std::string MachineId;
        std::string Session;
        std::string Transferred;
        std::string DateText;
    };
    struct TRecord {
        std::string operation;
        std::string machineId;         // P1 (decrypted for Login)
        std::vector<std::string> args; // P2, P3, ... decrypted ("" when one does not decrypt)
        std::vector<std::string> raw;  // P1, P2, ... as sent
    };
    struct TAnswer {
        std::string result; // lexical: "true", "-1", ...; empty: the service's own answer
        std::map<std::string, std::string> outs; // var parameters ("P3" ...) as plain texts
        bool rawOuts = false;                    // send outs as they are, not encrypted
        std::string err;
    };
    struct TInvitation {
        std::string Id;
        std::string From; // user id
        std::string Invitee;
        std::string Message;
        std::string State; // "open", "accepted", "rejected"
    };

    explicit TStandinDiscovery(std::string path);

    void SetKeyPair(const std::string& privateKey, const std::string& publicKey);
    std::string PublicKey() const;
    std::string PrivateKey() const;

    void AddAccount(const TAccount& account);

    // What the registration service accepted. An account it registers replaces any account of
    // the same machine or the same user id (a machine holds one account); Registered tells a
    // machine it knows, NameTaken a user id held by an account of another machine.
    void RegisterAccount(const TAccount& account);
    bool Registered(const std::string& machineId) const;
    bool NameTaken(const std::string& userId, const std::string& machineId) const;
    // Keeps the registered accounts and their machines' discovery keys in this file, so they last
    // across runs: read now (a missing file is an empty one; one that cannot be read throws
    // Exception, so nothing kept there is written over), written again (temporary file, flushed,
    // renamed) after every registration and log-in of a registered account.
    void KeepIn(const std::string& path);
    // The discovery keys of a machine, as a log-in would teach them.
    void SetKeys(const std::string& machineId, const std::string& key1, const std::string& key2);
    std::optional<TNode> Node(const std::string& userId) const;

    // The usage answers of UpdateSession: used and allowance (decimal texts), the server time in
    // UTC ("dd/mm/yyyy hh:mm:ss"; empty: now).
    void SetUsage(const std::string& used, const std::string& allowance, const std::string& serverTime = "");
    // The version code and text a poll answers.
    void SetVersion(const std::string& code, const std::string& text);
    // A message for a member as the service would deliver it (the XML of one message element).
    void QueueMessage(const std::string& userId, const std::string& messageXml);
    std::vector<std::string> PendingMessages(const std::string& userId) const;
    std::vector<TInvitation> Invitations() const;

    void Script(const std::string& operation, TAnswer answer);
    void FailFirst(const std::string& operation, int calls);

    std::vector<TRecord> Records(const std::string& operation) const;
    std::vector<TUsageReport> Reports() const;

  private:
    void Answer(const std::string& operation, TCall& call);
    void Serve(const std::string& operation, const TRecord& record, const std::string& key1,
               const std::string& key2, std::map<std::string, std::string>& outs, std::string& result,
               std::string& err);
    TAccount* FindByMachine(const std::string& machineId);
    TAccount* FindByUser(const std::string& userId);
    TAccount* FindMember(const std::string& emailOrId);
    void SaveKept(); // with lock_ held
    std::string MessageXml(const std::string& type, const TAccount& from, const TAccount& to,
                           const std::string& contentType, const std::string& subject,
                           const std::string& body, const std::string& invitationId);

    mutable std::mutex lock_;
    std::string privateKey_;
    std::string publicKey_;
    std::vector<TAccount> accounts_;
    std::set<std::string> registered_; // the machine ids of accounts the registration service made
    std::string keptFile_;             // where they are kept; empty: nowhere
    std::map<std::string, std::pair<std::string, std::string>> keys_; // machine id -> key1, key2
    std::map<std::string, TNode> nodes_;                              // user id -> state
    std::map<std::string, std::vector<std::string>> messages_;        // user id -> message XML
    std::vector<TInvitation> invitations_;
    std::vector<TUsageReport> reports_;
    std::map<std::string, std::deque<TAnswer>> scripts_;
    std::map<std::string, int> failures_;
    std::vector<TRecord> records_;
    std::string used_ = "0";
    std::string allowance_ = "1000000000";
    std::string serverTime_;
    std::string versionCode_ = "0";
    std::string versionText_;
    int nextSession_ = 1000;
    int nextInvitation_ = 1;
};
