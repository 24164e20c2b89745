// The capability queries every cursor kind shares.
#include "engine/cursor/cursor_interface.h"

#include <string>

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

// 11308 with the cursor's names; the message item names the operation
// (ErrorMessage()).
[[noreturn]] void RaiseRefused(const TCursorInterface& cursor, std::string message) {
  GetEngineBase().RaiseError(VEDRIX_REMOTEINVREQUEST, {.DatabaseName = cursor.ProperDataDirectoryName(),
                                                       .TableName = cursor.ProperTableName(),
                                                       .Message = std::move(message)});
}

}  // namespace

// The capability is asked for on each call and nothing is kept here, so the answer follows what
// the cursor reports at that moment.
TCachedUpdatesCapability& TCursorInterface::RequireCachedUpdates() {
  TCachedUpdatesCapability* capability = CachedUpdatesCapability();
  if (capability == nullptr) {
    // IsRemote() picks only the wording; both cases raise the same 11308.
    RaiseRefused(*this, IsRemote() ? "Cached updates is not supported on a cursor of a remote session yet"
                                   : "Cached updates is not supported on this cursor");
  }
  // RaiseRefused is [[noreturn]], so a null pointer cannot reach this dereference.
  return *capability;
}

void TCursorInterface::CheckRepairOptions(bool VerifyOnly, bool RecoverDeletedRecords) const {
  // Only a real repair that recovers records can be refused: VerifyOnly false with
  // RecoverDeletedRecords true asks the cursor, while true with true returns before asking.
  if (!RecoverDeletedRecords || VerifyOnly || CanRecoverDeletedRecords()) return;
  RaiseRefused(*this, "Recovering deleted records needs a cursor on this process's own table files");
}

TLocalFilesCapability& TCursorInterface::RequireLocalFiles(const char* Operation) {
  TLocalFilesCapability* capability = LocalFilesCapability();
  if (capability == nullptr) {
    // Operation starts the sentence, so "Backup" gives "Backup needs a cursor on...". It must not
    // be null, though it is read only when refusing.
    RaiseRefused(*this, std::string(Operation) + " needs a cursor on this process's own table files");
  }
  return *capability;
}

}  // namespace vedrix
