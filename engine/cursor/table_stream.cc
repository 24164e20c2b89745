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
#include "engine/lib/text/collation.h"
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
  bool Physical = false;                     // a stored field no column shows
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
  TTableStream(*this).Save(DestBuffer, Mode, nullptr);
}

void TTableStream::Save(std::vector<std::uint8_t>& DestBuffer, std::uint8_t Mode, std::vector<std::int32_t>* Numbers,
                        std::vector<std::size_t>* Starts, bool CarryReadFields) {
  TLocalDataCursor& c = cursor_;
  if (c.FDataTable == nullptr) c.RaiseError(VEDRIX_SAVESTREAMERROR, {.Message = "Table is not open"});
  // The table fields carried besides a result's columns, each with its
  // physical position.
  std::vector<std::pair<const TFieldDefinition*, std::uint16_t>> carried;
  if (CarryReadFields && c.FResultSet) {
    std::vector<TFieldDefinition> columns;
    for (const auto& field : c.layout_.Definitions()) columns.push_back(*field);
    const std::vector<const TFieldDefinition*> stored = c.StoredFieldDefinitions();
    for (const std::uint16_t number : TCachedUpdates::CarriedFieldNumbers(columns, stored)) {
      for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i]->FieldNum == number) carried.emplace_back(stored[i], static_cast<std::uint16_t>(i + 1));
      }
    }
  }
  std::vector<std::uint8_t> out;
  TStreamWriter writer(out);
  writer.Bytes(c.FDataTable->EngineSettings().SignatureDigest.data(), kMD5DigestSize);
  writer.Fixed64(static_cast<std::uint64_t>(kStreamEngineVersion));
  writer.Fixed16(static_cast<std::uint16_t>(c.layout_.FieldCount() + carried.size()));
  auto write_definition = [&writer](const TFieldDefinition& field) {
    const std::string name = field.FieldName.substr(0, kMaxStreamFieldName);
    writer.Byte(field.DataType);
    writer.Fixed16(field.DataSize);
    writer.Byte(field.DataDecimals);
    writer.Byte(static_cast<std::uint8_t>(name.size()));
    writer.Bytes(name.data(), name.size());
  };
  for (std::uint16_t pos = 1; pos <= c.layout_.FieldCount(); ++pos) {
    write_definition(*c.layout_.GetFieldDefinitionByPos(pos));
  }
  for (const auto& [field, pos] : carried) write_definition(*field);

  std::vector<std::uint8_t> blob;
  // One field's value: a BLOB read whole through its position (physical
  // for a carried field).
  auto write_value = [&](const TFieldDefinition& field, std::uint16_t pos, bool physical, std::uint8_t* record,
                         bool blank, bool deleted) {
    if (field.DataType == dtBLOB) {
      // A deleted record's BLOBs are gone with it.
      if (blank || deleted) {
        writer.Byte(0);
        return;
      }
      const std::int32_t size = c.OpenBlob(pos, record, 1, physical);
      blob.resize(static_cast<std::size_t>(size));
      const std::int32_t got = size > 0 ? c.GetBlob(pos, record, 0, blob.data(), size, physical) : 0;
      c.FreeBlob(pos, record, physical);
      writer.Byte(1);
      writer.Int32(got);
      writer.Bytes(blob.data(), static_cast<std::size_t>(got));
      return;
    }
    writer.Byte(blank ? 0 : 1);
    if (!blank) writer.Bytes(record + field.Offset + 1, field.DataSize);
  };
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
    for (std::uint16_t pos = 1; pos <= c.layout_.FieldCount(); ++pos) {
      bool blank = true;
      c.layout_.GetField(pos, record, nullptr, blank);
      write_value(*c.layout_.GetFieldDefinitionByPos(pos), pos, false, record, blank, deleted);
    }
    for (const auto& [field, pos] : carried) {
      bool blank = true;
      c.layout_.GetPhysicalField(pos, record, nullptr, blank);
      write_value(*field, pos, true, record, blank, deleted);
    }
  };

  const std::uint16_t step = c.DataSession().ProgressPercent();
  TProgress progress(c, step);
  std::vector<std::uint8_t> record(c.layout_.RecordSize());
  if (Mode == kStreamChanges) {
    // Every record whose status is not 0, in physical order; the cursor's
    // own position, order and range stay as they are.
    TLocalDataCursor::TReadBracket bracket(c);
    const std::int32_t used = c.FDataTable->Headers().PhysicalRecordsUsed();
    for (std::int32_t n = 1; n <= used; ++n) {
      if (!c.ReadRecordInto(n, TReadDirection::Forward, record.data())) {
        c.RaiseError(VEDRIX_SAVESTREAMERROR, {.Message = "Record " + std::to_string(n) + " cannot be read"});
      }
      if (TRecordLayout::GetRecordStatus(record.data()) != kRecordLive) {
        c.layout_.CalculateExpressionFields(record.data());
        if (Starts != nullptr) Starts->push_back(out.size());
        write_record(record.data(), n, TRecordLayout::GetRecordNo(record.data()));
        if (Numbers != nullptr) Numbers->push_back(n);
      }
      progress.Report(n, used);
    }
    bracket.End();
  } else {
    const std::int32_t total = c.RecordCount();
    std::int32_t visited = 0;
    c.SetToBegin();
    while (c.GetNextRecord(record.data()) == 0) {
      const std::int32_t number = c.PhysicalRecordNumber();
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
  TTableStream(*this).Load(SourceBuffer, SourceBufferSize, Mode, nullptr);
}

// One load of a stream into the cursor's table: the header and field
// definitions read first, then record by record parsed whole and applied
// (appended, or in mode 2 applied as a change). Lives for one
// InternalLoadFromStream.
class TStreamLoad {
 public:
  TStreamLoad(TLocalDataCursor& Cursor, const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize,
              std::uint8_t Mode, const TStreamAppliedObserver& Applied, bool SkipUnknownFields)
      : cursor_(Cursor),
        layout_(Cursor.layout_),
        source_(SourceBuffer),
        source_size_(SourceBufferSize),
        mode_(Mode),
        applied_(Applied),
        skip_unknown_fields_(SkipUnknownFields),
        progress_(Cursor, Cursor.DataSession().ProgressPercent()) {}

  void Run();

 private:
  [[noreturn]] void Fail(const char* Message, const std::string& Field = {}) {
    cursor_.RaiseError(VEDRIX_LOADSTREAMERROR, {.FieldName = Field, .Message = Message});
  }
  // The signature, the writer's version and the field definitions.
  void ReadHeader(TStreamReader& Reader);
  void ReadFieldDefinitions(TStreamReader& Reader, std::int64_t Version, std::uint16_t FieldCount);
  // A cache's stored field of the stream field's name that no column
  // shows takes its values (the fields a result's fill carries).
  void TakeStoredField(TStreamField& Field);
  // Reads one whole record, every item bounded by the bytes left.
  void ParseRecord(TStreamReader& Reader, TStreamRecord& Record);
  // Puts the record's values into Image. With Blobs false the BLOB fields
  // are left alone; with ReplaceBlobs a null BLOB value empties the field's
  // BLOB (the image is a stored record).
  void FillValues(const TStreamRecord& Record, std::uint8_t* Image, bool Blobs, bool ReplaceBlobs);
  void FillValue(const TStreamField& Field, const TStreamRecord::TValue& Value, std::uint8_t* Image,
                 bool Blobs, bool ReplaceBlobs);
  // A record of mode 0 or 1 appended.
  void AppendStreamRecord(const TStreamRecord& Record);
  // A record the stream brings keeps its RecordID only when the ID is not
  // 0 and no record of the table holds it; otherwise it takes the next free
  // one, as an append does.
  void FreshID(std::uint8_t* Image);

  // One change of a mode-2 stream, put to CacheError when it fails; false
  // when the answer ends the load silently.
  bool ApplyChange(const TStreamRecord& Record, std::size_t Ordinal);
  // The change written once (an attempt); raises when it fails.
  void WriteChange(const TStreamRecord& Record, std::uint8_t Operation);
  // Puts a failed attempt to the cache-error callback and answers its
  // response; a retry keeps the values the handler left in HandlerValues.
  std::uint8_t AskCacheError(const TStreamRecord& Record, std::uint8_t Operation, const std::exception& Error,
                             bool Retrying);
  // Makes record N current for a change; 8708 when it is gone.
  void PositionForChange(std::int32_t Number);
  // 8708 when the stored record's hash is no longer the stream's.
  void CheckHash(const TStreamRecord& Record, const std::uint8_t* Stored);
  // The values the error handler left in the record before it asked for a
  // retry: a retry writes them in place of the stream's (BLOBs come from
  // the stream).
  void TakeHandlerValues(std::uint8_t* Target) const;

  TLocalDataCursor& cursor_;
  TRecordLayout& layout_;
  const std::uint8_t* source_;
  std::int32_t source_size_;
  std::uint8_t mode_;
  const TStreamAppliedObserver& applied_;
  bool skip_unknown_fields_;
  TProgress progress_;
  std::int64_t version_ = 0;
  std::vector<TStreamField> fields_;
  std::vector<std::uint8_t> image_;
  std::vector<std::uint8_t> convert_;
  std::unordered_set<std::int32_t> ids_in_use_;
  bool ids_read_ = false;
  std::vector<std::uint8_t> handler_values_;
};

void TStreamLoad::Run() {
  if (source_ == nullptr || source_size_ <= 0) {
    progress_.Finish();
    return;
  }
  if (cursor_.FDataTable == nullptr) Fail("Table is not open");
  if (mode_ > kStreamChanges) Fail("Invalid stream mode");
  TStreamReader reader(source_, static_cast<std::size_t>(source_size_));
  ReadHeader(reader);
  if (reader.AtEnd()) {
    progress_.Finish();
    return;
  }

  // Plain records keep the RecordIDs they bring.
  const bool saved_suppress_ids = cursor_.SuppressRecordIDs();
  if (mode_ == kStreamRecords) cursor_.SetSuppressRecordIDs(true);
  const TScopeExit keep_ids([this, saved_suppress_ids] { cursor_.SetSuppressRecordIDs(saved_suppress_ids); });
  const TRefreshOnExit refresh(cursor_, mode_ != kStreamRecords);

  image_.resize(layout_.RecordSize());
  TStreamRecord record;
  for (std::size_t ordinal = 0; !reader.AtEnd(); ++ordinal) {
    ParseRecord(reader, record);
    if (mode_ == kStreamChanges) {
      if (!ApplyChange(record, ordinal)) break;
    } else {
      AppendStreamRecord(record);
    }
    progress_.Report(static_cast<std::int64_t>(reader.Position()), source_size_);
  }
  progress_.Finish();
}

void TStreamLoad::ReadHeader(TStreamReader& Reader) {
  TMD5Digest signature{};
  if (!Reader.Has(kMD5DigestSize)) Fail("Invalid signature in stream data");
  std::memcpy(signature.data(), Reader.Take(kMD5DigestSize), kMD5DigestSize);
  if (!cursor_.FDataDirectory->Settings().IsAcceptedSignatureDigest(signature)) {
    Fail("Invalid signature in stream data");
  }
  if (!Reader.Has(8)) Fail("Invalid engine version number in stream data");
  version_ = static_cast<std::int64_t>(DecodeFixed64(Reader.Take(8)));
  if (!Reader.Has(2)) Fail("Invalid field count in stream data");
  const std::uint16_t field_count = DecodeFixed16(Reader.Take(2));
  if (field_count > kMaxStreamFields) Fail("Invalid field count in stream data");
  ReadFieldDefinitions(Reader, version_, field_count);
}

void TStreamLoad::ReadFieldDefinitions(TStreamReader& Reader, std::int64_t Version, std::uint16_t FieldCount) {
  const std::size_t size_width = Version < kStreamWideSizeVersion ? 1 : 2;
  fields_.assign(FieldCount, {});
  for (TStreamField& f : fields_) {
    if (!Reader.Has(1 + size_width + 1 + 1)) Fail("Invalid field definitions in stream data");
    f.DataType = static_cast<TEngineDataType>(*Reader.Take(1));
    f.DataSize = size_width == 1 ? *Reader.Take(1) : DecodeFixed16(Reader.Take(2));
    f.DataDecimals = *Reader.Take(1);
    const std::uint8_t name_length = *Reader.Take(1);
    if (name_length > kMaxStreamFieldName || !Reader.Has(name_length)) {
      Fail("Invalid field definitions in stream data");
    }
    const std::uint8_t* name = Reader.Take(name_length);
    f.Name.assign(reinterpret_cast<const char*>(name), name_length);
    if (skip_unknown_fields_ && !layout_.FieldExists(f.Name)) {
      TakeStoredField(f);
      continue;
    }
    f.Field = layout_.GetFieldDefinitionByName(f.Name);
    for (std::uint16_t pos = 1; pos <= layout_.FieldCount(); ++pos) {
      if (layout_.GetFieldDefinitionByPos(pos) == f.Field) f.Position = pos;
    }
    progress_.Report(static_cast<std::int64_t>(Reader.Position()), source_size_);
  }
}

void TStreamLoad::TakeStoredField(TStreamField& Field) {
  const std::vector<const TFieldDefinition*> stored = cursor_.StoredFieldDefinitions();
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const TFieldDefinition* field = stored[i];
    if (!SameNames(field->FieldName, Field.Name)) continue;
    for (const auto& column : layout_.Definitions()) {
      if (!column->ExpressionField && column->Offset == field->Offset) return;  // shown under another name
    }
    Field.Field = field;
    Field.Position = static_cast<std::int32_t>(i + 1);
    Field.Physical = true;
    return;
  }
}

void TStreamLoad::ParseRecord(TStreamReader& Reader, TStreamRecord& Record) {
  const bool has_hash = version_ >= kStreamHashVersion;
  if (mode_ != kStreamValues) {
    if (!Reader.Has(IdentitySize(has_hash))) Fail("Invalid record identity in stream data");
    Record.Number = DecodeInt32(Reader.Take(4));
    Record.RecordID = DecodeInt32(Reader.Take(4));
    Record.HasHash = has_hash;
    if (has_hash) std::memcpy(Record.Hash.data(), Reader.Take(kMD5DigestSize), kMD5DigestSize);
    Record.Status = *Reader.Take(1);
  }
  Record.Values.assign(fields_.size(), {});
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const TStreamField& f = fields_[i];
    TStreamRecord::TValue& value = Record.Values[i];
    if (!Reader.Has(1)) Fail("Invalid NULL byte in stream data", f.Name);
    value.HasValue = *Reader.Take(1) == 1;
    if (!value.HasValue) continue;
    if (f.DataType == dtBLOB) {
      if (f.Field != nullptr && f.Field->DataType != dtBLOB) Fail("Invalid data value in stream data", f.Name);
      if (!Reader.Has(4)) Fail("Invalid BLOB field size in stream data", f.Name);
      const std::int32_t length = DecodeInt32(Reader.Take(4));
      if (length < 0 || !Reader.Has(static_cast<std::size_t>(length))) {
        Fail("Invalid BLOB data value in stream data", f.Name);
      }
      value.Data = {Reader.Take(static_cast<std::size_t>(length)), static_cast<std::size_t>(length)};
      continue;
    }
    if ((f.Field != nullptr && f.Field->DataType == dtBLOB) || !Reader.Has(f.DataSize)) {
      Fail("Invalid data value in stream data", f.Name);
    }
    value.Data = {Reader.Take(f.DataSize), f.DataSize};
  }
}

void TStreamLoad::FillValues(const TStreamRecord& Record, std::uint8_t* Image, bool Blobs, bool ReplaceBlobs) {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const TStreamField& f = fields_[i];
    if (f.Field == nullptr || f.Field->ExpressionField || f.Position == 0) continue;
    FillValue(f, Record.Values[i], Image, Blobs, ReplaceBlobs);
  }
}

void TStreamLoad::FillValue(const TStreamField& f, const TStreamRecord::TValue& Value, std::uint8_t* Image,
                            bool Blobs, bool ReplaceBlobs) {
  const TFieldDefinition& field = *f.Field;
  const auto pos = static_cast<std::uint16_t>(f.Position);
  const bool physical = f.Physical;
  if (field.DataType == dtBLOB) {
    if (!Blobs || (!Value.HasValue && !ReplaceBlobs)) return;
    cursor_.OpenBlob(pos, Image, 2, physical);
    cursor_.TruncateBlob(pos, Image, 0, physical);
    if (Value.HasValue && !Value.Data.empty()) {
      cursor_.PutBlob(pos, Image, 0, Value.Data.data(), static_cast<std::int32_t>(Value.Data.size()), physical);
    }
    return;
  }
  auto put = [&](const void* value) {
    if (physical) {
      layout_.PutPhysicalField(pos, Image, value);
    } else {
      layout_.PutField(pos, Image, value);
    }
  };
  if (!Value.HasValue) {
    put(nullptr);
    return;
  }
  if (f.DataType == field.DataType && f.DataSize == field.DataSize) {
    // The stream holds the value in the field's own form and size
    // (PutField reads at most DataSize bytes).
    put(Value.Data.data());
  } else {
    // Room for either form of the value and a terminating zero.
    convert_.assign(std::max<std::size_t>({Value.Data.size(), field.DataSize, kConvertBufferSize}) + 1, 0);
    std::copy(Value.Data.begin(), Value.Data.end(), convert_.begin());
    if (!ConvertFieldValue(f.DataType, f.DataSize, f.DataDecimals, field.DataType, field.DataSize,
                           field.DataDecimals, convert_)) {
      Fail("Invalid data value in stream data", f.Name);
    }
    put(convert_.data());
  }
  // A value verify would call damaged (a timestamp out of range, a float
  // that is no number, a BCD value with bad digits) never enters the table.
  if (Image[field.Offset] != 0 && !StoredValueReadable(field, Image + field.Offset + 1)) {
    Fail("Invalid data value in stream data", f.Name);
  }
}

void TStreamLoad::AppendStreamRecord(const TStreamRecord& Record) {
  std::uint8_t* image = image_.data();
  try {
    cursor_.InitRecord(image);
    FillValues(Record, image, true, false);
    if (mode_ == kStreamValues) {
      cursor_.AppendRecord(image);
    } else {
      EncodeInt32(image + kRecordNumberOffset, Record.Number);
      EncodeInt32(image + kRecordIDOffset, Record.RecordID);
      FreshID(image);
      // The hash is that of the values as stored here (the stream's was
      // taken over the source's values, and may not match them). Only the
      // cache of cached updates, filled without the fields it lacks, keeps
      // the source's hash: its records stand for the source's, and applying
      // a change compares that hash with the source's.
      const bool keep_hash = skip_unknown_fields_ && Record.HasHash;
      if (keep_hash) std::memcpy(image + kRecordHashOffset, Record.Hash.data(), kMD5DigestSize);
      cursor_.AppendRecord(image,
                           TLocalDataCursor::TAppendOptions{.SetRecordHash = !keep_hash, .CopyRecordNo = true});
    }
  } catch (...) {
    cursor_.writer_.DropRecordBlobs(image);
    throw;
  }
  cursor_.writer_.DropRecordBlobs(image);
}

void TStreamLoad::FreshID(std::uint8_t* Image) {
  if (!ids_read_) {
    TLocalDataCursor::TReadBracket bracket(cursor_);
    std::vector<std::uint8_t> stored;
    for (std::int32_t n = 1; n <= cursor_.FDataTable->Headers().PhysicalRecordsUsed(); ++n) {
      cursor_.ReadStoredRecord(n, stored);
      ids_in_use_.insert(TRecordLayout::GetRecordID(stored.data()));
    }
    bracket.End();
    ids_read_ = true;
  }
  std::int32_t id = TRecordLayout::GetRecordID(Image);
  if (id == 0 || ids_in_use_.contains(id)) {
    id = cursor_.FDataTable->Headers().GetLastRecordID();
    do {
      id = id == std::numeric_limits<std::int32_t>::max() ? 1 : id + 1;
    } while (ids_in_use_.contains(id));
    EncodeInt32(Image + kRecordIDOffset, id);
  }
  ids_in_use_.insert(id);
}

bool TStreamLoad::ApplyChange(const TStreamRecord& Record, std::size_t Ordinal) {
  // Inserted and removed again: nothing to apply.
  if (Record.Number == 0 && Record.Status == kRecordDeleted) return true;
  const std::uint8_t operation = Record.Number == 0                  ? kCacheInsert
                                 : Record.Status == kRecordDeleted ? kCacheDelete
                                                                   : kCacheUpdate;
  handler_values_.clear();
  for (std::int32_t attempt = 0;; ++attempt) {
    try {
      WriteChange(Record, operation);
      cursor_.writer_.DropRecordBlobs(image_.data());
      if (applied_) {
        applied_(TStreamApplied{
            .Ordinal = Ordinal,
            .OperationType = operation,
            .Record = operation == kCacheDelete ? nullptr : image_.data()});
      }
      return true;
    } catch (const std::exception& e) {
      const std::uint8_t response = AskCacheError(Record, operation, e, attempt > 0);
      // A change retried this often without success fails as without an
      // answer: a handler that always answers retry cannot hold the load
      // forever.
      if (response == kCacheFail || (response == kCacheRetry && attempt + 1 >= kMaxCacheRetries)) throw;
      if (response == kCacheAbort) return false;
      if (response != kCacheRetry) return true;
    }
  }
}

void TStreamLoad::WriteChange(const TStreamRecord& Record, std::uint8_t Operation) {
  std::uint8_t* image = image_.data();
  if (Operation == kCacheInsert) {
    // A new record of the real table: new number and RecordID, and the hash
    // of what it holds now (the cache kept the hash it was inserted with
    // through later changes).
    cursor_.InitRecord(image);
    FillValues(Record, image, true, false);
    TakeHandlerValues(image);
    if (cursor_.SuppressRecordIDs()) FreshID(image);
    cursor_.AppendRecord(image);
  } else if (Operation == kCacheDelete) {
    PositionForChange(Record.Number);
    std::memcpy(image, cursor_.position_.Record().data(), layout_.RecordSize());
    CheckHash(Record, image);
    cursor_.DeleteRecord(image);
  } else {
    PositionForChange(Record.Number);
    // The stored record, locked; the fields the stream does not carry
    // (hidden ones) keep their values.
    cursor_.BeginEdit(image, true);
    // A modify that fails (a key violation) keeps the edit's record lock
    // for its caller to post again; here the edit ends with the failure,
    // and a retry starts a new one that locks the record again.
    try {
      CheckHash(Record, cursor_.writer_.EditImage().data());
      FillValues(Record, image, true, true);
      TakeHandlerValues(image);
      cursor_.ModifyRecord(image, true);
    } catch (...) {
      cursor_.CancelRecord();
      throw;
    }
  }
}

std::uint8_t TStreamLoad::AskCacheError(const TStreamRecord& Record, std::uint8_t Operation,
                                        const std::exception& Error, bool Retrying) {
  try {
    cursor_.writer_.DropRecordBlobs(image_.data());
  } catch (const std::exception&) {
  }
  // The callback sees the new values and the record as stored now.
  std::vector<std::uint8_t> values(layout_.RecordSize(), 0);
  std::vector<std::uint8_t> stored;
  try {
    cursor_.InitRecord(values.data());
    FillValues(Record, values.data(), false, false);
  } catch (const std::exception&) {
  }
  if (Operation != kCacheInsert) {
    try {
      TLocalDataCursor::TReadBracket bracket(cursor_);
      cursor_.ReadStoredRecord(Record.Number, stored);
      bracket.End();
    } catch (const std::exception&) {
      stored.clear();
    }
  }
  if (Retrying) TakeHandlerValues(values.data());
  std::uint8_t response = 0;
  cursor_.CacheError(Record.Number, values.data(), stored.empty() ? nullptr : stored.data(), Error, Operation,
                     Retrying, response);
  if (response == kCacheRetry) handler_values_ = std::move(values);
  return response;
}

void TStreamLoad::PositionForChange(std::int32_t Number) {
  try {
    cursor_.SetCurrentRecordForChange(Number);
  } catch (const EVEDRIXEngineError& e) {
    if (e.ErrorCode() == VEDRIX_NOCURRREC) cursor_.RaiseError(VEDRIX_KEYORRECDELETED);
    throw;
  }
}

void TStreamLoad::CheckHash(const TStreamRecord& Record, const std::uint8_t* Stored) {
  if (Record.HasHash && std::memcmp(Stored + kRecordHashOffset, Record.Hash.data(), kMD5DigestSize) != 0) {
    cursor_.RaiseError(VEDRIX_KEYORRECDELETED);
  }
}

void TStreamLoad::TakeHandlerValues(std::uint8_t* Target) const {
  if (handler_values_.empty()) return;
  for (const TStreamField& f : fields_) {
    if (f.Field == nullptr || f.Field->ExpressionField || f.Position == 0 || f.Field->DataType == dtBLOB) continue;
    const std::size_t at = f.Field->Offset;
    const std::size_t size = 1 + static_cast<std::size_t>(f.Field->DataSize);
    if (at + size > handler_values_.size()) continue;
    std::memcpy(Target + at, handler_values_.data() + at, size);
  }
}

std::vector<std::string> TTableStream::FieldNames(const std::vector<std::uint8_t>& Stream) {
  TStreamReader reader(Stream.data(), Stream.size());
  if (!reader.Has(kMD5DigestSize + 8 + 2)) return {};
  reader.Take(kMD5DigestSize);
  const auto version = static_cast<std::int64_t>(DecodeFixed64(reader.Take(8)));
  const std::uint16_t count = DecodeFixed16(reader.Take(2));
  const std::size_t size_width = version < kStreamWideSizeVersion ? 1 : 2;
  std::vector<std::string> names;
  for (std::uint16_t i = 0; i < count && i < kMaxStreamFields; ++i) {
    if (!reader.Has(1 + size_width + 1 + 1)) return {};
    reader.Take(1 + size_width + 1);
    const std::uint8_t length = *reader.Take(1);
    if (!reader.Has(length)) return {};
    const std::uint8_t* name = reader.Take(length);
    names.emplace_back(reinterpret_cast<const char*>(name), length);
  }
  return names;
}

void TTableStream::Load(const std::uint8_t* SourceBuffer, std::int32_t SourceBufferSize, std::uint8_t Mode,
                        const TStreamAppliedObserver& Applied, bool SkipUnknownFields) {
  TStreamLoad(cursor_, SourceBuffer, SourceBufferSize, Mode, Applied, SkipUnknownFields).Run();
}

// ---------------------------------------------------------------------------
// Positioning on another cursor's record

// Moves to the record current in Source, a local cursor on the same
// table; 8710 when it cannot be found under this cursor's index.
void TLocalDataCursor::SetToCursor(TCursorInterface& Source) {
  VEDRIX_CHECK_PARTS(kCheckRead);
  const auto* local = dynamic_cast<const TLocalDataCursor*>(&Source);
  if (local == nullptr) RaiseError(VEDRIX_RECNOTFOUND);
  const TLocalDataCursor& source = *local;
  // Only a cursor of the same table standing on a record has one to give.
  if (FDataTable == nullptr || source.FDataTable == nullptr ||
      source.FDataTable->Headers().RecordSize() != FDataTable->Headers().RecordSize() ||
      source.position_.Record().size() < static_cast<std::size_t>(FDataTable->Headers().RecordSize()) ||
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
