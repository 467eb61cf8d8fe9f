/*
 * Maps a named shared block on demand: Data answers from one atomic load, and Open does the slow
 * work under the lock and publishes the address last.
 */
#include "common/settings/settingsblock.h"

#include "common/base/namedmutex.h"

#include <utility>

TSettingsBlock::TSettingsBlock(const char* name, std::size_t size, TInit init, const char* mutexName)
    : name_(name), size_(size), init_(std::move(init)), mutexName_(mutexName ? mutexName : "") {}

TSettingsBlock::~TSettingsBlock() = default;

unsigned char* TSettingsBlock::Data() {
    if (unsigned char* p = data_.load(std::memory_order_acquire))
        return p;
    return Open();
}

unsigned char* TSettingsBlock::Open() {
    std::lock_guard<std::mutex> g(openLock_);
    // Another thread may have mapped the block while this one waited for the lock.
    if (unsigned char* p = data_.load(std::memory_order_acquire))
        return p;
    // The mutex first: the block's users rely on it existing while the block is mapped.
    std::unique_ptr<TMutex> mutex;
    if (!mutexName_.empty())
        mutex = std::make_unique<TMutex>(mutexName_);
    Opening();
    block_.Open(name_, size_, [this](void* p) { Initialise(static_cast<unsigned char*>(p)); });
    // Kept only once mapping has succeeded; if it throws, the local object closes the mutex and
    // data_ stays null.
    mutex_ = std::move(mutex);
    auto* p = static_cast<unsigned char*>(block_.Data());
    data_.store(p, std::memory_order_release);
    return p;
}

void TSettingsBlock::Initialise(unsigned char* block) {
    if (init_)
        init_(block);
}

void TSettingsBlock::Close() {
    std::lock_guard<std::mutex> g(openLock_);
    // Withdrawn before unmapping, so a later Data goes to Open and waits there for the lock.
    data_.store(nullptr, std::memory_order_release);
    block_.Close();
    mutex_.reset();
    Closed();
}
