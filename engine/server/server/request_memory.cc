// The request memory of logged-in connections: session, user and server
// limits.
#include "engine/server/server/request_memory.h"

namespace vedrix {

// Keeps the request memory limits and the budgets they size. One lock guards the limits and the
// list of user budgets, while DrawsFor takes no lock and works from the limits its caller passes
// in.
TRequestMemoryLimits TRequestMemory::Limits() const {
  std::lock_guard guard(lock_);
  return limits_;
}

void TRequestMemory::SetLimits(const TRequestMemoryLimits& limits) {
  std::lock_guard guard(lock_);
  limits_ = limits;
  server_.SetCapacity(limits.ServerBytes);
  for (auto& [name, budget] : users_) budget->SetCapacity(limits.UserBytes);
}

TByteBudget& TRequestMemory::OfUser(const std::string& user) {
  std::lock_guard guard(lock_);
  std::unique_ptr<TByteBudget>& budget = users_[user];
  // Created on first use with the user limit then in force; later changes arrive through
  // SetLimits.
  if (budget == nullptr) budget = std::make_unique<TByteBudget>(limits_.UserBytes);
  return *budget;
}

TBudgetDraws TRequestMemory::DrawsFor(TByteBudget* session, TByteBudget* user, const TRequestMemoryLimits& limits) {
  return {TBudgetDraw{.Budget = session},
          TBudgetDraw{.Budget = user},
          TBudgetDraw{.Budget = &server_, .FreeUpTo = limits.SmallBytes}};
}

}  // namespace vedrix
