#include "platform/heap/heap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Below the allocator's own mapping limit, so the blocks live in the heap.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::size_t kBlocks = 128;  // 8 MiB

long long residentBytes() {
  std::ifstream statm("/proc/self/statm");
  long long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

// A transient of many heap blocks, every other one still held: the freed
// ones cannot merge into the heap's top, so their pages stay resident until
// they are returned.
TEST(Heap, FreedPagesAmongHeldBlocksGoBackToTheSystem) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator keeps its own pages";
#endif
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(std::malloc(kBlock));
    std::memset(blocks.back(), 1, kBlock);
  }
  for (std::size_t i = 0; i < kBlocks; i += 2) std::free(blocks[i]);
  const long long freed = residentBytes();
  platform::returnFreedMemory();
  EXPECT_GT(freed - residentBytes(), static_cast<long long>(kBlock * kBlocks / 4));
  for (std::size_t i = 1; i < kBlocks; i += 2) std::free(blocks[i]);
}
