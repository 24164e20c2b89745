// The BLOB file: header and block header records, blocks, open checks,
// header verification and repair, and BLOB value buffers.
#include "engine/core/blob_file.h"

#include <algorithm>
#include <cstring>

#include "engine/core/data_file.h"
#include "engine/core/data_header_check.h"
#include "engine/core/engine.h"
#include "engine/lib/fixed_codec.h"
#include "engine/core/session_transport.h"

namespace vedrix {

// ---------------------------------------------------------------------------
// Records

void TBlobHeader::EncodeTo(std::uint8_t* dst) const {
  // Bytes 4 to 7 and everything from 34 up have no field of their own. Zeroing the whole image
  // first gives them a fixed value instead of whatever the caller's buffer held.
  std::memset(dst, 0, kEncodedLength);
  EncodeInt32(dst + 0, UpdateStamp);
  dst[8] = VersionNum;
  std::memcpy(dst + 9, FileSignature.data(), FileSignature.size());
  EncodeInt32(dst + 25, NextFreeBlock);
  EncodeInt32(dst + 29, NextEndingBlock);
  dst[33] = IsDirty ? 1 : 0;
}

void TBlobHeader::DecodeFrom(const std::uint8_t* src) {
  UpdateStamp = DecodeInt32(src + 0);
  VersionNum = src[8];
  std::memcpy(FileSignature.data(), src + 9, FileSignature.size());
  NextFreeBlock = DecodeInt32(src + 25);
  NextEndingBlock = DecodeInt32(src + 29);
  // Byte 33 is not looked at: a header just taken from its image has no change waiting to be
  // written, whatever flag was stored.
  IsDirty = false;
}

// Written field by field because the record is packed: 4 + 4 + 2 + 4 + 4 = 18 bytes, with
// Signature at the unaligned offset 10. The struct in memory may hold padding there, so it cannot
// be copied as one piece.
void TBlockHeader::EncodeTo(std::uint8_t* dst) const {
  EncodeInt32(dst + 0, PrevNumber);
  EncodeInt32(dst + 4, NextNumber);
  EncodeFixed16(dst + 8, Length);
  EncodeInt32(dst + 10, Signature);
  EncodeInt32(dst + 14, TotalLength);
}

void TBlockHeader::DecodeFrom(const std::uint8_t* src) {
  PrevNumber = DecodeInt32(src + 0);
  NextNumber = DecodeInt32(src + 4);
  Length = DecodeFixed16(src + 8);
  Signature = DecodeInt32(src + 10);
  TotalLength = DecodeInt32(src + 14);
}

// ---------------------------------------------------------------------------
// TBlock

TBlock::TBlock(TBlobFile& owner) : TBuffer(owner), blob_file_(owner) {}

void TBlock::Copy(const TBuffer& to_copy) {
  TBuffer::Copy(to_copy);
  if (const auto* block = dynamic_cast<const TBlock*>(&to_copy)) header_ = block->header_;
}

// The header is replaced directly and not through the setters, so the wipe itself does not mark
// the block dirty. AllocateBlock sets the flag afterwards for that reason.
void TBlock::Initialize(std::uint8_t definition_pos) {
  TBuffer::Initialize(definition_pos);
  header_ = TBlockHeader{};
  SetSize(0);
}

void TBlock::Read(const std::uint8_t* read_buffer) {
  // The flag is good for one skip: it is cleared here, so the next Read takes the bytes again.
  if (ReadFlag()) {
    SetReadFlag(false);
    return;
  }
  // A block in use or with an unwritten change keeps what it has. Loading over it would change
  // data under its holder or lose the change.
  if (UseCount() > 0 || IsDirty()) return;
  const std::size_t block_size = static_cast<std::size_t>(blob_file_.IOBlockSize());
  // Deciphering works in place and the input is const, so it runs on a copy.
  std::vector<std::uint8_t> plain(read_buffer, read_buffer + block_size);
  blob_file_.DataFile().DecryptArea(plain.data(), plain.size());
  // Length is kept exactly as stored, even when it is too large; only the buffer's Size is capped
  // below. With 512-byte blocks the data part is 494 bytes, so a stored Length of 600 gives Size
  // 494 while the header still says 600, which lets GetBlockData and CheckBlock raise the error.
  header_.DecodeFrom(plain.data());
  const std::size_t data = std::min<std::size_t>(block_size - kBlockHeaderSize,
                                                 static_cast<std::size_t>(BufferSize()));
  std::memcpy(Buffer(), plain.data() + kBlockHeaderSize, data);
  // Size follows the used length, as far as the data part reaches.
  SetSize(std::min<std::int32_t>(header_.Length, blob_file_.BlockDataSize()));
  SetIsDirty(false);
}

void TBlock::Write(std::uint8_t* write_buffer) {
  const std::size_t block_size = static_cast<std::size_t>(blob_file_.IOBlockSize());
  header_.EncodeTo(write_buffer);
  const std::size_t data = std::min<std::size_t>(block_size - kBlockHeaderSize,
                                                 static_cast<std::size_t>(BufferSize()));
  std::memcpy(write_buffer + kBlockHeaderSize, Buffer(), data);
  // Only the write area is enciphered, header and data together. The cached data part and header
  // stay plain for further use.
  blob_file_.DataFile().EncryptArea(write_buffer, block_size);
}

std::uint16_t TBlock::GetBlockData(std::int32_t offset, std::int32_t length_to_get,
                                   void* blob_buffer) {
  const std::int32_t data_size = blob_file_.BlockDataSize();
  // Both values are bounded before they are added further down, so that sum cannot overflow.
  if (length_to_get < 0 || length_to_get > data_size || offset < 0 || offset > data_size) {
    blob_file_.RaiseTableError(VEDRIX_INVALIDBLOBLEN);
  }
  if (header_.Length > data_size) blob_file_.RaiseTableError(VEDRIX_MEMOCORRUPT);
  const std::int32_t count = std::min<std::int32_t>(length_to_get, header_.Length);
  if (offset + count > data_size) blob_file_.RaiseTableError(VEDRIX_INVALIDBLOBLEN);
  if (count > 0) std::memcpy(blob_buffer, Buffer() + offset, static_cast<std::size_t>(count));
  return static_cast<std::uint16_t>(count);
}

std::uint16_t TBlock::PutBlockData(std::int32_t offset, std::int32_t length_to_set,
                                   const void* blob_buffer) {
  const std::int32_t data_size = blob_file_.BlockDataSize();
  if (length_to_set < 0 || length_to_set > data_size || offset < 0 ||
      offset + length_to_set > data_size) {
    blob_file_.RaiseTableError(VEDRIX_INVALIDBLOBLEN);
  }
  // The used length ends where this write ends, even if the block held more: 20 bytes put at
  // offset 10 into a block with Length 100 leave Length 30. Parts of one block therefore have to
  // be put in ascending order of offset.
  SetLength(static_cast<std::uint16_t>(offset + length_to_set));
  if (length_to_set > 0) {
    std::memcpy(Buffer() + offset, blob_buffer, static_cast<std::size_t>(length_to_set));
  }
  // SetLength marks the block only when the length changes. New bytes of the same length need the
  // flag too, or they would not count as a change.
  SetIsDirty(true);
  return static_cast<std::uint16_t>(length_to_set);
}

void TBlock::TruncateBlockData(std::int32_t offset) {
  const std::int32_t data_size = blob_file_.BlockDataSize();
  if (offset < 0 || offset >= data_size) blob_file_.RaiseTableError(VEDRIX_INVALIDBLOBLEN);
  SetLength(static_cast<std::uint16_t>(offset));
  // Clears the rest of the data part, not just up to the old Length, so the block goes to the file
  // with zeros after its used bytes.
  std::memset(Buffer() + offset, 0, static_cast<std::size_t>(data_size - offset));
  SetIsDirty(true);
}

void TBlock::SetLength(std::uint16_t value) {
  if (value > blob_file_.BlockDataSize()) blob_file_.RaiseTableError(VEDRIX_INVALIDBLOBLEN);
  if (header_.Length != value) {
    header_.Length = value;
    SetIsDirty(true);
  }
  // Done even when Length did not change, so that Size and Length agree after every successful
  // call.
  SetSize(value);
}

// Like the three setters below, returns early on an equal value so that a block without a real
// change is not marked for writing.
void TBlock::SetTotalLength(std::int32_t value) {
  if (header_.TotalLength == value) return;
  header_.TotalLength = value;
  SetIsDirty(true);
}

void TBlock::SetSignature(std::int32_t value) {
  if (header_.Signature == value) return;
  header_.Signature = value;
  SetIsDirty(true);
}

void TBlock::SetPrevNumber(TBlockNumber value) {
  if (header_.PrevNumber == value) return;
  header_.PrevNumber = value;
  SetIsDirty(true);
}

void TBlock::SetNextNumber(TBlockNumber value) {
  if (header_.NextNumber == value) return;
  header_.NextNumber = value;
  SetIsDirty(true);
}

// ---------------------------------------------------------------------------
// TBlobFile

TBlobFile::TBlobFile(TBufferedFileTable* data_table, TDataFile& data_file)
    : TBufferedFile(data_table), data_table_(data_table), data_file_(data_file) {}

TBlobFile::~TBlobFile() = default;

std::int32_t TBlobFile::BlobBlockSize() const {
  return block_size_override_ != 0 ? block_size_override_ : data_file_.BlobBlockSize();
}

// The order matters. BufferSize follows BlobBlockSize, so buffers made for the old size must be
// gone before the size switches, and the cache is set up again only once the new size is in force.
void TBlobFile::UseBlockSize(std::int32_t block_size) {
  FreeBuffers();
  block_size_override_ = block_size;
  InitializeBuffers();
}

bool TBlobFile::ReadBlockHeaderAs(std::int32_t block_size, TBlockNumber number, TBlockHeader& header) {
  if (block_size < kMinBlobBlockSize || block_size > kMaxBlobBlockSize || number < 1) return false;
  // Worked out in 64 bits, since block number times block size can pass the 32-bit range. With
  // 512-byte blocks, block 3 starts at 512 + 2 x 512 = 1536.
  const std::int64_t at = kBlobHeaderSize + (std::int64_t{number} - 1) * block_size;
  if (at + block_size > GetSize()) return false;
  // The whole block: it is one cipher area.
  std::vector<std::uint8_t> block(static_cast<std::size_t>(block_size));
  if (ReadArea(at, block.data(), block_size, true) != block_size) return false;
  data_file_.DecryptArea(block.data(), block.size());
  // Reached only after every check and a full read, so `header` is untouched whenever the answer
  // is false.
  header.DecodeFrom(block.data());
  return true;
}

std::int32_t TBlobFile::BufferSize() const {
  // A block size of 512 leaves 494 data bytes. The floor of 0 covers sizes below 18, which the
  // data file's header may supply before OpenFile has checked them.
  return std::max(0, BlobBlockSize() - kBlockHeaderSize);
}

void TBlobFile::CreateFile() {
  TBufferedFile::CreateFile();
  header_ = TBlobHeader{};
  header_.VersionNum = kTableVersion;
  header_.FileSignature = data_file_.EngineSettings().SignatureDigest;
  // 1 means no blocks yet. The record's default of 0 would make IOBlocksUsed -1.
  header_.NextEndingBlock = 1;
  header_.IsDirty = true;
}

// The data file's header must be loaded first, because the block size and the cipher come from it.
// The cache is set up last, after the block size has passed its check.
void TBlobFile::OpenFile() {
  TBufferedFile::OpenFile();
  try {
    header_ = TBlobHeader{};
    ReadHeader();
    CheckVersionAndSignature(data_file_.EngineSettings(), header_.VersionNum, kTableVersion, header_.FileSignature);
    // Blocks of this size could not be addressed safely.
    if (BlobBlockSize() < kMinBlobBlockSize || BlobBlockSize() > kMaxBlobBlockSize) {
      RaiseTableError(VEDRIX_HEADERCORRUPT);
    }
    InitializeBuffers();
  } catch (...) {
    // A file that fails a check is closed before the error goes on, so a failed open does not
    // leave it open.
    TBufferedFile::CloseFile();
    throw;
  }
}

void TBlobFile::ReadHeader() {
  // Tested before reading, so a file too short for a header is reported as a corrupt header.
  if (GetSize() < kBlobHeaderSize) RaiseTableError(VEDRIX_HEADERCORRUPT);
  std::uint8_t image[kBlobHeaderSize];
  ReadHeaderImage(image, kBlobHeaderSize);
  data_file_.DecryptArea(image, kBlobHeaderSize);
  header_.DecodeFrom(image);
}

// Answers whether a write took place. The stamp moves before encoding, so the image carries the
// new value.
bool TBlobFile::WriteHeader(bool force_header) {
  if (!force_header && !header_.IsDirty) return false;
  // The stamp wraps from the largest integer to the smallest.
  header_.UpdateStamp =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.UpdateStamp) + 1u);
  std::uint8_t image[kBlobHeaderSize];
  header_.EncodeTo(image);
  data_file_.EncryptArea(image, kBlobHeaderSize);
  WriteHeaderImage(image, kBlobHeaderSize);
  // Cleared only after the write: if that raises, the header stays dirty and a later unforced call
  // tries again.
  header_.IsDirty = false;
  return true;
}

// Changes the stamp in memory only. The WriteHeader that follows adds 1 again, so a stamp of 7
// becomes 8 here and reaches the file as 9.
void TBlobFile::UpdateHeaderStamp() {
  // The stamp wraps from the largest integer to the smallest.
  header_.UpdateStamp =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(header_.UpdateStamp) + 1u);
  header_.IsDirty = true;
  if (data_table_ != nullptr) data_table_->MarkWrittenTo();
}

// FileSignature is not reset here. With NextEndingBlock at 1 and no free head, the header counts
// no blocks at all.
void TBlobFile::ClearHeader(bool InPlace) {
  TBufferedFile::ClearHeader(InPlace);
  header_.VersionNum = kTableVersion;
  header_.UpdateStamp = 0;
  header_.NextEndingBlock = 1;
  header_.NextFreeBlock = 0;
  header_.IsDirty = true;
}

TBlockNumber TBlobFile::GetNextFreeBlockNumber() const {
  // With blocks 1 to 7 in the file and an empty chain this gives 8, the number the next appended
  // block gets. Callers that need to know whether the chain is empty must allow for that.
  return header_.NextFreeBlock != 0 ? header_.NextFreeBlock : header_.NextEndingBlock;
}

void TBlobFile::SetNextFreeBlockNumber(TBlockNumber value) {
  if (header_.NextFreeBlock == value) return;
  header_.NextFreeBlock = value;
  header_.IsDirty = true;
}

bool TBlobFile::IsValidBlockNumber(TBlockNumber value) const {
  return value == 0 || (IOBlocksUsed() > 0 && value >= 1 && value <= IOBlocksUsed());
}

// Judges the block by its own header alone; its neighbours are not read, so whether they link back
// is not tested here.
void TBlobFile::CheckBlock(const TBlock& block) const {
  const TBlockHeader& h = block.Header();
  if (h.Length > BlockDataSize() || !IsValidBlockNumber(h.PrevNumber) ||
      !IsValidBlockNumber(h.NextNumber) || h.TotalLength < 0 || h.NextNumber == block.Number()) {
    RaiseTableError(VEDRIX_MEMOCORRUPT);
  }
}

void TBlobFile::CheckHeader() {
  // The file must hold every block the header counts (blocks beyond the
  // count are what a writer stopped before its header left behind).
  if (header_.NextEndingBlock < 1 || std::int64_t{header_.NextEndingBlock} - 1 > BlocksInFile()) {
    RaiseTableError(VEDRIX_HEADERCORRUPT);
  }
  // Comes after the count check because IsValidBlockNumber relies on NextEndingBlock.
  if (!IsValidBlockNumber(header_.NextFreeBlock)) RaiseTableError(VEDRIX_HEADERCORRUPT);
}

bool TBlobFile::RepairHeader(THeaderRepairLog* log, bool verify_only) {
  THeaderFindings findings(log, verify_only);
  const std::int64_t block_size = BlobBlockSize();
  std::int64_t size = GetSize();
  if (size > kBlobHeaderSize && (size - kBlobHeaderSize) % block_size != 0) {
    // With 512-byte blocks, a file of 512 + 3 x 512 + 100 bytes has a rest of 100. The division
    // below gives 3 blocks whether or not the rest has been taken off.
    const std::int64_t rest = (size - kBlobHeaderSize) % block_size;
    findings.Fix("BLOB blocks not aligned on even block size boundaries", [&] {
      WriteArea(size - rest, nullptr, 0);
      size -= rest;
    });
  }
  // Measured against the blocks the file holds, in verify mode too.
  const std::int64_t blocks = size > kBlobHeaderSize ? (size - kBlobHeaderSize) / block_size : 0;
  if (header_.NextEndingBlock != blocks + 1) {
    findings.Fix("Physical BLOB block count not correct",
            [&] { header_.NextEndingBlock = static_cast<std::int32_t>(blocks + 1); });
  }
  // Compared with the blocks found in the file and not through IsValidBlockNumber, which would
  // trust the header's own count, the very value that may be wrong.
  const bool free_valid = header_.NextFreeBlock == 0 ||
                          (header_.NextFreeBlock >= 1 && header_.NextFreeBlock <= blocks);
  if (!free_valid) {
    // Empties the free chain. Blocks that were on it stay in the file but can no longer be reached
    // from the header for reuse.
    findings.Fix("Invalid free BLOB block pointer in header", [&] { header_.NextFreeBlock = 0; });
  }
  // The header is only marked here; the repaired values reach the file with the next WriteHeader.
  if (!verify_only) {
    header_.VersionNum = kTableVersion;
    header_.IsDirty = true;
  }
  return findings.Clean();
}

void TBlobFile::UnpackStaticTableInfo(TSessionTransport& transport) {
  std::uint8_t image[kBlobHeaderSize];
  if (transport.Unpack(image, kBlobHeaderSize) != kBlobHeaderSize) {
    RaiseTableError(VEDRIX_HEADERCORRUPT);
  }
  // Decoded as received, without the DecryptArea step of ReadHeader. The header comes out not
  // dirty.
  header_.DecodeFrom(image);
}

std::int32_t TBlobFile::BufferBudgetSize() const { return data_file_.EngineSettings().MaxBlobBufferSize; }

std::int32_t TBlobFile::BufferBudgetCount() const { return data_file_.EngineSettings().MaxBlobBufferCount; }

void TBlobFile::CheckAppendBlock() {
  if (FileSize() > data_file_.TableLimits().MaximumFileSize) RaiseTableError(VEDRIX_TABLEFULL);
}

void TBlobFile::BlockAppended() {
  // Also raises IOBlocksUsed and with it the highest valid block number: going from 8 to 9 makes
  // block 8 a valid link.
  ++header_.NextEndingBlock;
  header_.IsDirty = true;
}

// Every buffer made here is a TBlock, which the static_cast in CountFreeBlocks depends on.
std::unique_ptr<TBuffer> TBlobFile::CreateBuffer() { return std::make_unique<TBlock>(*this); }

std::int32_t TBlobFile::GetReadAheadCount(TBufferCursor* data_cursor, TReadDirection direction) {
  if (data_cursor == nullptr) return 1;
  // The hint is capped by ReadAheadBuffers and never falls below one block: a hint of 20 with 8
  // buffers gives 8, a hint of 0 gives 1.
  return std::max(1, std::min(data_cursor->ReadAheadHint(direction), ReadAheadBuffers()));
}

// ---------------------------------------------------------------------------
// Free chain

bool TBlobFile::AllocateBlock(TBufferCursor* data_cursor, TBlockPin& block) {
  // Released first, so the caller holds no block when the answer is false.
  block.Release();
  // A head naming the append position is an empty chain written another way.
  if (header_.NextFreeBlock == IOBlocksUsed() + 1) SetNextFreeBlockNumber(0);
  const std::int32_t head = header_.NextFreeBlock;
  CheckFreeLink(head, 0);
  TBlockPin taken;
  // One call serves both cases, since the number is either the chain's head or the append
  // position.
  if (!GetBuffer(data_cursor, 0, GetNextFreeBlockNumber(), TReadRequest{}, taken)) return false;
  if (head != 0) {
    // The link has to be read before Initialize wipes the block's header, and is checked before
    // the head moves, so a bad link leaves the chain as it was. If the head is 5 and block 5 links
    // to 2, the head becomes 2.
    const std::int32_t next = taken->NextNumber();
    CheckFreeLink(next, head);
    SetNextFreeBlockNumber(next);
  }
  // Initialize clears the flags, so the write flag is saved here and put back after it.
  const bool queued = taken->WriteFlag();  // it stays in the write queue
  taken->Initialize(0);
  taken->SetWriteFlag(queued);
  // The block on disk still holds what it held when freed.
  taken->SetIsDirty(true);
  block = std::move(taken);
  return true;
}

void TBlobFile::FreeBlock(TBlock& block) {
  const std::int32_t number = block.Number();
  const std::int32_t head = GetNextFreeBlockNumber();
  // Freeing the current head again would link the block to itself and close the chain into a loop.
  if (number < 1 || number > IOBlocksUsed() || number == head) RaiseBuffersCorrupt();
  // An empty chain shows up as the append position, which must be stored as 0. With 7 blocks and
  // no free ones, freeing 3 stores link 0 and head 3; freeing 5 next stores link 3 and head 5. The
  // block's other fields and its data stay until AllocateBlock wipes them.
  block.SetNextNumber(head == IOBlocksUsed() + 1 ? 0 : head);
  block.SetIsDirty(true);
  SetNextFreeBlockNumber(number);
}

bool TBlobFile::CountFreeBlocks(TBufferCursor* data_cursor, std::int32_t& count) {
  return WalkFreeChain(data_cursor, 0, header_.NextFreeBlock,
                       [](TBuffer& buffer) { return static_cast<TBlock&>(buffer).NextNumber(); },
                       count);
}

// ---------------------------------------------------------------------------
// TBlobBuffer

TBlobBuffer::TBlobBuffer(TDataCursorBase* data_cursor, THandle session)
    : TSafeObject(kHandleType, session), data_cursor_(data_cursor) {}

void TBlobBuffer::SetSize(std::int32_t value) {
  const std::size_t size = static_cast<std::size_t>(std::max(value, 0));
  // An equal size changes nothing, not even the dirty flag. Code that alters bytes through
  // Buffer() without resizing has to call SetIsDirty itself.
  if (size == buffer_.size()) return;
  buffer_.resize(size, 0);
  is_dirty_ = true;
}

void TBlobBuffer::SaveBuffer() { old_buffer_ = buffer_; }

std::uint8_t TBlobBuffer::CompressionLevel() const {
  // Without a field definition the value counts as uncompressed, so the definition must be set
  // before CompressBuffer or DecompressBuffer is called.
  return field_definition_ != nullptr ? field_definition_->Compression : 0;
}

// Nothing records that the value is now compressed: a second call would compress it again, and
// Size() reports the compressed length until DecompressBuffer runs. The dirty flag is left alone,
// and an empty value stays empty.
void TBlobBuffer::CompressBuffer() {
  const std::uint8_t level = CompressionLevel();
  if (level == 0 || buffer_.empty()) return;
  buffer_ = GetDataEngine().Compress(buffer_.data(), buffer_.size(), level);
}

void TBlobBuffer::DecompressBuffer() {
  // The field's level alone decides, not the bytes, so the value must have been stored under a
  // level other than 0 whenever the level is not 0 now.
  if (CompressionLevel() == 0 || buffer_.empty()) return;
  // The chain records only the stored (compressed) length, never the size
  // of the value, so the inflated size is held to the largest value a BLOB
  // buffer's 32-bit size can describe (the engine's default cap).
  buffer_ = GetDataEngine().Decompress(buffer_.data(), buffer_.size());
}

}  // namespace vedrix
