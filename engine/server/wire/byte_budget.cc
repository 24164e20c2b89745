// Shared byte limits and the holds of single messages.
#include "engine/server/wire/byte_budget.h"

#include <utility>

#include "engine/lib/engine_base.h"

namespace vedrix {

void RaiseRequestMemoryError() {
  GetEngineBase().RaiseError(kRequestMemoryError,
                             {.Message = "The server's memory for requests is in use; the request was not read"});
}

bool TByteBudget::TryTake(std::size_t bytes) {
  std::size_t held = held_.load(std::memory_order_relaxed);
  for (;;) {
    const std::size_t capacity = capacity_.load(std::memory_order_relaxed);
    if (bytes > capacity || held > capacity - bytes) return false;
    if (held_.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed)) break;
  }
  const std::size_t now = held + bytes;
  std::size_t peak = peak_.load(std::memory_order_relaxed);
  while (peak < now && !peak_.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return true;
}

void TByteBudget::Give(std::size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

TBudgetHold::TBudgetHold(TBudgetHold&& other) noexcept
    : budgets_(other.budgets_), bytes_(std::exchange(other.bytes_, 0)) {}

TBudgetHold& TBudgetHold::operator=(TBudgetHold&& other) noexcept {
  if (this != &other) {
    Release();
    budgets_ = other.budgets_;
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

bool TBudgetHold::HoldAtLeast(std::size_t bytes) {
  if (bytes <= bytes_) return true;
  const std::size_t more = bytes - bytes_;
  if (budgets_[0] != nullptr && !budgets_[0]->TryTake(more)) return false;
  if (budgets_[1] != nullptr && !budgets_[1]->TryTake(more)) {
    if (budgets_[0] != nullptr) budgets_[0]->Give(more);
    return false;
  }
  bytes_ = bytes;
  return true;
}

void TBudgetHold::Release() {
  for (TByteBudget* budget : budgets_) {
    if (budget != nullptr && bytes_ > 0) budget->Give(bytes_);
  }
  bytes_ = 0;
}

}  // namespace vedrix
