// The client's call of a server procedure: request 1251 with the
// procedure's name and parameter list on a logged-in remote session; the
// reply is the parameter list as the procedure left it. The server's
// refusal (a procedure the user may not run, 11300) or the procedure's own
// error is raised; nothing is returned then.
#pragma once

#include <string>

#include "engine/server/client/client_transport.h"
#include "engine/server/wire/parameter_list.h"

namespace vedrix {

TParameterList CallRemoteProcedure(TRemoteSession& session, const std::string& procedure_name,
                                   const TParameterList& parameters);

}  // namespace vedrix
