// The capability queries every cursor kind shares.
#include "engine/cursor/cursor_interface.h"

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

}  // namespace vedrix
