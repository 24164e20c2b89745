// The steps of the local cursor's BLOB access that reach its table: slots
// and handles, reading a chain, and writing the values a record change
// holds open into their chains.
//
// Every block a write touches is saved in the change's journal first; a
// change that fails later puts those blocks, the BLOB header's counters and
// the buffers back as they were.
#include "engine/cursor/blob_chains.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/lock_file.h"
#include "engine/cursor/blob_write_journal.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"
#include "engine/lib/scope_exit.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// Slots and handles

TBlobChains::TSlot TBlobChains::Slot(std::uint16_t FieldNum, bool UsePhysicalFields) const {
  if (cursor_.FDataTable == nullptr) cursor_.RaiseError(VEDRIX_INVALIDBLOBHANDLE);
  const TFieldDefinition* field = UsePhysicalFields ? cursor_.layout_.GetPhysicalFieldDefinition(FieldNum)
                                                    : cursor_.layout_.GetFieldDefinition(FieldNum);
  if (field->DataType != dtBLOB || field->Offset + 1 + kBlobFieldSize > cursor_.layout_.RecordSize()) {
    cursor_.RaiseError(VEDRIX_INVALIDBLOBHANDLE);
  }
  return TSlot{field, field->Offset};
}

TBlobBuffer& TBlobChains::CheckHandle(const std::uint8_t* RecordBuffer, const TSlot& Slot) const {
  TBlobBuffer* buffer = cursor_.blobs_.FindBySlot(SlotBlock(RecordBuffer, Slot.Offset));
  if (buffer == nullptr) cursor_.RaiseError(VEDRIX_INVALIDBLOBHANDLE);
  return *buffer;
}

void TBlobChains::WriteHandle(std::uint8_t* RecordBuffer, const TSlot& Slot, const TBlobBuffer& Buffer) {
  EncodeInt32(RecordBuffer + Slot.Offset + 1, -static_cast<std::int32_t>(Buffer.Handle()));
  RecordBuffer[Slot.Offset] = Buffer.Size() != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------
// Reading

bool TBlobChains::Read(TBlobBuffer& Buffer) {
  Buffer.SetSize(0);
  const std::int32_t first = Buffer.BlockNumber();
  if (first == 0) return true;
  TBlobHeader header;
  cursor_.FDataTable->Headers().GetBlobHeader(header);
  const std::int32_t blocks_used = header.NextEndingBlock - 1;
  if (first < 0 || first > blocks_used) cursor_.RaiseError(VEDRIX_MEMOCORRUPT);
  TBlockPin block;
  if (!cursor_.FDataTable->Blocks().GetBlock(&cursor_, first, TReadRequest{}, block)) return false;
  if (block->Signature() != Buffer.Signature()) return false;
  const std::int64_t total = block->TotalLength();
  const std::int64_t block_data = cursor_.FDataTable->Headers().BlobBlockBufferSize();
  if (total < 0 || total > static_cast<std::int64_t>(blocks_used) * block_data) {
    cursor_.RaiseError(VEDRIX_MEMOCORRUPT);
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
    if (next == 0) cursor_.RaiseError(VEDRIX_ENDOFBLOB);
    // More links than blocks in the file is a cycle.
    if (next < 0 || next > blocks_used || ++visited > blocks_used) cursor_.RaiseError(VEDRIX_MEMOCORRUPT);
    block.Release();
    if (!cursor_.FDataTable->Blocks().GetBlock(&cursor_, next,
                                      TReadRequest{.ReadAhead = true, .Direction = TReadDirection::Forward}, block)) {
      return false;
    }
  }
  Buffer.DecompressBuffer();
  Buffer.SetIsDirty(false);
  return true;
}

std::string TBlobChains::Value(const std::uint8_t* RecordBuffer, const TFieldDefinition& Field) {
  if (RecordBuffer[Field.Offset] == 0) return {};
  const std::int32_t slot = SlotBlock(RecordBuffer, Field.Offset);
  std::string value;
  if (slot < 0) {
    const TBlobBuffer* found = cursor_.blobs_.FindBySlot(slot);
    if (found == nullptr) cursor_.RaiseError(VEDRIX_INVALIDBLOBHANDLE);
    value.assign(reinterpret_cast<const char*>(found->Buffer()), static_cast<std::size_t>(found->Size()));
  } else if (slot != 0) {
    TDataTable& table = *cursor_.FDataTable;
    // The lock the chain's reads take on their way goes back at the end,
    // unless the caller's reads (a filter's pass, a bracket, a read pass)
    // hold it already.
    const TDataTableLocks* entry = table.Locks().DataTableLocks();
    const bool held = entry == nullptr || table.Locks().TableIsLocked() ||
                      entry->Holds(lsReadLocked | lsWriteLocked | lsTransLocked) || cursor_.FReadPassHolds > 0;
    TScopeCleanup release([&] {
      if (!held) table.Locks().EndTableRead();
    });
    TBlobBuffer stored(&cursor_, kNoHandle);
    stored.SetFieldDefinition(&Field);
    stored.SetBlockNumber(slot);
    stored.SetSignature(SlotSignature(RecordBuffer, Field.Offset));
    // A read that met another process's change dropped the stale caches:
    // the second reads the chain as it stands now. A signature that still
    // differs belongs to a value another user wrote since the record was
    // read - or, while no other user can write (a change of this process
    // under its write lock, an exclusive table), to a damaged chain.
    if (!Read(stored) && !Read(stored)) {
      const bool sole_writer =
          entry == nullptr || table.Locks().TableIsLocked() || entry->Holds(lsWriteLocked | lsTransLocked);
      cursor_.RaiseError(sole_writer ? VEDRIX_MEMOCORRUPT : VEDRIX_KEYORRECDELETED);
    }
    value.assign(reinterpret_cast<const char*>(stored.Buffer()), static_cast<std::size_t>(stored.Size()));
    release.Run();
  }
  // A memo ends at its first zero byte, as its text does everywhere else.
  if (Field.SubType == stMEMO) {
    const std::size_t zero = value.find('\0');
    if (zero != std::string::npos) value.resize(zero);
  }
  return value;
}

// ---------------------------------------------------------------------------
// Writing chains

namespace {

// Gets an existing block, saving its image in the journal first.
template <class TCursor, class TJournal>
void GetBlockForWrite(TCursor& cursor, TDataTable& table, std::int32_t number, TJournal& journal, TBlockPin& block) {
  while (!table.Blocks().GetBlock(&cursor, number, TReadRequest{}, block)) cursor.RefreshIfChanged();
  journal.Save(*block);
}

}  // namespace

void TBlobChains::WriteChain(TBlobBuffer& Buffer, TBlobWriteJournal& Journal) {
  TDataTable& table = *cursor_.FDataTable;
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
      GetBlockForWrite(cursor_, table, head, Journal, saved);
    }
    while (!table.Blocks().AllocateBlock(&cursor_, block)) cursor_.RefreshIfChanged();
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
    if (Buffer.BlockNumber() < 0 || Buffer.BlockNumber() > blocks_used()) cursor_.RaiseError(VEDRIX_MEMOCORRUPT);
    GetBlockForWrite(cursor_, table, Buffer.BlockNumber(), Journal, current);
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
        cursor_.RaiseError(VEDRIX_MEMOCORRUPT);
      }
      GetBlockForWrite(cursor_, table, next_number, Journal, next);
    } else {
      allocate(next);
      current->SetNextNumber(next->Number());
    }
    next->SetPrevNumber(current->Number());
    next->SetSignature(0);
    next->SetTotalLength(0);
    current = std::move(next);
  }
  if (written != size) cursor_.RaiseError(VEDRIX_ENDOFBLOB);
  Buffer.SetIsDirty(false);
}

void TBlobChains::WriteEmpty(TBlobBuffer& Buffer, TBlobWriteJournal& Journal) {
  if (Buffer.BlockNumber() != 0) {
    TBlobHeader header;
    cursor_.FDataTable->Headers().GetBlobHeader(header);
    if (Buffer.BlockNumber() < 0 || Buffer.BlockNumber() >= header.NextEndingBlock) {
      cursor_.RaiseError(VEDRIX_MEMOCORRUPT);
    }
    TBlockPin first;
    GetBlockForWrite(cursor_, *cursor_.FDataTable, Buffer.BlockNumber(), Journal, first);
    first->SetTotalLength(0);
    first->SetSignature(Buffer.Signature());
    first->SetIsDirty(true);
  }
  Buffer.SetIsDirty(false);
}

// An unchanged value of its own chain is left alone; any other value
// (changed, or opened from another record's chain) is written into the
// chain the slot owns.
bool TBlobChains::WriteRecord(std::uint8_t* Image, const std::uint8_t* Owner, TBlobWriteJournal& Journal) {
  bool wrote = false;
  for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
    if (field->DataType != dtBLOB || field->ExpressionField) continue;
    const std::int32_t offset = field->Offset;
    if (offset + 1 + kBlobFieldSize > cursor_.FDataTable->Headers().RecordSize()) continue;
    const std::int32_t chain = SlotBlock(Owner, offset);
    const std::int32_t chain_signature = SlotSignature(Owner, offset);
    const std::int32_t value = SlotBlock(Image, offset);
    TBlobBuffer* blob = nullptr;
    if (value < 0) {
      blob = cursor_.blobs_.FindBySlot(value);
      if (blob == nullptr) cursor_.RaiseError(VEDRIX_INVALIDBLOBHANDLE);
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
    blob->SetSignature(cursor_.FDataTable->Headers().GetNextBlobSignature());
    if (blob->Size() <= 0) {
      WriteEmpty(*blob, Journal);
    } else {
      WriteChain(*blob, Journal);
    }
    SetSlot(Image, offset, blob->BlockNumber(), blob->Signature());
    Image[offset] = blob->Size() != 0 ? 1 : 0;
    cursor_.blobs_.MarkWritten(*blob);
    wrote = true;
  }
  return wrote;
}

bool TBlobChains::EmptyRecord(std::uint8_t* Image, TBlobWriteJournal& Journal) {
  bool wrote = false;
  for (const TFieldDefinition* field : cursor_.StoredFieldDefinitions()) {
    if (field->DataType != dtBLOB || field->ExpressionField) continue;
    const std::int32_t offset = field->Offset;
    if (offset + 1 + kBlobFieldSize > cursor_.FDataTable->Headers().RecordSize()) continue;
    const std::int32_t chain = SlotBlock(Image, offset);
    if (chain <= 0) continue;
    TBlobBuffer empty(&cursor_, kNoHandle);
    empty.SetBlockNumber(chain);
    empty.SetSignature(cursor_.FDataTable->Headers().GetNextBlobSignature());
    WriteEmpty(empty, Journal);
    SetSlot(Image, offset, chain, empty.Signature());
    wrote = true;
  }
  return wrote;
}

}  // namespace vedrix
