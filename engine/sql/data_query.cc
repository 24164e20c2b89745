// TDataQuery: construction, statement recognition, the error context, and
// the executed part that needs no table (the transaction statements).
#include "engine/sql/data_query.h"

#include <chrono>

#include "engine/core/data_session.h"
#include "engine/sql/query_statement.h"
#include "engine/sql/sql_lexer.h"

namespace vedrix {

TParsedQuery::TParsedQuery() = default;

TParsedQuery::~TParsedQuery() = default;

TDataQuery::TDataQuery(TQueryStatement* Owner, TSubSelectType SubSelectType) : FQueryStatement(Owner) {
  parsed_.FSubSelectType = SubSelectType;
}

TDataQuery::~TDataQuery() = default;

TExpressionParser& TDataQuery::Parser() const { return *FQueryStatement->ExpressionParser(); }
TExpressionVerifier& TDataQuery::Verifier() const { return *FQueryStatement->ExpressionVerifier(); }

TDataSession* TDataQuery::DataSession() const { return FQueryStatement->DataSession(); }
TDataDirectory* TDataQuery::DataDirectory() const { return FQueryStatement->DataDirectory(); }

void TDataQuery::SetErrorContext(const std::string& Context) const {
  FQueryStatement->SetParseErrorContext(Context);
}

void TDataQuery::AddSubQuery(std::unique_ptr<TDataQuery> NewSubQuery) {
  parsed_.FSubQueries.push_back(std::move(NewSubQuery));
}

void TDataQuery::AddMergeQuery(std::unique_ptr<TDataQuery> NewMergeQuery) {
  parsed_.FMergeQueries.push_back(std::move(NewMergeQuery));
}

void TDataQuery::ParseQuery(TDataQuery* CallingQuery) {
  if (FOutcome.FIsOpen) return;
  FParentQuery = CallingQuery;
  TExpressionParser& p = Parser();
  if (p.CheckToken('(')) {
    p.NextToken();
    p.MarkStatement();
    p.MarkExpression();
    parsed_.FUsingParentheses = true;
    p.ErrorIfNotSymbol("SELECT");
    parsed_.FQueryType = skSelect;
  } else {
    p.MarkStatement();
    p.MarkExpression();
    ParseStatementKind();
  }
  std::size_t mark = p.StatementMark();
  p.NextToken();
  // Every nested query sets its own context; it stays in force for the rest
  // of the containing statement.
  SetErrorContext(StatementContext(p.StatementAsString()));
  ParseKind();
  p.RestoreStatementMark(mark);
  parsed_.FStatementText = p.StatementAsString();
}

void TDataQuery::ParseStatementKind() {
  TExpressionParser& p = Parser();
  auto second_word = [&p](const char* word, std::uint8_t kind) {
    p.NextToken();
    p.ErrorIfNotSymbol(word);
    return kind;
  };
  if (p.CheckTokenSymbol("SELECT")) {
    parsed_.FQueryType = skSelect;
  } else if (p.CheckTokenSymbol("INSERT")) {
    parsed_.FQueryType = skInsert;
  } else if (p.CheckTokenSymbol("UPDATE")) {
    parsed_.FQueryType = skUpdate;
  } else if (p.CheckTokenSymbol("DELETE")) {
    parsed_.FQueryType = skDelete;
  } else if (p.CheckTokenSymbol("CREATE")) {
    p.NextToken();
    if (p.CheckTokenSymbol("TABLE")) {
      parsed_.FQueryType = skCreateTable;
    } else if (p.CheckTokenSymbol("INDEX")) {
      parsed_.FQueryType = skCreateIndex;
    } else if (p.CheckTokenSymbol("UNIQUE")) {
      parsed_.FQueryType = skCreateIndex;
      parsed_.FUniqueIndex = true;
    } else if (p.CheckTokenSymbol("NOCASE")) {
      parsed_.FQueryType = skCreateIndex;
      parsed_.FNoCaseIndex = true;
    } else {
      p.ExpectedExpressionError("TABLE, INDEX, UNIQUE, or NOCASE", false);
    }
  } else if (p.CheckTokenSymbol("ALTER")) {
    parsed_.FQueryType = second_word("TABLE", skAlterTable);
  } else if (p.CheckTokenSymbol("EMPTY")) {
    parsed_.FQueryType = second_word("TABLE", skEmptyTable);
  } else if (p.CheckTokenSymbol("OPTIMIZE")) {
    parsed_.FQueryType = second_word("TABLE", skOptimizeTable);
  } else if (p.CheckTokenSymbol("EXPORT")) {
    parsed_.FQueryType = second_word("TABLE", skExportTable);
  } else if (p.CheckTokenSymbol("IMPORT")) {
    parsed_.FQueryType = second_word("TABLE", skImportTable);
  } else if (p.CheckTokenSymbol("VERIFY")) {
    parsed_.FQueryType = second_word("TABLE", skVerifyTable);
  } else if (p.CheckTokenSymbol("REPAIR")) {
    parsed_.FQueryType = second_word("TABLE", skRepairTable);
  } else if (p.CheckTokenSymbol("UPGRADE")) {
    parsed_.FQueryType = second_word("TABLE", skUpgradeTable);
  } else if (p.CheckTokenSymbol("DROP")) {
    p.NextToken();
    if (p.CheckTokenSymbol("TABLE")) {
      parsed_.FQueryType = skDropTable;
    } else if (p.CheckTokenSymbol("INDEX")) {
      parsed_.FQueryType = skDropIndex;
    } else {
      p.ExpectedExpressionError("TABLE or INDEX", false);
    }
  } else if (p.CheckTokenSymbol("RENAME")) {
    parsed_.FQueryType = second_word("TABLE", skRenameTable);
  } else if (p.CheckTokenSymbol("START")) {
    parsed_.FQueryType = second_word("TRANSACTION", skStartTransaction);
  } else if (p.CheckTokenSymbol("ROLLBACK")) {
    parsed_.FQueryType = skRollback;
  } else if (p.CheckTokenSymbol("COMMIT")) {
    parsed_.FQueryType = skCommit;
  } else {
    p.ExpectedExpressionError(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, DROP, RENAME, EMPTY, OPTIMIZE, EXPORT, "
        "IMPORT, VERIFY, REPAIR, UPGRADE, START, ROLLBACK, or COMMIT",
        false);
  }
}

void TDataQuery::ParseKind() {
  switch (parsed_.FQueryType) {
    case skSelect: ParseSelect(); break;
    case skInsert: ParseInsert(); break;
    case skUpdate: ParseUpdate(); break;
    case skDelete: ParseDelete(); break;
    case skCreateTable: ParseCreateTable(); break;
    case skAlterTable: ParseAlterTable(); break;
    case skCreateIndex: ParseCreateIndex(); break;
    case skDropIndex: ParseDropIndex(); break;
    case skEmptyTable:
    case skVerifyTable:
    case skUpgradeTable:
    case skDropTable: ParseSimpleTableStatement(); break;
    case skRepairTable: ParseRepairTable(); break;
    case skOptimizeTable: ParseOptimizeTable(); break;
    case skRenameTable: ParseRenameTable(); break;
    case skExportTable:
    case skImportTable: ParseExportImportTable(); break;
    case skStartTransaction: ParseStartTransaction(); break;
    case skRollback: ParseRollback(); break;
    case skCommit: ParseCommit(); break;
    default: break;
  }
}

bool TDataQuery::ExecuteQuery(TDataCursorBase*& ResultSet) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  ResultSet = nullptr;
  bool completed = true;
  TDataDirectory& directory = *DataDirectory();
  const std::string name = directory.ProperDataDirectoryName();
  switch (parsed_.FQueryType) {
    case skStartTransaction:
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
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  FOutcome.FExecutionTime = elapsed.count() > 0 ? static_cast<double>(elapsed.count()) / 1000.0 : 0.0;
  return completed;
}

void TDataQuery::ExecuteError(const std::string& ErrorMessage) const {
  FQueryStatement->ExecuteError(ErrorMessage);
}

void TDataQuery::CheckRights(TDataDirectory* Directory) const {
  if (std::optional<TDatabaseRight> right = StatementTypeRight(parsed_.FQueryType))
    DataSession()->DoCheckRights(Directory, *right);
}

void TDataQuery::AddPlanLine(const std::string& Message) { FQueryStatement->AddPlanLine(Message); }

TExpContextObject* TDataQuery::AddExtraSourceTable(const std::string& TableName) {
  auto table = std::make_unique<TSourceTable>(this);
  table->SetTableName(TableName);
  FPrepared.FExtraTables.push_back(std::move(table));
  return FPrepared.FExtraTables.back().get();
}

}  // namespace vedrix
