// The block cache as the data and BLOB files configure it: the cache size
// from the engine's budget, how far a miss reads ahead, how much a shared
// cache grows when nothing may be recycled, which corruption code a bad block
// number raises, and when appending is refused because the table is full.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/blob_file.h"
#include "engine/core/data_file.h"
#include "table_files_fixture.h"

namespace vedrix {
namespace {

using namespace table_files_testing;

// A cursor that always expects many more blocks in its reading direction.
class TGreedyCursor : public TBufferCursor {
 public:
  bool TryReadLockTable() override { return true; }
  std::int32_t ReadAheadHint(TReadDirection) override { return 1000; }
};

class BlockCacheKindsTest : public TTableFilesTest {
 protected:
  static constexpr std::int32_t kRecords = 300;
  static constexpr std::int32_t kBlobBlocks = 300;

  BlockCacheKindsTest() {
    // Record header (25 bytes), an INTEGER (4 + 1), a string of 56
    // characters (57 + 1) and a BLOB reference (11 + 1): 100 bytes, rounded
    // up to 104 per record.
    CreateDataFile(data_path_, Laid({Field("Id", dtINTEGER), Field("Name", dtSTRING, 56),
                                     Field("Memo", dtBLOB)}),
                   kRecords);
    data_.SetFileName(data_path_);
    data_.OpenFile();

    // A BLOB file of zeroed blocks, written and closed again so that its
    // blocks are read from disk.
    TBlobFile blob(&table_, data_);
    blob.SetFileName(blob_path_);
    blob.CreateFile();
    blob.WriteHeader(true);
    blob.InitializeBuffers();
    for (std::int32_t n = 1; n <= kBlobBlocks; ++n) {
      TBuffer* b = nullptr;
      EXPECT_TRUE(blob.GetBuffer(nullptr, 0, n, TReadRequest{}, b));
      b->SetIsDirty(true);
      blob.PutBuffer(b);
      if (n % 32 == 0) blob.FlushBuffers();
    }
    blob.FlushBuffers();
    blob.WriteHeader(false);
    blob.CloseFile();
  }

  // Opens the kind shared (not exclusively), so that nothing dirty is ever
  // written to make room.
  std::unique_ptr<TBufferedFile> OpenKind(bool blob) {
    if (!blob) {
      auto data = std::make_unique<TDataFile>(&table_);
      data->SetFileName(data_path_);
      data->OpenFile();
      return data;
    }
    auto file = std::make_unique<TBlobFile>(&table_, data_);
    file->SetFileName(blob_path_);
    file->OpenFile();
    return file;
  }

  std::string data_path_ = dir_.File("orders.dat");
  std::string blob_path_ = dir_.File("orders.blb");
  TDataFile data_{&table_};
  TGreedyCursor cursor_;
};

TEST_F(BlockCacheKindsTest, EachKindSizesReadsAheadAndGrowsItsCacheByItsOwnRules) {
  struct TCase {
    const char* kind;
    bool blob;
    std::int32_t block_size;   // bytes on disk per block
    std::int32_t capacity;     // 32,768-byte budget over (buffer + overhead)
    std::int32_t read_ahead;   // blocks one forward miss reads
    std::int32_t growth;       // capacity added when nothing may be recycled
    TEngineErrorCode corrupt;  // raised for block 0
  } cases[] = {
      // 32,768 div (104 + 44) = 221 records; a quarter of them read ahead.
      {"data file", false, 104, 221, 221 / 4, 64, VEDRIX_FILECORRUPT},
      // 32,768 div (512 - 18 + 64) = 58 blocks; a BLOB miss reads one block.
      {"BLOB file", true, 512, 58, 1, 32, VEDRIX_MEMOCORRUPT},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.kind);
    auto file = OpenKind(c.blob);
    ASSERT_EQ(file->IOBlockSize(), c.block_size);
    EXPECT_EQ(file->BufferCapacity(), c.capacity);

    // One miss in forward direction from block 1, the cursor asking for far
    // more than the kind allows.
    TBuffer* b = nullptr;
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, 1, TReadRequest{true, TReadDirection::Forward}, b));
    file->PutBuffer(b);
    EXPECT_EQ(file->Reads(), 1);
    EXPECT_EQ(file->TotalReads(), static_cast<std::int64_t>(c.read_ahead) * c.block_size);
    EXPECT_NE(file->CachedBuffer(c.read_ahead), nullptr);
    EXPECT_EQ(file->CachedBuffer(c.read_ahead + 1), nullptr);

    // Every cached block dirty and queued: the shared cache may recycle
    // nothing and grows by the kind's step instead of writing.
    for (std::int32_t n = 1; file->BufferCount() < file->BufferCapacity(); ++n) {
      ASSERT_TRUE(file->GetBuffer(&cursor_, 0, n, TReadRequest{}, b));
      b->SetIsDirty(true);
      file->PutBuffer(b);
    }
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, c.capacity + 1, TReadRequest{}, b));
    file->PutBuffer(b);
    EXPECT_EQ(file->Writes(), 0);
    EXPECT_EQ(file->BufferCapacity(), c.capacity + c.growth);
    EXPECT_EQ(file->BufferCount(), c.capacity + 1);
    file->FreeBuffers();

    EXPECT_EQ(RaisedCode([&] { file->GetBuffer(&cursor_, 0, 0, TReadRequest{}, b); }), c.corrupt);
    file->CloseFile();
  }
}

// Appending is refused with "table full" once the data file holds the most
// records the engine allows or either file has passed the largest size; a
// block inside the file is still served.
TEST_F(BlockCacheKindsTest, AppendingBeyondTheLimitsIsRefusedAsTableFull) {
  struct TCase {
    const char* what;
    bool blob;
    std::int32_t max_records;
    std::int64_t max_file_size;
  } cases[] = {
      {"data file at the record limit", false, kRecords, std::int64_t{1} << 40},
      {"data file beyond the size limit", false, 1 << 30, 1000},
      {"BLOB file beyond the size limit", true, 1 << 30, 1000},
  };
  const std::int32_t saved_records = engine_.Settings()->MaximumNumRecords;
  const std::int64_t saved_size = engine_.Settings()->MaximumFileSize;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto file = OpenKind(c.blob);
    engine_.ChangeSettings([&](TEngineSettings& s) {
      s.MaximumNumRecords = c.max_records;
      s.MaximumFileSize = c.max_file_size;
    });
    const std::int32_t used = file->IOBlocksUsed();
    TBuffer* b = nullptr;
    EXPECT_EQ(RaisedCode([&] { file->GetBuffer(&cursor_, 0, used + 1, TReadRequest{}, b); }),
              VEDRIX_TABLEFULL);
    EXPECT_EQ(file->IOBlocksUsed(), used);
    ASSERT_TRUE(file->GetBuffer(&cursor_, 0, used, TReadRequest{}, b));
    file->PutBuffer(b);
    engine_.ChangeSettings([&](TEngineSettings& s) {
      s.MaximumNumRecords = saved_records;
      s.MaximumFileSize = saved_size;
    });
    file->CloseFile();
  }
}

}  // namespace
}  // namespace vedrix
