/*
 * Holds entities through owning pointers and makes new ones with the stored factory, so the list
 * can grow or copy itself without knowing the concrete row type.
 */
#include "common/db/entity.h"

int TEntities::Add(std::unique_ptr<TEntity> entity) {
    items_.push_back(std::move(entity));
    return static_cast<int>(items_.size()) - 1;
}

TEntity& TEntities::AddNew() {
    items_.push_back(itemClass_());
    return *items_.back();
}

void TEntities::CheckIndex(int index) const {
    if (index < 0 || index >= static_cast<int>(items_.size()))
        throw EListError("Array Index out of bounds, (" + std::to_string(index) + ")");
}

TEntity& TEntities::GetItem(int index) const {
    CheckIndex(index);
    return *items_[static_cast<std::size_t>(index)];
}

std::unique_ptr<TEntity> TEntities::SetItem(int index, std::unique_ptr<TEntity> entity) {
    CheckIndex(index);
    // After the swap the parameter holds the old entity, which the return moves out to the caller.
    std::swap(items_[static_cast<std::size_t>(index)], entity);
    return entity;
}

void TEntities::SetCount(int n) {
    if (n < 0)
        throw EListError("Array Index out of bounds, (" + std::to_string(n) + ")");
    const std::size_t old = items_.size();
    items_.resize(static_cast<std::size_t>(n));
    // Places beyond the old end hold real entities, never empty pointers.
    for (std::size_t i = old; i < items_.size(); ++i)
        items_[i] = itemClass_();
}

void TEntities::Assign(const TEntities& source) {
    // Without this test, clearing the list would destroy the source before it is copied.
    if (&source == this)
        return;
    items_.clear();
    itemClass_ = source.itemClass_;
    for (const auto& e : source.items_) {
        auto copy = itemClass_();
        // The virtual Assign fills a fresh entity, so the two lists share no objects.
        copy->Assign(*e);
        items_.push_back(std::move(copy));
    }
}
