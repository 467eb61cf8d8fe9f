#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace platform {

// A named block of memory shared by every process that maps it: a file in the runtime folder
// mapped MAP_SHARED. Each mapper holds a shared flock on the file; opening and closing are
// serialised by a guard lock, so exactly one opener sees Created() (and initialises the block),
// and the last one to close removes the file. A file left by a process that crashed is no longer
// locked by anyone: the next opener treats it as new and zero-fills it.
class SharedMemory {
  public:
    SharedMemory() = default;
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    // Maps the block, creating it zero-filled when no process maps it. The creator's init runs
    // before any other process can map the block. Throws Exception on failure.
    void Open(const std::string& name, std::size_t size, const std::function<void(void*)>& init = {});
    void Close();

    bool IsOpen() const { return data_ != nullptr; }
    bool Created() const { return created_; }
    void* Data() const { return data_; }
    std::size_t Size() const { return size_; }

  private:
    std::string path_;
    std::string guardPath_;
    int fd_ = -1;
    void* data_ = nullptr;
    std::size_t size_ = 0;
    bool created_ = false;
};

} // namespace platform
