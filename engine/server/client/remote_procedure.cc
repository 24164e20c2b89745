// The remote procedure call of the client.
#include "engine/server/client/remote_procedure.h"

#include "engine/lib/request_codes.h"
#include "engine/lib/scope_exit.h"
#include "engine/server/wire/procedure_messages.h"

namespace vedrix {

// The whole exchange runs under the session's request lock, and the parameter list is unpacked
// into a value of its own before the lock is released, so the result does not depend on the
// session's reply buffer afterwards.
TParameterList CallRemoteProcedure(TRemoteSession& session, const std::string& procedure_name,
                                   const TParameterList& parameters) {
  session.StartRemoteRequest();
  const TScopeExit end([&] { session.EndRemoteRequest(); });
  session.CheckForConnection(true);
  session.SetRequestCode(REQUEST_PROCEDURE);
  session.BeginPack();
  PackMessage(session.Request(), TProcedureRequest{procedure_name, parameters}, session.RemoteVersion());
  session.EndPack();
  session.SendReceive();
  // Must come before the unpacking: a refusal is raised here instead of being read as a parameter
  // list.
  session.CheckForException();
  return UnpackMessage<TProcedureReply>(session.Reply(), session.RemoteVersion()).Parameters;
}

}  // namespace vedrix
