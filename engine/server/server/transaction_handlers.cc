// Transactions of a directory: start (optionally restricted to tables),
// commit and roll back. A transaction locks what it changes, so a user who
// may change nothing in the database cannot start one.
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/server/server/data_handlers.h"

namespace vedrix {
namespace {

// Clients from 4.06 on send the table list of a restricted transaction.
constexpr TEngineVersion kTransactionTablesVersion = 40600;
// The most tables one transaction may name.
constexpr std::int32_t kMaxTransactionTables = 4096;

void StartTransaction(THandlerContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  std::vector<std::string> tables;
  if (context.ClientVersion() >= kTransactionTablesVersion) {
    const std::int32_t count = context.ReadCount(kMaxTransactionTables);
    tables.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) tables.push_back(context.ReadTableName(directory));
  }
  context.RequireWriteRight(directory);
  directory.StartTransaction(true, tables.empty() ? nullptr : &tables);
}

void CommitTransaction(THandlerContext& context) {
  TDataDirectory& directory = context.ReadDirectory();
  context.Items().UnpackBoolean();  // release locks: they are always released
  const bool force_flush = context.Items().UnpackBoolean();
  directory.CommitTransaction(force_flush, true, true);
}

void RollbackTransaction(THandlerContext& context) { context.ReadDirectory().RollbackTransaction(true); }

}  // namespace

void RegisterTransactionHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_STARTTRANS, StartTransaction);
  handlers.Register(REQUEST_COMMITTRANS, CommitTransaction);
  handlers.Register(REQUEST_ROLLBACKTRANS, RollbackTransaction);
}

}  // namespace vedrix
