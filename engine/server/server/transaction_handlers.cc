// Transactions of a directory: start (optionally restricted to tables),
// commit and roll back. A transaction locks what it changes, so a user who
// may change nothing in the database cannot start one.
#include <string>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/wire/transaction_messages.h"

namespace vedrix {
namespace {

void StartTransaction(THandlerContext& context) {
  auto request = UnpackMessage<TStartTransactionRequest>(context.Items(), context.ClientVersion());
  TDataDirectory& directory = context.Objects().Directory(request.Directory);
  std::vector<std::string>& tables = request.Tables.Value.Items;
  for (const std::string& name : tables) ConfineTableName(directory, context.UserName(), name);
  context.RequireWriteRight(directory);
  directory.StartTransaction(true, tables.empty() ? nullptr : &tables);
}

void CommitTransaction(THandlerContext& context) {
  const auto request = UnpackMessage<TCommitTransactionRequest>(context.Items(), context.ClientVersion());
  // Without ReleaseLocks the changes are written and the transaction goes
  // on with its locks, as on a local directory.
  context.Objects().Directory(request.Directory).CommitTransaction(request.ForceFlush, request.ReleaseLocks, true);
}

void RollbackTransaction(THandlerContext& context) {
  const auto request = UnpackMessage<TRollbackTransactionRequest>(context.Items(), context.ClientVersion());
  context.Objects().Directory(request.Directory).RollbackTransaction(true);
}

}  // namespace

void RegisterTransactionHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_STARTTRANS, StartTransaction);
  handlers.Register(REQUEST_COMMITTRANS, CommitTransaction);
  handlers.Register(REQUEST_ROLLBACKTRANS, RollbackTransaction);
}

}  // namespace vedrix
