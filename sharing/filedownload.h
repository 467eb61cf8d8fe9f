#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

class TTessalyUtils;

// One file of a download: the block copy of a friend's file into its partial file (the target
// + ".0"), the crash marker (the target + ".crash") and the checks that keep a friend's file name
// out of every other path.
//
// Files next to a target T:
//   T + ".0"      the partial copy: always a prefix of the friend's file, so a later attempt
//                 resumes exactly; locked (flock) by the process writing it, so a partial copy
//                 left by a process that died is told apart from one still being written.
//   T + ".crash"  one line "CRASH": the download of T failed or was cancelled.

// The codes of one step of a download (the stored meaning is the request's Result).
enum : std::uint8_t {
    kDownloadFetch = 0,     // the checks let the file be fetched
    kDownloadFailed = 1,    // the friend could not be reached, or a block could not be read
    kDownloadCancelled = 3, // cancelled
    kDownloadComplete = 4,  // fetched, or an existing local copy kept
    kDownloadBusy = 5,      // a partial copy is being written by another download
    kDownloadAllowance = 6, // the file would use up the remaining transfer allowance
};

// The handler's state.
enum : std::uint8_t {
    kHandlerRunning = 0,
    kHandlerCancelled = 2,
};

// One per request. State is written by any thread (the progress window's Cancel) and read by the
// worker; ErrorText is written by the worker and read after the step ended.
class TFileDownloadHandler {
  public:
    // Called on the worker after each block written, with the partial file's size.
    using TProgressEvent =
        std::function<void(TFileDownloadHandler* sender, const std::string& fileName, std::int64_t bytes)>;

    // Blocks asked of the friend at once; they are written in order. As many as a friend's peer
    // server serves for one address at once (THttpServerLimits::maxPerAddress): further requests
    // would wait there for a turn. Measured against 8, 16 let the friend encrypt more blocks side
    // by side (see EncryptCBCTogether) for a fifth less of his processor time per byte, with the
    // download as fast or faster.
    static constexpr int kDefaultBlocksInFlight = 16;
    // Empty reads in a row that end the file (the friend's file became shorter).
    static constexpr int kMaxEmptyReads = 3;

    std::string ErrorText;
    TProgressEvent OnProgress;
    std::atomic<std::uint8_t> State{kHandlerRunning};
    int BlocksInFlight = kDefaultBlocksInFlight;
    // The block size; 0: GetDownloadBlockSize of the pool (from the last ping time and whether the
    // friend is reached through the relay). Any size up to kMaxFileBlockSize is served.
    std::int32_t BlockSize = 0;
};

// Copies the friend's file fileId of size bytes into partialPath, from the partial file's end.
// Returns kDownloadFailed, kDownloadCancelled or kDownloadComplete, with the handler's ErrorText:
//   "The download of " + name + " stopped: " + the friend's failure ("alice could not be
//        reached"; LastPeerFailure of the request for a block) + what to do
//                                                           a request for a block failed;
//   "Unable to read file contents of remote file " + name   the friend answered, but with no
//        block (a block longer than asked, three empty reads in a row), or the size is negative;
//   "Not enough space in " + folder + " to save " + name    the disk (or the quota) is full;
//   name + " is too large for the file system of " + folder the file system's limit of a file;
//   "Unable to save file " + name + " in " + folder + ": " + reason   the partial file cannot be
//        made, written or flushed otherwise;
//   "Download cancelled on file " + name                    the state became cancelled.
// A partial file longer than size is no prefix of the friend's file (it changed) and is fetched
// again from zero. The partial file keeps every byte written so far when the copy ends early, and
// is flushed to disk before kDownloadComplete is returned. It is created 0644. While the copy
// runs the partial file is locked; kDownloadBusy when another download holds that lock.
// Runs on the calling (worker) thread; several blocks are in flight through utils at once.
int DownloadFile(TFileDownloadHandler& handler, TTessalyUtils& utils, std::int32_t fileId, std::int64_t size,
                 const std::string& partialPath);

// The reader of one block behind DownloadFile (TTessalyUtils::ReadFile): bytes read and data, or -1.
using TBlockReader = std::function<std::int32_t(std::int32_t fileId, std::int64_t start, std::string& data,
                                                std::int32_t blockSize)>;
int DownloadFile(TFileDownloadHandler& handler, const TBlockReader& reader, std::int32_t fileId,
                 std::int64_t size, const std::string& partialPath);

// Writes target + ".crash" holding "CRASH" when it does not exist; errors are ignored.
void WriteCrashMarker(const std::string& target);
// Deletes target + ".crash" and, withPartial, target + ".0"; errors are ignored.
void RemoveDownloadFiles(const std::string& target, bool withPartial);
// True when a download (of this or another process) holds the partial file's lock.
bool PartialFileInUse(const std::string& partialPath);

// Moves the complete partial file onto target: 0644, replacing an existing file only by the rename,
// then flushes the folder. False (and the reason in errorText) when it cannot.
bool CommitDownload(const std::string& partialPath, const std::string& target, std::string& errorText);

// A friend's file name made safe as the last component of a local path, or empty when it must be
// refused: separators ("/" and "\"), ".", "..", NUL and control characters are refused; the name
// is kept otherwise (no quietly altered names for files the user will look for).
std::string SafeDownloadName(const std::string& name);

// The time stamp of a local file as a date-time in UTC (0 when it has none), comparable with the
// friend's dates.
double LocalFileDateUtc(const std::string& path);
