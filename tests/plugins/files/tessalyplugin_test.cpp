// The file-serving plug-in as quorvel meets it: the real libtessaly.so, listed in the registry,
// loaded by the plug-in host with dlopen, and driven with every one of its sixteen commands over
// real shared files in the test's home. The library keeps its own copy of the process-wide
// objects (paths, settings), made on first use; the host's end of each test runs the library's
// finalizer, which closes them, so the next test's load makes them anew in its own home.

#include "common/base/binarytext.h"
#include "common/base/debuglog.h"
#include "common/base/pathinfo.h"
#include "common/base/textutils.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlrecord.h"
#include "network/nodeinformation.h"
#include "network/quorvelcoreservices.h"
#include "network/registeredmessages.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/registry.h"
#include "plugins/files/fsfiletable.h"
#include "sharing/props/bmpcodec.h"
#include "tests/support/sharedb.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

namespace fs = std::filesystem;
using platform::Hive;
using platform::Registry;

namespace {

using testsupport::AddFileRow;
using testsupport::AddFolderRow;
using testsupport::AddGroup;
using testsupport::AddUser;
using testsupport::Grant;
using testsupport::JoinGroup;

// Takes the file events the plug-in raises (through the host's fan-out to servers that want events).
class TEventWatcher : public TComObject<IQuorvelServer> {
  public:
    HRESULT Get_ReceiverName(std::string& name) noexcept override {
        name = "Watcher";
        return S_OK;
    }
    // Succeeds but leaves handled false, so the watcher claims no command and the answers the
    // tests see come from the plug-in.
    HRESULT HandleCommand(std::int32_t, const TVariant&, const TVariant&, const TVariant&, const TVariant&,
                          const TVariant&, std::int32_t, const TVariant&, TVariant&,
                          WordBool& handled) noexcept override {
        handled = kWordFalse;
        return S_OK;
    }
    WordBool WantsMessage(const TVariant&) noexcept override { return kWordFalse; }
    // This answer is what brings the Notify calls; with false the list would stay empty and Last
    // would return an empty string.
    WordBool WantsEvents() noexcept override { return kWordTrue; }
    // Joins group, event number and data with commas, so a test compares one string. In these
    // tests group 1 carries 0 for an open, 1 for a close, 2 for a read and 3 for a write.
    HRESULT Notify(std::int32_t group, std::int32_t event, const TVariant& data) noexcept override {
        std::lock_guard guard(lock);
        events.push_back(std::to_string(group) + "," + std::to_string(event) + "," + data.ToString());
        return S_OK;
    }
    // Returns a copy made under the lock, and an empty string before the first event, where back()
    // would be undefined.
    std::string Last() {
        std::lock_guard guard(lock);
        return events.empty() ? std::string() : events.back();
    }
    // Tests take this number before a step and compare it afterwards to show that the step raised
    // no event.
    std::size_t Count() {
        std::lock_guard guard(lock);
        return events.size();
    }
    // Guards the list below; Notify, Last and Count each take it, and code that reads the list
    // directly must do so too.
    std::mutex lock;
    std::vector<std::string> events;
};

// Gives each test a fresh set of users, folders, files, grants and conversations, then loads the
// plug-in over them. Tests talk to it through Send and its wrappers Ok, Ok2 and Refused, which go
// by way of the host, and read the raised events from the watcher. The ids that SetUp stores are
// the row ids the request bodies name.
class TessalyPluginTest : public ::testing::Test {
  protected:
    // The order counts: the tables come before their rows, the rows and files before the grants
    // that name them, and the registry entry before LoadPlugins, which finds the library through
    // it.
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
        CreateUserTables();
        CreateFileTables();
        CreateSecurityTables();
        CreateConversationTables();
        TTransportSettings::SetUserId("me");
        base = testsupport::TestHome() + "/shares";

        // The second argument marks a friend who may push files into the drop box: ann may, bob
        // may not, and the FSUcp and FSCdf tests rest on that difference.
        ann = AddUser("ann", true);
        bob = AddUser("bob", false);
        family = AddGroup("Family");
        JoinGroup(family, ann);

        // Music and Private lie side by side under folder 1, but Private gets no grant, so a
        // listing that shows both has skipped the grant check.
        music = AddFolder(base + "/Music", 1);
        hidden = AddFolder(base + "/Private", 1);
        sub = AddFolder(base + "/Music/Live", music);
        // The last argument says whether the grantee is a group. Live is granted to the family
        // alone, so ann can reach it just through her membership.
        Grant(music, ann, false);
        Grant(sub, family, true);

        // The 1000 bytes set the numbers of the read tests: a block from 900 is 100 bytes long,
        // one from 990 is 10, and one from 5000 is empty.
        song = AddFile("song.txt", music, "audio", std::string(1000, 'x'));
        groupFile = AddFile("group.txt", music, "document", "for the family");
        // This file gets no grant at all. It must be missing from listings and refused by id, and
        // it becomes readable just through an offer in a chat.
        secret = AddFile("secret.txt", music, "document", "not for friends");
        picture = AddFile("pic.bmp", music, "image", Picture());
        big = AddFile("big.bin", music, "general", "");
        Grant(song, ann, false);
        Grant(groupFile, family, true);
        Grant(picture, ann, false);
        Grant(big, ann, false);
        // A sparse file past 2 GiB, with a mark beyond 2 GiB: sizes and read starts are 64-bit.
        {
            // Opening for both reading and writing keeps the file AddFile made. Writing after a
            // seek past the end leaves a hole instead of filling the disk, and the inner scope
            // closes the stream, so the mark is written out before the file is resized.
            const std::string path = base + "/Music/big.bin";
            std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
            f.seekp(kBigMarkAt);
            f << "MARK";
        }
        // The mark ends at 2147483662, well below the new size, so this lengthens the file and
        // keeps the mark.
        fs::resize_file(base + "/Music/big.bin", kBigSize);
        // AddFile recorded size 0 from the empty content, so the row has to be brought up to the
        // size on disk; the listing and FSGfi tests expect 3221225472.
        OpenTable<TFileTable>()->RunStatement("update file set file_size = " + std::to_string(kBigSize) +
                                              " where file_id = " + std::to_string(big));

        // eve has no row in the users table and me is the local user. They get bound conversations
        // too, so that a refusal comes from who they are and not from an unproven sender.
        for (const char* user : {"ann", "bob", "eve", "me"})
            Converse(user);

        Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\VXLog", "Logged", "");
        // The value holds the path of the built library and must be written before LoadPlugins
        // runs below.
        Registry::WriteString(Hive::LocalMachine, "Software\\Quorvel\\Harbrook\\Known Servers", "Files",
                              QV_TESSALY_PATH);
        // LoadPlugins gets a bare pointer; the member holds a reference so that the services last
        // as long as the test.
        services = MakeComObject<TQuorvelCoreServices>();
        LoadPlugins(services.Get());
        watcher = MakeComObject<TEventWatcher>();
        // Registered after the plug-in, which leaves the plug-in first in the list of servers; the
        // test of the codes relies on that.
        RegisterServer(watcher.Get());
    }
    // The test framework calls this before it destroys the fixture, so services and watcher still
    // exist while the servers are let go.
    void TearDown() override { FreeRegisteredMessages(); }

    // Twice as wide as high, so that a thumbnail shows whether the proportions were kept: 200 by
    // 100 scaled to a width of 96 gives a height of 48.
    static std::string Picture() {
        TBitmap bitmap(200, 100);
        bitmap.Fill(0x00336699);
        return EncodeBmp(bitmap);
    }
    // Makes the folder on disk, with any missing parents, before its row, and returns the row's id
    // for use as a parent or in a grant.
    static std::int32_t AddFolder(const std::string& path, std::int32_t parent) {
        fs::create_directories(path);
        return AddFolderRow(path, parent);
    }
    // Writes the file to disk and adds its row. The path comes from the folder's own row, so that
    // folder must have been added before.
    std::int32_t AddFile(const std::string& name, std::int32_t folder, const std::string& type,
                         const std::string& content) {
        std::string path;
        {
            // The inner scope ends the query before the new row is written.
            auto t = OpenTable<TDirectoryTable>()->RunQuery(
                "select full_path from directory where directory_id = " + std::to_string(folder));
            path = t->FieldAsString(0) + "/" + name;
        }
        std::ofstream(path, std::ios::binary) << content;
        TFile f;
        f.FileName = name;
        f.DirectoryId = folder;
        f.FileType = type;
        // Taken from the content and not from the disk, so a file changed later, as big.bin is,
        // needs its row updated by hand.
        f.FileSize = static_cast<std::int64_t>(content.size());
        // One file alone has a title, so the listing test can check both a title that is given and
        // an empty one that is left out.
        f.SongTitle = name == "song.txt" ? "A song" : "";
        return AddFileRow(f);
    }

    // Each asker has a conversation of his own here, whose only node he is and whose identity is
    // bound, as the peer server finds it when he opened it from his address.
    static std::string ConversationOf(const std::string& user) { return "{C-" + user + "}"; }
    // Makes a conversation with exactly one node. With bound false the node is there but its
    // identity is unproven, which the plug-in must refuse.
    static void Converse(const std::string& user, bool bound = true) {
        TNodeInformation nodes;
        nodes.InsertConversation(ConversationOf(user), "k1", "k2", 2);
        nodes.InsertActiveNode(ConversationOf(user), "127.0.0.2", user, "", "Online", 80);
        if (bound)
            nodes.SetNodeBound(ConversationOf(user), user);
    }
    // The "user" a body names: the peer who sends it, unless the test says otherwise.
    static std::string UserOf(const std::string& body) {
        // A plain text search for the first user element; 6 is the length of the opening tag. In
        // "<user>ann</user>" the closing tag starts at 9, so 9 - 0 - 6 = 3 characters are taken. A
        // body without the element gives an empty name.
        const auto b = body.find("<user>");
        const auto e = body.find("</user>");
        return b == std::string::npos || e == std::string::npos ? std::string()
                                                                : body.substr(b + 6, e - b - 6);
    }
    // One command through the host, as the peer server hands it on: sent by the body's user in
    // his own conversation, or by requester in conversation when given.
    bool Send(const std::string& command, const std::string& body, std::string& response,
              const std::string& conversation = {}, const std::string& requester = {}) {
        // Callers may reuse the string, so an earlier answer must not show up as the result of
        // this command.
        response.clear();
        // A requester counts just together with a conversation. Given alone it is ignored, and the
        // sender is taken from the body.
        const std::string from = conversation.empty() ? UserOf(body) : requester;
        return HandlePluginCommand(5, conversation.empty() ? ConversationOf(from) : conversation, command,
                                   "<VXMessage>" + body + "</VXMessage>", "127.0.0.1", "127.0.0.2", 80, from,
                                   response);
    }
    // For senders who differ from the body's user field. A refusal is recorded but does not stop
    // the test, so the text returned may then be a fault.
    std::string Ok2(const std::string& command, const std::string& body, const std::string& conversation,
                    const std::string& requester) {
        std::string response;
        EXPECT_TRUE(Send(command, body, response, conversation, requester)) << command << ": " << response;
        return response;
    }
    // Expects success from the user the body names, sent in his own conversation, and returns the
    // reply for a closer look.
    std::string Ok(const std::string& command, const std::string& body) {
        std::string response;
        EXPECT_TRUE(Send(command, body, response)) << command << " " << body << ": " << response;
        return response;
    }
    // Expects the host to report failure and returns the fault text, which the caller compares. If
    // the command succeeds after all, the reply comes back instead and that comparison fails as
    // well.
    std::string Refused(const std::string& command, const std::string& body,
                        const std::string& conversation = {}, const std::string& requester = {}) {
        std::string response;
        EXPECT_FALSE(Send(command, body, response, conversation, requester))
            << command << " " << body << ": " << response;
        return response;
    }
    // Parses a reply; the paths the tests then ask for, such as folders/folder/@name, start below
    // the root element.
    static IXmlRecordPtr Doc(const std::string& xml) { return TXmlDatabase::Create(xml); }
    static std::string Id(std::int32_t id) { return std::to_string(id); }

    // Above 2147483647, the largest signed 32-bit number, so a size kept in 32 bits anywhere on
    // the way would come out wrong.
    static constexpr std::int64_t kBigSize = 3221225472;   // 3 GiB
    // Past 2 GiB yet well inside the file, so that the read test can fetch the mark whole.
    static constexpr std::int64_t kBigMarkAt = 2147483658; // 2 GiB + 10
    std::string base;
    // Row ids, filled in by SetUp; 0 means not yet added.
    std::int32_t ann = 0, bob = 0, family = 0, music = 0, hidden = 0, sub = 0;
    std::int32_t song = 0, groupFile = 0, secret = 0, picture = 0, big = 0;
    TComPtr<TQuorvelCoreServices> services;
    TComPtr<TEventWatcher> watcher;
};

// The codes: any letter case; other codes are not the plug-in's.
TEST_F(TessalyPluginTest, TheLibraryAnswersOnlyItsOwnCodesInAnyCase) {
    // Stops the test if the library did not load, because the first server would then not be the
    // plug-in. The watcher was registered directly and does not count as a library.
    ASSERT_EQ(RegisteredMessages().LibraryCount(), 1u);
    std::string name;
    RegisteredMessages().Servers()[0]->Get_ReceiverName(name);
    EXPECT_EQ(name, "Tessaly");
    // The registered code is FSLdr; the all-lowercase form must find the same server, while a code
    // that merely shares the first letters must not.
    EXPECT_TRUE(FindServer("fsldr"));
    EXPECT_FALSE(FindServer("FSXyz"));
}

// FSLdr, FSLfl, FSLff: grants of the friend and of his groups only.
TEST_F(TessalyPluginTest, ListingsShowTheGrantsOfTheFriendAndOfHisGroupsOnly) {
    // Two folders lie under folder 1, and the count of 1 shows that Private was left out and not
    // listed with some mark.
    IXmlRecordPtr root = Doc(Ok("FSLdr", "<user>ann</user><folder>1</folder>"));
    EXPECT_EQ(root->GetRecordset("folders/folder")->Count(), 1);
    EXPECT_EQ(root->GetString("folders/folder/@name"), "Music");
    EXPECT_EQ(root->GetString("folders/folder/@online"), "1");
    EXPECT_EQ(root->GetString("folders/folder/@FolderType"), "document");
    root = Doc(Ok("FSLdr", "<user>ann</user><folder>" + Id(music) + "</folder>"));
    EXPECT_EQ(root->GetString("folders/folder/@name"), "Live"); // through the group
    // A friend without grants: nothing listed. The local user named and a stranger (or a friend
    // removed) are told they have no access, not shown empty folders.
    root = Doc(Ok("FSLdr", "<user>bob</user><folder>1</folder>"));
    // bob is a known friend, so he gets a successful reply with an empty list, unlike the two
    // users below.
    EXPECT_EQ(root->GetRecordset("folders/folder")->Count(), 0);
    root = Doc(Ok("FSLfl", "<user>bob</user><folder>" + Id(music) + "</folder>"));
    EXPECT_EQ(root->GetRecordset("files/file")->Count(), 0);
    // Both send from bound conversations and would pass as proven senders, so the refusal rests on
    // their not being friends. The text is the bare words, without the code BuildError adds.
    for (const char* user : {"<user>me</user>", "<user>eve</user>"}) {
        SCOPED_TRACE(user);
        for (const char* command : {"FSLdr", "FSLfl", "FSLff"})
            EXPECT_EQ(Refused(command, std::string(user) + "<folder>" + Id(music) + "</folder>"),
                      "Access denied")
                << command;
    }
    // A folder text that is not a number lists the children of folder 0: none.
    EXPECT_EQ(Doc(Ok("FSLdr", "<user>ann</user><folder>x</folder>"))->GetRecordset("folders/folder")->Count(),
              0);

    // Three of the files are granted to ann herself and group.txt to her family, so a count of 4
    // needs both kinds of grant.
    root = Doc(Ok("FSLfl", "<user>ann</user><folder>" + Id(music) + "</folder>"));
    auto files = root->GetRecordset("files/file");
    EXPECT_EQ(files->Count(), 4); // song, group, picture, big; never secret
    // With kXmlFindNull a search without a match gives a record that answers IsNull, so a missing
    // file can be tested for.
    EXPECT_TRUE(root->Find("files/file[@name='secret.txt']", kXmlFindNull)->IsNull());
    IXmlRecordPtr songRow = root->Find("files/file[@name='song.txt']");
    EXPECT_EQ(songRow->GetString("@size"), "1000");
    EXPECT_EQ(songRow->GetString("@title"), "A song");
    EXPECT_EQ(songRow->GetString("@online"), "1");
    EXPECT_EQ(songRow->GetString("@directory"), "Music");
    EXPECT_TRUE(
        root->Find("files/file[@name='group.txt']/@title", kXmlFindNull)->IsNull()); // empty: left out
    EXPECT_EQ(root->GetString("files/file[@name='big.bin']/@size"), "3221225472");   // whole

    root = Doc(Ok("FSLff", "<user>ann</user><folder>" + Id(music) + "</folder>"));
    EXPECT_EQ(root->GetRecordset("files/file")->Count(), 4);
    EXPECT_EQ(root->GetRecordset("folders/folder")->Count(), 1);
    // The position equals the length of the root's opening tag, so nothing stands between the two
    // and the files come before the folders.
    EXPECT_EQ(root->GetXml().find("<files>"), std::string("<VXMessageResponse>").size()); // files first

    // A folder field that is absent is a fault, whereas one that is present but no number was read
    // as folder 0 above.
    EXPECT_EQ(Refused("FSLdr", "<user>ann</user>"), BuildError(0, "Missing folder name in ListDirectories"));
    EXPECT_EQ(Refused("FSLfl", "<user>ann</user>"), BuildError(0, "Missing folder name in ListFile"));
    EXPECT_EQ(Refused("FSLff", "<user>ann</user>"),
              BuildError(0, "Missing folder name in ListFilesAndFolders"));
}

// FSGfi, FSGdi, FSGei: answered only for what is shared with the friend.
TEST_F(TessalyPluginTest, InformationIsGivenOnlyForWhatIsSharedWithTheFriend) {
    IXmlRecordPtr root = Doc(Ok("FSGfi", "<user>ann</user><fileid>" + Id(song) + "</fileid>"));
    EXPECT_EQ(root->GetString("file/@name"), "song.txt");
    // The path is that of the folder, without the file's own name.
    EXPECT_EQ(root->GetString("file/@path"), base + "/Music");
    EXPECT_EQ(root->GetString("file/@online"), "1");
    EXPECT_EQ(Doc(Ok("FSGfi", "<user>ann</user><fileid>" + Id(big) + "</fileid>"))->GetString("file/@size"),
              "3221225472");
    // Code 2 marks a missing field, 1 a malformed id and 3 an id without an answer. A file that
    // exists but is not shared gives the same fault as the unknown id 99999, so the asker cannot
    // learn that it exists.
    struct Case {
        const char* command;
        std::string body;
        std::string fault;
    } cases[] = {
        {"FSGfi", "<user>ann</user>", BuildError(2, "Missing file id in FetchFileInfo")},
        {"FSGfi", "<user>ann</user><fileid>abc</fileid>", BuildError(1, "Bad file id")},
        {"FSGfi", "<user>ann</user><fileid>-1</fileid>", BuildError(1, "Bad file id")},
        {"FSGfi", "<user>ann</user><fileid>99999</fileid>", BuildError(3, "File does not exist")},
        {"FSGfi", "<user>ann</user><fileid>" + Id(secret) + "</fileid>",
         BuildError(3, "File does not exist")},
        {"FSGfi", "<user>bob</user><fileid>" + Id(song) + "</fileid>", BuildError(3, "File does not exist")},
        {"FSGfi", "<user>me</user><fileid>" + Id(song) + "</fileid>", BuildError(3, "File does not exist")},
        {"FSGdi", "<user>ann</user>", BuildError(2, "Missing folder id in FetchDirectoryInfo")},
        {"FSGdi", "<user>ann</user><dirid>z</dirid>", BuildError(1, "Bad folder id")},
        {"FSGdi", "<user>ann</user><dirid>" + Id(hidden) + "</dirid>",
         BuildError(3, "Directory does not exist")},
        {"FSGei", "<user>ann</user>", BuildError(2, "Missing entity id in FetchEntityInfo")},
        {"FSGei", "<user>ann</user><entityid>1.5</entityid>", BuildError(1, "Bad entity id")},
        {"FSGei", "<user>ann</user><entityid>" + Id(secret) + "</entityid>",
         BuildError(3, "Entity does not exist")},
        {"FSGei", "<user>ann</user><entityid>88888</entityid>", BuildError(3, "Entity does not exist")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.body);
        EXPECT_EQ(Refused(c.command, c.body), c.fault);
    }
    // Live is reached through the family's grant. It holds no file and comes out as general, while
    // Music, with two documents among its five files, was listed as document.
    root = Doc(Ok("FSGdi", "<user>ann</user><dirid>" + Id(sub) + "</dirid>"));
    EXPECT_EQ(root->GetString("folder/@name"), "Live");
    EXPECT_EQ(root->GetString("folder/@FolderType"), "general");
    // One field names either kind of item; the element in the reply, folder or file, tells which
    // kind the id belonged to.
    EXPECT_EQ(
        Doc(Ok("FSGei", "<user>ann</user><entityid>" + Id(music) + "</entityid>"))->GetString("folder/@id"),
        Id(music));
    EXPECT_EQ(Doc(Ok("FSGei", "<user>ann</user><entityid>" + Id(groupFile) + "</entityid>"))
                  ->GetString("file/@name"),
              "group.txt");
}

// FSGtn: the default box, an empty bitmap for a file without a picture.
TEST_F(TessalyPluginTest, ThumbnailsOfSharedPicturesAndAnEmptyOneForOtherFiles) {
    // No width or height is sent, so the size checked below is that of the default box.
    IXmlRecordPtr root = Doc(Ok("FSGtn", "<user>ann</user><fileid>" + Id(picture) + "</fileid>"));
    const std::string bytes = DecodeData(root->GetString("content/@data"));
    // The size counts the decoded bytes, not the length of the encoded text in the attribute.
    EXPECT_EQ(root->GetString("content/@size"), std::to_string(bytes.size()));
    const TBitmap thumb = DecodeBmp(bytes);
    EXPECT_EQ(thumb.Width(), 96);
    EXPECT_EQ(thumb.Height(), 48);
    // A file without a picture is no fault: the command succeeds with a size of 0, even with a
    // width as large as 5000.
    root = Doc(Ok("FSGtn", "<user>ann</user><fileid>" + Id(song) + "</fileid><width>5000</width>"));
    EXPECT_EQ(root->GetString("content/@size"), "0");
    EXPECT_EQ(Refused("FSGtn", "<user>ann</user>"), BuildError(2, "Missing file id in GetThumbnail"));
    EXPECT_EQ(Refused("FSGtn", "<user>ann</user><fileid>q</fileid>"), BuildError(1, "Bad file id"));
    // The picture exists and bob is a friend; the missing grant alone refuses him, and here the
    // fault says so.
    EXPECT_EQ(Refused("FSGtn", "<user>bob</user><fileid>" + Id(picture) + "</fileid>"),
              BuildError(3, "File not shared"));
}

// FSSct, FSSch: the search finds what is shared with the asker, and nothing for others.
TEST_F(TessalyPluginTest, SearchFindsWhatIsSharedWithTheAskerAndNothingForOthers) {
    // The term is part of the name song.txt, so a match does not need the whole name.
    const std::string bySong = "<nodes><searchterms><searchfor Filename=\"song\"/></searchterms></nodes>"
                               "<limit>50</limit><offset>0</offset>";
    // The whole reply is compared as text, which fixes its layout as well as the number.
    EXPECT_EQ(Ok("FSSct", "<user>ann</user>" + bySong),
              "<VXMessageResponse><count>1</count></VXMessageResponse>");
    IXmlRecordPtr root = Doc(Ok("FSSch", "<user>ann</user>" + bySong));
    EXPECT_EQ(root->GetRecordset("files/file")->Count(), 1);
    EXPECT_EQ(root->GetString("files/file/@id"), Id(song));
    // The same search by a friend without a grant on the song succeeds and counts nothing, so the
    // filter works on the result and raises no fault.
    EXPECT_EQ(Ok("FSSct", "<user>bob</user>" + bySong),
              "<VXMessageResponse><count>0</count></VXMessageResponse>");
    EXPECT_EQ(Doc(Ok("FSSch", "<user>bob</user>" + bySong))->GetRecordset("files/file")->Count(), 0);
    // Without criteria nothing runs.
    EXPECT_EQ(Ok("FSSct", "<user>ann</user>"), "<VXMessageResponse><count>0</count></VXMessageResponse>");
}

// FSUcp: whether the asker may push files into the drop box (a friend marked so), as TRUE or FALSE.
TEST_F(TessalyPluginTest, FSUcpSaysWhetherTheFriendMayPush) {
    EXPECT_EQ(Ok("FSUcp", "<user>ann</user>"),
              "<VXMessageResponse><result>TRUE</result></VXMessageResponse>");
    EXPECT_EQ(Ok("FSUcp", "<user>bob</user>"),
              "<VXMessageResponse><result>FALSE</result></VXMessageResponse>");
    // A stranger gets a plain FALSE and not a refusal, the same answer as a friend who may not
    // push.
    EXPECT_EQ(Ok("FSUcp", "<user>eve</user>"),
              "<VXMessageResponse><result>FALSE</result></VXMessageResponse>");
    // ann is proven here by her conversation, yet the command still needs the user field and
    // refuses with an empty text.
    EXPECT_EQ(Refused("FSUcp", "", ConversationOf("ann"), "ann"), "");
}

// FSRfc: blocks of a shared file, with the read event.
TEST_F(TessalyPluginTest, ReadsBlocksOfASharedFileWithTheReadEvent) {
    // Without a start and a block size the read begins at 0 and returns 512 bytes of the 1000.
    IXmlRecordPtr root = Doc(Ok("FSRfc", "<user>ann</user><fileid>" + Id(song) + "</fileid>"));
    EXPECT_EQ(root->GetString("content/@bytesRead"), "512");
    // 512 bytes are asked for from 900, but the file ends at 1000, so 100 come back.
    root = Doc(Ok("FSRfc", "<user>ann</user><fileid>" + Id(song) +
                               "</fileid><start>900</start><blocksize>512</blocksize>"));
    EXPECT_EQ(root->GetString("content/@bytesRead"), "100");
    EXPECT_EQ(DecodeData(root->GetString("content/@data")), std::string(100, 'x'));
    // The event gives the length really read, 100, and not the 512 asked for, together with the
    // file's full path.
    EXPECT_EQ(watcher->Last(), "1,2,<VXEvent><user>ann</user><file>" + base +
                                   "/Music/song.txt</file><start>900</start><length>100</length></VXEvent>");
    // The reply's bytes, as every peer reads them.
    EXPECT_EQ(Ok("FSRfc", "<user>ann</user><fileid>" + Id(song) + "</fileid><start>900</start>"),
              "<VXMessageResponse><content bytesRead=\"100\" data=\"" + EncodeData(std::string(100, 'x')) +
                  "\"/></VXMessageResponse>");
    // A start past the end is a success with no bytes. The expected data goes through EncodeData
    // as well, because the encoding decides how no bytes are written.
    EXPECT_EQ(Ok("FSRfc", "<user>ann</user><fileid>" + Id(song) + "</fileid><start>5000</start>"),
              "<VXMessageResponse><content bytesRead=\"0\" data=\"" + EncodeData("") +
                  "\"/></VXMessageResponse>");
    root = Doc(Ok("FSRfc", "<user>ann</user><fileid>" + Id(song) + "</fileid><start>5000</start>"));
    EXPECT_EQ(root->GetString("content/@bytesRead"), "0");
    // A start at or past 2 GiB reads that offset, not offset 0.
    root = Doc(Ok("FSRfc", "<user>ann</user><fileid>" + Id(big) + "</fileid><start>" +
                               std::to_string(kBigMarkAt) + "</start><blocksize>4</blocksize>"));
    EXPECT_EQ(DecodeData(root->GetString("content/@data")), "MARK");
    // Three bytes are left before the end, so a block of 10 is cut to 3 near 3 GiB just as it is
    // in a small file.
    root = Doc(Ok("FSRfc", "<user>ann</user><fileid>" + Id(big) + "</fileid><start>" +
                               std::to_string(kBigSize - 3) + "</start><blocksize>10</blocksize>"));
    EXPECT_EQ(root->GetString("content/@bytesRead"), "3");
    // An unknown id, an ungranted file and a friend without a grant share one fault. A negative
    // start is refused although one past the end is not, and 2000000000 is a valid number refused
    // for being too large a block.
    struct Case {
        std::string body;
        std::string fault;
    } cases[] = {
        {"<user>ann</user>", BuildError(2, "Missing file id in ReadFileContent")},
        {"<user>ann</user><fileid>77777</fileid>", BuildError(1, "Bad file id")},
        {"<user>ann</user><fileid>" + Id(secret) + "</fileid>", BuildError(1, "Bad file id")},
        {"<user>bob</user><fileid>" + Id(song) + "</fileid>", BuildError(1, "Bad file id")},
        {"<user>ann</user><fileid>" + Id(song) + "</fileid><start>-1</start>",
         BuildError(1, "Bad start position")},
        {"<user>ann</user><fileid>" + Id(song) + "</fileid><blocksize>2000000000</blocksize>",
         BuildError(1, "Bad block size")},
        {"<user>ann</user><fileid>" + Id(song) + "</fileid><blocksize>-5</blocksize>",
         BuildError(1, "Bad block size")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(Refused("FSRfc", c.body), c.fault);
    }
}

// FSOfl, FSGfc, FSSfc, FSCfl: reading through a handle; shared files are never written.
TEST_F(TessalyPluginTest, HandlesReadASharedFileButNeverWriteIt) {
    std::string handleText;
    {
        // An empty mode element opens for reading, as the event below shows; leaving the element
        // out is a fault, as the table further down shows.
        IXmlRecordPtr root = Doc(Ok("FSOfl", "<user>ann</user><fileid>" + Id(song) + "</fileid><mode/>"));
        EXPECT_EQ(root->GetString("result"), "OK");
        // The handle is kept as text, just as a peer would send it back, and is used again after
        // the close to show that it is dead.
        handleText = root->GetString("handle");
    }
    EXPECT_EQ(watcher->Last(), "1,0,<VXEvent><user>ann</user><fileid>" + Id(song) + "</fileid><file>" + base +
                                   "/Music/song.txt</file><mode>read</mode></VXEvent>");
    // From 990 a block of 64 meets the end of the 1000 bytes after 10.
    IXmlRecordPtr root = Doc(Ok("FSGfc", "<user>ann</user><handle>" + handleText +
                                             "</handle><start>990</start><blocksize>64</blocksize>"));
    EXPECT_EQ(root->GetString("content/@bytesRead"), "10");
    // A handle opened for reading accepts no bytes.
    EXPECT_EQ(Ok("FSSfc", "<user>ann</user><handle>" + handleText +
                              "</handle><content bytesToWrite=\"3\" data=\"" + EncodeData("abc") + "\"/>"),
              "<VXMessageResponse><bytesWritten>0</bytesWritten></VXMessageResponse>");
    std::string content;
    // Read straight from the disk, so the check does not depend on what the plug-in reports.
    platform::ReadWholeFile(base + "/Music/song.txt", content);
    EXPECT_EQ(content, std::string(1000, 'x'));
    // From here on handleText names a closed file, and the table below counts on that.
    EXPECT_EQ(Ok("FSCfl", "<user>ann</user><handle>" + handleText + "</handle>"),
              "<VXMessageResponse>OK</VXMessageResponse>");
    EXPECT_EQ(watcher->Last(),
              "1,1,<VXEvent><user>ann</user><file>" + base + "/Music/song.txt</file></VXEvent>");

    // The handle closed above is refused by the read, write and close commands alike. Modes that
    // could change the file are refused with code 4 even though ann may read it, while a file not
    // shared with the asker gives code 1.
    struct Case {
        const char* command;
        std::string body;
        std::string fault;
    } cases[] = {
        {"FSOfl", "<user>ann</user><mode>read</mode>", BuildError(0, "Missing file id in OpenFile")},
        {"FSOfl", "<user>ann</user><fileid>" + Id(secret) + "</fileid><mode>read</mode>",
         BuildError(1, "File is not an quorvel file")},
        {"FSOfl", "<user>bob</user><fileid>" + Id(song) + "</fileid><mode>read</mode>",
         BuildError(1, "File is not an quorvel file")},
        {"FSOfl", "<user>ann</user><fileid>" + Id(song) + "</fileid>",
         BuildError(2, "Missing mode in OpenFile")},
        {"FSOfl", "<user>ann</user><fileid>" + Id(song) + "</fileid><mode>create</mode>",
         BuildError(4, "Access denied on file " + base + "/Music/song.txt")},
        {"FSOfl", "<user>ann</user><fileid>" + Id(song) + "</fileid><mode>ReadWrite</mode>",
         BuildError(4, "Access denied on file " + base + "/Music/song.txt")},
        {"FSGfc", "<user>ann</user>", BuildError(2, "Missing file handle in GetFileContent")},
        {"FSGfc", "<user>ann</user><handle>abc</handle>", BuildError(1, "Bad file handle")},
        {"FSGfc", "<user>ann</user><handle>" + handleText + "</handle>", BuildError(1, "Bad file handle")},
        {"FSSfc", "<user>ann</user>", "Missing handle in SetFileContent"},
        {"FSSfc", "<user>ann</user><handle>" + handleText + "</handle><content/>",
         BuildError(1, "Bad handle in SetFileContent")},
        {"FSCfl", "<user>ann</user>", BuildError(0, "Missing file handle in CloseFile")},
        {"FSCfl", "<user>ann</user><handle>" + handleText + "</handle>",
         BuildError(1, "Bad file handle in CloseFile")},
    };
    // The cases run in order on one loaded plug-in, and none of them leaves an open handle behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.body);
        EXPECT_EQ(Refused(c.command, c.body), c.fault);
    }
    platform::ReadWholeFile(base + "/Music/song.txt", content);
    EXPECT_EQ(content.size(), 1000u); // "create" emptied nothing

    // A shared file missing from the disk.
    fs::remove(base + "/Music/group.txt");
    // The row and the grant still stand, so the access check passes and the open itself fails:
    // code 4 and not code 1.
    EXPECT_EQ(Refused("FSOfl", "<user>ann</user><fileid>" + Id(groupFile) + "</fileid><mode>read</mode>"),
              BuildError(4, "Access denied on file " + base + "/Music/group.txt"));
}

// A handle is its opener's: another friend naming it reads, writes and closes nothing; the
// handles a friend holds are capped, and closing works when the cap is reached.
TEST_F(TessalyPluginTest, AHandleIsItsOpenersAndAFriendsHandlesAreCapped) {
    // Opened by ann; the rest of the test depends on the plug-in remembering whose it is.
    const std::string handle =
        Doc(Ok("FSOfl", "<user>ann</user><fileid>" + Id(song) + "</fileid><mode/>"))->GetString("handle");
    const std::size_t eventsBefore = watcher->Count();
    // Send takes the sender from this body, so bob asks in his own bound conversation as a proven
    // friend. What refuses him is the ownership of the handle, with the same fault as for a handle
    // that does not exist.
    const std::string his = "<user>bob</user><handle>" + handle + "</handle>";
    EXPECT_EQ(Refused("FSGfc", his + "<start>0</start><blocksize>4</blocksize>"),
              BuildError(1, "Bad file handle"));
    EXPECT_EQ(Refused("FSSfc", his + "<content bytesToWrite=\"1\" data=\"" + EncodeData("z") + "\"/>"),
              BuildError(1, "Bad handle in SetFileContent"));
    EXPECT_EQ(Refused("FSCfl", his), BuildError(1, "Bad file handle in CloseFile"));
    EXPECT_EQ(watcher->Count(), eventsBefore);
    const std::string mine = "<user>ann</user><handle>" + handle + "</handle>";
    // ann's handle still reads after bob tried to close it, so his attempt left the file open.
    EXPECT_EQ(Doc(Ok("FSGfc", mine + "<blocksize>4</blocksize>"))->GetString("content/@bytesRead"), "4");

    // The handle from above is counted in, so the loop opens one less than the cap.
    std::vector<std::string> held{handle};
    while (held.size() < TFSFileTable::kMaxPerRequester)
        held.push_back(Doc(Ok("FSOfl", "<user>ann</user><fileid>" + Id(song) + "</fileid><mode/>"))
                           ->GetString("handle"));
    // One open beyond the cap is refused. Starting an upload is refused too, so uploads and reads
    // draw on the same count, though the two faults carry different codes.
    EXPECT_EQ(Refused("FSOfl", "<user>ann</user><fileid>" + Id(song) + "</fileid><mode/>"),
              BuildError(5, "Too many open files"));
    EXPECT_EQ(Refused("FSCdf", "<user>ann</user><item>capped.txt</item>"),
              BuildError(1, "Too many open files"));
    // Closing takes no new handle, so a friend at the cap can get below it again.
    for (const std::string& h : held)
        EXPECT_EQ(Ok("FSCfl", "<user>ann</user><handle>" + h + "</handle>"),
                  "<VXMessageResponse>OK</VXMessageResponse>");
    // The refused upload must not leave a file under its name.
    EXPECT_FALSE(fs::exists(PathInfo().GetDropboxPath() + "/capped.txt"));
}

// FSCdf: uploads into the drop box by friends allowed to push, whole or not at all.
TEST_F(TessalyPluginTest, UploadsReachTheDropBoxWholeOrNotAtAll) {
    const std::string dropbox = PathInfo().GetDropboxPath();
    // bob is a friend without the right to push and me is the local user; both get the same
    // answer.
    EXPECT_EQ(Refused("FSCdf", "<user>bob</user><item>a.txt</item>"), BuildError(1, "Access denied"));
    EXPECT_EQ(Refused("FSCdf", "<user>me</user><item>a.txt</item>"), BuildError(1, "Access denied"));
    // Without an item field the refusal has an empty text; an item that is present but empty is a
    // bad name, as the last entry in the list below shows.
    EXPECT_EQ(Refused("FSCdf", "<user>ann</user>"), "");
    // Names that climb out of the folder, absolute paths, either kind of slash, a leading dot and
    // the empty name must all be refused before a file is made.
    for (const char* bad : {"../x.txt", "/etc/passwd", "a/b.txt", "..", ".hidden", "a\\b.txt", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Refused("FSCdf", std::string("<user>ann</user><item>") + bad + "</item>"),
                  BuildError(1, "Bad file name"));
    }

    // Taken after the refusals, so that the two creations alone are measured.
    const std::size_t eventsBefore = watcher->Count();
    // Two uploads of one name are open at once. The first becomes photo.jpg, in lower case, and
    // the second must get photo[1].jpg although the first is not finished yet.
    const std::string first = Doc(Ok("FSCdf", "<user>ann</user><item>Photo.JPG</item>"))->GetString("handle");
    const std::string second =
        Doc(Ok("FSCdf", "<user>ann</user><item>Photo.JPG</item>"))->GetString("handle");
    EXPECT_EQ(watcher->Count(), eventsBefore); // no event for a creation
    // The data decodes to 11 bytes, but bytesToWrite says 5, so just "hello" is written.
    EXPECT_EQ(Ok("FSSfc", "<user>ann</user><handle>" + first +
                              "</handle><start>0</start><content bytesToWrite=\"5\" data=\"" +
                              EncodeData("hello world") + "\"/>"),
              "<VXMessageResponse><bytesWritten>5</bytesWritten></VXMessageResponse>");
    // An upload's event names the file without its folder, unlike the events for shared files,
    // which give the full path.
    EXPECT_EQ(watcher->Last(), "1,3,<VXEvent><user>ann</user><file>photo.jpg</file><start>0</"
                               "start><length>5</length></VXEvent>");
    // Not there under its name until it is whole.
    EXPECT_FALSE(fs::exists(dropbox + "/photo.jpg"));
    // No start is sent; in a new upload the two bytes land at the beginning.
    Ok("FSSfc", "<user>ann</user><handle>" + second + "</handle><content bytesToWrite=\"2\" data=\"" +
                    EncodeData("hi") + "\"/>");
    // The close puts the finished upload in place under its final name.
    Ok("FSCfl", "<user>ann</user><handle>" + first + "</handle>");
    EXPECT_EQ(watcher->Last(), "1,1,<VXEvent><user>ann</user><file>photo.jpg</file></VXEvent>");
    Ok("FSCfl", "<user>ann</user><handle>" + second + "</handle>");
    std::string content;
    EXPECT_TRUE(platform::ReadWholeFile(dropbox + "/photo.jpg", content));
    EXPECT_EQ(content, "hello");
    EXPECT_TRUE(platform::ReadWholeFile(dropbox + "/photo[1].jpg", content));
    EXPECT_EQ(content, "hi");
    // Counting the folder's entries also finds hidden leftovers, which a look at the two expected
    // names would miss.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dropbox))
        ++entries;
    EXPECT_EQ(entries, 2u); // no pending upload left behind
}

// A file offered in a chat is served in that chat's conversation only, to its bound peer: not to
// him through another conversation of his (his own one-to-one, a file-share conversation), not to
// another friend, not to a participant a join notice added (not bound). A conversation of several
// nodes serves nobody (they share its keys): a participant bound in such a group chat is served its
// offers in a conversation where he is the one proven peer.
TEST_F(TessalyPluginTest, AnOfferedFileIsServedOnlyInItsChatToItsBoundPeer) {
    TNodeInformation nodes;
    // Offers the secret file in one conversation. A file has one share row with a count of its
    // open offers, and each offer adds a row that ties the share to its conversation. After the
    // three calls below the count is 3.
    const auto offer = [&](const std::string& guid) {
        TTempShare share;
        share.FileId = secret;
        // LoadShare finds the row by the file's id. Without one, a row with count 0 is inserted
        // first, so that the increment below serves the first offer and later ones alike.
        if (!OpenTable<TTempShareTable>()->LoadShare(share)) {
            share.Count = 0;
            OpenTable<TTempShareTable>()->InsertEntity(share);
        }
        share.Count += 1;
        OpenTable<TTempShareTable>()->UpdateEntity(share);
        TTempShareEntity entity;
        entity.ConversationGuid = guid;
        entity.TempShareId = share.Id;
        OpenTable<TTempShareEntityTable>()->InsertEntity(entity);
    };
    // bob's chat; eve's chat, which she joined by a join notice only; a group chat of ann and dan.
    ASSERT_TRUE(nodes.InsertConversation("{CHAT}", "k1", "k2", 1));
    ASSERT_TRUE(nodes.InsertActiveNode("{CHAT}", "127.0.0.3", "bob", "", "Online", 80));
    nodes.SetNodeBound("{CHAT}", "bob");
    // Made a friend, so that a refusal cannot be put down to her being a stranger; what she lacks
    // is a bound identity in the chat.
    AddUser("eve", false);
    ASSERT_TRUE(nodes.InsertConversation("{JOINED}", "k1", "k2", 1));
    ASSERT_TRUE(nodes.InsertActiveNode("{JOINED}", "127.0.0.4", "eve", "", "Online", 80));
    ASSERT_TRUE(nodes.InsertConversation("{GROUP}", "k1", "k2", 1));
    AddUser("dan");
    // Both are bound, so the group chat refuses them because it has several nodes and not because
    // they are unproven.
    for (const char* user : {"ann", "dan"}) {
        ASSERT_TRUE(nodes.InsertActiveNode("{GROUP}", "127.0.0.5", user, "", "Online", 80));
        nodes.SetNodeBound("{GROUP}", user);
    }
    for (const char* guid : {"{CHAT}", "{JOINED}", "{GROUP}"})
        offer(guid);

    const std::string id = "<fileid>" + Id(secret) + "</fileid>";
    // Five commands that reach a file by its id in different ways; each has to apply the rule
    // about offers.
    const std::string asks[][2] = {{"FSRfc", id},
                                   {"FSGfi", id},
                                   {"FSGei", "<entityid>" + Id(secret) + "</entityid>"},
                                   {"FSGtn", id + "<width>16</width><height>16</height>"},
                                   {"FSOfl", id + "<mode>read</mode>"}};
    for (const auto& ask : asks) {
        SCOPED_TRACE(ask[0]);
        // bob is the one bound node of the chat in which the file was offered.
        Ok2(ask[0], ask[1], "{CHAT}", "bob");
        // ann has no grant on the file. The offer in the group chat, where she is bound, lets her
        // fetch it in her own conversation.
        Ok2(ask[0], ask[1], "{C-ann}", "ann");
        // bob's offer stays in his chat, so his other conversation is refused. eve is bound in her
        // own conversation but not in the one with the offer, so both fail. The group chat refuses
        // its own two members.
        const struct {
            const char* conversation;
            const char* requester;
        } refused[] = {{"{C-bob}", "bob"},
                       {"{C-eve}", "eve"},
                       {"{JOINED}", "eve"},
                       {"{GROUP}", "ann"},
                       {"{GROUP}", "dan"}};
        for (const auto& r : refused) {
            SCOPED_TRACE(std::string(r.requester) + " in " + r.conversation);
            // The fault texts differ between the commands, so the check is that no block of
            // content and no handle slipped into the answer.
            const std::string answer = Refused(ask[0], ask[1], r.conversation, r.requester);
            EXPECT_EQ(answer.find("bytesRead"), std::string::npos) << answer;
            EXPECT_EQ(answer.find("handle"), std::string::npos) << answer;
        }
    }
    // The file holds "not for friends", which is 15 bytes, so bob gets all of it.
    EXPECT_EQ(Doc(Ok2("FSRfc", id, "{CHAT}", "bob"))->GetString("content/@bytesRead"), "15");
}

// Who asks is the authenticated requester, never the name a request writes.
TEST_F(TessalyPluginTest, TheRequesterIsTheAuthenticatedSenderNeverANameTheRequestWrites) {
    // No user element, so the body says nothing about who asks.
    const std::string read = "<fileid>" + Id(song) + "</fileid><blocksize>4</blocksize>";
    // Without a user field, the requester's own grants.
    EXPECT_EQ(Doc(Ok2("FSRfc", read, ConversationOf("ann"), "ann"))->GetString("content/@bytesRead"), "4");
    // In his own conversation bob names ann: refused, nothing read.
    const std::size_t eventsBefore = watcher->Count();
    // ann has the access each of these requests needs, so they would succeed if the name in the
    // body were believed.
    struct Case {
        const char* command;
        std::string body;
    } named[] = {{"FSRfc", "<user>ann</user>" + read},
                 {"FSLfl", "<user>ann</user><folder>" + Id(music) + "</folder>"},
                 {"FSGfi", "<user>ann</user><fileid>" + Id(song) + "</fileid>"},
                 {"FSSch", "<user>ann</user><nodes><searchterms><searchfor Filename=\"song\"/>"
                           "</searchterms></nodes>"},
                 {"FSCdf", "<user>ann</user><item>x.txt</item>"}};
    for (const Case& c : named) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Refused(c.command, c.body, ConversationOf("bob"), "bob"), BuildError(1, "Access denied"));
    }
    // Nobody proven (the host gives no requester), a requester who is not the conversation's
    // node, a conversation of several nodes, a node whose identity is not bound: refused.
    Converse("ann2", false);
    // The first two rows use conversations that do have a bound node, but the requester is empty
    // or somebody else. The row for ann2 has the right requester with an identity that was left
    // unbound.
    const struct {
        std::string conversation, requester;
    } unproven[] = {{ConversationOf("ann"), ""},
                    {ConversationOf("bob"), "ann"},
                    {"{CHAT}", "bob"},
                    {ConversationOf("ann2"), "ann2"},
                    {"{NONE}", "ann"}};
    for (const auto& u : unproven) {
        SCOPED_TRACE(u.conversation + " " + u.requester);
        EXPECT_EQ(Refused("FSRfc", read, u.conversation, u.requester), BuildError(1, "Access denied"));
    }
    // This covers both loops: no refused request raised a read event.
    EXPECT_EQ(watcher->Count(), eventsBefore);
}

// A message that is not XML: the handler breaks down and the host raises.
TEST_F(TessalyPluginTest, AMessageThatIsNotXmlMakesTheHostRaiseAndIsLogged) {
    // Calls the host directly, because Send would wrap the text in a root element.
    std::string response;
    // The failure reaches the caller as an exception and not as a false result with a fault text,
    // which is how the refusals in the other tests arrive.
    EXPECT_THROW(HandlePluginCommand(0, "{C}", "FSLdr", "<unclosed", "", "", 0, "", response), Exception);
    std::string log;
    // The library writes a log of its own in the state folder, and the entry names the method
    // behind FSLdr.
    platform::ReadWholeFile(platform::StateHome() + "/quorvel/libtessaly.log", log);
    EXPECT_NE(log.find("Exception in TTessalyServer.ListDirectories "), std::string::npos) << log;
}

} // namespace
