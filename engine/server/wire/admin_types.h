// The values the administration of a database server exchanges, the same
// on the server itself and through a remote session: the server settings,
// a scheduled event's schedule and a user's details. Rights travel as their
// 32-bit sets. The engine object's administration facade uses the same
// values, so they are declared with it in the engine core.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/core/server_admin.h"
#include "engine/lib/error_codes.h"
#include "engine/server/wire/wire_format.h"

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

}  // namespace vedrix
