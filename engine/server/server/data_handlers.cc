// The registry of data handlers and the directory handlers: list the
// tables, open and close a database.
#include "engine/server/server/data_handlers.h"

#include <utility>
#include <vector>

#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/server/server/backup_handlers.h"
#include "engine/server/server/database_server.h"
#include "engine/server/server/procedure_handlers.h"
#include "engine/server/server/statement_handlers.h"
#include "engine/server/wire/directory_messages.h"

namespace vedrix {
namespace {

// Answers data requests by looking up the request code in a map and running the handler found
// there, and supplies the handlers that list a database's tables and that open and close a
// database. Opening puts a directory into the session's objects and replies with its id; the
// listing and close requests pass that id back to reach the same directory. StandardDataHandlers
// fills one shared registry, and InstallDataHandlers hands it to the server, whose requests then
// arrive at Handle.
void GetTableNames(THandlerContext& context) {
  const auto request = UnpackMessage<TDirectoryRequest>(context.Items());
  TDataDirectory& directory = context.Objects().Directory(request.Directory);
  TTableNamesReply reply;
  directory.ListTableNames(reply.Names.Items, false);
  PackMessage(context.Reply(), reply);
}

void OpenDataDirectory(THandlerContext& context) {
  const auto request = UnpackMessage<TOpenDirectoryRequest>(context.Items(), context.ClientVersion());
  const std::string& name = request.Name;
  const bool keep_open = request.KeepTablesOpen.Value;
  TSessionObjects& objects = context.Objects();
  TDataDirectory* directory = nullptr;
  TDatabaseRights rights = 0;
  // An in-memory database skips the configuration: it opens at the session's own memory path with
  // admin rights. Any other name must pass CheckForDatabase for this user, which also supplies the
  // path, before anything is opened.
  if (IsMemoryDatabaseName(name)) {
    directory = objects.EngineSession().OpenDataDirectory(name, objects.MemoryPath(), keep_open, true, false);
    rights = TConfiguration::GetAdminRights();
  } else {
    TConfiguration& configuration = objects.Server().Configuration();
    const std::string user = context.UserName();
    std::string path;
    if (!configuration.CheckForDatabase(user, name, path)) {
      GetEngineBase().RaiseError(VEDRIX_REMOTENODB, {.UserName = user, .DatabaseName = name});
    }
    directory = objects.EngineSession().OpenDataDirectory(name, path, keep_open, true, true);
    rights = configuration.GetDatabaseRights(user, name);
  }
  directory->ServerRights = static_cast<std::int32_t>(rights);
  const std::int32_t id = objects.AddDirectory(*directory);
  // The client learns the id only from this reply. If building it fails, nobody could close the
  // directory by id, so it is closed here and the error goes on to the caller.
  try {
    PackMessage(context.Reply(), TOpenDirectoryReply{id, directory->ReadOnly()});
  } catch (...) {
    objects.CloseDirectory(id);
    throw;
  }
}

void CloseDataDirectory(THandlerContext& context) {
  context.Objects().CloseDirectory(UnpackMessage<TDirectoryRequest>(context.Items()).Directory);
}

}  // namespace

void TDataHandlers::Register(TRequestCode code, TDataHandler handler) { handlers_[code] = std::move(handler); }

// An unknown code returns false before the reply is begun, so the caller can still answer it in
// its own way. What a handler raises passes through.
bool TDataHandlers::Handle(TConnection& connection, TRequest& request) const {
  const auto it = handlers_.find(request.Code);
  if (it == handlers_.end()) return false;
  connection.BeginReply(request);
  THandlerContext context(connection, request);
  it->second(context);
  return true;
}

void RegisterDirectoryHandlers(TDataHandlers& handlers) {
  handlers.Register(REQUEST_GETTABLENAMES, GetTableNames);
  handlers.Register(REQUEST_OPENDATADIR, OpenDataDirectory);
  handlers.Register(REQUEST_CLOSEDATADIR, CloseDataDirectory);
}

std::shared_ptr<TDataHandlers> StandardDataHandlers() {
  auto handlers = std::make_shared<TDataHandlers>();
  RegisterDirectoryHandlers(*handlers);
  RegisterTransactionHandlers(*handlers);
  RegisterCursorHandlers(*handlers);
  RegisterRecordHandlers(*handlers);
  RegisterBlockHandlers(*handlers);
  RegisterBlobHandlers(*handlers);
  RegisterFilterHandlers(*handlers);
  RegisterMaintenanceHandlers(*handlers);
  RegisterExchangeHandlers(*handlers);
  RegisterIndexHandlers(*handlers);
  RegisterCloneHandler(*handlers);
  RegisterBackupHandlers(*handlers);
  RegisterStatementHandlers(*handlers);
  RegisterProcedureHandler(*handlers);
  return handlers;
}

void InstallDataHandlers(TDataServer& server, std::shared_ptr<TDataHandlers> handlers) {
  // The lambda shares ownership, so the registry lives as long as the server holds the handler.
  server.SetDataRequestHandler([handlers = std::move(handlers)](TConnection& connection, TRequest& request) {
    return handlers->Handle(connection, request);
  });
}

}  // namespace vedrix
