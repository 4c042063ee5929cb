#pragma once
// How this process's allocator gives freed memory back to the system.

namespace platform {

// Main thread, first thing in main: blocks of 128 KiB and more get mappings
// of their own, unmapped when freed, and free space above 128 KiB at the
// heap's top goes back to the system. The allocator's default raises both
// limits to the largest block freed so far, so one large transient (the
// organisation read at sign-in, a page's multi-MiB reply) leaves its peak in
// the heap for the life of the process.
void returnLargeFreedBlocks();

}  // namespace platform
