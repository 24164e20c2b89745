// The database server inside this process, for the component layer.
//
// The component layer (engine/components) is the client side: sessions,
// databases, tables, queries and an engine that works locally or as a
// client of a remote server. It links no server code. A program that runs
// the database server in its own process (engine type etServer) links this
// library as well and hands the engine instance the server's factory here;
// the engine then builds the server when it becomes active and frees it
// when it stops. Everything else (server events, log, administration)
// reaches the running server through the engine core's server interface.
#pragma once

namespace vedrix {

class TVEDRIXEngineInstance;

// From now on, activating `instance` with engine type etServer builds the
// database server and starts its admin and main listeners. Without this
// call such an activation raises "No database server is available to this
// engine". Call it before activating; it holds for the instance's life.
void UseInProcessServer(TVEDRIXEngineInstance& instance);

}  // namespace vedrix
