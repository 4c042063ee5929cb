#pragma once
// Giving freed memory back to the system.

namespace platform {

// The free pages of every heap of the process go back to the system. The
// allocator keeps what a large transient freed (the organisation read at
// sign-in, a page's multi-MiB reply) for the life of the process otherwise.
// Takes milliseconds (up to ~10 with a 5,000-user organisation); any thread.
void returnFreedMemory();

}  // namespace platform
