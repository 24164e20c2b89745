// Cached updates of a remote cursor. The cache is the one a local cursor
// keeps: a local in-memory table of this table's structure (fields and
// indexes as the open described them) owns it and shows this cursor's
// columns (a result set's too), and its records come from
// the server as a mode 1 stream (real record numbers and hashes kept). The
// cache cursor applies its changes to this cursor one change per request
// (TLocalDataCursor::ApplyCachedUpdatesToCursor on a destination of another
// kind), so a change the server took is marked in the cache before the
// next one goes and a failed apply never sends it again.
#include <optional>
#include <string>
#include <vector>

#include "engine/core/index_file.h"
#include "engine/cursor/cursor_cached_updates.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/server/client/remote_cursor.h"
#include "engine/server/client/remote_table_requests.h"

namespace vedrix {

namespace {

// The binary stream's mode of whole records with their numbers and hashes.
constexpr std::uint8_t kStreamRecordsMode = 1;

}  // namespace

TCursorInterface* TRemoteDataCursor::GetCachedUpdatesCursor() {
  CheckOpen();
  if (!cached_) cached_ = std::make_unique<TCachedUpdates>();
  std::vector<std::uint8_t> first_fill;
  if (cached_->Cursor() == nullptr) {
    try {
      auto* image = new TLocalDataCursor(cached_->Directory(DataSession().DataEngine()));
      cached_->Adopt(image);
      std::vector<TFieldDefinition> fields;
      for (const TFieldDefinition* field : StoredFieldDefinitions()) fields.push_back(*field);
      // The first fill: it tells which fields the server carries besides
      // a result's columns.
      SaveCachedUpdatesSource(first_fill);
      // A result set's columns; a computed one that reads fields the
      // result does not show is computed from the values the fill carries
      // of them, or else held in a stored field of its own.
      std::vector<TFieldDefinition> columns;
      std::vector<std::optional<std::string>> holders;
      if (FResultSet) {
        for (const auto& field : layout_.Definitions()) columns.push_back(*field);
        holders = TCachedUpdates::AddResultColumnFields(
            fields, columns, StoredFieldDefinitions(),
            TCachedUpdates::CarriedFieldNumbers(columns, StoredFieldDefinitions(), first_fill));
      }
      // A result set's cache keeps the indexes over the fields it shows.
      const std::vector<std::uint16_t> shown = TCachedUpdates::ShownFieldNumbers(columns);
      auto kept_index = [&](const TIndexDefinition& index) {
        return !FResultSet || TCachedUpdates::IndexOverFields(index, shown);
      };
      TIndexSlots indexes{};
      std::uint8_t kept = 0;
      for (std::uint8_t slot = 0; slot <= IndexCount(); ++slot) {
        if (kept_index(GetIndexDefinition(slot))) indexes[kept++] = GetIndexDefinition(slot);
      }
      const std::uint8_t index_count = kept > 0 ? static_cast<std::uint8_t>(kept - 1) : 0;
      if (!GetIndexDefinition(kTextIndexSlot).IndexName.empty() && kept_index(GetIndexDefinition(kTextIndexSlot))) {
        indexes[kTextIndexSlot] = GetIndexDefinition(kTextIndexSlot);
      }
      TTableParams params;
      params.LocaleID = LocaleID();
      params.UserMajorVersion = UserMajorVersion();
      params.UserMinorVersion = UserMinorVersion();
      params.Description = Description();
      params.IndexPageSize = IndexPageSize();
      params.BlobBlockSize = BlobBlockSize();
      params.LastAutoIncID = LastAutoIncID();
      // A full-text index of the cache splits and skips words as the source's.
      if (indexes[kTextIndexSlot].KeyFields[0] != 0) TCachedUpdates::TakeTextRules(params, TextWordRules());
      // A name no other cache has: the handle is unique among live cursors.
      image->SetTableName("RemoteCachedUpdates" + std::to_string(Handle()));
      image->SetErrorTableName(ProperTableName());
      image->SetExclusive(true);
      image->CreateTable(params, fields, index_count, indexes, TCreateTableOptions{.ReplaceExisting = true});
      image->SetTemporary(true);
      image->OpenCursor();
      // The cache takes the order this cursor shows.
      if (!IsPhysicalNavigation()) image->SetIndexName(IndexDescription().IndexName);
      cache_cursor_ = image->GetCachedUpdatesCursor();
      // The cache shows this cursor's columns, not the table's fields.
      if (FResultSet) {
        cache_cursor_->SetFieldMapping(
            TCachedUpdates::ResultColumnMapping(columns, holders, cache_cursor_->StoredFieldDefinitions()));
      }
      cache_cursor_->SetCacheErrorCallback(cache_error_client_data_, cache_error_callback_);
    } catch (...) {
      CloseCachedUpdates();
      throw;
    }
  }
  if (first_fill.empty()) {
    PopulateCachedUpdates();
  } else {
    TCachedUpdates::Fill(*cached_->Cursor(), first_fill, LastAutoIncID());
  }
  return cache_cursor_;
}

void TRemoteDataCursor::PopulateCachedUpdates() {
  if (!cached_ || cached_->Cursor() == nullptr) return;
  std::vector<std::uint8_t> stream;
  SaveCachedUpdatesSource(stream);
  TCachedUpdates::Fill(*cached_->Cursor(), stream, LastAutoIncID());
}

void TRemoteDataCursor::SaveCachedUpdatesSource(std::vector<std::uint8_t>& DestBuffer) {
  TRemoteTableRequests requests = MaintenanceRequests();
  requests.SaveToStream(DestBuffer, kStreamRecordsMode, WantsProgress(false), true);
  TakeMaintenanceState(requests);
}

void TRemoteDataCursor::ApplyCachedUpdatesToCursor(TCursorInterface& /*DestCursor*/, bool /*SendErrors*/) {}

void TRemoteDataCursor::SetCacheErrorCallback(void* ClientData, TCacheErrorCallback CacheErrorCallback) {
  cache_error_client_data_ = CacheErrorCallback != nullptr ? ClientData : nullptr;
  cache_error_callback_ = CacheErrorCallback;
  // The cache cursor answers its failed changes through the same callback.
  if (cache_cursor_ != nullptr) cache_cursor_->SetCacheErrorCallback(cache_error_client_data_, cache_error_callback_);
}

void TRemoteDataCursor::CloseCachedUpdates() {
  cache_cursor_ = nullptr;
  if (cached_) cached_->Close();
}

}  // namespace vedrix
