// Expression filters of the local cursor: a boolean expression over the
// table's fields, parsed, type-checked and turned into an evaluation tree
// once, then evaluated into a bitmap over the physical record numbers.
//
// Each node of the tree is rated by the optimiser: comparisons, IN and
// BETWEEN of an indexed field against constants are answered from the
// index as key ranges, AND/OR/NOT of answered nodes combine bitmaps, and
// everything else is evaluated record by record (over the records the left
// side of an AND kept). Both paths give the same records.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <string>

#include "engine/expr/builtins.h"
#include "engine/expr/token.h"

namespace vedrix {

class TLocalDataCursor;
using TFilterFunctionPtr = bool (*)(void*, std::int32_t, const std::uint8_t*, std::int32_t);

// What AddFilter is asked to add. With FilterExpr or NextToken an expression
// filter; with neither, a callback filter (FilterCallBack required).
struct TAddFilterParams {
  void* ClientData = nullptr;
  std::string FilterExpr;                   // the filter text
  const TExpToken* NextToken = nullptr;     // a ready-made evaluation tree (copied)
  TFilterFunctionPtr FilterCallBack = nullptr;
  bool UseExisting = false;     // evaluate only what the filters before it kept
  bool CalculateCosts = false;  // rate nodes with counts and costs, and reorder ANDs by them
  bool CaseInsensitive = false; // string = and <> against constants ignore case
  bool NoPartialMatch = false;  // a trailing "*" is an ordinary character
};

// The expression part of a filter: its text, its evaluation tree and what
// the optimiser made of it.
class TFilterExpression {
 public:
  TFilterExpression(std::string Text, TExpTokenPtr Tree, bool CalculateCosts)
      : FFilterExpr(std::move(Text)), FFilterTokens(std::move(Tree)),
        calculate_costs_(CalculateCosts) {}
  TFilterExpression(const TFilterExpression&) = delete;
  TFilterExpression& operator=(const TFilterExpression&) = delete;

  const std::string& FilterExpr() const { return FFilterExpr; }
  // Root of the evaluation tree; every node carries its rating.
  TExpToken* Tokens() const { return FFilterTokens.get(); }
  bool Rewritten() const { return FRewritten; }
  void SetRewritten(bool Value) { FRewritten = Value; }
  bool CalculateCosts() const { return calculate_costs_; }
  // Every constant node that carries a parameter expression takes that
  // expression's value for RecordBuffer (read through FieldCallback with
  // ClientData, under LocaleID).
  void ResetFilterExpression(const std::uint8_t* RecordBuffer, void* ClientData,
                             pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID);

 private:
  std::string FFilterExpr;
  TExpTokenPtr FFilterTokens;
  bool FRewritten = false;
  bool calculate_costs_ = false;
};

// The field callback of a filter text's checker: resolves a column name to
// the table's physical field. Its client data is the cursor as TDataCursor*.
bool ResolveFilterField(void* DataCursor, TExpToken* FieldToken);

// A copied tree keeps the parameter expressions of the original's constants
// (references into the caller's tree, which ResetFilter evaluates).
void CopyParamReferences(const TExpToken* from, TExpToken* to);

// The field reader expression evaluation uses for a cursor's records:
// ClientData is the cursor as TCursorInterface* (cast to exactly that type
// before it becomes a void*), RecordData one of its records. A memo or BLOB
// column is read whole (blob_value.h), from a local or a remote cursor.
bool GetFilterFieldValue(void* ClientData, const std::uint8_t* RecordData, TExpToken* FieldToken);

}  // namespace vedrix
