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
#include "engine/server/connection_thread.h"
#include "engine/server/wire_format.h"

namespace vedrix {

// Codes of the procedure and scheduled-event refusals.
inline constexpr TEngineErrorCode VEDRIX_REMOTEINVPROC = 11299;
inline constexpr TEngineErrorCode VEDRIX_REMOTENOPROC = 11300;
inline constexpr TEngineErrorCode VEDRIX_REMOTEDUPPROC = 11301;
inline constexpr TEngineErrorCode VEDRIX_REMOTEINVPROCUSER = 11302;
inline constexpr TEngineErrorCode VEDRIX_REMOTENOPROCUSER = 11303;
inline constexpr TEngineErrorCode VEDRIX_REMOTEDUPPROCUSER = 11304;
inline constexpr TEngineErrorCode VEDRIX_REMOTEINVEVENT = 11305;
inline constexpr TEngineErrorCode VEDRIX_REMOTENOEVENT = 11306;
inline constexpr TEngineErrorCode VEDRIX_REMOTEDUPEVENT = 11307;

// Limits of what an administrator may send.
inline constexpr std::size_t kMaxAdminNameLength = 255;   // user, database, procedure, event, pattern
inline constexpr std::size_t kMaxAdminTextLength = 4096;  // password, description, path, folder
inline constexpr std::int32_t kMaxAdminListCount = 1024;  // address patterns per list
// The client version from which the user requests carry the connection
// limit; older clients get the default limit.
inline constexpr TEngineVersion kConnectionLimitVersion = 40900;
inline constexpr std::uint16_t kDefaultUserConnections = 100;
// A connection time-out below this many seconds is raised to it.
inline constexpr std::uint16_t kMinConnectTimeout = 60;
// Connected admin sessions at one time.
inline constexpr std::int32_t kMaxAdminConnections = 8;

// Handles `request` when its code is an admin request; false otherwise.
bool HandleAdminRequest(TConnection& connection, TRequest& request);

}  // namespace vedrix
