// The block cache, observed through its counters and the file on disk: append
// without read, read-ahead placement, run writes, shared growth against
// exclusive flush, transactions, BufferAll, failing writes and the update
// stamp seen by another process.
#include "engine/core/block_cache.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/engine.h"
#include "engine/lib/engine_error.h"
#include "child_process.h"
#include "file_test_util.h"
#include "format_test_util.h"

namespace vedrix {
namespace {

using format_testing::RaisedCode;
using testing_files::TFailingWrites;
using testing_files::TScratchDir;

constexpr std::int32_t kHeaderSize = 512;
constexpr std::int32_t kBlockSize = 64;

std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

class TTestTable : public TBufferedFileTable {
 public:
  std::string TableName() const override { return "Cached"; }
  std::string ProperDataDirectoryName() const override { return "/data"; }
  bool InTransaction() const override { return in_transaction; }
  bool WrittenTo() const override { return written_to; }
  void MarkWrittenTo() override { written_to = true; }
  bool ForceFlush() const override { return false; }
  bool StrictChangeDetection() const override { return strict; }
  bool in_transaction = false;
  bool written_to = false;
  bool strict = false;
};

class TTestCursor : public TBufferCursor {
 public:
  bool TryReadLockTable() override {
    ++lock_calls;
    return !changed;
  }
  std::int32_t ReadAheadHint(TReadDirection) override { return hint; }
  bool changed = false;
  std::int32_t hint = 1;
  int lock_calls = 0;
};

// A minimal file kind: a 512-byte header holding the update stamp and the
// block count, blocks of 64 bytes, a budget of `budget_count` buffers.
class TTestBlockFile : public TBufferedFile {
 public:
  TTestBlockFile(TTestTable* table, std::int32_t budget_count, std::int32_t read_ahead_buffers)
      : TBufferedFile(table), budget_count_(budget_count), read_ahead_buffers_(read_ahead_buffers) {}

  void OpenFile() override {
    TBufferedFile::OpenFile();
    ReadHeader();
    InitializeBuffers();
  }
  void ReadHeader() override {
    std::uint8_t header[kHeaderSize];
    ReadHeaderImage(header, kHeaderSize);
    stamp_ = static_cast<std::int32_t>(Get32(header));
    blocks_ = static_cast<std::int32_t>(Get32(header + 4));
    header_dirty_ = false;
  }
  bool WriteHeader(bool force_header) override {
    if (!force_header && !header_dirty_) return false;
    ++stamp_;
    std::uint8_t header[kHeaderSize] = {};
    Put32(header, static_cast<std::uint32_t>(stamp_));
    Put32(header + 4, static_cast<std::uint32_t>(blocks_));
    WriteHeaderImage(header, kHeaderSize);
    header_dirty_ = false;
    return true;
  }
  void UpdateHeaderStamp() override {
    ++stamp_;
    header_dirty_ = true;
  }
  void CheckHeader() override {
    if (blocks_ < 0) RaiseBuffersCorrupt();
  }
  bool RepairHeader(THeaderRepairLog*, bool) override { return false; }
  std::int32_t IOBlockSize() const override { return kBlockSize; }
  std::int32_t BufferSize() const override { return kBlockSize; }
  std::int32_t HeaderSize() const override { return kHeaderSize; }
  std::int32_t IOBlocksUsed() const override { return blocks_; }
  std::int32_t LastUpdateStamp() const override { return stamp_; }
  std::int32_t MRUBuffers() const override { return 4; }
  std::int32_t BufferExpand() const override { return 2; }
  std::int32_t BufferBudgetSize() const override { return budget_count_ * (kBlockSize + 44); }
  std::int32_t BufferBudgetCount() const override { return 8192; }
  std::int32_t BufferOverhead() const override { return 44; }
  TEngineErrorCode BuffersCorruptCode() const override { return VEDRIX_FILECORRUPT; }
  void CheckAppendBlock() override {}
  void BlockAppended() override {
    ++blocks_;
    header_dirty_ = true;
  }
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TBuffer>(*this); }
  std::int32_t GetReadAheadBufferCount() const override { return read_ahead_buffers_; }
  std::int32_t GetReadAheadCount(TBufferCursor* cursor, TReadDirection direction) override {
    return cursor == nullptr ? 1 : std::min(cursor->ReadAheadHint(direction), ReadAheadBuffers());
  }

 private:
  std::int32_t budget_count_;
  std::int32_t read_ahead_buffers_;
  std::int32_t stamp_ = 0;
  std::int32_t blocks_ = 0;
  bool header_dirty_ = false;
};

// Writes a file of `blocks` blocks; block k is filled with the byte `fill`+k.
void MakeFile(const std::string& name, std::int32_t blocks, std::uint8_t fill = 0) {
  std::vector<std::uint8_t> bytes(kHeaderSize + static_cast<std::size_t>(blocks) * kBlockSize, 0);
  Put32(bytes.data(), 1);
  Put32(bytes.data() + 4, static_cast<std::uint32_t>(blocks));
  for (std::int32_t k = 1; k <= blocks; ++k) {
    std::memset(bytes.data() + kHeaderSize + (k - 1) * kBlockSize, static_cast<std::uint8_t>(fill + k),
                kBlockSize);
  }
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// The first byte of block k as stored on disk.
std::uint8_t DiskByte(const std::string& name, std::int32_t k) {
  std::ifstream in(name, std::ios::binary);
  in.seekg(kHeaderSize + (k - 1) * kBlockSize);
  char c = 0;
  in.read(&c, 1);
  return static_cast<std::uint8_t>(c);
}

class BlockCacheTest : public ::testing::Test {
 protected:
  TDataEngine engine_;
  TScratchDir dir_;
  TTestTable table_;
  TTestCursor cursor_;
  std::string name_ = dir_.File("cache.dat");

  std::unique_ptr<TTestBlockFile> Open(bool exclusive, std::int32_t budget = 16,
                                       std::int32_t read_ahead = 4) {
    auto file = std::make_unique<TTestBlockFile>(&table_, budget, read_ahead);
    file->SetFileName(name_);
    file->SetExclusive(exclusive);
    file->OpenFile();
    return file;
  }
  // Pins block k, fills it with `value`, marks it dirty and releases it.
  void Change(TTestBlockFile& file, std::int32_t k, std::uint8_t value) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(file.GetBuffer(&cursor_, 0, k, TReadRequest{}, b));
    std::memset(b->Buffer(), value, kBlockSize);
    b->SetIsDirty(true);
    file.PutBuffer(b);
    file.CheckInvariants();
  }
};

TEST_F(BlockCacheTest, AppendingGivesAZeroedPinnedBufferWithoutReading) {
  MakeFile(name_, 5);
  auto file = Open(true);
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 6, TReadRequest{true, TReadDirection::Forward}, b));
  EXPECT_EQ(file->Reads(), 0);
  EXPECT_EQ(file->CacheHits(), 1);
  EXPECT_EQ(file->IOBlocksUsed(), 6);
  EXPECT_EQ(b->Number(), 6);
  EXPECT_EQ(b->UseCount(), 1);
  EXPECT_EQ(std::vector<std::uint8_t>(b->Buffer(), b->Buffer() + kBlockSize),
            std::vector<std::uint8_t>(kBlockSize, 0));
  std::memset(b->Buffer(), 0x66, kBlockSize);
  b->SetIsDirty(true);
  file->PutBuffer(b);
  EXPECT_TRUE(file->FlushBuffers());
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(DiskByte(name_, 6), 0x66);

  try {
    file->GetBuffer(&cursor_, 0, 0, TReadRequest{}, b);
    FAIL() << "block 0 accepted";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_FILECORRUPT);
    EXPECT_EQ(e.ErrorTableName(), "Cached");
    EXPECT_EQ(e.ErrorDatabaseName(), "/data");
  }
}

TEST_F(BlockCacheTest, ForwardReadAheadFillsMissingBlocksAndRefreshesOnlyCleanOnes) {
  MakeFile(name_, 20);
  auto file = Open(false);
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 11, TReadRequest{}, b));
  file->PutBuffer(b);
  Change(*file, 13, 0xDD);

  // Another user rewrites blocks 10 to 13 on disk.
  {
    TEngineFile other;
    other.SetFileName(name_);
    other.OpenFile();
    std::vector<std::uint8_t> fresh(4 * kBlockSize, 0xEE);
    other.Seek(kHeaderSize + 9 * kBlockSize, kSeekFromStart);
    other.Write(fresh.data(), static_cast<std::int32_t>(fresh.size()));
  }
  std::int32_t reads = file->Reads();
  std::int64_t total = file->TotalReads();
  cursor_.hint = 4;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 10, TReadRequest{true, TReadDirection::Forward}, b));
  EXPECT_EQ(file->Reads(), reads + 1) << "one read for four blocks";
  EXPECT_EQ(file->TotalReads(), total + 4 * kBlockSize);
  EXPECT_EQ(b->Number(), 10);
  EXPECT_EQ(b->Buffer()[0], 0xEE);
  file->PutBuffer(b);
  EXPECT_EQ(file->CachedBuffer(11)->Buffer()[0], 0xEE) << "clean cached block refreshed";
  EXPECT_EQ(file->CachedBuffer(12)->Buffer()[0], 0xEE);
  EXPECT_EQ(file->CachedBuffer(13)->Buffer()[0], 0xDD) << "dirty block kept";
  EXPECT_TRUE(file->CachedBuffer(13)->IsDirty());
  EXPECT_EQ(file->CachedBuffer(14), nullptr);
  EXPECT_EQ(file->FirstBuffer()->Number(), 10) << "the requested block is the most recent";
}

TEST_F(BlockCacheTest, BackwardReadAheadReadsTheBlocksBefore) {
  MakeFile(name_, 20);
  auto file = Open(true);
  cursor_.hint = 4;
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 10, TReadRequest{true, TReadDirection::Backward}, b));
  EXPECT_EQ(b->Buffer()[0], 10);
  file->PutBuffer(b);
  EXPECT_EQ(file->Reads(), 1);
  for (std::int32_t k = 7; k <= 9; ++k) {
    ASSERT_NE(file->CachedBuffer(k), nullptr) << k;
    EXPECT_EQ(file->CachedBuffer(k)->Buffer()[0], k);
  }
  EXPECT_EQ(file->CachedBuffer(6), nullptr);
  // Near the start the read stops at block 1.
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 2, TReadRequest{true, TReadDirection::Backward}, b));
  file->PutBuffer(b);
  EXPECT_EQ(file->CachedBuffer(1)->Buffer()[0], 1);
}

TEST_F(BlockCacheTest, ConsecutiveDirtyBlocksAreWrittenInOneWrite) {
  MakeFile(name_, 20);
  {
    auto file = Open(true);
    for (std::int32_t k : {12, 8, 7, 9}) Change(*file, k, static_cast<std::uint8_t>(0x80 + k));
    std::int32_t writes = file->Writes();
    EXPECT_TRUE(file->FlushBuffers());
    EXPECT_EQ(file->Writes() - writes, 2) << "7-9 and 12";
    EXPECT_FALSE(file->FlushBuffers()) << "nothing left to write";
  }
  for (std::int32_t k : {7, 8, 9, 12}) EXPECT_EQ(DiskByte(name_, k), 0x80 + k);
  EXPECT_EQ(DiskByte(name_, 10), 10);
  {
    // A shared file writes its queue in block order too: blocks released as
    // 9, 7, 8 go out in one write.
    auto file = Open(false);
    for (std::int32_t k : {9, 7, 8}) Change(*file, k, 0x11);
    EXPECT_EQ(file->WriteQueueCount(), 3);
    EXPECT_TRUE(file->FlushBuffers());
    EXPECT_EQ(file->Writes(), 1);
    EXPECT_EQ(file->WriteQueueCount(), 0);
  }
  for (std::int32_t k : {7, 8, 9}) EXPECT_EQ(DiskByte(name_, k), 0x11);
}

// The old bytes a journal saves come from memory where the cache knows
// them: the image of a block kept before it changed (only while the buffer
// holds what the disk holds), and the header as last read or written.
TEST_F(BlockCacheTest, KeptOldImagesAreTheDiskBytesOfBlocksBeforeTheyChanged) {
  MakeFile(name_, 10);
  auto file = Open(false);
  const auto block = [](std::uint8_t value) { return std::vector<std::uint8_t>(kBlockSize, value); };
  const auto image = [&file](std::int32_t k) {
    const std::uint8_t* bytes = file->OldImage(k);
    return bytes == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(bytes, bytes + kBlockSize);
  };
  // Kept before the change: the disk's bytes, once, whatever follows.
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 3, TReadRequest{}, b));
  b->KeepOldImage();
  std::memset(b->Buffer(), 0x55, kBlockSize);
  b->SetIsDirty(true);
  b->KeepOldImage();
  file->PutBuffer(b);
  EXPECT_EQ(image(3), block(3));
  // Asked for only after the change: nothing kept (the journal reads it).
  Change(*file, 4, 0x44);
  file->CachedBuffer(4)->KeepOldImage();
  EXPECT_EQ(image(4), std::vector<std::uint8_t>{});
  // A block appended is not on disk: nothing to keep.
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 11, TReadRequest{}, b));
  b->KeepOldImage();
  file->PutBuffer(b);
  EXPECT_EQ(image(11), std::vector<std::uint8_t>{});

  // The header as read at the open.
  const std::uint8_t* header = file->DiskHeaderImage(kHeaderSize);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(Get32(header), 1u);
  EXPECT_EQ(Get32(header + 4), 10u);
  EXPECT_EQ(file->DiskHeaderImage(kHeaderSize + 1), nullptr) << "more than was read";

  // A flush ends the kept images; what it wrote is on disk, and kept anew.
  EXPECT_TRUE(file->FlushBuffers());
  EXPECT_EQ(image(3), std::vector<std::uint8_t>{});
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 3, TReadRequest{}, b));
  b->KeepOldImage();
  file->PutBuffer(b);
  EXPECT_EQ(image(3), block(0x55));
  EXPECT_TRUE(file->WriteHeader(true));
  header = file->DiskHeaderImage(kHeaderSize);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(Get32(header), 2u) << "the header as written";
  EXPECT_EQ(Get32(header + 4), 11u);

  // Dropping the cache drops what it knew of the disk.
  file->FreeBuffers();
  EXPECT_EQ(image(3), std::vector<std::uint8_t>{});
  EXPECT_EQ(file->DiskHeaderImage(kHeaderSize), nullptr);
}

TEST_F(BlockCacheTest, SharedCacheGrowsInsteadOfWritingAndShrinksAfterTheFlush) {
  MakeFile(name_, 20);
  auto file = Open(false, 4, 1);
  ASSERT_EQ(file->BufferCapacity(), 4);
  for (std::int32_t k = 1; k <= 4; ++k) Change(*file, k, 0x44);
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 5, TReadRequest{}, b));
  file->PutBuffer(b);
  EXPECT_EQ(file->Writes(), 0);
  EXPECT_EQ(file->BufferCapacity(), 6) << "grown by BufferExpand";
  EXPECT_EQ(file->BufferCount(), 5);
  EXPECT_TRUE(file->FlushBuffers());
  file->AdjustBuffers();
  EXPECT_EQ(file->BufferCount(), 4);
  EXPECT_EQ(file->BufferCapacity(), 4);
  for (std::int32_t k = 1; k <= 4; ++k) EXPECT_EQ(DiskByte(name_, k), 0x44);
}

// A cache that grew far beyond its budget inside a transaction shrinks back
// by dropping the least recently used clean, unpinned buffers only: a pinned
// buffer and a dirty one stay cached with their bytes whatever their age,
// and the list, the recency chain, the pool and the write queue still agree.
TEST_F(BlockCacheTest, ShrinkingAGrownCacheDropsOnlyTheOldestCleanUnpinnedBuffers) {
  MakeFile(name_, 60);
  table_.in_transaction = true;
  auto file = Open(true, 4, 1);
  // Changes inside the transaction grow the cache instead of writing.
  for (std::int32_t k = 1; k <= 40; ++k) Change(*file, k, static_cast<std::uint8_t>(k));
  ASSERT_EQ(file->BufferCount(), 40);
  ASSERT_EQ(file->Writes(), 0);
  table_.in_transaction = false;
  ASSERT_TRUE(file->FlushBuffers());
  TBuffer* pinned = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 2, TReadRequest{}, pinned));
  Change(*file, 3, 0x33);
  // Back to the oldest end: 2 and 3 were used last, so touch 1..9 except
  // them again to make 10..40 the oldest, then age 2 and 3 below them all.
  for (std::int32_t k : {1, 4, 5, 6, 7, 8, 9}) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, k, TReadRequest{}, b));
    file->PutBuffer(b);
  }
  for (std::int32_t k = 10; k <= 40; ++k) {
    TBuffer* b = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, k, TReadRequest{}, b));
    file->PutBuffer(b);
  }
  ASSERT_EQ(file->BufferCount(), 40);
  ASSERT_EQ(file->LastBuffer()->Number(), 2) << "the pinned block is the oldest";
  file->AdjustBuffers();
  file->CheckInvariants();
  // Budget 4: the pinned and the dirty buffer stay, with the two most
  // recently used clean ones (39 and 40); 1 and 4..9 were older than them.
  EXPECT_EQ(file->BufferCount(), 4);
  EXPECT_EQ(file->BufferCapacity(), 4);
  for (std::int32_t k : {2, 3, 39, 40}) EXPECT_NE(file->CachedBuffer(k), nullptr) << k;
  for (std::int32_t k : {1, 4, 9, 10, 38}) EXPECT_EQ(file->CachedBuffer(k), nullptr) << k;
  EXPECT_EQ(file->CachedBuffer(2), pinned);
  EXPECT_EQ(pinned->Buffer()[0], 2);
  EXPECT_TRUE(file->CachedBuffer(3)->IsDirty());
  EXPECT_EQ(file->CachedBuffer(3)->Buffer()[0], 0x33);
  EXPECT_EQ(file->WriteQueueCount(), 1);
  file->PutBuffer(pinned);
  // A dropped block is read again from the disk; the cache stays sound.
  TBuffer* again = nullptr;
  const std::int32_t reads = file->Reads();
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 10, TReadRequest{}, again));
  EXPECT_EQ(file->Reads(), reads + 1);
  EXPECT_EQ(again->Buffer()[0], 10);
  file->PutBuffer(again);
  file->CheckInvariants();
  EXPECT_TRUE(file->FlushBuffers());
  EXPECT_EQ(DiskByte(name_, 3), 0x33);
}

TEST_F(BlockCacheTest, ExclusiveCacheFlushesToMakeRoomExceptInATransaction) {
  for (bool transaction : {false, true}) {
    SCOPED_TRACE(transaction ? "in a transaction" : "outside a transaction");
    MakeFile(name_, 20);
    table_.in_transaction = transaction;
    auto file = Open(true, 4, 1);
    for (std::int32_t k = 1; k <= 4; ++k) Change(*file, k, 0x55);
    TBuffer* b = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 5, TReadRequest{}, b));
    file->PutBuffer(b);
    if (transaction) {
      EXPECT_EQ(file->Writes(), 0);
      EXPECT_EQ(file->BufferCount(), 5);
      EXPECT_EQ(DiskByte(name_, 1), 1) << "nothing of the transaction on disk";
      for (std::int32_t k = 1; k <= 4; ++k) EXPECT_TRUE(file->CachedBuffer(k)->IsDirty());
    } else {
      EXPECT_EQ(file->Writes(), 1);
      EXPECT_EQ(file->BufferCount(), 4);
      EXPECT_EQ(DiskByte(name_, 1), 0x55);
    }
  }
}

// A cache mostly taken by dirty blocks, with fewer clean buffers than a
// read-ahead run: each miss must keep the whole run it reads, so a walk
// misses once per run, not once per block. Outside a transaction the
// exclusive cache writes its dirty blocks to make room; a shared one and
// one inside a transaction grow instead, and nothing dirty is lost.
TEST_F(BlockCacheTest, AReadAheadRunIsNeverEvictedByItsOwnPlacement) {
  struct TCase {
    const char* Name;
    bool Exclusive;
    bool Transaction;
  };
  constexpr std::int32_t kBudget = 64;
  constexpr std::int32_t kRun = 16;
  constexpr std::int32_t kDirty = 56;
  constexpr std::int32_t kWalked = 256;
  for (const TCase& c : {TCase{"exclusive", true, false}, TCase{"in a transaction", true, true},
                         TCase{"shared", false, false}}) {
    SCOPED_TRACE(c.Name);
    MakeFile(name_, 400);
    table_.in_transaction = c.Transaction;
    cursor_.hint = kRun;
    auto file = Open(c.Exclusive, kBudget, kRun);
    for (std::int32_t k = 301; k < 301 + kDirty; ++k) Change(*file, k, 0x77);
    const std::int32_t misses = file->CacheMisses();
    for (std::int32_t k = 1; k <= kWalked; ++k) {
      TBuffer* b = nullptr;
      ASSERT_TRUE(file->GetBuffer(&cursor_, 0, k, TReadRequest{true, TReadDirection::Forward}, b));
      EXPECT_EQ(b->Buffer()[0], static_cast<std::uint8_t>(k));
      file->PutBuffer(b);
    }
    file->CheckInvariants();
    EXPECT_EQ(file->CacheMisses() - misses, kWalked / kRun);
    for (std::int32_t k = 301; k < 301 + kDirty; ++k) {
      const TBuffer* b = file->CachedBuffer(k);
      if (c.Transaction || !c.Exclusive) {
        ASSERT_NE(b, nullptr);
        EXPECT_TRUE(b->IsDirty());
      }
      if (b != nullptr) {
        EXPECT_EQ(b->Buffer()[0], 0x77);
      }
    }
    if (c.Exclusive && !c.Transaction) {
      EXPECT_EQ(DiskByte(name_, 301), 0x77);
    }
    if (c.Transaction) {
      EXPECT_EQ(DiskByte(name_, 301), static_cast<std::uint8_t>(301));
    }
    table_.in_transaction = false;
  }
}

// An exclusive cache full of dirty blocks flushes while it places a
// multi-block read. The blocks written by that flush were read before it:
// whether they are still cached or were recycled and placed anew, the cache
// must hold what the flush wrote, never the older bytes of the read.
TEST_F(BlockCacheTest, AFlushDuringAReadNeverBringsBackTheOlderBytes) {
  const std::vector<std::int32_t> orders[] = {{11, 12, 1, 2}, {12, 11, 1, 2}, {1, 2, 11, 12}};
  for (const auto& order : orders) {
    SCOPED_TRACE(::testing::PrintToString(order));
    MakeFile(name_, 20);
    auto file = Open(true, 4, 4);
    for (std::int32_t k : order) Change(*file, k, static_cast<std::uint8_t>(0xA0 + k));
    cursor_.hint = 4;
    const std::int32_t misses = file->CacheMisses();
    const std::int32_t reads = file->Reads();
    TBuffer* b = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 10, TReadRequest{true, TReadDirection::Forward}, b));
    EXPECT_EQ(b->Number(), 10);
    EXPECT_EQ(b->Buffer()[0], 10);
    file->PutBuffer(b);
    EXPECT_EQ(file->CacheMisses(), misses + 1);
    EXPECT_EQ(file->Reads(), reads + 1) << "blocks 10-13 in one read";
    EXPECT_GE(file->Writes(), 1) << "the full cache flushed to make room";
    for (std::int32_t k : {11, 12}) EXPECT_EQ(DiskByte(name_, k), 0xA0 + k);
    for (std::int32_t k = 10; k <= 13; ++k) {
      if (TBuffer* cached = file->CachedBuffer(k)) {
        EXPECT_EQ(cached->Buffer()[0], DiskByte(name_, k)) << "block " << k;
        EXPECT_FALSE(cached->IsDirty()) << "block " << k;
        EXPECT_FALSE(cached->ReadFlag()) << "block " << k;
      }
    }
    // What the cache answers for the written blocks is the new contents.
    for (std::int32_t k : {11, 12}) {
      ASSERT_TRUE(file->GetBuffer(&cursor_, 0, k, TReadRequest{}, b));
      EXPECT_EQ(b->Buffer()[0], 0xA0 + k) << "block " << k;
      file->PutBuffer(b);
    }
  }
}

// The header counts 24 blocks, the disk holds 20 (the last ones exist only
// in a cache). A read-ahead that runs past the end of the file is accepted
// short only from a file this process wrote to and holds exclusively or
// inside a transaction; otherwise the missing bytes are a read error.
TEST_F(BlockCacheTest, AShortReadIsAcceptedOnlyFromAFileThisProcessIsWriting) {
  struct TCase {
    bool exclusive;
    bool transaction;
    bool written_to;
    bool accepted;
  } cases[] = {
      {true, false, true, true},    {false, true, true, true},   {true, false, false, false},
      {false, false, true, false},  {false, true, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "exclusive " << c.exclusive << " transaction "
                                      << c.transaction << " written " << c.written_to);
    MakeFile(name_, 20);
    {
      std::fstream header(name_, std::ios::binary | std::ios::in | std::ios::out);
      header.seekp(4);
      header.put(24);
    }
    table_.in_transaction = c.transaction;
    table_.written_to = c.written_to;
    auto file = Open(c.exclusive);
    ASSERT_EQ(file->IOBlocksUsed(), 24);
    cursor_.hint = 4;
    TBuffer* b = nullptr;
    if (c.accepted) {
      ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 18, TReadRequest{true, TReadDirection::Forward}, b));
      EXPECT_EQ(b->Buffer()[0], 18);
      file->PutBuffer(b);
      EXPECT_EQ(file->TotalReads(), 3 * kBlockSize);
      EXPECT_NE(file->CachedBuffer(20), nullptr);
      EXPECT_EQ(file->CachedBuffer(21), nullptr) << "a block not read is not placed";
    } else {
      EXPECT_EQ(RaisedCode([&] { file->GetBuffer(&cursor_, 0, 18, TReadRequest{true, TReadDirection::Forward}, b); }), VEDRIX_READERR);
      EXPECT_EQ(file->BufferCount(), 0);
    }
  }
}

// The file holds 20 blocks, the header counts 12 (what a writer killed
// between its blocks and its header leaves): block 13 is the next append,
// and a request beyond it is the file's corruption error, never a read of
// the uncommitted bytes on disk.
TEST_F(BlockCacheTest, ABlockBeyondTheCountPlusOneIsCorruptionNotARead) {
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive);
    MakeFile(name_, 20);
    {
      std::fstream header(name_, std::ios::binary | std::ios::in | std::ios::out);
      header.seekp(4);
      header.put(12);
    }
    auto file = Open(exclusive);
    ASSERT_EQ(file->IOBlocksUsed(), 12);
    TBuffer* b = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 12, TReadRequest{}, b));
    EXPECT_EQ(b->Buffer()[0], 12);
    file->PutBuffer(b);
    for (std::int32_t beyond : {14, 20, 21, 1000}) {
      EXPECT_EQ(RaisedCode([&] { file->GetBuffer(&cursor_, 0, beyond, TReadRequest{true, TReadDirection::Forward}, b); }),
                VEDRIX_FILECORRUPT)
          << beyond;
      EXPECT_EQ(file->CachedBuffer(beyond), nullptr) << beyond;
    }
    EXPECT_EQ(file->IOBlocksUsed(), 12);
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 13, TReadRequest{}, b));
    EXPECT_EQ(b->Buffer()[0], 0) << "the next append starts zeroed";
    file->PutBuffer(b);
    EXPECT_EQ(file->IOBlocksUsed(), 13);
  }
}

TEST_F(BlockCacheTest, BufferAllNeverDropsABlock) {
  MakeFile(name_, 60);
  auto file = Open(true, 4, 1);
  file->SetBufferAll(true);
  TBuffer* b = nullptr;
  for (std::int32_t k = 1; k <= 60; ++k) {
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, k, TReadRequest{}, b));
    file->PutBuffer(b);
  }
  EXPECT_EQ(file->BufferCount(), 60);
  for (std::int32_t k = 1; k <= 60; ++k) {
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, k, TReadRequest{}, b));
    file->PutBuffer(b);
  }
  EXPECT_EQ(file->Reads(), 60) << "the second pass is all hits";
  EXPECT_EQ(file->CacheHits(), 60);
}

TEST_F(BlockCacheTest, HitsAskNoLockAndAChangeFoundOnAMissMeansStartOver) {
  MakeFile(name_, 10);
  auto file = Open(false);
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 3, TReadRequest{}, b));
  file->PutBuffer(b);
  EXPECT_EQ(cursor_.lock_calls, 1);
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 3, TReadRequest{}, b));
  file->PutBuffer(b);
  EXPECT_EQ(cursor_.lock_calls, 1);

  cursor_.changed = true;
  b = reinterpret_cast<TBuffer*>(1);
  EXPECT_FALSE(file->GetBuffer(&cursor_, 0, 4, TReadRequest{}, b));
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(file->Reads(), 1);

  table_.strict = true;  // the caller holds the read lock already
  EXPECT_TRUE(file->GetBuffer(&cursor_, 0, 4, TReadRequest{}, b));
  file->PutBuffer(b);
}

TEST_F(BlockCacheTest, AFailedWriteLeavesItsBuffersDirtyAndIsReported) {
  TFailingWrites failing;
  TScopedFileOperations scoped(failing);
  for (bool exclusive : {true, false}) {
    SCOPED_TRACE(exclusive ? "exclusive" : "shared");
    MakeFile(name_, 10);
    auto file = Open(exclusive);
    for (std::int32_t k : {1, 2, 3, 5}) Change(*file, k, 0x77);
    failing.FailFrom(2);  // the run 1-3 is written, the run of 5 fails
    try {
      file->FlushBuffers();
      FAIL() << "the failed write was not reported";
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VEDRIX_WRITEERR);
      EXPECT_EQ(e.OSErrorCode(), ENOSPC);
    }
    for (std::int32_t k : {1, 2, 3}) EXPECT_FALSE(file->CachedBuffer(k)->IsDirty()) << k;
    EXPECT_TRUE(file->CachedBuffer(5)->IsDirty());
    EXPECT_EQ(DiskByte(name_, 5), 5);
    if (!exclusive) {
      EXPECT_EQ(file->WriteQueueCount(), 1) << "kept for the next flush";
    }

    // A full cache never recycles the unwritten buffer.
    failing.FailFrom(1);
    TBuffer* b = nullptr;
    for (std::int32_t k = 6; k <= 10; ++k) {
      try {
        if (file->GetBuffer(&cursor_, 0, k, TReadRequest{}, b)) file->PutBuffer(b);
      } catch (const EVEDRIXEngineError&) {
      }
    }
    EXPECT_TRUE(file->CachedBuffer(5)->IsDirty());

    failing.Heal();
    EXPECT_TRUE(file->FlushBuffers());
    EXPECT_FALSE(file->CachedBuffer(5)->IsDirty());
    EXPECT_EQ(DiskByte(name_, 5), 0x77);
  }
}

TEST_F(BlockCacheTest, AWriteThroughOneProcessIsSeenByAnotherThroughTheStamp) {
  MakeFile(name_, 10);
  // Exit code: 0 when every observation matched, else the failed step.
  test::TChildProcess child([&](test::TChildChannel& parent) {
    int result = 0;
    TTestTable table;
    TTestCursor cursor;
    TTestBlockFile file(&table, 16, 4);
    file.SetFileName(name_);
    file.OpenFile();
    TBuffer* b = nullptr;
    file.GetBuffer(&cursor, 0, 3, TReadRequest{}, b);
    std::uint8_t before = b->Buffer()[0];
    file.PutBuffer(b);
    if (before != 3) result = 1;
    parent.Send('r');
    if (parent.Receive() != '1') return 6;  // the parent has only read
    if (result == 0 && file.CheckForChanges()) result = 2;
    parent.Send('c');
    if (parent.Receive() != '2') return 6;  // the parent has written
    if (result == 0 && !file.CheckForChanges()) result = 3;
    file.FreeBuffers();
    file.GetBuffer(&cursor, 0, 3, TReadRequest{}, b);
    if (result == 0 && b->Buffer()[0] != 0x99) result = 4;
    file.PutBuffer(b);
    return result;
  });
  ASSERT_EQ(child.Receive(), 'r');
  auto file = Open(false);
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 3, TReadRequest{}, b));
  file->PutBuffer(b);
  EXPECT_FALSE(file->WriteHeader(false)) << "a clean header is not written";
  child.Send('1');
  ASSERT_EQ(child.Receive(), 'c');

  std::int32_t stamp = file->LastUpdateStamp();
  Change(*file, 3, 0x99);
  file->UpdateHeaderStamp();
  EXPECT_TRUE(file->FlushBuffers());
  EXPECT_TRUE(file->WriteHeader(false));
  EXPECT_EQ(file->LastUpdateStamp(), stamp + 2);
  child.Send('2');
  EXPECT_EQ(child.Wait(), 0) << "failed step in the other process";
}

TEST_F(BlockCacheTest, APinnedBufferInTheWriteQueueIsCorruption) {
  MakeFile(name_, 10);
  auto file = Open(false);
  Change(*file, 2, 0x22);
  TBuffer* b = nullptr;
  ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 2, TReadRequest{}, b));
  EXPECT_EQ(RaisedCode([&] { file->FlushBuffers(); }), VEDRIX_FILECORRUPT);
  file->PutBuffer(b);
  EXPECT_TRUE(file->FlushBuffers()) << "still queued after the refusal";
  EXPECT_EQ(DiskByte(name_, 2), 0x22);
}

// A block kind that checks what it reads: a slice starting with kDamaged is a
// damaged page. Like a page decoder failing half-way, it leaves the buffer
// emptied behind the error.
constexpr std::uint8_t kDamaged = 0xBD;

class TCheckedBlock : public TBuffer {
 public:
  using TBuffer::TBuffer;
  void Read(const std::uint8_t* read_buffer) override {
    if (!ReadFlag() && UseCount() == 0 && !IsDirty() && read_buffer[0] == kDamaged) {
      std::memset(Buffer(), 0, static_cast<std::size_t>(BufferSize()));
      BufferedFile().RaiseBuffersCorrupt();
    }
    TBuffer::Read(read_buffer);
  }
};

class TCheckedBlockFile : public TTestBlockFile {
 public:
  using TTestBlockFile::TTestBlockFile;
  std::unique_ptr<TBuffer> CreateBuffer() override { return std::make_unique<TCheckedBlock>(*this); }
};

void WriteDiskByte(const std::string& name, std::int32_t k, std::uint8_t value) {
  std::fstream out(name, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(kHeaderSize + (k - 1) * kBlockSize);
  out.put(static_cast<char>(value));
}

// A damaged block raises every time it is asked for, however it came to be
// read (alone, as read-ahead, or as the refresh of a block cached before),
// and is read from disk again once the damage is gone.
TEST_F(BlockCacheTest, ADamagedBlockIsNotKeptAndRaisesAgainOnTheNextRequest) {
  struct TCase {
    const char* what;
    std::int32_t cached_before;  // block read while still sound, 0 for none
    std::int32_t first_request;
    bool read_ahead;                    // four blocks forward
    std::int32_t cached_after;          // blocks the cache holds after the error
  } cases[] = {
      {"requested alone", 0, 3, false, 0},
      {"met by read-ahead", 0, 1, true, 1},         // block 4 placed before 3
      {"refreshing a cached block", 3, 2, true, 2},  // blocks 5 and 4
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile(name_, 10);
    TCheckedBlockFile file(&table_, 16, 4);
    file.SetFileName(name_);
    file.SetExclusive(false);
    file.OpenFile();
    TBuffer* b = nullptr;
    if (c.cached_before != 0) {
      ASSERT_TRUE(file.GetBuffer(&cursor_, 0, c.cached_before, TReadRequest{}, b));
      file.PutBuffer(b);
    }
    WriteDiskByte(name_, 3, kDamaged);
    cursor_.hint = 4;
    EXPECT_EQ(RaisedCode([&] { file.GetBuffer(&cursor_, 0, c.first_request, TReadRequest{c.read_ahead, TReadDirection::Forward}, b); }),
              VEDRIX_FILECORRUPT);
    EXPECT_EQ(file.CachedBuffer(3), nullptr);
    EXPECT_EQ(file.BufferCount(), c.cached_after);
    std::int32_t chained = 0;
    for (TBuffer* p = file.FirstBuffer(); p != nullptr; p = p->NextBuffer()) ++chained;
    EXPECT_EQ(chained, c.cached_after) << "recency chain agrees with the list";
    std::int32_t reads = file.Reads();
    EXPECT_EQ(RaisedCode([&] { file.GetBuffer(&cursor_, 0, 3, TReadRequest{}, b); }), VEDRIX_FILECORRUPT)
        << "the second request reads the damaged block again";
    EXPECT_EQ(file.Reads(), reads + 1);

    WriteDiskByte(name_, 3, 3);
    ASSERT_TRUE(file.GetBuffer(&cursor_, 0, 3, TReadRequest{}, b));
    EXPECT_EQ(b->Buffer()[0], 3);
    EXPECT_EQ(b->Buffer()[kBlockSize - 1], 3);
    file.PutBuffer(b);
    file.CloseFile();
  }
}

TEST(BlockCacheCapacity, BudgetDividedByBufferAndOverhead) {
  TDataEngine engine;
  TTestTable table;
  TTestBlockFile file(&table, 0, 1);
  // Budget 0 x (64 + 44) bytes: at least one buffer.
  EXPECT_EQ(file.GetMaxBufferCount(), 1);
  TTestBlockFile bigger(&table, 227, 1);
  EXPECT_EQ(bigger.GetMaxBufferCount(), 227);
}

}  // namespace
}  // namespace vedrix
