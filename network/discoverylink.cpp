/*
 * Turns discovery operations into SOAP requests with encrypted arguments and decrypts what comes
 * back. A service operation passes through Call, which wraps it in Operation, checks Ready and
 * binds a fresh client, to a body that makes the request inside Ask or Attempts. Exceptions inside
 * the attempts are logged and repeated; those outside end the operation. The object holds the
 * machine id, the discovery keys and the service key, which FetchPublicKey must fill before Enc,
 * Dec or Rsa is used; Call sees to that. The connection check is shared by the whole process.
 */
#include "network/discoverylink.h"

#include "common/base/binarytext.h"
#include "common/base/datetime.h"
#include "common/base/debuglog.h"
#include "common/base/traceswitch.h"
#include "common/crypto/vxsecurity.h"
#include "common/services/qvproxy.h"
#include "common/settings/lockbox.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "network/checkconnection.h"
#include "network/discoveryserverif.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <ctime>

namespace {

const char kClass[] = "TDiscoveryLink.";
// The date text that stands for "no time" in usage reports.
const char kNoDateText[] = "01/01/1970";
const char kOfflineMarker[] = "OFFLINE_MESSAGE";
// Indexed by TDiscoveryMessageKind, so the order must follow the enum's values; SendMessage checks
// the range before it reads an entry.
const char* const kKindTexts[] = {"html", "plain", "email", "empty"};

// The internet check of the connection check's own class: a GET of the connect-test address.
bool InternetReachable() {
    TCheckConnection check;
    return check.IsConnected();
}

// Atomic because the check can be replaced while another thread starts an operation.
// CheckConnection loads it once, so its null test and its call see the same pointer.
std::atomic<TDiscoveryConnectionCheck> g_connectionCheck{nullptr};

bool CheckConnection() {
    TDiscoveryConnectionCheck check = g_connectionCheck.load();
    if (!check)
        check = InternetReachable;
    if (check())
        return true;
    WriteLog("Discovery Internet Connection Failed - Exiting");
    return false;
}

// The error text is only logged: whether an operation succeeded is decided by the value the
// service returned.
void LogRemoteError(const std::string& err) {
    if (!err.empty())
        WriteLog("Remote Discovery Error : " + err);
}

// Up to kAttempts calls of attempt: one that raises is logged and repeated, one that returns
// ends the loop. False when every attempt raised.
template <typename TAttempt> bool Attempts(const std::string& operation, TAttempt attempt) {
    for (int i = 0; i < TDiscoveryLink::kAttempts; ++i) {
        try {
            attempt();
            return true;
        } catch (const std::exception& e) {
            LogException(kClass + operation, e); // this attempt failed; the next one tries again
        }
    }
    return false;
}

// One call of the service with its error text: up to kAttempts of it, the error text and any
// outputs cleared by call before each; the service's error of the last one is logged. False
// when the service said no or every attempt raised.
template <typename TCall> bool Ask(const std::string& operation, TCall call) {
    std::string err;
    bool result = false;
    // The value of Attempts is not needed: result becomes true only through a call that returned.
    // A returned false ends the loop too, so a refusal is not repeated.
    Attempts(operation, [&] {
        err.clear();
        result = call(err);
    });
    LogRemoteError(err);
    return result;
}

// Runs an operation between its trace marks. An exception outside the attempts (an answer that
// cannot be read, a key that cannot be used) is logged under logName; raise: raised again,
// else the operation answers false.
template <typename TBody>
bool Operation(const std::string& name, const std::string& logName, bool raise, TBody body) {
    if (TraceEnabled())
        TraceLog(kClass + name + " in");
    bool result = false;
    try {
        result = body();
    } catch (const std::exception& e) {
        // Only what escaped the attempts gets here. logName is separate from name because LogOff
        // traces as "LogOff" but logs as "Logoff". With raise, the rethrow skips the "out" mark.
        LogException(kClass + logName, e);
        if (raise)
            throw;
        result = false;
    }
    if (TraceEnabled())
        TraceLog(kClass + name + " out");
    return result;
}

// The time now in UTC as a date-time.
TDateTime UtcNow() {
    using namespace std::chrono;
    // Days are counted with 1970-01-01 as 25569, and a day has 86400000 ms: 43200000 ms after the
    // epoch gives 25569.5, noon of that day.
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    return 25569.0 + static_cast<double>(ms) / 86400000.0;
}

// A UTC date-time as the local time of this machine.
TDateTime UtcToLocal(TDateTime utc) {
    // Only the offset is added to the original value, so fractions of a second survive: 45000.5
    // with an offset of 3600 seconds becomes about 45000.5417.
    const double seconds = (utc - 25569.0) * 86400.0;
    // Written as a negated range so that NaN, for which both comparisons are false, also returns
    // unchanged; it keeps the cast to time_t within range as well.
    if (!(seconds > -1e11 && seconds < 1e11))
        return utc;
    // The cast cuts toward zero, so times before 1970 are first lowered by one second: -0.5
    // becomes -1.5 and then -1, the second that contains it, instead of 0.
    const std::time_t t = static_cast<std::time_t>(seconds >= 0 ? seconds : seconds - 1);
    std::tm local{};
    if (!localtime_r(&t, &local))
        return utc;
    // The offset of local time at that moment, in seconds.
    return utc + static_cast<double>(local.tm_gmtoff) / 86400.0;
}

// Used for allowance minus usage: an allowance of -2147483648 less 1 used byte is -2147483649,
// which becomes INT32_MIN instead of wrapping to a positive number.
std::int32_t ClampToInt32(std::int64_t value) {
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

} // namespace

void SetDiscoveryConnectionCheck(TDiscoveryConnectionCheck check) {
    g_connectionCheck = check;
}

namespace discoveryanswer {

// The whole text must be a number: "+12" gives 12 and "-1" gives -1, while "12a", " 12", an empty
// text, a lone "+" and a value beyond int give fallback. The plus sign is skipped by hand because
// from_chars does not accept one.
int ToNumber(const std::string& text, int fallback) {
    int value = 0;
    const char* first = text.data();
    const char* last = text.data() + text.size();
    if (first != last && *first == '+')
        ++first;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last)
        return fallback;
    return value;
}

// "8080" gives 8080, while "0", "70000" and "abc" give 80, so a caller cannot tell a bad port from
// a real 80.
int ToPort(const std::string& text) {
    const int port = ToNumber(text, 80);
    return port >= 1 && port <= 65535 ? port : 80;
}

// Blank lines inside the text are kept, which ReadSearchAnswer relies on because it finds fields
// by position: "a", CR LF, CR LF, "b" gives "a", "" and "b". A break at the very end adds no line.
std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n')
            ++start;
    }
    return lines;
}

// UserId, Forename and Surname are left to the caller, and without withPlace City and Country too,
// as a search has filled them from its own lines. XML errors are not caught here: ReadSearchAnswer
// catches them per member, GetUserProfile lets them end the operation.
bool ReadProfile(const std::string& xml, bool withPlace, TUserSearchResult& result) {
    if (xml.empty())
        return false;
    IXmlRecordPtr document = TXmlDatabase::Create(xml);
    IXmlRecordPtr profile = document->Find("descendant-or-self::profile", kXmlFindNull);
    if (profile->IsNull())
        return false;
    std::string picture;
    try {
        picture = DecodeData(profile->GetString("@image"));
    } catch (const EConvertError&) {
        picture.clear(); // a picture that does not decode is shown as none
    }
    result.Picture = std::move(picture);
    result.About = profile->GetString("@about");
    result.FullName = profile->GetString("@fullname");
    result.Nickname = profile->GetString("@nickname");
    result.Friends = profile->GetString("@friends");
    if (withPlace) {
        result.City = profile->GetString("@city");
        result.Country = profile->GetString("@country");
    }
    return true;
}

void ReadSearchAnswer(const std::string& text, std::vector<TUserSearchResult>& results, std::size_t max) {
    const std::vector<std::string> lines = SplitLines(text);
    std::size_t added = 0;
    // The bound leaves a short last group unread: 13 lines give the groups at 0 and 6, while one
    // at 12 would need 18 lines. max limits what this call adds, not the total size of results.
    for (std::size_t i = 0; i + 6 <= lines.size() && added < max; i += 6, ++added) {
        TUserSearchResult result;
        result.UserId = lines[i];
        result.Forename = lines[i + 1];
        result.Surname = lines[i + 2];
        result.City = lines[i + 3];
        result.Country = lines[i + 4];
        try {
            ReadProfile(XmlUnescape(lines[i + 5]), false, result);
        } catch (const EXML& e) {
            // One member's unreadable profile does not hide the others.
            LogException("TDiscoveryLink.UserSearch", e);
        }
        results.push_back(std::move(result));
    }
}

} // namespace discoveryanswer

TDiscoveryLink::TDiscoveryLink() = default;
TDiscoveryLink::~TDiscoveryLink() = default;

std::unique_ptr<IDiscoveryServer> TDiscoveryLink::Bind() const {
    return BindDiscoveryServer(false, TTransportSettings::GetDiscoveryUrl(), CreateSoapClient(kTimeoutMs));
}

// Needs the discovery keys that FetchPublicKey loads, so it may run only after Ready, as inside a
// Call body.
std::string TDiscoveryLink::Enc(const std::string& text) const {
    return VXDiscoveryEncodeString(text, discoveryKey1_, discoveryKey2_);
}

std::string TDiscoveryLink::Dec(const std::string& text) const {
    return VXDiscoveryDecodeString(text, discoveryKey1_, discoveryKey2_);
}

std::string TDiscoveryLink::Rsa(const std::string& text) const {
    return VXSSLEncodeString(text, serverKey_);
}

// Because raise is false here, a failure to get the key makes even Login answer false, and LogOff
// do nothing, rather than raise.
bool TDiscoveryLink::FetchPublicKey() {
    return Operation("FetchPublicKey", "FetchPublicKey", false, [&] {
        if (!serverKey_.empty())
            return true;
        machineId_ = Lockbox().GetImageHash();
        discoveryKey1_ = Lockbox().GetDiscoveryKey1();
        discoveryKey2_ = Lockbox().GetDiscoveryKey2();
        auto service = Bind();
        std::string key;
        std::string err;
        Attempts("FetchPublicKey", [&] {
            err.clear();
            key = service->GetKey(err);
        });
        LogRemoteError(err);
        // An empty answer leaves the key unknown, so the next operation asks again.
        serverKey_ = key;
        return !serverKey_.empty();
    });
}

// The order matters: && keeps the key request, with its full run of attempts, from being tried
// without a connection.
bool TDiscoveryLink::Ready() {
    return CheckConnection() && FetchPublicKey();
}

// body must not keep the client, since service is destroyed when the lambda returns. Ready runs
// inside Operation, so an exception from it is logged and handled as the operation's own.
template <class TBody>
bool TDiscoveryLink::Call(const char* name, const char* logName, bool raise, TBody body) {
    return Operation(name, logName, raise, [&] {
        if (!Ready())
            return false;
        const std::unique_ptr<IDiscoveryServer> service = Bind();
        return body(*service);
    });
}

// The counter is read before the call and reduced at the very end. When UpdateSession or a Dec
// raises, nothing has been deducted, so the caller's next attempt reports those bytes again. The
// bool that UpdateSession returns is not looked at.
void TDiscoveryLink::ReportSession(IDiscoveryServer& service, const std::string& session,
                                   const std::string& dateText) {
    std::string used;
    std::string allowance;
    std::string serverTime;
    std::string err;
    // What is reported is taken off afterwards, not the counter zeroed: bytes counted by downloads
    // and streams while the call is on its way belong to the next report.
    const std::int32_t reported = Lockbox().GetTransferredSincePoll();
    const std::string transferred = std::to_string(reported);
    service.UpdateSession(machineId_, Enc(session), Enc(transferred), "", "", "", "", "", "", Enc(dateText),
                          used, allowance, serverTime, err);
    LogRemoteError(err);
    // Held in 64 bits so that the subtraction below cannot overflow before ClampToInt32. An
    // allowance of 1000 with 300 used leaves 700; a usage that is not a number leaves the full
    // 1000.
    const std::int64_t usedBytes = discoveryanswer::ToNumber(Dec(used), 0);
    const std::int32_t allowanceBytes = discoveryanswer::ToNumber(Dec(allowance), 0);
    const std::string timeText = Dec(serverTime);
    TDateTime time = 0;
    try {
        time = DMYTextToDateTime(timeText);
    } catch (const EConvertError& e) {
        LogException("TDiscoveryLink.UpdateSession", e);
        time = 0; // a date that does not exist leaves the stored server time as it was
    }
    if (time != 0)
        TTransportSettings::SetServerTime(UtcToLocal(time));
    TTransportSettings::SetDataAllowance(allowanceBytes);
    Lockbox().SetDataRemaining(ClampToInt32(allowanceBytes - usedBytes));
    // With 500 bytes reported and 120 more counted meanwhile, 120 stay for the next report.
    Lockbox().DeductTransferredSincePoll(reported);
}

bool TDiscoveryLink::GetNodeInfo(const std::string& userName, std::string& ip, int& port, bool& passive,
                                 std::string& status, std::string& publicKey, int& flags,
                                 std::string& profile) {
    return Call("GetNodeInfo", "GetNodeInfo", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(userName);
        const std::string p9 = Enc(profile);
        std::string a3, a4, a5, a6, a7, a8, a9;
        const bool result = Ask("GetNodeInfo", [&](std::string& err) {
            // a9 goes both ways: it carries the encrypted profile argument out and the answer
            // back, so each attempt starts from p9 again and not from an earlier answer.
            a3 = a4 = a5 = a6 = a7 = a8 = "";
            a9 = p9;
            return service.GetNodeInfo(machineId_, p2, a3, a4, a5, a6, a7, a8, a9, err);
        });
        if (!result)
            return false;
        // Every answer is read before any output changes.
        std::string newIp = Dec(a3);
        const int newPort = discoveryanswer::ToPort(Dec(a4));
        // Any number but 0 means passive, which covers the "-1" that Login sends.
        const bool newPassive = discoveryanswer::ToNumber(Dec(a5), 0) != 0;
        std::string newStatus = XmlUnescapeWithPipe(Dec(a6));
        std::string newKey = Dec(a7);
        const int newFlags = discoveryanswer::ToNumber(Dec(a8), 0);
        std::string newProfile = Dec(a9);
        ip = std::move(newIp);
        port = newPort;
        passive = newPassive;
        status = std::move(newStatus);
        publicKey = std::move(newKey);
        flags = newFlags;
        profile = std::move(newProfile);
        return true;
    });
}

bool TDiscoveryLink::IsMember(const std::string& email, std::string& userId) {
    // Cleared before Call, so it is also empty when the connection check or the key fails.
    userId.clear();
    return Call("IsMember", "IsMember", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(email);
        std::string p3;
        const bool result = Ask("IsMember", [&](std::string& err) {
            p3.clear();
            return service.IsMember(machineId_, p2, p3, err);
        });
        if (result)
            userId = Dec(p3);
        return result;
    });
}

bool TDiscoveryLink::Login(const std::string& externalAddress, const std::string& status, int port,
                           bool passive) {
    return Call("Login", "Login", true, [&](IDiscoveryServer& service) {
        // The arguments are made once, before the attempts, so each attempt sends the same texts,
        // and an exception while making them goes straight to the caller without a retry.
        const std::string p1 = Rsa(machineId_);
        const std::string p2 = VXSSLSignString(Lockbox().GetValidationString(), Lockbox().GetPrivateKey());
        const std::string p3 = Rsa(discoveryKey1_);
        const std::string p4 = Rsa(discoveryKey2_);
        const std::string p5 = Rsa(externalAddress);
        const std::string p6 = Rsa(std::to_string(port));
        const std::string p7 = Rsa(XmlEscapeWithPipe(status));
        const std::string p8 = Rsa(passive ? "-1" : "0");
        const std::string p9 = Rsa(TTransportSettings::GetVersion());
        // Kept outside the attempt because a log-in can succeed and its usage report then raise.
        // The loop logs in again, and if the later attempts raise as well, result still holds the
        // last answer the service gave.
        bool result = false;
        Attempts("Login", [&] {
            std::string err;
            const int session = service.Login(p1, p2, p3, p4, p5, p6, p7, p8, p9, err);
            LogRemoteError(err);
            // -1 is a refusal; the attempt then returns without an exception, which ends the loop,
            // so it is not tried again.
            result = session != -1;
            if (!result)
                return;
            // The session step: the previous session, when a run ended without logging off, is
            // reported as ended now; else the new one is reported as started.
            const std::int32_t previous = TTransportSettings::SetSessionNumber(session);
            // With 41 still stored and 42 new, 41 is reported with the current UTC time; with -1
            // stored, 42 is reported with the no-time date.
            if (previous == -1)
                ReportSession(service, std::to_string(session), kNoDateText);
            else
                ReportSession(service, std::to_string(previous), DateTimeToDMYText(UtcNow()));
        });
        return result;
    });
}

void TDiscoveryLink::LogOff() {
    Call("LogOff", "Logoff", true, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(machineId_);
        // CloseSession is called once, outside the attempts, so each repeat sends the same session
        // number.
        const std::string p3 = Enc(std::to_string(TTransportSettings::CloseSession()));
        Ask("LogOff", [&](std::string& err) {
            service.LogOff(machineId_, p2, p3, err);
            return true;
        });
        return true;
    });
}

bool TDiscoveryLink::PollDiscovery(const std::string& status, const std::string& presence,
                                   const std::string& profile, bool updateSession, std::string& p5Text,
                                   std::string& p6Text, std::string& p7Text) {
    const bool result = Call("PollDiscovery", "PollDiscovery", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(XmlEscapeWithPipe(status));
        const std::string p3 = Enc(presence);
        const std::string p4 = Enc(profile);
        const std::string p5 = Enc(p5Text);
        std::string a5, a6, a7;
        bool answer = false;
        Attempts("PollDiscovery", [&] {
            std::string err;
            // a5 is sent as well as received, so a repeated poll must put the encrypted request
            // text back first.
            a5 = p5;
            a6 = a7 = "";
            answer = service.PollDiscovery(machineId_, p2, p3, p4, a5, a6, a7, err);
            LogRemoteError(err);
            // Runs whatever the poll answered. If it raises, the attempt has failed and the poll
            // itself is sent again.
            if (updateSession)
                ReportSession(service, std::to_string(TTransportSettings::CloseSession()), kNoDateText);
        });
        if (!answer)
            return false;
        std::string text5 = Dec(a5);
        std::string text6 = Dec(a6);
        std::string text7 = Dec(a7);
        p5Text = std::move(text5);
        p6Text = std::move(text6);
        p7Text = std::move(text7);
        return true;
    });
    // Outside Call, so it also covers a failed connection check and a logged exception; p6Text and
    // p7Text then keep what the caller passed in.
    if (!result)
        p5Text.clear();
    return result;
}

bool TDiscoveryLink::CreateInvitation(const std::string& invitee, const std::string& forename,
                                      const std::string& surname, const std::string& messageText,
                                      std::string& answer) {
    answer.clear();
    return Call("CreateInvitation", "CreateInvitation", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(invitee);
        const std::string p3 = Enc(forename);
        const std::string p4 = Enc(surname);
        const std::string p5 = Enc(messageText);
        std::string p6;
        const bool result = Ask("CreateInvitation", [&](std::string& err) {
            p6.clear();
            return service.CreateInvitation(machineId_, p2, p3, p4, p5, p6, err);
        });
        if (result)
            answer = Dec(p6);
        return result;
    });
}

bool TDiscoveryLink::AcceptInvitation(const std::string& invitationId) {
    return Call("AcceptInvitation", "AcceptInvitation", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(invitationId);
        return Ask("AcceptInvitation",
                   [&](std::string& err) { return service.AcceptInvitation(machineId_, p2, err); });
    });
}

bool TDiscoveryLink::RejectInvitation(const std::string& invitationId) {
    return Call("RejectInvitation", "RejectInvitation", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(invitationId);
        return Ask("RejectInvitation",
                   [&](std::string& err) { return service.RejectInvitation(machineId_, p2, err); });
    });
}

bool TDiscoveryLink::SendMessage(const std::string& recipient, std::uint8_t kind, const std::string& text,
                                 const std::string& marker) {
    // kind indexes kKindTexts, which has entries 0 to 3; 4 and above must stop here, before the
    // lambda reads the array.
    if (kind > kMessageEmpty) {
        LogException("TDiscoveryLink.SendMessage", "Unknown message kind " + std::to_string(kind));
        return false;
    }
    return Call("SendMessage", "SendMessage", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(recipient);
        const std::string p3 = Enc(kKindTexts[kind]);
        const std::string p4 = Enc(text);
        const std::string p5 = Enc(marker);
        return Ask("SendMessage",
                   [&](std::string& err) { return service.SendMessage(machineId_, p2, p3, p4, p5, err); });
    });
}

// SendMessage passes text on as given, so the XML escaping is done here.
bool TDiscoveryLink::SendOfflineMessage(const std::string& recipient, const std::string& text) {
    return SendMessage(recipient, kMessagePlain, XmlEscape(text), kOfflineMarker);
}

bool TDiscoveryLink::GetStatus(const std::string& userId, std::string& status, bool unescape) {
    return Call("GetStatus", "GetStatus", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(userId);
        std::string p3;
        const bool result = Ask("GetStatus", [&](std::string& err) {
            p3.clear();
            return service.GetContactStatus(machineId_, p2, p3, err);
        });
        // Not guarded by result, unlike in IsMember: the text that comes with a refusal reaches
        // the caller as well. Decryption comes first because the escapes lie inside the encrypted
        // text.
        status = unescape ? XmlUnescapeWithPipe(Dec(p3)) : Dec(p3);
        return result;
    });
}

bool TDiscoveryLink::UserSearch(const TUserSearch& criteria, std::vector<TUserSearchResult>& results) {
    return Call("UserSearch", "UserSearch", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(criteria.Email);
        const std::string p3 = Enc(criteria.Forename);
        const std::string p4 = Enc(criteria.Surname);
        const std::string p5 = Enc(criteria.Extra1);
        const std::string p6 = Enc(criteria.Extra2);
        std::string p8;
        const bool result = Ask("UserSearch", [&](std::string& err) {
            p8.clear();
            return service.UserSearch(machineId_, p2, p3, p4, p5, p6, "", p8, err);
        });
        // Adds to what results already holds; a caller who reuses the list must clear it for a
        // fresh search.
        if (result)
            discoveryanswer::ReadSearchAnswer(Dec(p8), results, kMaxSearchResults);
        return result;
    });
}

bool TDiscoveryLink::GetUserProfile(const std::string& userId, TUserSearchResult& result) {
    return Call("GetUserProfile", "GetUserProfile", false, [&](IDiscoveryServer& service) {
        const std::string p2 = Enc(userId);
        std::string a3, a4, a5, a6, a7, a8, a9;
        const bool answer = Ask("GetUserProfile", [&](std::string& err) {
            a3 = a4 = a5 = a6 = a7 = a8 = a9 = "";
            return service.GetNodeInfo(machineId_, p2, a3, a4, a5, a6, a7, a8, a9, err);
        });
        if (!answer)
            return false;
        // Works on a copy, so an exception from the XML leaves result untouched. When a profile is
        // found, the copy's id and names are emptied, as this answer does not fill them; without
        // one, result stays as passed and the method still answers true.
        TUserSearchResult read = result;
        if (discoveryanswer::ReadProfile(XmlUnescape(Dec(a9)), true, read)) {
            read.UserId.clear();
            read.Forename.clear();
            read.Surname.clear();
        }
        result = std::move(read);
        return true;
    });
}
