// The remote procedure call of the client.
#include "engine/server/client/remote_procedure.h"

#include "engine/lib/request_codes.h"
#include "engine/lib/scope_exit.h"

namespace vedrix {

TParameterList CallRemoteProcedure(TRemoteSession& session, const std::string& procedure_name,
                                   const TParameterList& parameters) {
  session.StartRemoteRequest();
  const TScopeExit end([&] { session.EndRemoteRequest(); });
  session.CheckForConnection(true);
  session.SetRequestCode(REQUEST_PROCEDURE);
  session.BeginPack();
  session.Request().PackString(procedure_name);
  parameters.Pack(session.Request());
  session.EndPack();
  session.SendReceive();
  session.CheckForException();
  return TParameterList::Unpack(session.Reply());
}

}  // namespace vedrix
