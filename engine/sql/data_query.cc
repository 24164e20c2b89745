// TDataQuery: construction and the executed part that needs no table (the
// transaction statements).
#include "engine/sql/data_query.h"

#include <chrono>

#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"

namespace vedrix {

TParsedQuery::TParsedQuery() = default;

TParsedQuery::~TParsedQuery() = default;

// Leaves FParentQuery null; a nested query needs it set by whoever attaches it to the containing
// query.
TDataQuery::TDataQuery(TQueryStatement* Owner, TSubSelectType SubSelectType) : FQueryStatement(Owner) {
  parsed_.FSubSelectType = SubSelectType;
}

TDataQuery::~TDataQuery() = default;

TDataSession* TDataQuery::DataSession() const { return FQueryStatement->DataSession(); }
TDataDirectory* TDataQuery::DataDirectory() const { return FQueryStatement->DataDirectory(); }

// The result pointer is cleared first, so transaction statements and failed runs leave it null. An
// error leaves by exception before the time is stored, so FExecutionTime then keeps its earlier
// value.
bool TDataQuery::ExecuteQuery(TDataCursorBase*& ResultSet) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  ResultSet = nullptr;
  bool completed = true;
  TDataDirectory& directory = *DataDirectory();
  const std::string name = directory.ProperDataDirectoryName();
  switch (parsed_.FQueryType) {
    case skStartTransaction:
      // The checks have no else branch: they rely on ExecuteError never returning, so the
      // directory is not asked to start a second transaction or to end one that does not exist.
      if (directory.InTransaction())
        ExecuteError("Transaction already in progress for " + name + " database");
      directory.StartTransaction(false, parsed_.FTransactionTables.get());
      break;
    case skRollback:
      if (!directory.InTransaction()) ExecuteError("No transaction in progress for " + name + " database");
      directory.RollbackTransaction(false);
      break;
    case skCommit:
      if (!directory.InTransaction()) ExecuteError("No transaction in progress for " + name + " database");
      directory.CommitTransaction(parsed_.FCommitFlush, true, false);
      break;
    default:
      completed = FQueryStatement->Execution().ExecuteQuery(*this, ResultSet);
      break;
  }
  // The cast drops fractions of a millisecond: 1.9 ms is stored as 0.001 seconds, and anything
  // under 1 ms as 0.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  FOutcome.FExecutionTime = elapsed.count() > 0 ? static_cast<double>(elapsed.count()) / 1000.0 : 0.0;
  return completed;
}

void TDataQuery::ExecuteError(const std::string& ErrorMessage) const {
  FQueryStatement->ExecuteError(ErrorMessage);
}

// StatementTypeRight yields no value for kinds that need no right, and the session is then not
// consulted.
void TDataQuery::CheckRights(TDataDirectory* Directory) const {
  if (std::optional<TDatabaseRight> right = StatementTypeRight(parsed_.FQueryType))
    DataSession()->DoCheckRights(Directory, *right);
}

void TDataQuery::AddPlanLine(const std::string& Message) { FQueryStatement->AddPlanLine(Message); }

// The query keeps ownership. The returned pointer stays valid when further tables are added,
// because the list holds pointers and growing it does not move the tables. Only the name is set
// here.
TExpContextObject* TDataQuery::AddExtraSourceTable(const std::string& TableName) {
  auto table = std::make_unique<TSourceTable>(this);
  table->SetTableName(TableName);
  MutablePrepared().FExtraTables.push_back(std::move(table));
  return Prepared().FExtraTables.back().get();
}

}  // namespace vedrix
