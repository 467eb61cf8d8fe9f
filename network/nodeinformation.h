#pragma once

#include "common/db/qvtable.h"
#include "platform/exception.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TSQLiteTable;

// Conversations and their nodes. A conversation is a GUID, two random symmetric keys and a
// purpose; a node is one participant of it as seen from here: user id, how to reach his program
// (address and port, or passive behind the relay), his public key and presence text, and the
// presence polls he missed. Both live in the core database QuorvelCore.db; TNodeInformation is the
// only way the rest of the program touches them.

// Errors of the node model ("An empty name was passed to InsertNode", ...).
class ENode : public Exception {
  public:
    using Exception::Exception;
};

// The conversation argument that stands for any conversation the user is a node of.
inline constexpr char kAnyConversation[] = "ANY";

// How a node is reached; stored in column active: never renumber.
inline constexpr std::uint8_t kNodeActive = 1;  // directly, by address and port
inline constexpr std::uint8_t kNodePassive = 2; // through the relay

// Presence flags of the node cache and the discovery service.
inline constexpr std::int32_t kNodeFlagPassive = 0x08;
inline constexpr std::int32_t kNodeFlagOnline = 0x80;

// Purpose bit of a conversation whose nodes are added without being told.
inline constexpr std::int32_t kPurposeSilent = 0x04;

// One row of table node.
class TDBNode : public TEntity {
  public:
    void Assign(const TEntity& source) override;
    std::int32_t ConversationId = 0;
    std::string Name; // the participant's user id
    std::string Ip;   // empty for a passive node
    std::string PublicKey;
    std::string Status;
    std::int32_t Port = 0;
    std::int32_t Active = kNodeActive;
    std::int32_t PollsMissed = 0;
};

// One row of table conversation.
class TDBConversation : public TEntity {
  public:
    void Assign(const TEntity& source) override;
    std::string Guid;
    std::string SymKey1; // the IV phrase of the conversation cipher
    std::string SymKey2; // its key
    std::int32_t Purpose = 0;
};

// Table node of the core database. Every text goes into SQL quoted by the table (conversation ids
// and names arrive from peers).
class TNodeTable : public TQVCoreTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table node (node_id integer primary key, conversation_id integer, node_name varchar(80) not "
        "null, node_ip varchar(20),  pUK varchar(500),  connection_status varchar(80),  port integer,  "
        "active "
        "integer,  polls_missed integer);";

    std::string GetTableName() const override { return "node"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from node"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;

    // "delete from node where conversation_id = %d".
    void DeleteNodesOf(std::int32_t conversationId);
    // One node of a conversation by name.
    void DeleteNode(std::int32_t conversationId, const std::string& name);
    // Inserts the row with a new id (no look-up first); the id.
    std::int32_t InsertNew(TDBNode& node);
};

// Table conversation of the core database.
class TConversationTable : public TQVCoreTable {
  public:
    static constexpr const char* kCreateSQL =
        "create table conversation (conversation_id integer primary key, conversation_guid string, symkey1 "
        "varchar(200), symkey2 varchar(200), purpose integer);";

    std::string GetTableName() const override { return "conversation"; }
    std::string GetCreateSQL() const override { return kCreateSQL; }
    std::string GetDeleteSQL(const TEntity& entity) const override;
    std::string GetFindSQL(const TEntity& entity) const override;
    std::string GetInsertSQL(const TEntity& entity) const override;
    std::string GetSelectAllSQL() const override { return "select * from conversation"; }
    std::string GetUpdateSQL(const TEntity& entity) const override;
    void ReadRecord(TEntity& entity, const TSQLiteTable& table) const override;

    void DeleteConversation(const std::string& guid);
    std::int32_t InsertNew(TDBConversation& conversation);
};

// Start-up: makes both tables when the program is installed and they are missing.
void CreateConversationTables();
// The core controller's start: "delete from node", "delete from conversation".
void ClearConversationTables();

// The conversation and node model. Callers make one object per use; every object has its own lock
// (which serialises only that object's operations), its own table objects and a connection of its
// own for them (lent from the pool of open connections), so threads work on the database side by
// side. Every operation logs "Exception in TNodeInformation.<operation> " + message and raises
// again. Node look-ups take a conversation GUID or kAnyConversation.
class TNodeInformation {
  public:
    TNodeInformation();
    ~TNodeInformation();
    TNodeInformation(const TNodeInformation&) = delete;
    TNodeInformation& operator=(const TNodeInformation&) = delete;

    // A new conversation: a GUID and two keys of 64 characters (digits, small letters and special
    // characters); the GUID.
    void AddConversation(std::int32_t purpose, std::string& guid);
    // Inserts the row unless the GUID exists already; true when inserted.
    bool InsertConversation(const std::string& guid, const std::string& key1, const std::string& key2,
                            std::int32_t purpose);
    // Adds a friend to an own conversation: resolves his node (node cache with the online flag,
    // else the discovery service; a fresh LAN address overrides), inserts it and, unless the
    // purpose has kPurposeSilent, sends him "TRAnc"; a refused "TRAnc" takes the node out again.
    // False when he is a node already, cannot be found, or refused. ENode for an unknown GUID.
    bool AddNameToConversation(const std::string& guid, const std::string& userName, std::int32_t purpose);
    // Sends "TRRnc" to every node (answers not checked), then deletes the nodes and the
    // conversation; false for an unknown GUID. The object's lock is held during the sends.
    bool DeleteConversation(const std::string& guid);
    // Deletes the nodes and the conversation here, telling nobody; false for an unknown GUID.
    bool DropConversation(const std::string& guid);
    // Deletes the node; with purpose 1 and no node left, the conversation too. False for an
    // unknown GUID.
    bool RemoveNameFromConversation(const std::string& guid, const std::string& userName);

    // ENode "An empty name was passed to InsertNode" for a blank name; false for an unknown GUID.
    bool InsertNode(const std::string& guid, const std::string& ip, const std::string& userName,
                    const std::string& publicKey, const std::string& status, std::int32_t port,
                    std::uint8_t active);
    bool InsertActiveNode(const std::string& guid, const std::string& ip, const std::string& userName,
                          const std::string& publicKey, const std::string& status, std::int32_t port);
    bool InsertPassiveNode(const std::string& guid, const std::string& ip, const std::string& userName,
                           const std::string& publicKey, const std::string& status, std::int32_t port);

    // The node rows of the user in the conversation (all of his rows for kAnyConversation).
    std::unique_ptr<TSQLiteTable> FindNode(const std::string& guid, const std::string& userName);
    // Public key of the first row found; empty when none.
    void FetchPuk(const std::string& guid, const std::string& userName, std::string& publicKey);
    // From the first row found; none: port 80, empty address, active unchanged.
    void FetchPortAndIp(const std::string& guid, const std::string& userName, std::string& ip,
                        std::int32_t& port, std::uint8_t& active);
    // The GUID itself, or for kAnyConversation the first conversation the user is a node of;
    // ENode "Conversation or node <name> does not exist " when there is none.
    void FindFirstConversationId(const std::string& guid, const std::string& userName,
                                 std::string& conversationGuid);
    bool FindSymmetricKeys(const std::string& guid, std::string& key1, std::string& key2);
    // "<node name=... ip=... puk=... connectionStatus=... port=... active=.../>" of the first row;
    // text unchanged when there is none.
    void FindNodeText(const std::string& guid, const std::string& userName, std::string& text);
    bool NodeExists(const std::string& guid, const std::string& userName);
    // "<active>" / "<passive>" with one name element per direct / passive node.
    void GetActiveNodeNames(const std::string& guid, std::string& xml);
    void GetPassiveNodeNames(const std::string& guid, std::string& xml);
    void SetPollsMissed(const std::string& guid, const std::string& userName);

    // Whose identity is bound. A node is bound when this side opened the conversation to him (his
    // "TRAnc" answer came back) or when his own "TRAnc" came from his address, or through the
    // relay and his program confirmed it; a node added silently (a join notice) never is. Bindings live as
    // long as the node row.
    void SetNodeBound(const std::string& guid, const std::string& userName);
    bool IsBoundNode(const std::string& guid, const std::string& userName);
    // A bound node opens his conversation again (his program started afresh): the conversation
    // takes the keys he sent, his row his current address, port, key, status and way of reach.
    // False, and nothing changed, when he is no bound node of the conversation.
    bool RenewBoundNode(const std::string& guid, const std::string& userName, const std::string& key1,
                        const std::string& key2, const std::string& ip, const std::string& publicKey,
                        const std::string& status, std::int32_t port, std::uint8_t active);
    // The names of the conversation's nodes (the remote side as seen from here).
    std::vector<std::string> NodeNames(const std::string& guid);
    // Whether userName is the only node of the conversation, bound, and the conversation never had
    // another: the one peer who can have sent what arrives under its keys.
    bool IsSoleBoundNode(const std::string& guid, const std::string& userName);
    // Whether this side's opening of the conversation to userName is on its way (its "TRAnc" sent,
    // not yet answered): he may be asking whether it is ours.
    bool IsOpeningTo(const std::string& guid, const std::string& userName);
    // Whether the conversation ever had more than one node here (a group chat, even one down to a
    // single participant now: who left still holds its keys).
    bool WasGroupConversation(const std::string& guid);
    std::int32_t GetPollsMissed(const std::string& guid, const std::string& userName);
    void ResetPollsMissed(const std::string& guid, const std::string& userName);

  private:
    void BuildNames(const std::string& guid, std::int32_t active, const std::string& root, std::string& xml);
    std::string NodeQuery(const std::string& guid, const std::string& userName) const;

    std::recursive_mutex lock_;
    // A kept connection of the core database for both tables (declared first: it outlives them).
    TDatabaseLease db_;
    std::unique_ptr<TNodeTable> nodes_;
    std::unique_ptr<TConversationTable> conversations_;
};

// A friend's port as a service, the node cache or the LAN table gave it: itself when it is a port
// (1..65535), else 80 as for an address without a port.
std::int32_t CheckedPort(std::int32_t port);

// The node data the receiving side uses for a user: the node cache entry of that name (any entry),
// else the discovery service (no profile), whose answer then goes into the cache. False when
// neither knows him.
bool FindNodeProfile(const std::string& userName, std::string& status, std::string& ip,
                     std::string& publicKey, std::int32_t& port, std::int32_t& flags);

// The node data of a user as the discovery service gives it now (the node cache takes the answer),
// for an opening whose sender the cache places elsewhere or not at all (he may just have logged
// on, or moved). Asked at most once per kFreshLookupGapMs for each user, so naming a user does not
// make the service be asked without end: false when asked too recently, or when the service does
// not know him.
inline constexpr int kFreshLookupGapMs = 5000;
bool FindFreshNodeProfile(const std::string& userName, std::string& status, std::string& ip,
                          std::string& publicKey, std::int32_t& port, std::int32_t& flags);

// The LAN override of a node: the user's fresh address from the broadcast table ("host|port", at
// most 60 s old) replaces address and port (port 80 when the part after "|" is no number; the
// whole text is the address when it has no "|"). True when there was one.
bool ApplyLanAddress(const std::string& userName, std::string& ip, std::int32_t& port);
