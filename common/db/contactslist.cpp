/*
 * Keeps friends and groups in memory as items that mirror their database rows, opening a table
 * only for the length of an operation. Friends are loaded first, because the groups then turn the
 * users ids of their membership rows into item IDs of that user collection. A setter changes the
 * held row and writes it back through Write, while SetUser, SetGroup and AppendMember touch memory
 * only and so serve loading. Groups refer to friends by item ID and look them up on use, so a
 * friend deleted through one group turns up as a null user in another, not as a dangling pointer.
 */
#include "common/db/contactslist.h"

#include "common/db/sqlitedatabase.h"

namespace {

[[noreturn]] void OutOfBounds(int position) {
    throw EListError("Array Index out of bounds, (" + std::to_string(position) + ")");
}

} // namespace

// --- TUserItem ---

void TUserItem::Write() {
    auto table = OpenTable<TUsersTable>();
    table->UpdateEntity(user_);
}

void TUserItem::SetName(const std::string& value) {
    user_.Name = value;
    Write();
}

void TUserItem::SetScreenName(const std::string& value) {
    user_.ScreenName = value;
    Write();
}

void TUserItem::SetStatus(const std::string& value) {
    user_.SetStatus(value);
    Write();
}

void TUserItem::SetPending(bool value) {
    user_.Pending = value;
    Write();
}

void TUserItem::SetFlags(std::int32_t value) {
    user_.Flags = value;
    Write();
}

void TUserItem::Delete() {
    {
        // The row goes first, while user_ still exists: Remove destroys this object and the Id
        // with it. The block ends the table's lifetime before that.
        auto table = OpenTable<TUsersTable>();
        table->RunStatement("delete from users where users_id = " + std::to_string(user_.Id));
    }
    collection_.Remove(*this); // frees this item
}

void TUserItem::Assign(const TUserItem& other) {
    if (&other == this)
        return;
    // Each setter writes, so this makes five updates of this item's own row, whose Id stays. The
    // status taken is the displayed one: a source with flag 0x100 set passes on "Away", whatever
    // text it stores.
    SetScreenName(other.GetScreenName());
    SetStatus(other.GetStatus());
    SetName(other.GetName());
    SetPending(other.GetPending());
    SetFlags(other.GetFlags());
}

// --- TUserCollection ---

TUserCollection::TUserCollection() {
    Load();
}

void TUserCollection::Load() {
    auto table = OpenTable<TUsersTable>();
    auto rows = TEntities::Of<TUser>();
    table->LoadAll(rows);
    // Appends to the items already held. SetUser copies the row without writing it back.
    for (int i = 0; i < rows.Count(); ++i)
        Add().SetUser(rows.Item<TUser>(i));
}

TUserItem& TUserCollection::Add() {
    // IDs count up and are not reused after a removal, so ID and position drift apart: once the
    // first of three items is gone, ID 1 sits at position 0. Items are held by pointer, so a
    // reference to one survives growth of the vector.
    items_.push_back(std::make_unique<TUserItem>(*this, nextId_++));
    return *items_.back();
}

TUserItem& TUserCollection::GetItem(int position) const {
    if (position < 0 || position >= Count())
        OutOfBounds(position);
    return *items_[static_cast<std::size_t>(position)];
}

TUserItem& TUserCollection::AddUser(const std::string& name, const std::string& status, bool pending,
                                    std::int32_t flags, const std::string& screenName) {
    TUser user;
    user.Name = name;
    user.Status = status;
    user.Pending = pending;
    user.Flags = flags;
    user.ScreenName = screenName;
    {
        auto table = OpenTable<TUsersTable>();
        table->InsertEntity(user);
    }
    TUserItem& item = Add();
    // Copied only after the insert, so that the item carries the id the insert left in the row;
    // later updates, deletions and memberships go by it.
    item.SetUser(user);
    return item;
}

// Compares database ids, whereas FindItem goes by the item IDs handed out in Add.
int TUserCollection::IndexOfId(std::int32_t usersId) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)]->User().Id == usersId)
            return i;
    return -1;
}

int TUserCollection::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)]->GetName() == name)
            return i;
    return -1;
}

int TUserCollection::FindId(const std::string& name) const {
    const int i = IndexOfName(name);
    return i < 0 ? -1 : items_[static_cast<std::size_t>(i)]->ID();
}

TUserItem* TUserCollection::FindItem(int itemId) const {
    for (const auto& item : items_)
        if (item->ID() == itemId)
            return item.get();
    return nullptr;
}

void TUserCollection::Remove(const TUserItem& item) {
    for (auto it = items_.begin(); it != items_.end(); ++it)
        if (it->get() == &item) {
            // Erasing frees the very object the parameter refers to and invalidates the iterator,
            // so the loop has to end here.
            items_.erase(it);
            return;
        }
}

// --- TGroupItem ---

void TGroupItem::CheckPosition(int position) const {
    if (position < 0 || position >= GetCount())
        OutOfBounds(position);
}

int TGroupItem::GetMemberId(int position) const {
    CheckPosition(position);
    return members_[static_cast<std::size_t>(position)].itemId;
}

TUserItem* TGroupItem::GetUser(int position) const {
    return users_.FindItem(GetMemberId(position));
}

void TGroupItem::Write() {
    auto table = OpenTable<TGroupsTable>();
    table->UpdateEntity(group_);
}

void TGroupItem::SetName(const std::string& value) {
    group_.Name = value;
    Write();
}

void TGroupItem::SetColour(std::int32_t value) {
    group_.Colour = value;
    Write();
}

void TGroupItem::AddMember(const TUserItem& user) {
    AppendMember(user);
    TGroupUser row;
    // The row joins the two database ids; the item ID means nothing outside this model and stays
    // in memory.
    row.GroupId = group_.Id;
    row.UserId = user.User().Id;
    auto table = OpenTable<TGroupUserTable>();
    table->InsertEntity(row);
}

bool TGroupItem::AddUser(const std::string& name, const std::string& status) {
    // 0 is a valid item ID (the first friend), hence the test against -1.
    if (users_.FindId(name) != -1)
        return false;
    AddMember(users_.AddUser(name, status, false, 0, ""));
    return true;
}

int TGroupItem::AddPendingUser(const std::string& name) {
    AddMember(users_.AddUser(name, kStatusPending, true, 0, ""));
    return 1;
}

void TGroupItem::RemoveUser(int itemId) {
    for (int i = 0; i < GetCount(); ++i)
        if (members_[static_cast<std::size_t>(i)].itemId == itemId) {
            RemoveAt(i);
            return;
        }
}

void TGroupItem::RemoveAt(int position) {
    CheckPosition(position);
    // The stored users id finds the membership row even when the friend's item is already gone.
    const Member member = members_[static_cast<std::size_t>(position)];
    {
        auto table = OpenTable<TGroupUserTable>();
        table->RunStatement("delete from groupuser where groups_id = " + std::to_string(group_.Id) +
                            " and users_id = " + std::to_string(member.usersId));
    }
    // Other groups that list the friend keep their member entry; its item ID then finds nothing
    // and their GetUser answers nullptr.
    if (group_.Name == kAllUsersGroup) {
        // Removing a friend from all friends deletes the friend, unless another group item of this
        // model already did.
        if (TUserItem* user = users_.FindItem(member.itemId))
            user->Delete();
    }
    // Deleting the friend leaves this member list as it was, so the position still holds.
    members_.erase(members_.begin() + position);
}

void TGroupItem::SetCount(int n) {
    if (n < 0)
        OutOfBounds(n);
    // Changes memory only. Added places get item ID -1, which Add never hands out, so GetUser
    // gives nullptr for them: SetCount(3) on a group of one member leaves two such places.
    members_.resize(static_cast<std::size_t>(n), Member{-1, 0});
}

void TGroupItem::Assign(const TGroupItem& other) {
    if (&other == this)
        return;
    SetName(other.GetName());
    SetColour(other.GetColour());
    // No groupuser row changes here, and the copied item IDs fit only when both groups belong to
    // the same model.
    members_ = other.members_;
}

// --- TGroupCollection ---

TGroupCollection::TGroupCollection(TUserCollection& users) : users_(users) {
    {
        auto table = OpenTable<TGroupsTable>();
        auto rows = TEntities::Of<TGroup>();
        table->LoadAll(rows);
        for (int i = 0; i < rows.Count(); ++i) {
            TGroupItem& item = Add();
            item.SetGroup(rows.Item<TGroup>(i));
        }
    }
    for (auto& item : items_)
        LoadMembers(*item);
    // Checked after loading, so a stored group of that name is kept; with no groups stored, the
    // new one lands at position 0.
    if (IndexOfName(kAllUsersGroup) == -1)
        AddGroup(kAllUsersGroup, kAllUsersColour);
}

void TGroupCollection::LoadMembers(TGroupItem& item) {
    auto table = OpenTable<TGroupUserTable>();
    auto rows = TEntities::Of<TGroupUser>();
    table->SelectInto("select * from groupuser where groups_id = " + std::to_string(item.Group().Id), rows);
    for (int i = 0; i < rows.Count(); ++i) {
        const int position = users_.IndexOfId(rows.Item<TGroupUser>(i).UserId);
        // The row exists already: only the model learns of the member.
        if (position >= 0)
            item.AppendMember(users_.GetItem(position));
    }
}

TGroupItem& TGroupCollection::Add() {
    items_.push_back(std::make_unique<TGroupItem>(*this, users_, nextId_++));
    return *items_.back();
}

TGroupItem& TGroupCollection::GetItem(int position) const {
    if (position < 0 || position >= Count())
        OutOfBounds(position);
    return *items_[static_cast<std::size_t>(position)];
}

int TGroupCollection::IndexOfName(const std::string& name) const {
    for (int i = 0; i < Count(); ++i)
        if (items_[static_cast<std::size_t>(i)]->GetName() == name)
            return i;
    return -1;
}

TGroupItem& TGroupCollection::AddGroup(const std::string& name, std::int32_t colour) {
    TGroup group;
    group.Name = name;
    group.Colour = colour;
    {
        auto table = OpenTable<TGroupsTable>();
        table->InsertEntity(group);
    }
    TGroupItem& item = Add();
    // The item needs the row's Id, since AddMember and RemoveAt build their membership rows and
    // conditions from it.
    item.SetGroup(group);
    return item;
}

// --- TQVContactsList ---

TQVContactsList::TQVContactsList() {
    users_ = std::make_unique<TUserCollection>();
    groups_ = std::make_unique<TGroupCollection>(*users_);
}

TQVContactsList::~TQVContactsList() {
    // The group collection and its items hold references to the user collection, so they must go
    // before it.
    groups_.reset();
    users_.reset();
}
