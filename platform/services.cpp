#include "platform/services.h"

#include "platform/exception.h"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

struct TEntry {
    const char* name;
    TServiceClose close;
};

struct TTable {
    std::mutex lock;
    std::map<TService, TEntry> entries;
};

// Never destroyed: registrations run during static initialisation and closes may run during the
// end of the process, in whatever order the other statics are built and torn down.
TTable& Table() {
    static auto* table = new TTable();
    return *table;
}

} // namespace

void RegisterService(TService place, const char* name, TServiceClose close) {
    if (close == nullptr)
        return;
    TTable& table = Table();
    std::lock_guard guard(table.lock);
    table.entries.emplace(place, TEntry{name, close});
}

bool ServiceRegistered(TService place) {
    TTable& table = Table();
    std::lock_guard guard(table.lock);
    return table.entries.count(place) != 0;
}

void CloseServices(TService from) {
    // Copied out: a close routine may take locks of its own and may touch other services, so the
    // table's lock is not held across it.
    std::vector<std::pair<TService, TEntry>> closing;
    {
        TTable& table = Table();
        std::lock_guard guard(table.lock);
        for (auto it = table.entries.rbegin(); it != table.entries.rend(); ++it)
            if (it->first >= from)
                closing.emplace_back(it->first, it->second);
    }
    // The rest must still close (their threads and files would outlive the process's end); the
    // first failure reaches the caller, named by its service, once all are done.
    std::string failure;
    for (const auto& [place, entry] : closing) {
        try {
            entry.close();
        } catch (const std::exception& e) {
            if (failure.empty())
                failure = std::string(entry.name) + ": " + e.what();
        }
    }
    if (!failure.empty())
        throw Exception("Closing " + failure);
}

} // namespace platform
