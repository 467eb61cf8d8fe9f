#pragma once

#include "platform/filewatch.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TFileStream;

// Shared files kept open for reading between the block reads of a friend's download: opening and
// closing the file for every block cost more system calls than the read itself.
//
// A kept file is only used while it is still the file at its path: every Open looks at the path
// (one stat) and compares the device and inode with those of the kept descriptor, so a file
// replaced, moved away or deleted is opened anew (or fails as a fresh open would). A file changed
// in place is the same file: reads through the kept descriptor see its current bytes. Inside a
// request scope of the plug-in (platform/requestscope.h) the look is skipped while the file's
// folder saw no change at all since the last one (platform/filewatch.h): the size found then holds.
//
// What is kept is bounded: at most kMaxKept files, the least recently used one closed first, and a
// file unused for kKeepMs closed at the next Open or Sweep. The plug-in sweeps at every command and
// every event the host sends it, and clears at its end, so a file that stopped being shared is
// closed soon after its last read; it is never read again meanwhile (the grant is checked before
// every read).
//
// Used from every peer-server thread at once: one mutex guards the table; reads run outside it
// (each read names its position, see TFileStream).
class TKeptReadFiles {
  public:
    static constexpr std::size_t kMaxKept = 8;
    static constexpr std::int64_t kKeepMs = 3000;
    // Milliseconds of a steady clock.
    using TClock = std::function<std::int64_t()>;

    struct TOpened {
        std::shared_ptr<const TFileStream> stream;
        std::int64_t size = 0; // the file's size as the path's look-up found it
    };

    TKeptReadFiles();
    ~TKeptReadFiles();
    TKeptReadFiles(const TKeptReadFiles&) = delete;
    TKeptReadFiles& operator=(const TKeptReadFiles&) = delete;

    // The regular file at path, open for reading. Throws Exception "Cannot open file <path>: <reason>"
    // when it cannot be opened, and for anything but a regular file (a pipe would block the read).
    TOpened Open(const std::string& path);
    // Closes the files unused for kKeepMs.
    void Sweep();
    void Clear();
    std::size_t Count() const;

    // For tests.
    void SetClock(TClock clock);

  private:
    struct TKept {
        std::string path;
        std::uint64_t device = 0;
        std::uint64_t inode = 0;
        std::shared_ptr<const TFileStream> stream;
        std::int64_t lastUsed = 0;
        std::int64_t size = 0;             // as the last look found it
        platform::FileWatch::TStamp stamp; // taken before that look
    };
    std::int64_t Now() const; // caller holds lock_
    // Moves the files unused for kKeepMs into gone; caller holds lock_.
    void TakeIdle(std::int64_t now, std::vector<TKept>& gone);

    mutable std::mutex lock_;
    std::vector<TKept> kept_; // least recently used first
    TClock clock_;
};

// The table of this library: created on first use and kept until the process ends (peer-server
// threads may still read while it ends).
TKeptReadFiles& KeptReadFiles();
