// NewDataStatement: the statement that fits a directory.
#include "engine/sql/statement_interface.h"

#include "engine/sql/query_statement.h"

namespace vedrix {

std::unique_ptr<TStatementInterface> NewDataStatement(TDataDirectory& Directory, TQueryExecution& Execution) {
  if (auto* factory = dynamic_cast<TStatementFactory*>(&Directory)) return factory->NewStatement();
  return std::make_unique<TQueryStatement>(Directory, Execution);
}

}  // namespace vedrix
