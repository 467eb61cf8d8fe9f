/*
 * Serves a table of registration operations through one common handler, which decrypts and records
 * a call's arguments, picks an answer and turns its text into the typed result. The answer comes
 * from the operation's script queue, else its default, else from rules that consult the discovery
 * service's accounts. Keys, scripts, defaults, failure counts and records share one mutex, which
 * is released before decrypting and before calling into the accounts. Arguments must be encrypted
 * for the current public key, which a caller gets with GetKey.
 */
#include "tools/standin/registrationservice.h"

#include "common/crypto/vxsecurity.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"

#include <algorithm>
#include <cctype>

namespace {

// Each operation's result type on the wire and its number of P arguments.
struct TOperation {
    const char* name;
    int args;
    enum { Text, Boolean, Integer } type;
};
// The constructor registers a handler for each row, and Answer reads the argument count and result
// type from it. A new operation therefore needs a row here, and a default or a branch in Own for
// its answer.
const TOperation kOperations[] = {
    {"GetKey", 0, TOperation::Text},         {"ReserveName", 1, TOperation::Boolean},
    {"LeaseName", 2, TOperation::Integer},   {"CheckHash", 1, TOperation::Boolean},
    {"GetId", 1, TOperation::Text},          {"Register", 3, TOperation::Boolean},
    {"SetProgress", 2, TOperation::Boolean},
};

} // namespace

TStandinRegistration::TStandinRegistration(std::string path)
    : TStandinSoapService(std::move(path), kRegistrationService) {
    if (!VXCreateKeyPair(privateKey_, publicKey_))
        throw Exception("Stand-in key pair could not be made");
    // An operation with an entry here does not reach Own, so the other four have none. The empty
    // GetKey text is replaced by the current public key when the call is answered, so it follows
    // SetKeyPair.
    defaults_ = {{"GetKey", {"", ""}}, {"GetId", {"", ""}}, {"SetProgress", {"true", ""}}};
    for (const TOperation& op : kOperations) {
        const std::string name = op.name;
        On(name, [this, name](TCall& call) { Answer(name, call); });
    }
}

// Both halves change under one lock, so GetKey hands out the new key from then on. A caller
// holding the earlier public key must fetch it again before it sends arguments.
void TStandinRegistration::SetKeyPair(const std::string& privateKey, const std::string& publicKey) {
    std::lock_guard<std::mutex> guard(lock_);
    privateKey_ = privateKey;
    publicKey_ = publicKey;
}

std::string TStandinRegistration::PublicKey() const {
    std::lock_guard<std::mutex> guard(lock_);
    return publicKey_;
}

std::string TStandinRegistration::PrivateKey() const {
    std::lock_guard<std::mutex> guard(lock_);
    return privateKey_;
}

void TStandinRegistration::SetAccounts(std::shared_ptr<TStandinDiscovery> accounts) {
    std::lock_guard<std::mutex> guard(lock_);
    accounts_ = std::move(accounts);
}

void TStandinRegistration::Script(const std::string& operation, TAnswer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_[operation].push_back(std::move(answer));
}

void TStandinRegistration::SetDefault(const std::string& operation, TAnswer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    defaults_[operation] = std::move(answer);
}

// Sets the count rather than adding to it: 3 followed by 1 leaves one failure, and 0 cancels what
// is left.
void TStandinRegistration::FailFirst(const std::string& operation, int calls) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_[operation] = calls;
}

std::vector<TStandinRegistration::TRecord> TStandinRegistration::Records() const {
    std::lock_guard<std::mutex> guard(lock_);
    return records_;
}

std::vector<TStandinRegistration::TRecord> TStandinRegistration::Records(const std::string& operation) const {
    std::vector<TRecord> matching;
    // Records() returns a copy that lives for the whole loop, so moving elements out of it leaves
    // records_ intact. It also takes the lock itself, so this method must not hold it.
    for (TRecord& record : Records()) {
        if (record.operation == operation)
            matching.push_back(std::move(record));
    }
    return matching;
}

// The operation is a name from kOperations, bound in the constructor, so the lookup below finds
// its row and op is not null afterwards.
void TStandinRegistration::Answer(const std::string& operation, TCall& call) {
    const TOperation* op = nullptr;
    for (const TOperation& candidate : kOperations) {
        if (operation == candidate.name)
            op = &candidate;
    }
    TRecord record{operation, {}, {}};
    std::string privateKey;
    {
        // One copy of the key serves all arguments of the call, even if SetKeyPair runs meanwhile,
        // and decryption does not hold up other callers.
        std::lock_guard<std::mutex> guard(lock_);
        privateKey = privateKey_;
    }
    for (int i = 1; i <= op->args; ++i) {
        const std::string raw = call.Text(std::string("P").append(std::to_string(i)));
        std::string plain;
        try {
            plain = VXSSLDecodeString(raw, privateKey);
        } catch (const std::exception&) {
            plain.clear(); // recorded as undecryptable: the test compares and fails
        }
        record.raw.push_back(raw);
        record.args.push_back(plain);
    }

    TAnswer answer;
    bool own = false;
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Recording comes before the failure check, so a call that is made to fail still shows up
        // in Records. It leaves the script queue alone: with one failure and one script set, the
        // first call fails and the second gets the script.
        records_.push_back(record);
        int& failures = failures_[operation];
        if (failures > 0) {
            --failures;
            throw Exception("Stand-in failure of " + operation);
        }
        auto& script = scripts_[operation];
        if (!script.empty()) {
            answer = script.front();
            script.pop_front();
        } else if (auto given = defaults_.find(operation); given != defaults_.end()) {
            answer = given->second;
        } else {
            own = true;
        }
        // This applies to scripted answers too: a GetKey script with an empty result and an error
        // text sends the public key along with that error.
        if (operation == "GetKey" && answer.result.empty())
            answer.result = publicKey_;
    }
    // Outside the lock: the accounts are the discovery service's, under its own lock.
    if (own)
        answer = Own(operation, record.args);
    switch (op->type) {
    case TOperation::Text:
        call.result = TSoapValue::Text(answer.result);
        break;
    case TOperation::Boolean:
        call.result = TSoapValue::Boolean(answer.result == "true" || answer.result == "1");
        break;
    case TOperation::Integer:
        // The text must start with a number, because std::stoll throws on an empty or non-numeric
        // one. This is why Own refuses a LeaseName with "0" and not with "".
        call.result = TSoapValue::Integer(std::stoll(answer.result));
        break;
    }
    call.outParams.push_back(TSoapParam{"Err", TSoapValue::Text(answer.err), true});
}

namespace {

// A user id as the sign-up wizard makes them: 1 to 40 letters, digits and "_".
bool ValidUserId(const std::string& id) {
    // The size counts bytes. Taking each one as unsigned char matters because std::isalnum is
    // undefined for negative values other than EOF.
    return !id.empty() && id.size() <= 40 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// A machine id: 1 to 64 letters and digits (the program's are 8 hexadecimal digits).
bool ValidMachineId(const std::string& id) {
    return !id.empty() && id.size() <= 64 &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

} // namespace

// Takes lock_ itself, so it must be called without it: the mutex is not recursive. The local
// shared_ptr keeps the accounts alive if SetAccounts replaces them during the call.
TStandinRegistration::TAnswer TStandinRegistration::Own(const std::string& operation,
                                                        const std::vector<std::string>& args) {
    std::shared_ptr<TStandinDiscovery> accounts;
    {
        std::lock_guard<std::mutex> guard(lock_);
        accounts = accounts_;
    }
    const std::string kTaken = "Name already taken";
    if (operation == "ReserveName" || operation == "LeaseName") {
        // The machine id is left empty here, whereas Register passes its caller's, so that a
        // machine's own account does not block it there.
        const bool taken = accounts && accounts->NameTaken(args.at(0), "");
        if (operation == "ReserveName")
            return {taken ? "false" : "true", taken ? kTaken : ""};
        return {taken ? "0" : "1", taken ? kTaken : ""};
    }
    if (operation == "CheckHash")
        return {accounts && accounts->Registered(args.at(0)) ? "true" : "false", ""};
    if (operation != "Register")
        return {"", ""};

    const std::string& machineId = args.at(0);
    const std::string& userId = args.at(1);
    // An argument that did not decrypt arrives as "" and is refused here, since both checks reject
    // an empty id.
    if (!ValidMachineId(machineId) || !ValidUserId(userId))
        return {"false", "Invalid machine or user id"};
    TStandinDiscovery::TAccount account;
    account.UserId = userId;
    account.MachineId = machineId;
    try {
        // The record is parsed before the accounts are looked at, so an exception from a malformed
        // one refuses the call even when no accounts are set.
        IXmlRecordPtr user = TXmlDatabase::Create(args.at(2));
        // The wizard escapes every value it takes from a field.
        const auto text = [&](const char* name) { return XmlUnescapeWithPipe(user->GetString(name)); };
        account.Email = text("email");
        account.Forename = text("forename");
        account.Surname = text("surname");
        account.City = text("city");
        account.Country = text("country");
        account.PublicKey = user->GetString("puk");
    } catch (const std::exception&) {
        return {"false", "Invalid user record"};
    }
    if (!accounts)
        return {"true", ""};
    if (accounts->NameTaken(userId, machineId))
        return {"false", kTaken};
    accounts->RegisterAccount(account);
    return {"true", ""};
}
