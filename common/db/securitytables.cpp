/*
 * Builds the SQL for grants on files and folders, for temporary shares and for the conversations
 * tied to those shares, and turns result rows back into entities. The table base class drives it:
 * InsertEntity runs the find statement first, takes a new id only when no row matches, then runs
 * the insert statement. The select behind a load must therefore return its columns in the order
 * that ReadRecord reads them by number. CreateSecurityTables has to run once before the tables are
 * used.
 */
#include "common/db/securitytables.h"

#include "common/db/sqlitedatabase.h"

namespace {

std::string Num(std::int64_t v) {
    return std::to_string(v);
}
// The grant tables store their booleans as 1 and 0 (the share readers ask "isgroup = 1").
const char* Bit(bool v) {
    // SQLBool would give "-1" for true, which a test for isgroup = 1 does not match.
    return v ? "1" : "0";
}

} // namespace

void TSecurity::Assign(const TEntity& source) {
    TEntity::Assign(source);
    // An entity of another type makes the cast null, and then just the base part is copied.
    if (const auto* s = dynamic_cast<const TSecurity*>(&source)) {
        IsGroup = s->IsGroup;
        EntityId = s->EntityId;
        FileDirId = s->FileDirId;
        EntryType = s->EntryType;
    }
}

void TTempShare::Assign(const TEntity& source) {
    TEntity::Assign(source);
    if (const auto* s = dynamic_cast<const TTempShare*>(&source)) {
        FileId = s->FileId;
        Count = s->Count;
        IsTemp = s->IsTemp;
    }
}

void TTempShareEntity::Assign(const TEntity& source) {
    TEntity::Assign(source);
    if (const auto* s = dynamic_cast<const TTempShareEntity*>(&source)) {
        ConversationGuid = s->ConversationGuid;
        TempShareId = s->TempShareId;
    }
}

// --- security ---

std::string TSecurityTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from security where security_id = " + Num(entity.Id);
}

// File, member and isgroup form the natural key; isgroup keeps user 5 and group 5 apart. The entry
// type is left out, so InsertEntity for an existing grant with a new entry type returns false with
// that row's id and leaves the stored type as it was. Changing it takes UpdateEntity.
std::string TSecurityTable::GetFindSQL(const TEntity& entity) const {
    const auto& s = EntityAs<TSecurity>(entity);
    return "select security_id from security where filedir_id = " + Num(s.FileDirId) +
           " and entity_id = " + Num(s.EntityId) + " and isgroup = " + Bit(s.IsGroup);
}

std::string TSecurityTable::GetInsertSQL(const TEntity& entity) const {
    const auto& s = EntityAs<TSecurity>(entity);
    return "insert into security (security_id,filedir_id,entity_id,isgroup,entry_type) values (" + Num(s.Id) +
           "," + Num(s.FileDirId) + "," + Num(s.EntityId) + "," + Bit(s.IsGroup) + "," + Num(s.EntryType) +
           ")";
}

std::string TSecurityTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& s = EntityAs<TSecurity>(entity);
    return "update security set filedir_id = " + Num(s.FileDirId) + ",entity_id = " + Num(s.EntityId) +
           ",isgroup = " + Bit(s.IsGroup) + ",entry_type = " + Num(s.EntryType) +
           " where security_id = " + Num(s.Id);
}

// Column 0, the id, is set by the caller, as SelectInto does.
void TSecurityTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    auto& s = EntityAs<TSecurity>(entity);
    s.FileDirId = table.FieldAsInteger(1);
    s.EntityId = table.FieldAsInteger(2);
    s.IsGroup = table.FieldAsBoolean(3);
    // The field holds 0 to 255: a stored 257 would come back as 1.
    s.EntryType = static_cast<std::uint8_t>(table.FieldAsInteger(4));
}

// EnsureTable does not ask NeedsUpgrade after making a table itself, so a new table gets its index
// here.
void TSecurityTable::AfterCreate() {
    Upgrade();
}

bool TSecurityTable::NeedsUpgrade() {
    TSQLiteDatabase& db = DB().Database();
    // A leftover narrow index counts too, so an upgrade that stopped between its two steps is run
    // again at the next check. kGrantIndexSQL may then meet a wide index that already exists.
    return !db.IndexExists(kGrantIndex) || db.IndexExists(kNarrowIndex);
}

void TSecurityTable::Upgrade() {
    TSQLiteDatabase& db = DB().Database();
    // The wide index first: the narrow one goes only once a look-up by file has the other.
    db.ExecSQL(kGrantIndexSQL);
    db.ExecSQL(std::string("drop index if exists ") + kNarrowIndex);
}

// --- tempshare ---

std::string TTempShareTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from tempshare where tempshare_id = " + Num(entity.Id);
}

// The file alone is the key, so InsertEntity keeps one share per file, whatever its count or
// is_temp.
std::string TTempShareTable::GetFindSQL(const TEntity& entity) const {
    return "Select tempshare_id from tempshare where file_id = " + Num(EntityAs<TTempShare>(entity).FileId);
}

std::string TTempShareTable::GetInsertSQL(const TEntity& entity) const {
    const auto& s = EntityAs<TTempShare>(entity);
    return "insert into tempshare (tempshare_id,count,file_id,is_temp) values (" + Num(s.Id) + "," +
           Num(s.Count) + "," + Num(s.FileId) + "," + Bit(s.IsTemp) + ")";
}

std::string TTempShareTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& s = EntityAs<TTempShare>(entity);
    return "update tempshare set count = " + Num(s.Count) + ", file_id = " + Num(s.FileId) +
           ",is_temp = " + Bit(s.IsTemp) + " where tempshare_id = " + Num(s.Id);
}

void TTempShareTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    auto& s = EntityAs<TTempShare>(entity);
    s.Count = table.FieldAsInteger(1);
    s.FileId = table.FieldAsInteger(2);
    s.IsTemp = table.FieldAsBoolean(3);
}

// A non-zero id wins over the file: Id 7 with FileId 12 looks up share 7, while Id 0 with FileId
// 12 looks up the share of file 12. When no row matches, the share is left unchanged.
bool TTempShareTable::LoadShare(TTempShare& share) {
    const std::string query = share.Id != 0 ? "select * from tempshare where tempshare_id = " + Num(share.Id)
                                            : "select * from tempshare where file_id = " + Num(share.FileId);
    auto t = RunQuery(query);
    if (t->Count() == 0)
        return false;
    // ReadRecord skips the id, so a share found by its file would otherwise keep Id 0.
    share.Id = t->FieldAsInteger(0);
    ReadRecord(share, *t);
    return true;
}

// --- tempshareentity ---

std::string TTempShareEntityTable::GetDeleteSQL(const TEntity& entity) const {
    const auto& e = EntityAs<TTempShareEntity>(entity);
    return "delete from tempshareentity where conversation_guid = " + SQLString(e.ConversationGuid) +
           " and tempshare_id = " + Num(e.TempShareId);
}

// The same pair that the delete uses, so adding a conversation to a share twice leaves one row.
std::string TTempShareEntityTable::GetFindSQL(const TEntity& entity) const {
    const auto& e = EntityAs<TTempShareEntity>(entity);
    return "Select tempshareentity_id from tempshareentity where conversation_guid = " +
           SQLString(e.ConversationGuid) + " and tempshare_id = " + Num(e.TempShareId);
}

std::string TTempShareEntityTable::GetInsertSQL(const TEntity& entity) const {
    const auto& e = EntityAs<TTempShareEntity>(entity);
    return "insert into tempshareentity (tempshareentity_id,conversation_guid,tempshare_id) values (" +
           Num(e.Id) + "," + SQLString(e.ConversationGuid) + "," + Num(e.TempShareId) + ")";
}

// Goes by row id, so the entity must have been loaded, found or inserted first; an id without a
// row changes nothing and raises no error.
std::string TTempShareEntityTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& e = EntityAs<TTempShareEntity>(entity);
    return "update tempshareentity set conversation_guid = " + SQLString(e.ConversationGuid) +
           ", tempshare_id = " + Num(e.TempShareId) + " where tempshareentity_id = " + Num(e.Id);
}

void TTempShareEntityTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    auto& e = EntityAs<TTempShareEntity>(entity);
    e.ConversationGuid = table.FieldAsString(1);
    e.TempShareId = table.FieldAsInteger(2);
}

void CreateSecurityTables() {
    // Does nothing until the program is installed. The tables are opened one after another in this
    // order, each on its own connection.
    StartUpTables<TSecurityTable, TTempShareTable, TTempShareEntityTable>();
}
