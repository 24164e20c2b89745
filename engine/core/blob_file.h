// The BLOB file of a table with BLOB fields: its 512-byte header
// (TBlobHeader), blocks of BlobBlockSize bytes each starting with an 18-byte
// TBlockHeader, TBlobFile (the block cache of the file), TBlock (one cached
// block) and TBlobBuffer (the value of one open BLOB field).
//
// File layout (integers little-endian):
//   0                             512  the header; one cipher area
//   512 + (N-1) x BlobBlockSize   block N (from 1); each block one cipher area
//
// A BLOB value is a chain of blocks linked both ways; only the first block
// carries the BLOB's signature and total (stored) length. BlobBlockSize comes
// from the data file's header. Every transfer into or out of a block is
// checked against the block's data part: a caller's length that does not fit
// raises 10029, a stored length or link that cannot be right raises 8963.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/block_cache.h"
#include "engine/core/buffer_pin.h"
#include "engine/core/cursor_services.h"
#include "engine/lib/crypto/md5.h"
#include "engine/lib/safe_object.h"

namespace vedrix {

class TDataFile;
class TSessionTransport;
class THeaderRepairLog;
struct TFieldDefinition;

inline constexpr std::int32_t kBlobHeaderSize = 512;
inline constexpr std::int32_t kBlockHeaderSize = 18;
// Block sizes a BLOB file can have: a data part of at least one byte whose
// length still fits the block header's 16-bit Length.
inline constexpr std::int32_t kMinBlobBlockSize = kBlockHeaderSize + 1;
inline constexpr std::int32_t kMaxBlobBlockSize = kBlockHeaderSize + 65535;

// The number of a block of the BLOB file, from 1 (0: none; a record's BLOB
// slot holds the first block of its chain).
using TBlockNumber = std::int32_t;

struct TBlobHeader {
  std::int32_t UpdateStamp = 0;      // 0: +1 on every header write
  std::uint8_t VersionNum = 0;       // 8
  TMD5Digest FileSignature{};        // 9
  TBlockNumber NextFreeBlock = 0;    // 25: head of the free chain, 0 when empty
  TBlockNumber NextEndingBlock = 0;  // 29: blocks in the file + 1
  bool IsDirty = false;              // 33: cleared on read

  static constexpr std::size_t kEncodedLength = 512;
  void EncodeTo(std::uint8_t* dst) const;
  void DecodeFrom(const std::uint8_t* src);
};

struct TBlockHeader {
  TBlockNumber PrevNumber = 0;   // 0: previous block of the chain, 0 for the first
  TBlockNumber NextNumber = 0;   // 4: next block, 0 for the last (free chain link when freed)
  std::uint16_t Length = 0;      // 8: data bytes used in this block
  std::int32_t Signature = 0;    // 10: the BLOB's signature in a first block, else 0
  std::int32_t TotalLength = 0;  // 14: stored length of the BLOB in a first block, else 0

  static constexpr std::size_t kEncodedLength = 18;
  void EncodeTo(std::uint8_t* dst) const;
  void DecodeFrom(const std::uint8_t* src);
};

class TBlobFile;

// One cached block: the header in a field, the data part in the buffer. The
// buffer's Size follows the block's used Length.
class TBlock : public TBuffer {
 public:
  explicit TBlock(TBlobFile& owner);

  // As TBuffer::Copy, plus the block header when `to_copy` is a block.
  void Copy(const TBuffer& to_copy) override;
  // Zero-fills data and header (Size 0), clears the flags.
  void Initialize(std::uint8_t definition_pos) override;
  // Deciphers a copy of the block's bytes when the table is enciphered and
  // takes the header and the data part from it. Skipped like TBuffer::Read.
  void Read(const std::uint8_t* read_buffer) override;
  // Header and data part into the write area, enciphered there.
  void Write(std::uint8_t* write_buffer) override;

  // The data part is the buffer's bytes (Buffer()); see TBuffer for how
  // long a pointer to them stays valid.
  // Copies min(length_to_get, Length) bytes from data offset `offset` and
  // returns the count. 10029 when the request does not fit the data part,
  // 8963 when the stored Length does not.
  std::uint16_t GetBlockData(std::int32_t offset, std::int32_t length_to_get, void* blob_buffer);
  // Copies `length_to_set` bytes to data offset `offset`; Length := offset +
  // length_to_set; dirty. 10029 when they do not fit the data part.
  std::uint16_t PutBlockData(std::int32_t offset, std::int32_t length_to_set,
                             const void* blob_buffer);
  // Length := offset and the data from there on zeroed; dirty. 10029 for an
  // offset outside the data part (the whole data part included).
  void TruncateBlockData(std::int32_t offset);

  const TBlockHeader& Header() const { return header_; }
  std::uint16_t Length() const { return header_.Length; }
  // Also sets the buffer's Size. 10029 above the data part.
  void SetLength(std::uint16_t value);
  std::int32_t TotalLength() const { return header_.TotalLength; }
  void SetTotalLength(std::int32_t value);
  std::int32_t Signature() const { return header_.Signature; }
  void SetSignature(std::int32_t value);
  TBlockNumber PrevNumber() const { return header_.PrevNumber; }
  void SetPrevNumber(TBlockNumber value);
  TBlockNumber NextNumber() const { return header_.NextNumber; }
  void SetNextNumber(TBlockNumber value);

 private:
  TBlobFile& blob_file_;
  TBlockHeader header_;
};

class TBlobFile : public TBufferedFile {
 public:
  // The data file supplies BlobBlockSize and the table's cipher.
  TBlobFile(TBufferedFileTable* data_table, TDataFile& data_file);
  ~TBlobFile() override;

  void CreateFile() override;
  // Opens, reads the (deciphered) header and checks the version (12035 for a
  // known older one, 12036 otherwise), the signature (12036) and the data
  // file's block size (8961).
  void OpenFile() override;

  void ReadHeader() override;
  bool WriteHeader(bool force_header) override;
  void UpdateHeaderStamp() override;
  // 8961 when the header counts blocks the file does not hold, or when
  // NextFreeBlock is not a valid block number.
  void CheckHeader() override;
  // Every finding is one line to `log` (may be null).
  bool RepairHeader(THeaderRepairLog* log, bool verify_only) override;
  void ClearHeader(bool InPlace = false) override;

  const TBlobHeader& Header() const { return header_; }
  void GetHeader(TBlobHeader& header) const { header = header_; }
  bool HeaderIsDirty() const { return header_.IsDirty; }

  std::int32_t NextEndingBlock() const { return header_.NextEndingBlock; }
  // NextFreeBlock, or NextEndingBlock when the free chain is empty.
  TBlockNumber GetNextFreeBlockNumber() const;
  void SetNextFreeBlockNumber(TBlockNumber value);

  // Takes back blocks appended since NextEndingBlock was `next_ending_block`
  // and puts the free chain's head back, for a BLOB write that failed: the
  // caller has made the appended buffers clean again, so they stay cached
  // beyond the end of the file until the next append takes them.
  void RestoreBlockCount(std::int32_t next_free_block, std::int32_t next_ending_block,
                         bool header_dirty) {
    header_.NextFreeBlock = next_free_block;
    header_.NextEndingBlock = next_ending_block;
    header_.IsDirty = header_dirty;
  }

  // ---- free chain of blocks -----------------------------------------------------
  // Freed blocks are chained through their NextNumber, the head in the
  // header; the block freed last is reused first.

  // Takes a block: the chain's head, or a new block appended at the end
  // when the chain is empty; it comes back pinned in `block`, initialised
  // (empty, no links) and dirty. False (nothing taken) when the table read
  // lock found another process's change: start over. A head or link outside
  // the file or a link to itself raises 8963 and changes nothing.
  bool AllocateBlock(TBufferCursor* data_cursor, TBlockPin& block);
  // Puts the pinned block at the chain's head: its NextNumber the old head
  // (0 when the chain was empty), the head its number. 8963 for a number
  // outside the file or the head itself.
  void FreeBlock(TBlock& block);
  // Walks the chain; `count` answers the blocks on it. False when a read
  // found another process's change. 8963 for a link outside the file or a
  // cycle.
  bool CountFreeBlocks(TBufferCursor* data_cursor, std::int32_t& count);
  // 0, or 1 to IOBlocksUsed while the file has blocks.
  bool IsValidBlockNumber(TBlockNumber value) const;
  // Raises 8963 when a block's header cannot belong to a sound chain: a used
  // length beyond the data part, a link outside the file or a negative
  // total length.
  void CheckBlock(const TBlock& block) const;

  // The 512-byte header from a remote table's reply.
  void UnpackStaticTableInfo(TSessionTransport& transport);

  TDataFile& DataFile() const { return data_file_; }
  // The data header's block size, or the one UseBlockSize set.
  std::int32_t BlobBlockSize() const;
  // Reads and writes blocks of `block_size` bytes instead of the data
  // header's (0: the data header's again; call it too after the data header's
  // size changed). Every cached block goes: none may hold an unwritten
  // change. For a table repair that found the header's size wrong.
  void UseBlockSize(std::int32_t block_size);
  // The header of block `number` as the file holds it when its blocks are
  // `block_size` bytes long, read past the cache and deciphered; false when
  // the file does not hold that block whole. `block_size` must be one a
  // BLOB file can have (kMinBlobBlockSize .. kMaxBlobBlockSize).
  bool ReadBlockHeaderAs(std::int32_t block_size, TBlockNumber number, TBlockHeader& header);
  // Data bytes of one block: BlobBlockSize - 18.
  std::int32_t BlockDataSize() const { return BufferSize(); }

  // ---- block cache answers ----------------------------------------------------
  std::int32_t IOBlockSize() const override { return BlobBlockSize(); }
  std::int32_t BufferSize() const override;
  std::int32_t HeaderSize() const override { return kBlobHeaderSize; }
  std::int32_t IOBlocksUsed() const override { return header_.NextEndingBlock - 1; }
  std::int32_t LastUpdateStamp() const override { return header_.UpdateStamp; }
  std::int32_t MRUBuffers() const override { return 4; }
  std::int32_t BufferExpand() const override { return 32; }
  std::int32_t BufferBudgetSize() const override;
  std::int32_t BufferBudgetCount() const override;
  std::int32_t BufferOverhead() const override { return 64; }
  TEngineErrorCode BuffersCorruptCode() const override { return VEDRIX_MEMOCORRUPT; }
  void CheckAppendBlock() override;
  void BlockAppended() override;
  std::unique_ptr<TBuffer> CreateBuffer() override;
  std::int32_t GetReadAheadCount(TBufferCursor* data_cursor, TReadDirection direction) override;

 private:
  TBufferedFileTable* data_table_;
  TDataFile& data_file_;
  TBlobHeader header_;
  // UseBlockSize's size (0: none).
  std::int32_t block_size_override_ = 0;
};

// The value of one open BLOB field of a cursor.
class TBlobBuffer : public TSafeObject {
 public:
  static constexpr THandleType kHandleType = THandleType::BlobBuffer;

  // Not dirty, both sizes 0. `session` is the handle of the cursor's session.
  TBlobBuffer(TDataCursorBase* data_cursor, THandle session);

  void IncUseCount() { ++use_count_; }
  void DecUseCount() {
    if (use_count_ > 0) --use_count_;
  }
  // The old value := a copy of the value (taken when the BLOB is opened).
  void SaveBuffer();
  // With a field compression level other than 0 and a value, the value is
  // replaced by its compressed form (15001 on failure).
  void CompressBuffer();
  // The reverse (15002 on failure, also for output beyond the engine's cap).
  void DecompressBuffer();

  TDataCursorBase* DataCursor() const { return data_cursor_; }
  bool IsDirty() const { return is_dirty_; }
  void SetIsDirty(bool value) { is_dirty_ = value; }
  std::int32_t Signature() const { return signature_; }
  void SetSignature(std::int32_t value) { signature_ = value; }
  const TFieldDefinition* FieldDefinition() const { return field_definition_; }
  void SetFieldDefinition(const TFieldDefinition* value) { field_definition_ = value; }
  TBlockNumber BlockNumber() const { return block_number_; }
  void SetBlockNumber(TBlockNumber value) { block_number_ = value; }
  std::int32_t RecordNumber() const { return record_number_; }
  void SetRecordNumber(std::int32_t value) { record_number_ = value; }
  // The value's bytes; valid until the next SetSize, CompressBuffer or
  // DecompressBuffer, or until the BLOB buffer is freed.
  std::uint8_t* Buffer() { return buffer_.data(); }
  const std::uint8_t* Buffer() const { return buffer_.data(); }
  std::int32_t Size() const { return static_cast<std::int32_t>(buffer_.size()); }
  // Resizes the value to exactly `value` bytes (negative counts as 0; new
  // bytes zero); dirty when the size changes.
  void SetSize(std::int32_t value);
  // The value as opened; valid until the next SaveBuffer or until freed.
  const std::uint8_t* OldBuffer() const { return old_buffer_.data(); }
  std::int32_t OldSize() const { return static_cast<std::int32_t>(old_buffer_.size()); }
  std::uint8_t OpenMode() const { return open_mode_; }
  void SetOpenMode(std::uint8_t value) { open_mode_ = value; }
  std::uint16_t UseCount() const { return use_count_; }
  bool EngineAllocated() const { return engine_allocated_; }
  void SetEngineAllocated(bool value) { engine_allocated_ = value; }
  std::int32_t RemoteID() const { return remote_id_; }
  void SetRemoteID(std::int32_t value) { remote_id_ = value; }

 private:
  std::uint8_t CompressionLevel() const;

  TDataCursorBase* data_cursor_;  // the cursor that opened the BLOB
  bool is_dirty_ = false;
  std::int32_t signature_ = 0;
  const TFieldDefinition* field_definition_ = nullptr;
  TBlockNumber block_number_ = 0;
  std::int32_t record_number_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::vector<std::uint8_t> old_buffer_;
  std::uint8_t open_mode_ = 0;
  std::uint16_t use_count_ = 0;
  bool engine_allocated_ = false;
  std::int32_t remote_id_ = 0;
};

}  // namespace vedrix
