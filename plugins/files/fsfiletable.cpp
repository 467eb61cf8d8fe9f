#include "plugins/files/fsfiletable.h"

#include "plugins/files/filestream.h"
#include "platform/files.h"

#include <algorithm>

TFSStreamItem::TFSStreamItem(std::int32_t handle, std::unique_ptr<TFileStream> stream,
                             std::string conversationId, std::string path)
    : handle_(handle), stream_(std::move(stream)), conversationId_(std::move(conversationId)),
      path_(std::move(path)) {}

TFSStreamItem::~TFSStreamItem() = default;

TFSFileTable::TFSFileTable() = default;
TFSFileTable::~TFSFileTable() = default;

std::int32_t TFSFileTable::NewHandle() const {
    for (;;) {
        std::uint32_t r = 0;
        platform::RandomBytes(&r, sizeof r);
        auto handle = static_cast<std::int32_t>(r & 0x7FFFFFFFu);
        if (handle == 0)
            continue;
        bool used = std::any_of(items_.begin(), items_.end(),
                                [handle](const auto& item) { return item->Handle() == handle; });
        if (!used)
            return handle;
    }
}

std::shared_ptr<TFSStreamItem> TFSFileTable::AddStream(std::unique_ptr<TFileStream> stream,
                                                       const std::string& conversationId,
                                                       const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    auto item = std::make_shared<TFSStreamItem>(NewHandle(), std::move(stream), conversationId, path);
    items_.push_back(item);
    return item;
}

std::shared_ptr<TFSStreamItem> TFSFileTable::FindStream(std::int32_t handle) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Last match from the front; handles are unique, so at most one matches.
    std::shared_ptr<TFSStreamItem> found;
    for (const auto& item : items_)
        if (item->Handle() == handle)
            found = item;
    return found;
}

void TFSFileTable::RemoveStream(std::int32_t handle) {
    std::shared_ptr<TFSStreamItem> removed; // released after the lock: closing a file may take a while
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
            if ((*it)->Handle() == handle) {
                removed = std::move(*it);
                items_.erase(std::next(it).base());
                break;
            }
        }
    }
}

std::size_t TFSFileTable::Count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return items_.size();
}

TFSFileTable& FSFileTable() {
    // Never destroyed: peer-server threads may still use the table while the process ends.
    static auto* table = new TFSFileTable();
    return *table;
}
