// TBlobChains: the steps of a local cursor's BLOB access that reach its
// table. The open values live in the cursor's TCursorBlobs part; these
// steps find a field's block-number slot in a record, check the handle an
// open value leaves there, read a chain into a buffer, write buffers into
// their chains for a record change (every block saved in the change's
// journal first) and read a memo's text. A TBlobChains holds nothing of its
// own and lives for one call of the cursor (blob_chains.cc).
//
// A chain belongs to the record slot that holds its first block number: a
// change writes only into the chains of the record it changes (a new record
// into the chains its slot carries from the record that held it before), so
// two records never share a chain.
//
// Thread-compatible: one thread at a time (the session's).
#pragma once

#include <cstdint>
#include <string>

#include "engine/lib/fixed_codec.h"

namespace vedrix {

class TBlobBuffer;
class TBlobWriteJournal;
class TLocalDataCursor;
struct TFieldDefinition;

class TBlobChains {
 public:
  // A BLOB field's place in a record buffer.
  struct TSlot {
    const TFieldDefinition* Field = nullptr;
    std::int32_t Offset = 0;  // of the flag byte in the record buffer
  };

  explicit TBlobChains(TLocalDataCursor& Cursor) : cursor_(Cursor) {}

  // A slot's first block of its chain, or the negated handle of an open
  // buffer; the chain's signature; both written.
  static std::int32_t SlotBlock(const std::uint8_t* Record, std::int32_t Offset) {
    return DecodeInt32(Record + Offset + 1);
  }
  static std::int32_t SlotSignature(const std::uint8_t* Record, std::int32_t Offset) {
    return DecodeInt32(Record + Offset + 5);
  }
  static void SetSlot(std::uint8_t* Record, std::int32_t Offset, std::int32_t Block, std::int32_t Signature) {
    EncodeInt32(Record + Offset + 1, Block);
    EncodeInt32(Record + Offset + 5, Signature);
  }

  // The slot of field FieldNum (logical, or physical with
  // UsePhysicalFields); 10030 on a closed cursor, for a field that is no
  // BLOB or one beyond the record.
  TSlot Slot(std::uint16_t FieldNum, bool UsePhysicalFields) const;
  // The open buffer whose negated handle the slot holds; 10030 otherwise.
  TBlobBuffer& CheckHandle(const std::uint8_t* RecordBuffer, const TSlot& Slot) const;
  // The slot takes the buffer's negated handle and its null flag.
  static void WriteHandle(std::uint8_t* RecordBuffer, const TSlot& Slot, const TBlobBuffer& Buffer);

  // Reads the chain into the buffer; false when a block's signature is not
  // the buffer's or a read met another process's change. 8963 for a chain
  // that points outside the file or loops, 8711 for one shorter than its
  // length.
  bool Read(TBlobBuffer& Buffer);
  // The whole value of the BLOB field Field (a stored field definition) of
  // RecordBuffer: the bytes of the BLOB buffer the record holds open for
  // it, else its chain read whole; empty when null. A memo ends at its
  // first zero byte. Runs no change detection of the cursor (an expression
  // reads it in the middle of a filter's pass or a navigation step), and
  // gives back the table read lock its reads took unless the caller held
  // it already. 8708 when the chain is no longer the record's (another
  // user changed it since the record was read), 8963 for a damaged chain
  // (also for one that differs while no other user can write).
  std::string Value(const std::uint8_t* RecordBuffer, const TFieldDefinition& Field);

  // ---- the BLOB steps of a record change ----
  // The open buffers of the image's fields get new signatures and are
  // written into the chains that Owner (the stored record, or for a new
  // record the slot's previous occupant) holds; the block numbers and
  // signatures go into the image. The journal undoes the block writes when
  // a later step of the change fails. Answers whether anything was written.
  bool WriteRecord(std::uint8_t* Image, const std::uint8_t* Owner, TBlobWriteJournal& Journal);
  // Truncates every BLOB of the stored record to length 0, keeping the
  // chains with the slot; the image receives the new signatures.
  bool EmptyRecord(std::uint8_t* Image, TBlobWriteJournal& Journal);

 private:
  // The value of the buffer into its chain (taking blocks from the free
  // chain or the file's end as it grows), or only an empty first block.
  void WriteChain(TBlobBuffer& Buffer, TBlobWriteJournal& Journal);
  void WriteEmpty(TBlobBuffer& Buffer, TBlobWriteJournal& Journal);

  TLocalDataCursor& cursor_;
};

}  // namespace vedrix
