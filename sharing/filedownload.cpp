#include "sharing/filedownload.h"

#include "common/base/debuglog.h"
#include "network/conversationhandler.h"
#include "network/tessalypool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <thread>
#include <vector>

namespace {

constexpr mode_t kFileMode = 0644; // never executable: opening a download never runs a friend's program

std::string ReadFailedText(const std::string& name) {
    return "Unable to read file contents of remote file " + name;
}

// A block that did not come: the friend's own reason when a request to him failed ("alice could
// not be reached", "alice refused the request: ..."), else the friend's file could not be read.
std::string BlockFailedText(const std::string& name, const std::string& peerFailure) {
    if (peerFailure.empty())
        return ReadFailedText(name);
    return "The download of " + name + " stopped: " + peerFailure +
           ". The part already copied is kept: copy the file again to resume it.";
}

// The target's name: the partial file's name without its last extension.
std::string TargetName(const std::string& partialPath) {
    std::string name = partialPath;
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    return name;
}

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The partial file could not be made, written or flushed (err: errno): what the user can act on.
std::string SaveFailedText(const std::string& partialPath, const std::string& name, int err) {
    const std::string folder = FolderOf(partialPath);
    LogException("DownloadFile", name + ": " + std::strerror(err));
    if (err == ENOSPC || err == EDQUOT)
        return "Not enough space in " + folder + " to save " + name;
    if (err == EFBIG)
        return name + " is too large for the file system of " + folder;
    return "Unable to save file " + name + " in " + folder + ": " + std::strerror(err);
}

bool WriteAll(int fd, const std::string& data, std::int64_t at) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::pwrite(fd, data.data() + done, data.size() - done, static_cast<off_t>(at + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Bytes written between two starts of their write-back (WriteBehind). A download's bytes reach the
// disk while later blocks are still on their way, instead of all of them in the last flush: that
// flush of a 1 GiB download took 0.6 to 0.9 s before, about a fifth of the whole download, with
// nothing else going on meanwhile.
constexpr std::int64_t kWriteBehindBytes = 8 << 20;

// Starts the write-back of the written bytes [from, to) without waiting for it; the flush at the
// file's end still makes them durable. A file system that cannot do it just leaves them to that
// flush.
void WriteBehind(int fd, std::int64_t from, std::int64_t to) {
    if (to > from)
        ::sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
}

// Whether every byte of data is zero (the first one, then each the same as the one before).
bool AllZero(const std::string& data) {
    return !data.empty() && data[0] == '\0' &&
           std::memcmp(data.data(), data.data() + 1, data.size() - 1) == 0;
}

// The block at the end of the partial file: written, or, when it is all zeros, left as a hole the
// file grows over (the zeros a hole reads as are the friend's bytes). A friend's sparse file (a
// disk image, a virtual machine's disk) is mostly such blocks: they are neither copied into the
// page cache nor written to the disk, and the copy stays as sparse as his file. Either way the
// file is the prefix up to the block's end afterwards.
bool WriteBlock(int fd, const std::string& data, std::int64_t at) {
    if (AllZero(data))
        return ::ftruncate(fd, static_cast<off_t>(at + static_cast<std::int64_t>(data.size()))) == 0;
    return WriteAll(fd, data, at);
}

void SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

// The open, locked partial file; closing releases the lock.
class TPartialFile {
  public:
    ~TPartialFile() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // 0 when opened and locked; kDownloadBusy when another download holds it; kDownloadFailed
    // otherwise (reason in error).
    // err: the errno of a failure (0 when the path is no regular file).
    int Open(const std::string& path, int& err) {
        err = 0;
        fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kFileMode);
        if (fd_ < 0) {
            err = errno;
            return kDownloadFailed;
        }
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            err = errno;
            return err == EWOULDBLOCK ? kDownloadBusy : kDownloadFailed;
        }
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return kDownloadFailed;
        ::fchmod(fd_, kFileMode);
        size_ = st.st_size;
        return 0;
    }
    int Fd() const { return fd_; }
    std::int64_t Size() const { return size_; }

  private:
    int fd_ = -1;
    std::int64_t size_ = 0;
};

// Several blocks in flight: readers claim the next offsets (at most kAheadPerReader times inFlight
// blocks ahead of what is written) and leave what they read by offset; the writer takes them in
// order, so the partial file only ever grows as a prefix of the friend's file. The room ahead is
// larger than the number of readers: a reader whose block came back while an earlier one is still
// on its way asks for the next at once, instead of waiting for the earlier one to be written.
class TBlockPipeline {
  public:
    // Blocks claimed ahead of the written prefix, per reader.
    static constexpr int kAheadPerReader = 2;

    struct TBlock {
        std::int32_t Read = -1;
        std::string Data;
        std::int32_t Asked = 0;
        std::string Failure; // why a request for it failed (LastPeerFailure), when one did
    };

    TBlockPipeline(const TBlockReader& reader, std::int32_t fileId, std::int64_t size, std::int32_t blockSize,
                   int inFlight, std::int64_t from)
        : reader_(reader), fileId_(fileId), size_(size), blockSize_(blockSize),
          inFlight_(std::max(1, inFlight)), ahead_(std::int64_t(inFlight_) * kAheadPerReader * blockSize),
          written_(from), nextClaim_(from) {
        const std::int64_t blocks = (size - from + blockSize - 1) / blockSize;
        const int threads =
            static_cast<int>(std::min<std::int64_t>(inFlight_, std::max<std::int64_t>(blocks, 1)));
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this] { ReadLoop(); });
    }
    ~TBlockPipeline() { Stop(); }

    // The block at offset at (waits for it).
    TBlock Take(std::int64_t at) {
        std::unique_lock guard(lock_);
        arrived_.wait(guard, [&] { return blocks_.count(at) != 0; });
        TBlock block = std::move(blocks_[at]);
        blocks_.erase(blocks_.begin(), blocks_.upper_bound(at));
        return block;
    }
    // What was written so far: readers may claim further. As many readers are woken as blocks
    // came into reach (one a block written), not all of them: with many blocks in flight every
    // reader woken for each block written took the lock the writer needs, to find the one new
    // block claimed by another and sleep again.
    void Written(std::int64_t pos) {
        std::int64_t reached;
        {
            std::lock_guard guard(lock_);
            reached = (pos - written_ + blockSize_ - 1) / blockSize_;
            written_ = pos;
        }
        for (std::int64_t i = 0; i < std::min<std::int64_t>(reached, inFlight_); ++i)
            room_.notify_one();
    }
    // A written block's buffer, for a later block to be read into: the download's buffers are made
    // once, not once per block.
    void GiveBack(std::string&& buffer) {
        std::lock_guard guard(lock_);
        if (spares_.size() < static_cast<std::size_t>(inFlight_) * kAheadPerReader + 1)
            spares_.push_back(std::move(buffer));
    }
    // Asks for the block at at again (after an empty read).
    void Retry(std::int64_t at) {
        {
            std::lock_guard guard(lock_);
            retries_.push_back(at);
        }
        room_.notify_all();
    }
    // A short block moved the grid: later claims start at pos, stale results are dropped.
    void Restart(std::int64_t pos) {
        {
            std::lock_guard guard(lock_);
            written_ = pos;
            nextClaim_ = pos;
            blocks_.clear();
        }
        room_.notify_all();
    }
    // Stops the readers after their current call and joins them.
    void Stop() {
        {
            std::lock_guard guard(lock_);
            stop_ = true;
        }
        room_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
    }

  private:
    void ReadLoop() {
        for (;;) {
            std::int64_t at = 0;
            {
                std::unique_lock guard(lock_);
                room_.wait(guard, [&] {
                    return stop_ || !retries_.empty() ||
                           (nextClaim_ < size_ && nextClaim_ < written_ + ahead_);
                });
                if (stop_)
                    return;
                if (!retries_.empty()) {
                    at = retries_.front();
                    retries_.pop_front();
                } else {
                    at = nextClaim_;
                    nextClaim_ += blockSize_;
                }
            }
            TBlock block;
            {
                std::lock_guard guard(lock_);
                if (!spares_.empty()) {
                    block.Data = std::move(spares_.back());
                    spares_.pop_back();
                }
            }
            block.Asked = static_cast<std::int32_t>(std::min<std::int64_t>(blockSize_, size_ - at));
            // The reason of a failed request is kept per thread: this reader's own.
            ClearLastPeerFailure();
            try {
                block.Read = reader_(fileId_, at, block.Data, block.Asked);
            } catch (const std::exception& e) {
                LogException("DownloadFile", e);
                block.Read = -1;
            }
            if (block.Read < 0)
                block.Failure = LastPeerFailure();
            {
                std::lock_guard guard(lock_);
                if (at >= written_)
                    blocks_[at] = std::move(block);
            }
            arrived_.notify_all();
        }
    }

    const TBlockReader& reader_;
    const std::int32_t fileId_;
    const std::int64_t size_;
    const std::int32_t blockSize_;
    const int inFlight_;
    const std::int64_t ahead_;
    std::mutex lock_;
    std::condition_variable room_;
    std::condition_variable arrived_;
    std::map<std::int64_t, TBlock> blocks_;
    std::deque<std::int64_t> retries_;
    std::vector<std::string> spares_;
    std::int64_t written_;
    std::int64_t nextClaim_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// The copy behind both DownloadFile: blocks of blockSize bytes.
int DownloadBlocks(TFileDownloadHandler& handler, const TBlockReader& reader, std::int32_t fileId,
                   std::int64_t size, const std::string& partialPath, std::int32_t blockSize) {
    const std::string name = TargetName(partialPath);
    handler.ErrorText.clear();
    if (handler.State.load() == kHandlerRunning) {
        if (size < 0) {
            handler.ErrorText = ReadFailedText(name);
            return kDownloadFailed;
        }
        TPartialFile partial;
        int err = 0;
        if (const int opened = partial.Open(partialPath, err); opened != 0) {
            if (opened == kDownloadBusy) {
                handler.ErrorText = "File is already being downloaded";
                return kDownloadBusy;
            }
            handler.ErrorText = err != 0 ? SaveFailedText(partialPath, name, err)
                                         : "Unable to save file " + name + " in " + FolderOf(partialPath) +
                                               ": another item of that name is in the way";
            return kDownloadFailed;
        }
        std::int64_t pos = partial.Size();
        // A partial copy longer than the friend's file is no prefix of it: his file changed.
        if (pos > size) {
            if (::ftruncate(partial.Fd(), 0) != 0) {
                handler.ErrorText = SaveFailedText(partialPath, name, errno);
                return kDownloadFailed;
            }
            pos = 0;
        }
        if (handler.OnProgress)
            handler.OnProgress(&handler, name, pos);
        if (pos < size) {
            TBlockPipeline pipeline(reader, fileId, size, blockSize, handler.BlocksInFlight, pos);
            int emptyReads = 0;
            std::int64_t writtenBack = pos; // where the last write-back started from
            while (pos < size) {
                TBlockPipeline::TBlock block = pipeline.Take(pos);
                if (block.Read < 0 || block.Read > block.Asked ||
                    static_cast<std::size_t>(block.Read) != block.Data.size()) {
                    pipeline.Stop();
                    handler.ErrorText = BlockFailedText(name, block.Read < 0 ? block.Failure : std::string());
                    return kDownloadFailed;
                }
                if (block.Read == 0) {
                    if (++emptyReads >= TFileDownloadHandler::kMaxEmptyReads) {
                        pipeline.Stop();
                        handler.ErrorText = ReadFailedText(name);
                        return kDownloadFailed;
                    }
                    pipeline.Retry(pos);
                    continue;
                }
                emptyReads = 0;
                if (!WriteBlock(partial.Fd(), block.Data, pos)) {
                    const int writeError = errno;
                    pipeline.Stop();
                    handler.ErrorText = SaveFailedText(partialPath, name, writeError);
                    return kDownloadFailed;
                }
                pos += block.Read;
                if (pos - writtenBack >= kWriteBehindBytes) {
                    WriteBehind(partial.Fd(), writtenBack, pos);
                    writtenBack = pos;
                }
                pipeline.GiveBack(std::move(block.Data));
                if (block.Read < block.Asked)
                    pipeline.Restart(pos);
                else
                    pipeline.Written(pos);
                if (handler.OnProgress)
                    handler.OnProgress(&handler, name, pos);
                if (handler.State.load() != kHandlerRunning)
                    break;
            }
            pipeline.Stop();
        }
        if (handler.State.load() == kHandlerRunning && ::fsync(partial.Fd()) != 0) {
            handler.ErrorText = SaveFailedText(partialPath, name, errno);
            return kDownloadFailed;
        }
    }
    if (handler.State.load() == kHandlerCancelled) {
        handler.ErrorText = "Download cancelled on file " + name;
        return kDownloadCancelled;
    }
    return kDownloadComplete;
}

} // namespace

int DownloadFile(TFileDownloadHandler& handler, TTessalyUtils& utils, std::int32_t fileId, std::int64_t size,
                 const std::string& partialPath) {
    const TBlockReader reader = [&utils](std::int32_t id, std::int64_t start, std::string& data,
                                         std::int32_t block) {
        return utils.ReadFile(id, start, data, block);
    };
    const std::int32_t blockSize =
        handler.BlockSize > 0 ? handler.BlockSize : GetDownloadBlockSize(utils.Connection().ThroughRelay());
    return DownloadBlocks(handler, reader, fileId, size, partialPath, blockSize);
}

int DownloadFile(TFileDownloadHandler& handler, const TBlockReader& reader, std::int32_t fileId,
                 std::int64_t size, const std::string& partialPath) {
    const std::int32_t blockSize = handler.BlockSize > 0 ? handler.BlockSize : GetDownloadBlockSize(false);
    return DownloadBlocks(handler, reader, fileId, size, partialPath, blockSize);
}

void WriteCrashMarker(const std::string& target) {
    const std::string path = target + ".crash";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kFileMode);
    if (fd < 0)
        return; // exists already, or cannot be made: the marker is best effort
    const std::string line = "CRASH\n";
    if (::write(fd, line.data(), line.size()) < 0)
        LogException("WriteCrashMarker", std::strerror(errno));
    ::close(fd);
}

void RemoveDownloadFiles(const std::string& target, bool withPartial) {
    ::unlink((target + ".crash").c_str());
    if (withPartial)
        ::unlink((target + ".0").c_str());
}

bool PartialFileInUse(const std::string& partialPath) {
    const int fd = ::open(partialPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

bool CommitDownload(const std::string& partialPath, const std::string& target, std::string& errorText) {
    if (::chmod(partialPath.c_str(), kFileMode) != 0 || ::rename(partialPath.c_str(), target.c_str()) != 0) {
        errorText = "Unable to save file " + target + ": " + std::strerror(errno);
        return false;
    }
    SyncFolder(FolderOf(target));
    return true;
}

std::string SafeDownloadName(const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.size() > 255)
        return "";
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f)
            return "";
    }
    return name;
}

double LocalFileDateUtc(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    // Day count since 30 December 1899 (25569 days before the Unix epoch), as the friend's dates.
    return static_cast<double>(st.st_mtim.tv_sec) / 86400.0 + 25569.0;
}
