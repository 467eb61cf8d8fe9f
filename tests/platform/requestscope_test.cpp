/*
 * Checks the number a scope gives its thread: 0 outside a scope, shared by nested scopes,
 * different for another thread or a later scope, and replaced when a scope stays open too long.
 */
#include "platform/requestscope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using platform::RequestScope;

TEST(RequestScope, OneThreadOneScopeOnePointInTime) {
    EXPECT_EQ(RequestScope::Current(), 0u);
    std::uint64_t first = 0;
    {
        const RequestScope outer;
        first = RequestScope::Current();
        EXPECT_NE(first, 0u);
        {
            const RequestScope inner; // part of the outer scope
            EXPECT_EQ(RequestScope::Current(), first);
        }
        std::uint64_t otherThread = 0;
        // Starts at 0 although outer is still open, because scopes count per thread.
        std::thread([&] {
            EXPECT_EQ(RequestScope::Current(), 0u);
            const RequestScope own;
            otherThread = RequestScope::Current();
        }).join();
        EXPECT_NE(otherThread, 0u);
        EXPECT_NE(otherThread, first);
    }
    EXPECT_EQ(RequestScope::Current(), 0u);
    const RequestScope next;
    EXPECT_NE(RequestScope::Current(), first);
}

TEST(RequestScope, ALongRequestMovesToANewPoint) {
    const RequestScope request;
    const std::uint64_t first = RequestScope::Current();
    // Sleeps 20 ms past the limit, so the number must change within the same open scope.
    std::this_thread::sleep_for(std::chrono::milliseconds(RequestScope::kTrustMs + 20));
    EXPECT_NE(RequestScope::Current(), first);
}
