#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

// An open file of the file-serving plug-in. Reads and writes name their position with every call
// (pread/pwrite), so two requests on the same open file never interleave between moving to their
// start and transferring: each transfer is one step on its own, whatever thread makes it.
class TFileStream {
  public:
    // Takes ownership of an open descriptor; the destructor closes it.
    explicit TFileStream(int fd);
    ~TFileStream();
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    // Opens path with open(2) flags (O_CLOEXEC is added); throws Exception with the system's reason.
    static TFileStream* Open(const std::string& path, int flags, mode_t mode = 0644);

    // Up to count bytes from start; fewer at the end of the file, none at or past it. Never allocates
    // more than the file holds from start, whatever count asks. Throws Exception on a negative start
    // or a read error.
    std::string ReadAt(std::int64_t start, std::size_t count) const;
    // The same with the file's size known already (a look-up of the file just made), which spares
    // asking for it again: a file that shrank meanwhile gives what it still holds.
    std::string ReadAt(std::int64_t start, std::size_t count, std::int64_t size) const;
    // The same into out, whose buffer is reused (a serving thread's block buffer).
    void ReadAtInto(std::int64_t start, std::size_t count, std::int64_t size, std::string& out) const;

    // Writes data at start (a start past the end extends the file) and answers the number of bytes
    // the file accepted: 0 when the file is not open for writing. Throws Exception on a negative start
    // or another write error.
    std::size_t WriteAt(std::int64_t start, const char* data, std::size_t count) const;

    std::int64_t Size() const;
    int Descriptor() const { return fd_; }

  private:
    int fd_;
};
