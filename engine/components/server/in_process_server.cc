// Hands the engine instance the factory of the database server.
#include "engine/components/server/in_process_server.h"

#include "engine/components/engine_instance.h"
#include "engine/server/server/server_administration.h"

namespace vedrix {

void UseInProcessServer(TVEDRIXEngineInstance& instance) { instance.SetServerFactory(&CreateDatabaseServer); }

}  // namespace vedrix
