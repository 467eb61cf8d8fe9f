// Grant checks run on a connection kept per thread: what another connection writes, and a change
// of home, are seen by the very next check.
#include "plugins/files/tessalyaccess.h"

#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/securitytables.h"
#include "common/db/sqlitedatabase.h"
#include "common/db/userstable.h"
#include "common/settings/transportsettings.h"
#include "network/nodeinformation.h"
#include "platform/filewatch.h"
#include "platform/requestscope.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace {

struct Shares {
    std::int32_t friendId = 0;
    std::int32_t folder = 0;
    std::int32_t file = 0;
    std::int32_t grant = 0;
};

Shares ShareOneFile() {
    testsupport::MarkInstalled();
    PathInfo();
    CreateUserTables();
    CreateFileTables();
    CreateSecurityTables();
    TTransportSettings::SetUserId("me");
    Shares s;
    TUser u;
    u.Name = "ann";
    OpenTable<TUsersTable>()->InsertEntity(u);
    s.friendId = u.Id;
    TDirectory d;
    d.FullPath = testsupport::TestHome();
    d.DirectoryName = "Shared";
    d.SharePath = "Shared";
    d.ParentId = 1;
    OpenTable<TDirectoryTable>()->InsertEntity(d);
    s.folder = d.Id;
    TFile f;
    f.FileName = "a.txt";
    f.DirectoryId = d.Id;
    f.FileType = "document";
    OpenTable<TFileTable>()->InsertEntity(f);
    s.file = f.Id;
    TSecurity g;
    g.FileDirId = f.Id;
    g.EntityId = u.Id;
    g.IsGroup = false;
    OpenTable<TSecurityTable>()->InsertEntity(g);
    s.grant = g.Id;
    return s;
}

TEST(TessalyAccess, KeptConnectionSeesEveryChangeAtOnce) {
    const Shares s = ShareOneFile();
    EXPECT_TRUE(IsFriendRequester("ann"));
    EXPECT_FALSE(IsFriendRequester("me"));
    EXPECT_FALSE(IsFriendRequester("ann' or '1'='1"));
    EXPECT_TRUE(IsFileSharedWith(s.file, "ann"));
    EXPECT_FALSE(IsFolderSharedWith(s.folder, "ann"));

    // Granted and revoked through other connections, between checks of this thread.
    TSecurity folderGrant;
    folderGrant.FileDirId = s.folder;
    folderGrant.EntityId = s.friendId;
    folderGrant.IsGroup = false;
    OpenTable<TSecurityTable>()->InsertEntity(folderGrant);
    EXPECT_TRUE(IsFolderSharedWith(s.folder, "ann"));
    OpenTable<TSecurityTable>()->RunStatement("delete from security where security_id = " +
                                              std::to_string(s.grant));
    EXPECT_FALSE(IsFileSharedWith(s.file, "ann"));
    OpenTable<TUsersTable>()->RunStatement("delete from users where users_name = 'ann'");
    EXPECT_FALSE(IsFriendRequester("ann"));
    EXPECT_FALSE(IsFolderSharedWith(s.folder, "ann"));

    // Another thread keeps a connection of its own and sees the same.
    bool otherThread = true;
    std::thread([&] { otherThread = IsFolderSharedWith(s.folder, "ann"); }).join();
    EXPECT_FALSE(otherThread);
}

// The local user is never a requester, even where the users table holds a row for him (a friend
// list copied from another machine, a row added by hand) and that row has grants.
TEST(TessalyAccess, TheLocalUserIsNoRequesterWhateverTheTablesSay) {
    const Shares s = ShareOneFile();
    TUser me;
    me.Name = "me";
    OpenTable<TUsersTable>()->InsertEntity(me);
    for (std::int32_t item : {s.file, s.folder}) {
        TSecurity g;
        g.FileDirId = item;
        g.EntityId = me.Id;
        g.IsGroup = false;
        OpenTable<TSecurityTable>()->InsertEntity(g);
    }
    EXPECT_TRUE(IsFriendRequester("ann")); // the table is read
    EXPECT_FALSE(IsFriendRequester("me"));
    EXPECT_FALSE(IsFileSharedWith(s.file, "me"));
    EXPECT_FALSE(IsFolderSharedWith(s.folder, "me"));
}

// A file offered in a chat is readable by the chat's bound participant while the offer lasts: its
// count says how many offers are open, and at 0 (or a damaged negative count) the file is closed.
// So too for an offer in a group chat, which is fetched in another conversation.
TEST(TessalyAccess, AnOfferedFileIsReadableOnlyWhileItsOfferLasts) {
    const Shares s = ShareOneFile();
    CreateConversationTables();
    TUser bob;
    bob.Name = "bob";
    OpenTable<TUsersTable>()->InsertEntity(bob);
    TNodeInformation nodes;
    ASSERT_TRUE(nodes.InsertConversation("{CHAT}", "k1", "k2", 1));
    ASSERT_TRUE(nodes.InsertActiveNode("{CHAT}", "127.0.0.3", "bob", "", "Online", 80));
    nodes.SetNodeBound("{CHAT}", "bob");
    TTempShare share;
    share.FileId = s.file;
    share.Count = 1;
    OpenTable<TTempShareTable>()->InsertEntity(share);
    TTempShareEntity offer;
    offer.ConversationGuid = "{CHAT}";
    offer.TempShareId = share.Id;
    OpenTable<TTempShareEntityTable>()->InsertEntity(offer);

    const struct {
        int count;
        bool readable;
    } cases[] = {{1, true}, {3, true}, {0, false}, {-1, false}};
    const auto setCount = [&](int count) {
        OpenTable<TTempShareTable>()->RunStatement("update tempshare set count = " + std::to_string(count) +
                                                   " where tempshare_id = " + std::to_string(share.Id));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        setCount(c.count);
        EXPECT_EQ(IsFileSharedWith(s.file, "bob", "{CHAT}"), c.readable);
        // Only in the chat it was offered in.
        EXPECT_FALSE(IsFileSharedWith(s.file, "bob"));
        EXPECT_FALSE(IsFileSharedWith(s.file, "bob", "{C-bob}"));
    }

    // The same offer made in a group chat of two bound participants: its own conversation serves
    // no file, so bob fetches it in a conversation where he is the one proven peer.
    ASSERT_TRUE(nodes.InsertConversation("{GROUP}", "k3", "k4", 1));
    ASSERT_TRUE(nodes.InsertActiveNode("{GROUP}", "127.0.0.3", "bob", "", "Online", 80));
    ASSERT_TRUE(nodes.InsertActiveNode("{GROUP}", "127.0.0.4", "carol", "", "Online", 80));
    nodes.SetNodeBound("{GROUP}", "bob");
    nodes.SetNodeBound("{GROUP}", "carol");
    OpenTable<TTempShareEntityTable>()->RunStatement(
        "update tempshareentity set conversation_guid = '{GROUP}' where tempshare_id = " +
        std::to_string(share.Id));
    for (const auto& c : cases) {
        SCOPED_TRACE("group chat, count " + std::to_string(c.count));
        setCount(c.count);
        EXPECT_EQ(IsFileSharedWith(s.file, "bob", "{C-bob}"), c.readable);
    }
}

TEST(TessalyAccess, KeptConnectionFollowsTheHome) {
    const Shares first = ShareOneFile();
    EXPECT_TRUE(IsFileSharedWith(first.file, "ann"));
    // Another user's home, where the same ids name nothing shared with ann.
    testsupport::EnterFreshHome();
    testsupport::MarkInstalled();
    CreateUserTables();
    CreateFileTables();
    CreateSecurityTables();
    TTransportSettings::SetUserId("ann");
    EXPECT_FALSE(IsFriendRequester("ann"));
    EXPECT_FALSE(IsFileSharedWith(first.file, "ann"));
}

// Inside requests the kept connection is trusted from one request to the next while its file is
// the one at the path: a copy without the grant renamed over it is seen by the next request.
TEST(TessalyAccess, TheNextRequestSeesADatabaseRenamedOverTheKeptOne) {
    const Shares s = ShareOneFile();
    const std::string path = PathInfo().GetDBPath();
    const auto shared = [&] {
        const platform::RequestScope request;
        return IsFileSharedWith(s.file, "ann");
    };
    EXPECT_TRUE(shared());
    EXPECT_TRUE(shared());
    const std::uint64_t looks = platform::FileWatch::Looks();
    EXPECT_TRUE(shared());
    EXPECT_EQ(platform::FileWatch::Looks(), looks) << "nothing changed since the last request";

    const std::string copy = path + ".new";
    std::filesystem::copy_file(path, copy);
    TSQLiteDatabase(copy).ExecSQL("delete from security where security_id = " + std::to_string(s.grant));
    std::filesystem::rename(copy, path);
    EXPECT_FALSE(shared());
}

} // namespace
