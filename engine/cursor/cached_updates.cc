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
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/btree/btree.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/index_management.h"
#include "engine/cursor/refresh_on_exit.h"
#include "engine/cursor/table_stream.h"
#include "engine/expr/token.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/text/collation.h"

namespace vedrix {

namespace {

bool IsPseudoFieldNumber(std::uint16_t number) { return number >= 65534; }

const TFieldDefinition* FieldNamed(const std::vector<const TFieldDefinition*>& Fields, const std::string& Name) {
  for (const TFieldDefinition* field : Fields) {
    if (SameNames(field->FieldName, Name)) return field;
  }
  return nullptr;
}

// The table field a result column shows (a mapping names it by its origin;
// the table's own definitions by their number).
std::uint16_t SourceFieldNumber(const TFieldDefinition& Column) {
  return Column.OriginFieldNum != 0 ? Column.OriginFieldNum : Column.FieldNum;
}

// Whether every column the tree reads is one of Numbers.
bool ReadsOnly(const TExpToken* Token, const std::vector<std::uint16_t>& Numbers) {
  if (Token == nullptr) return true;
  if (Token->FTokenType == etFIELD && std::find(Numbers.begin(), Numbers.end(), Token->FFieldNumber) == Numbers.end()) {
    return false;
  }
  if (!ReadsOnly(Token->LeftExpToken(), Numbers) || !ReadsOnly(Token->RightExpToken(), Numbers)) return false;
  for (std::size_t i = 0; i < Token->ArgumentCount(); ++i) {
    if (!ReadsOnly(Token->GetArgumentExpToken(i), Numbers)) return false;
  }
  return true;
}

// Whether the tree reads the column of that number.
bool Reads(const TExpToken* Token, std::uint16_t Number) {
  if (Token == nullptr) return false;
  if (Token->FTokenType == etFIELD && Token->FFieldNumber == Number) return true;
  if (Reads(Token->LeftExpToken(), Number) || Reads(Token->RightExpToken(), Number)) return true;
  for (std::size_t i = 0; i < Token->ArgumentCount(); ++i) {
    if (Reads(Token->GetArgumentExpToken(i), Number)) return true;
  }
  return false;
}

// Copies the fields of From (a record of layout FromLayout) into the fields
// of the same name, type and size of To (a record of ToLayout); computed
// fields of either side only with Computed.
void CopyFieldsByName(TRecordLayout& FromLayout, const std::uint8_t* From, TRecordLayout& ToLayout, std::uint8_t* To,
                      bool Computed) {
  for (std::uint16_t pos = 1; pos <= FromLayout.FieldCount(); ++pos) {
    const TFieldDefinition& from = *FromLayout.GetFieldDefinitionByPos(pos);
    if (!ToLayout.FieldExists(from.FieldName)) continue;
    const TFieldDefinition& to = *ToLayout.GetFieldDefinitionByName(from.FieldName);
    if (!Computed && (from.ExpressionField || to.ExpressionField)) continue;
    if (from.DataType != to.DataType || from.DataSize != to.DataSize) continue;
    const std::size_t size = 1 + static_cast<std::size_t>(from.DataSize);
    if (from.Offset + size > FromLayout.RecordSize() || to.Offset + size > ToLayout.RecordSize()) continue;
    std::memcpy(To + to.Offset, From + from.Offset, size);
  }
}

}  // namespace

std::vector<std::uint16_t> TCachedUpdates::CarriedFieldNumbers(
    std::span<const TFieldDefinition> Columns, const std::vector<const TFieldDefinition*>& SourceFields) {
  const std::vector<std::uint16_t> shown = ShownFieldNumbers(Columns);
  std::vector<std::uint16_t> carried;
  for (const TFieldDefinition* field : SourceFields) {
    if (field->Hidden || field->ExpressionField) continue;
    if (std::find(shown.begin(), shown.end(), field->FieldNum) != shown.end()) continue;
    bool read = false;
    bool name_taken = false;
    for (const TFieldDefinition& column : Columns) {
      // A column of the same name would take the stream's value of it.
      name_taken = name_taken || SameNames(column.FieldName, field->FieldName);
      read = read || (column.ExpressionField && Reads(column.ExpressionTokens, field->FieldNum));
    }
    if (read && !name_taken) carried.push_back(field->FieldNum);
  }
  // The stream holds at most so many fields: beyond them nothing is carried.
  if (Columns.size() + carried.size() > kMaxStreamFields) carried.clear();
  return carried;
}

std::vector<std::uint16_t> TCachedUpdates::CarriedFieldNumbers(
    std::span<const TFieldDefinition> Columns, const std::vector<const TFieldDefinition*>& SourceFields,
    const std::vector<std::uint8_t>& Stream) {
  const std::vector<std::string> names = TTableStream::FieldNames(Stream);
  std::vector<std::uint16_t> carried;
  for (const std::uint16_t number : CarriedFieldNumbers(Columns, SourceFields)) {
    for (const TFieldDefinition* field : SourceFields) {
      if (field->FieldNum != number) continue;
      const bool in_stream = std::any_of(names.begin(), names.end(),
                                         [&](const std::string& name) { return SameNames(name, field->FieldName); });
      if (in_stream) carried.push_back(number);
    }
  }
  return carried;
}

std::vector<std::optional<std::string>> TCachedUpdates::AddResultColumnFields(
    std::vector<TFieldDefinition>& Fields, std::span<const TFieldDefinition> Columns,
    const std::vector<const TFieldDefinition*>& SourceFields, const std::vector<std::uint16_t>& Carried) {
  auto taken = [&Fields](const std::string& name) {
    for (const TFieldDefinition& field : Fields) {
      if (SameNames(field.FieldName, name)) return true;
    }
    return false;
  };
  // The table fields the result shows, and those its fill carries besides.
  // A computed column that reads only these is computed in the cache as
  // well (it follows an edit there), as long as the cache numbers the
  // fields as the source does (it leaves hidden fields out).
  std::vector<std::uint16_t> shown = ShownFieldNumbers(Columns);
  shown.insert(shown.end(), Carried.begin(), Carried.end());
  bool same_numbers = true;
  for (const TFieldDefinition* field : SourceFields) same_numbers = same_numbers && !field->Hidden;
  std::vector<std::optional<std::string>> holders;
  for (const TFieldDefinition& column : Columns) {
    if (!column.ExpressionField) {
      const std::uint16_t number = SourceFieldNumber(column);
      std::string name;
      for (const TFieldDefinition* field : SourceFields) {
        if (field->FieldNum == number) name = field->FieldName;
      }
      holders.emplace_back(name);
      continue;
    }
    if (same_numbers && ReadsOnly(column.ExpressionTokens, shown)) {
      holders.emplace_back(std::nullopt);
      continue;
    }
    TFieldDefinition held;
    held.DataType = column.DataType;
    held.SubType = column.SubType;
    held.Length = column.Length;
    held.Decimals = column.Decimals;
    held.FieldNum = static_cast<std::uint16_t>(Fields.size() + 1);
    std::string name = "Column" + std::to_string(column.FieldNum);
    for (int suffix = 1; taken(name); ++suffix) {
      name = "Column" + std::to_string(column.FieldNum) + "_" + std::to_string(suffix);
    }
    held.FieldName = name;
    Fields.push_back(held);
    holders.emplace_back(name);
  }
  return holders;
}

void TCachedUpdates::TakeTextRules(TTableParams& Params, TTextWordRules Rules) {
  Params.TextStopWords = std::move(Rules.StopWords);
  Params.TextSpaceChars = Rules.SpaceChars;
  Params.TextIncludeChars = Rules.IncludeChars;
}

std::vector<std::uint16_t> TCachedUpdates::ShownFieldNumbers(std::span<const TFieldDefinition> Columns) {
  std::vector<std::uint16_t> shown;
  for (const TFieldDefinition& column : Columns) {
    if (!column.ExpressionField) shown.push_back(SourceFieldNumber(column));
  }
  return shown;
}

bool TCachedUpdates::IndexOverFields(const TIndexDefinition& Index, const std::vector<std::uint16_t>& Numbers) {
  for (std::size_t k = 0; k < kMaxKeyFields && Index.KeyFields[k] != 0; ++k) {
    const std::uint16_t number = Index.KeyFields[k];
    if (IsPseudoFieldNumber(number)) continue;
    if (std::find(Numbers.begin(), Numbers.end(), number) == Numbers.end()) return false;
  }
  return true;
}

std::vector<TFieldDefinition> TCachedUpdates::ResultColumnMapping(
    std::span<const TFieldDefinition> Columns, const std::vector<std::optional<std::string>>& Holders,
    const std::vector<const TFieldDefinition*>& CacheFields) {
  std::vector<TFieldDefinition> mapping;
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    TFieldDefinition column = Columns[i];
    if (i < Holders.size() && !Holders[i]) {
      // Computed in the cache from the fields it holds.
      mapping.push_back(column);
      continue;
    }
    const TFieldDefinition* holder = i < Holders.size() ? FieldNamed(CacheFields, *Holders[i]) : nullptr;
    if (holder == nullptr) {
      // A column whose table field the cache does not have (a hidden one)
      // stays out of the cache's view.
      continue;
    }
    column.ExpressionField = false;
    column.ExpressionTokens = nullptr;
    column.DataType = holder->DataType;
    column.SubType = holder->SubType;
    column.Length = holder->Length;
    column.Decimals = holder->Decimals;
    column.DataSize = holder->DataSize;
    column.DataDecimals = holder->DataDecimals;
    column.Offset = holder->Offset;
    mapping.push_back(column);
  }
  return mapping;
}

// ---------------------------------------------------------------------------
// The cache

TLocalDataCursor* TLocalDataCursor::GetCachedUpdatesCursor() {
  VEDRIX_CHECK_PARTS(kCheckRead | kCheckCache);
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
      // A result set's columns; a computed one that reads fields the
      // result does not show is computed from the values the fill carries
      // of them, or else held in a stored field of its own. Its cache keeps
      // the indexes over the fields it shows.
      std::vector<TFieldDefinition> columns;
      std::vector<std::optional<std::string>> holders;
      std::vector<std::uint16_t> shown;
      if (FResultSet) {
        for (const auto& field : layout_.Definitions()) columns.push_back(*field);
        holders = TCachedUpdates::AddResultColumnFields(
            fields, columns, StoredFieldDefinitions(),
            TCachedUpdates::CarriedFieldNumbers(columns, StoredFieldDefinitions()));
        shown = TCachedUpdates::ShownFieldNumbers(columns);
      }
      auto cache_number = [&](std::uint16_t number) -> std::uint16_t {
        if (IsPseudoFieldNumber(number)) return number;
        if (FResultSet ? std::find(shown.begin(), shown.end(), number) == shown.end() : number > layout_.FieldCount()) {
          return 0;
        }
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
      for (std::uint8_t slot = 0; slot <= FDataTable->Headers().IndexCount(); ++slot) {
        TIndexDefinition index = FDataTable->Headers().GetIndexDefinition(slot);
        if (remap(index)) indexes[kept++] = index;
      }
      TIndexDefinition text = FDataTable->Headers().GetIndexDefinition(kTextIndexSlot);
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
      // A full-text index of the cache splits and skips words as the source's.
      if (indexes[kTextIndexSlot].KeyFields[0] != 0) TCachedUpdates::TakeTextRules(params, TextWordRules());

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
        for (std::uint8_t slot = 0; slot <= cache->FDataTable->Headers().IndexCount(); ++slot) {
          if (SameNames(cache->FDataTable->Headers().GetIndexDefinition(slot).IndexName, FIndex.IndexName)) {
            position = slot;
            break;
          }
        }
      }
      cache->SetIndexPos(position);
      if (FResultSet) {
        cache->SetFieldMapping(TCachedUpdates::ResultColumnMapping(columns, holders, cache->StoredFieldDefinitions()));
      }
    } catch (...) {
      cached_.Close();
      throw;
    }
  }
  PopulateCachedUpdates();
  return cached_.Cursor();
}

// Refills the cache table from this cursor (mode 1 stream): every change
// not yet applied is discarded.
void TLocalDataCursor::PopulateCachedUpdates() {
  if (cached_.Cursor() == nullptr) return;
  std::vector<std::uint8_t> stream;
  SaveCachedUpdatesSource(stream);
  TCachedUpdates::Fill(*this, stream, FDataTable->Headers().GetLastAutoIncID());
}

void TLocalDataCursor::SaveCachedUpdatesSource(std::vector<std::uint8_t>& DestBuffer) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  TTableStream(*this).Save(DestBuffer, kStreamRecords, nullptr, nullptr, true);
}

void TCachedUpdates::Fill(TLocalDataCursor& Owner, const std::vector<std::uint8_t>& Stream,
                          std::int32_t LastAutoIncID) {
  if (Owner.cached_.Cursor() == nullptr) return;
  TLocalDataCursor& cache = *Owner.cached_.Cursor();
  // Refilling writes plain records; the cache marks changes again after it.
  const TRefreshOnExit refresh(cache);
  const TScopeExit mark_again([&cache] { cache.cached_.SetMarksChanges(true); });
  cache.cached_.SetMarksChanges(false);
  cache.EmptyTable();
  // The cache leaves the hidden fields out.
  TTableStream(cache).Load(Stream.data(), static_cast<std::int32_t>(Stream.size()), kStreamRecords, nullptr,
                               true);
  cache.FDataTable->Headers().SetLastAutoIncID(LastAutoIncID);
  cache.FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true});
}

// Called on a cache cursor: writes its changes into DestCursor. Each
// change that succeeds is taken out of the cache at once (the cache record
// then matches the real one), so applying again after a failure resumes
// with the changes not yet applied. Nothing happens on other cursors.
void TLocalDataCursor::ApplyCachedUpdatesToCursor(TCursorInterface& Destination,
                                                  [[maybe_unused]] bool SendErrors) {
  if (!cached_.MarksChanges() || FDataTable == nullptr) return;
  // The cache hears of every change applied from the destination's own
  // load loop when that cursor is one of this process; any other cursor is
  // sent one change at a time.
  auto* local = dynamic_cast<TLocalDataCursor*>(&Destination);
  if (local == nullptr) {
    cached_.ApplyOneByOne(*this, Destination);
    return;
  }
  TLocalDataCursor& DestCursor = *local;
  std::vector<std::uint8_t> stream;
  std::vector<std::int32_t> numbers;
  TTableStream(*this).Save(stream, kStreamChanges, &numbers);
  const TRefreshOnExit refresh(*this);
  TTableStream(DestCursor).Load(
      stream.data(), static_cast<std::int32_t>(stream.size()), kStreamChanges,
      [this, &numbers](const TStreamApplied& applied) {
        if (applied.Ordinal < numbers.size()) cached_.MarkChangeApplied(*this, numbers[applied.Ordinal], applied);
      });
}

void TCachedUpdates::MarkChangeApplied(TLocalDataCursor& Cache, std::int32_t CacheNumber,
                                       const TStreamApplied& Applied) {
  std::vector<std::uint8_t> stored;
  Cache.ReadStoredRecord(CacheNumber, stored);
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
  }
  RewriteRecord(Cache, CacheNumber, image);
}

void TCachedUpdates::RewriteRecord(TLocalDataCursor& Cache, std::int32_t CacheNumber,
                                   const std::vector<std::uint8_t>& Image) {
  std::vector<std::uint8_t> stored;
  Cache.ReadStoredRecord(CacheNumber, stored);
  // Keys (one on the hash among them) follow the record.
  for (std::uint8_t pos = 0; pos <= Cache.FDataTable->Headers().IndexCount(); ++pos) {
    const std::vector<std::uint8_t> old_key = Cache.BuildKey(pos, stored.data());
    const std::vector<std::uint8_t> new_key = Cache.BuildKey(pos, Image.data());
    if (old_key == new_key) continue;
    TIndexTree tree(*Cache.FDataTable, pos, &Cache);
    tree.UpdateIndexKey(old_key.data(), new_key.data(), CacheNumber);
  }
  TRecordPin slot;
  while (!Cache.FDataTable->Blocks().GetRecord(&Cache, CacheNumber, TReadRequest{}, slot)) Cache.RefreshIfChanged();
  std::memcpy(slot->Buffer(), Image.data(), Cache.FDataTable->Headers().RecordSize());
  slot->SetIsDirty(true);
  slot.Release();
  Cache.FlushBuffers(TCursorFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
}

namespace {

// The mode-2 stream of the change at `index` alone: the header, then that
// record.
std::vector<std::uint8_t> OneChange(const std::vector<std::uint8_t>& stream, const std::vector<std::size_t>& starts,
                                    std::size_t index) {
  const std::size_t end = index + 1 < starts.size() ? starts[index + 1] : stream.size();
  std::vector<std::uint8_t> one(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(starts.front()));
  one.insert(one.end(), stream.begin() + static_cast<std::ptrdiff_t>(starts[index]),
             stream.begin() + static_cast<std::ptrdiff_t>(end));
  return one;
}

}  // namespace

// Applies the cache's changes to a cursor of another kind (a remote one):
// one change per load, so every change the destination took is known,
// marked in the cache at once, and never sent again after a later
// change fails. Failed changes go to the cache's error callback.
void TCachedUpdates::ApplyOneByOne(TLocalDataCursor& Cache, TCursorInterface& Destination) {
  std::vector<std::uint8_t> stream;
  std::vector<std::int32_t> numbers;
  std::vector<std::size_t> starts;
  TTableStream(Cache).Save(stream, kStreamChanges, &numbers, &starts);
  const TRefreshOnExit refresh(Cache);
  const bool same_layout = Destination.Layout().RecordSize() == Cache.layout_.RecordSize();
  std::vector<std::uint8_t> written(static_cast<std::size_t>(Destination.Layout().RecordSize()));

  // The destination's record an insert or update left current, when it
  // holds the values the change sent (its own auto-increment and BLOB
  // fields aside); nullptr when the destination stands elsewhere.
  auto written_record = [&](const std::vector<std::uint8_t>& sent, std::int32_t number) -> const std::uint8_t* {
    if (!same_layout || Destination.GetCurrentRecord(written.data()) != 0) return nullptr;
    const std::int32_t physical = Destination.PhysicalRecordNumber();
    if (physical <= 0 || (number != 0 && physical != number)) return nullptr;
    for (const TFieldDefinition* field : Cache.StoredFieldDefinitions()) {
      if (field->DataType == dtBLOB || field->SubType == stAUTOINC || field->ExpressionField) continue;
      const std::size_t size = 1 + static_cast<std::size_t>(field->DataSize);
      if (std::memcmp(written.data() + field->Offset, sent.data() + field->Offset, size) != 0) return nullptr;
    }
    EncodeInt32(written.data() + kRecordNumberOffset, physical);
    return written.data();
  };

  // An insert a filter or range of the destination hides: a cursor of its
  // own finds the record by the unique primary key the change sent, when
  // the table has one; nullptr when it cannot be named.
  auto hidden_insert = [&](const std::vector<std::uint8_t>& sent) -> const std::uint8_t* {
    const TIndexDefinition& primary = Cache.FDataTable->Headers().GetIndexDefinition(0);
    if (!same_layout || !primary.KeyUnique || primary.KeyFields[0] == 0) return nullptr;
    std::int32_t key_fields = 0;
    while (key_fields < static_cast<std::int32_t>(kMaxKeyFields) && primary.KeyFields[key_fields] != 0) ++key_fields;
    try {
      std::unique_ptr<TCursorInterface> probe = NewDataCursor(Destination.DataDirectory());
      probe->SetTableName(Destination.TableName());
      probe->OpenCursor();
      probe->SetIndexPos(0);
      if (!probe->Find(false, sent.data(), key_fields, false, 0, written.data())) return nullptr;
      EncodeInt32(written.data() + kRecordNumberOffset, probe->PhysicalRecordNumber());
      return written.data();
    } catch (const std::exception&) {
      return nullptr;
    }
  };

  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::int32_t cache_number = numbers[i];
    std::vector<std::uint8_t> stored;
    Cache.ReadStoredRecord(cache_number, stored);
    const std::int32_t real_number = TRecordLayout::GetRecordNo(stored.data());
    const bool deleted = TRecordLayout::GetRecordStatus(stored.data()) == kRecordDeleted;
    // Inserted and removed again: nothing to apply.
    if (real_number == 0 && deleted) continue;
    const std::uint8_t operation = real_number == 0 ? kCacheInsert : deleted ? kCacheDelete : kCacheUpdate;
    std::vector<std::uint8_t> one = OneChange(stream, starts, i);
    for (std::int32_t attempt = 0;; ++attempt) {
      try {
        Destination.LoadFromStream(one.data(), static_cast<std::int32_t>(one.size()), kStreamChanges, false,
                                   false);
      } catch (const std::exception& e) {
        // The handler sees the change's values in the destination's layout
        // (a result's columns lie elsewhere in the cache's records) and may
        // change them for a retry.
        std::vector<std::uint8_t> values(static_cast<std::size_t>(Destination.Layout().RecordSize()), 0);
        std::memcpy(values.data(), stored.data(), kRecordPrefixSize);
        std::vector<std::uint8_t> computed = stored;
        Cache.layout_.CalculateExpressionFields(computed.data());
        CopyFieldsByName(Cache.layout_, computed.data(), Destination.Layout(), values.data(), true);
        const std::vector<std::uint8_t> shown = values;
        // An update or delete also shows the record as the destination
        // stores it now, when it is still there.
        std::vector<std::uint8_t> now(static_cast<std::size_t>(Destination.Layout().RecordSize()));
        bool have_now = false;
        if (operation != kCacheInsert) {
          try {
            Destination.SetCurrentRecordForChange(real_number);
            have_now = Destination.GetCurrentRecord(now.data()) == 0;
          } catch (const std::exception&) {
            have_now = false;
          }
        }
        std::uint8_t response = kCacheFail;
        ReportError(real_number, Destination.Layout().RecordSize(), values.data(), have_now ? now.data() : nullptr, e,
                    operation, attempt > 0, response);
        if (response == kCacheFail || (response == kCacheRetry && attempt + 1 >= kMaxCacheRetries)) throw;
        if (response == kCacheAbort) return;
        if (response != kCacheRetry) break;  // skipped: the change stays in the cache
        if (operation != kCacheDelete && values != shown) {
          // The handler's values become the cached change, sent anew.
          std::vector<std::uint8_t> changed = stored;
          CopyFieldsByName(Destination.Layout(), values.data(), Cache.layout_, changed.data(), false);
          RewriteRecord(Cache, cache_number, changed);
          stored = changed;
          std::vector<std::uint8_t> again;
          std::vector<std::int32_t> again_numbers;
          std::vector<std::size_t> again_starts;
          TTableStream(Cache).Save(again, kStreamChanges, &again_numbers, &again_starts);
          for (std::size_t k = 0; k < again_numbers.size(); ++k) {
            if (again_numbers[k] == cache_number) one = OneChange(again, again_starts, k);
          }
        }
        continue;
      }
      // Applied: the cache record stands for the real one from now on.
      if (operation == kCacheDelete) {
        MarkChangeApplied(Cache, cache_number, TStreamApplied{.Ordinal = i, .OperationType = operation});
      } else if (const std::uint8_t* record = written_record(stored, real_number)) {
        MarkChangeApplied(Cache, cache_number,
                                TStreamApplied{.Ordinal = i, .OperationType = operation, .Record = record});
      } else if (const std::uint8_t* found = operation == kCacheInsert ? hidden_insert(stored) : nullptr) {
        MarkChangeApplied(Cache, cache_number,
                                TStreamApplied{.Ordinal = i, .OperationType = operation, .Record = found});
      } else {
        // The record written is not the one the destination stands on (a
        // filter or range hides it) and no key names it: the cache drops
        // its copy rather than send it a second time later.
        std::vector<std::uint8_t> image = stored;
        image[kRecordStatusOffset] = kRecordDeleted;
        EncodeInt32(image.data() + kRecordNumberOffset, 0);
        RewriteRecord(Cache, cache_number, image);
      }
      break;
    }
  }
}

void TLocalDataCursor::SetCacheErrorCallback(void* ClientData, TCacheErrorCallback CacheErrorCallback) {
  VEDRIX_CHECK_PARTS(kCheckCache);
  cached_.SetErrorCallback(ClientData, CacheErrorCallback);
}

// Response := 0, then the callback's answer (0 fail, 1 abort, 2 retry,
// 3 or more skip); afterwards the BLOB handles OldRecordBuffer holds are
// released.
void TLocalDataCursor::CacheError(std::int32_t RecordNumber, std::uint8_t* RecordBuffer,
                                  std::uint8_t* OldRecordBuffer, const std::exception& E,
                                  std::uint8_t OperationType, bool Retrying, std::uint8_t& Response) {
  const TScopeExit release([this, OldRecordBuffer] {
    if (OldRecordBuffer == nullptr || FDataTable == nullptr || !FDataTable->HasBlobFields()) return;
    try {
      writer_.DropRecordBlobs(OldRecordBuffer);
    } catch (...) {
    }
  });
  cached_.ReportError(RecordNumber, layout_.RecordSize(), RecordBuffer, OldRecordBuffer, E, OperationType, Retrying,
                      Response);
}

// ---------------------------------------------------------------------------
// Index definitions

// Index definitions of the open table: slot CurIndexPos is set (all key
// attributes, the index emptied) or updated (name and key fields only);
// the cursor reloads its index description when it is the current one.
void TLocalDataCursor::SetIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDINDEXNAME);
  FDataTable->Headers().SetIndexDefinition(CurIndexPos, Buffer);
  TIndexManagement(*this).ReloadIndexSlot(CurIndexPos);
}

void TLocalDataCursor::UpdateIndexDefinition(std::uint8_t CurIndexPos, const TIndexDefinition& Buffer) {
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDINDEXNAME);
  FDataTable->Headers().UpdateIndexDefinition(CurIndexPos, Buffer);
  TIndexManagement(*this).ReloadIndexSlot(CurIndexPos);
}

// Whether slot 0..IndexCount has that name (ignoring case; the primary
// index's name is empty).
bool TLocalDataCursor::IndexExists(const std::string& NewName) {
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDINDEXNAME);
  return FDataTable->Headers().IndexExists(NewName);
}

}  // namespace vedrix
