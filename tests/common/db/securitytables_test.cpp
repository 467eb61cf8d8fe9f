/*
 * Checks how grants on files and temporary shares are stored in the main database, and how
 * start-up brings an old database or key file up to date. Each test opens typed tables with
 * OpenTable, passes entities in and reads the rows back through entity lists or plain queries.
 * Inserts look for an equal row first, so their result and the id they fill in are checked
 * together. Temporary shares use two tables: one row per file holds a count, and one row per
 * conversation points to it by the share's id. The last two tests prepare older state by hand and
 * then run the start-up functions again.
 */
#include "common/db/securitytables.h"

#include "common/base/pathinfo.h"
#include "common/db/filetables.h"
#include "common/db/qvinforecord.h"
#include "common/db/sqlitedatabase.h"
#include "platform/files.h"
#include "tests/support/testhome.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SecurityTablesTest : public ::testing::Test {
  protected:
    // The install mark comes first, because table start-up makes no database without it.
    void SetUp() override {
        testsupport::MarkInstalled();
        PathInfo();
        CreateSecurityTables();
    }
    // Leaves Id at 0. InsertEntity or FindEntity fills it in, so a test can compare the id it got
    // with that of an earlier row.
    static TSecurity Grant(std::int32_t fileDir, std::int32_t entity, bool isGroup, std::uint8_t type = 0) {
        TSecurity s;
        s.FileDirId = fileDir;
        s.EntityId = entity;
        s.IsGroup = isGroup;
        s.EntryType = type;
        return s;
    }
    static TTempShareEntity Offer(const std::string& guid, std::int32_t tempShareId) {
        TTempShareEntity e;
        e.ConversationGuid = guid;
        e.TempShareId = tempShareId;
        return e;
    }
};

TEST_F(SecurityTablesTest, AGrantIsInsertedOncePerFileEntityAndKind) {
    auto t = OpenTable<TSecurityTable>();
    TSecurity friendGrant = Grant(7, 3, false);
    ASSERT_TRUE(t->InsertEntity(friendGrant));
    EXPECT_EQ(friendGrant.Id, 1);

    // A new object with the same file, entity and kind: the insert adds no row, returns false and
    // hands back the id of the stored one.
    TSecurity again = Grant(7, 3, false);
    EXPECT_FALSE(t->InsertEntity(again));
    EXPECT_EQ(again.Id, friendGrant.Id);

    // A group with the same number is another grant.
    TSecurity groupGrant = Grant(7, 3, true, 200);
    ASSERT_TRUE(t->InsertEntity(groupGrant));
    EXPECT_EQ(groupGrant.Id, 2);

    auto list = TEntities::Of<TSecurity>();
    ASSERT_EQ(t->LoadAll(list), 2);
    const auto& a = list.Item<TSecurity>(0);
    const auto& b = list.Item<TSecurity>(1);
    EXPECT_EQ(a.Id, 1);
    EXPECT_EQ(a.FileDirId, 7);
    EXPECT_EQ(a.EntityId, 3);
    EXPECT_FALSE(a.IsGroup);
    EXPECT_EQ(a.EntryType, 0);
    EXPECT_TRUE(b.IsGroup);
    // 200 lies above 127, so a type that passed through a signed byte on its way in or out would
    // come back as -56.
    EXPECT_EQ(b.EntryType, 200);

    // The readers of the share engine ask "isgroup = 1" and "isgroup = 0".
    auto raw = t->RunQuery("select isgroup + 0 from security order by security_id");
    // The + 0 in the query makes SQLite give a number. A flag stored as a word such as 'True'
    // would count as 0 for both rows, and the second check would fail.
    ASSERT_EQ(raw->Count(), 2);
    EXPECT_EQ(raw->FieldAsInt64(0), 0);
    raw->Next();
    EXPECT_EQ(raw->FieldAsInt64(0), 1);

    // The type is left at 0 here while the stored group grant has 200, and the row is still found:
    // the type is not part of what makes two grants equal.
    TSecurity found = Grant(7, 3, true);
    EXPECT_TRUE(t->FindEntity(found));
    EXPECT_EQ(found.Id, 2);
    TSecurity missing = Grant(8, 3, true);
    EXPECT_FALSE(t->FindEntity(missing));
}

TEST_F(SecurityTablesTest, GrantsUpdateAndDeleteById) {
    auto t = OpenTable<TSecurityTable>();
    TSecurity g = Grant(10, 4, false);
    ASSERT_TRUE(t->InsertEntity(g));
    // A second row that must survive, to show that the update and the delete touch just the row
    // with the given id.
    TSecurity other = Grant(11, 4, false);
    ASSERT_TRUE(t->InsertEntity(other));
    // File and kind belong to the key by which inserts find a row, yet both can change here
    // because the update goes by id.
    g.FileDirId = 12;
    g.IsGroup = true;
    g.EntryType = 1;
    t->UpdateEntity(g);
    auto list = TEntities::Of<TSecurity>();
    t->SelectInto("select * from security where security_id = " + std::to_string(g.Id), list);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Item<TSecurity>(0).FileDirId, 12);
    EXPECT_TRUE(list.Item<TSecurity>(0).IsGroup);
    EXPECT_EQ(list.Item<TSecurity>(0).EntryType, 1);
    t->DeleteEntity(g);
    // Emptied so that item 0 below can only come from this load; a select does not clear the list
    // it fills.
    list.Clear();
    ASSERT_EQ(t->LoadAll(list), 1);
    EXPECT_EQ(list.GetItem(0).Id, other.Id);
}

// Two conversations offer the same file, one of them twice, as the share engine records it.
TEST_F(SecurityTablesTest, TemporarySharesAreCountedByConversation) {
    auto shares = OpenTable<TTempShareTable>();
    auto offers = OpenTable<TTempShareEntityTable>();
    const std::string chats[] = {"{A1B2C3D4-0000-4000-8000-000000000001}", "{l'autre-conversation-é}",
                                 "{A1B2C3D4-0000-4000-8000-000000000001}"};
    // Pass 1 finds no share of file 42 and makes share 1 with count 1. Pass 2 finds it, adds the
    // second conversation's offer and raises the count to 2. Pass 3 repeats the first
    // conversation, so its offer is refused and the count stays 2.
    for (const std::string& chat : chats) {
        TTempShare share;
        share.FileId = 42;
        // With Id still 0 the share is looked up by FileId, and a hit fills in the stored id and
        // count that the steps below build on.
        if (shares->LoadShare(share)) {
            TTempShareEntity offer = Offer(chat, share.Id);
            // The count may rise only when a row was really added; otherwise a repeated offer
            // would count one conversation twice.
            if (offers->InsertEntity(offer)) {
                ++share.Count;
                shares->UpdateEntity(share);
            }
        } else {
            share.Count = 1;
            share.IsTemp = true;
            // The share goes in before its offer, since the offer stores the id that this insert
            // gives out.
            ASSERT_TRUE(shares->InsertEntity(share));
            TTempShareEntity offer = Offer(chat, share.Id);
            ASSERT_TRUE(offers->InsertEntity(offer));
        }
    }
    TTempShare loaded;
    loaded.FileId = 42;
    ASSERT_TRUE(shares->LoadShare(loaded));
    EXPECT_EQ(loaded.Id, 1);
    EXPECT_EQ(loaded.Count, 2);
    EXPECT_TRUE(loaded.IsTemp);

    auto list = TEntities::Of<TTempShareEntity>();
    ASSERT_EQ(offers->LoadAll(list), 2);
    EXPECT_EQ(list.Item<TTempShareEntity>(1).ConversationGuid, chats[1]);
    EXPECT_EQ(list.Item<TTempShareEntity>(1).TempShareId, 1);

    // Deleted by conversation and share: the caller does not know the row's id.
    TTempShareEntity gone = Offer(chats[1], 1);
    ASSERT_EQ(gone.Id, 0);
    offers->DeleteEntity(gone);
    list.Clear();
    ASSERT_EQ(offers->LoadAll(list), 1);
    EXPECT_EQ(list.Item<TTempShareEntity>(0).ConversationGuid, chats[0]);

    // Loaded by id the same row comes back.
    TTempShare byId;
    byId.Id = loaded.Id;
    byId.FileId = 999; // not used when the id is set
    ASSERT_TRUE(shares->LoadShare(byId));
    EXPECT_EQ(byId.FileId, 42);
}

TEST_F(SecurityTablesTest, LoadingAMissingShareLeavesTheObjectAsItWas) {
    auto shares = OpenTable<TTempShareTable>();
    // A row for another file, so that the miss below is decided by the file number and not by an
    // empty table.
    TTempShare other;
    other.FileId = 5;
    other.Count = 1;
    ASSERT_TRUE(shares->InsertEntity(other));

    TTempShare share;
    share.FileId = 6;
    share.Count = 9;
    share.IsTemp = true;
    EXPECT_FALSE(shares->LoadShare(share));
    EXPECT_EQ(share.Id, 0);
    EXPECT_EQ(share.FileId, 6);
    EXPECT_EQ(share.Count, 9);
    EXPECT_TRUE(share.IsTemp);

    TTempShare byId;
    byId.Id = 77;
    EXPECT_FALSE(shares->LoadShare(byId));
    EXPECT_EQ(byId.Id, 77);
}

TEST_F(SecurityTablesTest, ConversationTextsAreQuotedNotRun) {
    auto offers = OpenTable<TTempShareEntityTable>();
    // Put into a statement as it stands, the quote would end the text, the drop would run as a
    // second statement and the dashes would hide the rest. With the quote doubled it stays one
    // value.
    const std::string hostile = "x'; drop table tempshare; --";
    TTempShareEntity e = Offer(hostile, 3);
    ASSERT_TRUE(offers->InsertEntity(e));
    e.ConversationGuid = hostile + " ünïcødé";
    offers->UpdateEntity(e);
    auto list = TEntities::Of<TTempShareEntity>();
    ASSERT_EQ(offers->LoadAll(list), 1);
    EXPECT_EQ(list.Item<TTempShareEntity>(0).ConversationGuid, hostile + " ünïcødé");
    EXPECT_TRUE(offers->DB().Database().TableExists("tempshare"));
    // The look-up before an insert has to quote the text too: it finds the updated row and returns
    // its id.
    TTempShareEntity same = Offer(hostile + " ünïcødé", 3);
    EXPECT_FALSE(offers->InsertEntity(same));
    EXPECT_EQ(same.Id, e.Id);
}

TEST_F(SecurityTablesTest, AssignCopiesOwnFieldsOnlyFromItsOwnKind) {
    // The numbers all differ, so a field copied into the wrong place would show.
    TSecurity source = Grant(4, 5, true, 2);
    source.Id = 9;
    TSecurity copy;
    copy.Assign(source);
    EXPECT_EQ(copy.Id, 9);
    EXPECT_EQ(copy.FileDirId, 4);
    EXPECT_EQ(copy.EntityId, 5);
    EXPECT_TRUE(copy.IsGroup);
    EXPECT_EQ(copy.EntryType, 2);

    TTempShare share;
    share.FileId = 3;
    share.Assign(source); // another kind: only the id
    EXPECT_EQ(share.Id, 9);
    EXPECT_EQ(share.FileId, 3);

    TTempShareEntity offer = Offer("{g}", 8);
    TTempShareEntity offerCopy;
    offerCopy.Assign(offer);
    EXPECT_EQ(offerCopy.ConversationGuid, "{g}");
    EXPECT_EQ(offerCopy.TempShareId, 8);
}

// A share database of an earlier version (grants indexed by file alone, no index of kinds, folders
// or dates) gets the indexes of a friend's search and listings when the program starts; its rows
// stay, and a friend's look-up of a file's grants reads the new index alone. A second start changes
// nothing.
TEST_F(SecurityTablesTest, AnOldShareDatabaseGetsTheSearchIndexesAtStartUp) {
    // SetUp has already made the tables with today's indexes, so the old database needs a home of
    // its own, marked as installed again.
    testsupport::EnterFreshHome();
    testsupport::MarkInstalled();
    {
        // A plain connection runs just the statements given here, whereas the table classes could
        // add the new indexes themselves. The block closes it before start-up opens the file.
        TSQLiteDatabase db(PathInfo().GetDBPath());
        db.ExecSQL(TSecurityTable::kCreateSQL);
        // The old index on the file alone. It is missing from the list expected below, so start-up
        // must drop it as well as add security_grant.
        db.ExecSQL("create index security_filedir on security (filedir_id)");
        db.ExecSQL(TFileTable::kCreateSQL);
        db.ExecSQL(
            "insert into security (security_id,filedir_id,entity_id,isgroup,entry_type) values (5,9,1,0,0)");
        db.ExecSQL(
            "insert into file (file_id,file_name,directory_id,file_type) values (9,'a.jpg',3,'image')");
        db.ExecSQL(TDirectoryTable::kCreateSQL);
        db.ExecSQL(
            "insert into directory (directory_id,directory_name,full_path,share_path,parent_id) values "
            "(3,'d','/d','d',1)");
        ASSERT_FALSE(db.IndexExists(TSecurityTable::kGrantIndex));
        ASSERT_FALSE(db.IndexExists(TFileTable::kKindIndex));
    }
    // Returns each index with its full SQL, sorted by name, so one comparison catches an index
    // that is missing, left over or defined differently.
    const auto indexes = [] {
        TSQLiteDatabase db(PathInfo().GetDBPath());
        std::string names;
        for (auto t = db.GetTable("select name, sql from sqlite_master where type = 'index' order by name");
             !t->Eof(); t->Next())
            names += t->FieldAsString(0) + ": " + t->FieldAsString(1) + "\n";
        return names;
    };

    CreateFileTables();
    CreateSecurityTables();

    const std::string made = indexes();
    EXPECT_EQ(
        made,
        "directory_full_path: CREATE INDEX directory_full_path on directory (full_path)\n"
        "directory_parent: CREATE INDEX directory_parent on directory (parent_id)\n"
        "file_directory: CREATE INDEX file_directory on file (directory_id, file_name)\n"
        "file_kind: CREATE INDEX file_kind on file (file_type)\n"
        "file_modified_props: CREATE INDEX file_modified_props on file (modified, file_type, file_size, "
        "file_name)\n"
        "security_grant: CREATE INDEX security_grant on security (filedir_id, entry_type, isgroup, "
        "entity_id)\n");
    auto security = OpenTable<TSecurityTable>();
    auto grants = TEntities::Of<TSecurity>();
    EXPECT_EQ(security->LoadAll(grants), 1);
    EXPECT_EQ(
        OpenTable<TFileTable>()->RunQuery("select file_name from file where file_id = 9")->FieldAsString(0),
        "a.jpg");
    EXPECT_EQ(OpenTable<TDirectoryTable>()->GetParentId(3), 1);
    auto plan = security->RunQuery("explain query plan select 1 from security where filedir_id = 9 and "
                                   "entry_type = 0 and isgroup = 0 and entity_id in (1, 2)");
    std::string steps;
    for (; !plan->Eof(); plan->Next())
        steps += plan->FieldByName("detail") + "\n";
    // SQLite writes COVERING INDEX when a query is answered from the index without reading the
    // table. That holds here because all four columns of the condition are in security_grant.
    EXPECT_NE(steps.find("COVERING INDEX security_grant"), std::string::npos) << steps;

    CreateFileTables();
    CreateSecurityTables();
    EXPECT_EQ(indexes(), made);
}

// A lost or restored key file: the start-up raises the three counters above the stored rows.
TEST_F(SecurityTablesTest, StartUpRaisesTheCountersAboveStoredIds) {
    {
        // Plain statements with chosen ids bypass InsertEntity, so no counter moves. Three
        // different ids show that each counter follows its own table.
        auto t = OpenTable<TSecurityTable>();
        t->RunStatement("insert into security (security_id,filedir_id,entity_id,isgroup,entry_type) values "
                        "(40,2,1,0,0)");
        t->RunStatement("insert into tempshare (tempshare_id,count,file_id,is_temp) values (17,1,2,0)");
        t->RunStatement("insert into tempshareentity (tempshareentity_id,conversation_guid,tempshare_id) "
                        "values (23,'{c}',17)");
    }
    const std::string key = PathInfo().Root() + "/System/Quorvel.key";
    // An old copy: filedir 2, every other counter 1.
    std::string old;
    // Each counter takes four bytes, lowest first, so a small value is one byte followed by three
    // zeros; seven of them make a full file of 28 bytes.
    for (int v : {2, 1, 1, 1, 1, 1, 1})
        old += std::string{static_cast<char>(v), 0, 0, 0};
    platform::AtomicWriteFile(key, old);

    CreateSecurityTables();

    auto security = OpenTable<TSecurityTable>();
    auto& counters = security->DB().InfoRecord();
    // Each counter holds the next id to hand out, one above the highest stored: 40 gives 41, 17
    // gives 18 and 23 gives 24. Peeking uses up no id, so the insert below still gets 41.
    EXPECT_EQ(counters.PeekCounter("security"), 41);
    EXPECT_EQ(counters.PeekCounter("tempshare"), 18);
    EXPECT_EQ(counters.PeekCounter("tempshareentity"), 24);
    TSecurity g = Grant(3, 1, false);
    ASSERT_TRUE(security->InsertEntity(g));
    EXPECT_EQ(g.Id, 41);
}

} // namespace
