// The discovery client against the stand-in service: what travels encrypted, the session steps
// of log-in, poll and log-off, retries, refused and unreadable answers, and the answer readers.
#include "network/discoverylink.h"

#include "common/base/binarytext.h"
#include "common/base/datetime.h"
#include "common/xml/xmlrecord.h"
#include "common/xml/xmlutils.h"
#include "tests/network/discoveryfixture.h"

#include <atomic>
#include <ctime>
#include <thread>
#include <vector>

using discoverytest::DiscoveryTest;
using discoverytest::kKey1;
using discoverytest::kKey2;
using discoverytest::kMachineId;
using discoverytest::Logged;
using discoverytest::Occurrences;
using TAnswer = TStandinDiscovery::TAnswer;

namespace {

// Gives today's UTC date as day/month/year, padded to ten characters: 5 March 2026 gives
// "05/03/2026". tm_mon counts from 0 and tm_year from 1900, hence the two additions. The width has
// to match the first ten characters of a report's DateText, which the log-in test compares with
// it.
std::string UtcToday() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[48];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", utc.tm_mday, utc.tm_mon + 1, utc.tm_year + 1900);
    return text;
}

// Builds one scripted answer: the result, the var parameters by name ("P3"), and the error text.
// The aggregate takes raw before err, the reverse of the order here, so callers can give an error
// without naming raw. With raw set, an output goes out as written, so that a test can send one
// that is no cipher text.
TAnswer Answer(const std::string& result, std::map<std::string, std::string> outs = {},
               const std::string& err = "", bool raw = false) {
    return TAnswer{result, std::move(outs), raw, err};
}

bool NoConnection() {
    return false;
}

} // namespace

TEST_F(DiscoveryTest, LoginSendsItsArgumentsUnderTheServiceKeyAndStartsASession) {
    WriteLockbox("5", "1234");
    // Used 300 of an allowance of 1000, so the remaining data checked below must come to 700.
    Service().SetUsage("300", "1000", "15/06/2026 12:30:00");
    TDiscoveryLink link;
    ASSERT_TRUE(link.Login("10.1.2.3", "Out|back <soon>", 8080, true));
    EXPECT_EQ(link.ServerKey(), vectors::kPublic512);
    EXPECT_EQ(link.MachineId(), kMachineId);

    const auto logins = Service().Records("Login");
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].machineId, kMachineId);
    // What travels is not the machine id itself, although the service reads that id out of it.
    // LogOff differs: there the first raw value is the plain id.
    EXPECT_NE(logins[0].raw[0], kMachineId);
    // The signature of the validation string travels as it is (its filler is random).
    EXPECT_EQ(logins[0].raw[1].size(),
              VXSSLSignString(discoverytest::kValidation, vectors::kPrivate512).size());
    // The signature is compared with itself, because its random filler makes it unpredictable;
    // only its length is checked, above. The rest is fixed: "|" becomes "&pipe;" because it
    // separates fields in status answers, and the "-1" is the true of Login's last argument, which
    // the node shows as Passive.
    const std::vector<std::string> expected = {logins[0].raw[1],
                                               kKey1,
                                               kKey2,
                                               "10.1.2.3",
                                               "8080",
                                               "Out&pipe;back &lt;soon&gt;",
                                               "-1",
                                               TTransportSettings::GetVersion()};
    EXPECT_EQ(logins[0].args, expected);
    const auto node = Service().Node("alice");
    ASSERT_TRUE(node && node->Online);
    EXPECT_TRUE(node->Passive);

    // A first session is reported as started: its own number with the date of 1970.
    const auto reports = Service().Reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].MachineId, kMachineId);
    EXPECT_EQ(reports[0].Session, std::to_string(node->Session));
    EXPECT_EQ(reports[0].Transferred, "1234");
    EXPECT_EQ(reports[0].DateText, "01/01/1970");
    EXPECT_TRUE(SessionFileExists());

    // The log-in reported the counter, so it starts again from zero; the remaining data is
    // allowance less usage, 1000 - 300.
    EXPECT_EQ(Lockbox().GetTransferredSincePoll(), 0);
    EXPECT_EQ(Lockbox().GetDataRemaining(), 700);
    EXPECT_EQ(TTransportSettings::GetDataAllowance(), 1000);
    // The server's UTC time, as local time.
    const double utc = EncodeDateTime(2026, 6, 15, 12, 30, 0);
    std::tm local{};
    // 25569 is the day number of 1 January 1970 in the day count of EncodeDateTime, so the
    // difference times 86400 gives Unix seconds. Adding 0.5 rounds to the nearest second, as the
    // cast alone would cut a value such as 59.9999 down to 59.
    const std::time_t t = static_cast<std::time_t>((utc - 25569.0) * 86400.0 + 0.5);
    localtime_r(&t, &local);
    EXPECT_NEAR(TTransportSettings::GetServerTime(), utc + local.tm_gmtoff / 86400.0, 1e-6);
    // One fetched key serves both the log-in and the usage report that follows it.
    EXPECT_EQ(Service().CallCount("GetKey"), 1);

    // A run that ended without logging off: the next log-in reports that session as ended now.
    const int first = node->Session;
    // The first link never logged off, so its session file is still there when this second link
    // logs in.
    TDiscoveryLink again;
    ASSERT_TRUE(again.Login("10.1.2.3", "", 8080, false));
    const auto later = Service().Reports();
    ASSERT_EQ(later.size(), 2u);
    EXPECT_EQ(later[1].Session, std::to_string(first));
    // Only the date is compared, since the time of day is not known to the test. The length covers
    // the rest: ten characters of date, a space and eight of time make 19.
    EXPECT_EQ(later[1].DateText.substr(0, 10), UtcToday());
    EXPECT_EQ(later[1].DateText.size(), 19u);
}

TEST_F(DiscoveryTest, RefusedLoginLeavesTheSessionAlone) {
    Service().Script("Login", Answer("-1", {}, "Account suspended"));
    TDiscoveryLink link;
    EXPECT_FALSE(link.Login("10.1.2.3", "", 8080, false));
    // A refusal must neither store a session nor send a usage report, or the next log-in would
    // report a session that never began.
    EXPECT_FALSE(SessionFileExists());
    EXPECT_TRUE(Service().Reports().empty());
    EXPECT_TRUE(Logged("Remote Discovery Error : Account suspended"));
}

TEST_F(DiscoveryTest, PollCarriesStatusAndFetchesMessagesThenReportsUsage) {
    TDiscoveryLink link;
    ASSERT_TRUE(link.Login("10.1.2.3", "", 8080, false));
    // The number is read before the poll, because the report is matched against the session that
    // this log-in opened.
    const int session = Service().Node("alice")->Session;
    Service().QueueMessage("alice",
                           "<message type=\"SYS\"><content><subject>Hi</subject></content></message>");
    Service().SetVersion("1052", "A new version");
    Lockbox().SetTransferredSincePoll(77);

    // p5 works both ways: "FETCH" goes in as the request for waiting messages and the messages
    // come back in it. p6 and p7 are outputs only, for the version number and its text.
    std::string p5 = "FETCH", p6, p7;
    // The second argument packs several values with "|" between them: its middle part reaches the
    // node as the address and its last part as the port. The "|" in the status is escaped, as at
    // log-in.
    ASSERT_TRUE(link.PollDiscovery("Busy|now", "256|10.9.9.9|4000", "", true, p5, p6, p7));
    EXPECT_EQ(
        p5, "<messages><message type=\"SYS\"><content><subject>Hi</subject></content></message></messages>");
    EXPECT_EQ(p6, "1052");
    EXPECT_EQ(p7, "A new version");
    const auto node = Service().Node("alice");
    EXPECT_EQ(node->Status, "Busy&pipe;now");
    EXPECT_EQ(node->Ip, "10.9.9.9");
    EXPECT_EQ(node->Port, 4000);
    EXPECT_TRUE(Service().PendingMessages("alice").empty());

    // The usage report of a sweeping poll closes the stored session.
    const auto reports = Service().Reports();
    // The log-in sent the first report and this poll the second, which carries the 77 counted
    // since then.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].Session, std::to_string(session));
    EXPECT_EQ(reports[1].Transferred, "77");
    EXPECT_EQ(reports[1].DateText, "01/01/1970");
    EXPECT_FALSE(SessionFileExists());
    EXPECT_EQ(Lockbox().GetTransferredSincePoll(), 0);

    // Without the report, and refused: the marker comes back empty.
    p5 = "FETCH";
    Service().Script("PollDiscovery", Answer("false", {}, "Not now"));
    EXPECT_FALSE(link.PollDiscovery("", "", "", false, p5, p6, p7));
    EXPECT_EQ(p5, "");
    EXPECT_EQ(Service().Reports().size(), 2u);
    EXPECT_TRUE(Logged("Remote Discovery Error : Not now"));
}

// Downloads and streams count while polls report: what a poll reported is taken off, and what was
// counted while its call was on its way is kept for the next report. Nothing is lost or counted
// twice however the adders and the polls interleave.
TEST_F(DiscoveryTest, UsageCountedDuringAPollIsReportedByTheNextOne) {
    TDiscoveryLink link;
    ASSERT_TRUE(link.Login("10.1.2.3", "", 8080, false));
    // The log-in has already sent a report of its own; the sum below starts after it.
    const std::size_t reportsBefore = Service().Reports().size();

    // The three adders add 1, 2 and 3 at a time, 150 times each: 150 + 300 + 450 = 900 in all. The
    // different step sizes make a lost or doubled amount show up in the total.
    constexpr int kAdders = 3;
    constexpr int kAdds = 150;
    std::atomic<int> finished{0};
    std::vector<std::thread> adders;
    for (int a = 0; a < kAdders; ++a)
        adders.emplace_back([&finished, a] {
            for (int i = 0; i < kAdds; ++i)
                Lockbox().AddTransferredSincePoll(a + 1);
            ++finished;
        });
    // Polls while the adders run, then one after they all ended, which reports the rest.
    int polls = 0;
    for (bool last = false; !last; ++polls) {
        // The flag is read before the poll, not after it. Once it is true, every addition has
        // already been made, so the poll that follows picks up all that is left. Read afterwards,
        // it could miss additions made between the poll and the check.
        last = finished.load() == kAdders;
        std::string p5, p6, p7;
        EXPECT_TRUE(link.PollDiscovery("", "", "", true, p5, p6, p7));
    }
    for (std::thread& t : adders)
        t.join();

    std::int64_t reported = 0;
    const auto reports = Service().Reports();
    for (std::size_t i = reportsBefore; i < reports.size(); ++i)
        reported += std::stoll(reports[i].Transferred);
    std::int64_t added = 0;
    for (int a = 0; a < kAdders; ++a)
        added += std::int64_t{kAdds} * (a + 1);
    // The first check holds the sum together: what was reported plus what is still counted equals
    // what was added. The second shows that the last poll left nothing behind.
    EXPECT_EQ(reported + Lockbox().GetTransferredSincePoll(), added);
    EXPECT_EQ(Lockbox().GetTransferredSincePoll(), 0);
}

TEST_F(DiscoveryTest, LogOffClosesTheSession) {
    TDiscoveryLink link;
    ASSERT_TRUE(link.Login("10.1.2.3", "", 8080, false));
    const int session = Service().Node("alice")->Session;
    link.LogOff();
    const auto records = Service().Records("LogOff");
    ASSERT_EQ(records.size(), 1u);
    // The machine id goes out as plain text here, while the log-in sends it encrypted. The second
    // argument is the number of the session being closed.
    EXPECT_EQ(records[0].raw[0], kMachineId);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{kMachineId, std::to_string(session)}));
    EXPECT_FALSE(Service().Node("alice")->Online);
    EXPECT_FALSE(SessionFileExists());
}

TEST_F(DiscoveryTest, NodeInfoOfAFriendOnLine) {
    LogOnBob("10.0.0.7", 6000, "At lunch | back at 2");
    TDiscoveryLink link;
    std::string ip, status, key, profile;
    int port = 0, flags = 0;
    // Starts as true so that the false expected for Bob has to come from the call.
    bool passive = true;
    ASSERT_TRUE(link.GetNodeInfo("bob", ip, port, passive, status, key, flags, profile));
    EXPECT_EQ(ip, "10.0.0.7");
    EXPECT_EQ(port, 6000);
    EXPECT_FALSE(passive);
    EXPECT_EQ(status, "At lunch | back at 2");
    EXPECT_EQ(key, "BOBKEY");
    // 256 | 0x80 is 384, the same number that the friends' status list shows for Bob.
    EXPECT_EQ(flags, 256 | 0x80);
    // The profile is handed over still escaped; a caller has to unescape it before parsing it as
    // XML.
    EXPECT_EQ(profile, XmlEscape("<profile about=\"Bob&apos;s\" fullname=\"Bob Baker\" city=\"York\"/>"));
    // The profile argument travels encrypted: "NO_PROFILE" asks for none.
    profile = "NO_PROFILE";
    ASSERT_TRUE(link.GetNodeInfo("bob", ip, port, passive, status, key, flags, profile));
    EXPECT_EQ(profile, "");
    // In this record args leaves out the machine id that raw starts with, so args[7] is the ninth
    // parameter, P9, the profile. Index 1 picks the second of the two calls.
    EXPECT_EQ(Service().Records("GetNodeInfo")[1].args[7], "NO_PROFILE");

    // An unknown member: false, and the outputs keep their values.
    ip = "kept";
    EXPECT_FALSE(link.GetNodeInfo("nobody", ip, port, passive, status, key, flags, profile));
    EXPECT_EQ(ip, "kept");
    EXPECT_TRUE(Logged("Remote Discovery Error : Unknown user"));
}

TEST_F(DiscoveryTest, NodeInfoNumbersThatAreNotNumbers) {
    struct TCase {
        const char* port;
        const char* passive;
        const char* flags;
        int wantPort;
        bool wantPassive;
        int wantFlags;
    };
    // A port that is no number, is 0 or lies above 65535 becomes 80. Both "1" and "-1" mean
    // passive; "x", "0" and empty text do not. Flags may be negative, but "12z" is not read as 12,
    // and 99999999999 does not fit 32 bits, so both give 0.
    const TCase cases[] = {
        {"8081", "1", "384", 8081, true, 384},
        {"abc", "x", "12z", 80, false, 0},
        {"", "", "", 80, false, 0},
        {"70000", "-1", "-5", 80, true, -5},
        {"0", "0", "99999999999", 80, false, 0},
    };
    TDiscoveryLink link;
    for (const TCase& c : cases) {
        Service().Script(
            "GetNodeInfo",
            Answer("true", {{"P3", "1.1.1.1"}, {"P4", c.port}, {"P5", c.passive}, {"P8", c.flags}}));
        std::string ip, status, key, profile;
        // The outputs start with values that no row expects, passive as the opposite of the wanted
        // one, so a call that leaves an output unwritten fails the check.
        int port = -1, flags = -1;
        bool passive = !c.wantPassive;
        ASSERT_TRUE(link.GetNodeInfo("bob", ip, port, passive, status, key, flags, profile)) << c.port;
        EXPECT_EQ(port, c.wantPort) << c.port;
        EXPECT_EQ(passive, c.wantPassive) << c.passive;
        EXPECT_EQ(flags, c.wantFlags) << c.flags;
    }
}

TEST_F(DiscoveryTest, AttemptsAreRepeatedOnlyWhenTheyFail) {
    TDiscoveryLink link;
    std::string id;
    // Four failures and then a success use up exactly the five attempts. The upper-case address
    // still finds Bob.
    Service().FailFirst("IsMember", 4);
    EXPECT_TRUE(link.IsMember("BOB@example.org", id));
    EXPECT_EQ(id, "bob");
    EXPECT_EQ(Service().CallCount("IsMember"), 5);

    // Five failures leave no attempt over: the answer is false and the id from the earlier call is
    // cleared. Call counts run on through the test, so 5 + 5 gives 10.
    Service().FailFirst("IsMember", 5);
    EXPECT_FALSE(link.IsMember("bob@example.org", id));
    EXPECT_EQ(id, "");
    EXPECT_EQ(Service().CallCount("IsMember"), 10);
    EXPECT_TRUE(Logged("Exception in TDiscoveryLink.IsMember Stand-in failure of IsMember"));

    // An answer of false ends the loop at once.
    EXPECT_FALSE(link.IsMember("carol@example.org", id));
    EXPECT_EQ(Service().CallCount("IsMember"), 11);

    // The service is down: five attempts, then false.
    const int before = DiscoveryRequests();
    standin.SetMode(TStandin::TMode::Down, TStandin::kDiscoveryPath);
    EXPECT_FALSE(link.AcceptInvitation("INV1"));
    EXPECT_EQ(DiscoveryRequests() - before, 5);
}

TEST_F(DiscoveryTest, NothingIsSentWithoutAConnectionOrAServiceKey) {
    SetDiscoveryConnectionCheck(NoConnection);
    TDiscoveryLink link;
    std::string text = "FETCH", six, seven, id;
    EXPECT_FALSE(link.Login("1.2.3.4", "", 80, false));
    EXPECT_FALSE(link.PollDiscovery("", "", "", true, text, six, seven));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(link.IsMember("bob@example.org", id));
    EXPECT_FALSE(link.SendOfflineMessage("bob", "hello"));
    link.LogOff();
    EXPECT_EQ(DiscoveryRequests(), 0);
    // One line for each of the five operations above: Login, PollDiscovery, IsMember,
    // SendOfflineMessage and LogOff. None of them got as far as asking for the key.
    EXPECT_EQ(Occurrences(discoverytest::Log(), "Discovery Internet Connection Failed - Exiting"), 5);

    // No key from the service: false, and the next operation asks again.
    SetDiscoveryConnectionCheck(nullptr);
    Service().Script("GetKey", Answer("", {}, "No key today"));
    Service().Script("GetKey", Answer(""));
    standin.SetMode(TStandin::TMode::Raw, TStandin::kDiscoveryPath, 0,
                    BuildSoapResponse(kDiscoveryService, "GetKey", true, TSoapValue::Text(""),
                                      {{"Err", TSoapValue::Text("No key today"), true}}));
    EXPECT_FALSE(link.IsMember("bob@example.org", id));
    EXPECT_TRUE(Logged("Remote Discovery Error : No key today"));
    standin.ClearModes();
    EXPECT_TRUE(link.IsMember("bob@example.org", id));
    EXPECT_EQ(link.ServerKey(), vectors::kPublic512);
}

TEST_F(DiscoveryTest, UnreadableAnswersAreFailures) {
    TDiscoveryLink link;
    std::string id = "before";
    // A var parameter that is not a cipher text of the keys.
    Service().Script("IsMember", Answer("true", {{"P3", "!AAAA!!"}}, "", true));
    EXPECT_FALSE(link.IsMember("bob@example.org", id));
    EXPECT_EQ(id, "");
    EXPECT_TRUE(Logged("Exception in TDiscoveryLink.IsMember"));

    // An answer that lacks a var parameter is a failed attempt, five times over.
    standin.SetMode(TStandin::TMode::Raw, TStandin::kDiscoveryPath, 0,
                    BuildSoapResponse(kDiscoveryService, "IsMember", true, TSoapValue::Boolean(true),
                                      {{"Err", TSoapValue::Text(""), true}}));
    const int before = DiscoveryRequests();
    EXPECT_FALSE(link.IsMember("bob@example.org", id));
    EXPECT_EQ(DiscoveryRequests() - before, 5);
    standin.ClearModes();

    // A service key that is not a key: the log-in raises.
    Service().Script("GetKey", Answer("not a key"));
    // A fresh link is needed, because the first one already holds a good key and would not ask for
    // another. Callers of Login have to expect an exception here, not just false.
    TDiscoveryLink badKey;
    EXPECT_THROW(badKey.Login("1.2.3.4", "", 80, false), Exception);
    EXPECT_TRUE(Logged("Exception in TDiscoveryLink.Login "));
}

TEST_F(DiscoveryTest, MessagesAndTheirKinds) {
    TDiscoveryLink link;
    const char* kinds[] = {"html", "plain", "email", "empty"};
    // The kind is a number from 0 to 3 that travels as its word, so the order of this list is part
    // of the check.
    for (std::uint8_t kind = 0; kind < 4; ++kind)
        EXPECT_TRUE(link.SendMessage("bob", kind, "text", "MARK"));
    const auto records = Service().Records("SendMessage");
    ASSERT_EQ(records.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i)
        EXPECT_EQ(records[i].args, (std::vector<std::string>{"bob", kinds[i], "text", "MARK"}));
    // Kind 4 has no word: the call returns false before anything is sent, and the count stays at
    // 4.
    EXPECT_FALSE(link.SendMessage("bob", 4, "text", "MARK"));
    EXPECT_EQ(Service().CallCount("SendMessage"), 4);

    ASSERT_TRUE(link.SendOfflineMessage("bob", "Fish & <chips>"));
    const auto offline = Service().Records("SendMessage").back();
    // An offline message is a "plain" message whose text is XML-escaped and whose last argument is
    // the fixed marker. The four messages above went out with their text as given.
    EXPECT_EQ(offline.args,
              (std::vector<std::string>{"bob", "plain", "Fish &amp; &lt;chips&gt;", "OFFLINE_MESSAGE"}));
    // Bob fetches it with his next poll.
    LogOnBob("10.0.0.7", 6000, "");
    std::string p5 = BobEnc("FETCH"), p6, p7, err;
    ASSERT_TRUE(AsBob()->PollDiscovery(discoverytest::kBobMachine, BobEnc(""), BobEnc(""), BobEnc(""), p5, p6,
                                       p7, err));
    IXmlRecordPtr messages = TXmlDatabase::Create(BobDec(p5));
    // Four messages from the loop and the offline one. XPath counts from 1, so last() picks the
    // newest, whose subject is still escaped and has to be unescaped for the comparison.
    EXPECT_EQ(messages->GetRecordset("message")->Count(), 5);
    IXmlRecordPtr last = messages->Find("message[last()]");
    EXPECT_EQ(last->GetString("@type"), "USR");
    EXPECT_EQ(last->GetString("header/from/address"), "alice");
    EXPECT_EQ(XmlUnescape(last->GetString("content/subject")), "Fish & <chips>");
    EXPECT_EQ(last->GetString("content/body"), "OFFLINE_MESSAGE");

    EXPECT_FALSE(link.SendMessage("nobody", 1, "text", ""));
}

TEST_F(DiscoveryTest, InvitationsBetweenTwoMembers) {
    TDiscoveryLink link;
    std::string answer;
    ASSERT_TRUE(link.CreateInvitation("bob@example.org", "Alice", "Able", "Join me", answer));
    const auto invitations = Service().Invitations();
    ASSERT_EQ(invitations.size(), 1u);
    EXPECT_EQ(answer, invitations[0].Id);
    EXPECT_EQ(invitations[0].Invitee, "bob");
    ASSERT_EQ(Service().PendingMessages("bob").size(), 1u);
    IXmlRecordPtr invitation = TXmlDatabase::Create(Service().PendingMessages("bob")[0]);
    EXPECT_EQ(invitation->GetString("@type"), "INV_INT");
    EXPECT_EQ(invitation->GetString("header/meta/invitation/guid"), answer);

    // Only the invitee answers an invitation.
    EXPECT_FALSE(link.AcceptInvitation(answer));
    std::string err;
    EXPECT_TRUE(AsBob()->RejectInvitation(discoverytest::kBobMachine, BobEnc(answer), err));
    EXPECT_EQ(Service().Invitations()[0].State, "rejected");
    ASSERT_EQ(Service().PendingMessages("alice").size(), 1u);
    EXPECT_NE(Service().PendingMessages("alice")[0].find("INV_INT_REJECT"), std::string::npos);

    // Bob invites Alice, and she accepts.
    std::string p6;
    ASSERT_TRUE(AsBob()->CreateInvitation(discoverytest::kBobMachine, BobEnc("alice"), BobEnc(""), BobEnc(""),
                                          BobEnc("Hello"), p6, err));
    EXPECT_TRUE(link.AcceptInvitation(BobDec(p6)));
    // An accepted invitation cannot be rejected afterwards; its state stays "accepted".
    EXPECT_FALSE(link.RejectInvitation(BobDec(p6)));
    EXPECT_EQ(Service().Invitations()[1].State, "accepted");
}

TEST_F(DiscoveryTest, StatusOfFriends) {
    LogOnBob("10.0.0.7", 6000, "Coding");
    TDiscoveryLink link;
    std::string status;
    // The request has three blocks divided by "|", each with one line per contact: the ids, then
    // "_0" for each, then an empty line for each. Carol is unknown and drops out of the answer.
    // After "^" comes one line per remaining id with address, port, status, key and flags; Alice
    // has not logged in, so her address and port are empty and her status is Offline.
    ASSERT_TRUE(link.GetStatus("bob\r\ncarol\r\nalice\r\n|_0\r\n_0\r\n_0\r\n|\r\n\r\n\r\n", status));
    EXPECT_EQ(status, "bob\r\nalice\r\n^10.0.0.7|6000|Coding|BOBKEY|384|\r\n||Offline|" +
                          std::string(vectors::kPublic512) + "|0|\r\n");
    // The status is set whatever the service answers.
    Service().Script("GetContactStatus", Answer("false", {{"P3", "a&pipe;b"}}));
    EXPECT_FALSE(link.GetStatus("bob", status));
    // The escaped separator is turned back into "|" even though the call returned false.
    EXPECT_EQ(status, "a|b");
}

TEST_F(DiscoveryTest, UserSearchReadsFullGroupsOfSixLines) {
    TDiscoveryLink link;
    std::vector<TUserSearchResult> results;
    TUserSearch byMail;
    byMail.Email = "bob@example.org";
    ASSERT_TRUE(link.UserSearch(byMail, results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].UserId, "bob");
    EXPECT_EQ(results[0].Forename, "Bob");
    EXPECT_EQ(results[0].Surname, "Baker");
    EXPECT_EQ(results[0].City, "York");
    EXPECT_EQ(results[0].About, "Bob's");
    EXPECT_EQ(results[0].FullName, "Bob Baker");
    const auto search = Service().Records("UserSearch");
    EXPECT_EQ(search[0].raw[6], ""); // P7 travels empty, not encrypted
    EXPECT_EQ(search[0].args[0], "bob@example.org");

    // Eleven lines: one result; the rest is ignored.
    const std::string picture = EncodeData("PNGBYTES");
    const std::string profile =
        XmlEscape("<profile image=\"" + picture + "\" nickname=\"Z\" friends=\"a|b\"/>");
    // A person takes six lines: id, forename, surname, city, country and profile. The five lines
    // from x to v fall one short of a second group. The picture travels encoded inside the profile
    // and comes back as its bytes.
    Service().Script("UserSearch",
                     Answer("true", {{"P8", "zed\nZed\nZulu\nParis\nFR\n" + profile + "\nx\ny\nz\nw\nv"}}));
    results.clear();
    TUserSearch byName;
    byName.Forename = "zed";
    ASSERT_TRUE(link.UserSearch(byName, results));
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].UserId, "zed");
    EXPECT_EQ(results[0].Country, "FR");
    EXPECT_EQ(results[0].Picture, "PNGBYTES");
    EXPECT_EQ(results[0].Nickname, "Z");
    EXPECT_EQ(results[0].Friends, "a|b");

    // Nobody found.
    results.clear();
    byName.Forename = "nobody";
    EXPECT_FALSE(link.UserSearch(byName, results));
    EXPECT_TRUE(results.empty());
}

TEST_F(DiscoveryTest, UserProfileOfAMember) {
    TDiscoveryLink link;
    TUserSearchResult result;
    // Filled in beforehand to show that the call resets the whole record: the id and forename come
    // back empty, and only what the profile holds is set.
    result.UserId = "bob";
    result.Forename = "Bob";
    result.Surname = "Baker";
    ASSERT_TRUE(link.GetUserProfile("bob", result));
    EXPECT_EQ(result.UserId, "");
    EXPECT_EQ(result.Forename, "");
    EXPECT_EQ(result.About, "Bob's");
    EXPECT_EQ(result.City, "York");
    EXPECT_EQ(result.FullName, "Bob Baker");
    const auto records = Service().Records("GetNodeInfo");
    ASSERT_EQ(records.size(), 1u);
    for (std::size_t i = 2; i < 9; ++i)
        EXPECT_EQ(records[0].raw[i], "") << i; // P3-P9 travel empty

    // A profile that is not XML is an unreadable answer.
    Service().Script("GetNodeInfo", Answer("true", {{"P9", "&lt;profile"}}));
    EXPECT_FALSE(link.GetUserProfile("bob", result));
    EXPECT_FALSE(link.GetUserProfile("nobody", result));
}

TEST(DiscoveryAnswer, Readers) {
    using namespace discoveryanswer;
    // A "\r\n" pair, a lone "\n" and a lone "\r" each end one line, and a break at the very end
    // adds no empty line.
    EXPECT_EQ(SplitLines("a\r\nb\nc\rd\r\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // Empty lines in the middle are kept, since search answers are read by position and a dropped
    // line would shift every field after it.
    EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
    EXPECT_TRUE(SplitLines("").empty());
    // A plus sign is accepted, but a leading space is not. 2147483648 is one more than a 32-bit
    // integer holds, so the given default comes back.
    EXPECT_EQ(ToNumber("+12", 0), 12);
    EXPECT_EQ(ToNumber(" 12", 7), 7);
    EXPECT_EQ(ToNumber("2147483648", 7), 7);
    EXPECT_EQ(ToPort("65535"), 65535);
    EXPECT_EQ(ToPort("65536"), 80);

    std::vector<TUserSearchResult> results;
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "id\nf\ns\nc\nk\n\n";
    ReadSearchAnswer(many, results, 3);
    EXPECT_EQ(results.size(), 3u);

    TUserSearchResult result;
    // Empty text and XML without a profile element give false, while broken XML throws, so callers
    // have to handle both outcomes.
    EXPECT_FALSE(ReadProfile("", true, result));
    EXPECT_FALSE(ReadProfile("<other/>", true, result));
    EXPECT_THROW(ReadProfile("<profile", true, result), EXML);
    // The profile is found below another element too. A picture that cannot be decoded is left
    // empty and does not cost the other fields.
    ASSERT_TRUE(ReadProfile("<x><profile image=\"!bad\" about=\"A\"/></x>", false, result));
    EXPECT_EQ(result.Picture, "");
    EXPECT_EQ(result.About, "A");
}

TEST_F(DiscoveryTest, TheConnectionCheckComesFirst) {
    TDiscoveryLink link;
    std::string id;
    ASSERT_TRUE(link.IsMember("bob", id));
    const int checks = standin.ConnectCheck().Calls();
    EXPECT_GE(checks, 1);

    // The connect-test address does not answer: no call reaches the discovery service.
    standin.SetMode(TStandin::TMode::Down, TStandin::kConnectTestPath);
    const int before = DiscoveryRequests();
    // The same call succeeded a moment ago, so the connection is tested again for each operation
    // and an earlier success is not relied on.
    EXPECT_FALSE(link.IsMember("bob", id));
    EXPECT_EQ(id, "");
    EXPECT_EQ(DiscoveryRequests(), before);
    EXPECT_TRUE(Logged("Discovery Internet Connection Failed - Exiting"));
}

TEST_F(DiscoveryTest, UsageAnswersAreReadWithCare) {
    struct TCase {
        const char* used;
        const char* allowance;
        const char* serverTime;
        std::int32_t wantRemaining;
        std::int32_t wantAllowance;
        bool timeKept;
    };
    // Remaining is allowance less used, with unreadable numbers taken as 0. Row three gives
    // 2147483647 + 2147483648 = 4294967295, which stops at INT32_MAX; row four gives the negative
    // of that and stops at INT32_MIN. A date without a time is accepted, but 31 February, a date
    // of zeros and plain text leave the server time as it was.
    const TCase cases[] = {
        {"250", "1000", "01/02/2025 10:00:00", 750, 1000, false},
        {"x", "1000", "00/00/0000", 1000, 1000, true},
        {"-2147483648", "2147483647", "31/02/2025 10:00:00", INT32_MAX, INT32_MAX, true},
        {"2147483647", "-2147483648", "01/02/2025", INT32_MIN, INT32_MIN, false},
        {"", "lots", "garbage", 0, 0, true},
    };
    for (const TCase& c : cases) {
        // A known value set before each log-in, since a readable answer overwrites it. Finding
        // exactly 1234.5 afterwards means that the time was not touched.
        TTransportSettings::SetServerTime(1234.5);
        Service().SetUsage(c.used, c.allowance, c.serverTime);
        TDiscoveryLink link;
        ASSERT_TRUE(link.Login("10.1.2.3", "", 8080, false)) << c.used;
        EXPECT_EQ(Lockbox().GetDataRemaining(), c.wantRemaining) << c.used;
        EXPECT_EQ(TTransportSettings::GetDataAllowance(), c.wantAllowance) << c.used;
        EXPECT_EQ(TTransportSettings::GetServerTime() == 1234.5, c.timeKept) << c.serverTime;
    }
    // Each log-in made one attempt: a bad usage answer does not repeat the log-in.
    EXPECT_EQ(Service().CallCount("Login"), 5);
}
