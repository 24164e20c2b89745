// Counts heap allocations for the benchmarks that report allocations per
// record and the test that checks there are none: replaces the global
// operator new/delete with malloc/free plus a counter. Include it in exactly
// one source file of a program.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace vedrix::bench {
inline std::atomic<std::uint64_t> g_allocations{0};
// Allocations made by the program so far.
inline std::uint64_t AllocationCount() { return g_allocations.load(std::memory_order_relaxed); }
}  // namespace vedrix::bench

// The replacements pair malloc with free themselves; the compiler cannot see
// that pairing through the inlined operators.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  vedrix::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The nothrow forms are counted as well (the standard library's temporary
// buffers use them), so no allocation escapes the count.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  vedrix::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
