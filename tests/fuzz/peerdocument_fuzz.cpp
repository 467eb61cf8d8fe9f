// Request targets as any peer may send them to the peer server's GET path. Nothing may read
// outside the input; a document name never starts with "/" nor holds a zero byte; a file is only
// ever resolved directly inside its folder; a streamed name holds what its reader promises.
#include "network/peerdocument.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace {

// A served folder with one file, a sub-folder and a link that leads out of it; removed when the
// run ends, so runs leave nothing in /tmp.
struct TServedFolder {
    std::string path; // as the reader resolves it
    std::string made; // as made, removed at exit
    TServedFolder() {
        char name[] = "/tmp/qv-peerdocument-XXXXXX";
        if (!::mkdtemp(name)) {
            path = "/nonexistent";
            return;
        }
        made = name;
        path = made;
        std::ofstream(path + "/a.txt") << "a";
        ::mkdir((path + "/sub").c_str(), 0700);
        std::ofstream(path + "/sub/b.txt") << "b";
        (void)::symlink("/etc/hostname", (path + "/out").c_str());
        char* real = ::realpath(path.c_str(), nullptr);
        if (real) {
            path = real;
            std::free(real);
        }
    }
    ~TServedFolder() {
        std::error_code ignored; // nothing to do about a folder that cannot be removed at exit
        if (!made.empty())
            std::filesystem::remove_all(made, ignored);
    }
};

const std::string& Folder() {
    static const TServedFolder folder;
    return folder.path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string target(reinterpret_cast<const char*>(data), size);
    std::string document;
    if (!PeerDocumentName(target, document)) {
        if (!document.empty() && document.find('\0') != std::string::npos)
            std::abort();
        return 0;
    }
    if ((!document.empty() && document[0] == '/') || document.find('\0') != std::string::npos)
        std::abort();

    std::string path;
    if (ResolveInFolder(Folder(), document, path)) {
        const std::string base = Folder() + "/";
        if (!IsConfinedName(document) || path.compare(0, base.size(), base) != 0 ||
            path.find('/', base.size()) != std::string::npos)
            std::abort();
    }

    // A friend's id may hold "_" (here the friend "a_1"); the name must still read back whole.
    TStreamedName name;
    if (ParseStreamedName(document, name, [](const std::string& id) { return id == "a_1"; })) {
        if (name.userId.empty() || name.size <= 0 || name.fileId < 0)
            std::abort();
        const std::string rebuilt = name.userId + "_" + std::to_string(name.fileId) + "_" +
                                    std::to_string(name.size) + "_" + name.rest;
        // Leading zeros are the one freedom of the numbers.
        if (rebuilt.size() > document.size())
            std::abort();
    }
    return 0;
}
