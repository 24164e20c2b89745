// TDataHandlers: the registry of the main server's data handlers, one per
// request code, behind the dispatcher's data request handler. Each family
// of handlers registers itself from its own file; a handler reads its
// items through a THandlerContext, acts on the session's objects and
// leaves its reply items in the context's reply. A handler that raises
// gets the error reply from the dispatcher.
//
// Thread-safety: handlers are registered before the server serves
// requests; Handle may then run on every connection thread at once.
#pragma once

#include <functional>
#include <map>
#include <memory>

#include "engine/lib/request_codes.h"
#include "engine/server/server/connection_thread.h"
#include "engine/server/server/handler_context.h"

namespace vedrix {

class TDataServer;

using TDataHandler = std::function<void(THandlerContext& context)>;

class TDataHandlers {
 public:
  // Replaces any handler of `code`.
  void Register(TRequestCode code, TDataHandler handler);
  bool Has(TRequestCode code) const { return handlers_.count(code) != 0; }
  // Runs the handler of the request's code; false when there is none.
  bool Handle(TConnection& connection, TRequest& request) const;

 private:
  std::map<TRequestCode, TDataHandler> handlers_;
};

// The families of handlers.
void RegisterDirectoryHandlers(TDataHandlers& handlers);
void RegisterTransactionHandlers(TDataHandlers& handlers);
void RegisterCursorHandlers(TDataHandlers& handlers);
void RegisterRecordHandlers(TDataHandlers& handlers);
void RegisterBlockHandlers(TDataHandlers& handlers);
void RegisterBlobHandlers(TDataHandlers& handlers);
void RegisterFilterHandlers(TDataHandlers& handlers);
void RegisterMaintenanceHandlers(TDataHandlers& handlers);
void RegisterExchangeHandlers(TDataHandlers& handlers);
void RegisterIndexHandlers(TDataHandlers& handlers);
void RegisterCloneHandler(TDataHandlers& handlers);

// A registry with every family above.
std::shared_ptr<TDataHandlers> StandardDataHandlers();

// Serves the data requests of `server` from `handlers` (which more
// handlers may still be added to before the server starts).
void InstallDataHandlers(TDataServer& server, std::shared_ptr<TDataHandlers> handlers);

}  // namespace vedrix
