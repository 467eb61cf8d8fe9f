#pragma once

#include <cstddef>
#include <cstdint>

// The log settings: the named block "QuorvelLogSettings" that says whether the audit log of peer
// traffic is written, the number of the next audit file and how many audit files are kept. The
// process that creates the block loads it from the registry:
//   HKEY_CURRENT_USER  "Software\Quorvel\VXlog" "LogCount" (integer)
//   HKEY_LOCAL_MACHINE "Software\Quorvel\VXlog" "Log" (Boolean, as an integer) and "LogMax" (integer)
// A key or value that is missing (or of another type) leaves the default.

// Byte layout of the block, shared by every process that maps it: never change an offset.
namespace logsettingslayout {
constexpr std::size_t kSize = 12;
constexpr std::size_t kLog = 0;      // byte, 1 when the audit log is written (default 1)
constexpr std::size_t kLogCount = 4; // int32, number of the next audit file (default 0)
constexpr std::size_t kLogMax = 8;   // int32, number of audit files kept (default 100)
} // namespace logsettingslayout

extern const char kLogSettingsBlock[];
extern const char kLogSettingsKey[]; // "Software\Quorvel\VXlog", in both hives

// Class methods over the block; every method maps it on first use.
class TLogSettings {
  public:
    static void Open();
    // Unmaps the block (module end; tests between homes).
    static void Close();

    static bool GetLog();
    static std::int32_t GetLogCount();
    static std::int32_t GetLogMax();
    // Stores the value in the block and in HKEY_CURRENT_USER "Software\Quorvel\VXlog" "LogCount"
    // (the key is made when missing).
    static void SetLogCount(std::int32_t value);
};
