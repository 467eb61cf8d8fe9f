/*
 * Fills in the owning list of shared file and folder records: adding, bounds-checked reading, and
 * logging of failures before they go on to the caller. The bodies live here, so the two
 * instantiations at the end supply them; another record type needs its own line there.
 */
#include "common/db/sharedentity.h"

#include "common/base/debuglog.h"
#include "common/db/entity.h"

namespace {

void LogCollectionError(const char* className, const char* operation, const std::exception& e) {
    LogException(std::string(className) + "." + operation, e);
}

} // namespace

template <class T> T& TSharedCollection<T>::Add() {
    return Add(std::make_unique<T>());
}

template <class T> T& TSharedCollection<T>::Add(std::unique_ptr<T> record) {
    try {
        if (!record)
            throw EListError("Cannot add an empty record");
        // Each record has its own heap object, so references handed out stay valid while the
        // vector grows.
        items_.push_back(std::move(record));
        return *items_.back();
    } catch (const std::exception& e) {
        LogCollectionError(className_, "Add", e);
        throw;
    }
}

template <class T> T& TSharedCollection<T>::GetItem(int index) const {
    try {
        if (index < 0 || index >= Count())
            throw EListError("List index out of bounds (" + std::to_string(index) + ")");
        return *items_[static_cast<std::size_t>(index)];
    } catch (const std::exception& e) {
        LogCollectionError(className_, "GetItem", e);
        throw;
    }
}

template class TSharedCollection<TFileRecord>;
template class TSharedCollection<TDirectoryRecord>;
