// The main server's handler of request 1251: running a server procedure for
// a remote client. The procedure's code lives in the program that embeds
// the server; it installs it as the procedure hook. The handler checks that
// the session's user may run the named procedure, reads the parameter list
// (checked against the block), runs the hook on the session's engine
// session and replies the parameter list as the procedure left it.
//
// While the hook runs, the engine session counts as inside the engine: its
// own engine work behaves as on a local session, and a password handler the
// procedure installs is replaced by the server's again afterwards. The
// procedure may report progress and ask the client whether to stop through
// the procedure-progress callback.
#pragma once

#include <functional>
#include <string>

#include "engine/core/server_admin.h"
#include "engine/server/server/data_handlers.h"
#include "engine/server/wire/parameter_list.h"

namespace vedrix {

class TDataSession;

// Progress report of a running procedure: returns true when the client
// asks to stop.
using TProcedureProgress = std::function<bool(const std::string& status, std::uint16_t percent)>;

// The program's procedures. `parameters` arrive as the client sent them;
// what the hook leaves in them goes back.
using TServerProcedureHook = std::function<void(TDataSession& session, const std::string& procedure_name,
                                                TParameterList& parameters, const TProcedureProgress& progress)>;

// Runs `hook` (when set) for `session` with the inside-engine flag raised
// for the call, lowered again on every path.
void RunServerProcedure(TDataSession& session, const TServerProcedureHook& hook, const std::string& procedure_name,
                        TParameterList& parameters, const TProcedureProgress& progress);

// Registers request 1251 with `hook`. Without a hook the call goes to the
// engine object's procedure hook (ServerProcedure), whose result
// parameters go back; without that one too every allowed call answers the
// parameters as they came.
void RegisterProcedureHandler(TDataHandlers& handlers, TServerProcedureHook hook = {});

}  // namespace vedrix
