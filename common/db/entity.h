#pragma once

#include "platform/exception.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The list error of the entity lists and the contacts model: "Array Index out of bounds, (<i>)".
class EListError : public Exception {
  public:
    using Exception::Exception;
};

// Raised when an entity is assigned from, or handed to a table as, an entity of another kind.
class EConvertEntityError : public Exception {
  public:
    using Exception::Exception;
};

// One row of a table: the id of its first column. Derived rows add their own fields.
class TEntity {
  public:
    TEntity() = default;
    virtual ~TEntity() = default;
    TEntity(const TEntity&) = default;
    TEntity& operator=(const TEntity&) = default;

    // Copies Id; derived entities call this first and then copy their own fields from a source of
    // their own kind.
    virtual void Assign(const TEntity& source) { Id = source.Id; }

    std::int32_t Id = 0;
};

// The entity as a derived kind, or EConvertEntityError.
template <class T> T& EntityAs(TEntity& e) {
    T* p = dynamic_cast<T*>(&e);
    if (p == nullptr)
        throw EConvertEntityError("Cannot use this entity as the table's row");
    return *p;
}
template <class T> const T& EntityAs(const TEntity& e) {
    const T* p = dynamic_cast<const T*>(&e);
    if (p == nullptr)
        throw EConvertEntityError("Cannot use this entity as the table's row");
    return *p;
}

// An owning list of entities of one kind (the item class), which AddNew creates.
class TEntities {
  public:
    using Factory = std::unique_ptr<TEntity> (*)();

    explicit TEntities(Factory itemClass) : itemClass_(itemClass) {}
    template <class T> static TEntities Of() {
        return TEntities([]() -> std::unique_ptr<TEntity> { return std::make_unique<T>(); });
    }
    TEntities(TEntities&&) = default;
    TEntities& operator=(TEntities&&) = default;

    // Takes ownership; returns the new index.
    int Add(std::unique_ptr<TEntity> entity);
    // A new entity of the item class, added and returned.
    TEntity& AddNew();
    int GetCount() const { return static_cast<int>(items_.size()); }
    int Count() const { return GetCount(); }
    // Both raise EListError "Array Index out of bounds, (<index>)" outside 0 .. count - 1.
    TEntity& GetItem(int index) const;
    template <class T> T& Item(int index) const { return EntityAs<T>(GetItem(index)); }
    // Puts another entity at the index and hands the old one back to the caller.
    std::unique_ptr<TEntity> SetItem(int index, std::unique_ptr<TEntity> entity);
    // Sets the length; new places hold new entities of the item class.
    void SetCount(int n);
    void Clear() { items_.clear(); }
    // Clears this list, takes the source's item class and copies each of its entities.
    void Assign(const TEntities& source);

  private:
    void CheckIndex(int index) const;

    Factory itemClass_;
    std::vector<std::unique_ptr<TEntity>> items_;
};
