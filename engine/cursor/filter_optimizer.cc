// The filter optimiser: rates every node of a filter's evaluation tree -
// answered from an index (olFull), partly (olPartial) or only by reading
// records (olNone) - with, when asked, the expected number of records and
// the cost in bytes read, and moves the cheapest term of each AND chain to
// its left, where evaluation starts. Ratings depend only on the tree and on
// the indexes' key counts, so the same table gives the same plan.
#include <algorithm>
#include <limits>

#include "engine/core/data_table.h"
#include "engine/cursor/filter_evaluation.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/expr/builder.h"

namespace vedrix {

namespace {

TOptimizeLevel AndLevels(TOptimizeLevel left, TOptimizeLevel right) {
  if (left == olFull && right == olFull) return olFull;
  if (left == olNone && right == olNone) return olNone;
  return olPartial;
}

TOptimizeLevel OrLevels(TOptimizeLevel left, TOptimizeLevel right) {
  if (left == olFull && right == olFull) return olFull;
  if (left != olNone && right != olNone) return olPartial;
  return olNone;
}

std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
  if (a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  return a + b;
}

// The cheaper of two terms of an AND chain (ties keep the left one).
TExpToken* CompareCosts(TExpToken* left, TExpToken* right, bool use_costs) {
  if (use_costs && left->FOptimizeCost != right->FOptimizeCost) {
    if (right->FOptimizeCost < left->FOptimizeCost &&
        (right->FOptimizeLevel != olNone || left->FOptimizeLevel == olNone)) {
      return right;
    }
    return left;
  }
  if ((left->FOptimizeLevel == olNone && right->FOptimizeLevel != olNone) ||
      (left->FOptimizeLevel == olPartial && right->FOptimizeLevel == olFull)) {
    return right;
  }
  return left;
}

bool IsAnd(const TExpToken& node) {
  return node.FTokenType == etBINARY && node.FTokenOperator == eoAND && node.LeftExpToken() != nullptr &&
         node.RightExpToken() != nullptr;
}

// The cheapest non-AND term under `node`; sets parents and AND depths.
TExpToken* GetSmallestCost(TExpToken* upper, TExpToken* node, bool use_costs) {
  node->FUpperExpToken = upper;
  if (!IsAnd(*node)) return node;
  node->LeftExpToken()->FLevel = node->FLevel + 1;
  node->RightExpToken()->FLevel = node->FLevel + 1;
  TExpToken* l = GetSmallestCost(node, node->LeftExpToken(), use_costs);
  TExpToken* r = GetSmallestCost(node, node->RightExpToken(), use_costs);
  return CompareCosts(l, r, use_costs);
}

}  // namespace

TOptimizeLevel TCursorInterface::EvaluateAndOptimizeLevels(TOptimizeLevel LeftLevel,
                                                           TOptimizeLevel RightLevel) {
  return AndLevels(LeftLevel, RightLevel);
}

TOptimizeLevel TFilterEvaluation::GetExpressionOptimizeLevel(TExpToken& node, bool costs, std::int32_t depth) {
  TDataTable* table = cursor_.FDataTable;
  const std::int64_t records = table != nullptr ? table->Headers().PhysicalRecordsUsed() : 0;
  const std::int64_t record_size = cursor_.Layout().RecordSize();
  node.FOptimizeLevel = olNone;
  node.FOptimizeCount = static_cast<std::int32_t>(records);
  node.FOptimizeCost = record_size * records;
  if (!ExpTokenHasField(&node)) {
    node.FOptimizeLevel = olFull;
    return olFull;
  }
  if (depth > kMaxRatedDepth) return olNone;
  TExpToken* left = node.LeftExpToken();
  TExpToken* right = node.RightExpToken();
  if (node.FTokenType == etUNARY && left != nullptr) {
    const TOptimizeLevel l = GetExpressionOptimizeLevel(*left, costs, depth + 1);
    if (node.FTokenOperator == eoNOT) {
      node.FOptimizeLevel = l == olNone ? olNone : olPartial;
      if (costs && l != olNone) {
        node.FOptimizeCount = left->FOptimizeCount;
        node.FOptimizeCost = SaturatingAdd(left->FOptimizeCost, record_size * left->FOptimizeCount);
      }
    }
    // Unary minus and plus give no truth value of their own: scanned.
    return node.FOptimizeLevel;
  }
  if (node.FTokenType == etBINARY && (node.FTokenOperator == eoAND || node.FTokenOperator == eoOR) &&
      left != nullptr && right != nullptr) {
    const TOptimizeLevel l = GetExpressionOptimizeLevel(*left, costs, depth + 1);
    const TOptimizeLevel r = GetExpressionOptimizeLevel(*right, costs, depth + 1);
    if (node.FTokenOperator == eoOR) {
      node.FOptimizeLevel = OrLevels(l, r);
      if (costs && node.FOptimizeLevel != olNone) {
        node.FOptimizeCount = static_cast<std::int32_t>(std::min<std::int64_t>(
            std::int64_t{left->FOptimizeCount} + right->FOptimizeCount, std::numeric_limits<std::int32_t>::max()));
        node.FOptimizeCost = SaturatingAdd(left->FOptimizeCost, right->FOptimizeCost);
      }
      return node.FOptimizeLevel;
    }
    if (costs) {
      // Checking the dearer side on the cheaper side's records beats using
      // its index when reading those records costs less.
      auto demote = [&](TExpToken& cheap, TExpToken& dear) {
        if (std::int64_t{cheap.FOptimizeCount} * record_size < dear.FOptimizeCost) {
          dear.FOptimizeLevel = olNone;
          dear.FOptimizeCount = cheap.FOptimizeCount;
          dear.FOptimizeCost = std::int64_t{cheap.FOptimizeCount} * record_size;
        }
      };
      if (left->FOptimizeCost < right->FOptimizeCost) {
        demote(*left, *right);
        node.FOptimizeCost = SaturatingAdd(left->FOptimizeCost, right->FOptimizeCost);
      } else if (right->FOptimizeCost < left->FOptimizeCost) {
        demote(*right, *left);
        node.FOptimizeCost = SaturatingAdd(left->FOptimizeCost, right->FOptimizeCost);
      } else {
        node.FOptimizeCost = left->FOptimizeCost;
      }
      node.FOptimizeCount = std::min(left->FOptimizeCount, right->FOptimizeCount);
    }
    node.FOptimizeLevel = AndLevels(left->FOptimizeLevel, right->FOptimizeLevel);
    return node.FOptimizeLevel;
  }
  const TFieldDefinition* text_field = nullptr;
  std::string words;
  if (AnalyzeTextSearch(node, text_field, words)) {
    node.FOptimizeLevel = olFull;
    if (costs) {
      node.FOptimizeCount = GetTextSearchOptimizationCount(*text_field, words);
      std::int64_t cost = std::int64_t{kTextIndexKeySize} * node.FOptimizeCount;
      node.FOptimizeCost = cost + cost * 3 / 10;
    }
    return olFull;
  }
  TIndexCondition condition;
  if (!AnalyzeCondition(node, condition)) return olNone;
  node.FOptimizeLevel = olFull;
  if (costs) {
    node.FOptimizeCount = GetOptimizationCount(condition);
    const TIndexDefinition& d = cursor_.GetIndexDefinition(condition.IndexPos);
    std::int64_t cost = std::int64_t{d.KeySize} * node.FOptimizeCount;
    cost += d.KeyCompressionType != 0 ? cost * 3 / 10 : cost * 4 / 10;
    node.FOptimizeCost = cost;
  }
  if (condition.PartialLength > 0 && condition.Operator == eoNE) {
    node.FOptimizeLevel = olPartial;
    if (costs) {
      node.FOptimizeCost = SaturatingAdd(node.FOptimizeCost, record_size * node.FOptimizeCount);
    }
  }
  return node.FOptimizeLevel;
}

bool TFilterEvaluation::RewriteExpression(TExpToken& node, bool use_costs) {
  node.FLevel = 1;
  if (!IsAnd(node)) return false;
  // Iterative over the AND nodes of the tree (children of AND nodes only:
  // every other node is rated and evaluated as a whole).
  bool changed = false;
  std::vector<TExpToken*> pending{&node};
  while (!pending.empty()) {
    TExpToken* at = pending.back();
    pending.pop_back();
    if (!IsAnd(*at)) continue;
    at->LeftExpToken()->FLevel = at->FLevel + 1;
    at->RightExpToken()->FLevel = at->FLevel + 1;
    TExpToken* l = GetSmallestCost(at, at->LeftExpToken(), use_costs);
    TExpToken* r = GetSmallestCost(at, at->RightExpToken(), use_costs);
    TExpToken* w = CompareCosts(l, r, use_costs);
    if (w == l) {
      if (r->FLevel < l->FLevel) {
        SwapExpTokenSubTrees(*l, *r);
        SwapExpTokenChildren(*at);
        changed = true;
      }
    } else if (l->FLevel < r->FLevel) {
      SwapExpTokenSubTrees(*l, *r);
      changed = true;
    } else {
      SwapExpTokenChildren(*at);
      changed = true;
    }
    // Parents follow the moves.
    at->LeftExpToken()->FUpperExpToken = at;
    at->RightExpToken()->FUpperExpToken = at;
    for (TExpToken* child : {at->LeftExpToken(), at->RightExpToken()}) {
      child->FLevel = 1;
      if (IsAnd(*child)) pending.push_back(child);
    }
  }
  return changed;
}

// Rates every node of an evaluation tree of this cursor's table (level,
// and with CalculateCosts the expected count and the cost in bytes read);
// answers the root's level (filter_optimizer.cc).
TOptimizeLevel TLocalDataCursor::GetExpressionOptimizeLevel(TExpToken* NextToken, bool CalculateCosts) {
  if (NextToken == nullptr || FDataTable == nullptr) return olNone;
  TFilterEvaluation evaluation(*this);
  return evaluation.GetExpressionOptimizeLevel(*NextToken, CalculateCosts, 0);
}

TOptimizeLevel TLocalDataCursor::FilterOptimizeLevel() const {
  const auto& filters = filters_.Filters();
  if (filters.empty()) return olNone;
  TOptimizeLevel level = filters.front()->OptimizeLevel();
  for (std::size_t i = 1; i < filters.size(); ++i) level = AndLevels(level, filters[i]->OptimizeLevel());
  return level;
}

}  // namespace vedrix
