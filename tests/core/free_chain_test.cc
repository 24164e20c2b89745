// The free chains of the three table files (deleted records, freed index
// pages, freed BLOB blocks) and the pin handle they hand blocks out with:
// last freed is first reused, an empty chain appends, a damaged chain (a
// link outside the file, a link to itself, a cycle) raises the file's
// corruption code and changes nothing, and no pin outlives its handle.
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/blob_file.h"
#include "engine/core/buffer_pin.h"
#include "engine/core/index_file.h"
#include "table_files_fixture.h"

namespace vedrix {
namespace {

using namespace table_files_testing;

// Every buffer of the cache is unpinned.
bool NoPins(const TBufferedFile& file) {
  for (const TBuffer* b = file.FirstBuffer(); b != nullptr; b = b->NextBuffer()) {
    if (b->UseCount() != 0) return false;
  }
  return true;
}

class FreeChainTest : public TTableFilesTest {
 protected:
  static constexpr std::int32_t kRecords = 10;

  FreeChainTest() {
    CreateDataFile(data_path_, Laid({Field("Id", dtINTEGER), Field("Memo", dtBLOB)}), kRecords);
    data_.SetFileName(data_path_);
    data_.OpenFile();
  }

  // An index file with the automatic primary index and `pages` pages, each
  // holding one key.
  std::unique_ptr<TIndexFile> CreateIndex(std::int32_t pages) {
    auto index = std::make_unique<TIndexFile>(&table_, data_);
    index->SetFileName(dir_.File("Orders.idx"));
    index->CreateFile();
    index->SetIndexDefinition(0, TIndexDefinition::AutoPrimary());
    index->WriteHeader(true);
    index->WriteIndexDefinitions(true);
    index->InitializeBuffers();
    const std::uint8_t key[5] = {1, 0, 0, 0, 1};
    for (std::int32_t n = 1; n <= pages; ++n) {
      TPagePin page;
      EXPECT_TRUE(index->GetBuffer(nullptr, 0, n, {}, page));
      page->SetPageType(kPageRootLeaf);
      std::int32_t at = 0;
      page->InsertKey(key, at);
    }
    return index;
  }

  // A BLOB file with `blocks` blocks of one chain each.
  std::unique_ptr<TBlobFile> CreateBlob(std::int32_t blocks) {
    auto blob = std::make_unique<TBlobFile>(&table_, data_);
    blob->SetFileName(dir_.File("Orders.blb"));
    blob->CreateFile();
    blob->WriteHeader(true);
    blob->InitializeBuffers();
    for (std::int32_t n = 1; n <= blocks; ++n) {
      TBlockPin block;
      EXPECT_TRUE(blob->GetBuffer(nullptr, 0, n, {}, block));
      block->SetSignature(n);
      const std::uint8_t byte = 7;
      block->PutBlockData(0, 1, &byte);
    }
    return blob;
  }

  void FreeRecord(std::int32_t number) {
    TRecordPin record;
    ASSERT_TRUE(data_.GetBuffer(nullptr, 0, number, {}, record));
    data_.FreeRecord(*record);
  }
  std::int32_t AllocateRecord() {
    TRecordPin record;
    EXPECT_TRUE(data_.AllocateRecord(nullptr, record));
    EXPECT_EQ(record->OriginalNumber(), record->Number());
    record->SetStatus(kRecordLive);  // the insert fills it
    return record->Number();
  }
  std::int32_t FreeRecords() {
    std::int32_t count = -1;
    EXPECT_TRUE(data_.CountFreeRecords(nullptr, count));
    return count;
  }

  const std::string data_path_ = dir_.File("Orders.dat");
  TClockedDataFile data_{&table_};
};

TEST_F(FreeChainTest, DeletedRecordsAreReusedLastDeletedFirstThenTheFileGrows) {
  FreeRecord(7);
  FreeRecord(3);
  EXPECT_EQ(data_.GetNextFreeRecordNumber(), 3);
  {
    TRecordPin r3;
    TRecordPin r7;
    ASSERT_TRUE(data_.GetBuffer(nullptr, 0, 3, {}, r3));
    ASSERT_TRUE(data_.GetBuffer(nullptr, 0, 7, {}, r7));
    EXPECT_EQ(r3->Status(), kRecordDeleted);
    EXPECT_EQ(r3->NextFreeNumber(), 7);
    EXPECT_EQ(r7->NextFreeNumber(), 0);
  }
  EXPECT_EQ(FreeRecords(), 2);

  EXPECT_EQ(AllocateRecord(), 3);
  EXPECT_EQ(AllocateRecord(), 7);
  EXPECT_EQ(data_.GetNextFreeRecordNumber(), kRecords + 1);
  EXPECT_EQ(FreeRecords(), 0);
  EXPECT_EQ(AllocateRecord(), kRecords + 1);
  EXPECT_EQ(data_.IOBlocksUsed(), kRecords + 1);
  EXPECT_TRUE(NoPins(data_));

  // The chain survives a flush and a reopen.
  FreeRecord(5);
  data_.FlushBuffers();
  data_.WriteHeader(false);
  data_.CloseFile();
  data_.OpenFile();
  EXPECT_EQ(FreeRecords(), 1);
  EXPECT_EQ(AllocateRecord(), 5);
}

// Each case damages the chain of records 3 -> 7 and then allocates.
TEST_F(FreeChainTest, DamagedRecordChainIsFileCorruptionAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    int allocations_before;  // allocations that still succeed
  };
  auto set_link = [this](std::int32_t record, std::int32_t link) {
    TRecordPin r;
    ASSERT_TRUE(data_.GetBuffer(nullptr, 0, record, {}, r));
    r->SetNextFreeNumber(link);
  };
  const Case cases[] = {
      {"head beyond the file", [this] { data_.SetNextFreeRecordNumber(kRecords + 5); }, 0},
      {"negative head", [this] { data_.SetNextFreeRecordNumber(-2); }, 0},
      {"link beyond the file", [&] { set_link(3, kRecords + 1); }, 0},
      {"link to itself", [&] { set_link(3, 3); }, 0},
      {"head is a live record", [this] { data_.SetNextFreeRecordNumber(4); }, 0},
      // 3 -> 7 -> 3: both are handed out once, then the head is in use.
      {"cycle of two", [&] { set_link(7, 3); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    data_.CloseFile();
    CreateDataFile(data_path_, Laid({Field("Id", dtINTEGER), Field("Memo", dtBLOB)}), kRecords);
    data_.OpenFile();
    FreeRecord(7);
    FreeRecord(3);
    c.damage();
    for (int i = 0; i < c.allocations_before; ++i) AllocateRecord();
    const TDataHeader before = data_.Header();
    TRecordPin taken;
    EXPECT_EQ(RaisedCode([&] { data_.AllocateRecord(nullptr, taken); }), VEDRIX_FILECORRUPT);
    EXPECT_FALSE(taken);
    EXPECT_EQ(data_.Header().NextFreeRecord, before.NextFreeRecord);
    EXPECT_EQ(data_.Header().NextEndingRecord, before.NextEndingRecord);
    EXPECT_TRUE(NoPins(data_));
  }
}

TEST_F(FreeChainTest, WalkingARecordChainFindsCyclesAndStrayLinks) {
  FreeRecord(2);
  FreeRecord(5);
  FreeRecord(9);  // 9 -> 5 -> 2
  EXPECT_EQ(FreeRecords(), 3);
  {
    TRecordPin r2;
    ASSERT_TRUE(data_.GetBuffer(nullptr, 0, 2, {}, r2));
    r2->SetNextFreeNumber(9);  // 9 -> 5 -> 2 -> 9
  }
  std::int32_t count = 0;
  EXPECT_EQ(RaisedCode([&] { data_.CountFreeRecords(nullptr, count); }), VEDRIX_FILECORRUPT);
  {
    TRecordPin r2;
    ASSERT_TRUE(data_.GetBuffer(nullptr, 0, 2, {}, r2));
    r2->SetNextFreeNumber(0);
    TRecordPin r5;
    ASSERT_TRUE(data_.GetBuffer(nullptr, 0, 5, {}, r5));
    r5->SetStatus(kRecordLive);  // a live record on the chain
  }
  EXPECT_EQ(RaisedCode([&] { data_.CountFreeRecords(nullptr, count); }), VEDRIX_FILECORRUPT);
  EXPECT_TRUE(NoPins(data_));
  // Freeing the head again would close a cycle.
  TRecordPin r9;
  ASSERT_TRUE(data_.GetBuffer(nullptr, 0, 9, {}, r9));
  EXPECT_EQ(RaisedCode([&] { data_.FreeRecord(*r9); }), VEDRIX_FILECORRUPT);
}

TEST_F(FreeChainTest, FreedPagesAreReusedLastFreedFirstAndComeBackInitialised) {
  auto index = CreateIndex(5);
  for (std::int32_t n : {2, 4}) {
    TPagePin page;
    ASSERT_TRUE(index->GetBuffer(nullptr, 0, n, {}, page));
    index->FreePage(*page);
    EXPECT_EQ(page->NumberOfKeys(), 0);
  }
  std::int32_t count = 0;
  ASSERT_TRUE(index->CountFreePages(nullptr, count));
  EXPECT_EQ(count, 2);
  std::vector<std::int32_t> taken;
  for (int i = 0; i < 3; ++i) {
    TPagePin page;
    ASSERT_TRUE(index->AllocatePage(nullptr, 0, page));
    EXPECT_EQ(page->NumberOfKeys(), 0);
    EXPECT_EQ(page->RightNumber(), 0);
    EXPECT_EQ(page->KeySize(), 5);
    EXPECT_TRUE(page->IsDirty());
    taken.push_back(page->Number());
    page->SetPageType(kPageRootLeaf);
    std::int32_t at = 0;
    const std::uint8_t key[5] = {1, 0, 0, 0, 9};
    page->InsertKey(key, at);
  }
  EXPECT_EQ(taken, (std::vector<std::int32_t>{4, 2, 6}));
  EXPECT_TRUE(NoPins(*index));
  // The freed pages were queued for writing when released; taken again they
  // stay queued exactly once.
  EXPECT_EQ(RaisedCode([&] { index->CheckInvariants(); }), 0);
  EXPECT_TRUE(index->FlushBuffers());
  EXPECT_EQ(index->WriteQueueCount(), 0);
}

TEST_F(FreeChainTest, DamagedPageChainIsIndexCorruption) {
  struct Case {
    const char* name;
    std::function<void(TIndexFile&)> damage;
  };
  auto set_right = [](TIndexFile& index, std::int32_t page_number, std::int32_t right) {
    TPagePin page;
    ASSERT_TRUE(index.GetBuffer(nullptr, 0, page_number, {}, page));
    page->SetRightNumber(right);
  };
  const Case cases[] = {
      {"head beyond the file", [](TIndexFile& i) { i.SetNextFreePageNumber(99); }},
      {"link beyond the file", [&](TIndexFile& i) { set_right(i, 4, 6); }},
      {"link to itself", [&](TIndexFile& i) { set_right(i, 4, 4); }},
      {"head holds keys", [](TIndexFile& i) { i.SetNextFreePageNumber(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = CreateIndex(5);
    for (std::int32_t n : {2, 4}) {
      TPagePin page;
      ASSERT_TRUE(index->GetBuffer(nullptr, 0, n, {}, page));
      index->FreePage(*page);
    }
    c.damage(*index);
    const std::int32_t head = index->Header().NextFreePage;
    TPagePin page;
    EXPECT_EQ(RaisedCode([&] { index->AllocatePage(nullptr, 0, page); }), VEDRIX_INDEXCORRUPT);
    EXPECT_EQ(index->Header().NextFreePage, head);
    EXPECT_EQ(index->IOBlocksUsed(), 5);
    EXPECT_TRUE(NoPins(*index));
    index->CloseFile();
  }
  // A cycle 4 -> 2 -> 4 is found by the walk.
  auto index = CreateIndex(5);
  for (std::int32_t n : {2, 4}) {
    TPagePin page;
    ASSERT_TRUE(index->GetBuffer(nullptr, 0, n, {}, page));
    index->FreePage(*page);
  }
  set_right(*index, 2, 4);
  std::int32_t count = 0;
  EXPECT_EQ(RaisedCode([&] { index->CountFreePages(nullptr, count); }), VEDRIX_INDEXCORRUPT);
}

TEST_F(FreeChainTest, FreedBlobBlocksAreReusedLastFreedFirstAndDamageIsBlobCorruption) {
  auto blob = CreateBlob(4);
  for (std::int32_t n : {1, 3}) {
    TBlockPin block;
    ASSERT_TRUE(blob->GetBuffer(nullptr, 0, n, {}, block));
    blob->FreeBlock(*block);
  }
  std::int32_t count = 0;
  ASSERT_TRUE(blob->CountFreeBlocks(nullptr, count));
  EXPECT_EQ(count, 2);
  std::vector<std::int32_t> taken;
  for (int i = 0; i < 3; ++i) {
    TBlockPin block;
    ASSERT_TRUE(blob->AllocateBlock(nullptr, block));
    EXPECT_EQ(block->Length(), 0);
    EXPECT_EQ(block->Signature(), 0);
    EXPECT_EQ(block->NextNumber(), 0);
    EXPECT_TRUE(block->IsDirty());
    taken.push_back(block->Number());
  }
  EXPECT_EQ(taken, (std::vector<std::int32_t>{3, 1, 5}));
  EXPECT_TRUE(NoPins(*blob));
  EXPECT_EQ(RaisedCode([&] { blob->CheckInvariants(); }), 0);

  // Damaged: 2 -> 4 with 4 linking outside the file, to itself, or back.
  struct Case {
    const char* name;
    std::int32_t link_of_4;
    bool on_allocate;  // found by the second allocation, else only by the walk
  };
  const Case cases[] = {
      {"link beyond the file", 99, true},
      {"link to itself", 4, true},
      {"cycle of two", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::int32_t n : {4, 2}) {
      TBlockPin block;
      ASSERT_TRUE(blob->GetBuffer(nullptr, 0, n, {}, block));
      blob->FreeBlock(*block);
    }
    {
      TBlockPin block4;
      ASSERT_TRUE(blob->GetBuffer(nullptr, 0, 4, {}, block4));
      block4->SetNextNumber(c.link_of_4);
    }
    EXPECT_EQ(RaisedCode([&] { blob->CountFreeBlocks(nullptr, count); }), VEDRIX_MEMOCORRUPT);
    if (c.on_allocate) {
      TBlockPin block;
      ASSERT_TRUE(blob->AllocateBlock(nullptr, block));  // 2, whose link is sound
      block.Release();
      const std::int32_t head = blob->Header().NextFreeBlock;
      EXPECT_EQ(RaisedCode([&] { blob->AllocateBlock(nullptr, block); }), VEDRIX_MEMOCORRUPT);
      EXPECT_EQ(blob->Header().NextFreeBlock, head);
    }
    EXPECT_TRUE(NoPins(*blob));
    blob->SetNextFreeBlockNumber(0);
  }
}

TEST_F(FreeChainTest, APinIsReleasedWhateverEndsItsScope) {
  // An exception between pin and release.
  EXPECT_THROW(
      {
        TRecordPin record;
        ASSERT_TRUE(data_.GetBuffer(nullptr, 0, 4, {}, record));
        EXPECT_EQ(record->UseCount(), 1);
        throw std::runtime_error("between pin and release");
      },
      std::runtime_error);
  EXPECT_TRUE(NoPins(data_));

  // Moving hands the one pin over; assigning over a handle releases its pin.
  TRecordPin first;
  ASSERT_TRUE(data_.GetBuffer(nullptr, 0, 4, {}, first));
  TRecordPin second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(second->UseCount(), 1);
  ASSERT_TRUE(data_.GetBuffer(nullptr, 0, 5, {}, first));
  second = std::move(first);
  EXPECT_EQ(second->Number(), 5);
  EXPECT_EQ(data_.CachedBuffer(4)->UseCount(), 0);

  // Detach gives the pin to the caller; a dirty buffer joins the write queue
  // when it is released.
  TRecord* raw = second.Detach();
  EXPECT_EQ(raw->UseCount(), 1);
  raw->SetID(42);
  data_.PutBuffer(raw);
  EXPECT_TRUE(NoPins(data_));
  EXPECT_TRUE(data_.FlushBuffers());
}

}  // namespace
}  // namespace vedrix
