// The requests only the admin listener serves: users, databases,
// procedures and their user rights, scheduled events, the server settings,
// the log, the main listener and the server sessions. The dispatcher calls
// HandleAdminRequest for a logged-in administrator's request once the
// session handlers have passed it by.
//
// Every handler checks what it reads before it acts: names and texts have a
// length limit, lists a count limit, fixed-size blocks their exact size; a
// request that breaks one gets the invalid-request reply (11308) and changes
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/lib/error_codes.h"
#include "engine/server/wire/admin_types.h"
#include "engine/server/server/connection_thread.h"
#include "engine/server/wire/wire_format.h"

namespace vedrix {

// Handles `request` when its code is an admin request; false otherwise.
bool HandleAdminRequest(TConnection& connection, TRequest& request);

}  // namespace vedrix
