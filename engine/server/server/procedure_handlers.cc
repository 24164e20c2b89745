// Request 1251: a server procedure run for a remote client.
#include "engine/server/server/client_callbacks.h"
#include "engine/server/server/procedure_handlers.h"

#include "engine/core/data_session.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/request_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/server/server/database_server.h"
#include "engine/server/wire/callback_messages.h"
#include "engine/server/wire/procedure_messages.h"

namespace vedrix {
namespace {

// Serves procedure requests by checking the user's right to the named procedure, running it and
// replying the parameter list. The work goes either to the installed hook, through
// RunServerProcedure, or to the engine object's own procedure hook. Both get the same progress
// callback, which turns each report into a question to the client over the connection being
// served.
constexpr TEngineErrorCode kProcedureNotFound = 11300;

// Asks the client; no answer (time-out, lost connection) means stop.
bool AskClientToStop(TConnection& connection, const std::string& status, std::uint16_t percent) {
  const auto answer =
      AskClient<TProcedureProgressAnswer>(connection, kProcedureProgressCallback, [&](TMessageWriter& writer) {
        PackMessage(writer, TProcedureProgressCall{status, percent, false}, connection.ClientVersion);
      });
  // A missing answer counts as true, so a procedure that heeds the result does not run on for a
  // client that is gone.
  return answer ? answer->Stop : true;
}

}  // namespace

void RunServerProcedure(TDataSession& session, const TServerProcedureHook& hook, const std::string& procedure_name,
                        TParameterList& parameters, const TProcedureProgress& progress) {
  if (!hook) return;
  // The earlier state is remembered because a call may start with the flag already raised;
  // lowering it here would then end the outer caller's inside state too early.
  const bool was_inside = session.InsideEngine();
  if (!was_inside) session.SetInsideEngine(true);
  // Declared before the hook runs, so the flag is also lowered when the hook throws.
  const TScopeExit restore([&] {
    if (!was_inside) session.SetInsideEngine(false);
  });
  hook(session, procedure_name, parameters, progress);
}

void RegisterProcedureHandler(TDataHandlers& handlers, TServerProcedureHook hook) {
  handlers.Register(REQUEST_PROCEDURE, [hook = std::move(hook)](THandlerContext& context) {
    auto request = UnpackMessage<TProcedureRequest>(context.Items(), context.ClientVersion());
    const std::string& name = request.Name;
    const std::string user = context.UserName();
    // The right is checked before either hook is reached, so a refused call runs no procedure
    // code.
    if (!context.Objects().Server().Configuration().CheckForProcedure(user, name)) {
      GetEngineBase().RaiseError(kProcedureNotFound, {.UserName = user, .ProcedureName = name});
    }
    TParameterList& parameters = request.Parameters;
    TConnection& connection = context.Connection();
    // Holds the connection by reference, so a procedure must not keep this callback beyond the
    // request.
    const TProcedureProgress progress = [&connection](const std::string& status, std::uint16_t percent) {
      return AskClientToStop(connection, status, percent);
    };
    if (hook) {
      RunServerProcedure(context.Objects().EngineSession(), hook, name, parameters, progress);
    } else {
      // The program's procedures through the engine object's procedure
      // hook; without one the parameters go back as they came.
      TServerProcedureParams result;
      // On false, `result` is dropped and `parameters` keeps what the client sent.
      if (context.Objects().Server().Engine().ServerProcedure(&context.Objects().EngineSession(), name,
                                                              EngineParamsFromList(parameters), result, progress))
        parameters = ParameterListFromEngine(result);
    }
    PackMessage(context.Reply(), TProcedureReply{std::move(parameters)}, context.ClientVersion());
  });
}

}  // namespace vedrix
