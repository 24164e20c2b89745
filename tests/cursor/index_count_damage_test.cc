// A branch page of an index whose lower-key counts were damaged so that
// they add up beyond 32 bits (4 changed bytes of a valid table, found by
// fuzzing the table files): the page is damaged. Reading through the index
// raises the engine's index corruption error (never computes on with an
// overflow), verify reports the index, and repair rebuilds it so that the
// table verifies clean and reads every record through the index again. The
// same input sits among the damaged-table fuzz target's seeds.
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/fixed_codec.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::Numbered;

constexpr std::int32_t kRecords = 400;
constexpr std::int32_t kPageSize = 1024;
constexpr std::int64_t kFirstPageAt = 25088;

class IndexCountDamageTest : public CursorTest {
 protected:
  void SetUp() override {
    TIndexSlots indexes{};
    indexes[0] = Index("", {1}, true);
    indexes[1] = Index("ByName", {2});
    TTableParams params;
    params.IndexPageSize = kPageSize;
    CreateTable("Counts", Numbered({Field("Id", dtINTEGER), Field("Name", dtSTRING, 20)}), 1, indexes, params);
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Counts"));
    cursor->OpenCursor();
    for (std::int32_t id = 1; id <= kRecords; ++id) {
      std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
      cursor->InitRecord(r.data());
      cursor->Layout().PutField(1, r.data(), &id);
      const std::string name = "name" + std::to_string(1000 + id);
      cursor->Layout().PutField(2, r.data(), name.c_str());
      cursor->AppendRecord(r.data());
    }
    const TIndexFile& index = cursor->DataTable()->IndexFile();
    key_size_ = index.GetIndexDefinition(0).KeySize;
    root_ = index.GetRootPageNumber(0);
  }

  // Reads every record through `index`; the error code of the read.
  std::int32_t ReadThrough(const std::string& index, std::int32_t& count) {
    count = 0;
    return CodeOf([&] {
      std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Counts"));
      cursor->OpenCursor();
      cursor->SetIndexName(index);
      std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
      cursor->SetToBegin();
      while (cursor->GetNextRecord(r.data()) == 0) ++count;
      // The last record's place in the index, from the counts.
      cursor->SetToEnd();
      cursor->GetPriorRecord(r.data());
      cursor->RecordNumber();
    });
  }

  bool Verify(bool verify_only) {
    std::unique_ptr<TLocalDataCursor> cursor(NewLocalCursor("Counts", true));
    return cursor->RepairTable(verify_only, false, false, false, false, false);
  }

  std::uint16_t key_size_ = 0;
  std::int32_t root_ = 0;
};

TEST_F(IndexCountDamageTest, LowerKeyCountsThatOverflowMakeTheIndexDamaged) {
  const std::string path = FilePath("Counts.idx");
  const std::string bytes = FileBytes(path);
  const std::int64_t page_at = kFirstPageAt + static_cast<std::int64_t>(root_ - 1) * kPageSize;
  ASSERT_GT(static_cast<std::int64_t>(bytes.size()), page_at + kPageSize);
  // The primary index's root is a branch (type 0) with entries of the key,
  // the child page and the keys below it.
  ASSERT_EQ(bytes[static_cast<std::size_t>(page_at)], 0) << "the root is no branch";
  const std::uint16_t entries = DecodeFixed16(reinterpret_cast<const std::uint8_t*>(bytes.data()) + page_at + 1);
  ASSERT_GE(entries, 2);
  // The first entry's count becomes the largest 32-bit integer: with the
  // others the sum leaves 32 bits.
  const std::int64_t count_at = page_at + 13 + key_size_ + 4;
  std::int32_t first = 0;
  std::memcpy(&first, bytes.data() + count_at, 4);
  ASSERT_GT(first, 0) << "not a lower-key count";
  {
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(count_at);
    const char largest[4] = {'\xFF', '\xFF', '\xFF', '\x7F'};
    file.write(largest, 4);
  }
  std::int32_t count = 0;
  EXPECT_EQ(ReadThrough("", count), VEDRIX_INDEXCORRUPT) << "a read through the damaged index";
  EXPECT_FALSE(Verify(true)) << "verify took the damaged index for sound";
  EXPECT_EQ(FileBytes(path), [&] {
    std::string damaged = bytes;
    damaged.replace(static_cast<std::size_t>(count_at), 4, "\xFF\xFF\xFF\x7F", 4);
    return damaged;
  }()) << "verify changed the file";
  EXPECT_FALSE(Verify(false)) << "repair found nothing to mend";
  EXPECT_TRUE(Verify(true)) << "the table is still damaged after the repair";
  for (const char* index : {"", "ByName"}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(ReadThrough(index, count), 0);
    EXPECT_EQ(count, kRecords);
  }
}

}  // namespace
}  // namespace vedrix
