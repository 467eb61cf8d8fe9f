// Hive files are read back from disk, where anything may have been left: whatever a hive file
// holds, reading it must not go out of range, and a value written over it must read back as
// written.
#include "platform/registry.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using platform::Hive;
using platform::Registry;

// The hives of this run live in a folder of their own, removed at exit.
struct FuzzHome {
    std::string dir;
    FuzzHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qvfuzz-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr)
            std::abort();
        dir = tmpl;
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        setenv("QUORVEL_MACHINE_HIVE", (dir + "/machine.reg").c_str(), 1);
        std::filesystem::create_directories(dir + "/quorvel");
    }
    ~FuzzHome() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzHome home;
    const std::string path = Registry::HivePath(Hive::CurrentUser);
    {
        // A new file rather than a truncated one: the file system flushes truncated files on close.
        std::filesystem::remove(path);
        std::ofstream f(path, std::ios::binary);
        f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Registry::ResetCache();
    for (const auto& key : Registry::SubKeyNames(Hive::CurrentUser, "")) {
        for (const auto& name : Registry::ValueNames(Hive::CurrentUser, key))
            Registry::ReadValue(Hive::CurrentUser, key, name);
        Registry::SubKeyNames(Hive::CurrentUser, key);
    }
    Registry::KeyExists(Hive::CurrentUser, "Software\\Quorvel");
    // Writing flushes to disk, which is slow: the round trip is checked for about one input in 1024.
    unsigned sum = 0;
    for (std::size_t i = 0; i < size; ++i)
        sum += data[i];
    if (sum % 1024 != 7)
        return 0;
    const std::string value(reinterpret_cast<const char*>(data), size);
    Registry::WriteString(Hive::CurrentUser, "Software\\Quorvel\\GUI", "Fuzz", value);
    auto text = Registry::ReadValue(Hive::CurrentUser, "software\\quorvel\\gui", "fuzz");
    if (!text || text->text != value)
        std::abort();
    return 0;
}
