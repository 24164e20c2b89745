// Shared byte limits and the holds of single messages.
#include "engine/server/wire/byte_budget.h"

#include <utility>

#include "engine/lib/engine_base.h"

namespace vedrix {

// Limits request memory by counting bytes against shared budgets; nothing is allocated here. A
// message's hold grows through HoldAtLeast, which asks each of its budgets for the difference and
// undoes the earlier takes when one refuses, and Release returns what was charged. The budgets'
// counters are atomics updated without a lock, and relaxed order is enough because they guard no
// other data. A hold itself has no such protection.
void RaiseRequestMemoryError() {
  GetEngineBase().RaiseError(kRequestMemoryError,
                             {.Message = "The server's memory for requests is in use; the request was not read"});
}

bool TByteBudget::TryTake(std::size_t bytes) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t capacity = capacity_.load(std::memory_order_relaxed);
    // Testing bytes first keeps capacity - bytes from wrapping below zero, and held + bytes is
    // never formed before it is known to fit. With capacity 100 and 70 held, 30 more fit exactly
    // and 31 are refused.
    if (bytes > capacity || held > capacity - bytes) return false;
    // A failed exchange reloads held with the current value, so the next pass repeats the capacity
    // test against it.
    if (held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed)) break;
  }
  const std::size_t now = held + bytes;
  std::size_t peak = peak_.load(std::memory_order_relaxed);
  // The loop ends once another thread has recorded a peak at least this high, so the peak never
  // moves down.
  while (peak < now && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return true;
}

void TByteBudget::Give(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

namespace {
// What a hold of `bytes` takes from the budget of `draw`.
std::size_t Charge(const TBudgetDraw& draw, std::size_t bytes) { return bytes <= draw.FreeUpTo ? 0 : bytes; }
}  // namespace

// Zeroing the source's count leaves its destructor nothing to give back, so the bytes are returned
// once.
TBudgetHold::TBudgetHold(TBudgetHold&& other) noexcept
    : draws_(other.draws_), bytes_(std::exchange(other.bytes_, 0)) {}

TBudgetHold& TBudgetHold::operator=(TBudgetHold&& other) noexcept {
  if (this != &other) {
    // Must run before draws_ is replaced, since the bytes held so far belong to the old budgets.
    Release();
    draws_ = other.draws_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool TBudgetHold::HoldAtLeast(std::size_t bytes) {
  if (bytes <= bytes_) return true;
  std::size_t taken = 0;
  for (; taken < draws_.size(); ++taken) {
    const TBudgetDraw& draw = draws_[taken];
    if (draw.Budget == nullptr) continue;
    // Passing the free limit charges the whole hold: with FreeUpTo 1000, growing from 800 to 1500
    // takes 1500, and going on to 2000 takes 500 more.
    const std::size_t more = Charge(draw, bytes) - Charge(draw, bytes_);
    if (more > 0 && !draw.Budget->TryTake(more)) break;
  }
  if (taken < draws_.size()) {
    // Back what the budgets before the full one took.
    for (std::size_t i = 0; i < taken; ++i) {
      // bytes_ still has its old value here, so this difference equals what was taken; the budget
      // that refused, at index taken, is left out.
      const TBudgetDraw& draw = draws_[i];
      if (draw.Budget != nullptr) draw.Budget->Give(Charge(draw, bytes) - Charge(draw, bytes_));
    }
    return false;
  }
  bytes_ = bytes;
  return true;
}

void TBudgetHold::Release() {
  for (const TBudgetDraw& draw : draws_) {
    // Recomputes the charge from bytes_, which works only while the draws and their free limits
    // stay as they were when the bytes were taken.
    const std::size_t held = Charge(draw, bytes_);
    if (draw.Budget != nullptr && held > 0) draw.Budget->Give(held);
  }
  // Makes a second Release, such as the destructor's, give back nothing.
  bytes_ = 0;
}

}  // namespace vedrix
