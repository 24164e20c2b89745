// The values the administration of a database server exchanges, the same
// on the server itself and through a remote session: the server settings,
// a scheduled event's schedule and a user's details. Rights travel as their
// 32-bit sets. The engine object's administration facade uses the same
// values, so they are declared with it in the engine core.
#pragma once

#include "engine/core/server_admin.h"
