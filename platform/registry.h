#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The two registry hives as files: HKEY_CURRENT_USER in $XDG_CONFIG_HOME/quorvel/HKEY_CURRENT_USER.reg,
// HKEY_LOCAL_MACHINE beside it (or the file QUORVEL_MACHINE_HIVE names). Key paths use backslashes
// ("Software\Quorvel\GUI"); key and value names compare without regard to case, as Windows does.
// Every change locks the hive file against other processes and threads, re-reads it, and writes it
// back through a temporary file and a rename (mode 0600). Reads need no lock: the file is only ever
// replaced whole. Each read looks at the file (a change by another process is seen at the next
// read), except inside a request scope (platform/requestscope.h), which looks once and trusts it
// until this process changes a hive; later scopes trust it too while the hive's folder saw no
// change (platform/filewatch.h).
namespace platform {

enum class Hive { CurrentUser, LocalMachine };

enum class RegType { String, Integer, Binary };

struct RegValue {
    RegType type = RegType::String;
    std::string text;        // String: UTF-8 text; Binary: the raw bytes
    std::int64_t number = 0; // Integer
};

class Registry {
  public:
    static std::string HivePath(Hive hive);

    static bool KeyExists(Hive hive, const std::string& key);
    // Creates the key and its missing parents; false when the hive cannot be written.
    static bool CreateKey(Hive hive, const std::string& key);
    // Deletes the key with all its sub-keys and values; false when it did not exist.
    static bool DeleteKey(Hive hive, const std::string& key);

    static std::optional<RegValue> ReadValue(Hive hive, const std::string& key, const std::string& name);
    static bool ValueExists(Hive hive, const std::string& key, const std::string& name);
    // The write operations create the key when it is missing; they throw Exception when the hive
    // cannot be written.
    static void WriteValue(Hive hive, const std::string& key, const std::string& name, const RegValue& value);
    static void WriteString(Hive hive, const std::string& key, const std::string& name,
                            const std::string& value);
    static void WriteInteger(Hive hive, const std::string& key, const std::string& name, std::int64_t value);
    static void WriteBinary(Hive hive, const std::string& key, const std::string& name,
                            const std::string& bytes);
    static bool DeleteValue(Hive hive, const std::string& key, const std::string& name);

    // Names of the direct sub-keys and of the values of a key, in the case they were written.
    static std::vector<std::string> SubKeyNames(Hive hive, const std::string& key);
    static std::vector<std::string> ValueNames(Hive hive, const std::string& key);

    // Drops what this process cached of the hives (tests point the hives elsewhere).
    static void ResetCache();
    // Changes this process has written to the hives so far, cache resets counted: a value read
    // within a request scope holds while it stays the same.
    static std::uint64_t ChangeCount();
};

} // namespace platform
