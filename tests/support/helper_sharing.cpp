// Helper commands for the sharing tests.
#include "tests/support/helpercommands.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace {

// record-args FILE ARGS...: the program a test's desktop entry starts. Writes, each ended by a
// NUL byte: its working folder, the descriptors it holds above 2 (comma-separated), then every
// argument after FILE as it arrived. Written to FILE.part and renamed, so a reader sees all of it.
testsupport::HelperCommand recordArgs("record-args", [](int argc, char** argv) {
    if (argc < 3)
        return 2;
    const std::string target = argv[2];
    std::string record;
    char cwd[4096];
    record += getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    record += '\0';
    std::string fds;
    if (DIR* dir = opendir("/proc/self/fd")) {
        const int own = dirfd(dir);
        while (const dirent* item = readdir(dir)) {
            if (item->d_name[0] == '.')
                continue;
            const int fd = std::stoi(item->d_name);
            if (fd > 2 && fd != own)
                fds += (fds.empty() ? "" : ",") + std::to_string(fd);
        }
        closedir(dir);
    }
    record += fds;
    record += '\0';
    for (int i = 3; i < argc; ++i) {
        record += argv[i];
        record += '\0';
    }
    {
        std::ofstream out(target + ".part", std::ios::binary);
        out << record;
    }
    return std::rename((target + ".part").c_str(), target.c_str()) == 0 ? 0 : 1;
});

} // namespace
