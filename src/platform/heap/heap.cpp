#include "platform/heap/heap.h"

#include <malloc.h>

namespace platform {

namespace {
constexpr int kLargeBlock = 128 * 1024;
}  // namespace

void returnLargeFreedBlocks() {
  // These are the allocator's starting values: set, they stay there.
  (void)mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  (void)mallopt(M_TRIM_THRESHOLD, kLargeBlock);
}

}  // namespace platform
