// Memory that the messages of many connections draw from shared limits.
// TByteBudget is one limit (a session's, a user's, or the whole server's)
// with the bytes held against it; TBudgetHold is what one message holds,
// taken from every budget it draws from at once or from none, and given
// back when the message is done.
//
// Thread-safe: a budget is shared by the connections that draw from it; a
// hold belongs to one connection's thread.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

#include "engine/lib/error_codes.h"

namespace vedrix {

// The engine error a message gets that does not fit its budgets: the
// receiver answers it (the connection stays) instead of reading the
// message.
inline constexpr TEngineErrorCode kRequestMemoryError = VEDRIX_OSENOMEM;
[[noreturn]] void RaiseRequestMemoryError();

class TByteBudget {
 public:
  explicit TByteBudget(std::size_t capacity) : capacity_(capacity) {}
  TByteBudget(const TByteBudget&) = delete;
  TByteBudget& operator=(const TByteBudget&) = delete;

  // Takes `bytes` when they fit below the capacity; false (nothing taken)
  // otherwise.
  bool TryTake(std::size_t bytes);
  // Gives back bytes taken before.
  void Give(std::size_t bytes);

  std::size_t Held() const { return held_.load(std::memory_order_relaxed); }
  // The most held at once so far.
  std::size_t Peak() const { return peak_.load(std::memory_order_relaxed); }
  std::size_t Capacity() const { return capacity_.load(std::memory_order_relaxed); }
  // Holds above a lowered capacity stay until they are given back.
  void SetCapacity(std::size_t capacity) { capacity_.store(capacity, std::memory_order_relaxed); }

 private:
  std::atomic<std::size_t> capacity_;
  std::atomic<std::size_t> held_{0};
  std::atomic<std::size_t> peak_{0};
};

// One budget a hold draws from. A hold of at most FreeUpTo bytes takes
// nothing from it; a larger hold takes all its bytes.
struct TBudgetDraw {
  TByteBudget* Budget = nullptr;
  std::size_t FreeUpTo = 0;
};
// The budgets one message draws from (null entries: no limit there).
using TBudgetDraws = std::array<TBudgetDraw, 3>;

class TBudgetHold {
 public:
  TBudgetHold() = default;
  explicit TBudgetHold(const TBudgetDraws& draws) : draws_(draws) {}
  ~TBudgetHold() { Release(); }
  TBudgetHold(TBudgetHold&& other) noexcept;
  TBudgetHold& operator=(TBudgetHold&& other) noexcept;
  TBudgetHold(const TBudgetHold&) = delete;
  TBudgetHold& operator=(const TBudgetHold&) = delete;

  // Holds `bytes` in all (the hold never shrinks here); false, with the
  // hold as it was, when one budget has no room for what it would take.
  bool HoldAtLeast(std::size_t bytes);
  // Gives everything back.
  void Release();
  std::size_t Bytes() const { return bytes_; }

 private:
  TBudgetDraws draws_{};
  std::size_t bytes_ = 0;
};

}  // namespace vedrix
