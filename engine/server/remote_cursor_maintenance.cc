// The remote cursor's table maintenance, streams and cached updates. The
// server's maintenance requests are not wired to this cursor yet: each
// operation raises 11308 with a message naming it, so that a caller learns
// at once that the operation did not run.
#include "engine/lib/error_codes.h"
#include "engine/server/remote_cursor.h"

namespace vedrix {

// Turns down table, index, stream and cached-update operations through one helper, which raises
// VEDRIX_REMOTEINVREQUEST with the remote location and the operation's name. The methods pass
// their own wording and do nothing else, so no request goes to the server from here. Some of them
// have a result type but no return statement, so the helper must never return normally. What must
// not be null, as a std::string is built from it.
void TRemoteDataCursor::MaintenanceNotAvailable(const char* What) const {
  // The error's message item names the operation (ErrorMessage()).
  RaiseError(VEDRIX_REMOTEINVREQUEST,
             {.RemoteName = transport_.GetRemoteLocation(),
              .Message = std::string(What) + " is not supported on a cursor of a remote session yet"});
}

// The parameters are unnamed because none is read: field definitions and index slots stay as the
// caller passed them. The caller sees "Creating a table is not supported on a cursor of a remote
// session yet".
void TRemoteDataCursor::CreateTable(const TTableParams&, std::span<TFieldDefinition>, std::uint8_t, TIndexSlots&,
                                    const TCreateTableOptions&) {
  MaintenanceNotAvailable("Creating a table");
}

void TRemoteDataCursor::DeleteTable() { MaintenanceNotAvailable("Deleting a table"); }

void TRemoteDataCursor::RenameTable(const std::string&) { MaintenanceNotAvailable("Renaming a table"); }

void TRemoteDataCursor::AlterTable(const TTableParams&, std::span<TFieldDefinition>, std::uint8_t, TIndexSlots&,
                                   const TAlterTableOptions&) {
  MaintenanceNotAvailable("Altering a table");
}

void TRemoteDataCursor::EmptyTable() { MaintenanceNotAvailable("Emptying a table"); }

// No count is ever returned; control leaves through the exception.
std::int32_t TRemoteDataCursor::OptimizeTable(const std::string&, bool, bool) {
  MaintenanceNotAvailable("Optimising a table");
}

void TRemoteDataCursor::CopyTable(const std::string&, const std::string&, bool, bool) {
  MaintenanceNotAvailable("Copying a table");
}

// The flags are not looked at, so one wording has to cover both verifying and repairing.
bool TRemoteDataCursor::RepairTable(bool, bool, bool, bool, bool, bool) {
  MaintenanceNotAvailable("Verifying or repairing a table");
}

void TRemoteDataCursor::UpgradeTable(bool, bool) { MaintenanceNotAvailable("Upgrading a table"); }

// Wrong file names or columns are not noticed here; they give the same error as good ones.
std::int32_t TRemoteDataCursor::ImportTable(const std::string&, char, std::uint16_t, const TFieldDefinition* const*,
                                            const std::string&, const std::string&, char, bool, bool) {
  MaintenanceNotAvailable("Importing into a table");
}

std::int32_t TRemoteDataCursor::ExportTable(const std::string&, char, std::uint16_t, const TFieldDefinition* const*,
                                            const std::string&, const std::string&, char, bool, bool) {
  MaintenanceNotAvailable("Exporting a table");
}

void TRemoteDataCursor::AddPrimaryIndex(TIndexDefinition, const TIndexBuildOptions&) {
  MaintenanceNotAvailable("Adding a primary index");
}

void TRemoteDataCursor::AddSecondaryIndex(TIndexDefinition, const TIndexBuildOptions&) {
  MaintenanceNotAvailable("Adding a secondary index");
}

void TRemoteDataCursor::DeleteIndex(const std::string&) { MaintenanceNotAvailable("Deleting an index"); }

// The caller's vector is neither cleared nor filled.
void TRemoteDataCursor::SaveToStream(std::vector<std::uint8_t>&, std::uint8_t, bool) {
  MaintenanceNotAvailable("Saving a table to a stream");
}

void TRemoteDataCursor::LoadFromStream(const std::uint8_t*, std::int32_t, std::uint8_t, bool, bool) {
  MaintenanceNotAvailable("Loading a table from a stream");
}

// The cached-update methods share one wording, so the message does not tell which of them was
// called.
TCursorInterface* TRemoteDataCursor::GetCachedUpdatesCursor() { MaintenanceNotAvailable("Cached updates"); }

void TRemoteDataCursor::PopulateCachedUpdates() { MaintenanceNotAvailable("Cached updates"); }

void TRemoteDataCursor::ApplyCachedUpdatesToCursor(TCursorInterface&, bool) {
  MaintenanceNotAvailable("Cached updates");
}

// Raises even for a null callback, so clearing one fails like setting one.
void TRemoteDataCursor::SetCacheErrorCallback(void*, TCacheErrorCallback) {
  MaintenanceNotAvailable("Cached updates");
}

}  // namespace vedrix
