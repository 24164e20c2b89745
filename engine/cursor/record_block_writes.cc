// Record changes by block: insert, change and delete of records named by
// bookmark, each reporting its outcome in the record's status byte instead
// of raising, so that one failing record does not end a block. The database
// server runs these for its clients.
//
// A record's status byte says 0 done; 1 not found (8708 in the
// record-number slot); 2 failed (the engine error code in the record-number
// slot). ParamRecordBuffer: per logical field in field order a has-value
// byte and DataSize bytes; a BLOB field takes 9 bytes: the has-value byte,
// its Int32 length and an Int32 the local call leaves unused. A BLOB's
// bytes come in BlobData, one entry per BLOB field in field order (the wire
// carries them as items of their own); a length other than its entry's
// size fails the record with 9998.
#include <cstring>

#include "engine/cursor/record_writer.h"

#include "engine/cursor/cursor_position.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {

namespace {

constexpr std::uint8_t kSlotDone = 0;
constexpr std::uint8_t kSlotGone = 1;
constexpr std::uint8_t kSlotFailed = 2;
// Parameter bytes of a BLOB field: has-value byte, length, unused Int32.
constexpr std::size_t kBlobParamSize = 9;

void MarkSlot(std::uint8_t* record, std::uint8_t status, std::int32_t code) {
  record[0] = status;
  EncodeInt32(record + 1, code);
}

}  // namespace

void TRecordWriter::ApplyParamRecord(const std::uint8_t* ParamRecordBuffer,
                                        std::span<const std::span<const std::uint8_t>> BlobData,
                                        std::uint8_t* RecordBuffer) {
  const std::uint8_t* param = ParamRecordBuffer;
  std::size_t blob_index = 0;
  for (std::uint16_t pos = 1; pos <= cursor_.Layout().FieldCount(); ++pos) {
    const TFieldDefinition& field = *cursor_.Layout().GetFieldDefinitionByPos(pos);
    const bool has_value = param[0] != 0;
    if (field.DataType == dtBLOB) {
      const std::int32_t length = DecodeInt32(param + 1);
      if (blob_index >= BlobData.size()) host_.RaiseChangeError(VEDRIX_INVALIDBLOBOFFSET);
      const std::span<const std::uint8_t> data = BlobData[blob_index++];
      if (has_value && (length < 0 || static_cast<std::size_t>(length) != data.size())) {
        host_.RaiseChangeError(VEDRIX_INVALIDBLOBOFFSET);
      }
      cursor_.OpenBlob(pos, RecordBuffer, 2);
      cursor_.TruncateBlob(pos, RecordBuffer, 0);
      if (has_value && length > 0) cursor_.PutBlob(pos, RecordBuffer, 0, data.data(), length);
      param += kBlobParamSize;
      continue;
    }
    cursor_.Layout().PutField(pos, RecordBuffer, has_value ? param + 1 : nullptr);
    param += 1 + field.DataSize;
  }
}

void TRecordWriter::BookmarkOf(const std::uint8_t* RecordBuffer, std::int32_t RecordNumber,
                                  std::uint8_t* BookmarkBuffer) const {
  if (cursor_.IsPhysicalNavigation() || position_.Tree() == nullptr) {
    EncodeInt32(BookmarkBuffer, RecordNumber);
    return;
  }
  const std::vector<std::uint8_t> key = cursor_.BuildKey(cursor_.IndexPos(), RecordBuffer);
  std::memcpy(BookmarkBuffer, key.data(), static_cast<std::size_t>(cursor_.BookmarkSize()));
}

void TRecordWriter::DropRecordBlobs(std::uint8_t* RecordBuffer) {
  for (std::uint16_t pos = 1; pos <= cursor_.Layout().FieldCount(); ++pos) {
    if (cursor_.Layout().GetFieldDefinitionByPos(pos)->DataType != dtBLOB) continue;
    while (cursor_.ValidBlobHandle(pos, RecordBuffer)) cursor_.FreeBlob(pos, RecordBuffer);
  }
}

void TRecordWriter::AddRecordBlock(std::int32_t& RecordsAdded, const std::uint8_t* ParamRecordBuffer,
                                      std::span<const std::span<const std::uint8_t>> BlobData,
                                      std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) {
  RecordsAdded = 0;
  try {
    ApplyParamRecord(ParamRecordBuffer, BlobData, RecordBuffer);
    cursor_.AppendRecord(RecordBuffer);
    host_.RefreshRangeAndFilterUpdate(TRecordLayout::GetRecordNo(RecordBuffer), RecordBuffer);
    cursor_.CancelAllBlobs(RecordBuffer);
    BookmarkOf(RecordBuffer, TRecordLayout::GetRecordNo(RecordBuffer), BookmarkBuffer);
    RecordBuffer[0] = kSlotDone;
    RecordsAdded = 1;
  } catch (const EVEDRIXEngineError& e) {
    cursor_.CancelRecord();
    try {
      DropRecordBlobs(RecordBuffer);
    } catch (const EVEDRIXEngineError&) {
    }
    MarkSlot(RecordBuffer, kSlotFailed, e.ErrorCode());
  }
}

void TRecordWriter::UpdateRecordBlock(std::int32_t& RecordsUpdated,
                                         const std::uint8_t* ParamRecordBuffer,
                                         std::span<const std::span<const std::uint8_t>> BlobData,
                                         std::uint8_t* RecordBuffer, std::uint8_t* BookmarkBuffer) {
  RecordsUpdated = 0;
  try {
    if (!cursor_.SetToBookmark(BookmarkBuffer, false, true)) {
      std::memset(RecordBuffer, 0, cursor_.Layout().RecordSize());
      MarkSlot(RecordBuffer, kSlotGone, VEDRIX_KEYORRECDELETED);
      return;
    }
    // The caller's copy: its hash must still be the stored record's.
    const std::vector<std::uint8_t> seen(RecordBuffer, RecordBuffer + cursor_.Layout().RecordSize());
    std::vector<std::uint8_t> current(cursor_.Layout().RecordSize());
    const std::uint16_t code = cursor_.GetCurrentRecord(current.data(), false);
    if (code != 0) {
      MarkSlot(RecordBuffer, kSlotFailed, code);
      return;
    }
    if (std::memcmp(seen.data() + kRecordHashOffset, current.data() + kRecordHashOffset,
                    kMD5DigestSize) != 0) {
      MarkSlot(RecordBuffer, kSlotGone, VEDRIX_KEYORRECDELETED);
      return;
    }
    cursor_.SetCurrentRecordForChange(cursor_.PhysicalRecordNumber());
    cursor_.BeginEdit(RecordBuffer, true);
    try {
      ApplyParamRecord(ParamRecordBuffer, BlobData, RecordBuffer);
    } catch (...) {
      cursor_.CancelRecord();
      throw;
    }
    cursor_.ModifyRecord(RecordBuffer, true);
    host_.RefreshRangeAndFilterUpdate(TRecordLayout::GetRecordNo(RecordBuffer), RecordBuffer);
    cursor_.CancelAllBlobs(RecordBuffer);
    BookmarkOf(RecordBuffer, TRecordLayout::GetRecordNo(RecordBuffer), BookmarkBuffer);
    RecordBuffer[0] = kSlotDone;
    RecordsUpdated = 1;
  } catch (const EVEDRIXEngineError& e) {
    try {
      DropRecordBlobs(RecordBuffer);
    } catch (const EVEDRIXEngineError&) {
    }
    MarkSlot(RecordBuffer, kSlotFailed, e.ErrorCode());
  }
}

void TRecordWriter::DeleteRecordBlock(std::int32_t NumRecords, std::int32_t& RecordsDeleted,
                                         std::uint8_t* RecordsBuffer, std::uint8_t* BookmarksBuffer) {
  RecordsDeleted = 0;
  const std::size_t record_size = cursor_.Layout().RecordSize();
  const auto bookmark_size = static_cast<std::size_t>(cursor_.BookmarkSize());
  for (std::int32_t slot = 0; slot < NumRecords; ++slot) {
    std::uint8_t* record = RecordsBuffer + static_cast<std::size_t>(slot) * record_size;
    const std::uint8_t* bookmark = BookmarksBuffer + static_cast<std::size_t>(slot) * bookmark_size;
    try {
      if (!cursor_.SetToBookmark(bookmark, false, true)) {
        std::memset(record, 0, record_size);
        MarkSlot(record, kSlotGone, VEDRIX_KEYORRECDELETED);
        continue;
      }
      cursor_.SetCurrentRecordForChange(cursor_.PhysicalRecordNumber());
      cursor_.DeleteRecord(record);
      host_.RefreshRangeAndFilterDelete(position_.Number());
      ++RecordsDeleted;
      record[0] = kSlotGone;
    } catch (const EVEDRIXEngineError& e) {
      MarkSlot(record, kSlotFailed, e.ErrorCode());
    }
  }
}

}  // namespace vedrix
