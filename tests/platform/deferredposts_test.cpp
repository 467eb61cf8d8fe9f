#include "platform/deferredposts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using platform::TDeferredPosts;

namespace {

// Runs steps on this thread: 'k' keeps a post of the next letter (made at once outside a scope),
// '(' opens a scope, ')' ends the innermost, 'f' flushes; what the posts wrote, in order, after
// each step.
std::string RunSteps(const std::string& steps) {
    std::string made;
    std::string seen;
    std::vector<std::unique_ptr<TDeferredPosts>> scopes;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const char step = steps[i];
        if (step == 'k') {
            const char letter = steps[++i];
            TDeferredPosts::PostOrKeep([&made, letter] { made += letter; });
        } else if (step == '(') {
            scopes.push_back(std::make_unique<TDeferredPosts>());
        } else if (step == ')') {
            scopes.pop_back();
        } else if (step == 'f') {
            scopes.back()->Flush();
        }
        seen += made.empty() ? "-" : made;
        seen += ' ';
    }
    return seen;
}

} // namespace

TEST(DeferredPosts, PostsWaitForTheOutermostScopeOrAFlushInTheirOrder) {
    struct TCase {
        const char* steps;
        const char* seen; // after each step
    } cases[] = {
        {"ka", "a "},                       // no scope: made at once
        {"(kakb)", "- - - ab "},            // kept until the scope ends, in order
        {"(ka(kb)kc)", "- - - - - - abc "}, // an inner scope's end makes none
        {"(kafkb)", "- - a a ab "},         // a flush makes those kept so far
        {"(ka)kb", "- - a ab "},            // after the scope: at once again
        {"(f)", "- - - "},                  // nothing kept: nothing made
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.steps);
        EXPECT_EQ(RunSteps(c.steps), c.seen);
        EXPECT_EQ(TDeferredPosts::Kept(), 0);
    }
}

TEST(DeferredPosts, APostMadeByAKeptPostIsMadeToo) {
    std::string made;
    {
        const TDeferredPosts scope;
        TDeferredPosts::PostOrKeep([&] {
            made += 'a';
            TDeferredPosts::PostOrKeep([&] { made += 'b'; });
        });
    }
    EXPECT_EQ(made, "ab");
    EXPECT_EQ(TDeferredPosts::Kept(), 0);
}

TEST(DeferredPosts, AScopeKeepsOnlyItsOwnThreadsPosts) {
    const TDeferredPosts scope;
    bool madeThere = false;
    std::thread([&] { TDeferredPosts::PostOrKeep([&] { madeThere = true; }); }).join();
    EXPECT_TRUE(madeThere);
    EXPECT_EQ(TDeferredPosts::Kept(), 0);
}
