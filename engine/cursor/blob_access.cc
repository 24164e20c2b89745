// BLOB access through a local cursor: opening a BLOB field's value into a
// buffer of the cursor, reading and changing it there, and freeing it. The
// steps that reach the table (slots, handles, reading chains, a record
// change's writes into them) are TBlobChains' (blob_chains.h).
//
// While a BLOB is open its field's block-number slot holds the negated
// handle of the cursor's TBlobBuffer. Handles are IDs of the handle table,
// looked up among the cursor's own buffers, so a handle of another cursor or
// a stale one is refused, never followed.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "engine/core/data_session.h"
#include "engine/cursor/blob_chains.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

constexpr auto SlotBlock = &TBlobChains::SlotBlock;
constexpr auto SlotSignature = &TBlobChains::SlotSignature;
constexpr auto SetSlot = &TBlobChains::SetSlot;

}  // namespace

// ---------------------------------------------------------------------------
// Slots and handles

bool TLocalDataCursor::ValidBlobHandle(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                       bool UsePhysicalFields) {
  const TBlobChains::TSlot slot = TBlobChains(*this).Slot(FieldNum, UsePhysicalFields);
  return blobs_.FindBySlot(SlotBlock(RecordBuffer, slot.Offset)) != nullptr;
}

// ---------------------------------------------------------------------------
// Open, read, write, free

// Opens the BLOB of the field (a second open of the same buffer counts one
// more use) and answers its size. 9998 for a negated handle that is none
// of this cursor's, 9494 at 128 open BLOBs, 8963 for a damaged chain,
// 8711 for a chain shorter than its length, 8708 when the record changed.
std::int32_t TLocalDataCursor::OpenBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer,
                                        std::uint8_t Mode, bool UsePhysicalFields, bool SystemBlob) {
  VEDRIX_CHECK_PARTS(kCheckBlobs);
  const TBlobChains::TSlot slot = TBlobChains(*this).Slot(FieldNum, UsePhysicalFields);
  if (Mode < 1 || Mode > 3) RaiseError(VEDRIX_INVALIDBLOBHANDLE);
  const std::int32_t value = SlotBlock(RecordBuffer, slot.Offset);
  if (value < 0) {
    TBlobBuffer* found = blobs_.FindBySlot(value);
    if (found == nullptr) RaiseError(VEDRIX_INVALIDBLOBOFFSET);
    TBlobBuffer& open = *found;
    if (Mode == 2 && open.EngineAllocated() && !SystemBlob) {
      open.SetEngineAllocated(false);  // the caller takes the engine's use over
    } else {
      open.IncUseCount();
    }
    return open.Size();
  }
  if (blobs_.Full()) RaiseError(VEDRIX_OPENBLOBLIMIT);

  auto buffer = std::make_unique<TBlobBuffer>(this, kNoHandle);
  buffer->SetFieldDefinition(slot.Field);
  buffer->SetBlockNumber(value);
  buffer->SetRecordNumber(TRecordLayout::GetRecordNo(RecordBuffer));
  buffer->SetOpenMode(Mode);
  buffer->SetEngineAllocated(SystemBlob);
  buffer->SetSignature(SlotSignature(RecordBuffer, slot.Offset));
  // A null field has no value, whatever its chain still holds.
  if (RecordBuffer[slot.Offset] != 0 && value != 0) {
    // An edit buffer carries no record number: its record is the one the
    // cursor stands on now, before the read below may move it.
    std::int32_t number = TRecordLayout::GetRecordNo(RecordBuffer);
    if (number == 0 && HasCurrentRecordForChange()) number = position_.Number();
    TReadBracket bracket(*this, TReadBracket::TPlainRead{});
    if (!TBlobChains(*this).Read(*buffer)) {
      // The record may have changed since the caller read it: take the
      // stored record's chain when it is still the same record.
      if (number < 1 || number > FDataTable->Headers().PhysicalRecordsUsed()) RaiseError(VEDRIX_MEMOCORRUPT);
      std::vector<std::uint8_t> stored;
      ReadStoredRecord(number, stored);
      if (TRecordLayout::GetRecordStatus(stored.data()) == kRecordDeleted ||
          TRecordLayout::GetRecordID(stored.data()) != TRecordLayout::GetRecordID(RecordBuffer)) {
        RaiseError(VEDRIX_KEYORRECDELETED);
      }
      const TBlobChains::TSlot stored_slot = TBlobChains(*this).Slot(FieldNum, true);
      const std::int32_t block = SlotBlock(stored.data(), stored_slot.Offset);
      const std::int32_t signature = SlotSignature(stored.data(), stored_slot.Offset);
      SetSlot(RecordBuffer, slot.Offset, block, signature);
      buffer->SetBlockNumber(block);
      buffer->SetSignature(signature);
      if (!TBlobChains(*this).Read(*buffer)) RaiseError(VEDRIX_MEMOCORRUPT);
    }
    bracket.End();
  }
  buffer->SetIsDirty(false);
  buffer->IncUseCount();
  const TBlobBuffer& added = blobs_.Add(std::move(buffer));
  TBlobChains::WriteHandle(RecordBuffer, slot, added);
  return added.Size();
}

// Copies up to ReadBytes from Offset; answers the bytes copied (0 at or
// beyond the end). 10030 for a field that holds no open BLOB.
std::int32_t TLocalDataCursor::GetBlob(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                       std::int32_t Offset, void* Buffer, std::int32_t ReadBytes,
                                       bool UsePhysicalFields) {
  const TBlobChains chains(*this);
  const TBlobChains::TSlot slot = chains.Slot(FieldNum, UsePhysicalFields);
  const TBlobBuffer& blob = chains.CheckHandle(RecordBuffer, slot);
  if (Offset < 0 || ReadBytes <= 0 || Offset >= blob.Size()) return 0;
  const std::int32_t count = std::min(ReadBytes, blob.Size() - Offset);
  std::memcpy(Buffer, blob.Buffer() + Offset, static_cast<std::size_t>(count));
  return count;
}

// Mode 2 only (otherwise nothing): writes WriteBytes at Offset, growing
// the value; the field is null when the size is 0.
void TLocalDataCursor::PutBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer,
                               std::int32_t Offset, const void* Buffer, std::int32_t WriteBytes,
                               bool UsePhysicalFields) {
  VEDRIX_CHECK_PARTS(kCheckBlobs);
  const TBlobChains chains(*this);
  const TBlobChains::TSlot slot = chains.Slot(FieldNum, UsePhysicalFields);
  TBlobBuffer& blob = chains.CheckHandle(RecordBuffer, slot);
  if (blob.OpenMode() != 2) return;
  if (Offset < 0 || WriteBytes < 0 ||
      static_cast<std::int64_t>(Offset) + WriteBytes > std::numeric_limits<std::int32_t>::max()) {
    RaiseError(VEDRIX_INVALIDBLOBOFFSET);
  }
  blob.SetIsDirty(true);
  if (Offset + WriteBytes > blob.Size()) blob.SetSize(Offset + WriteBytes);
  if (WriteBytes > 0) std::memcpy(blob.Buffer() + Offset, Buffer, static_cast<std::size_t>(WriteBytes));
  TBlobChains::WriteHandle(RecordBuffer, slot, blob);
}

void TLocalDataCursor::TruncateBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer,
                                    std::int32_t NewBytes, bool UsePhysicalFields) {
  VEDRIX_CHECK_PARTS(kCheckBlobs);
  const TBlobChains chains(*this);
  const TBlobChains::TSlot slot = chains.Slot(FieldNum, UsePhysicalFields);
  TBlobBuffer& blob = chains.CheckHandle(RecordBuffer, slot);
  if (blob.OpenMode() != 2) return;
  blob.SetIsDirty(true);
  blob.SetSize(NewBytes);
  TBlobChains::WriteHandle(RecordBuffer, slot, blob);
}

std::int32_t TLocalDataCursor::GetBlobSize(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                           bool UsePhysicalFields) {
  const TBlobChains chains(*this);
  return chains.CheckHandle(RecordBuffer, chains.Slot(FieldNum, UsePhysicalFields)).Size();
}

void TLocalDataCursor::FreeBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer,
                                bool UsePhysicalFields, bool /*SystemBlob*/) {
  VEDRIX_CHECK_PARTS(kCheckBlobs);
  const TBlobChains chains(*this);
  const TBlobChains::TSlot slot = chains.Slot(FieldNum, UsePhysicalFields);
  TBlobBuffer& blob = chains.CheckHandle(RecordBuffer, slot);
  blob.DecUseCount();
  if (blob.UseCount() > 0) return;
  // The slot gets the chain back; the null state stays the field's.
  EncodeInt32(RecordBuffer + slot.Offset + 1, blob.BlockNumber());
  blobs_.Free(blob);
}

// Frees the engine-allocated buffers, or every buffer with ForceFree.
void TLocalDataCursor::FreeAllBlobs(bool ForceFree) {
  VEDRIX_CHECK_PARTS(kCheckBlobs);
  blobs_.FreeIf([ForceFree](const TBlobBuffer& blob) { return ForceFree || blob.EngineAllocated(); });
}

// Frees the BLOBs of the record's fields that were not written to.
void TLocalDataCursor::CancelAllBlobs(std::uint8_t* RecordBuffer) {
  VEDRIX_CHECK_PARTS(kCheckBlobs);
  for (std::uint16_t pos = 1; pos <= layout_.FieldCount(); ++pos) {
    const TFieldDefinition* field = layout_.GetFieldDefinitionByPos(pos);
    if (field->DataType != dtBLOB || field->Offset + 1 + kBlobFieldSize > layout_.RecordSize()) continue;
    const std::int32_t value = SlotBlock(RecordBuffer, field->Offset);
    if (value >= 0) continue;
    const TBlobBuffer* found = blobs_.FindBySlot(value);
    if (found == nullptr) continue;
    const TBlobBuffer& blob = *found;
    if (!blob.IsDirty() || blob.EngineAllocated()) FreeBlob(pos, RecordBuffer);
  }
}

// Every BLOB field of the record opened as a private copy (mode 3).
void TLocalDataCursor::CreateBlobCopies(std::uint8_t* RecordBuffer, bool UsePhysicalFields) {
  VEDRIX_CHECK_PARTS(kCheckBlobs);
  const std::uint16_t count =
      UsePhysicalFields ? static_cast<std::uint16_t>(StoredFieldDefinitions().size()) : layout_.FieldCount();
  for (std::uint16_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition* field =
        UsePhysicalFields ? layout_.GetPhysicalFieldDefinition(pos) : layout_.GetFieldDefinition(pos);
    if (field->DataType == dtBLOB) OpenBlob(pos, RecordBuffer, 3, UsePhysicalFields, false);
  }
}

}  // namespace vedrix
