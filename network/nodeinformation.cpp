/*
 * Stores conversations, their two symmetric keys and their participants in SQLite, and tells
 * friends over the network when they are added to a conversation or when it is deleted. The table
 * classes turn rows into SQL text; the model class runs that SQL under its own recursive lock and
 * wraps most operations in Traced. Three side tables hold facts about ids: bound nodes, former
 * groups and openings under way. A friend's address comes from the node cache, the discovery
 * service or the local network. Network calls are made with no model lock held, so state read
 * before a call is checked again afterwards where it matters.
 */
#include "network/nodeinformation.h"

#include "common/base/debuglog.h"
#include "common/base/textutils.h"
#include "common/base/traceswitch.h"
#include "common/crypto/bkpwdgen.h"
#include "common/db/sqlitedatabase.h"
#include "common/settings/transportsettings.h"
#include "common/xml/xmlutils.h"
#include "network/conversationhandler.h"
#include "network/conversationmessages.h"
#include "network/discoverylink.h"
#include "network/ipinfotable.h"
#include "platform/files.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <type_traits>

namespace {

std::string Num(std::int64_t v) {
    return std::to_string(v);
}

// Runs an operation with its traces; an exception is logged with the operation's name and raised.
template <class F> auto Traced(const char* name, F&& body) -> decltype(body()) {
    if (TraceEnabled())
        TraceLog(std::string("TNodeInformation.") + name + " in");
    try {
        // A void result cannot be held in a variable, so the two kinds of body need separate
        // branches. In both, the "out" trace is written only when the body returned normally.
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            if (TraceEnabled())
                TraceLog(std::string("TNodeInformation.") + name + " out");
        } else {
            auto result = body();
            if (TraceEnabled())
                TraceLog(std::string("TNodeInformation.") + name + " out");
            return result;
        }
    } catch (const std::exception& e) {
        // Operations call one another, so an exception raised deep inside is logged once at each
        // Traced level it passes through, with the innermost name first.
        LogException(std::string("TNodeInformation.") + name, e);
        throw;
    }
}

// Turns the text of a port into a number, with 80 for whatever cannot be one. The limit of nine
// digits keeps std::stoi within int, since 999999999 still fits. "8080" gives 8080; "", "-1" and
// "80a" give 80 here, and "70000" passes the digit test but becomes 80 in CheckedPort.
int PortOf(const std::string& text) {
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return 80;
    return CheckedPort(std::stoi(text));
}

// Serialises adding a node to a conversation across every instance and thread.
std::mutex& NodeAddLock() {
    // Not recursive, so code that holds it must not call anything that takes it again. It is taken
    // after the object's lock_; the opposite order in one place could deadlock two threads.
    static std::mutex lock;
    return lock;
}

// Asks the discovery service where the friend is and with which key, and keeps the answer in the
// node cache.
bool AskDiscoveryForNode(const std::string& userName, std::string& status, std::string& ip,
                         std::string& publicKey, std::int32_t& port, std::int32_t& flags) {
    TDiscoveryLink link;
    bool passive = false;
    std::string profile = "NO_PROFILE";
    int p = 0;
    int f = 0;
    if (!link.GetNodeInfo(userName, ip, p, passive, status, publicKey, f, profile))
        return false;
    // The caller's port and flags are written only once the service has answered, so after a
    // failure both still hold what they held before the call.
    port = p;
    flags = f;
    TNodeCacheEntry store;
    store.Name = userName;
    store.Ip = ip;
    store.Port = port;
    store.Status = status;
    store.Puk = publicKey;
    store.Flags = flags;
    TTransportSettings::StoreNodeInfo(store);
    return true;
}

} // namespace

// Rows. -------------------------------------------------------------------------------------

void TDBNode::Assign(const TEntity& source) {
    // The base part is copied first, then each column of this row type. A column added to TDBNode
    // must be added here too, or copies silently lose it.
    TEntity::Assign(source);
    const auto& n = EntityAs<TDBNode>(source);
    ConversationId = n.ConversationId;
    Name = n.Name;
    Ip = n.Ip;
    PublicKey = n.PublicKey;
    Status = n.Status;
    Port = n.Port;
    Active = n.Active;
    PollsMissed = n.PollsMissed;
}

void TDBConversation::Assign(const TEntity& source) {
    TEntity::Assign(source);
    const auto& c = EntityAs<TDBConversation>(source);
    Guid = c.Guid;
    SymKey1 = c.SymKey1;
    SymKey2 = c.SymKey2;
    Purpose = c.Purpose;
}

std::string TNodeTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from node where node_id = " + Num(entity.Id);
}

// A name identifies a node only within one conversation. The same friend has a separate row, with
// its own id, in each conversation he takes part in, so both columns are needed.
std::string TNodeTable::GetFindSQL(const TEntity& entity) const {
    const auto& n = EntityAs<TDBNode>(entity);
    return "Select node_id from node where node_name = " + SQLString(n.Name) +
           " and conversation_id = " + Num(n.ConversationId);
}

// The counter of missed polls starts at a literal 0, whatever the entity holds. Text goes through
// SQLString, which makes it an SQL literal; numbers go through Num and need no quoting.
std::string TNodeTable::GetInsertSQL(const TEntity& entity) const {
    const auto& n = EntityAs<TDBNode>(entity);
    return "insert into node (node_id,conversation_id,node_name,node_ip,pUK,connection_status,port,active,"
           "polls_missed) values (" +
           Num(n.Id) + "," + Num(n.ConversationId) + "," + SQLString(n.Name) + "," + SQLString(n.Ip) + "," +
           SQLString(n.PublicKey) + "," + SQLString(n.Status) + "," + Num(n.Port) + "," + Num(n.Active) +
           ",0)";
}

// Writes only the two columns that change during polling. Address, key, status and port set on the
// entity are not saved by this statement; RenewBoundNode writes those with its own update.
std::string TNodeTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& n = EntityAs<TDBNode>(entity);
    return "update node set active = " + Num(n.Active) + ", polls_missed = " + Num(n.PollsMissed) +
           " where node_id = " + Num(n.Id);
}

// Fields are read by position, in the column order that GetInsertSQL lists: 0 is node_id, 1 the
// conversation, and so on up to 8 for polls_missed. A column put in the middle of the table would
// shift every later index.
void TNodeTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    auto& n = EntityAs<TDBNode>(entity);
    n.ConversationId = table.FieldAsInteger(1);
    n.Name = table.FieldAsString(2);
    n.Ip = table.FieldAsString(3);
    n.PublicKey = table.FieldAsString(4);
    n.Status = table.FieldAsString(5);
    n.Port = table.FieldAsInteger(6);
    n.Active = table.FieldAsInteger(7);
    n.PollsMissed = table.FieldAsInteger(8);
}

void TNodeTable::DeleteNodesOf(std::int32_t conversationId) {
    RunStatement("delete from node where conversation_id = " + Num(conversationId));
}

// Removes the node row only. The mark in groupconversation stays, so a conversation brought down
// from three nodes to one is still known as a former group.
void TNodeTable::DeleteNode(std::int32_t conversationId, const std::string& name) {
    RunStatement("delete from node where conversation_id = " + Num(conversationId) +
                 " and node_name = " + SQLString(name));
}

namespace {
// The conversation ids that ever had more than one node here. Every participant of such a
// conversation holds its keys, so one who left can still write under them as one who stayed: it
// never counts as one-to-one again, however few are left. Ids come from the conversation table's
// counter and are never reused.
constexpr char kCreateGroupConversations[] =
    "create table if not exists groupconversation (conversation_id integer primary key)";
} // namespace

// The id has to be set before the SQL is built, because GetInsertSQL puts it in the text. The
// caller's entity keeps the new id as well.
std::int32_t TNodeTable::InsertNew(TDBNode& node) {
    node.Id = GetNextId();
    RunStatement(GetInsertSQL(node));
    // Every node comes in here: the conversation is marked the moment it has a second one.
    RunStatement(kCreateGroupConversations);
    // Counts the rows after the insert. With the first node the count is 1, "having" drops the
    // group and nothing is written; with the second it is 2 and the id is stored. For a third node
    // the id is already there, and "or ignore" turns the key clash into no action.
    RunStatement("insert or ignore into groupconversation (conversation_id) select conversation_id from node "
                 "where conversation_id = " +
                 Num(node.ConversationId) + " group by conversation_id having count(*) > 1");
    return node.Id;
}

// Conversations are found and deleted by GUID, the identity shared with the friends, while the
// numeric id has a meaning only in this database.
std::string TConversationTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from conversation where conversation_guid = " +
           SQLString(EntityAs<TDBConversation>(entity).Guid);
}

std::string TConversationTable::GetFindSQL(const TEntity& entity) const {
    return "Select conversation_id from conversation where conversation_guid = " +
           SQLString(EntityAs<TDBConversation>(entity).Guid);
}

std::string TConversationTable::GetInsertSQL(const TEntity& entity) const {
    const auto& c = EntityAs<TDBConversation>(entity);
    return "insert into conversation (conversation_id,conversation_guid,symkey1,symkey2,purpose) values (" +
           Num(c.Id) + "," + SQLString(c.Guid) + "," + SQLString(c.SymKey1) + "," + SQLString(c.SymKey2) +
           "," + Num(c.Purpose) + ")";
}

// Selects the row by id, so the GUID itself is among the columns that can be changed.
std::string TConversationTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& c = EntityAs<TDBConversation>(entity);
    return "update conversation set conversation_guid = " + SQLString(c.Guid) +
           ", symkey1 = " + SQLString(c.SymKey1) + ", symkey2 = " + SQLString(c.SymKey2) +
           ", purpose = " + Num(c.Purpose) + " where conversation_id = " + Num(c.Id);
}

// Positions follow the insert's column list, with conversation_id at 0 and purpose at 4.
void TConversationTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    auto& c = EntityAs<TDBConversation>(entity);
    c.Guid = table.FieldAsString(1);
    c.SymKey1 = table.FieldAsString(2);
    c.SymKey2 = table.FieldAsString(3);
    c.Purpose = table.FieldAsInteger(4);
}

void TConversationTable::DeleteConversation(const std::string& guid) {
    RunStatement("delete from conversation where conversation_guid = " + SQLString(guid));
}

// Takes the next id, stores the row and leaves the id in the caller's entity. It does not look the
// GUID up first; InsertConversation goes through InsertEntity for that.
std::int32_t TConversationTable::InsertNew(TDBConversation& conversation) {
    conversation.Id = GetNextId();
    RunStatement(GetInsertSQL(conversation));
    return conversation.Id;
}

namespace {
// The node ids whose identity is bound. Ids come from the node table's counter and are never
// reused, so a row left by a deleted node binds nothing.
constexpr char kCreateBoundNodes[] = "create table if not exists boundnode (node_id integer primary key)";
// The node ids this side is opening its conversation to right now (its "TRAnc" is on its way).
constexpr char kCreatePendingOpenings[] =
    "create table if not exists pendingopening (node_id integer primary key)";
} // namespace

// The side tables have no table class of their own, so they are created by plain statements on the
// node table's connection. The table of pending openings is left out here, and the methods that
// use it create it themselves.
void CreateConversationTables() {
    StartUpTables<TNodeTable, TConversationTable>();
    if (TablesInstalled()) {
        OpenTable<TNodeTable>()->RunStatement(kCreateBoundNodes);
        OpenTable<TNodeTable>()->RunStatement(kCreateGroupConversations);
    }
}

// Each side table is created before it is emptied, because a delete from a table that does not
// exist is an SQL error. The marks go together with the rows whose ids they name.
void ClearConversationTables() {
    auto nodes = OpenTable<TNodeTable>();
    nodes->RunStatement("delete from node");
    nodes->RunStatement(kCreateBoundNodes);
    nodes->RunStatement("delete from boundnode");
    nodes->RunStatement(kCreateGroupConversations);
    nodes->RunStatement("delete from groupconversation");
    nodes->RunStatement(kCreatePendingOpenings);
    nodes->RunStatement("delete from pendingopening");
    auto conversations = OpenTable<TConversationTable>();
    conversations->RunStatement("delete from conversation");
}

// The model. --------------------------------------------------------------------------------

TNodeInformation::TNodeInformation()
    : db_(TDatabaseLease::Of<TNodeTable>()), nodes_(OpenTable<TNodeTable>(db_.DB())),
      conversations_(OpenTable<TConversationTable>(db_.DB())) {}

TNodeInformation::~TNodeInformation() = default;

// Makes a fresh GUID and two independently generated keys, and hands the GUID back through the
// parameter. The conversation starts without nodes; friends are added afterwards with
// AddNameToConversation, which needs the row to exist.
void TNodeInformation::AddConversation(std::int32_t purpose, std::string& guid) {
    Traced("AddConversation", [&] {
        guid = platform::NewGuidText();
        const std::string key1 = GenerateKey();
        const std::string key2 = GenerateKey();
        InsertConversation(guid, key1, key2, purpose);
    });
}

// Takes the GUID and keys as given, so it also serves a conversation whose keys were made
// elsewhere. AddConversation calls it with newly generated ones.
bool TNodeInformation::InsertConversation(const std::string& guid, const std::string& key1,
                                          const std::string& key2, std::int32_t purpose) {
    return Traced("InsertConversation", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        TDBConversation c;
        c.Guid = guid;
        c.SymKey1 = key1;
        c.SymKey2 = key2;
        c.Purpose = purpose;
        // InsertEntity looks the GUID up and inserts in one transaction.
        return conversations_->InsertEntity(c);
    });
}

// Adds a friend in four stages: read the conversation and its keys, resolve his address, insert
// his node, then send him the keys. Returns false when he is already in, cannot be found or
// refuses, and raises ENode when the conversation is unknown. If telling him fails, his node row
// is taken out again, so a false result or an exception leaves no new participant behind.
bool TNodeInformation::AddNameToConversation(const std::string& guid, const std::string& userName,
                                             std::int32_t purpose) {
    return Traced("AddNameToConversation", [&] {
        std::int32_t conversationId = 0;
        std::string key1, key2;
        {
            // The lock covers only this block. The keys and the id are copied out because the
            // look-up and the request below may wait on the network.
            std::lock_guard<std::recursive_mutex> guard(lock_);
            auto t =
                conversations_->RunQuery("select conversation_id,symkey1,symkey2 from conversation where "
                                         "conversation_guid = " +
                                         SQLString(guid));
            if (t->Eof())
                throw ENode("Tried to add node to non existent conversation!");
            conversationId = t->FieldAsInteger(0);
            key1 = t->FieldAsString(1);
            key2 = t->FieldAsString(2);
            // A first check that spares the network look-up when he is already a participant. It
            // does not settle the matter, since another thread may add him meanwhile; the second
            // check, made under the add lock, does.
            auto n =
                nodes_->RunQuery("select node_id from node where conversation_id = " + Num(conversationId) +
                                 " and node_name = " + SQLString(userName));
            if (!n->Eof())
                return false;
        }

        // Resolve the friend: the node cache when it knows him on line, else the discovery service.
        std::string ip, status, publicKey;
        std::int32_t port = 0;
        std::int32_t flags = 0;
        bool found = false;
        TNodeCacheEntry entry;
        entry.Name = userName;
        // A cached entry counts only with an address and the online flag. An entry for a friend
        // last seen offline may hold an old address, so the discovery service is asked instead.
        if (TTransportSettings::FindNodeInfo(entry) && !entry.Ip.empty() &&
            (entry.Flags & kNodeFlagOnline) != 0) {
            ip = entry.Ip;
            port = CheckedPort(entry.Port);
            status = entry.Status;
            publicKey = entry.Puk;
            flags = entry.Flags;
            found = true;
        } else {
            found = AskDiscoveryForNode(userName, status, ip, publicKey, port, flags);
        }
        // The passive flag decides the node's mode unless a local network address is known. Such
        // an address replaces the one found above, makes the node active even if it was flagged
        // passive, and is enough by itself when neither the cache nor the discovery service knew
        // him.
        std::uint8_t active = (flags & kNodeFlagPassive) != 0 ? kNodePassive : kNodeActive;
        if (ApplyLanAddress(userName, ip, port)) {
            active = kNodeActive;
            found = true;
        }
        if (!found)
            return false;

        std::int32_t nodeId = 0;
        {
            // Checked again and inserted under one process-wide lock: of two threads adding the
            // same friend, one adds him. Not held across the friend's answer below. The object's
            // own lock comes first, as everywhere: another thread may be using its tables.
            std::lock_guard<std::recursive_mutex> guard(lock_);
            std::lock_guard<std::mutex> adding(NodeAddLock());
            auto n =
                nodes_->RunQuery("select node_id from node where conversation_id = " + Num(conversationId) +
                                 " and node_name = " + SQLString(userName));
            if (!n->Eof())
                return false;
            TDBNode node;
            node.ConversationId = conversationId;
            node.Name = userName;
            node.Ip = ip;
            node.PublicKey = publicKey;
            node.Status = status;
            node.Port = port;
            node.Active = active;
            nodeId = nodes_->InsertNew(node);
        }
        // A silent addition ends here: the node stays, no message is sent and the node is not
        // marked as bound, because the friend has confirmed nothing.
        if ((purpose & kPurposeSilent) != 0)
            return true;

        // Marked while he is told: a friend who gets an opening through the relay asks this side,
        // in the conversation, whether it is ours before he takes it, and that question is
        // answered to the one it is being opened to. The row goes again unless the friend took
        // the opening: no node is left behind for a "TRAnc" that failed, was refused or raised.
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            nodes_->RunStatement(kCreatePendingOpenings);
            nodes_->RunStatement("insert or ignore into pendingopening (node_id) values (" + Num(nodeId) +
                                 ")");
        }
        // Deletes the pending row when it goes out of scope, whichever way the code leaves.
        // Copying is forbidden so that the row is removed once, and the destructor logs exceptions
        // instead of letting them out, since one leaving a destructor would end the process.
        struct TUnmark {
            TUnmark(TNodeInformation& owner, std::int32_t id) : self(owner), nodeId(id) {}
            TUnmark(const TUnmark&) = delete;
            TUnmark& operator=(const TUnmark&) = delete;
            TNodeInformation& self;
            std::int32_t nodeId;
            ~TUnmark() {
                try {
                    std::lock_guard<std::recursive_mutex> guard(self.lock_);
                    self.nodes_->RunStatement("delete from pendingopening where node_id = " + Num(nodeId));
                } catch (const std::exception& e) {
                    LogException("TNodeInformation.AddNameToConversation", e);
                }
            }
        };
        // Held in an optional so that the mark can be removed early with reset(), before the node
        // is deleted or bound, rather than at the end of the lambda. It is built in place because
        // the type can't be copied.
        std::optional<TUnmark> unmark;
        unmark.emplace(*this, nodeId);
        bool ok = false;
        try {
            std::string reply;
            const int code =
                RequestServer(userName, guid, kPageDiscovery,
                              BuildAddMeMessage(guid, key1, key2, TTransportSettings::GetUserId(), purpose),
                              kCmdAddMe, kRequestTimeoutMs, reply);
            // Status 200 alone is not consent: a friend who refuses can answer 200 with a fault
            // element in the body. Both tests must pass for his node to stay.
            ok = code == 200 && reply.find("<fault>") == std::string::npos;
        } catch (const std::exception&) {
            // The mark is removed while the node row still exists, then the row itself, so
            // IsOpeningTo stops answering yes before the node goes. The exception is raised again
            // for Traced to log and the caller to handle.
            unmark.reset();
            std::lock_guard<std::recursive_mutex> guard(lock_);
            std::lock_guard<std::mutex> adding(NodeAddLock());
            nodes_->DeleteNode(conversationId, userName);
            throw;
        }
        unmark.reset();
        if (!ok) {
            // A refusal is undone in the same way as an exception, with the locks in the same
            // order, but is reported as false.
            std::lock_guard<std::recursive_mutex> guard(lock_);
            std::lock_guard<std::mutex> adding(NodeAddLock());
            nodes_->DeleteNode(conversationId, userName);
        } else {
            SetNodeBound(guid, userName); // this side opened the conversation to him
        }
        return ok;
    });
}

// Tells each participant that this user is leaving, then removes the local rows. Returns false
// without sending anything when the GUID is unknown. The names and the numeric id are read first
// and kept, because the database may change while the messages are under way.
bool TNodeInformation::DeleteConversation(const std::string& guid) {
    return Traced("DeleteConversation", [&] {
        // The participants are read under the lock and told without it: each "TRRnc" may wait its
        // whole time-out on a friend who vanished, and every other thread of the peer network
        // (the server's connections, the relay receivers) needs this model meanwhile.
        std::int32_t conversationId = 0;
        std::vector<std::string> participants;
        {
            std::lock_guard<std::recursive_mutex> guard(lock_);
            auto t = conversations_->RunQuery(
                "select conversation_id from conversation where conversation_guid = " + SQLString(guid));
            if (t->Eof())
                return false;
            conversationId = t->FieldAsInteger(0);
            auto names = nodes_->RunQuery(
                "select node.node_name from node,conversation c where node.conversation_id = "
                "c.conversation_id and c.conversation_guid = " +
                SQLString(guid));
            for (; !names->Eof(); names->Next())
                participants.push_back(names->FieldAsString(0));
        }
        const std::string self = TTransportSettings::GetUserId();
        for (const auto& name : participants) {
            std::string reply;
            // Neither the status nor the reply is examined: a participant who answers with an
            // error does not keep the conversation alive on this side.
            RequestServer(name, guid, kPageDiscovery, BuildRemoveMeMessage(guid, self), kCmdRemoveMe,
                          kRequestTimeoutMs, reply);
        }
        // Only the conversation that was told: one dropped meanwhile (and maybe opened afresh
        // under the same id by a friend) is not this one.
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto t = conversations_->RunQuery(
            "select conversation_id from conversation where conversation_guid = " + SQLString(guid));
        // Nodes are deleted by the id read at the start, the conversation row only if the GUID
        // still leads to that id. Say the id was 7, and during the calls the conversation was
        // dropped and opened again as 8: the nodes of 7 are cleared, while 8 and its nodes stay.
        nodes_->DeleteNodesOf(conversationId);
        if (!t->Eof() && t->FieldAsInteger(0) == conversationId)
            conversations_->DeleteConversation(guid);
        return true;
    });
}

// The local half of DeleteConversation: no participant is told. With no network call in between,
// the look-up and both deletes run under a single hold of the lock. Nodes go first, while the id
// that ties them to the conversation is at hand.
bool TNodeInformation::DropConversation(const std::string& guid) {
    return Traced("DropConversation", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto t = conversations_->RunQuery(
            "select conversation_id from conversation where conversation_guid = " + SQLString(guid));
        if (t->Eof())
            return false;
        nodes_->DeleteNodesOf(t->FieldAsInteger(0));
        conversations_->DeleteConversation(guid);
        return true;
    });
}

// Takes one participant out locally, without a message to him. False means that the conversation
// is unknown; a name that was not in it still gives true, as the delete then simply matches no
// row.
bool TNodeInformation::RemoveNameFromConversation(const std::string& guid, const std::string& userName) {
    return Traced("RemoveNameFromConversation", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto t = conversations_->RunQuery("select conversation_id,purpose from conversation where "
                                          "conversation_guid = " +
                                          SQLString(guid));
        if (t->Eof())
            return false;
        const std::int32_t conversationId = t->FieldAsInteger(0);
        const std::int32_t purpose = t->FieldAsInteger(1);
        nodes_->DeleteNode(conversationId, userName);
        // For a purpose of exactly 1 the conversation goes with its last node. With any other
        // value it stays, empty but with its keys, and can take nodes again.
        if (purpose == 1) {
            auto left = nodes_->RunQuery("select node.node_id from node,conversation where "
                                         "conversation.conversation_guid = " +
                                         SQLString(guid) +
                                         " and node.conversation_id = conversation.conversation_id");
            if (left->Eof())
                conversations_->DeleteConversation(guid);
        }
        return true;
    });
}

// Records that the node's identity is established. The id is found by joining name and GUID, so an
// unknown name or conversation inserts nothing and raises nothing, and binding the same node twice
// leaves one row.
void TNodeInformation::SetNodeBound(const std::string& guid, const std::string& userName) {
    Traced("SetNodeBound", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        nodes_->RunStatement(kCreateBoundNodes);
        nodes_->RunStatement("insert or ignore into boundnode (node_id) select node.node_id from "
                             "node,conversation where node.node_name = " +
                             SQLString(userName) +
                             " and node.conversation_id = conversation.conversation_id and "
                             "conversation.conversation_guid = " +
                             SQLString(guid));
    });
}

// The answer needs all three rows: the conversation, a node of that name in it and a binding for
// that node's id. A node deleted and inserted again has a new id, so it is unbound until
// SetNodeBound runs for it.
bool TNodeInformation::IsBoundNode(const std::string& guid, const std::string& userName) {
    return Traced("IsBoundNode", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Made once per kept connection; every plug-in command asks this.
        if (!nodes_->DB().TableEnsured("boundnode")) {
            nodes_->RunStatement(kCreateBoundNodes);
            nodes_->DB().SetTableEnsured("boundnode");
        }
        auto t = nodes_->RunCachedQuery(
            "select node.node_id from node,conversation,boundnode where node.node_name = " +
            SQLString(userName) +
            " and node.conversation_id = conversation.conversation_id and "
            "conversation.conversation_guid = " +
            SQLString(guid) + " and boundnode.node_id = node.node_id");
        return !t->Eof();
    });
}

// Replaces the conversation's keys and the node's address data in place, but only for a node that
// is already bound. Since the row is updated and not replaced, its id stays and so does the
// binding. An unbound or unknown name returns false before anything is written.
bool TNodeInformation::RenewBoundNode(const std::string& guid, const std::string& userName,
                                      const std::string& key1, const std::string& key2, const std::string& ip,
                                      const std::string& publicKey, const std::string& status,
                                      std::int32_t port, std::uint8_t active) {
    return Traced("RenewBoundNode", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Also makes sure that the boundnode table exists before the query below joins it. The
        // nested call takes lock_ a second time on this thread, which works because the mutex is
        // recursive.
        if (!IsBoundNode(guid, userName))
            return false;
        auto t =
            nodes_->RunQuery("select node.node_id from node,conversation,boundnode where node.node_name = " +
                             SQLString(userName) +
                             " and node.conversation_id = conversation.conversation_id and "
                             "conversation.conversation_guid = " +
                             SQLString(guid) + " and boundnode.node_id = node.node_id");
        if (t->Eof())
            return false;
        const std::int32_t nodeId = t->FieldAsInteger(0);
        // The keys belong to the conversation, not to the node, so this changes them for every
        // participant; the second update touches only this node's row.
        conversations_->RunStatement("update conversation set symkey1 = " + SQLString(key1) + ", symkey2 = " +
                                     SQLString(key2) + " where conversation_guid = " + SQLString(guid));
        nodes_->RunStatement("update node set node_ip = " + SQLString(ip) +
                             ", pUK = " + SQLString(publicKey) +
                             ", connection_status = " + SQLString(status) + ", port = " + Num(port) +
                             ", active = " + Num(active) + " where node_id = " + Num(nodeId));
        return true;
    });
}

// Gives an empty list both for an unknown conversation and for one without nodes; callers cannot
// tell the two apart.
std::vector<std::string> TNodeInformation::NodeNames(const std::string& guid) {
    return Traced("NodeNames", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        std::vector<std::string> names;
        auto t = nodes_->RunCachedQuery("select node.node_name from node,conversation where "
                                        "node.conversation_id = conversation.conversation_id and "
                                        "conversation.conversation_guid = " +
                                        SQLString(guid));
        for (; !t->Eof(); t->Next())
            names.push_back(t->FieldAsString(0));
        return names;
    });
}

// True only for a real one-to-one conversation: exactly one node, carrying this name, bound, and
// never joined by a second. With two nodes it is false for either name, and after one of them
// leaves it is still false for the other, because the group mark remains. Empty arguments are
// turned away before any query.
bool TNodeInformation::IsSoleBoundNode(const std::string& guid, const std::string& userName) {
    if (guid.empty() || userName.empty())
        return false;
    const std::vector<std::string> names = NodeNames(guid);
    return names.size() == 1 && names[0] == userName && IsBoundNode(guid, userName) &&
           !WasGroupConversation(guid);
}

bool TNodeInformation::IsOpeningTo(const std::string& guid, const std::string& userName) {
    return Traced("IsOpeningTo", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        // Created on each call because start-up does not make this table, and the query would fail
        // if no opening had ever been marked.
        nodes_->RunStatement(kCreatePendingOpenings);
        auto t = nodes_->RunQuery("select node.node_id from node,conversation,pendingopening where "
                                  "node.node_name = " +
                                  SQLString(userName) +
                                  " and node.conversation_id = conversation.conversation_id and "
                                  "conversation.conversation_guid = " +
                                  SQLString(guid) + " and pendingopening.node_id = node.node_id");
        return !t->Eof();
    });
}

// Asks by GUID, while the mark is kept by numeric id. A conversation deleted and opened again
// under the same GUID gets a new id and therefore starts without the mark.
bool TNodeInformation::WasGroupConversation(const std::string& guid) {
    return Traced("WasGroupConversation", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        if (!nodes_->DB().TableEnsured("groupconversation")) {
            nodes_->RunStatement(kCreateGroupConversations);
            nodes_->DB().SetTableEnsured("groupconversation");
        }
        auto t =
            nodes_->RunCachedQuery("select groupconversation.conversation_id from "
                                   "groupconversation,conversation where "
                                   "groupconversation.conversation_id = conversation.conversation_id and "
                                   "conversation.conversation_guid = " +
                                   SQLString(guid));
        return !t->Eof();
    });
}

// Stores a node from details the caller already has, with no look-up and no message. A name that
// is empty or only blanks raises ENode, while an unknown conversation returns false. Trimming
// serves the test alone; the name is stored as it was passed. The new node is not bound; that
// takes a separate SetNodeBound.
bool TNodeInformation::InsertNode(const std::string& guid, const std::string& ip, const std::string& userName,
                                  const std::string& publicKey, const std::string& status, std::int32_t port,
                                  std::uint8_t active) {
    return Traced("InsertNode", [&] {
        if (TrimText(userName).empty())
            throw ENode("An empty name was passed to InsertNode");
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto t = conversations_->RunQuery(
            "select conversation_id from conversation where conversation_guid = " + SQLString(guid));
        if (t->Eof())
            return false;
        TDBNode node;
        node.ConversationId = t->FieldAsInteger(0);
        node.Name = userName;
        node.Ip = ip;
        node.PublicKey = publicKey;
        node.Status = status;
        node.Port = port;
        node.Active = active;
        nodes_->InsertNew(node);
        return true;
    });
}

bool TNodeInformation::InsertActiveNode(const std::string& guid, const std::string& ip,
                                        const std::string& userName, const std::string& publicKey,
                                        const std::string& status, std::int32_t port) {
    return InsertNode(guid, ip, userName, publicKey, status, port, kNodeActive);
}

bool TNodeInformation::InsertPassiveNode(const std::string& guid, const std::string& ip,
                                         const std::string& userName, const std::string& publicKey,
                                         const std::string& status, std::int32_t port) {
    return InsertNode(guid, ip, userName, publicKey, status, port, kNodePassive);
}

// For kAnyConversation the name alone selects, so a friend in three conversations gives three
// rows. Otherwise the join limits the result to one conversation. Both forms return just the
// columns of the node table, which lets callers read fields by the same names either way.
std::string TNodeInformation::NodeQuery(const std::string& guid, const std::string& userName) const {
    if (guid == kAnyConversation)
        return "select * from node where node_name = " + SQLString(userName);
    return "select node.* from node,conversation where node.node_name = " + SQLString(userName) +
           " and node.conversation_id = conversation.conversation_id and conversation.conversation_guid = " +
           SQLString(guid);
}

// The common look-up behind the readers below. A missing node is not an error but a result that is
// at its end, so Eof() must be tested before a field is read.
std::unique_ptr<TSQLiteTable> TNodeInformation::FindNode(const std::string& guid,
                                                         const std::string& userName) {
    return Traced("FindNode", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return nodes_->RunCachedQuery(NodeQuery(guid, userName));
    });
}

void TNodeInformation::FetchPuk(const std::string& guid, const std::string& userName,
                                std::string& publicKey) {
    Traced("FetchPuk", [&] {
        auto t = FindNode(guid, userName);
        // A missing node gives an empty key, so a value left in the parameter from before cannot
        // be taken for his.
        publicKey = t->Eof() ? std::string() : t->FieldByName("pUK");
    });
}

void TNodeInformation::FetchPortAndIp(const std::string& guid, const std::string& userName, std::string& ip,
                                      std::int32_t& port, std::uint8_t& active) {
    Traced("FetchPortAndIp", [&] {
        auto t = FindNode(guid, userName);
        // Without a node the caller gets port 80 and an empty address, but active is not written.
        // The caller must give it a value beforehand if it reads it afterwards.
        if (t->Eof()) {
            port = 80;
            ip.clear();
            return;
        }
        ip = t->FieldByName("node_ip");
        port = t->FieldAsInteger(t->FieldIndex("port"));
        active = static_cast<std::uint8_t>(t->FieldAsInteger(t->FieldIndex("active")));
    });
}

// A definite GUID is returned as it is, without checking that it exists or that the user is in it.
// For kAnyConversation the first row found for that name decides, and a name without a node in any
// conversation raises ENode.
void TNodeInformation::FindFirstConversationId(const std::string& guid, const std::string& userName,
                                               std::string& conversationGuid) {
    Traced("FindFirstConversationId", [&] {
        if (guid != kAnyConversation) {
            conversationGuid = guid;
            return;
        }
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto t = nodes_->RunCachedQuery("select conversation.conversation_guid from conversation,node where "
                                        "node.node_name = " +
                                        SQLString(userName) +
                                        " and conversation.conversation_id = node.conversation_id");
        if (t->Eof())
            throw ENode("Conversation or node " + userName + " does not exist ");
        conversationGuid = t->FieldAsString(0);
    });
}

// Both keys are written only when the conversation exists; after a false result the parameters
// hold their earlier values and must not be used as keys.
bool TNodeInformation::FindSymmetricKeys(const std::string& guid, std::string& key1, std::string& key2) {
    return Traced("FindSymmetricKeys", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        auto t = conversations_->RunCachedQuery(
            "select symkey1,symkey2 from conversation where conversation_guid = " + SQLString(guid));
        if (t->Eof())
            return false;
        key1 = t->FieldAsString(0);
        key2 = t->FieldAsString(1);
        return true;
    });
}

// Builds one XML element from the node row. Text fields are escaped because a name or status with
// a quote or an ampersand would break the attribute; the numbers are formatted by Num and need
// none. When there is no such node, the text keeps its earlier content.
void TNodeInformation::FindNodeText(const std::string& guid, const std::string& userName, std::string& text) {
    Traced("FindNodeText", [&] {
        auto t = FindNode(guid, userName);
        if (t->Eof())
            return;
        text = "<node name=\"" + XmlEscape(t->FieldByName("node_name")) + "\" ip=\"" +
               XmlEscape(t->FieldByName("node_ip")) + "\" puk=\"" + XmlEscape(t->FieldByName("pUK")) +
               "\" connectionStatus=\"" + XmlEscape(t->FieldByName("connection_status")) + "\" port=\"" +
               Num(t->FieldAsInteger(t->FieldIndex("port"))) + "\" active=\"" +
               Num(t->FieldAsInteger(t->FieldIndex("active"))) + "\"/>";
    });
}

bool TNodeInformation::NodeExists(const std::string& guid, const std::string& userName) {
    return Traced("NodeExists", [&] { return !FindNode(guid, userName)->Eof(); });
}

// Replaces the xml with a root element that holds one name element for each node in the given
// mode. With root "active" and nodes A and B it gives
// "<active><name>A</name><name>B</name></active>", and with none "<active/>". An unknown
// conversation looks the same as an empty one.
void TNodeInformation::BuildNames(const std::string& guid, std::int32_t active, const std::string& root,
                                  std::string& xml) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto t = nodes_->RunQuery("select node.node_name from node,conversation where node.conversation_id = "
                              "conversation.conversation_id and conversation.conversation_guid = " +
                              SQLString(guid) + " and node.active = " + Num(active));
    if (t->Eof()) {
        xml = "<" + root + "/>";
        return;
    }
    xml = "<" + root + ">";
    for (; !t->Eof(); t->Next())
        xml += "<name>" + XmlEscape(t->FieldAsString(0)) + "</name>";
    xml += "</" + root + ">";
}

void TNodeInformation::GetActiveNodeNames(const std::string& guid, std::string& xml) {
    Traced("GetActiveNodeNames", [&] { BuildNames(guid, kNodeActive, "active", xml); });
}

void TNodeInformation::GetPassiveNodeNames(const std::string& guid, std::string& xml) {
    Traced("GetPassiveNodeNames", [&] { BuildNames(guid, kNodePassive, "passive", xml); });
}

// Adds one in the database itself, so the old value is not read and written back in separate
// steps: 2 becomes 3 in one statement. An unknown GUID makes the inner select null, which matches
// no node, so nothing changes.
void TNodeInformation::SetPollsMissed(const std::string& guid, const std::string& userName) {
    Traced("SetPollsMissed", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        nodes_->RunStatement(
            "update node set polls_missed = polls_missed + 1 where node_name = " + SQLString(userName) +
            " and conversation_id = (select conversation_id from conversation where "
            "conversation_guid = " +
            SQLString(guid) + ")");
    });
}

// Zero stands both for a node that has missed no polls and for one that does not exist; NodeExists
// tells them apart.
std::int32_t TNodeInformation::GetPollsMissed(const std::string& guid, const std::string& userName) {
    return Traced("GetPollsMissed", [&] {
        auto t = FindNode(guid, userName);
        return t->Eof() ? 0 : t->FieldAsInteger(t->FieldIndex("polls_missed"));
    });
}

void TNodeInformation::ResetPollsMissed(const std::string& guid, const std::string& userName) {
    // Its traces and error text carry the name of the operation it mirrors.
    Traced("SetPollsMissed", [&] {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        nodes_->RunStatement("update node set polls_missed = 0 where node_name = " + SQLString(userName) +
                             " and conversation_id = (select conversation_id from conversation where "
                             "conversation_guid = " +
                             SQLString(guid) + ")");
    });
}

// Shared with the receiving side. -----------------------------------------------------------

std::int32_t CheckedPort(std::int32_t port) {
    // The ends are included: 1 and 65535 are kept, while 0, negative numbers and 65536 become 80.
    return port >= 1 && port <= 65535 ? port : 80;
}

// Prefers the cache and asks the discovery service only when there is no entry. Unlike
// AddNameToConversation it takes a cached entry as it stands, even for a friend who is offline or
// has no address, so callers must look at the flags and the address themselves.
bool FindNodeProfile(const std::string& userName, std::string& status, std::string& ip,
                     std::string& publicKey, std::int32_t& port, std::int32_t& flags) {
    TNodeCacheEntry entry;
    entry.Name = userName;
    if (TTransportSettings::FindNodeInfo(entry)) {
        status = entry.Status;
        ip = entry.Ip;
        publicKey = entry.Puk;
        port = CheckedPort(entry.Port);
        flags = entry.Flags;
        return true;
    }
    return AskDiscoveryForNode(userName, status, ip, publicKey, port, flags);
}

namespace {

// When the discovery service was last asked afresh for each user. Kept small: entries older than
// the gap bound nothing and go when the map is full.
struct TFreshLookups {
    // Guards the map below, which all threads of the process share. The times come from the steady
    // clock, so a change of the system time can neither shorten nor stretch the gap.
    std::mutex lock;
    std::map<std::string, std::chrono::steady_clock::time_point> asked;
};

TFreshLookups& FreshLookups() {
    // Created on first use and never destroyed, so a thread that is still running while the
    // process ends does not find a dead mutex or map.
    static auto* lookups = new TFreshLookups();
    return *lookups;
}

// Upper bound on the users remembered at one time, so a stream of different names cannot make the
// map grow without end.
constexpr std::size_t kMaxFreshLookups = 4096;

} // namespace

// Passes the cache by and asks the discovery service directly, at most once per user within
// kFreshLookupGapMs. False can mean an empty name, a question asked too recently, a full map or no
// answer from the service. A fresh answer still goes into the cache through AskDiscoveryForNode,
// where later look-ups can use it.
bool FindFreshNodeProfile(const std::string& userName, std::string& status, std::string& ip,
                          std::string& publicKey, std::int32_t& port, std::int32_t& flags) {
    if (userName.empty())
        return false;
    const auto now = std::chrono::steady_clock::now();
    const auto gap = std::chrono::milliseconds(kFreshLookupGapMs);
    {
        // Taken before the call and released for it: no lock is held across the network.
        std::lock_guard<std::mutex> guard(FreshLookups().lock);
        auto& asked = FreshLookups().asked;
        const auto it = asked.find(userName);
        if (it != asked.end() && now - it->second < gap)
            return false;
        // Clean-up happens only when the map is full, so ordinary calls don't pay for a scan.
        // Entries at least one gap old are erased; erase returns the next iterator, which keeps
        // the loop valid. If all 4096 are still recent, the question is refused rather than a
        // recent entry dropped, as that would lift the limit for its user.
        if (asked.size() >= kMaxFreshLookups) {
            for (auto old = asked.begin(); old != asked.end();)
                old = now - old->second >= gap ? asked.erase(old) : std::next(old);
            if (asked.size() >= kMaxFreshLookups)
                return false;
        }
        // Noted before the question is sent. A second thread asking about the same user is then
        // refused while the first still waits, and a failed look-up counts towards the gap like a
        // successful one.
        asked[userName] = now;
    }
    if (!AskDiscoveryForNode(userName, status, ip, publicKey, port, flags))
        return false;
    // The port comes from outside, so one beyond the valid range is replaced by 80 before the
    // caller sees it.
    port = CheckedPort(port);
    return true;
}

// Replaces the address with the one known from the local network, if there is one. The text is
// either an address alone, which leaves the caller's port as it was, or address, bar and port:
// "host|8080" sets both, and "host|" gives port 80 through PortOf. When false is returned, neither
// parameter has been touched.
bool ApplyLanAddress(const std::string& userName, std::string& ip, std::int32_t& port) {
    std::string lan;
    if (!TQueryBroadcast::GetAddress(userName, lan))
        return false;
    const auto bar = lan.find('|');
    if (bar == std::string::npos) {
        ip = lan;
        return true;
    }
    ip = lan.substr(0, bar);
    port = PortOf(lan.substr(bar + 1));
    return true;
}
