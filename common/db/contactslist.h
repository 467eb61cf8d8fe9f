#pragma once

#include "common/db/userstable.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Resource texts of the contacts model.
inline constexpr const char* kAllUsersGroup = "All Users";
inline constexpr std::int32_t kAllUsersColour = 0x8000; // green

class TUserCollection;
class TGroupCollection;

// One friend of the model. Its ID is the item's sequence number within its collection (from 0),
// meaningful only inside the model that made it. Every setter writes the users row at once.
class TUserItem {
  public:
    TUserItem(TUserCollection& collection, int id) : collection_(collection), id_(id) {}
    TUserItem(const TUserItem&) = delete;
    TUserItem& operator=(const TUserItem&) = delete;

    int ID() const { return id_; }
    const TUser& User() const { return user_; }

    std::string GetName() const { return user_.Name; }
    std::string GetScreenName() const { return user_.ScreenName; }
    // The displayed status: "Away" while flag 0x100 is set.
    std::string GetStatus() const { return user_.GetStatus(); }
    bool GetPending() const { return user_.Pending; }
    std::int32_t GetFlags() const { return user_.Flags; }

    void SetName(const std::string& value);
    void SetScreenName(const std::string& value);
    void SetStatus(const std::string& value);
    void SetPending(bool value);
    void SetFlags(std::int32_t value);
    // Copies the row into the item (no write).
    void SetUser(const TUser& user) { user_.Assign(user); }
    // Deletes the friend's row and removes the item from its collection, which frees it: the item
    // must not be used afterwards. Memberships and grants stay for the housekeeping.
    void Delete();
    // Takes screen name, displayed status, name, pending and flags through the setters.
    void Assign(const TUserItem& other);

  private:
    void Write();

    TUserCollection& collection_;
    int id_;
    TUser user_;
};

// Every friend, one item per users row in row order.
class TUserCollection {
  public:
    // Loads every friend.
    TUserCollection();
    TUserCollection(const TUserCollection&) = delete;
    TUserCollection& operator=(const TUserCollection&) = delete;

    void Load();
    // A new empty item.
    TUserItem& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    // Raises EListError "Array Index out of bounds, (<i>)" outside 0 .. count - 1.
    TUserItem& GetItem(int position) const;
    // A new item with these values, inserted into users (an existing row of that name is not
    // inserted again; its id is taken).
    TUserItem& AddUser(const std::string& name, const std::string& status, bool pending, std::int32_t flags,
                       const std::string& screenName);
    // Positions; -1 when none.
    int IndexOfId(std::int32_t usersId) const;
    int IndexOfName(const std::string& name) const;
    // The item ID (not the position) of the friend of exactly that name; -1 when none.
    int FindId(const std::string& name) const;
    // The item with that ID; nullptr when it was deleted (or never existed).
    TUserItem* FindItem(int itemId) const;
    // Removes and frees the item.
    void Remove(const TUserItem& item);

  private:
    std::vector<std::unique_ptr<TUserItem>> items_;
    int nextId_ = 0;
};

// One group and its members (item IDs of the user collection).
class TGroupItem {
  public:
    TGroupItem(TGroupCollection& collection, TUserCollection& users, int id)
        : collection_(collection), users_(users), id_(id) {}
    TGroupItem(const TGroupItem&) = delete;
    TGroupItem& operator=(const TGroupItem&) = delete;

    int ID() const { return id_; }
    TGroupCollection& Collection() const { return collection_; }
    const TGroup& Group() const { return group_; }
    std::string GetName() const { return group_.Name; }
    std::int32_t GetColour() const { return group_.Colour; }
    int GetCount() const { return static_cast<int>(members_.size()); }
    // Both raise EListError "Array Index out of bounds, (<i>)" outside 0 .. count - 1.
    int GetMemberId(int position) const;
    // The member's friend; nullptr when that friend was deleted meanwhile.
    TUserItem* GetUser(int position) const;

    void SetName(const std::string& value);
    void SetColour(std::int32_t value);
    void SetGroup(const TGroup& group) { group_.Assign(group); }
    // Appends the friend and inserts the groupuser row unless it exists.
    void AddMember(const TUserItem& user);
    // Creates the friend (pending false, flags 0) and adds it; false when a friend of that name
    // exists already (nothing changes then).
    bool AddUser(const std::string& name, const std::string& status);
    // Creates a friend with the status "Pending", pending true, and adds it; answers 1.
    int AddPendingUser(const std::string& name);
    // Removes the first member with that item ID; nothing when none.
    void RemoveUser(int itemId);
    // Deletes the membership row; in "All Users" also deletes the friend.
    void RemoveAt(int position);
    // Empties the member list (the database is not touched).
    void Clear() { members_.clear(); }
    void SetCount(int n);
    // Name and colour through the setters, then the member IDs.
    void Assign(const TGroupItem& other);

  private:
    friend class TGroupCollection;
    // A member: the friend's item ID, and its users id so the membership row can be found even
    // after the friend's item is gone.
    struct Member {
        int itemId;
        std::int32_t usersId;
    };
    void CheckPosition(int position) const;
    void AppendMember(const TUserItem& user) { members_.push_back({user.ID(), user.User().Id}); }
    void Write();

    TGroupCollection& collection_;
    TUserCollection& users_;
    int id_;
    TGroup group_;
    std::vector<Member> members_;
};

// Every group, one item per groups row in row order, over the model's friends.
class TGroupCollection {
  public:
    // Loads every group with its members; adds "All Users" when no group has that name.
    explicit TGroupCollection(TUserCollection& users);
    TGroupCollection(const TGroupCollection&) = delete;
    TGroupCollection& operator=(const TGroupCollection&) = delete;

    // Members whose friend no longer exists are skipped.
    void LoadMembers(TGroupItem& item);
    TGroupItem& Add();
    int Count() const { return static_cast<int>(items_.size()); }
    TGroupItem& GetItem(int position) const;
    int IndexOfName(const std::string& name) const;
    TGroupItem& AddGroup(const std::string& name, std::int32_t colour);
    TUserCollection& Users() const { return users_; }

  private:
    TUserCollection& users_;
    std::vector<std::unique_ptr<TGroupItem>> items_;
    int nextId_ = 0;
};

// The in-memory contacts model that the windows show: a snapshot of the friends and groups, made
// where it is needed; every change through it is written to the database at once.
class TQVContactsList {
  public:
    TQVContactsList();
    ~TQVContactsList();
    TQVContactsList(const TQVContactsList&) = delete;
    TQVContactsList& operator=(const TQVContactsList&) = delete;

    // Position 0 is "All Users", the first group ever made in a database.
    TGroupItem& GetGroup(int index) const { return groups_->GetItem(index); }
    TUserCollection& Users() const { return *users_; }
    TGroupCollection& Groups() const { return *groups_; }

  private:
    // Destroyed groups first, then friends.
    std::unique_ptr<TUserCollection> users_;
    std::unique_ptr<TGroupCollection> groups_;
};
