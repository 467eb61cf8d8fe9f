#include "plugins/files/filestream.h"

#include "platform/exception.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

[[noreturn]] void Fail(const std::string& what, int err) {
    throw Exception(what + ": " + std::strerror(err));
}

} // namespace

TFileStream::TFileStream(int fd) : fd_(fd) {}

TFileStream::~TFileStream() {
    if (fd_ >= 0)
        ::close(fd_);
}

TFileStream* TFileStream::Open(const std::string& path, int flags, mode_t mode) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd < 0)
        Fail("Cannot open file " + path, errno);
    return new TFileStream(fd);
}

std::int64_t TFileStream::Size() const {
    struct stat st {};
    if (::fstat(fd_, &st) != 0)
        Fail("Cannot read the file's size", errno);
    return st.st_size;
}

std::string TFileStream::ReadAt(std::int64_t start, std::size_t count) const {
    if (start < 0)
        throw Exception("Negative file position");
    return ReadAt(start, count, Size());
}

std::string TFileStream::ReadAt(std::int64_t start, std::size_t count, std::int64_t size) const {
    std::string out;
    ReadAtInto(start, count, size, out);
    return out;
}

void TFileStream::ReadAtInto(std::int64_t start, std::size_t count, std::int64_t size,
                             std::string& out) const {
    if (start < 0) {
        out.clear();
        throw Exception("Negative file position");
    }
    if (start >= size || count == 0) {
        out.clear();
        return;
    }
    // The block is bounded by what the file holds, so a huge count from a request costs nothing.
    // A buffer that held a block of this size is read over, never first filled with zeros.
    std::uint64_t avail = static_cast<std::uint64_t>(size - start);
    out.resize(static_cast<std::size_t>(std::min<std::uint64_t>(avail, count)));
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(start + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            out.clear(); // nothing of an earlier block stays behind
            Fail("Cannot read the file", error);
        }
        if (n == 0)
            break; // the file shrank meanwhile
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
}

std::size_t TFileStream::WriteAt(std::int64_t start, const char* data, std::size_t count) const {
    if (start < 0)
        throw Exception("Negative file position");
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pwrite(fd_, data + done, count - done, static_cast<off_t>(start + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EBADF && done == 0)
                return 0; // opened for reading only: the file accepts nothing
            Fail("Cannot write the file", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return done;
}
