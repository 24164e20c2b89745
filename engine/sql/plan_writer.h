// TPlanWriter: the plan text of a SELECT's execution (execution_plan.cc),
// written from the records the deciding operators hand it once a decision
// is made. Its own state: whether this execution's plan already holds the
// "WHERE Clause Execution" header.
//
// Thread-compatible: one thread at a time (the statement's).
#pragma once

#include <string>

#include "engine/sql/data_query.h"
#include "engine/sql/execution_plan.h"

namespace vedrix {

class TSelectExecution;

class TPlanWriter {
 public:
  TPlanWriter(TDataQuery& Query, TSelectExecution& Select) : q_(Query), x_(Select) {}
  TPlanWriter(const TPlanWriter&) = delete;
  TPlanWriter& operator=(const TPlanWriter&) = delete;

  // Starts an execution's plan.
  void Reset() { where_header_written_ = false; }

  void WriteTablesPlan();
  void WriteResultSetPlan();
  // One WHERE term's block; the section header comes with the first.
  void WriteConditionPlan(const TConditionPlan& Placed);
  // The declared join order (`JoinDescription`), before the optimiser runs.
  void WriteJoinOrderingPlan(const std::string& JoinDescription);
  // What the optimiser did; `JoinDescription` is the order it left.
  void WriteJoinOrderOutcomePlan(TJoinOrderOutcome Outcome, const std::string& JoinDescription);
  void WriteScanAndJoinPlan();
  void WriteJoinScanPlan(const TSourceTable& Target);
  void WriteJoinFilterPlan(const TJoinFilterPlan& Built);
  void WriteSubSelectPlan(const TExpToken& Node, const TFilterPlan& Built);

 private:
  void WriteWherePlanHeader();

  TDataQuery& q_;
  TSelectExecution& x_;
  // The "WHERE Clause Execution" header is in this execution's plan.
  bool where_header_written_ = false;
};

}  // namespace vedrix
