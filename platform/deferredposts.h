#pragma once

#include <functional>

namespace platform {

// Wakes of other threads held back while the calling thread finishes something urgent. A peer
// server's thread holds a scope while it answers a request: a post to another thread's event loop
// made meanwhile (a chat line handed to the window, say) wakes that thread, and the woken thread
// may take the serving thread's processor before the answer has left, so the friend waits for
// both. Inside a scope such posts are kept, in their order, and made when the scope is flushed or
// ends; outside one they are made at once.
//
// Per thread: a scope opened inside another one on the same thread is part of it (the outer one
// makes the posts). A kept post must not raise. Whatever waits for another thread (a blocking
// call to the GUI thread) first makes the kept posts (FlushCurrent), so nothing posted before the
// wait arrives after it.
class TDeferredPosts {
  public:
    TDeferredPosts();
    // Makes the kept posts when it is the outermost scope of its thread.
    ~TDeferredPosts();
    TDeferredPosts(const TDeferredPosts&) = delete;
    TDeferredPosts& operator=(const TDeferredPosts&) = delete;

    // Makes the posts kept so far on this thread now; the scope goes on keeping later ones.
    void Flush() { FlushCurrent(); }

    // Runs post at once outside a scope; inside one, keeps it until the scope is flushed.
    static void PostOrKeep(std::function<void()> post);
    static void FlushCurrent();
    // Posts kept on the calling thread now.
    static int Kept();
};

} // namespace platform
