/*
 * Runs the process-wide message manager against real files: the tests write message XML into the
 * folders of the message kinds, then read, list, archive, delete or pop up the messages by id, the
 * id being the file name without .xml. Pop-up requests and user-message events come back through
 * two callbacks that the fixture installs and that append to its vectors, so one call can be
 * checked for both. The manager outlives a single test, so the fixture drops it before and after
 * each one, and the callbacks have to be installed after the first drop.
 */
#include "chat/messagemanager.h"

#include "common/base/pathinfo.h"
#include "common/db/userinfo.h"
#include "common/settings/usersettings.h"
#include "common/xml/xmlrecord.h"
#include "platform/files.h"
#include "sharing/profiletable.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The defaults make a plain user message, so a test sets just the fields it is about. A value
// holding & or < must already carry its entities, unless the test wants a malformed file.
struct TMessageFields {
    std::string type = "USR";
    std::string from = "ann";
    std::string fromName = "Ann Smith";
    std::string created = "2026-12-12 10:00:00";
    std::string subject = "Hello";
    std::string body = "How are you?";
};

// A message element as the discovery service delivers it; subject and body go in as given (raw).
std::string MessageXml(const TMessageFields& f) {
    // The recipient and the invitation block are fixed, so every message built here carries the
    // guid {INV-1}, whatever its kind; the pop-up test counts on that for all its rows.
    return "<message type=\"" + f.type +
           "\"><header><to><name>Me Myself</name><address>me</address></to><from><name>" + f.fromName +
           "</name><address>" + f.from + "</address></from><created>" + f.created +
           "</created><meta><invitation><guid>{INV-1}</guid><type>2</type></invitation></meta></header>"
           "<content type=\"text/plain\"><subject>" +
           f.subject + "</subject><body>" + f.body + "</body></content></message>";
}

// The kind picks the folder and nothing checks that the name or the XML type agrees with it, which
// lets a test put a file where it does not belong.
std::string Write(int kind, const std::string& name, const std::string& content) {
    const std::string path = MessageKindFolder(kind) + "/" + name;
    platform::AtomicWriteFile(path, content);
    return path;
}

// Walks the container in its own order, so comparing the result also checks the sorting. The
// container takes a non-const reference because First and Next move its position; null ends the
// walk, at once if it is empty.
std::vector<std::string> Ids(TMessageContainer& c) {
    std::vector<std::string> ids;
    for (TUserMessage* m = c.First(); m != nullptr; m = c.Next())
        ids.push_back(m->Id);
    return ids;
}

// Gives each test a fresh manager and records what it raises. Tests that look at one call at a
// time clear the two vectors themselves.
class MessageManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testsupport::MarkInstalled();
        SetLocalUserId({"me"});
        // Must come before the callbacks are set: they belong to the instance, and a reset
        // afterwards would lose them.
        ResetMessageManager();
        MessageManagerInstance().SetPopupQueue([this](const TPopupRequest& r) { popups.push_back(r); });
        MessageManagerInstance().SetOnUserMessage(
            [this](TMessageManager&, int subtype, const std::string& id) {
                events.emplace_back(subtype, id);
            });
    }
    void TearDown() override {
        // The pop-up test ends with the idle flag set, and a failed ASSERT can leave a test early,
        // so the flag is cleared here and not in the test; otherwise later tests would miss their
        // user pop-ups.
        TUserSettings::SetIdle(false);
        TUserSettings::Close();
        // The callbacks hold a pointer to this fixture, so the manager that owns them has to go
        // before the fixture does.
        ResetMessageManager();
    }
    std::vector<TPopupRequest> popups;
    std::vector<std::pair<int, std::string>> events;
};

TEST_F(MessageManagerTest, AMessageIsReadFieldByField) {
    TMessageFields f;
    f.type = "MKT";
    Write(mkMarketing, "MKT_4600001.xml", MessageXml(f));
    auto m = MessageManagerInstance().GetUserMessage("MKT_4600001", false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->RecipientName, "Me Myself");
    EXPECT_EQ(m->RecipientAddress, "me");
    EXPECT_EQ(m->SenderName, "Ann Smith");
    EXPECT_EQ(m->SenderAddress, "ann");
    EXPECT_EQ(m->Kind, mkMarketing);
    EXPECT_EQ(m->Created, "2026-12-12 10:00:00");
    EXPECT_EQ(m->ContentType, "text/plain");
    EXPECT_EQ(m->InvitationGuid, "{INV-1}");
    EXPECT_EQ(m->InvitationType, "2");
    EXPECT_EQ(m->Id, "MKT_4600001");
    EXPECT_EQ(m->Subject, "Hello");
    EXPECT_EQ(m->Body, "How are you?");
    EXPECT_EQ(m->Subtype, msPlain);
    EXPECT_EQ(m->DisplayName, "ann"); // no profile: the address
    EXPECT_FALSE(m->Archived);

    // The sender's profile nickname names the sender once there is one.
    {
        // The table object lives just for this block, so the read below has to find the nickname
        // without it.
        TProfileTable profiles;
        profiles.AddRecord("ann", "", "", "", "", "", "Annie", "{A}", false);
    }
    // The file has not changed since the first read; the name is looked up again when the message
    // is read. A missing id gives an empty pointer, not an exception, even when archived messages
    // may be used.
    EXPECT_EQ(MessageManagerInstance().GetUserMessage("MKT_4600001", false)->DisplayName, "Annie");
    EXPECT_FALSE(MessageManagerInstance().GetUserMessage("MKT_4600002", true));
}

// For NEW_FILES_SHARED the stored subject is a count and the names, parted by ^:
// 3^a.txt^b.doc^c.jpg gives a subject with the number 3, and the names go to the body and to
// SharedFiles, parted by CR LF. Seven names show the limit: the body stops after five, SharedFiles
// keeps all seven. For OFFLINE_MESSAGE the stored subject is the text itself; it becomes the body
// whole and the subject cut to 100 characters plus three dots.
TEST_F(MessageManagerTest, UserMessageMarkersShapeSubjectAndBody) {
    const std::string hundred(100, 'x');
    // Each \xC3\xBC is one character of two bytes in UTF-8, so this is 103 bytes. A cut at 100
    // bytes would split the first pair; the cut by characters keeps the 99 letters and one whole
    // pair.
    const std::string umlauts101 = std::string(99, 'a') + "\xC3\xBC\xC3\xBC"; // 101 characters
    // Texts are unescaped twice: &amp;amp; in the file is &amp; after the XML parser and & after
    // the manager's own step. The row with a trailing blank after the marker shows that a near
    // match is treated as plain text.
    const struct {
        const char* name;
        std::string subject;
        std::string body;
        std::string wantSubject;
        std::string wantBody;
        int wantSubtype;
        std::string wantFiles;
    } cases[] = {
        {"one file", "1^a.txt", "NEW_FILES_SHARED", "Has shared 1 new file(s) with you.",
         "File shared : \r\na.txt", msNewFilesShared, "a.txt"},
        {"three files", "3^a.txt^b.doc^c.jpg", "NEW_FILES_SHARED", "Has shared 3 new file(s) with you.",
         "Files shared : \r\na.txt\r\nb.doc\r\nc.jpg", msNewFilesShared, "a.txt\r\nb.doc\r\nc.jpg"},
        {"seven files", "7^1^2^3^4^5^6^7", "NEW_FILES_SHARED", "Has shared 7 new file(s) with you.",
         "Files shared with you include : \r\n1\r\n2\r\n3\r\n4\r\n5", msNewFilesShared,
         "1\r\n2\r\n3\r\n4\r\n5\r\n6\r\n7"},
        {"escaped names", "1^Tom &amp;amp; Jerry.avi", "NEW_FILES_SHARED",
         "Has shared 1 new file(s) with you.", "File shared : \r\nTom & Jerry.avi", msNewFilesShared,
         "Tom & Jerry.avi"},
        {"offline 100", hundred, "OFFLINE_MESSAGE", hundred, hundred, msOfflineMessage, ""},
        {"offline 101", hundred + "y", "OFFLINE_MESSAGE", hundred + "...", hundred + "y", msOfflineMessage,
         ""},
        {"offline cut on a character", umlauts101, "OFFLINE_MESSAGE", std::string(99, 'a') + "\xC3\xBC...",
         umlauts101, msOfflineMessage, ""},
        {"offline escaped", "a &amp;lt; b", "OFFLINE_MESSAGE", "a < b", "a < b", msOfflineMessage, ""},
        {"plain", "Hi &amp;amp; bye", "text", "Hi & bye", "text", msPlain, ""},
        {"marker compared whole", "s", "NEW_FILES_SHARED ", "s", "NEW_FILES_SHARED ", msPlain, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        TMessageFields f;
        f.subject = c.subject;
        f.body = c.body;
        // A new id for each row keeps the rows from overwriting each other's files.
        const std::string id = "USR_" + std::to_string(++n);
        Write(mkUser, id + ".xml", MessageXml(f));
        auto m = MessageManagerInstance().GetUserMessage(id, false);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->Subject, c.wantSubject) << c.name;
        EXPECT_EQ(m->Body, c.wantBody) << c.name;
        EXPECT_EQ(m->Subtype, c.wantSubtype) << c.name;
        EXPECT_EQ(m->SharedFiles, c.wantFiles) << c.name;
    }
}

TEST_F(MessageManagerTest, AnUnescapedSubjectIsRepairedAndAHopelessFileIsSkipped) {
    TMessageFields f;
    f.type = "SYS";
    // Both the bare & and the bare < make the XML malformed, yet the subject has to come back
    // character for character.
    f.subject = "Tom & Jerry <3";
    Write(mkSystem, "SYS_1.xml", MessageXml(f));
    auto m = MessageManagerInstance().GetUserMessage("SYS_1", false);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Subject, "Tom & Jerry <3");

    // Broken elsewhere than in the subject: no repair helps.
    f.subject = "fine";
    f.body = "a & b";
    Write(mkSystem, "SYS_2.xml", MessageXml(f));
    // Reading one message by id passes the parse error on to the caller; listing, below, skips
    // such a file instead.
    EXPECT_THROW(MessageManagerInstance().GetUserMessage("SYS_2", false), EXML);
    Write(mkSystem, "SYS_3.xml",
          "<!DOCTYPE m [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><message>&x;</message>");
    // The length is given because the text starts with a zero byte; without it the string would be
    // empty and this would repeat the empty-file case.
    Write(mkSystem, "SYS_4.xml", std::string("\0\xff\xfe<", 4));
    Write(mkSystem, "SYS_5.xml", ""); // empty: no message
    Write(mkSystem, "SYS_6.xml", MessageXml(TMessageFields{}));

    TMessageContainer c;
    // Of the six files two remain: SYS_1 through the subject repair and SYS_6, which is well
    // formed. SYS_6 has the XML type USR and is still listed, so that attribute does not decide.
    MessageManagerInstance().ListMessages(mkSystem, c, false, -1, false);
    EXPECT_EQ(Ids(c), (std::vector<std::string>{"SYS_1", "SYS_6"}));
    EXPECT_EQ(c.Folder(), PathInfo().GetSystemMessagePath());

    // The pop-ups of several ids go on past one that fails.
    f.type = "MKT";
    f.body = "ok";
    Write(mkMarketing, "MKT_1.xml", MessageXml(f));
    Write(mkMarketing, "MKT_2.xml", "<message><content><body>a & b</body></content></message>");
    Write(mkMarketing, "MKT_3.xml", MessageXml(f));
    // The id list is split at CR LF; the empty entry in the middle and the one after the last
    // separator raise nothing.
    MessageManagerInstance().ShowMessagePopups("MKT_1\r\nMKT_2\r\n\r\nMKT_3\r\n");
    ASSERT_EQ(popups.size(), 2u);
    EXPECT_EQ(popups[0].MessageId, "MKT_1");
    EXPECT_EQ(popups[1].MessageId, "MKT_3");
}

TEST_F(MessageManagerTest, ListingFiltersByKindArchiveAndSubtype) {
    TMessageFields plain;
    TMessageFields files;
    files.subject = "1^a.txt";
    files.body = "NEW_FILES_SHARED";
    TMessageFields offline;
    offline.subject = "see you";
    offline.body = "OFFLINE_MESSAGE";
    // Written out of order on purpose, so the sorted result below cannot come from the order of
    // creation.
    Write(mkUser, "USR_3.xml", MessageXml(offline));
    Write(mkUser, "USR_1.xml", MessageXml(plain));
    Write(mkUser, "USR_2.xml", MessageXml(files));
    Write(mkUser, "Archived_USR_0.xml", MessageXml(plain));
    Write(mkUser, "SYS_9.xml", MessageXml(plain)); // not of this kind's prefix
    Write(mkUser, "USR_7.txt", MessageXml(plain));
    // A folder whose name looks like a message file must not be taken for one.
    fs::create_directory(MessageKindFolder(mkUser) + "/USR_8.xml");

    // The ids are copied out because the container and its messages end with the call; a star
    // marks the archived ones.
    auto list = [](bool archived, int subtype, bool headersOnly = false) {
        TMessageContainer c;
        MessageManagerInstance().ListMessages(mkUser, c, archived, subtype, headersOnly);
        std::vector<std::string> ids;
        for (TUserMessage* m = c.First(); m != nullptr; m = c.Next())
            ids.push_back(m->Id + (m->Archived ? "*" : ""));
        return ids;
    };
    // A subtype of -1 means no filter.
    EXPECT_EQ(list(false, -1), (std::vector<std::string>{"USR_1", "USR_2", "USR_3"}));
    // By plain name order Archived_USR_0 would stand before USR_1; the archived messages are
    // expected after the current ones.
    EXPECT_EQ(list(true, -1), (std::vector<std::string>{"USR_1", "USR_2", "USR_3", "Archived_USR_0*"}));
    EXPECT_EQ(list(true, msPlain), (std::vector<std::string>{"USR_1", "Archived_USR_0*"}));
    EXPECT_EQ(list(false, msNewFilesShared), (std::vector<std::string>{"USR_2"}));
    EXPECT_EQ(list(false, msOfflineMessage), (std::vector<std::string>{"USR_3"}));

    TMessageContainer headers;
    // With headers alone, sender, date, id and display name are filled, while the subject stays
    // empty; a caller that needs the text must read the message in full.
    MessageManagerInstance().ListMessages(mkUser, headers, false, -1, true);
    ASSERT_EQ(headers.Count(), 3);
    TUserMessage* h = headers.Item(0);
    EXPECT_EQ(h->SenderAddress, "ann");
    EXPECT_EQ(h->Created, "2026-12-12 10:00:00");
    EXPECT_EQ(h->Id, "USR_1");
    EXPECT_EQ(h->Subject, "");
    EXPECT_EQ(h->DisplayName, "ann");

    TMessageContainer none;
    // An unknown kind gives an empty container and no exception, and stepping through it yields
    // null from the start.
    MessageManagerInstance().ListMessages(7, none, true, -1, false);
    EXPECT_EQ(none.Count(), 0);
    EXPECT_EQ(none.First(), nullptr);
    EXPECT_EQ(none.Next(), nullptr);
}

TEST_F(MessageManagerTest, InvitationAnswersAreListedUnderTheirOwnKinds) {
    TMessageFields f;
    // All four files go to the invitation folder with the XML type USR, so just the id prefix can
    // tell the kinds apart. INV_INT_ACCEPT_2 also starts with INV_INT_, so the longer prefixes
    // have to win over the plain invitation.
    for (const char* name : {"INV_INT_1", "INV_INT_ACCEPT_2", "INV_INT_REJECT_3", "INV_EXT_ACCEPT_4"})
        Write(mkInvitation, std::string(name) + ".xml", MessageXml(f));
    const struct {
        int kind;
        std::vector<std::string> ids;
    } cases[] = {{mkInvitation, {"INV_INT_1"}},
                 {mkInvitationAccepted, {"INV_INT_ACCEPT_2"}},
                 {mkInvitationRejected, {"INV_INT_REJECT_3"}},
                 {mkExternalAccepted, {"INV_EXT_ACCEPT_4"}}};
    for (const auto& c : cases) {
        TMessageContainer container;
        MessageManagerInstance().ListMessages(c.kind, container, false, -1, false);
        EXPECT_EQ(Ids(container), c.ids) << c.kind;
        if (container.Count() == 1) {
            EXPECT_EQ(container.Item(0)->Kind, c.kind);
        }
    }
    EXPECT_EQ(MessageKindOfId("INV_INT_ACCEPT_2"), mkInvitationAccepted);
    // The Archived_ prefix is passed over before the kind is matched; an id that fits no prefix
    // gives -1.
    EXPECT_EQ(MessageKindOfId("Archived_INV_EXT_ACCEPT_4"), mkExternalAccepted);
    EXPECT_EQ(MessageKindOfId("INV_INT_1"), mkInvitation);
    EXPECT_EQ(MessageKindOfId("NOTHING_1"), -1);
}

TEST_F(MessageManagerTest, ArchivingMovesTheFileWhole) {
    TMessageFields f;
    f.type = "INV_EXT_ACCEPT";
    // A parse and rewrite would probably lose what follows the root element; comparing the whole
    // content proves that the file is moved as it is.
    const std::string content = MessageXml(f) + "\n<!-- kept -->\n";
    const std::string folder = PathInfo().GetInvitationMessagePath();
    Write(mkExternalAccepted, "INV_EXT_ACCEPT_5.xml", content);
    TMessageManager& mm = MessageManagerInstance();

    mm.ArchiveMessage("INV_EXT_ACCEPT_5");
    EXPECT_FALSE(fs::exists(folder + "/INV_EXT_ACCEPT_5.xml"));
    std::string archived;
    ASSERT_TRUE(platform::ReadWholeFile(folder + "/Archived_INV_EXT_ACCEPT_5.xml", archived));
    EXPECT_EQ(archived, content);

    // The flag decides whether a current id may fall back to its archived file. With false it
    // finds nothing; with true the message comes back under its archived id. An id that already
    // has the prefix is found either way.
    EXPECT_FALSE(mm.GetUserMessage("INV_EXT_ACCEPT_5", false));
    auto m = mm.GetUserMessage("INV_EXT_ACCEPT_5", true);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->Archived);
    EXPECT_EQ(m->Id, "Archived_INV_EXT_ACCEPT_5");
    m = mm.GetUserMessage("Archived_INV_EXT_ACCEPT_5", false);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->Archived);

    // Archiving the archived id again would hide it from every listing: nothing happens.
    mm.ArchiveMessage("Archived_INV_EXT_ACCEPT_5");
    EXPECT_TRUE(fs::exists(folder + "/Archived_INV_EXT_ACCEPT_5.xml"));
    mm.ArchiveMessage("INV_EXT_ACCEPT_404"); // missing: nothing

    // Deleting has no such fallback: the plain id leaves the archived file alone, and just the
    // full archived id removes it.
    mm.DeleteMessage("INV_EXT_ACCEPT_5"); // gone already: nothing
    EXPECT_TRUE(fs::exists(folder + "/Archived_INV_EXT_ACCEPT_5.xml"));
    mm.DeleteMessage("Archived_INV_EXT_ACCEPT_5");
    EXPECT_FALSE(fs::exists(folder + "/Archived_INV_EXT_ACCEPT_5.xml"));
}

TEST_F(MessageManagerTest, IdsThatLeaveTheirFolderAreIgnored) {
    TMessageFields f;
    // Files a hostile id could reach: beside the user folder and in the profile folder.
    const std::string outside = PathInfo().GetProfilePath() + "/USR_x.xml";
    platform::AtomicWriteFile(outside, MessageXml(f));
    // The archived twin is there because a lookup with the archived flag also tries that name.
    platform::AtomicWriteFile(PathInfo().GetProfilePath() + "/Archived_USR_x.xml", MessageXml(f));
    TMessageManager& mm = MessageManagerInstance();
    // The list covers both kinds of slash, a path that goes down and up again, an empty id, a bare
    // prefix and an id with a zero byte, whose length is given so that the byte is kept. Each goes
    // through reading, archiving, deleting and the pop-up.
    for (const std::string& id :
         std::vector<std::string>{"../USR_x", "../Archived_USR_x", "USR_1/../../USR_x", "..\\USR_x", "",
                                  "USR", std::string("USR\0x", 5)}) {
        EXPECT_FALSE(mm.GetUserMessage(id, true)) << id;
        mm.ArchiveMessage(id);
        mm.DeleteMessage(id);
        mm.ShowMessagePopup(id);
    }
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(PathInfo().GetProfilePath() + "/Archived_USR_x.xml"));
    EXPECT_FALSE(fs::exists(PathInfo().GetProfilePath() + "/Archived_Archived_USR_x.xml"));
    EXPECT_TRUE(popups.empty());
    EXPECT_FALSE(IsSafeMessageId("a/b"));
    EXPECT_TRUE(IsSafeMessageId("USR_4612345678"));
}

TEST_F(MessageManagerTest, PopupsFollowTheKindTable) {
    TMessageFields f;
    f.subject = "Subj";
    f.body = "Body";
    // Each row pairs a stored message with the pop-up it must raise. The answers to invitations
    // replace subject and body with a fixed sentence, shared files show the subject alone and pass
    // the creation time in extra, and the user rows also raise an event. Markup is traced like
    // this: &lt;img src=x&gt; in the file is read as <img src=x> and escaped again for the pop-up.
    const struct {
        int kind;
        const char* id;
        std::string subject, body;
        int popupKind, messageType;
        std::string html, extra;
        bool event;
    } cases[] = {
        {mkInvitation, "INV_INT_1", "Subj", "Body", 1, 2, "<p>Subj</p><p>Body</p>", "", false},
        {mkInvitationAccepted, "INV_INT_ACCEPT_1", "Subj", "Body", 0, 5, "<p>Accepted Your Invitation</p>",
         "", false},
        {mkInvitationRejected, "INV_INT_REJECT_1", "Subj", "Body", 0, 4, "<p>Rejected Your Invitation</p>",
         "", false},
        {mkExternalAccepted, "INV_EXT_ACCEPT_1", "Subj", "Body", 0, 6, "<p>Accepted Your Invitation</p>", "",
         false},
        // The service's subject and body are shown as text, never as markup of the pop-up.
        {mkMarketing, "MKT_1", "Subj", "&lt;b&gt;Body&lt;/b&gt;", 0, 1,
         "<p>Subj</p><p>&lt;b&gt;Body&lt;/b&gt;</p>", "", false},
        {mkInvitation, "INV_INT_2", "&lt;img src=\"file:///dev/zero\"&gt;", "a &amp; b", 1, 2,
         "<p>&lt;img src=&quot;file:///dev/zero&quot;&gt;</p><p>a &amp; b</p>", "", false},
        {mkUser, "USR_1", "Subj", "Body", 0, 0, "<p>Subj</p><p>Body</p>", "", true},
        {mkUser, "USR_2", "2^a^b", "NEW_FILES_SHARED", 0, 7, "<p>Has shared 2 new file(s) with you.</p>",
         "2026-12-12 10:00:00", true},
        {mkUser, "USR_3", "call me", "OFFLINE_MESSAGE", 0, 8, "<p>call me</p>", "", true},
        // A friend's text is shown as text, not as markup of the pop-up.
        {mkUser, "USR_4", "&lt;img src=x&gt;", "OFFLINE_MESSAGE", 0, 8, "<p>&lt;img src=x&gt;</p>", "", true},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the counts below belong to this one call.
        popups.clear();
        events.clear();
        f.subject = c.subject;
        f.body = c.body;
        // The file holds the subject as the service stores it (the XML text escaped once).
        Write(c.kind, std::string(c.id) + ".xml", MessageXml(f));
        MessageManagerInstance().ShowMessagePopup(c.id);
        ASSERT_EQ(popups.size(), 1u) << c.id;
        const TPopupRequest& r = popups[0];
        EXPECT_EQ(r.Kind, c.popupKind) << c.id;
        EXPECT_EQ(r.MessageType, c.messageType) << c.id;
        EXPECT_EQ(r.Html, c.html) << c.id;
        EXPECT_EQ(r.Extra, c.extra) << c.id;
        EXPECT_EQ(r.UserId, "ann") << c.id;
        // The pop-up takes the sender's name from the message header, unlike DisplayName of a read
        // message, which is the address when there is no profile.
        EXPECT_EQ(r.DisplayName, "Ann Smith") << c.id;
        EXPECT_EQ(r.InvitationGuid, "{INV-1}") << c.id;
        EXPECT_EQ(r.MessageId, c.id) << c.id;
        ASSERT_EQ(events.size(), c.event ? 1u : 0u) << c.id;
        if (c.event) {
            // For user messages the event's subtype is the same number as the pop-up's message
            // type.
            EXPECT_EQ(events[0], (std::pair<int, std::string>{c.messageType, c.id}));
        }
    }

    // System messages raise none; archived ones are not shown; user messages wait while idle.
    popups.clear();
    events.clear();
    Write(mkSystem, "SYS_1.xml", MessageXml(f));
    MessageManagerInstance().ShowMessagePopup("SYS_1");
    MessageManagerInstance().ArchiveMessage("MKT_1");
    MessageManagerInstance().ShowMessagePopup("MKT_1");
    // USR_1 and USR_2 still exist from the table above, so their absence is due to the idle flag
    // alone. The flag holds back their events too, while the invitation answer still comes
    // through.
    TUserSettings::SetIdle(true);
    MessageManagerInstance().ShowMessagePopups("USR_1\r\nUSR_2\r\nINV_INT_ACCEPT_1");
    ASSERT_EQ(popups.size(), 1u);
    EXPECT_EQ(popups[0].MessageId, "INV_INT_ACCEPT_1");
    EXPECT_TRUE(events.empty());
}

TEST_F(MessageManagerTest, TheManagerIsMadeOnFirstUseAndResetForTests) {
    TMessageManager* first = &MessageManagerInstance();
    EXPECT_EQ(first, &MessageManagerInstance());
    ResetMessageManager();
    // The address is not compared with the first one, since a new object may be placed where the
    // old one was.
    TMessageManager& second = MessageManagerInstance();
    // A fresh manager has no pop-up queue: showing drops the pop-up.
    Write(mkMarketing, "MKT_1.xml", MessageXml(TMessageFields{}));
    second.ShowMessagePopup("MKT_1");
    EXPECT_TRUE(popups.empty());
}

} // namespace
