// What preparation decides for a SELECT with aggregates, GROUP BY, HAVING
// or DISTINCT (see grouping.h): the checks of the select list and of GROUP
// BY, the hidden bookkeeping columns and the grouping index of the result
// table, and the grouping's trees over the result row (its HAVING and its
// aggregate expressions). The row generation is grouping.cc.
#include "engine/sql/grouping.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/expr/builder.h"
#include "engine/expr/operators.h"
#include "engine/expr/verifier.h"
#include "engine/sql/bound_trees.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/select_execution.h"

namespace vedrix {

// The aggregate kind gives the prefix and the argument the suffix: AVG over a plain column price
// becomes "Average Of price", over price + 1 "Average Of Expr", and COUNT(*) "Count Of *".
std::string AggregateResultName(const TResultField& Field) {
  const char* prefix = "";
  switch (Field.FCalculationType) {
    case rcSum: prefix = "Sum Of "; break;
    case rcRunSum: prefix = "Running Sum Of "; break;
    case rcMin: prefix = "Min Of "; break;
    case rcMax: prefix = "Max Of "; break;
    case rcAvg: prefix = "Average Of "; break;
    case rcStdDev: prefix = "StdDev Of "; break;
    case rcCount: prefix = "Count Of "; break;
    case rcList: prefix = Field.FIsExpression ? "List of " : "List Of "; break;
    // Returns the whole name at once, so the suffix code below runs for aggregate columns only.
    default: return "Expression";
  }
  if (Field.FCountAll) return std::string(prefix) + "*";
  return std::string(prefix) + (Field.FIsExpression ? "Expr" : Field.FFieldName);
}

// Settles FResultDistinct, FResultGrouped and, through VerifyGroupBy, FGroupByColumns.
// AddAggregateBookkeeping chooses the result table's index from these three, so this has to run
// before it.
void TSelectExecution::PrepareAggregates() {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  // GROUP BY makes the rows distinct already.
  q_.MutablePrepared().FResultDistinct = q_.Parsed().FDistinctResult && q_.Parsed().FGroupByFields.empty();
  q_.MutablePrepared().FResultGrouped = q_.Parsed().FGroupedResult;
  // Refused even when the select list has aggregates, so a HAVING that passes preparation comes
  // with at least one GROUP BY item.
  if (q_.Parsed().FGroupByFields.empty() && q_.Parsed().FHavingExpressionTokens != nullptr) {
    v.GeneralError(q_.Parsed().FHavingExpressionTokens.get(), "A GROUP BY clause must exist in order to use the HAVING clause");
  }
  // One pass classifies the columns: the first aggregate is remembered for the error position, and
  // plain records whether some other column depends on a source row.
  TResultField* first_aggregate = nullptr;
  bool plain = false;
  for (const auto& f : q_.Prepared().FResultColumns) {
    if (f->FCalculationType != rcNone || f->FIsAggregateExpression) {
      // Hidden columns come last: the first one found is a visible column.
      if (first_aggregate == nullptr) first_aggregate = f;
    } else if (!f->FIsExpression || ExpTokenHasField(f->FExpressionTokens.get())) {
      // An expression without any field has the same value for every row and may stand beside an
      // aggregate: SELECT 1, COUNT(*) passes without GROUP BY, while SELECT a, COUNT(*) does not.
      plain = true;
    }
  }
  if (q_.Parsed().FGroupByFields.empty()) {
    if (first_aggregate != nullptr && plain) {
      v.GeneralError(first_aggregate->FExpressionTokens.get(),
                     "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    }
    // Without GROUP BY, an aggregate makes the whole input one group, whether or not the parsed
    // statement was already marked as grouped.
    if (first_aggregate != nullptr) q_.MutablePrepared().FResultGrouped = true;
  } else {
    VerifyGroupBy();
  }
  // Tests the prepared flag rather than the parsed one, so a SELECT DISTINCT that also has GROUP
  // BY skips the BLOB check. Hidden BLOB columns are accepted.
  if (q_.Prepared().FResultDistinct) {
    for (const auto& f : q_.Prepared().FResultColumns) {
      if (f->FResultDataType == dtBLOB && !f->FIsHidden) {
        v.GeneralError(f->FExpressionTokens.get(), "Invalid DISTINCT BLOB column");
      }
    }
  }
}

void TSelectExecution::VerifyGroupBy() {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  // The error points at the first item beyond the limit: with 129 items that is index 128.
  if (q_.Parsed().FGroupByFields.size() > kMaxGroupByItems) {
    v.GeneralError(q_.Parsed().FGroupByFields[kMaxGroupByItems]->FExpressionTokens.get(),
                   "Maximum number of GROUP BY columns (128) exceeded");
  }
  // Emptied first, so that preparing again does not append to the columns of an earlier run.
  q_.MutablePrepared().FGroupByColumns.clear();
  for (const auto& item : q_.Parsed().FGroupByFields) {
    // Each item, whether given by name, alias or number, is reduced to the number of its result
    // column, in clause order. These numbers later become the key fields of the group index.
    q_.MutablePrepared().FGroupByColumns.push_back(
        columns_.ResolveClauseItem(item->FExpressionTokens.get(), item->FFieldName, item->FAliasName,
                                   item->FFieldNum, "GROUP BY")
            .FResultNum);
  }
}

// Appends the hidden fields and fills index slot 1 when rows must be looked up by group or by
// hash; returns how many indexes it defined, 1 or 0. Fields must already hold the definitions of
// the result columns, because hidden fields are numbered from its current size.
std::uint8_t TSelectExecution::AddAggregateBookkeeping(std::vector<TFieldDefinition>& Fields,
                                                       TIndexSlots& Indexes) {
  auto hidden = [&Fields](const std::string& name, TEngineDataType type) {
    TFieldDefinition d;
    // Field numbers start at 1. With three fields present, an AVG followed by a STDDEV adds
    // Sys__Avg__Count4, Sys__StdDev__Count5 and Sys__StdDev__Sum6; the number in the name keeps
    // several such fields apart.
    d.FieldNum = static_cast<std::uint16_t>(Fields.size() + 1);
    d.FieldName = name + std::to_string(d.FieldNum);
    d.DataType = type;
    d.Hidden = true;
    Fields.push_back(d);
    return d.FieldNum;
  };
  for (auto& f : q_.Prepared().FResultColumns) {
    if (f->FCalculationType == rcAvg) {
      f->FCountNum = hidden("Sys__Avg__Count", dtINTEGER);
    } else if (f->FCalculationType == rcStdDev) {
      f->FCountNum = hidden("Sys__StdDev__Count", dtINTEGER);
      f->FSumNum = hidden("Sys__StdDev__Sum", dtFLOAT);
    }
  }
  // Checked after the hidden fields are added because they use up the same limit: 1023 columns,
  // one of them a STDDEV, make 1025 fields and are refused.
  if (Fields.size() > kMaxResultColumns) {
    q_.QueryStatement()->ExpressionVerifier()->GeneralError(q_.Prepared().FResultColumns.back()->FExpressionTokens.get(),
                                                            "Maximum number of columns (1024) exceeded");
  }
  TIndexDefinition& index = Indexes[1];
  // An aggregate-only SELECT is grouped too, but its single group needs no key, so it gets no
  // group index.
  if (q_.Prepared().FResultGrouped && !q_.Parsed().FGroupByFields.empty()) {
    index.IndexName = "GroupBy";
    std::uint8_t count = 0;
    // The 8-bit counter cannot overflow, since VerifyGroupBy has limited the items to 128.
    for (std::uint16_t column : q_.Prepared().FGroupByColumns) index.KeyFields[count++] = column;
    index.KeyFieldCount = count;
    index.KeyCompressionType = 3;
    return 1;
  }
  // The one key field is the hash of the record, so the key does not grow with the number of
  // selected columns.
  if (q_.Prepared().FResultDistinct) {
    index.IndexName = "Distinct";
    index.KeyFields[0] = kKeyFieldRecordHash;
    index.KeyFieldCount = 1;
    index.KeyCompressionType = 1;
    return 1;
  }
  return 0;
}

TGrouping::TGrouping(TSelectExecution& Owner) : x_(Owner), q_(Owner.q_) {
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  for (std::size_t i = 0; i < q_.Prepared().FResultColumns.size(); ++i) {
    TResultField& f = *q_.Prepared().FResultColumns[i];
    // Takes in the hidden columns that compute the calls inside aggregate expressions; the
    // expressions themselves are collected by the next loop.
    if (f.FCalculationType != rcNone && !f.FIsAggregateExpression) {
      aggregates_.push_back(i);
      if (f.FCalculationType == rcRunSum) has_run_sums_ = true;
    }
  }
  for (std::size_t i = 0; i < q_.Prepared().FResultColumns.size(); ++i) {
    TResultField& f = *q_.Prepared().FResultColumns[i];
    if (f.FIsAggregateExpression) expressions_.emplace_back(i, ResultColumnTree(*f.FExpressionTokens, false));
  }
  // COUNT(*), or MIN or MAX of a column that leads an index, alone over
  // one table: answered from the filtered record count or an index end.
  if (q_.Prepared().FTableOrder.size() == 1 && q_.Parsed().FSubQueries.empty() && q_.Parsed().FGroupByFields.empty() &&
      q_.Prepared().FResultColumns.size() == 1 && aggregates_.size() == 1) {
    // The single-column condition counts hidden columns as well, so MAX(a) + 1, which has a hidden
    // column for its call, does not get here.
    const TResultField& f = *q_.Prepared().FResultColumns[0];
    const TExpToken* argument = f.FExpressionTokens->GetArgumentExpToken(0);
    if (f.FCountAll) {
      simple_count_ = true;
    } else if ((f.FCalculationType == rcMin || f.FCalculationType == rcMax) && argument != nullptr &&
               argument->FTokenType == etFIELD) {
      std::uint16_t field = argument->FFieldNumber;
      std::uint8_t position = 0;
      // When no index serves the field, simple_index_ stays -1.
      if (x_.Cursor(*q_.MasterSourceTable()).IndexAvailableForFields(1, &field, false, false, position)) {
        simple_index_ = position;
      }
    }
  }
  if (q_.Parsed().FHavingExpressionTokens != nullptr) {
    having_ = ResultColumnTree(*q_.Parsed().FHavingExpressionTokens, true);
    // The type is known only now, because ResultColumnTree ends by verifying the whole tree.
    if (having_->FDataType != dtBOOLEAN) {
      v.GeneralError(q_.Parsed().FHavingExpressionTokens.get(), "HAVING condition must be a boolean expression");
    }
  }
}

TGrouping::~TGrouping() = default;

// A copy of `Tree` that reads the result row: every aggregate call becomes
// the result column that computes it, and (HAVING) every other column is a
// result column found by name. Typed by the verifier.
TExpTokenPtr TGrouping::ResultColumnTree(const TExpToken& Tree, bool Having) {
  // Walks the copy with an explicit stack and rewrites nodes in place, leaving the parsed tree
  // untouched. SUM(a) + 1 becomes a field node for the SUM column plus 1.
  TExpressionVerifier& v = *q_.QueryStatement()->ExpressionVerifier();
  // The bound copy keeps the nodes' positions for the errors below.
  TExpTokenPtr copy = BoundTreeCopy(&Tree, q_);
  // Turns the node into a leaf: operands, source alias and data source are dropped so nothing
  // still refers to a source table, and type, size and decimals come from the result column.
  auto column_node = [](TExpToken& node, const TResultField& column) {
    node.FArgumentExpTokens.clear();
    node.FLeftExpToken.reset();
    node.FRightExpToken.reset();
    node.FTokenType = etFIELD;
    node.FTokenOperator = eoFIELD;
    node.FFieldName = column.FColumnName;
    node.FSourceAlias.clear();
    node.FFieldNumber = column.FResultNum;
    node.FDataSource = nullptr;
    node.FDataType = column.FResultDataType;
    node.FSubType = column.FResultSubType;
    node.SetDataSize(column.FResultDataSize);
    node.FDataDecimals = column.FResultDataDecimals;
  };
  std::vector<TExpToken*> stack{copy.get()};
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    // Looks for a call whose first argument holds no further aggregate. An outer function such as
    // F(SUM(a)) fails this test and is searched through its arguments instead.
    if (n->FTokenType == etFUNC && ExpTokenHasAggregate(n) && n->GetArgumentExpToken(0) != nullptr &&
        !ExpTokenHasAggregate(n->GetArgumentExpToken(0))) {
      // The operator must be checked too: F(0, SUM(a)) also passes the test above, although F is
      // no aggregate and only its second argument may be replaced.
      const bool is_call = [&] {
        switch (n->FTokenOperator) {
          case eoSUM: case eoRUNSUM: case eoCOUNT: case eoMIN: case eoMAX: case eoAVG: case eoSTDDEV:
          case eoLIST:
            return true;
          default:
            return false;
        }
      }();
      if (is_call) {
        const TResultField* column = nullptr;
        if (!Having) {
          // The parser linked each call of a select-list expression to its
          // hidden column.
          column = dynamic_cast<const TResultField*>(n->FDataSource);
        } else {
          v.SetFieldCallback(&x_, TSelectExecution::ResolveSourceColumn);
          // The call is first resolved against the source tables, so that it can be compared with
          // the select list's own trees, which refer to source columns.
          v.VerifyExpression(n, false, true);
          // The first equal tree wins, hidden columns included: HAVING SUM(x) > 10 is accepted
          // when SUM(x) appears only inside a larger select-list expression.
          for (const auto& f : q_.Prepared().FResultColumns) {
            if (f->FCalculationType != rcNone && !f->FIsAggregateExpression &&
                SameExpTokenTree(f->FExpressionTokens.get(), n)) {
              column = f;
              break;
            }
          }
          if (column == nullptr) v.GeneralError(n, "Expression in HAVING clause not found in source columns");
        }
        // Also catches a failed cast, when the node's data source is empty or is not a result
        // column.
        if (column == nullptr) q_.ExecuteError("Internal error: aggregate call without its column");
        // Decided by the column's result type, so a LIST whose result is not a BLOB passes.
        if (column->FResultDataType == dtBLOB) {
          v.GeneralError(n, "LIST cannot be used inside an expression");
        }
        column_node(*n, *column);
        // A replaced node is not searched further; its arguments are gone.
        continue;
      }
    }
    // Fields outside aggregate calls are looked up by name and alias among the result columns. In
    // a select-list expression they are left as they are.
    if (Having && n->FTokenType == etFIELD && n->FDataSource == nullptr) {
      const TResultField* column = x_.columns_.FindResultField(true, n->FFieldName, n->FSourceAlias);
      if (column == nullptr) v.ExpectedExpressionError(n, "column name");
      column_node(*n, *column);
      continue;
    }
    if (n->LeftExpToken() != nullptr) stack.push_back(n->LeftExpToken());
    if (n->RightExpToken() != nullptr) stack.push_back(n->RightExpToken());
    for (std::size_t a = 0; a < n->ArgumentCount(); ++a) {
      if (TExpToken* arg = n->GetArgumentExpToken(a)) stack.push_back(arg);
    }
  }
  // Every column now names a result column; the verifier types the rest.
  v.SetFieldCallback(nullptr, [](void*, TExpToken*) { return true; });
  // Types the parents from the replaced leaves, for example making SUM(a) > 10 a boolean.
  v.VerifyExpression(copy.get(), Having, true);
  return copy;
}

}  // namespace vedrix
