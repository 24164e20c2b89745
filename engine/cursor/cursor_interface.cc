// The capability queries every cursor kind shares.
#include "engine/cursor/cursor_interface.h"

#include <string>

#include "engine/lib/error_codes.h"

namespace vedrix {

TCachedUpdatesCapability& TCursorInterface::RequireCachedUpdates() {
  TCachedUpdatesCapability* capability = CachedUpdatesCapability();
  if (capability == nullptr) {
    // The error's message item names the operation (ErrorMessage()).
    RaiseError(VEDRIX_REMOTEINVREQUEST,
               {.Message = IsRemote() ? "Cached updates is not supported on a cursor of a remote session yet"
                                      : "Cached updates is not supported on this cursor"});
  }
  return *capability;
}

TLocalFilesCapability& TCursorInterface::RequireLocalFiles(const char* Operation) {
  TLocalFilesCapability* capability = LocalFilesCapability();
  if (capability == nullptr) {
    RaiseError(VEDRIX_REMOTEINVREQUEST,
               {.Message = std::string(Operation) + " needs a cursor on this process's own table files"});
  }
  return *capability;
}

}  // namespace vedrix
