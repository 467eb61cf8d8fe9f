/*
 * Plays the discovery service in memory: accounts, log-ins, presence, messages, invitations and
 * usage reports. The constructor registers a handler for each row of the operations table, and
 * they all run Answer, which decrypts and records the parameters, lets Serve work on the state,
 * applies a scripted answer and encrypts what goes back. A machine must log in first, as Login
 * brings the two keys that its later calls are read with. One mutex guards the whole state; the
 * Find methods, Serve and SaveKept expect it to be held already. Registered accounts can also be
 * kept in a file across runs.
 */
#include "tools/standin/discoveryservice.h"

#include "common/base/datetime.h"
#include "common/base/textutils.h"
#include "common/crypto/vxsecurity.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/discoveryserverif.h"
#include "network/nodeinformation.h"
#include "platform/files.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace {

// Each operation's parameters on the wire: how many P parameters, the first var one (0: none),
// and the result's type.
struct TOperation {
    const char* name;
    int args;
    // The var parameters run from this one to the last: PollDiscovery, with 7 and 5, sends back
    // P5, P6 and P7.
    int firstVar;
    enum { Text, Boolean, Integer, None } type;
};
// A new operation needs a row here as well as a branch in Serve: the row gets it registered and
// tells Answer how many parameters to read and which to return.
const TOperation kOperations[] = {
    {"GetKey", 0, 0, TOperation::Text},
    {"Login", 9, 0, TOperation::Integer},
    {"PollDiscovery", 7, 5, TOperation::Boolean},
    {"GetNodeInfo", 9, 3, TOperation::Boolean},
    {"IsMember", 3, 3, TOperation::Boolean},
    {"LogOff", 3, 0, TOperation::None},
    {"GetContactStatus", 3, 3, TOperation::Boolean},
    {"GetMyMessages", 2, 2, TOperation::Boolean},
    {"CreateInvitation", 6, 6, TOperation::Boolean},
    {"AcceptInvitation", 2, 0, TOperation::Boolean},
    {"RejectInvitation", 2, 0, TOperation::Boolean},
    {"SendMessage", 5, 0, TOperation::Boolean},
    {"UserSearch", 8, 8, TOperation::Boolean},
    {"UpdateSession", 13, 11, TOperation::Boolean},
};

// Throws instead of returning null, so callers can use the row unchecked.
const TOperation& FindOperation(const std::string& name) {
    for (const TOperation& op : kOperations) {
        if (name == op.name)
            return op;
    }
    throw Exception("Stand-in has no operation " + name);
}

bool SameText(const std::string& a, const std::string& b) {
    return AsciiLower(a) == AsciiLower(b);
}

std::string P(int index) {
    return "P" + std::to_string(index);
}

// std::stoi stops at the first character that is no digit, so "80x" gives 80; empty, non-numeric
// or too large text gives 0 instead of an exception.
int Number(const std::string& text) {
    try {
        return std::stoi(text);
    } catch (const std::exception&) {
        return 0;
    }
}

// The service's clock: UTC, in the date text of its answers.
std::string UtcNowText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    // std::tm counts years from 1900 and months from 0, hence the two additions.
    return DateTimeToDMYText(
        EncodeDateTime(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec));
}

// Gives the field at index, counted from 0, or empty text when there are too few: of "a|b|c",
// index 2 is "c" and index 3 is empty.
std::string Split(const std::string& text, char separator, std::size_t index) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) {
        start = text.find(separator, start);
        if (start == std::string::npos)
            return {};
        ++start;
    }
    const std::size_t end = text.find(separator, start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// CR and LF each end a line and empty lines are dropped, so "a\r\n\r\nb" gives two lines and a
// last line needs no line break.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// Replaces each CR and LF with a space, for text that goes into an answer where a line break
// separates the entries.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\r', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

} // namespace

TStandinDiscovery::TStandinDiscovery(std::string path)
    : TStandinSoapService(std::move(path), kDiscoveryService) {
    // Without a key pair no log-in could be read, so construction fails here.
    if (!VXCreateKeyPair(privateKey_, publicKey_))
        throw Exception("Stand-in key pair could not be made");
    for (const TOperation& op : kOperations) {
        // Each handler captures its own copy of the name, since it runs long after this loop has
        // ended.
        const std::string name = op.name;
        On(name, [this, name](TCall& call) { Answer(name, call); });
    }
}

// Both halves change under one lock, so no call sees the private key of one pair with the public
// key of another.
void TStandinDiscovery::SetKeyPair(const std::string& privateKey, const std::string& publicKey) {
    std::lock_guard<std::mutex> guard(lock_);
    privateKey_ = privateKey;
    publicKey_ = publicKey;
}

std::string TStandinDiscovery::PublicKey() const {
    std::lock_guard<std::mutex> guard(lock_);
    return publicKey_;
}

std::string TStandinDiscovery::PrivateKey() const {
    std::lock_guard<std::mutex> guard(lock_);
    return privateKey_;
}

// Adds the account to memory only: it does not enter registered_, so SaveKept leaves it out of the
// file. The list is not searched for an earlier account with the same user or machine.
void TStandinDiscovery::AddAccount(const TAccount& account) {
    std::lock_guard<std::mutex> guard(lock_);
    accounts_.push_back(account);
    // The index alone creates the entry, so Node finds the user before his first log-in.
    nodes_[account.UserId];
}

// Leaves at most one account for the machine and one for the user name, then writes the file if
// one is in use.
void TStandinDiscovery::RegisterAccount(const TAccount& account) {
    std::lock_guard<std::mutex> guard(lock_);
    // The machine's earlier account, and an earlier account of this user elsewhere, give way.
    std::erase_if(accounts_, [&](const TAccount& old) {
        return old.MachineId == account.MachineId || SameText(old.UserId, account.UserId);
    });
    accounts_.push_back(account);
    registered_.insert(account.MachineId);
    nodes_[account.UserId];
    // Comes last so that the file includes the new account. If the write throws, the account is
    // registered in memory all the same.
    SaveKept();
}

bool TStandinDiscovery::Registered(const std::string& machineId) const {
    std::lock_guard<std::mutex> guard(lock_);
    return !machineId.empty() && registered_.count(machineId) != 0;
}

// The same name on the same machine is no conflict, so a machine can register again under its own
// name.
bool TStandinDiscovery::NameTaken(const std::string& userId, const std::string& machineId) const {
    std::lock_guard<std::mutex> guard(lock_);
    return std::any_of(accounts_.begin(), accounts_.end(), [&](const TAccount& account) {
        return SameText(account.UserId, userId) && account.MachineId != machineId;
    });
}

// The kept file: <standin><account userid=... machineid=... email=... forename=... surname=...
// city=... country=... key1=... key2=...><publickey>...</publickey></account>...</standin>
void TStandinDiscovery::KeepIn(const std::string& path) {
    // The file is read into locals first, so one that cannot be read or parsed throws before any
    // member has changed. A file that does not exist yet is fine and is made by the first save.
    std::string text;
    std::vector<TAccount> accounts;
    std::map<std::string, std::pair<std::string, std::string>> keys;
    if (std::filesystem::exists(path)) {
        if (!platform::ReadWholeFile(path, text))
            throw Exception("The stand-in's file " + path + " cannot be read");
        try {
            IXmlRecordPtr root = TXmlDatabase::Create(text);
            for (IXmlRecordsetPtr rs = root->GetRecordset("account"); !rs->Eof(); rs->Next()) {
                TAccount account;
                account.UserId = rs->GetString("@userid");
                account.MachineId = rs->GetString("@machineid");
                account.Email = rs->GetString("@email");
                account.Forename = rs->GetString("@forename");
                account.Surname = rs->GetString("@surname");
                account.City = rs->GetString("@city");
                account.Country = rs->GetString("@country");
                account.PublicKey = rs->GetString("publickey");
                // Both ids are needed: accounts are found by them, and the node and the keys are
                // stored under them.
                if (account.UserId.empty() || account.MachineId.empty())
                    throw Exception("an account without its user or machine id");
                const std::string key1 = rs->GetString("@key1");
                const std::string key2 = rs->GetString("@key2");
                // The keys count only as a pair. An account saved before its first log-in has
                // none, and its machine must log in before its other calls are served.
                if (!key1.empty() && !key2.empty())
                    keys[account.MachineId] = {key1, key2};
                accounts.push_back(std::move(account));
            }
        } catch (const std::exception& e) {
            throw Exception("The stand-in's file " + path + " cannot be read: " + e.what());
        }
    }
    std::lock_guard<std::mutex> guard(lock_);
    // From here on SaveKept writes to this path.
    keptFile_ = path;
    for (TAccount& account : accounts) {
        // A kept account displaces one already in memory with the same machine or user. As they
        // are merged one by one, the later of two such entries in the file wins too.
        std::erase_if(accounts_, [&](const TAccount& old) {
            return old.MachineId == account.MachineId || SameText(old.UserId, account.UserId);
        });
        registered_.insert(account.MachineId);
        nodes_[account.UserId];
        // Moved last, because the lines above still read its ids.
        accounts_.push_back(std::move(account));
    }
    for (auto& [machine, pair] : keys)
        keys_[machine] = pair;
}

// Runs with lock_ held: the file follows the state in the order the changes were made.
void TStandinDiscovery::SaveKept() {
    // Until KeepIn has named a file, registering and logging in change memory only.
    if (keptFile_.empty())
        return;
    IXmlRecordPtr root = TXmlDatabase::Create("<standin/>");
    for (const TAccount& account : accounts_) {
        // Accounts that came through AddAccount are not in registered_ and stay out of the file.
        if (registered_.count(account.MachineId) == 0)
            continue;
        IXmlRecordPtr kept = root->AddChild("account");
        kept->SetString("@userid", account.UserId);
        kept->SetString("@machineid", account.MachineId);
        kept->SetString("@email", account.Email);
        kept->SetString("@forename", account.Forename);
        kept->SetString("@surname", account.Surname);
        kept->SetString("@city", account.City);
        kept->SetString("@country", account.Country);
        auto keys = keys_.find(account.MachineId);
        if (keys != keys_.end()) {
            kept->SetString("@key1", keys->second.first);
            kept->SetString("@key2", keys->second.second);
        }
        kept->SetString("publickey", account.PublicKey);
    }
    // The whole file is written anew at each save. Mode 0600 lets only its owner read it, as it
    // holds the machines' keys.
    platform::AtomicWriteFile(keptFile_, root->GetXml(), 0600);
}

// Gives a machine its keys without a log-in. They are not saved here, and the machine's next Login
// replaces them.
void TStandinDiscovery::SetKeys(const std::string& machineId, const std::string& key1,
                                const std::string& key2) {
    std::lock_guard<std::mutex> guard(lock_);
    keys_[machineId] = {key1, key2};
}

std::optional<TStandinDiscovery::TNode> TStandinDiscovery::Node(const std::string& userId) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = nodes_.find(userId);
    if (it == nodes_.end())
        return std::nullopt;
    return it->second;
}

// An empty serverTime makes UpdateSession answer the current UTC time instead of a fixed one.
void TStandinDiscovery::SetUsage(const std::string& used, const std::string& allowance,
                                 const std::string& serverTime) {
    std::lock_guard<std::mutex> guard(lock_);
    used_ = used;
    allowance_ = allowance;
    serverTime_ = serverTime;
}

// Each successful poll returns these two as P6 and P7.
void TStandinDiscovery::SetVersion(const std::string& code, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock_);
    versionCode_ = code;
    versionText_ = text;
}

// The text is put between "<messages>" tags as it stands, so it must be a complete XML element.
// Neither it nor the user is checked.
void TStandinDiscovery::QueueMessage(const std::string& userId, const std::string& messageXml) {
    std::lock_guard<std::mutex> guard(lock_);
    messages_[userId].push_back(messageXml);
}

// Returns a copy and leaves the queue as it is; only a fetching poll or GetMyMessages empties it.
std::vector<std::string> TStandinDiscovery::PendingMessages(const std::string& userId) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto it = messages_.find(userId);
    return it == messages_.end() ? std::vector<std::string>{} : it->second;
}

std::vector<TStandinDiscovery::TInvitation> TStandinDiscovery::Invitations() const {
    std::lock_guard<std::mutex> guard(lock_);
    return invitations_;
}

// Each call of the operation uses up one answer, in the order queued. Serve has run by then, so a
// scripted Login still logs the node in.
void TStandinDiscovery::Script(const std::string& operation, TAnswer answer) {
    std::lock_guard<std::mutex> guard(lock_);
    scripts_[operation].push_back(std::move(answer));
}

// Sets the number of calls still to fail; it does not add to what is left of an earlier one.
void TStandinDiscovery::FailFirst(const std::string& operation, int calls) {
    std::lock_guard<std::mutex> guard(lock_);
    failures_[operation] = calls;
}

// Oldest first, and including the calls that FailFirst made fail, since Answer records before it
// fails them.
std::vector<TStandinDiscovery::TRecord> TStandinDiscovery::Records(const std::string& operation) const {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<TRecord> matching;
    for (const TRecord& record : records_) {
        if (record.operation == operation)
            matching.push_back(record);
    }
    return matching;
}

std::vector<TStandinDiscovery::TUsageReport> TStandinDiscovery::Reports() const {
    std::lock_guard<std::mutex> guard(lock_);
    return reports_;
}

// The pointer leads into accounts_, so use it only while lock_ is held: registering can erase or
// move the account.
TStandinDiscovery::TAccount* TStandinDiscovery::FindByMachine(const std::string& machineId) {
    for (TAccount& account : accounts_) {
        if (account.MachineId == machineId)
            return &account;
    }
    return nullptr;
}

// Ignores case. Callers go on with the UserId of the account found, not the text asked for, so
// differing spellings reach the same node and messages.
TStandinDiscovery::TAccount* TStandinDiscovery::FindByUser(const std::string& userId) {
    for (TAccount& account : accounts_) {
        if (SameText(account.UserId, userId))
            return &account;
    }
    return nullptr;
}

TStandinDiscovery::TAccount* TStandinDiscovery::FindMember(const std::string& emailOrId) {
    // Without this check an empty query would match the first account that has no e-mail address.
    if (emailOrId.empty())
        return nullptr;
    for (TAccount& account : accounts_) {
        if (SameText(account.Email, emailOrId) || SameText(account.UserId, emailOrId))
            return &account;
    }
    return nullptr;
}

// Builds one message as XML text for a user's queue. Find with kXmlFindCreate makes the missing
// elements of a path, so the nested header needs no separate steps.
std::string TStandinDiscovery::MessageXml(const std::string& type, const TAccount& from, const TAccount& to,
                                          const std::string& contentType, const std::string& subject,
                                          const std::string& body, const std::string& invitationId) {
    IXmlRecordPtr message = TXmlDatabase::Create("<message/>");
    message->SetString("@type", type);
    message->Find("header/to/name", kXmlFindCreate)->SetText(to.Forename);
    message->Find("header/to/address", kXmlFindCreate)->SetText(to.UserId);
    message->Find("header/from/name", kXmlFindCreate)->SetText(from.Forename);
    message->Find("header/from/address", kXmlFindCreate)->SetText(from.UserId);
    message->Find("header/created", kXmlFindCreate)->SetText(DateTimeToYMDText(Now()));
    // Only messages about an invitation get this block; SendMessage passes an empty id. The guid
    // is what the receiver sends back to accept or reject.
    if (!invitationId.empty()) {
        message->Find("header/meta/invitation/guid", kXmlFindCreate)->SetText(invitationId);
        message->Find("header/meta/invitation/type", kXmlFindCreate)->SetText(type);
    }
    IXmlRecordPtr content = message->Find("content", kXmlFindCreate);
    content->SetString("@type", contentType);
    content->Find("subject", kXmlFindCreate)->SetText(subject);
    content->Find("body", kXmlFindCreate)->SetText(body);
    return message->GetXml();
}

// Runs the same steps for each operation: read and decrypt, record, fail if asked to, serve, apply
// a script, encrypt. The order matters, since a failed call is recorded but changes nothing in
// Serve and uses up no scripted answer.
void TStandinDiscovery::Answer(const std::string& operation, TCall& call) {
    const TOperation& op = FindOperation(operation);
    TRecord record{operation, {}, {}, {}};
    // raw starts at P1, so parameter i is raw[i - 1].
    for (int i = 1; i <= op.args; ++i)
        record.raw.push_back(call.Text(P(i)));

    std::unique_lock<std::mutex> guard(lock_);
    std::string key1;
    std::string key2;
    // Login cannot use the machine's keys because it is the call that brings them, so it is read
    // with the service's private key.
    if (operation == "Login") {
        // Every log-in argument is encrypted with the service key; the signature is kept as sent.
        for (int i = 1; i <= op.args; ++i) {
            std::string plain;
            try {
                plain = i == 2 ? record.raw[1] : VXSSLDecodeString(record.raw[i - 1], privateKey_);
            } catch (const std::exception&) {
                plain.clear(); // recorded as undecryptable: the test compares and fails
            }
            if (i == 1)
                record.machineId = plain;
            else
                record.args.push_back(plain);
        }
    } else if (op.args > 0) {
        // P1 comes unencrypted, as it tells which machine's keys decode the rest.
        record.machineId = record.raw[0];
        auto keys = keys_.find(record.machineId);
        if (keys != keys_.end()) {
            key1 = keys->second.first;
            key2 = keys->second.second;
        }
        for (int i = 2; i <= op.args; ++i) {
            std::string plain;
            try {
                plain = VXDiscoveryDecodeString(record.raw[i - 1], key1, key2);
            } catch (const std::exception&) {
                // The empty text is still pushed, so the later parameters keep their places in
                // args.
                plain.clear();
            }
            record.args.push_back(plain);
        }
    }
    records_.push_back(record);

    int& failures = failures_[operation];
    if (failures > 0) {
        --failures;
        throw Exception("Stand-in failure of " + operation);
    }

    std::map<std::string, std::string> outs;
    std::string result;
    std::string err;
    Serve(operation, record, key1, key2, outs, result, err);
    if (operation == "Login" && result != "-1") {
        auto keys = keys_.find(record.machineId);
        if (keys != keys_.end()) {
            key1 = keys->second.first;
            key2 = keys->second.second;
        }
    }
    bool rawOuts = false;
    auto& script = scripts_[operation];
    if (!script.empty()) {
        TAnswer answer = script.front();
        script.pop_front();
        // An empty scripted result keeps the one from Serve, and var parameters not scripted keep
        // theirs. Err is replaced even by empty text.
        if (!answer.result.empty())
            result = answer.result;
        for (const auto& [name, value] : answer.outs)
            outs[name] = value;
        err = answer.err;
        rawOuts = answer.rawOuts;
    }
    // Only locals and the constant table are used from here on, so encrypting the answer does not
    // hold up other calls.
    guard.unlock();

    switch (op.type) {
    case TOperation::Text:
        call.result = TSoapValue::Text(result);
        break;
    case TOperation::Boolean:
        call.result = TSoapValue::Boolean(result == "true" || result == "1");
        break;
    case TOperation::Integer:
        // Only Login gets here. std::stoll throws on text that is no number, so a scripted result
        // must be numeric.
        call.result = TSoapValue::Integer(std::stoll(result));
        break;
    case TOperation::None:
        call.hasResult = false;
        break;
    }
    // Every var parameter goes back, encrypted for the caller.
    if (op.firstVar > 0) {
        for (int i = op.firstVar; i <= op.args; ++i) {
            // A var parameter that nobody set is created empty here, so the caller gets the full
            // set even when Serve refused the call.
            const std::string plain = outs[P(i)];
            // With rawOuts the text goes out as scripted, without encryption.
            const std::string sent = rawOuts ? plain : VXDiscoveryEncodeString(plain, key1, key2);
            call.outParams.push_back(TSoapParam{P(i), TSoapValue::Text(sent), true});
        }
    }
    call.outParams.push_back(TSoapParam{"Err", TSoapValue::Text(err), true});
}

// Runs with lock_ held. args[0] is P2.
void TStandinDiscovery::Serve(const std::string& operation, const TRecord& record, const std::string& key1,
                              const std::string& key2, std::map<std::string, std::string>& outs,
                              std::string& result, std::string& err) {
    const std::vector<std::string>& a = record.args;
    // The refusals below just return and leave this "false"; Login and LogOff set their own
    // result.
    result = "false";
    if (operation == "GetKey") {
        result = publicKey_;
        return;
    }
    // GetKey is answered above this because it has no parameters, so there is no machine id to
    // look up.
    TAccount* account = FindByMachine(record.machineId);
    if (operation == "Login") {
        if (!account) {
            result = "-1";
            err = "Unknown machine";
            return;
        }
        // These are P3 and P4. Answer decodes the machine's later calls with them and encrypts its
        // replies.
        keys_[record.machineId] = {a[1], a[2]};
        if (registered_.count(record.machineId) != 0) {
            try {
                SaveKept();
            } catch (const std::exception& e) {
                // The log-in stands; the keys are kept at the next change that can be written.
                std::fprintf(stderr, "quorvel-standin: %s\n", e.what());
            }
        }
        TNode& node = nodes_[account->UserId];
        node.Online = true;
        node.Ip = a[3];
        node.Port = Number(a[4]);
        node.Status = a[5];
        // The flag arrives as the text "-1" for true; anything else counts as not passive.
        node.Passive = a[6] == "-1";
        // Friends see a passive node as passive from its log-in on, not only once its own first
        // poll has said so: a request sent to it directly meanwhile would never arrive.
        node.Flags = node.Passive ? kNodeFlagPassive : 0;
        node.Version = a[7];
        node.Signature = record.raw[1];
        // Each log-in takes a new number, which replaces the node's earlier session.
        node.Session = nextSession_++;
        result = std::to_string(node.Session);
        return;
    }
    // Keys are there only after a Login, a SetKeys or a load from the kept file; without them the
    // call could not be decoded.
    if (!account || key1.empty() || key2.empty()) {
        err = "Unknown machine";
        if (operation == "LogOff")
            result.clear();
        return;
    }
    TNode& self = nodes_[account->UserId];

    if (operation == "PollDiscovery") {
        // LogOff leaves the keys in place, so the machine is still known here, but its polls are
        // refused until it logs in again.
        if (!self.Online) {
            err = "Not logged on";
            return;
        }
        self.Status = a[0];
        self.Presence = a[1];
        // P3 is flags, address and port: "1|host|5000" sets the flags to 1 and the port to 5000.
        // With an empty address, the address and port from before stay.
        self.Flags = Number(Split(a[1], '|', 0));
        const std::string address = Split(a[1], '|', 1);
        if (!address.empty()) {
            self.Ip = address;
            self.Port = Number(Split(a[1], '|', 2));
        }
        // A poll that announces no change keeps the last announced profile.
        if (!a[2].empty())
            self.ProfileChange = a[2];
        // Waiting messages go out only on "FETCH" and are then cleared, so each is delivered once.
        // With none waiting P5 is empty text, not an empty "<messages>" element.
        if (a[3] == "FETCH") {
            auto& waiting = messages_[account->UserId];
            std::string xml;
            if (!waiting.empty()) {
                xml = "<messages>";
                for (const std::string& message : waiting)
                    xml += message;
                xml += "</messages>";
                waiting.clear();
            }
            outs["P5"] = xml;
        }
        outs["P6"] = versionCode_;
        outs["P7"] = versionText_;
        result = "true";
    } else if (operation == "GetNodeInfo") {
        TAccount* target = FindByUser(a[0]);
        if (!target) {
            err = "Unknown user";
            return;
        }
        const TNode& node = nodes_[target->UserId];
        // An offline node's address, port and flags are withheld, though the entry still holds
        // them.
        outs["P3"] = node.Online ? node.Ip : "";
        outs["P4"] = std::to_string(node.Online ? node.Port : 0);
        outs["P5"] = node.Passive ? "1" : "0";
        outs["P6"] = node.Online ? node.Status : "Offline";
        outs["P7"] = target->PublicKey;
        // An online node has 0x80 added to its own flags, so 1 is answered as 129 and an online
        // node differs from the 0 of an offline one.
        outs["P8"] = std::to_string(node.Online ? (node.Flags | 0x80) : 0);
        // P9 works both ways: "NO_PROFILE" sent in it asks for the profile to be left out, and the
        // answer comes back in the same parameter.
        outs["P9"] = a[7] == "NO_PROFILE" ? "" : XmlEscape(target->Profile);
        result = "true";
    } else if (operation == "IsMember") {
        TAccount* member = FindMember(a[0]);
        outs["P3"] = member ? member->UserId : "";
        result = member ? "true" : "false";
    } else if (operation == "LogOff") {
        self.Online = false;
        self.Session = -1;
        result.clear();
    } else if (operation == "GetContactStatus") {
        // The ids are the first list of the query; the answer lists the members found, "^" and
        // one data line each.
        // A fourth list (a full refresh) holds the profile guid the asker has of each friend; a
        // friend whose announced profile has another guid gets it after his five fields.
        std::string ids;
        std::string data;
        const std::vector<std::string> asked = Lines(Split(a[0], '|', 0));
        const std::vector<std::string> guids = Lines(Split(a[0], '|', 3));
        // Three bars make four lists: in "ann\r\nbob|||g1\r\ng2" the last one gives g1 for ann and
        // g2 for bob.
        const bool full = std::count(a[0].begin(), a[0].end(), '|') >= 3;
        for (std::size_t i = 0; i < asked.size(); ++i) {
            TAccount* friendAccount = FindByUser(asked[i]);
            // An unknown id is left out of the answer, but i still moves on, so asked[i] and
            // guids[i] stay paired.
            if (!friendAccount)
                continue;
            const TNode& node = nodes_[friendAccount->UserId];
            ids += friendAccount->UserId + "\r\n";
            if (node.Online)
                data += node.Ip + "|" + std::to_string(node.Port) + "|" + node.Status + "|" +
                        friendAccount->PublicKey + "|" + std::to_string(node.Flags | 0x80) + "|";
            else
                data += "||Offline|" + friendAccount->PublicKey + "|0|";
            // ProfileChange is "guid|profile"; without a bar the whole text is the guid and the
            // profile is empty.
            if (full && !node.ProfileChange.empty()) {
                const std::size_t bar = node.ProfileChange.find('|');
                const std::string guid = node.ProfileChange.substr(0, bar);
                const std::string profile =
                    bar == std::string::npos ? "" : node.ProfileChange.substr(bar + 1);
                // Sent when the asker has no guid for this friend or another one. OneLine keeps
                // the profile on the friend's single data line.
                if (i >= guids.size() || guids[i] != guid)
                    data += XmlEscapeWithPipe(OneLine(profile));
            }
            data += "\r\n";
        }
        // Both halves list the friends in the same order. When none is found the answer is "^"
        // alone, still with a true result.
        outs["P3"] = ids + "^" + data;
        result = "true";
    } else if (operation == "GetMyMessages") {
        // Hands over and clears the same queue as a fetching poll, but answers an empty
        // "<messages>" element when nothing waits.
        auto& waiting = messages_[account->UserId];
        std::string xml = "<messages>";
        for (const std::string& message : waiting)
            xml += message;
        xml += "</messages>";
        waiting.clear();
        outs["P2"] = xml;
        result = "true";
    } else if (operation == "CreateInvitation") {
        TInvitation invitation{"INV" + std::to_string(nextInvitation_++), account->UserId, a[0], a[3],
                               "open"};
        // For a member the invitee becomes his user id, which the answer to the invitation is
        // checked against. For anyone else the invitation is stored with the text as given and no
        // message is queued.
        if (TAccount* invitee = FindMember(a[0])) {
            invitation.Invitee = invitee->UserId;
            messages_[invitee->UserId].push_back(
                MessageXml("INV_INT", *account, *invitee, "plain", "Invitation", a[3], invitation.Id));
        }
        outs["P6"] = invitation.Id;
        invitations_.push_back(invitation);
        result = "true";
    } else if (operation == "AcceptInvitation" || operation == "RejectInvitation") {
        const bool accept = operation == "AcceptInvitation";
        for (TInvitation& invitation : invitations_) {
            // Only the invitee can answer, and only once, because the state is no longer "open"
            // after that.
            if (invitation.Id != a[0] || invitation.State != "open" ||
                !SameText(invitation.Invitee, account->UserId))
                continue;
            invitation.State = accept ? "accepted" : "rejected";
            // If the inviter's account is gone the invitation still changes state, but nobody is
            // told.
            if (TAccount* inviter = FindByUser(invitation.From))
                messages_[inviter->UserId].push_back(MessageXml(accept ? "INV_INT_ACCEPT" : "INV_INT_REJECT",
                                                                *account, *inviter, "plain", "", "",
                                                                invitation.Id));
            result = "true";
            return;
        }
        err = "Unknown invitation";
    } else if (operation == "SendMessage") {
        TAccount* recipient = FindByUser(a[0]);
        if (!recipient) {
            err = "Unknown user";
            return;
        }
        // P3, P4 and P5 are content type, subject and body. The message waits in the queue even if
        // the recipient is offline.
        messages_[recipient->UserId].push_back(MessageXml("USR", *account, *recipient, a[1], a[2], a[3], ""));
        result = "true";
    } else if (operation == "UserSearch") {
        std::string lines;
        for (const TAccount& candidate : accounts_) {
            const bool byEmail = !a[0].empty() && SameText(candidate.Email, a[0]);
            // At least one name must be given, or an empty search would match everyone; a name
            // left empty is not compared. With only a surname, all members with that surname
            // match.
            const bool byName = (!a[1].empty() || !a[2].empty()) &&
                                (a[1].empty() || SameText(candidate.Forename, a[1])) &&
                                (a[2].empty() || SameText(candidate.Surname, a[2]));
            if (!byEmail && !byName)
                continue;
            // Six lines for each member. Flattening the profile keeps that count, so the reader
            // can tell where the next member starts.
            lines += candidate.UserId + "\r\n" + candidate.Forename + "\r\n" + candidate.Surname + "\r\n" +
                     candidate.City + "\r\n" + candidate.Country + "\r\n" +
                     XmlEscape(OneLine(candidate.Profile)) + "\r\n";
        }
        outs["P8"] = lines;
        result = lines.empty() ? "false" : "true";
    } else if (operation == "UpdateSession") {
        // Keeps P2, P3 and P10 of the report under the machine's id, for Reports to return.
        reports_.push_back(TUsageReport{record.machineId, a[0], a[1], a[8]});
        outs["P11"] = used_;
        outs["P12"] = allowance_;
        outs["P13"] = serverTime_.empty() ? UtcNowText() : serverTime_;
        result = "true";
    }
}
