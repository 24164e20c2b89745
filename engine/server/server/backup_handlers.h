// The main server's backup handlers: back tables of a database up into a
// backup file (131), read a backup file's description and table list
// (132), and restore tables from one (133).
//
// The client names the backup file relative to the database's folder, or
// by an absolute name inside it, and it stays there: ".." parts that leave
// the folder, links that lead out of it and an absolute name outside it are
// refused with 11288, and so are table names that leave it. The in-memory
// database has no folder on disk, so it keeps no backup files. Progress
// and log lines go to the client only when the request asks for them.
#pragma once

#include "engine/server/server/data_handlers.h"

namespace vedrix {

void RegisterBackupHandlers(TDataHandlers& handlers);

}  // namespace vedrix
