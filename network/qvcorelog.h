#pragma once

#include "platform/filewatch.h"

#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

class TMutex;

// The audit log of peer traffic: every command a peer sends, every reply given, every request sent
// to a peer and its reply, written with its kind, address, user and command to this run's file in
// the data root's "System/Auditlog" folder. One file is started per program run, named
// "Audit Log <short date with '-' for '/'>_<number, at least four digits>.txt"; the number comes
// from the log settings (network/logsettings.h) and rises by one each run. When the folder holds
// LogMax audit files or more, the oldest one makes way (one per new file).
//
// An entry records who sent which command, the size of the message and, for an answer, whether
// it is a fault (and its code); never a message body, so neither file data nor keys reach the
// file. Every entry is one line: text of peers is escaped (see LogMessage). A file that would
// grow past its size cap gives way to the next numbered file. Making room removes only the
// audit log's own files ("Audit Log *.txt"). Writing to the log never raises: a failure goes to
// the debug log and the caller's work goes on unchanged.
//
// Kinds written by the system: "PEER" (a command received) and "REPLY" (the answer to it); "LOCAL"
// and "LOCALREPLY" (a request sent directly to a friend and its reply); "LOCALPASSIVE" and
// "LOCALPASSIVEREPLY" (the same through the relay).
//
// The named mutex "QVLogMutex" serialises the file numbering and the making of room between all
// threads and processes. Appends are serialised between the threads of this process only: each
// process writes to a file it made itself (made with O_EXCL under that mutex, so no two processes
// ever start the same one), and every entry is one write(2) to a descriptor opened with O_APPEND,
// which the kernel places at the file's end and never interleaves with another write to a local
// file, so even a file reached by two processes (a name taken again after its file was deleted)
// gets whole lines. With the log switched off no file, mutex or entry is made.
class TQVCoreLog {
  public:
    // Starts this run's file when the log is on. Raises (after the line "Exception in
    // TQVCoreLog.Create <message>" in the debug log) when the folder or file cannot be made.
    TQVCoreLog();
    ~TQVCoreLog();
    TQVCoreLog(const TQVCoreLog&) = delete;
    TQVCoreLog& operator=(const TQVCoreLog&) = delete;

    // Appends "<local short date> <local long time>" TAB line CRLF in one write; CR, LF and other
    // control characters but TAB in line are escaped as in LogMessage, and a line is cut at 4096
    // bytes. Nothing when the log is off or this run's file was deleted meanwhile.
    void AddToLog(const std::string& line) noexcept;
    // One entry: kind TAB address TAB userName TAB command TAB "<size of message> bytes", and for
    // a message that is a fault TAB "fault <code>", for any other answer (a kind ending in
    // "REPLY") TAB "ok" (or "empty"). The message itself is never written. The four fields come
    // from peers: a backslash, CR, LF and TAB in them are written as \\, \r, \n and \t, other
    // control characters as \xHH, and each is cut at 256 bytes ("..." marks the cut).
    void LogMessage(const std::string& command, const std::string& address, const std::string& userName,
                    const std::string& kind, const std::string& message) noexcept;

    // The file entries go to now; empty when the log is off.
    std::string FileName() const;

  private:
    friend TQVCoreLog& QVCoreLog();
    struct Disabled {};
    explicit TQVCoreLog(Disabled); // writes nothing
    std::string StartFile();
    void Append(const std::string& line);
    // The kept descriptor of fileName_ when it still names the file at that path (opened anew
    // when not); -1 when the file is gone. Called with appendLock_ held.
    int KeptFile(const std::string& path, std::uint64_t& size);
    void CloseKept();

    mutable std::mutex nameLock_;
    std::string fileName_;
    std::unique_ptr<TMutex> mutex_;
    // Orders the appends of this process' threads, and the start of the next file when one is
    // full (taken before mutex_, never after it).
    std::mutex appendLock_;
    // The file appended to, kept open between entries (guarded by appendLock_): opening and
    // closing it for each entry cost as much as a peer request itself.
    int fd_ = -1;
    std::string keptPath_;
    std::uint64_t keptDevice_ = 0;
    std::uint64_t keptInode_ = 0;
    // The request scope that last looked at the path, and the file's size since (KeptFile); the
    // stamp taken before that look tells later scopes whether they may trust it.
    std::uint64_t keptPoint_ = 0;
    std::uint64_t keptSize_ = 0;
    platform::FileWatch::TStamp keptStamp_;
};

extern const char kAuditLogMutex[]; // "QVLogMutex"

// The kinds of entries, as the log's readers know them.
namespace auditkind {
inline constexpr char kPeer[] = "PEER";
inline constexpr char kReply[] = "REPLY";
inline constexpr char kLocal[] = "LOCAL";
inline constexpr char kLocalReply[] = "LOCALREPLY";
inline constexpr char kLocalPassive[] = "LOCALPASSIVE";
inline constexpr char kLocalPassiveReply[] = "LOCALPASSIVEREPLY";
} // namespace auditkind

// The largest size of one audit file (8 MiB unless set; tests set less).
void SetAuditMaxFileSize(std::uint64_t bytes);

// The process's audit log, made on first use. When its file cannot be started (the reason is in
// the debug log) this call gets a log that writes nothing, and the next call tries again.
TQVCoreLog& QVCoreLog();
// Frees it (module end; tests).
void FreeQVCoreLog();

// The user's locale (LC_TIME of the environment) short date and long time of a local time.
std::string LocaleShortDate(const std::tm& local);
std::string LocaleLongTime(const std::tm& local);
// The file name of an audit file without its folder.
std::string AuditFileName(const std::tm& local, int number);
