/*
 * Forwards count and search requests through two atomic function pointers, falling back to fixed
 * empty replies.
 */
#include "plugins/files/searchhook.h"

#include <atomic>

namespace {
std::atomic<TSharedFileSearchRunner> countRunner{nullptr};
std::atomic<TSharedFileSearchRunner> searchRunner{nullptr};
} // namespace

void SetSharedFileSearch(TSharedFileSearchRunner count, TSharedFileSearchRunner search) {
    countRunner = count;
    searchRunner = search;
}

std::string RunSharedFileCount(const std::string& request) {
    // Read once into a local: a concurrent SetSharedFileSearch(nullptr, ...) between test and call
    // cannot make this call null.
    const TSharedFileSearchRunner run = countRunner;
    return run ? run(request) : std::string(kEmptyCountReply);
}

std::string RunSharedFileSearch(const std::string& request) {
    const TSharedFileSearchRunner run = searchRunner;
    return run ? run(request) : std::string(kEmptySearchReply);
}
