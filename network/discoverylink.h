#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class IDiscoveryServer;

// The criteria of a user search: e-mail address, forename, surname and two more that the
// windows leave empty, sent in this order.
struct TUserSearch {
    std::string Email;
    std::string Forename;
    std::string Surname;
    std::string Extra1;
    std::string Extra2;
};

// One member found by a search, or a member's profile. Picture holds the bytes of the profile's
// picture file (empty when there is none); the window code makes the bitmap from them.
struct TUserSearchResult {
    std::string UserId;
    std::string Forename;
    std::string Surname;
    std::string City;
    std::string Country;
    std::string About;
    std::string Nickname;
    std::string Friends;
    std::string FullName;
    std::string Picture;
};

// The kinds of SendMessage; the service gets the kind's text ("html", "plain", "email",
// "empty"). Sent on the wire: never renumber.
enum TDiscoveryMessageKind : std::uint8_t {
    kMessageHtml = 0,
    kMessagePlain = 1,
    kMessageEmail = 2,
    kMessageEmpty = 3,
};

// The discovery service's client. Made per use (one object, one thread); it loads the machine id
// and the discovery keys from the lock box and asks the service key on first use.
//
// Every operation first asks whether the internet can be reached (the connection check; on
// failure the debug log gets "Discovery Internet Connection Failed - Exiting" and the operation
// answers false or does nothing) and whether the service key is known (else false), then binds a
// SOAP client of 30000 ms to the discovery URL of the transport block and makes up to 5
// attempts: an attempt that raises is repeated, one that returns ends the loop. Every argument
// after the machine id is encrypted with the discovery keys, and every answer decrypted with
// them; the log-in arguments are encrypted with the service key. A non-empty service error is
// logged as "Remote Discovery Error : " + text.
//
// Answers are untrusted. An answer without one of its elements is a failed attempt. An answer
// that cannot be read after it arrived (a text that does not decrypt, a profile that is not
// XML) makes the operation answer false, its outputs set only from a complete answer, logged as
// "Exception in TDiscoveryLink.<operation> " + message; Login and LogOff raise it instead. In
// the usage report after a log-in or poll, numbers that are not numbers count as 0 and a server
// time that is not a date leaves the stored server time as it was.
class TDiscoveryLink {
  public:
    TDiscoveryLink();
    ~TDiscoveryLink();
    TDiscoveryLink(const TDiscoveryLink&) = delete;
    TDiscoveryLink& operator=(const TDiscoveryLink&) = delete;

    bool FetchPublicKey();

    // Profile in: "NO_PROFILE" for none, empty to have the member's profile. The outputs are set
    // only when the service answers true.
    bool GetNodeInfo(const std::string& userName, std::string& ip, int& port, bool& passive,
                     std::string& status, std::string& publicKey, int& flags, std::string& profile);
    bool IsMember(const std::string& email, std::string& userId);
    // After a log-in the session number is stored and the previous session's usage reported.
    bool Login(const std::string& externalAddress, const std::string& status, int port, bool passive);
    void LogOff();
    // updateSession: the usage report follows the poll in the same attempt. p5Text is empty
    // when the poll answers false.
    bool PollDiscovery(const std::string& status, const std::string& presence, const std::string& profile,
                       bool updateSession, std::string& p5Text, std::string& p6Text, std::string& p7Text);
    bool CreateInvitation(const std::string& invitee, const std::string& forename, const std::string& surname,
                          const std::string& messageText, std::string& answer);
    bool AcceptInvitation(const std::string& invitationId);
    bool RejectInvitation(const std::string& invitationId);
    // A kind beyond kMessageEmpty is refused without a call.
    bool SendMessage(const std::string& recipient, std::uint8_t kind, const std::string& text,
                     const std::string& marker);
    bool SendOfflineMessage(const std::string& recipient, const std::string& text);
    // status is set whatever the service answers (empty when there was no answer). Without
    // unescape the answer comes as the service sent it: the presence poller undoes the escapes
    // field by field, so a status text holding "|" stays one field.
    bool GetStatus(const std::string& userId, std::string& status, bool unescape = true);
    // Appends one result per full group of six answer lines (at most kMaxSearchResults).
    bool UserSearch(const TUserSearch& criteria, std::vector<TUserSearchResult>& results);
    bool GetUserProfile(const std::string& userId, TUserSearchResult& result);

    const std::string& MachineId() const { return machineId_; }
    const std::string& ServerKey() const { return serverKey_; }

    static constexpr int kAttempts = 5;
    static constexpr long kTimeoutMs = 30000;
    static constexpr std::size_t kMaxSearchResults = 1000;

  private:
    std::unique_ptr<IDiscoveryServer> Bind() const;
    // The connection check and the service key; false (logged) when either fails.
    bool Ready();
    // The steps every service operation shares: its trace marks, Ready, a client bound to the
    // service, then body(client) for the answer; what body raises is logged under logName and
    // raised again (raise) or answered with false.
    template <class TBody> bool Call(const char* name, const char* logName, bool raise, TBody body);
    std::string Enc(const std::string& text) const;
    std::string Dec(const std::string& text) const;
    std::string Rsa(const std::string& text) const;
    // The usage report of session (a decimal text) with the date text, and what follows from
    // its answer. Runs inside an attempt of its caller.
    void ReportSession(IDiscoveryServer& service, const std::string& session, const std::string& dateText);

    std::string machineId_;
    std::string serverKey_;
    std::string discoveryKey1_;
    std::string discoveryKey2_;
};

// The connection check run before every discovery call; true when the internet can be reached.
// The default is TCheckConnection::IsConnected; tests may put another in its place.
using TDiscoveryConnectionCheck = bool (*)();
// nullptr puts back the default check.
void SetDiscoveryConnectionCheck(TDiscoveryConnectionCheck check);

// The readers of the service's answers, apart so that they can be tested and fuzzed alone.
namespace discoveryanswer {
// A decimal number in the range of int, else fallback.
int ToNumber(const std::string& text, int fallback);
// A port: 1..65535, else 80.
int ToPort(const std::string& text);
// Lines as a string list reads them: broken at CR LF, LF or CR, no empty last line.
std::vector<std::string> SplitLines(const std::string& text);
// The profile fields of a profile XML text into result: picture, about, full name, nickname,
// friends, and with withPlace also city and country. Nothing changes without a profile element;
// false when the text is not XML. A picture that does not decode is left empty.
bool ReadProfile(const std::string& xml, bool withPlace, TUserSearchResult& result);
// The decrypted answer of a user search: one result per full group of six lines, at most max.
void ReadSearchAnswer(const std::string& text, std::vector<TUserSearchResult>& results, std::size_t max);
} // namespace discoveryanswer
