// TBufferedFile: a table file (data, index or BLOB file) with a cache of
// fixed-size blocks, and TBuffer, one cached block. Block N (1-based) starts
// at HeaderSize + (N - 1) x IOBlockSize. Callers pin a block with GetBuffer,
// change it, release it with PutBuffer - best through the pin handle of
// buffer_pin.h, which releases it however the caller's scope ends; dirty
// blocks reach the disk only in FlushBuffers, consecutive blocks in one
// positioned write. Each kind keeps its freed blocks on a free chain
// (CheckFreeLink, WalkFreeChain below; the kinds' Allocate and Free).
//
// Guarantees:
// - A buffer is marked clean only after the write that carries it succeeded;
//   after a failed write every unwritten buffer stays dirty and the error is
//   raised (9218).
// - A cache never drops a dirty buffer to make room. An exclusive file
//   flushes to make room, except inside a transaction, where it grows, so
//   that a rollback never finds blocks of the transaction on disk. A shared
//   file never writes to make room; it grows until the next flush.
// - A block written by a flush that runs while a multi-block read is being
//   placed is never placed from the older bytes of that read.
// - A block whose fill from disk fails (the kind finds the page damaged and
//   raises) is not kept: the next request for it reads the disk again.
// - Other users of the file are noticed only through the header's update
//   stamp (written by each kind's WriteHeader, compared by CheckForChanges).
//
// Each file kind supplies the buffer class, its sizes and its header; the
// owning table supplies names and its transaction and flush state.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/cursor_services.h"
#include "engine/core/engine_file.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/crypto/md5.h"

namespace vedrix {

class TBufferedFile;
struct TEngineSettings;

// What a block cache needs of the table object that owns it.
class TBufferedFileTable {
 public:
  virtual ~TBufferedFileTable() = default;
  // Names reported with the corrupt-buffers errors and as ProperFileName.
  virtual std::string TableName() const = 0;
  virtual std::string ProperDataDirectoryName() const = 0;
  // Inside a transaction of the table's directory.
  virtual bool InTransaction() const = 0;
  // This process has written to the table's files since it opened them.
  virtual bool WrittenTo() const = 0;
  virtual void MarkWrittenTo() = 0;
  // The session flushes the operating system's buffers after writing.
  virtual bool ForceFlush() const = 0;
  // The session's strict change detection is on (reads run under the table
  // read lock already; a miss takes no lock of its own).
  virtual bool StrictChangeDetection() const = 0;
};

// How a cache miss reads: the block alone, or with read-ahead in a
// direction (the cursor's ReadAheadHint says how far).
struct TReadRequest {
  bool ReadAhead = false;
  TReadDirection Direction = TReadDirection::None;
};

template <class TKind>
class TBufferPin;

// One cached block. The allocation holds BufferSize bytes of the block; the
// kinds keep block headers in fields of their own.
// Owned by its file's cache; see Buffer() for how long its bytes stay put.
class TBuffer {
 public:
  // Sizes the buffer to the file's BufferSize.
  explicit TBuffer(TBufferedFile& owner);
  // Reserves the file's BufferSize without filling it: Size and BufferSize
  // start at 0 and SetSize zero-fills what it grows by, within the reserve
  // without moving the bytes (for kinds that only read below their Size).
  struct TReserveOnly {};
  TBuffer(TBufferedFile& owner, TReserveOnly);
  virtual ~TBuffer();
  TBuffer(const TBuffer&) = delete;
  TBuffer& operator=(const TBuffer&) = delete;

  // Takes the dirty flag, the number and min of both sizes bytes.
  virtual void Copy(const TBuffer& to_copy);
  // Copies Size bytes in and marks the buffer dirty.
  virtual void CopyBuffer(const void* source);
  // Copies Size bytes out.
  virtual void CopyToBuffer(void* target) const;
  // Zero-fills the allocation and clears the dirty, write and read flags.
  // The write flag says the buffer is in its file's write queue: a caller
  // that initialises a queued buffer puts the flag back.
  virtual void Initialize(std::uint8_t definition_pos);
  // Initialize without the zero fill, for a buffer whose bytes beyond its
  // Size are never read nor written out (index pages zero what they grow).
  void ClearFlags();
  // Refreshes from the block's IOBlockSize bytes of a read area. Does
  // nothing to a pinned or dirty buffer; when ReadFlag is set it only clears
  // it. Clears IsDirty.
  virtual void Read(const std::uint8_t* read_buffer);
  // Serialises the block into its IOBlockSize bytes of a write area. Leaves
  // the flags alone: the cache clears them once the write has succeeded.
  virtual void Write(std::uint8_t* write_buffer);
  virtual bool IsEqualTo(const TBuffer& other) const;
  virtual bool IsEqualToBuffer(const void* memory) const;
  // Called before a change to the block's bytes: while the buffer still
  // holds what the disk holds, its file keeps that image for the journal
  // of the next flush (see TBufferedFile::KeepOldImage).
  void KeepOldImage();

  void IncUseCount() { ++use_count_; }
  // Not below 0.
  void DecUseCount() noexcept;
  void ClearUseCount() noexcept;
  // Grows the allocation (never shrinks), zero-filling the new part.
  void SetBufferSize(std::int32_t value);

  std::int32_t Number() const { return number_; }
  void SetNumber(std::int32_t value) { number_ = value; }
  std::int32_t Size() const { return size_; }
  void SetSize(std::int32_t value);
  // The block's bytes. The pointer stays valid until the allocation grows
  // (SetSize or SetBufferSize beyond BufferSize, a kind's resize of its
  // entries) or the buffer leaves the cache (unpinned and reused or
  // dropped; FreeBuffers and CloseFile drop every buffer).
  std::uint8_t* Buffer() { return buffer_.data(); }
  const std::uint8_t* Buffer() const { return buffer_.data(); }
  std::int32_t BufferSize() const { return static_cast<std::int32_t>(buffer_.size()); }
  TBufferedFile& BufferedFile() const { return owner_; }
  bool IsDirty() const { return is_dirty_; }
  void SetIsDirty(bool value) noexcept;
  bool WriteFlag() const { return write_flag_; }
  void SetWriteFlag(bool value) { write_flag_ = value; }
  bool ReadFlag() const { return read_flag_; }
  void SetReadFlag(bool value) { read_flag_ = value; }
  std::uint16_t UseCount() const { return use_count_; }
  TBuffer* NextBuffer() const { return next_buffer_; }
  TBuffer* PrevBuffer() const { return prev_buffer_; }

 private:
  friend class TBufferedFile;
  TBufferedFile& owner_;
  bool is_dirty_ = false;
  bool write_flag_ = false;
  bool read_flag_ = false;
  // The bytes are those the disk holds for the block: filled by a read or
  // written out, and unchanged since (while the buffer is clean).
  bool on_disk_ = false;
  std::uint16_t use_count_ = 0;
  std::int32_t number_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::int32_t size_ = 0;
  // Tells the owning cache when the buffer may have become a victim (clean
  // and unpinned).
  void NoteReusable() noexcept;
  std::size_t pool_index_ = 0;      // position in the owning file's pool
  // When the buffer last went to the head of the recency chain: falls
  // strictly from head to tail; 0 while the buffer is in no chain.
  std::uint64_t recency_ = 0;
  TBuffer* next_buffer_ = nullptr;  // towards the least recently used
  TBuffer* prev_buffer_ = nullptr;  // towards the most recently used
};

// Thread-compatible: one thread at a time (the session's); the file object
// beneath it is shared by the process and guarded by its own section.
class TBufferedFile : public TEngineFile {
  friend class TBuffer;

 public:
  explicit TBufferedFile(TBufferedFileTable* data_table);
  ~TBufferedFile() override;

  // The table's name when the file belongs to a table.
  std::string GetProperFileName() const override;
  // Opens unless open; the kinds then read their header and call
  // InitializeBuffers.
  void OpenFile() override;
  // Drops every buffer (unwritten changes included) and closes.
  void CloseFile() override;

  // Returns block `buffer_num` pinned in `buffer_to_get`. Block
  // IOBlocksUsed + 1 is appended: a zeroed buffer, not read, and IOBlocksUsed
  // grows. A miss reads the block and, with `read.ReadAhead` and a
  // direction, also its neighbours that way. False (buffer_to_get nullptr)
  // when taking the table read lock found another process's change: start
  // the operation over. Block 0 or an inconsistent cache raises the kind's
  // corrupt-buffers error.
  // The buffer stays valid while pinned (until PutBuffer), except across
  // FreeBuffers and CloseFile, which drop every buffer.
  bool GetBuffer(TBufferCursor* data_cursor, std::uint8_t definition_pos,
                 std::int32_t buffer_num, TReadRequest read, TBuffer*& buffer_to_get);
  // The same, the pin held by `pin` (buffer_pin.h), which releases it.
  template <class TKind>
  bool GetBuffer(TBufferCursor* data_cursor, std::uint8_t definition_pos,
                 std::int32_t buffer_num, TReadRequest read, TBufferPin<TKind>& pin);
  // The older form: `direction` 1 forward, other non-zero backward.
  bool GetBuffer(TBufferCursor* data_cursor, std::uint8_t definition_pos,
                 std::int32_t buffer_num, bool read_ahead, std::uint8_t direction,
                 TBuffer*& buffer_to_get) {
    return GetBuffer(data_cursor, definition_pos, buffer_num,
                     TReadRequest{read_ahead, ToReadDirection(direction)}, buffer_to_get);
  }
  // Unpins; a dirty buffer joins the write queue. nullptr is ignored.
  // Raises only when memory runs out.
  void PutBuffer(TBuffer* buffer_to_release);
  // Writes the dirty buffers (exclusive: every dirty unpinned buffer;
  // shared: the write queue), in number order, consecutive numbers in
  // one write. True when anything was written.
  bool FlushBuffers();
  // The numbers of the blocks the next FlushBuffers writes, ascending.
  std::vector<std::int32_t> PendingWrites() const;
  // Keeps the disk image of `buffer`'s block (IOBlockSize bytes, as Write
  // gives them) when the buffer is clean and holds what the disk holds, and
  // no image of the block is kept yet: the old bytes a flush overwrites come
  // from memory instead of a read. The images go with the next FlushBuffers
  // (before it writes anything), FreeBuffers and CloseFile.
  void KeepOldImage(TBuffer& buffer);
  // The kept disk image of block `number`, or nullptr.
  const std::uint8_t* OldImage(std::int32_t number) const;
  // The first `size` bytes of the file as it last read or wrote them, or
  // nullptr when it does not know them (no header read or written since the
  // last FreeBuffers, or a write over them since).
  const std::uint8_t* DiskHeaderImage(std::int32_t size) const;
  // Drops every buffer without writing (after another process's change or a
  // rollback).
  void FreeBuffers();
  // Shrinks the cache back to its maximum count where clean buffers allow.
  void AdjustBuffers();
  // Check of the cache's linked parts; raises the kind's corrupt-buffers
  // error at the first fault. The look-up by number names each buffer the
  // cache owns by its own number and nothing else; the recency chain runs
  // both ways between FirstBuffer and LastBuffer in falling recency and
  // holds exactly those buffers; every buffer the victim search passes over
  // is dirty or pinned; a buffer is in the write queue (once) exactly when
  // its write flag is set; the cache holds no more buffers than its limit.
  // Linear in the buffers held. Debug builds run it at the end of every
  // FlushBuffers.
  void CheckInvariants() const;

  // Counters to 0 (TotalReads keeps counting), cache limit to
  // GetMaxBufferCount, read-ahead buffers by the kind.
  virtual void InitializeBuffers();

  // Update stamp contract, per kind. WriteHeader writes the header when
  // forced or dirty, increasing the stamp first; UpdateHeaderStamp increases
  // it without writing; CheckForChanges re-reads the header and answers
  // whether the stamp differs from the one held before.
  virtual void ReadHeader() = 0;
  virtual bool WriteHeader(bool force_header) = 0;
  virtual void UpdateHeaderStamp() = 0;
  virtual void CheckHeader() = 0;
  // Verify (`verify_only`, writes nothing) or repair the header in memory;
  // every finding is one line to `log` (may be null). True when nothing was
  // wrong.
  virtual bool RepairHeader(THeaderRepairLog* log, bool verify_only) = 0;
  // Compares LastUpdateStamp before and after ReadHeader.
  virtual bool CheckForChanges();
  // Cuts the file behind the header (WriteArea at HeaderSize). The kinds
  // reset their counters after. `InPlace` keeps the file's length: the
  // counters alone say that nothing follows the header (a private table
  // that is emptied and filled again writes over the old bytes).
  virtual void ClearHeader(bool InPlace = false);

  // Per-kind sizes and policies.
  virtual std::int32_t IOBlockSize() const = 0;
  virtual std::int32_t BufferSize() const = 0;
  virtual std::int32_t HeaderSize() const = 0;
  virtual std::int32_t IOBlocksUsed() const = 0;
  virtual std::int32_t LastUpdateStamp() const = 0;
  virtual std::int32_t MRUBuffers() const = 0;
  virtual std::int32_t BufferExpand() const = 0;
  // Cache budget of the kind (engine settings) and bytes counted per buffer
  // besides BufferSize.
  virtual std::int32_t BufferBudgetSize() const = 0;
  virtual std::int32_t BufferBudgetCount() const = 0;
  virtual std::int32_t BufferOverhead() const = 0;
  virtual TEngineErrorCode BuffersCorruptCode() const = 0;
  // Raises 9479 when no block may be appended.
  virtual void CheckAppendBlock() = 0;
  // Counts the appended block in the header (IOBlocksUsed + 1, header dirty).
  virtual void BlockAppended() = 0;
  // A new buffer of the kind.
  virtual std::unique_ptr<TBuffer> CreateBuffer() = 0;
  // Budget size div (BufferSize + overhead), or the budget count when
  // BufferSize is 0; between 1 and the budget count.
  virtual std::int32_t GetMaxBufferCount() const;
  virtual std::int32_t GetReadAheadBufferCount() const { return 1; }
  // Blocks to read on a miss in `direction` (1 when the kind never reads ahead).
  virtual std::int32_t GetReadAheadCount(TBufferCursor* data_cursor, TReadDirection direction);
  // After a miss that reads ahead: takes in the blocks the cursor will want
  // next that do not follow the one read (nothing for kinds that never do).
  virtual void ReadListedAhead(TBufferCursor* /*data_cursor*/, std::uint8_t /*definition_pos*/,
                               TReadDirection /*direction*/) {}
  // Reads the listed blocks that are not cached into the cache, nearby ones
  // in one read; `numbers` may be in any order and is reordered. A block
  // that cannot be read is left to the step that needs it, which reads it
  // again and reports the failure.
  void ReadListedBlocks(std::uint8_t definition_pos, std::vector<std::int32_t>& numbers);

  [[noreturn]] void RaiseBuffersCorrupt() const;
  // Raises `code` naming the table and its directory (the file's name when
  // it belongs to no table) and, where given, an index and a field.
  [[noreturn]] void RaiseTableError(TEngineErrorCode code, const std::string& index_name = {},
                                    const std::string& field_name = {}) const;

  TBufferedFileTable* DataTable() const { return data_table_; }
  std::int32_t CacheHits() const { return cache_hits_; }
  std::int32_t CacheMisses() const { return cache_misses_; }
  std::int32_t Reads() const { return reads_; }
  std::int64_t TotalReads() const { return total_reads_; }
  std::int32_t Writes() const { return writes_; }
  std::int32_t ReadAheadBuffers() const { return read_ahead_buffers_; }
  bool BufferAll() const { return buffer_all_; }
  void SetBufferAll(bool value) { buffer_all_ = value; }
  // HeaderSize + IOBlocksUsed x IOBlockSize.
  std::int64_t FileSize() const;
  // The blocks the file on disk holds in full behind its header, whatever
  // its header counts (a damaged count is judged against this).
  std::int64_t BlocksInFile();

  // Cache state, for the table's bookkeeping and for inspection.
  std::int32_t BufferCount() const { return static_cast<std::int32_t>(pool_.size()); }
  std::int32_t BufferCapacity() const { return buffer_capacity_; }
  std::int32_t WriteQueueCount() const { return static_cast<std::int32_t>(write_buffers_.size()); }
  // The cached buffer of a block, or nullptr; does not count as a use and
  // pins nothing: the pointer is valid only until the next request to this
  // cache (which may reuse the buffer) or FreeBuffers.
  TBuffer* CachedBuffer(std::int32_t number) const;
  // Ends of the recency chain (most and least recently used), valid as
  // CachedBuffer's answer is.
  TBuffer* FirstBuffer() const { return first_buffer_; }
  TBuffer* LastBuffer() const { return last_buffer_; }

 protected:
  // Header I/O for the kinds: one positioned transfer at offset 0.
  // WriteHeaderImage marks the table written-to. `FirstByteLast`: the
  // header's bytes after its first go in one write, then the first byte in
  // a write of its own, which lands whole or not at all: a header whose
  // first byte changed was written whole.
  void ReadHeaderImage(void* header, std::int32_t size);
  void WriteHeaderImage(const void* header, std::int32_t size, bool FirstByteLast = false);
  // One positioned read of `size` bytes at `offset`; returns the bytes read
  // (fewer only with `accept_short`, at the end of the file).
  std::int32_t ReadArea(std::int64_t offset, void* data, std::int32_t size,
                        bool accept_short = false);
  // One positioned write of `size` bytes at `offset` (no bytes: the file is
  // cut there); then the operating system's buffers are
  // flushed when the session forces flushes, and the table is marked
  // written-to.
  void WriteArea(std::int64_t offset, const void* data, std::int32_t size);
  // The identity checks of an opened file: a version other than `expected`
  // raises 12035 when it is a known older one, else 12036; a signature this
  // engine does not accept raises 12036.
  void CheckVersionAndSignature(const TEngineSettings& settings, std::uint8_t version,
                                std::uint8_t expected,
                                const TMD5Digest& signature) const;
  // Whether the shared file object is held exclusively.
  bool IsExclusiveFile() const;

  // ---- free chains of the kinds --------------------------------------------
  // Every kind keeps its freed blocks (deleted records, freed index pages,
  // freed BLOB blocks) on a chain: the header holds the head (0 when the
  // chain is empty), each freed block the number of the next one (0 ends
  // the chain). The kinds allocate from the head and free onto it, so the
  // last block freed is the first reused.

  // Raises the kind's corrupt-buffers error unless `link` is 0 or a block
  // of the file other than `self`.
  void CheckFreeLink(std::int32_t link, std::int32_t self) const;
  // Walks the chain from `head`; `next_free` answers the link a pinned block
  // of the chain holds, or -1 when the block cannot be a freed one. Answers
  // the number of blocks on the chain in `count`. False when a read found
  // another process's change (start over). Raises the kind's corrupt-buffers
  // error for a link outside the file, a block that is not free, or a cycle.
  bool WalkFreeChain(TBufferCursor* data_cursor, std::uint8_t definition_pos, std::int32_t head,
                     const std::function<std::int32_t(TBuffer&)>& next_free, std::int32_t& count);

 private:
  // The positioned write, nothing more.
  void LockedWrite(std::int64_t offset, const void* data, std::int32_t size);
  void ReadBuffers(std::uint8_t definition_pos, std::int32_t buffer_num,
                   TBuffer*& buffer_to_get, TReadDirection direction, std::int32_t count);
  // A buffer for block `number`, linked at the chain head and initialised,
  // but not in the list yet: new, recycled or grown.
  TBuffer* ObtainBuffer(std::uint8_t definition_pos, std::int32_t number);
  // A clean, unpinned buffer from the chain's tail, taken out of the
  // look-up, or nullptr by the victim rules. Never one the miss under way
  // placed (InCurrentRun).
  TBuffer* ReuseBuffer();
  // `buffer` went to the chain head during the miss under way (GetBuffer's
  // read, its read-ahead and the listed blocks after it).
  bool InCurrentRun(const TBuffer* buffer) const;
  // The least recently used clean, unpinned buffer, or nullptr. Starts where
  // the previous search stopped: the buffers behind that point were dirty or
  // pinned then, and one that has become reusable since moved the point
  // back to itself (BufferReusable), so each buffer is passed over once
  // between two changes of its state, not once per miss.
  TBuffer* FindReusableBuffer();
  // `buffer` (in the chain) is clean and unpinned now.
  void BufferReusable(const TBuffer* buffer) noexcept;
  // Takes an unpinned buffer out of the write queue, the look-up, the chain
  // and the pool; the object is destroyed.
  void DropBuffer(TBuffer* buffer);
  // Removes the buffer from the write queue when it is queued.
  void LeaveWriteQueue(TBuffer* buffer);
  void TakeFromList(TBuffer* buffer);
  void InsertInList(TBuffer* buffer);
  // Ownership of every buffer object of the cache, in no order.
  TBuffer* AddToPool(std::unique_ptr<TBuffer> buffer);
  void RemoveFromPool(TBuffer* buffer);
  void LinkAtHead(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  void MoveToHead(TBuffer* buffer);
  // Writes buffers [first, last) of `queue` as one run.
  void WriteRun(const std::vector<TBuffer*>& queue, std::size_t first, std::size_t last);

  TBufferedFileTable* data_table_;
  std::vector<std::uint8_t> read_buffer_;
  std::int32_t read_size_ = 0;
  std::int64_t read_file_pos_ = 0;
  bool read_flags_set_ = false;  // a flush during the current read set ReadFlags
  std::vector<std::uint8_t> write_buffer_;
  TBuffer* first_buffer_ = nullptr;
  TBuffer* last_buffer_ = nullptr;
  // Every cached buffer by its block number: a hit, a miss, a victim and
  // an insertion cost the same whatever the cache holds.
  std::unordered_map<std::int32_t, TBuffer*> by_number_;
  // The entry of the buffer last taken from by_number_, kept for the next
  // insertion: a victim's number leaves and the new one comes in without
  // freeing and allocating an entry for every block a scan reads.
  std::unordered_map<std::int32_t, TBuffer*>::node_type spare_entry_;
  std::uint64_t recency_clock_ = 0;  // the last recency handed out
  // Where the victim search starts: every buffer less recent than it is
  // dirty or pinned. nullptr with search_exhausted_ false: at the tail;
  // with search_exhausted_ true: no buffer of the chain is reusable.
  TBuffer* search_start_ = nullptr;
  bool search_exhausted_ = false;
  // The first recency handed out during the miss under way; kNoRun outside
  // a miss.
  static constexpr std::uint64_t kNoRun = ~std::uint64_t{0};
  std::uint64_t run_start_ = kNoRun;
  std::vector<std::unique_ptr<TBuffer>> pool_;     // owns every buffer
  std::int32_t buffer_capacity_ = 1;               // cache size limit
  std::vector<TBuffer*> write_buffers_;            // the write queue
  // Disk images of blocks about to change (KeepOldImage): block number to
  // its offset in old_image_bytes_.
  std::unordered_map<std::int32_t, std::size_t> old_images_;
  std::vector<std::uint8_t> old_image_bytes_;
  // The file's first bytes as last read or written at offset 0.
  std::vector<std::uint8_t> disk_header_;
  void ForgetOldImages();
  std::int32_t cache_hits_ = 0;
  std::int32_t cache_misses_ = 0;
  std::int32_t reads_ = 0;
  std::int32_t writes_ = 0;
  std::int64_t total_reads_ = 0;
  std::int32_t read_ahead_buffers_ = 1;
  bool buffer_all_ = false;
};

}  // namespace vedrix
