/*
 * Maps friends, groups and group memberships to rows of users, groups and groupuser. The entity
 * classes copy their fields in Assign; the table classes turn an entity into SQL text and fill it
 * again from a row by column position. Users also have a look-up and an insert that bind their
 * values instead of quoting them, and these have to agree with the text versions. CreateUserTables
 * prepares all three tables and the index on user names.
 */
#include "common/db/userstable.h"

#include "common/db/sqlitedatabase.h"

namespace {
std::string Num(std::int32_t v) {
    return std::to_string(v);
}
} // namespace

void TUser::Assign(const TEntity& source) {
    TEntity::Assign(source);
    const auto& u = EntityAs<TUser>(source);
    Name = u.Name;
    Pending = u.Pending;
    ScreenName = u.ScreenName;
    Status = u.Status;
    Flags = u.Flags;
    CanPush = u.CanPush;
    InvitationGuid = u.InvitationGuid;
}

std::string TUser::GetStatus() const {
    // The away bit wins over the stored text, but Status itself is not changed, so clearing the
    // bit in Flags makes the earlier status show again.
    return (Flags & kUserFlagAway) != 0 ? kStatusAway : Status;
}

void TGroup::Assign(const TEntity& source) {
    TEntity::Assign(source);
    const auto& g = EntityAs<TGroup>(source);
    Name = g.Name;
    Colour = g.Colour;
}

void TGroupUser::Assign(const TEntity& source) {
    TEntity::Assign(source);
    const auto& g = EntityAs<TGroupUser>(source);
    GroupId = g.GroupId;
    UserId = g.UserId;
}

// --- users ---

std::string TUsersTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from users where users_id = " + Num(entity.Id);
}

std::string TUsersTable::GetFindSQL(const TEntity& entity) const {
    // The name is the natural key here and entity.Id plays no part, so an entity that has no id
    // yet can still be matched to its row.
    return "Select users_id from users where users_name = " + SQLString(EntityAs<TUser>(entity).Name);
}

std::string TUsersTable::GetInsertSQL(const TEntity& entity) const {
    const auto& u = EntityAs<TUser>(entity);
    return "insert into users (users_id,users_name,screen_name,status,pending,flags,canpush,invitation_guid) "
           "values (" +
           Num(u.Id) + "," + SQLString(u.Name) + "," + SQLString(u.ScreenName) + "," +
           SQLString(u.GetStatus()) + "," + SQLBool(u.Pending) + "," + Num(u.Flags) + "," +
           SQLBool(u.CanPush) + "," + SQLString(u.InvitationGuid) + ")";
}

std::string TUsersTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& u = EntityAs<TUser>(entity);
    return "update users set users_name = " + SQLString(u.Name) +
           ",screen_name = " + SQLString(u.ScreenName) + ",status = " + SQLString(u.Status) +
           ", pending = " + SQLBool(u.Pending) + ",flags = " + Num(u.Flags) +
           ",canpush=" + SQLBool(u.CanPush) + ", invitation_guid = " + SQLString(u.InvitationGuid) +
           " where users_id = " + Num(u.Id);
}

void TUsersTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    auto& u = EntityAs<TUser>(entity);
    // Column 0, the id, is not read here. The positions rely on the column order of the select:
    // with "select *", a column put in before screen_name would shift every later value into the
    // wrong field.
    u.Name = table.FieldAsString(1);
    u.ScreenName = table.FieldAsString(2);
    u.Status = table.FieldAsString(3);
    u.Pending = table.FieldAsBoolean(4);
    u.Flags = table.FieldAsInteger(5);
    u.CanPush = table.FieldAsBoolean(6);
    u.InvitationGuid = table.FieldAsString(7);
}

void TUsersTable::AfterCreate() {
    // CreateUserTables runs the same statement at each call, so kNameIndexSQL has to succeed when
    // the index is already there.
    RunStatement(kNameIndexSQL);
}

bool TUsersTable::FindEntity(TEntity& entity) {
    const auto id = DB().Database().QueryKeptInt("select users_id from users where users_name = ?",
                                                 {std::string_view(EntityAs<TUser>(entity).Name)});
    // On a miss the entity keeps the Id it came with; only a hit overwrites it.
    if (!id)
        return false;
    entity.Id = static_cast<std::int32_t>(*id);
    return true;
}

void TUsersTable::InsertRow(const TEntity& entity) {
    // The same values as GetInsertSQL, bound instead of quoted.
    const auto& u = EntityAs<TUser>(entity);
    // The view bound below points into this string, so it has to live until ExecKept returns.
    const std::string status = u.GetStatus();
    // Values are matched to the question marks by position, so a new column means changing the
    // list, the marks and the values together, and GetInsertSQL with them. True is bound as -1: a
    // pending user who cannot push gets -1 as the fifth value and 0 as the seventh.
    DB().Database().ExecKept(
        "insert into users (users_id,users_name,screen_name,status,pending,flags,canpush,invitation_guid) "
        "values (?,?,?,?,?,?,?,?)",
        {std::int64_t{u.Id}, std::string_view(u.Name), std::string_view(u.ScreenName),
         std::string_view(status), std::int64_t{u.Pending ? -1 : 0}, std::int64_t{u.Flags},
         std::int64_t{u.CanPush ? -1 : 0}, std::string_view(u.InvitationGuid)});
}

std::int32_t TUsersTable::GetUserId(const std::string& name) {
    auto list = TEntities::Of<TUser>();
    // An id is returned only for a result of exactly 1; any other count ends in -1, so callers
    // must test for that before using the id as a key.
    if (SelectInto("select * from users where users_name = " + SQLString(name), list) == 1)
        return list.GetItem(0).Id;
    return -1;
}

void TUsersTable::SetAllStatus(const std::string& status) {
    // Flags are cleared along with the status because a remaining away bit would make GetStatus
    // hide the new text. Every other flag bit goes too. Pending users keep both columns.
    RunStatement("update users set status = " + SQLString(status) + ",flags = 0 where pending = 0");
}

void TUsersTable::SetScreenName(const std::string& userName, const std::string& screenName) {
    RunStatement("update users set screen_name = " + SQLString(screenName) +
                 " where users_name = " + SQLString(userName));
}

// --- groups ---

std::string TGroupsTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from groups where groups_id = " + Num(entity.Id);
}

std::string TGroupsTable::GetFindSQL(const TEntity& entity) const {
    return "Select groups_id from groups where group_name = " + SQLString(EntityAs<TGroup>(entity).Name);
}

std::string TGroupsTable::GetInsertSQL(const TEntity& entity) const {
    const auto& g = EntityAs<TGroup>(entity);
    return "insert into groups (groups_id,group_name,colour) values (" + Num(g.Id) + "," + SQLString(g.Name) +
           "," + Num(g.Colour) + ")";
}

std::string TGroupsTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& g = EntityAs<TGroup>(entity);
    // The row is found by id, so a changed Name renames the group, and memberships, which refer to
    // groups_id, stay attached to it.
    return "update groups set group_name = " + SQLString(g.Name) + ",colour = " + Num(g.Colour) +
           " where groups_id = " + Num(g.Id);
}

void TGroupsTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    auto& g = EntityAs<TGroup>(entity);
    g.Name = table.FieldAsString(1);
    g.Colour = table.FieldAsInteger(2);
}

std::int32_t TGroupsTable::GetGroupId(const std::string& name) {
    auto list = TEntities::Of<TGroup>();
    if (SelectInto("select * from groups where group_name = " + SQLString(name), list) == 1)
        return list.GetItem(0).Id;
    return -1;
}

// --- groupuser ---

std::string TGroupUserTable::GetDeleteSQL(const TEntity& entity) const {
    return "delete from groupuser where groupuser_id = " + Num(entity.Id);
}

std::string TGroupUserTable::GetFindSQL(const TEntity& entity) const {
    const auto& m = EntityAs<TGroupUser>(entity);
    // The pair is the natural key: group 3 with user 7 finds one membership, while group 3 with
    // user 8 is a different one.
    return "Select groupuser_id from groupuser where groups_id = " + Num(m.GroupId) +
           " and users_id = " + Num(m.UserId);
}

std::string TGroupUserTable::GetInsertSQL(const TEntity& entity) const {
    const auto& m = EntityAs<TGroupUser>(entity);
    return "insert into groupuser (groupuser_id,groups_id,users_id) values (" + Num(m.Id) + "," +
           Num(m.GroupId) + "," + Num(m.UserId) + ")";
}

std::string TGroupUserTable::GetUpdateSQL(const TEntity& entity) const {
    const auto& m = EntityAs<TGroupUser>(entity);
    return "update groupuser set groups_id = " + Num(m.GroupId) + ",users_id = " + Num(m.UserId) +
           " where groupuser_id = " + Num(m.Id);
}

void TGroupUserTable::ReadRecord(TEntity& entity, const TSQLiteTable& table) const {
    auto& m = EntityAs<TGroupUser>(entity);
    m.GroupId = table.FieldAsInteger(1);
    m.UserId = table.FieldAsInteger(2);
}

void CreateUserTables() {
    // The tables come first, since an index can only be made on a table that exists.
    StartUpTables<TUsersTable, TGroupsTable, TGroupUserTable>();
    // Tables made before the index existed get it here.
    OpenTable<TUsersTable>()->RunStatement(TUsersTable::kNameIndexSQL);
}
