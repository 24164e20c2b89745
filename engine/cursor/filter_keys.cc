// The filter key list: the sorted current-index keys of a small filter
// result, its upkeep after the cursor's own changes, and the re-binding of a
// filter's parameter constants.
#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/core/record_buffer.h"
#include "engine/btree/btree.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/filter_refresh.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/expr/evaluator.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {

// ---------------------------------------------------------------------------

// ---------------------------------------------------------------------------
// Re-binding parameter constants

void TFilterExpression::ResetFilterExpression(const std::uint8_t* RecordBuffer, void* ClientData,
                                              pEvaluateFieldCallback FieldCallback,
                                              std::int32_t LocaleID) {
  std::vector<TExpToken*> pending{FFilterTokens.get()};
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (node->FTokenType == etCONST && node->FParamExpToken != nullptr) {
      EvaluateExpToken(node->FParamExpToken, RecordBuffer, ClientData, FieldCallback, LocaleID);
      node->CopyValue(*node->FParamExpToken);
      continue;
    }
    pending.push_back(node->LeftExpToken());
    pending.push_back(node->RightExpToken());
    for (const auto& a : node->FArgumentExpTokens) pending.push_back(a.get());
  }
}

// Re-evaluates every constant of the filter's tree that carries a
// parameter expression (ParamExpToken) for RecordBuffer, through
// FieldCallback with ClientData and LocaleID, and evaluates the filter
// again with those values (correlated sub-selects re-bind the outer
// row). 10050 for a handle not of this cursor. An evaluation that fails
// leaves the filter inactive and raises.
void TLocalDataCursor::ResetFilter(TFilter* FilterHandle, const std::uint8_t* RecordBuffer, void* ClientData,
                                   pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID) {
  VEDRIX_CHECK_PARTS(kCheckReadState);
  TFilter* found = filters_.Find(FilterHandle);
  if (found == nullptr) RaiseError(VEDRIX_NOSUCHFILTER);
  TFilter& filter = *found;
  if (FDataTable == nullptr) return;
  InReadBracket([&] {
    try {
      if (filter.Expression() != nullptr) {
        filter.Expression()->ResetFilterExpression(RecordBuffer, ClientData, FieldCallback, LocaleID);
      }
      TFilterRefresh(*this).UpdateFilter(filter);
    } catch (...) {
      // No filter stays active with a partial result.
      filter.SetActive(false);
      filter.Bitmap().SetBitCount(0);
      TFilterRefresh refresh(*this);
      refresh.UpdateFiltersInEffect();
      refresh.RefreshFilterResult();
      position_.RepositionCurrentRecord();
      throw;
    }
    TFilterRefresh(*this).RefreshFilterResult();
    position_.RepositionCurrentRecord();
  });
}

}  // namespace vedrix
