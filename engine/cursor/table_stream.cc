// The binary table stream: save the records a cursor shows (or a cache's
// changes) into a buffer, and load such a buffer into another cursor's
// table, appending, copying with record identities, or applying changes.
//
// A load parses each record completely, every length checked against the
// bytes left, before anything of it is applied; a stream that is damaged or
// cut short stops with 11312 at the first item that does not fit, and the
// records applied before it stay.
#include <algorithm>
#include <cstring>
#include <limits>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/refresh_on_exit.h"
#include "engine/cursor/stored_values.h"
#include "engine/cursor/table_stream.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/text/field_conversion.h"
#include "platform/string_utils.h"
#include "engine/lib/engine_error.h"

namespace vedrix {

namespace {

// Bytes of a record identity: number, RecordID, (hash,) status.
std::size_t IdentitySize(bool has_hash) { return 4 + 4 + (has_hash ? kMD5DigestSize : 0) + 1; }

using TStreamWriter = TByteAppender;

// Reads items off the stream; the caller asks Has first.
using TStreamReader = TByteReader;

// One field entry of the stream with the cursor field it goes into.
struct TStreamField {
  TEngineDataType DataType = dtUNKNOWN;
  std::uint16_t DataSize = 0;
  std::uint8_t DataDecimals = 0;
  std::string Name;
  std::int32_t Position = 0;                 // the cursor's field position
  const TFieldDefinition* Field = nullptr;   // the cursor's field
};

// One record as read from the stream; the values point into the stream.
struct TStreamRecord {
  std::int32_t Number = 0;
  std::int32_t RecordID = 0;
  bool HasHash = false;
  TMD5Digest Hash{};
  std::uint8_t Status = 0;
  struct TValue {
    bool HasValue = false;
    std::span<const std::uint8_t> Data;
  };
  std::vector<TValue> Values;  // one per stream field
};

// Reports progress by the session's step; 100 once at the end.
class TProgress {
 public:
  TProgress(TLocalDataCursor& cursor, std::uint16_t step) : cursor_(cursor), step_(step) {}
  void Report(std::int64_t done, std::int64_t total) {
    if (total <= 0) return;
    const auto percent = static_cast<std::int32_t>(std::min<std::int64_t>(done, total) * 100 / total);
    if (percent >= last_ + step_ && percent > 0) {
      cursor_.DoProgress(static_cast<std::uint16_t>(percent));
      last_ = percent;
    }
  }
  void Finish() {
    if (last_ != 100) cursor_.DoProgress(100);
  }

 private:
  TLocalDataCursor& cursor_;
  std::uint16_t step_;
  std::int32_t last_ = 0;
};

}  // namespace

// ---------------------------------------------------------------------------
// Save

// Writes the records the cursor shows (mode 0 values only, mode 1 with
// record number, RecordID, hash and status) or, in mode 2, every record of
// the table whose status is not 0, in physical order. DestBuffer is
// replaced by the stream.
void TLocalDataCursor::SaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode,
                                    [[maybe_unused]] bool SendProgress) {
  InternalSaveToStream(DestBuffer, Mode, nullptr);
}

// SaveToStream; in mode 2 Numbers receives the physical number of each
// record written, in stream order, and Starts (when given) where each
// record begins in the stream.
void TLocalDataCursor::InternalSaveToStream(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode,
                                            std::vector<std::int32_t>* Numbers,
                                            std::vector<std::size_t>* Starts) {
  if (FDataTable == nullptr) RaiseError(VEDRIX_SAVESTREAMERROR, {.Message = "Table is not open"});
  std::vector<std::uint8_t> out;
  TStreamWriter writer(out);
  writer.Bytes(FDataTable->EngineSettings().SignatureDigest.data(), kMD5DigestSize);
  writer.Fixed64(static_cast<std::uint64_t>(kStreamEngineVersion));
  writer.Fixed16(layout_.FieldCount());
  for (std::uint16_t pos = 1; pos <= layout_.FieldCount(); ++pos) {
    const TFieldDefinition& field = *layout_.GetFieldDefinitionByPos(pos);
    const std::string name = field.FieldName.substr(0, kMaxStreamFieldName);
    writer.Byte(field.DataType);
    writer.Fixed16(field.DataSize);
    writer.Byte(field.DataDecimals);
    writer.Byte(static_cast<std::uint8_t>(name.size()));
    writer.Bytes(name.data(), name.size());
  }

  std::vector<std::uint8_t> blob;
  // One record: identity (modes 1 and 2), then every field.
  auto write_record = [&](std::uint8_t* record, std::int32_t physical_number, std::int32_t number) {
    if (Mode != kStreamValues) {
      writer.Int32(number);
      writer.Int32(TRecordLayout::GetRecordID(record));
      writer.Bytes(record + kRecordHashOffset, kMD5DigestSize);
      writer.Byte(TRecordLayout::GetRecordStatus(record));
    }
    // BLOBs are opened through the record's own number.
    EncodeInt32(record + kRecordNumberOffset, physical_number);
    const bool deleted = TRecordLayout::GetRecordStatus(record) == kRecordDeleted;
    for (std::uint16_t pos = 1; pos <= layout_.FieldCount(); ++pos) {
      const TFieldDefinition& field = *layout_.GetFieldDefinitionByPos(pos);
      bool blank = true;
      layout_.GetField(pos, record, nullptr, blank);
      if (field.DataType == dtBLOB) {
        // A deleted record's BLOBs are gone with it.
        if (blank || deleted) {
          writer.Byte(0);
          continue;
        }
        const std::int32_t size = OpenBlob(pos, record, 1);
        blob.resize(static_cast<std::size_t>(size));
        const std::int32_t got = size > 0 ? GetBlob(pos, record, 0, blob.data(), size) : 0;
        FreeBlob(pos, record);
        writer.Byte(1);
        writer.Int32(got);
        writer.Bytes(blob.data(), static_cast<std::size_t>(got));
        continue;
      }
      writer.Byte(blank ? 0 : 1);
      if (!blank) writer.Bytes(record + field.Offset + 1, field.DataSize);
    }
  };

  const std::uint16_t step = DataSession().ProgressPercent();
  TProgress progress(*this, step);
  std::vector<std::uint8_t> record(layout_.RecordSize());
  if (Mode == kStreamChanges) {
    // Every record whose status is not 0, in physical order; the cursor's
    // own position, order and range stay as they are.
    TReadBracket bracket(*this);
    const std::int32_t used = FDataTable->PhysicalRecordsUsed();
    for (std::int32_t n = 1; n <= used; ++n) {
      if (!ReadRecordInto(n, TReadDirection::Forward, record.data())) {
        RaiseError(VEDRIX_SAVESTREAMERROR, {.Message = "Record " + std::to_string(n) + " cannot be read"});
      }
      if (TRecordLayout::GetRecordStatus(record.data()) != kRecordLive) {
        layout_.CalculateExpressionFields(record.data());
        if (Starts != nullptr) Starts->push_back(out.size());
        write_record(record.data(), n, TRecordLayout::GetRecordNo(record.data()));
        if (Numbers != nullptr) Numbers->push_back(n);
      }
      progress.Report(n, used);
    }
    bracket.End();
  } else {
    const std::int32_t total = RecordCount();
    std::int32_t visited = 0;
    SetToBegin();
    while (GetNextRecord(record.data()) == 0) {
      const std::int32_t number = PhysicalRecordNumber();
      write_record(record.data(), number, number);
      progress.Report(++visited, total);
    }
  }
  progress.Finish();
  DestBuffer = std::move(out);
}

// ---------------------------------------------------------------------------
// Load

// Mode 0 appends the records with new identities; mode 1 appends them
// keeping record number, RecordID and hash; mode 2 applies changes:
// number 0 inserts, status 1 deletes record N, anything else modifies it,
// each refused with 8708 when record N's hash is no longer the stream's,
// and every failure is put to CacheError. Errors of modes 0 and 1 pass to
// the caller; records applied before an error stay applied. An empty
// stream only reports progress 100.
void TLocalDataCursor::LoadFromStream(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize,
                                      std::uint8_t Mode, [[maybe_unused]] bool SendProgress,
                                      [[maybe_unused]] bool SendErrors) {
  VEDRIX_CHECK_PARTS(kCheckChange);
  InternalLoadFromStream(SourceBuffer, SourceBufferSize, Mode, nullptr);
}

// LoadFromStream; Applied hears of every mode-2 change that succeeded.
// With SkipUnknownFields stream fields the cursor lacks are read past
// (a cache has no hidden fields) instead of refused with 9985.
void TLocalDataCursor::InternalLoadFromStream(const std::uint8_t* SourceBuffer,
                                              std::int32_t SourceBufferSize, std::uint8_t Mode,
                                              const TStreamAppliedObserver& Applied,
                                              bool SkipUnknownFields) {
  TProgress progress(*this, DataSession().ProgressPercent());
  if (SourceBuffer == nullptr || SourceBufferSize <= 0) {
    progress.Finish();
    return;
  }
  if (FDataTable == nullptr) RaiseError(VEDRIX_LOADSTREAMERROR, {.Message = "Table is not open"});
  if (Mode > kStreamChanges) RaiseError(VEDRIX_LOADSTREAMERROR, {.Message = "Invalid stream mode"});
  auto fail = [this](const char* message, const std::string& field = {}) {
    RaiseError(VEDRIX_LOADSTREAMERROR, {.FieldName = field, .Message = message});
  };

  TStreamReader reader(SourceBuffer, static_cast<std::size_t>(SourceBufferSize));
  // Header.
  TMD5Digest signature{};
  if (!reader.Has(kMD5DigestSize)) fail("Invalid signature in stream data");
  std::memcpy(signature.data(), reader.Take(kMD5DigestSize), kMD5DigestSize);
  if (!FDataDirectory->Settings().IsAcceptedSignatureDigest(signature)) fail("Invalid signature in stream data");
  if (!reader.Has(8)) fail("Invalid engine version number in stream data");
  const auto version = static_cast<std::int64_t>(DecodeFixed64(reader.Take(8)));
  if (!reader.Has(2)) fail("Invalid field count in stream data");
  const std::uint16_t field_count = DecodeFixed16(reader.Take(2));
  if (field_count > kMaxStreamFields) fail("Invalid field count in stream data");

  const std::size_t size_width = version < kStreamWideSizeVersion ? 1 : 2;
  std::vector<TStreamField> fields(field_count);
  for (TStreamField& f : fields) {
    if (!reader.Has(1 + size_width + 1 + 1)) fail("Invalid field definitions in stream data");
    f.DataType = static_cast<TEngineDataType>(*reader.Take(1));
    f.DataSize = size_width == 1 ? *reader.Take(1) : DecodeFixed16(reader.Take(2));
    f.DataDecimals = *reader.Take(1);
    const std::uint8_t name_length = *reader.Take(1);
    if (name_length > kMaxStreamFieldName || !reader.Has(name_length)) {
      fail("Invalid field definitions in stream data");
    }
    const std::uint8_t* name = reader.Take(name_length);
    f.Name.assign(reinterpret_cast<const char*>(name), name_length);
    if (SkipUnknownFields && !layout_.FieldExists(f.Name)) continue;
    f.Field = layout_.GetFieldDefinitionByName(f.Name);
    for (std::uint16_t pos = 1; pos <= layout_.FieldCount(); ++pos) {
      if (layout_.GetFieldDefinitionByPos(pos) == f.Field) f.Position = pos;
    }
    progress.Report(static_cast<std::int64_t>(reader.Position()), SourceBufferSize);
  }
  if (reader.AtEnd()) {
    progress.Finish();
    return;
  }

  const bool has_hash = version >= kStreamHashVersion;
  // Reads one whole record, every item bounded by the bytes left.
  auto parse_record = [&](TStreamRecord& record) {
    if (Mode != kStreamValues) {
      if (!reader.Has(IdentitySize(has_hash))) fail("Invalid record identity in stream data");
      record.Number = DecodeInt32(reader.Take(4));
      record.RecordID = DecodeInt32(reader.Take(4));
      record.HasHash = has_hash;
      if (has_hash) std::memcpy(record.Hash.data(), reader.Take(kMD5DigestSize), kMD5DigestSize);
      record.Status = *reader.Take(1);
    }
    record.Values.assign(fields.size(), {});
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const TStreamField& f = fields[i];
      TStreamRecord::TValue& value = record.Values[i];
      if (!reader.Has(1)) fail("Invalid NULL byte in stream data", f.Name);
      value.HasValue = *reader.Take(1) == 1;
      if (!value.HasValue) continue;
      if (f.DataType == dtBLOB) {
        if (f.Field != nullptr && f.Field->DataType != dtBLOB) {
          fail("Invalid data value in stream data", f.Name);
        }
        if (!reader.Has(4)) fail("Invalid BLOB field size in stream data", f.Name);
        const std::int32_t length = DecodeInt32(reader.Take(4));
        if (length < 0 || !reader.Has(static_cast<std::size_t>(length))) {
          fail("Invalid BLOB data value in stream data", f.Name);
        }
        value.Data = {reader.Take(static_cast<std::size_t>(length)), static_cast<std::size_t>(length)};
        continue;
      }
      if ((f.Field != nullptr && f.Field->DataType == dtBLOB) || !reader.Has(f.DataSize)) {
        fail("Invalid data value in stream data", f.Name);
      }
      value.Data = {reader.Take(f.DataSize), f.DataSize};
    }
  };

  std::vector<std::uint8_t> convert;
  // Puts the record's values into Image. With Blobs false the BLOB fields
  // are left alone; with ReplaceBlobs a null BLOB value empties the field's
  // BLOB (the image is a stored record).
  auto fill_values = [&](const TStreamRecord& record, std::uint8_t* image, bool blobs,
                         bool replace_blobs) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const TStreamField& f = fields[i];
      if (f.Field == nullptr || f.Field->ExpressionField || f.Position == 0) continue;
      const TFieldDefinition& field = *f.Field;
      const TStreamRecord::TValue& value = record.Values[i];
      const auto pos = static_cast<std::uint16_t>(f.Position);
      if (field.DataType == dtBLOB) {
        if (!blobs || (!value.HasValue && !replace_blobs)) continue;
        OpenBlob(pos, image, 2);
        TruncateBlob(pos, image, 0);
        if (value.HasValue && !value.Data.empty()) {
          PutBlob(pos, image, 0, value.Data.data(), static_cast<std::int32_t>(value.Data.size()));
        }
        continue;
      }
      if (!value.HasValue) {
        layout_.PutField(pos, image, nullptr);
        continue;
      }
      if (f.DataType == field.DataType && f.DataSize == field.DataSize) {
        // The stream holds the value in the field's own form and size
        // (PutField reads at most DataSize bytes).
        layout_.PutField(pos, image, value.Data.data());
      } else {
        // Room for either form of the value and a terminating zero.
        convert.assign(std::max<std::size_t>({value.Data.size(), field.DataSize, kConvertBufferSize}) + 1, 0);
        std::copy(value.Data.begin(), value.Data.end(), convert.begin());
        if (!ConvertFieldValue(f.DataType, f.DataSize, f.DataDecimals, field.DataType, field.DataSize,
                               field.DataDecimals, convert)) {
          fail("Invalid data value in stream data", f.Name);
        }
        layout_.PutField(pos, image, convert.data());
      }
      // A value verify would call damaged (a timestamp out of range, a
      // float that is no number, a BCD value with bad digits) never enters
      // the table.
      if (image[field.Offset] != 0 && !StoredValueReadable(field, image + field.Offset + 1)) {
        fail("Invalid data value in stream data", f.Name);
      }
    }
  };

  // Plain records keep the RecordIDs they bring.
  const bool saved_suppress_ids = SuppressRecordIDs();
  if (Mode == kStreamRecords) SetSuppressRecordIDs(true);
  const TScopeExit keep_ids([this, saved_suppress_ids] { SetSuppressRecordIDs(saved_suppress_ids); });
  const TRefreshOnExit refresh(*this, Mode != kStreamRecords);

  std::vector<std::uint8_t> image(layout_.RecordSize());
  // Makes record N current for a change; 8708 when it is gone.
  auto position = [&](std::int32_t number) {
    try {
      SetCurrentRecordForChange(number);
    } catch (const EVEDRIXEngineError& e) {
      if (e.ErrorCode() == VEDRIX_NOCURRREC) RaiseError(VEDRIX_KEYORRECDELETED);
      throw;
    }
  };
  auto check_hash = [&](const TStreamRecord& record, const std::uint8_t* stored) {
    if (record.HasHash &&
        std::memcmp(stored + kRecordHashOffset, record.Hash.data(), kMD5DigestSize) != 0) {
      RaiseError(VEDRIX_KEYORRECDELETED);
    }
  };
  // A record the stream brings keeps its RecordID only when the ID is not
  // 0 and no record of the table holds it; otherwise it takes the next free
  // one, as an append does.
  std::unordered_set<std::int32_t> ids_in_use;
  bool ids_read = false;
  auto fresh_id = [&](std::uint8_t* image_bytes) {
    if (!ids_read) {
      TReadBracket bracket(*this);
      std::vector<std::uint8_t> stored;
      for (std::int32_t n = 1; n <= FDataTable->PhysicalRecordsUsed(); ++n) {
        ReadStoredRecord(n, stored);
        ids_in_use.insert(TRecordLayout::GetRecordID(stored.data()));
      }
      bracket.End();
      ids_read = true;
    }
    std::int32_t id = TRecordLayout::GetRecordID(image_bytes);
    if (id == 0 || ids_in_use.contains(id)) {
      id = FDataTable->GetLastRecordID();
      do {
        id = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
      } while (ids_in_use.contains(id));
      EncodeInt32(image_bytes + kRecordIDOffset, id);
    }
    ids_in_use.insert(id);
  };

  // One change of a mode-2 stream, put to CacheError when it fails; false
  // when the answer ends the load silently.
  auto apply_change = [&](const TStreamRecord& record, std::size_t ordinal) -> bool {
    // Inserted and removed again: nothing to apply.
    if (record.Number == 0 && record.Status == kRecordDeleted) return true;
    const std::uint8_t operation = record.Number == 0                  ? kCacheInsert
                                   : record.Status == kRecordDeleted ? kCacheDelete
                                                                     : kCacheUpdate;
    // The values the error handler left in the record before it asked for
    // a retry: a retry writes them in place of the stream's (BLOBs come
    // from the stream).
    std::vector<std::uint8_t> handler_values;
    const auto take_handler_values = [&](std::uint8_t* target) {
      if (handler_values.empty()) return;
      for (const TStreamField& f : fields) {
        if (f.Field == nullptr || f.Field->ExpressionField || f.Position == 0 || f.Field->DataType == dtBLOB) continue;
        const std::size_t at = f.Field->Offset;
        const std::size_t size = 1 + static_cast<std::size_t>(f.Field->DataSize);
        if (at + size > handler_values.size()) continue;
        std::memcpy(target + at, handler_values.data() + at, size);
      }
    };
    for (std::int32_t attempt = 0;; ++attempt) {
      const bool retrying = attempt > 0;
      try {
        if (operation == kCacheInsert) {
          // A new record of the real table: new number and RecordID, and the
          // hash of what it holds now (the cache kept the hash it was
          // inserted with through later changes).
          InitRecord(image.data());
          fill_values(record, image.data(), true, false);
          take_handler_values(image.data());
          if (SuppressRecordIDs()) fresh_id(image.data());
          AppendRecord(image.data());
        } else if (operation == kCacheDelete) {
          position(record.Number);
          std::memcpy(image.data(), position_.Record().data(), layout_.RecordSize());
          check_hash(record, image.data());
          DeleteRecord(image.data());
        } else {
          position(record.Number);
          // The stored record, locked; the fields the stream does not carry
          // (hidden ones) keep their values.
          BeginEdit(image.data(), true);
          // A modify that fails (a key violation) keeps the edit's record
          // lock for its caller to post again; here the edit ends with the
          // failure, and a retry starts a new one that locks the record
          // again.
          try {
            check_hash(record, writer_.EditImage().data());
            fill_values(record, image.data(), true, true);
            take_handler_values(image.data());
            ModifyRecord(image.data(), true);
          } catch (...) {
            CancelRecord();
            throw;
          }
        }
        DropRecordBlobs(image.data());
        if (Applied) {
          Applied(TStreamApplied{.Ordinal = ordinal,
                                 .OperationType = operation,
                                 .Record = operation == kCacheDelete ? nullptr : image.data()});
        }
        return true;
      } catch (const std::exception& e) {
        try {
          DropRecordBlobs(image.data());
        } catch (const std::exception&) {
        }
        // The callback sees the new values and the record as stored now.
        std::vector<std::uint8_t> values(layout_.RecordSize(), 0);
        std::vector<std::uint8_t> stored;
        try {
          InitRecord(values.data());
          fill_values(record, values.data(), false, false);
        } catch (const std::exception&) {
        }
        if (operation != kCacheInsert) {
          try {
            TReadBracket bracket(*this);
            ReadStoredRecord(record.Number, stored);
            bracket.End();
          } catch (const std::exception&) {
            stored.clear();
          }
        }
        if (retrying) take_handler_values(values.data());
        std::uint8_t response = 0;
        CacheError(record.Number, values.data(), stored.empty() ? nullptr : stored.data(), e,
                   operation, retrying, response);
        // A change retried this often without success fails as without an
        // answer: a handler that always answers retry cannot hold the load
        // forever.
        if (response == kCacheFail || (response == kCacheRetry && attempt + 1 >= kMaxCacheRetries)) throw;
        if (response == kCacheAbort) return false;
        if (response != kCacheRetry) return true;
        handler_values = values;
      }
    }
  };

  TStreamRecord record;
  std::size_t ordinal = 0;
  for (; !reader.AtEnd(); ++ordinal) {
    parse_record(record);
    if (Mode == kStreamChanges) {
      if (!apply_change(record, ordinal)) break;
    } else {
      try {
        InitRecord(image.data());
        fill_values(record, image.data(), true, false);
        if (Mode == kStreamValues) {
          AppendRecord(image.data());
        } else {
          EncodeInt32(image.data() + kRecordNumberOffset, record.Number);
          EncodeInt32(image.data() + kRecordIDOffset, record.RecordID);
          fresh_id(image.data());
          // The hash is that of the values as stored here (the stream's was
          // taken over the source's values, and may not match them). Only
          // the cache of cached updates, filled without the fields it lacks,
          // keeps the source's hash: its records stand for the source's,
          // and applying a change compares that hash with the source's.
          const bool keep_hash = SkipUnknownFields && record.HasHash;
          if (keep_hash) {
            std::memcpy(image.data() + kRecordHashOffset, record.Hash.data(), kMD5DigestSize);
          }
          AppendRecord(image.data(),
                       TAppendOptions{.SetRecordHash = !keep_hash, .CopyRecordNo = true});
        }
      } catch (...) {
        DropRecordBlobs(image.data());
        throw;
      }
      DropRecordBlobs(image.data());
    }
    progress.Report(static_cast<std::int64_t>(reader.Position()), SourceBufferSize);
  }
  progress.Finish();
}

// ---------------------------------------------------------------------------
// Positioning on another cursor's record

// Moves to the record current in SourceDataCursor, a cursor on the same
// table; 8710 when it cannot be found under this cursor's index.
void TLocalDataCursor::SetToDataCursor(TLocalDataCursor& SourceDataCursor) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  const TLocalDataCursor& source = SourceDataCursor;
  // Only a cursor of the same table standing on a record has one to give.
  if (FDataTable == nullptr || source.FDataTable == nullptr ||
      source.FDataTable->RecordSize() != FDataTable->RecordSize() ||
      source.position_.Record().size() < static_cast<std::size_t>(FDataTable->RecordSize()) ||
      source.position_.Number() <= 0 ||
      (source.FBOF && source.FEOF)) {
    RaiseError(VEDRIX_RECNOTFOUND);
  }
  InReadBracket([&] {
    const bool physical = IsPhysicalNavigation() || position_.Tree() == nullptr;
    std::vector<std::uint8_t> bookmark(static_cast<std::size_t>(BookmarkSize()), 0);
    if (physical) {
      EncodeInt32(bookmark.data(), source.position_.Number());
    } else {
      const std::vector<std::uint8_t> key = BuildKey(FIndexPos, source.position_.Record().data());
      std::copy_n(key.begin(), std::min(key.size(), bookmark.size()), bookmark.begin());
    }
    if (!SetToBookmarkIn(bookmark.data(), false)) RaiseError(VEDRIX_RECNOTFOUND);
    position_.RefreshCurrentRecord(0);
    const bool same = physical ? position_.Number() == source.position_.Number()
                               : position_.CompareCurrentRecordToKey(bookmark.data(), 0);
    if ((FBOF && FEOF) || !same) RaiseError(VEDRIX_RECNOTFOUND);
  });
}

}  // namespace vedrix
