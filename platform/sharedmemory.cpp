#include "platform/sharedmemory.h"

#include "platform/exception.h"
#include "platform/folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

int FlockRetry(int fd, int op) {
    int r;
    do {
        r = flock(fd, op);
    } while (r != 0 && errno == EINTR);
    return r;
}

// Holds the guard lock of one block name for the scope of an open or close.
class Guard {
  public:
    explicit Guard(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ < 0 || FlockRetry(fd_, LOCK_EX) != 0) {
            int err = errno;
            if (fd_ >= 0)
                ::close(fd_);
            throw Exception("Cannot lock " + path + ": " + std::strerror(err));
        }
    }
    ~Guard() { ::close(fd_); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

  private:
    int fd_ = -1;
};

} // namespace

SharedMemory::~SharedMemory() {
    try {
        Close();
    } catch (const Exception&) {
        // Nothing more can be done while unwinding; the kernel drops the lock with the descriptor.
    }
}

void SharedMemory::Open(const std::string& name, std::size_t size, const std::function<void(void*)>& init) {
    Close();
    if (size == 0)
        throw Exception("A shared block needs a size");
    std::string dir = RuntimeDir();
    path_ = dir + "/" + EncodeObjectName("shm-", name);
    guardPath_ = path_ + ".guard";
    Guard guard(guardPath_);

    int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw Exception("Cannot open the shared block " + name + ": " + std::strerror(errno));
    auto fail = [&](const std::string& what) {
        int err = errno;
        ::close(fd);
        throw Exception("Cannot " + what + " the shared block " + name + ": " + std::strerror(err));
    };
    bool created = false;
    if (FlockRetry(fd, LOCK_EX | LOCK_NB) == 0) {
        // Nobody maps it: a new block, or one left by a process that died. Start from zeros.
        created = true;
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0)
            fail("size");
        // Converting to shared is safe here: the guard keeps every other opener and closer out.
        if (FlockRetry(fd, LOCK_SH) != 0)
            fail("lock");
    } else {
        if (errno != EWOULDBLOCK)
            fail("lock");
        if (FlockRetry(fd, LOCK_SH) != 0)
            fail("lock");
        struct stat st {};
        if (fstat(fd, &st) != 0)
            fail("inspect");
        if (static_cast<std::size_t>(st.st_size) < size && ftruncate(fd, static_cast<off_t>(size)) != 0)
            fail("size");
    }
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p == MAP_FAILED)
        fail("map");
    if (created && init) {
        try {
            init(p);
        } catch (...) {
            munmap(p, size);
            ::unlink(path_.c_str());
            ::close(fd);
            throw;
        }
    }
    fd_ = fd;
    data_ = p;
    size_ = size;
    created_ = created;
}

void SharedMemory::Close() {
    if (data_ == nullptr)
        return;
    Guard guard(guardPath_);
    munmap(data_, size_);
    data_ = nullptr;
    // An exclusive lock is only granted when no other mapper holds its shared one: we are the
    // last, and the block goes with us.
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0)
        ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
    size_ = 0;
    created_ = false;
}

} // namespace platform
