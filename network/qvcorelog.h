#pragma once

#include <ctime>
#include <memory>
#include <string>

class TMutex;

// The audit log of peer traffic: every command a peer sends, every reply given, every request sent
// to a peer and its reply, written with its kind, address, user and command to this run's file in
// the data root's "System/Auditlog" folder. One file is started per program run, named
// "Audit Log <short date with '-' for '/'>_<number, at least four digits>.txt"; the number comes
// from the log settings (network/logsettings.h) and rises by one each run. When the folder holds
// LogMax files or more, the oldest one makes way (one per run).
//
// Kinds written by the system: "PEER" (a command received) and "REPLY" (the answer to it); "LOCAL"
// and "LOCALREPLY" (a request sent directly to a friend and its reply); "LOCALPASSIVE" and
// "LOCALPASSIVEREPLY" (the same through the relay).
//
// The named mutex "QVLogMutex" serialises the file numbering and every append between all threads
// and processes. With the log switched off no file, mutex or entry is made.
class TQVCoreLog {
  public:
    // Starts this run's file when the log is on. Raises (after the line "Exception in
    // TQVCoreLog.Create <message>" in the debug log) when the folder or file cannot be made.
    TQVCoreLog();
    ~TQVCoreLog();
    TQVCoreLog(const TQVCoreLog&) = delete;
    TQVCoreLog& operator=(const TQVCoreLog&) = delete;

    // Appends "<local short date> <local long time>" TAB line CRLF in one write. Nothing when the
    // log is off or this run's file was deleted meanwhile.
    void AddToLog(const std::string& line);
    // One entry: kind TAB address TAB userName TAB command CRLF message CRLF. The four header fields
    // come from peers and are kept on their line: a control character in them (CR, LF, TAB, ...)
    // is written as a blank.
    void LogMessage(const std::string& command, const std::string& address, const std::string& userName,
                    const std::string& kind, const std::string& message);

    // This run's file; empty when the log is off.
    const std::string& FileName() const { return fileName_; }

  private:
    std::string fileName_;
    std::unique_ptr<TMutex> mutex_;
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

// The process's audit log, made on first use.
TQVCoreLog& QVCoreLog();
// Frees it (module end; tests).
void FreeQVCoreLog();

// The user's locale (LC_TIME of the environment) short date and long time of a local time.
std::string LocaleShortDate(const std::tm& local);
std::string LocaleLongTime(const std::tm& local);
// The file name of an audit file without its folder.
std::string AuditFileName(const std::tm& local, int number);
