#include "platform/heap/heap.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kTransient = 4u << 20;
// Where the block goes, so that the compiler cannot leave the allocation out.
void* volatile g_held = nullptr;

// A large transient, such as a page's multi-MiB reply, held and then freed:
// the bytes it kept in the heap (sbrk) while held, and the bytes the heap
// kept once it was freed, both beyond what the heap held before.
struct Kept {
  std::size_t whileHeld;
  std::size_t afterFree;
};

Kept transient() {
  const std::size_t before = mallinfo2().arena;
  g_held = std::malloc(kTransient);
  std::memset(g_held, 1, kTransient);
  const std::size_t held = mallinfo2().arena;
  std::free(g_held);
  return {held - before, mallinfo2().arena - before};
}

}  // namespace

// Without the setting the allocator, having freed the first mapped block,
// serves the next ones of that size from the heap and keeps them there.
TEST(Heap, LargeTransientsGoBackToTheSystemEachTime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator has no such limits";
#endif
  platform::returnLargeFreedBlocks();
  for (int round = 0; round < 3; ++round) {
    const Kept kept = transient();
    EXPECT_LT(kept.whileHeld, kTransient) << "round " << round;
    EXPECT_LT(kept.afterFree, kTransient) << "round " << round;
  }
}
