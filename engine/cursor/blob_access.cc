// BLOB access through a local cursor: opening a BLOB field's value into a
// buffer of the cursor, reading and changing it there, and the record
// change steps that write changed values back into their block chains.
//
// While a BLOB is open its field's block-number slot holds the negated
// handle of the cursor's TBlobBuffer. Handles are IDs of the handle table,
// looked up among the cursor's own buffers, so a handle of another cursor or
// a stale one is refused, never followed.
//
// A chain belongs to the record slot that holds its first block number: a
// change writes only into the chains of the record it changes (a new record
// into the chains its slot carries from the record that held it before), so
// two records never share a chain. Every block a write touches is saved
// first; a change that fails later puts those blocks, the BLOB header's
// counters and the buffers back as they were.
#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

#include "engine/core/data_session.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/cursor/cursor_checks.h"
#include "engine/cursor/cursor_read_bracket.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

namespace {

// The first block of the slot's chain, or the negated handle of an open
// buffer.
TBlockNumber SlotBlock(const std::uint8_t* record, std::int32_t offset) {
  return DecodeInt32(record + offset + 1);
}
std::int32_t SlotSignature(const std::uint8_t* record, std::int32_t offset) {
  return DecodeInt32(record + offset + 5);
}
void SetSlot(std::uint8_t* record, std::int32_t offset, TBlockNumber block, std::int32_t signature) {
  EncodeInt32(record + offset + 1, block);
  EncodeInt32(record + offset + 5, signature);
}

}  // namespace

// ---------------------------------------------------------------------------
// Slots and handles

TLocalDataCursor::TBlobSlot TLocalDataCursor::BlobSlot(std::uint16_t FieldNum, bool UsePhysicalFields) {
  if (FDataTable == nullptr) RaiseError(VEDRIX_INVALIDBLOBHANDLE);
  const TFieldDefinition* field =
      UsePhysicalFields ? layout_.GetPhysicalFieldDefinition(FieldNum) : layout_.GetFieldDefinition(FieldNum);
  if (field->DataType != dtBLOB ||
      field->Offset + 1 + kBlobFieldSize > layout_.RecordSize()) {
    RaiseError(VEDRIX_INVALIDBLOBHANDLE);
  }
  return TBlobSlot{field, field->Offset};
}

TBlobBuffer& TLocalDataCursor::CheckBlobHandle(const std::uint8_t* RecordBuffer,
                                               const TBlobSlot& Slot) const {
  TBlobBuffer* buffer = blobs_.FindBySlot(SlotBlock(RecordBuffer, Slot.Offset));
  if (buffer == nullptr) RaiseError(VEDRIX_INVALIDBLOBHANDLE);
  return *buffer;
}

void TLocalDataCursor::WriteBlobHandle(std::uint8_t* RecordBuffer, const TBlobSlot& Slot,
                                       const TBlobBuffer& Buffer) {
  EncodeInt32(RecordBuffer + Slot.Offset + 1, -static_cast<std::int32_t>(Buffer.Handle()));
  RecordBuffer[Slot.Offset] = Buffer.Size() != 0 ? 1 : 0;
}

bool TLocalDataCursor::ValidBlobHandle(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                       bool UsePhysicalFields) {
  const TBlobSlot slot = BlobSlot(FieldNum, UsePhysicalFields);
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
  const TBlobSlot slot = BlobSlot(FieldNum, UsePhysicalFields);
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
    if (!ReadBlobChain(*buffer)) {
      // The record may have changed since the caller read it: take the
      // stored record's chain when it is still the same record.
      if (number < 1 || number > FDataTable->Headers().PhysicalRecordsUsed()) RaiseError(VEDRIX_MEMOCORRUPT);
      std::vector<std::uint8_t> stored;
      ReadStoredRecord(number, stored);
      if (TRecordLayout::GetRecordStatus(stored.data()) == kRecordDeleted ||
          TRecordLayout::GetRecordID(stored.data()) != TRecordLayout::GetRecordID(RecordBuffer)) {
        RaiseError(VEDRIX_KEYORRECDELETED);
      }
      const TBlobSlot stored_slot = BlobSlot(FieldNum, true);
      const std::int32_t block = SlotBlock(stored.data(), stored_slot.Offset);
      const std::int32_t signature = SlotSignature(stored.data(), stored_slot.Offset);
      SetSlot(RecordBuffer, slot.Offset, block, signature);
      buffer->SetBlockNumber(block);
      buffer->SetSignature(signature);
      if (!ReadBlobChain(*buffer)) RaiseError(VEDRIX_MEMOCORRUPT);
    }
    bracket.End();
  }
  buffer->SetIsDirty(false);
  buffer->IncUseCount();
  const TBlobBuffer& added = blobs_.Add(std::move(buffer));
  WriteBlobHandle(RecordBuffer, slot, added);
  return added.Size();
}

bool TLocalDataCursor::ReadBlobChain(TBlobBuffer& Buffer) {
  Buffer.SetSize(0);
  const std::int32_t first = Buffer.BlockNumber();
  if (first == 0) return true;
  TBlobHeader header;
  FDataTable->Headers().GetBlobHeader(header);
  const std::int32_t blocks_used = header.NextEndingBlock - 1;
  if (first < 0 || first > blocks_used) RaiseError(VEDRIX_MEMOCORRUPT);
  TBlockPin block;
  if (!FDataTable->Blocks().GetBlock(this, first, TReadRequest{}, block)) return false;
  if (block->Signature() != Buffer.Signature()) return false;
  const std::int64_t total = block->TotalLength();
  const std::int64_t block_data = FDataTable->Headers().BlobBlockBufferSize();
  if (total < 0 || total > static_cast<std::int64_t>(blocks_used) * block_data) {
    RaiseError(VEDRIX_MEMOCORRUPT);
  }
  Buffer.SetSize(static_cast<std::int32_t>(total));
  std::int64_t done = 0;
  std::int32_t visited = 1;
  while (true) {
    const std::int64_t piece = std::min<std::int64_t>(block->Length(), total - done);
    if (piece > 0) {
      done += block->GetBlockData(0, static_cast<std::int32_t>(piece), Buffer.Buffer() + done);
    }
    if (done >= total) break;
    const std::int32_t next = block->NextNumber();
    if (next == 0) RaiseError(VEDRIX_ENDOFBLOB);
    // More links than blocks in the file is a cycle.
    if (next < 0 || next > blocks_used || ++visited > blocks_used) RaiseError(VEDRIX_MEMOCORRUPT);
    block.Release();
    if (!FDataTable->Blocks().GetBlock(this, next, TReadRequest{.ReadAhead = true,
                                                      .Direction = TReadDirection::Forward},
                              block)) {
      return false;
    }
  }
  Buffer.DecompressBuffer();
  Buffer.SetIsDirty(false);
  return true;
}

// Copies up to ReadBytes from Offset; answers the bytes copied (0 at or
// beyond the end). 10030 for a field that holds no open BLOB.
std::int32_t TLocalDataCursor::GetBlob(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                       std::int32_t Offset, void* Buffer, std::int32_t ReadBytes,
                                       bool UsePhysicalFields) {
  const TBlobSlot slot = BlobSlot(FieldNum, UsePhysicalFields);
  const TBlobBuffer& blob = CheckBlobHandle(RecordBuffer, slot);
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
  const TBlobSlot slot = BlobSlot(FieldNum, UsePhysicalFields);
  TBlobBuffer& blob = CheckBlobHandle(RecordBuffer, slot);
  if (blob.OpenMode() != 2) return;
  if (Offset < 0 || WriteBytes < 0 ||
      static_cast<std::int64_t>(Offset) + WriteBytes > std::numeric_limits<std::int32_t>::max()) {
    RaiseError(VEDRIX_INVALIDBLOBOFFSET);
  }
  blob.SetIsDirty(true);
  if (Offset + WriteBytes > blob.Size()) blob.SetSize(Offset + WriteBytes);
  if (WriteBytes > 0) std::memcpy(blob.Buffer() + Offset, Buffer, static_cast<std::size_t>(WriteBytes));
  WriteBlobHandle(RecordBuffer, slot, blob);
}

void TLocalDataCursor::TruncateBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer,
                                    std::int32_t NewBytes, bool UsePhysicalFields) {
  VEDRIX_CHECK_PARTS(kCheckBlobs);
  const TBlobSlot slot = BlobSlot(FieldNum, UsePhysicalFields);
  TBlobBuffer& blob = CheckBlobHandle(RecordBuffer, slot);
  if (blob.OpenMode() != 2) return;
  blob.SetIsDirty(true);
  blob.SetSize(NewBytes);
  WriteBlobHandle(RecordBuffer, slot, blob);
}

std::int32_t TLocalDataCursor::GetBlobSize(std::uint16_t FieldNum, const std::uint8_t* RecordBuffer,
                                           bool UsePhysicalFields) {
  const TBlobSlot slot = BlobSlot(FieldNum, UsePhysicalFields);
  return CheckBlobHandle(RecordBuffer, slot).Size();
}

void TLocalDataCursor::FreeBlob(std::uint16_t FieldNum, std::uint8_t* RecordBuffer,
                                bool UsePhysicalFields, bool /*SystemBlob*/) {
  VEDRIX_CHECK_PARTS(kCheckBlobs);
  const TBlobSlot slot = BlobSlot(FieldNum, UsePhysicalFields);
  TBlobBuffer& blob = CheckBlobHandle(RecordBuffer, slot);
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

void TLocalDataCursor::CopyBlobBlocks(const std::uint8_t* SourceRecordBuffer,
                                      std::uint8_t* DestRecordBuffer, bool UsePhysicalFields) {
  const std::uint16_t count =
      UsePhysicalFields ? static_cast<std::uint16_t>(StoredFieldDefinitions().size()) : layout_.FieldCount();
  for (std::uint16_t pos = 1; pos <= count; ++pos) {
    const TFieldDefinition* field =
        UsePhysicalFields ? layout_.GetPhysicalFieldDefinition(pos) : layout_.GetFieldDefinition(pos);
    if (field->DataType != dtBLOB || field->Offset + 1 + kBlobFieldSize > layout_.RecordSize()) continue;
    std::memcpy(DestRecordBuffer + field->Offset + 1, SourceRecordBuffer + field->Offset + 1,
                kBlobFieldSize);
  }
}

// ---------------------------------------------------------------------------
// Writing chains

namespace {

// Gets an existing block, saving its image in the journal first.
template <class TCursor, class TJournal>
void GetBlockForWrite(TCursor& cursor, TDataTable& table, std::int32_t number, TJournal& journal,
                      TBlockPin& block) {
  while (!table.Blocks().GetBlock(&cursor, number, TReadRequest{}, block)) cursor.RefreshIfChanged();
  journal.Save(*block);
}

}  // namespace

void TLocalDataCursor::WriteBlobChain(TBlobBuffer& Buffer, TBlobWriteJournal& Journal) {
  TDataTable& table = *FDataTable;
  TBlobHeader header;
  const auto blocks_used = [&] {
    table.Headers().GetBlobHeader(header);
    return header.NextEndingBlock - 1;
  };
  // Takes a block from the free chain (or the file's end), saving the
  // chain's head first: its image holds the chain's link.
  const auto allocate = [&](TBlockPin& block) {
    const std::int32_t head = table.Headers().GetNextFreeBlockNumber();
    if (head >= 1 && head <= blocks_used()) {
      TBlockPin saved;
      GetBlockForWrite(*this, table, head, Journal, saved);
    }
    while (!table.Blocks().AllocateBlock(this, block)) RefreshIfChanged();
    Journal.Save(*block);
  };

  // The value is stored compressed when its field asks for it; the buffer
  // keeps the plain value.
  std::vector<std::uint8_t> plain;
  const bool compress = Buffer.FieldDefinition() != nullptr && Buffer.FieldDefinition()->Compression != 0;
  if (compress) {
    plain.assign(Buffer.Buffer(), Buffer.Buffer() + Buffer.Size());
    Buffer.CompressBuffer();
  }
  struct TRestorePlain {
    TBlobBuffer& buffer;
    std::vector<std::uint8_t>& plain;
    bool active;
    ~TRestorePlain() {
      if (!active) return;
      buffer.SetSize(static_cast<std::int32_t>(plain.size()));
      if (!plain.empty()) std::memcpy(buffer.Buffer(), plain.data(), plain.size());
    }
  } restore_plain{Buffer, plain, compress};

  const std::int32_t size = Buffer.Size();
  const std::uint8_t* data = Buffer.Buffer();
  const std::int32_t block_data = table.Headers().BlobBlockBufferSize();

  TBlockPin current;
  if (Buffer.BlockNumber() != 0) {
    if (Buffer.BlockNumber() < 0 || Buffer.BlockNumber() > blocks_used()) RaiseError(VEDRIX_MEMOCORRUPT);
    GetBlockForWrite(*this, table, Buffer.BlockNumber(), Journal, current);
  } else {
    allocate(current);
    Buffer.SetBlockNumber(current->Number());
  }
  current->SetPrevNumber(0);
  current->SetSignature(Buffer.Signature());
  current->SetTotalLength(size);
  std::int32_t written = 0;
  while (true) {
    const std::int32_t piece = std::min(block_data, size - written);
    current->TruncateBlockData(0);
    current->PutBlockData(0, piece, data + written);
    current->SetIsDirty(true);
    written += piece;
    if (written >= size) break;
    TBlockPin next;
    const std::int32_t next_number = current->NextNumber();
    if (next_number != 0) {
      if (next_number < 0 || next_number > blocks_used() || next_number == current->Number()) {
        RaiseError(VEDRIX_MEMOCORRUPT);
      }
      GetBlockForWrite(*this, table, next_number, Journal, next);
    } else {
      allocate(next);
      current->SetNextNumber(next->Number());
    }
    next->SetPrevNumber(current->Number());
    next->SetSignature(0);
    next->SetTotalLength(0);
    current = std::move(next);
  }
  if (written != size) RaiseError(VEDRIX_ENDOFBLOB);
  Buffer.SetIsDirty(false);
}

void TLocalDataCursor::WriteEmptyBlob(TBlobBuffer& Buffer, TBlobWriteJournal& Journal) {
  if (Buffer.BlockNumber() != 0) {
    TBlobHeader header;
    FDataTable->Headers().GetBlobHeader(header);
    if (Buffer.BlockNumber() < 0 || Buffer.BlockNumber() >= header.NextEndingBlock) {
      RaiseError(VEDRIX_MEMOCORRUPT);
    }
    TBlockPin first;
    GetBlockForWrite(*this, *FDataTable, Buffer.BlockNumber(), Journal, first);
    first->SetTotalLength(0);
    first->SetSignature(Buffer.Signature());
    first->SetIsDirty(true);
  }
  Buffer.SetIsDirty(false);
}

// The BLOB steps of a record change on its new image: the open buffers of
// the image's fields get new signatures and are written into the chains
// that Owner (the stored record, or for a new record the slot's previous
// occupant) holds; the block numbers and signatures go into the image. The journal undoes the block writes when a later step
// of the change fails. Answers whether anything was written.
bool TLocalDataCursor::WriteRecordBlobs(std::uint8_t* Image, const std::uint8_t* Owner,
                                        TBlobWriteJournal& Journal) {
  bool wrote = false;
  for (const TFieldDefinition* field : StoredFieldDefinitions()) {
    if (field->DataType != dtBLOB || field->ExpressionField) continue;
    const std::int32_t offset = field->Offset;
    if (offset + 1 + kBlobFieldSize > FDataTable->Headers().RecordSize()) continue;
    const std::int32_t chain = SlotBlock(Owner, offset);
    const std::int32_t chain_signature = SlotSignature(Owner, offset);
    const std::int32_t value = SlotBlock(Image, offset);
    TBlobBuffer* blob = nullptr;
    if (value < 0) {
      blob = blobs_.FindBySlot(value);
      if (blob == nullptr) RaiseError(VEDRIX_INVALIDBLOBHANDLE);
    }
    // Without an open buffer, or with a private copy, the record keeps the
    // chain its slot owns.
    if (blob == nullptr || blob->OpenMode() == 3) {
      SetSlot(Image, offset, chain, chain_signature);
      continue;
    }
    // An unchanged value of this very chain needs no write; any other value
    // (changed, or opened from another record's chain) is written into the
    // chain the slot owns.
    if (!blob->IsDirty() && blob->BlockNumber() == chain && blob->Signature() == chain_signature) {
      SetSlot(Image, offset, chain, chain_signature);
      continue;
    }
    Journal.SaveBuffer(*blob);
    blob->SetBlockNumber(chain);
    blob->SetSignature(FDataTable->Headers().GetNextBlobSignature());
    if (blob->Size() <= 0) {
      WriteEmptyBlob(*blob, Journal);
    } else {
      WriteBlobChain(*blob, Journal);
    }
    SetSlot(Image, offset, blob->BlockNumber(), blob->Signature());
    Image[offset] = blob->Size() != 0 ? 1 : 0;
    blobs_.MarkWritten(*blob);
    wrote = true;
  }
  return wrote;
}

bool TLocalDataCursor::EmptyRecordBlobs(std::uint8_t* Image, TBlobWriteJournal& Journal) {
  bool wrote = false;
  for (const TFieldDefinition* field : StoredFieldDefinitions()) {
    if (field->DataType != dtBLOB || field->ExpressionField) continue;
    const std::int32_t offset = field->Offset;
    if (offset + 1 + kBlobFieldSize > FDataTable->Headers().RecordSize()) continue;
    const std::int32_t chain = SlotBlock(Image, offset);
    if (chain <= 0) continue;
    TBlobBuffer empty(this, kNoHandle);
    empty.SetBlockNumber(chain);
    empty.SetSignature(FDataTable->Headers().GetNextBlobSignature());
    WriteEmptyBlob(empty, Journal);
    SetSlot(Image, offset, chain, empty.Signature());
    wrote = true;
  }
  return wrote;
}

void TLocalDataCursor::ReleaseWrittenBlobs() { blobs_.ReleaseWritten(); }

}  // namespace vedrix
