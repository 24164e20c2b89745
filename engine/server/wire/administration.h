// IServerAdministration: every operation that administers a database
// server, with one meaning whether it acts on the server of this process
// (TServerAdministration) or goes to a server's admin listener through a
// remote session (TAdminClient). Failures raise the engine errors
// 11290-11307 with the object's name; the server's name (locally) or the
// server's location (remotely) is the remote name.
#pragma once

#include "engine/server/wire/admin_operations.h"

namespace vedrix {

class IServerAdministration {
 public:
  virtual ~IServerAdministration() = default;

  VEDRIX_ADMIN_OPERATIONS(VEDRIX_ADMIN_PURE_VIRTUAL)
};

}  // namespace vedrix
