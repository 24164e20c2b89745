// The WHERE filters kept across executions: binding a filter's constants to
// a bounds tree, the check that the cursor's copy kept every binding, and the
// rebinding with an execution's values.
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/filter_state.h"
#include "engine/sql/kept_where_filters.h"

#include <set>
#include <utility>

namespace vedrix {

namespace {

// The nodes of a tree, parents before children, in one fixed order.
std::vector<TExpToken*> Nodes(const TExpToken* Root) {
  std::vector<TExpToken*> out;
  std::vector<const TExpToken*> pending{Root};
  while (!pending.empty()) {
    const TExpToken* n = pending.back();
    pending.pop_back();
    if (n == nullptr) continue;
    out.push_back(const_cast<TExpToken*>(n));
    for (std::size_t i = n->ArgumentCount(); i-- > 0;) pending.push_back(n->GetArgumentExpToken(i));
    pending.push_back(n->RightExpToken());
    pending.push_back(n->LeftExpToken());
  }
  return out;
}

// Whether two nodes differ at most in a constant's value.
bool SameShape(const TExpToken& A, const TExpToken& B) {
  if (A.FTokenType != etCONST || B.FTokenType != etCONST) return A.Compare(B);
  return A.FTokenOperator == B.FTokenOperator && A.FDataType == B.FDataType && A.FSubType == B.FSubType &&
         A.FDataDecimals == B.FDataDecimals && A.FPartialLength == B.FPartialLength &&
         A.FCaseInsensitive == B.FCaseInsensitive;
}

// Whether the two trees have the same shape, each node's children in the
// same places.
bool SameTreeShape(const TExpToken* A, const TExpToken* B) {
  std::vector<std::pair<const TExpToken*, const TExpToken*>> pending{{A, B}};
  while (!pending.empty()) {
    auto [a, b] = pending.back();
    pending.pop_back();
    if ((a == nullptr) != (b == nullptr)) return false;
    if (a == nullptr) continue;
    if (!SameShape(*a, *b) || a->ArgumentCount() != b->ArgumentCount()) return false;
    pending.emplace_back(a->LeftExpToken(), b->LeftExpToken());
    pending.emplace_back(a->RightExpToken(), b->RightExpToken());
    for (std::size_t i = 0; i < a->ArgumentCount(); ++i) {
      pending.emplace_back(a->GetArgumentExpToken(i), b->GetArgumentExpToken(i));
    }
  }
  return true;
}

}  // namespace

bool TKeptWhereFilters::Holds(const TFilter* Filter) const {
  for (const auto& [condition, kept] : kept_) {
    if (kept.Filter == Filter) return true;
  }
  return false;
}

void TKeptWhereFilters::Clear() {
  for (auto& [condition, kept] : kept_) {
    if (kept.Cursor->IsOpen()) kept.Cursor->DropFilter(kept.Filter);
  }
  kept_.clear();
}

TExpTokenPtr TKeptWhereFilters::BindConstants(TExpToken& Eval) {
  TExpTokenPtr bounds = CopyExpTokenTree(&Eval);
  const std::vector<TExpToken*> from = Nodes(&Eval);
  const std::vector<TExpToken*> to = Nodes(bounds.get());
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i]->FTokenType == etCONST) from[i]->FParamExpToken = to[i];
  }
  return bounds;
}

bool TKeptWhereFilters::Keep(const TExpToken& Condition, TCursorInterface& Cursor, TFilter& Filter,
                             TExpTokenPtr Bounds) {
  const TFilterExpression* expression = Filter.Expression();
  if (expression == nullptr || expression->Tokens() == nullptr) return false;
  std::set<const TExpToken*> bound;
  for (const TExpToken* n : Nodes(Bounds.get())) {
    if (n->FTokenType == etCONST) bound.insert(n);
  }
  const std::vector<TExpToken*> copied = Nodes(expression->Tokens());
  for (const TExpToken* n : copied) {
    if (expression->Rewritten() || (n->FTokenType == etCONST && bound.count(n->FParamExpToken) == 0)) {
      // Not kept: nothing of the filter may refer to the bounds tree, which
      // goes now.
      for (TExpToken* c : copied) {
        if (bound.count(c->FParamExpToken) != 0) c->FParamExpToken = nullptr;
      }
      return false;
    }
  }
  kept_[&Condition] = TKept{&Cursor, &Filter, std::move(Bounds)};
  return true;
}

bool TKeptWhereFilters::Rebind(const TExpToken& Condition, const TExpToken& Fresh, void* ClientData,
                               pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID) {
  const auto it = kept_.find(&Condition);
  if (it == kept_.end()) return false;
  TKept& kept = it->second;
  if (!SameTreeShape(kept.Bounds.get(), &Fresh)) {
    // The filter no longer fits: the caller builds a new one.
    if (kept.Cursor->IsOpen()) kept.Cursor->DropFilter(kept.Filter);
    kept_.erase(it);
    return false;
  }
  const std::vector<TExpToken*> from = Nodes(&Fresh);
  const std::vector<TExpToken*> to = Nodes(kept.Bounds.get());
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (from[i]->FTokenType == etCONST) to[i]->CopyValue(*from[i]);
  }
  kept.Cursor->ResetFilter(kept.Filter, nullptr, ClientData, FieldCallback, LocaleID);
  return true;
}

}  // namespace vedrix
