#pragma once

#include "platform/sharedmemory.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class TMutex;

// One named settings block (transport settings, lock box, user settings, log settings) as this
// process sees it: mapped on first use by whichever thread asks first, kept mapped until Close.
// Reading the mapped address costs one atomic load; only the first use and Close take the open
// lock.
//
// Any thread. The owner keeps one object per block for the life of the process.
class TSettingsBlock {
  public:
    // Fills a new block: runs in the process that creates the block only, before any other
    // process can map it.
    using TInit = std::function<void(unsigned char* block)>;

    // mutexName, when given, names the mutex that guards the block's steps of several fields. It
    // is opened before the block is mapped and kept open for as long as the block is, since the
    // block's users rely on it existing while they see the block.
    TSettingsBlock(const char* name, std::size_t size, TInit init, const char* mutexName = nullptr);
    virtual ~TSettingsBlock();
    TSettingsBlock(const TSettingsBlock&) = delete;
    TSettingsBlock& operator=(const TSettingsBlock&) = delete;

    // The block's bytes, mapping it on first use. Raises Exception when it cannot be mapped
    // (the next use tries again).
    unsigned char* Data();
    // Unmaps the block; the next Data maps it again.
    void Close();

  protected:
    // Fills the block this process created, before any other process can map it: by default the
    // init given to the constructor.
    virtual void Initialise(unsigned char* block);
    // For owners that keep state of their own with the mapping: run under the open lock, before
    // the block is mapped (also when mapping then fails) and after it is unmapped.
    virtual void Opening() {}
    virtual void Closed() {}
    // The lock under which the block is mapped and unmapped; state kept by Opening is read
    // under it.
    std::mutex& OpenLock() { return openLock_; }

  private:
    unsigned char* Open();

    const std::string name_;
    const std::size_t size_;
    const TInit init_;
    const std::string mutexName_;
    std::mutex openLock_;
    std::atomic<unsigned char*> data_{nullptr};
    platform::SharedMemory block_;
    std::unique_ptr<TMutex> mutex_; // keeps the named mutex open while the block is mapped
};
