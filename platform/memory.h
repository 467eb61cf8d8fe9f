#pragma once

namespace platform {

// Sets the C library's allocator up for a process that moves files between peers: every request
// builds and drops several buffers of a few hundred KiB (a block, its text form, its cipher text,
// the envelope). With the allocator's defaults each of them is mapped fresh from the kernel and
// given back when freed, or the arena is trimmed after every request, so every page is faulted in
// again on each block; that cost more than the cipher and the compression together. Buffers up to
// 8 MiB come from the heap, and free memory is returned to the kernel once more than 64 MiB of it
// lie at the heap's top. Called once at the start of main, before any thread is made.
void KeepTransferBuffers();

} // namespace platform
