// Cached updates: a private in-memory copy of the records a cursor shows,
// edited without touching the real table and applied to it later in one
// pass, and the cursor's index-definition operations.
//
// The cache lives in a session of its own with the in-memory directory
// "Memory" (path "Temp"), so editing it takes no locks on the real table.
// Its table keeps, per record, the real record's number and hash; the
// record operations of a cache cursor (TCachedUpdates) mark inserted and
// changed records with status 3 and deleted ones with status 1. Applying
// writes every marked record through a mode-2 stream into the real table,
// where a hash that no longer matches reveals another user's change, and
// takes each change that succeeded out of the cache straight away.
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/btree/btree.h"
#include "engine/cursor/refresh_on_exit.h"
#include "engine/cursor/table_stream.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/text/collation.h"

namespace vedrix {

namespace {

bool IsPseudoFieldNumber(std::uint16_t number) { return number >= 65534; }

}  // namespace

// ---------------------------------------------------------------------------
// The cache

TLocalDataCursor* TLocalDataCursor::GetCachedUpdatesCursor() {
  if (FDataTable == nullptr) RaiseError(VEDRIX_NOCURRREC);
  if (cached_.Cursor() == nullptr) {
    try {
      auto* cache = new TLocalDataCursor(cached_.Directory(DataSession().DataEngine()));
      cached_.Adopt(cache);

      // The stored fields without hidden ones, numbered anew.
      std::vector<TFieldDefinition> fields;
      std::vector<std::uint16_t> source_numbers;
      for (const TFieldDefinition* field : StoredFieldDefinitions()) {
        if (field->Hidden || field->ExpressionField) continue;
        TFieldDefinition copy = *field;
        copy.FieldNum = static_cast<std::uint16_t>(fields.size() + 1);
        fields.push_back(copy);
        source_numbers.push_back(field->FieldNum);
      }
      auto cache_number = [&](std::uint16_t number) -> std::uint16_t {
        if (IsPseudoFieldNumber(number)) return number;
        if (number > FFieldCount) return 0;
        for (std::size_t i = 0; i < source_numbers.size(); ++i) {
          if (source_numbers[i] == number) return static_cast<std::uint16_t>(i + 1);
        }
        return 0;
      };
      // An index is kept when the cache has every one of its key fields.
      auto remap = [&](TIndexDefinition& index) {
        for (std::size_t k = 0; k < kMaxKeyFields && index.KeyFields[k] != 0; ++k) {
          index.KeyFields[k] = cache_number(index.KeyFields[k]);
          if (index.KeyFields[k] == 0) return false;
        }
        return true;
      };
      TIndexSlots indexes{};
      std::uint8_t kept = 0;
      for (std::uint8_t slot = 0; slot <= FDataTable->IndexCount(); ++slot) {
        TIndexDefinition index = FDataTable->GetIndexDefinition(slot);
        if (remap(index)) indexes[kept++] = index;
      }
      TIndexDefinition text = FDataTable->GetIndexDefinition(kTextIndexSlot);
      if (remap(text)) indexes[kTextIndexSlot] = text;
      const std::uint8_t index_count = kept > 0 ? static_cast<std::uint8_t>(kept - 1) : 0;

      TDataHeader header;
      GetDataHeader(header);
      TTableParams params;
      params.LocaleID = header.LocaleID;
      params.UserMajorVersion = header.UserMajorVersion;
      params.UserMinorVersion = header.UserMinorVersion;
      params.Description = header.Description;
      params.IndexPageSize = header.IndexPageSize;
      params.BlobBlockSize = header.BlobBlockSize;
      params.LastAutoIncID = header.LastAutoIncID;

      // A name no other cache has: the handle is unique among live cursors.
      cache->SetTableName("CachedUpdates" + std::to_string(Handle()));
      cache->SetErrorTableName(ProperTableName());
      cache->SetExclusive(true);
      cache->CreateTable(params, fields, index_count, indexes,
                         TCreateTableOptions{.ReplaceExisting = true});
      cache->SetTemporary(true);
      cache->OpenCursor();
      cache->SetSuppressTriggers(true);
      cache->cached_.SetMarksChanges(true);
      std::uint8_t position = kPhysicalOrder;
      if (!IsPhysicalNavigation()) {
        for (std::uint8_t slot = 0; slot <= cache->FDataTable->IndexCount(); ++slot) {
          if (SameNames(cache->FDataTable->GetIndexDefinition(slot).IndexName, FIndex.IndexName)) {
            position = slot;
            break;
          }
        }
      }
      cache->SetIndexPos(position);
      if (FResultSet) {
        std::vector<TFieldDefinition> logical;
        for (const auto& field : FFieldDefinitions) logical.push_back(*field);
        cache->SetFieldMapping(logical);
      }
    } catch (...) {
      CloseCacheSession();
      throw;
    }
  }
  PopulateCachedUpdates();
  return cached_.Cursor();
}

void TLocalDataCursor::PopulateCachedUpdates() {
  if (cached_.Cursor() == nullptr) return;
  TLocalDataCursor& cache = *cached_.Cursor();
  // Refilling writes plain records; the cache marks changes again after it.
  const TRefreshOnExit refresh(cache);
  const TScopeExit mark_again([&cache] { cache.cached_.SetMarksChanges(true); });
  cache.cached_.SetMarksChanges(false);
  std::vector<std::uint8_t> stream;
  SaveToStream(stream, kStreamRecords, false);
  cache.EmptyTable();
  // The cache leaves the hidden fields out.
  cache.InternalLoadFromStream(stream.data(), static_cast<std::int32_t>(stream.size()),
                               kStreamRecords, nullptr, true);
  cache.FDataTable->SetLastAutoIncID(FDataTable->GetLastAutoIncID());
  cache.FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true});
}

void TLocalDataCursor::ApplyCachedUpdatesToCursor(TCursorInterface& Destination,
                                                  [[maybe_unused]] bool SendErrors) {
  if (!CachedUpdates() || FDataTable == nullptr) return;
  // The cache hears of every change applied, which needs the destination's
  // own load loop: the cached cursor is one of this process (bad_cast
  // otherwise).
  TLocalDataCursor& DestCursor = dynamic_cast<TLocalDataCursor&>(Destination);
  std::vector<std::uint8_t> stream;
  std::vector<std::int32_t> numbers;
  InternalSaveToStream(stream, kStreamChanges, &numbers);
  const TRefreshOnExit refresh(*this);
  DestCursor.InternalLoadFromStream(
      stream.data(), static_cast<std::int32_t>(stream.size()), kStreamChanges,
      [this, &numbers](const TStreamApplied& applied) {
        if (applied.Ordinal < numbers.size()) MarkCachedChangeApplied(numbers[applied.Ordinal], applied);
      });
}

void TLocalDataCursor::MarkCachedChangeApplied(std::int32_t CacheNumber, const TStreamApplied& Applied) {
  std::vector<std::uint8_t> stored;
  ReadStoredRecord(CacheNumber, stored);
  std::vector<std::uint8_t> image = stored;
  if (Applied.Record == nullptr) {
    // The real record is gone: the cache's deleted record no longer names it.
    EncodeInt32(image.data() + kRecordNumberOffset, 0);
  } else {
    // The cache record now is the real record as it was written: an
    // insert tells the new record's number (a modify keeps the number the
    // cache holds).
    image[kRecordStatusOffset] = kRecordLive;
    if (Applied.OperationType == kCacheInsert) {
      std::memcpy(image.data() + kRecordNumberOffset, Applied.Record + kRecordNumberOffset, 4);
    }
    std::memcpy(image.data() + kRecordHashOffset, Applied.Record + kRecordHashOffset, kMD5DigestSize);
    // A key on the hash follows it.
    for (std::uint8_t pos = 0; pos <= FDataTable->IndexCount(); ++pos) {
      const std::vector<std::uint8_t> old_key = BuildKey(pos, stored.data());
      const std::vector<std::uint8_t> new_key = BuildKey(pos, image.data());
      if (old_key == new_key) continue;
      TIndexTree tree(*FDataTable, pos, this);
      tree.UpdateIndexKey(old_key.data(), new_key.data(), CacheNumber);
    }
  }
  TRecordPin slot;
  while (!FDataTable->GetRecord(this, CacheNumber, TReadRequest{}, slot)) RefreshIfChanged();
  std::memcpy(slot->Buffer(), image.data(), FDataTable->RecordSize());
  slot->SetIsDirty(true);
  slot.Release();
  FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
}

void TLocalDataCursor::SetCacheErrorCallback(void* ClientData, TCacheErrorCallback CacheErrorCallback) {
  cached_.SetErrorCallback(ClientData, CacheErrorCallback);
}

void TLocalDataCursor::CacheError(std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
                                  std::uint8_t* OldRecordBuffer, const std::exception& E,
                                  std::uint8_t OperationType, bool Retrying, std::uint8_t& Response) {
  const TScopeExit release([this, OldRecordBuffer] {
    if (OldRecordBuffer == nullptr || FDataTable == nullptr || !FDataTable->HasBlobFields()) return;
    try {
      DropRecordBlobs(OldRecordBuffer);
    } catch (...) {
    }
  });
  cached_.ReportError(RecordNumber, FRecordSize, RecordBuffer, OldRecordBuffer, E, OperationType, Retrying,
                      Response);
}

void TLocalDataCursor::CloseCacheSession() { cached_.Close(); }

// ---------------------------------------------------------------------------
// Index definitions

void TLocalDataCursor::ReloadIndexSlot(std::uint8_t CurIndexPos) {
  if (CurIndexPos != FIndexPos) return;
  // The description is loaded only on a change of position.
  FIndexPos = kNoIndexChosen;
  InternalSetIndexPos(CurIndexPos);
  RebuildTree();
  ForceRefresh();
}

void TLocalDataCursor::SetIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDINDEXNAME);
  FDataTable->SetIndexDefinition(CurIndexPos, Buffer);
  ReloadIndexSlot(CurIndexPos);
}

void TLocalDataCursor::UpdateIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDINDEXNAME);
  FDataTable->UpdateIndexDefinition(CurIndexPos, Buffer);
  ReloadIndexSlot(CurIndexPos);
}

bool TLocalDataCursor::IndexExists(const std::string& NewName) {
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDINDEXNAME);
  return FDataTable->IndexExists(NewName);
}

}  // namespace vedrix
