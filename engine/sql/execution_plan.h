// The decisions of a SELECT's execution that its plan text describes, as
// records: the deciding code (WHERE placement, join ordering, join and
// sub-query filters) fills one and the plan printer (execution_plan.cc)
// writes its text from it, so that nothing is printed while a decision is
// still being made.
#pragma once

#include <cstdint>

#include "engine/expr/token.h"

namespace vedrix {

class TJoin;
class TSourceTable;

// How a filter the cursor built optimises its condition.
struct TFilterPlan {
  TOptimizeLevel Level = olNone;
  bool Rewritten = false;
  std::int32_t Count = 0;   // rows or index keys the filter covers
  std::int64_t Cost = 0;    // estimated bytes read
};

// Where one term of the WHERE condition is applied.
struct TConditionPlan {
  enum class TPlacement : std::uint8_t {
    // A filter on the table's cursor, before any joins (Filter is set).
    TableFilter,
    // Tested on each candidate row of the table (Level is the term's).
    PerTableRow,
    // Tested on each candidate row of the result, the table being the
    // target of an outer join.
    PerOuterJoinRow,
  };
  const TExpToken* Condition = nullptr;
  const TSourceTable* Table = nullptr;
  TPlacement Placement = TPlacement::PerTableRow;
  TOptimizeLevel Level = olNone;
  TFilterPlan Filter;
};

// What the join optimiser did with the declared join order.
enum class TJoinOrderOutcome : std::uint8_t {
  Reordered,        // another driver table was kept
  NotAttempted,     // NOJOINOPTIMIZE
  AlreadyOptimal,   // no other driver was better
};

// The filter a join put on its target table's cursor.
struct TJoinFilterPlan {
  const TJoin* Join = nullptr;
  TFilterPlan Filter;
  bool HasTextSearch = false;
  bool HasNot = false;
};

}  // namespace vedrix
