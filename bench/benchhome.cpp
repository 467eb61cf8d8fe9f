#include "bench/benchhome.h"

#include "common/base/pathinfo.h"
#include "platform/registry.h"
#include "platform/services.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qvbench {

void EnterHome(const std::string& home) {
    namespace fs = std::filesystem;
    // What was opened for the home before (paths, cached hives, databases) would still point there.
    platform::CloseServices();
    for (const char* sub : {"home", "data", "config", "state", "run", "machine"})
        fs::create_directories(home + "/" + sub);
    fs::permissions(home + "/run", fs::perms::owner_all, fs::perm_options::replace);
    setenv("HOME", (home + "/home").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);
    setenv("QUORVEL_MACHINE_HIVE", (home + "/machine/HKEY_LOCAL_MACHINE.reg").c_str(), 1);
    platform::Registry::CreateKey(platform::Hive::CurrentUser, "Software\\Quorvel");
    PathInfo();
}

TBenchHome::TBenchHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qvbench-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    EnterHome(dir_);
}

TBenchHome::~TBenchHome() {
    // Closed before the files go; a close that fails is said, and the home goes all the same.
    try {
        platform::CloseServices();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

} // namespace qvbench
