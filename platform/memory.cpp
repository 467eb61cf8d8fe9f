#include "platform/memory.h"

#include <malloc.h>

namespace platform {

void KeepTransferBuffers() {
    constexpr int kMapAbove = 8 * 1024 * 1024;
    constexpr int kTrimAbove = 64 * 1024 * 1024;
    // Each setting also turns off the allocator's own adjustment of that threshold.
    mallopt(M_MMAP_THRESHOLD, kMapAbove);
    mallopt(M_TRIM_THRESHOLD, kTrimAbove);
}

} // namespace platform
