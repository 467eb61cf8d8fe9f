#pragma once

#include <cstddef>
#include <ctime>
#include <exception>
#include <string>

// The debug log: one file per deliverable, named after the module that holds this code
// ("<module>.log" in $XDG_STATE_HOME/quorvel/), written only while HKEY_LOCAL_MACHINE
// "Software\Quorvel\VXLog" holds a value named "Logged". The switch is read on every call.

// Appends one line; never raises.
void WriteLog(const std::string& text);

// Trace entry points: callers pass "<operation> in" / "<operation> out" markers and labelled
// payloads. They write nothing; the calls stay so tracing can be switched on in one place.
void TraceLog(const std::string& text);
void TraceLogData(const std::string& label, const std::string& data);

// The file WriteLog appends to in this module.
std::string DebugLogPath();
// The one rotated copy: when a line would take the log past its cap, the log is renamed to this
// (replacing the older copy) and a new log starts. At most twice the cap is ever on disk.
std::string RotatedDebugLogPath();
inline constexpr std::size_t kDebugLogMaxBytes = 8 * 1024 * 1024;
// Tests only: another cap (0 restores kDebugLogMaxBytes).
void SetDebugLogLimit(std::size_t bytes);

// One log line: "DD/MM/YYYY HH:NN:SS:ZZZ <thread id> <text>\r\n".
std::string FormatLogLine(const std::tm& local, int milliseconds, long threadId, const std::string& text);

// The "Exception in ..." line every failing operation writes: "Exception in " + where + " " +
// message. No other code writes that prefix; the second form is for a failure that is no
// std::exception (a catch (...), an error code, a step refused).
void LogException(const std::string& where, const std::exception& e);
void LogException(const std::string& where, const std::string& message);
