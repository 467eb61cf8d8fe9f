#include "platform/deferredposts.h"

#include <utility>
#include <vector>

namespace platform {

namespace {

struct TKept {
    int depth = 0;
    std::vector<std::function<void()>> posts;
};

thread_local TKept kept;

} // namespace

TDeferredPosts::TDeferredPosts() {
    ++kept.depth;
}

TDeferredPosts::~TDeferredPosts() {
    if (--kept.depth == 0)
        FlushCurrent();
}

void TDeferredPosts::PostOrKeep(std::function<void()> post) {
    if (kept.depth == 0) {
        post();
        return;
    }
    kept.posts.push_back(std::move(post));
}

void TDeferredPosts::FlushCurrent() {
    // A post may itself post (and be kept again while a scope lives): taken out first, each batch
    // runs in order until none is left.
    while (!kept.posts.empty()) {
        std::vector<std::function<void()>> now;
        now.swap(kept.posts);
        for (auto& post : now)
            post();
    }
}

int TDeferredPosts::Kept() {
    return static_cast<int>(kept.posts.size());
}

} // namespace platform
