// Giving freed memory back to the system, only when it pays.
#include "engine/server/server/memory_give_back.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <atomic>
#include <mutex>

namespace vedrix {
namespace {

// The allocator's free memory after the last give-back, lowered whenever
// less is found: pages given back stay counted as free until they are
// used again, so only growth beyond this mark is memory held anew.
std::atomic<std::size_t> free_mark{0};

// The free memory the allocator holds now, as far as it tells (0 where it
// does not).
std::size_t AllocatorFreeBytes() {
#if defined(__GLIBC__) && __GLIBC_PREREQ(2, 33)
  return ::mallinfo2().fordblks;
#else
  return 0;
#endif
}

}  // namespace

void KeepLargeBlocksApart() {
#if defined(__GLIBC__)
  static std::once_flag once;
  std::call_once(once, [] {
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 2 << 20);
  });
#endif
}

void GiveFreeMemoryBack() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
  free_mark.store(AllocatorFreeBytes(), std::memory_order_relaxed);
}

void GiveFreeMemoryBackAbove(std::size_t above) {
  const std::size_t now = AllocatorFreeBytes();
  std::size_t mark = free_mark.load(std::memory_order_relaxed);
  while (now < mark && !free_mark.compare_exchange_weak(mark, now, std::memory_order_relaxed)) {
  }
  if (now > mark && now - mark > above) GiveFreeMemoryBack();
}

}  // namespace vedrix
