// The damaged-table fuzz seeds that once failed (fuzz/seeds/damaged_table,
// replayed by the fuzz target too): each round must find the damage, name
// it in verify's log, mend it in repair, and leave a table that verifies
// clean, without asking for more memory than a table of a few KB needs.
//
// This program counts what it asks of operator new: a single request above
// kLargestRequest is refused (std::bad_alloc, which the rig reports as a
// foreign exception) instead of taking gigabytes, and the largest request
// of each round is checked.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "damaged_table_rig.h"
#include "engine/lib/error_codes.h"

namespace {

// Far above what a round on the rig's table asks for at once (64 KB), far
// below what a count read from a damaged header can ask for.
constexpr std::size_t kLargestRequest = std::size_t{8} << 20;

std::atomic<bool> g_counting{false};
std::atomic<std::size_t> g_largest{0};

}  // namespace

void* operator new(std::size_t size) {
  if (g_counting.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
    if (size > kLargestRequest) throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace vedrix {
namespace {

using fuzz_testing::TDamagedRound;
using fuzz_testing::TDamagedTableRig;

std::vector<std::uint8_t> Seed(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(VEDRIX_DAMAGED_TABLE_SEEDS) / name;
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct TSeedCase {
  const char* Name;
  // The error reading the damaged table raises (0: the read succeeds).
  std::int32_t ReadError;
  // A line verify logs, and the line repair logs for it.
  const char* VerifyLine;
  const char* RepairLine;
  // The start of a line repair must not log (nullptr: none).
  const char* NotRepaired = nullptr;
  // What verify answers: 0 false, -1 raised (its open refuses the table).
  int Verified = 0;
};

TEST(DamagedTableSeeds, VerifyReportsRepairMendsWithinASmallMemoryBound) {
  const TSeedCase cases[] = {
      // The BLOB header's block count made huge (the file holds a few
      // blocks): the open refuses the header, and the per-block arrays of
      // verify are sized by the blocks the file holds.
      {"blob_block_count_beyond_file", VEDRIX_HEADERCORRUPT, "Physical BLOB block count not correct",
       "Physical BLOB block count not correct, error fixed"},
      // The index header's page count made the largest integer: verify and
      // repair found nothing, and every page the index appended was refused
      // as a full table (a smaller count puts it far beyond the file's end).
      {"index_page_count_beyond_file", VEDRIX_HEADERCORRUPT, "Physical index page count not correct",
       "Physical index page count not correct, error fixed"},
      // A leaf entry of the primary index whose record number is -65535:
      // the page is refused as damaged when it is read, in every build.
      {"leaf_record_number_outside_data_file", VEDRIX_INDEXCORRUPT,
       "Indexes do not match record data and are invalid",
       "Indexes do not match record data and are invalid, starting to fix indexes"},
      // A leaf's neighbour links damaged: the step to the next leaf raises,
      // and the position stays on the leaf it stood on (the cursor's check
      // found the tree's position without its page).
      {"leaf_neighbour_unreadable_while_stepping", VEDRIX_INDEXCORRUPT,
       "Indexes do not match record data and are invalid",
       "Indexes do not match record data and are invalid, starting to fix indexes"},
      // The data header's BLOB field count made 0 (the definitions hold
      // two BLOB fields): a read of a BLOB finds no BLOB file open, and
      // repair opened the table without its BLOB file and
      // dropped every BLOB value as pointing into no file.
      {"blob_field_count_zero", VEDRIX_MEMOCORRUPT, "Invalid BLOB field count in table header",
       "Invalid BLOB field count in table header, error fixed", "Invalid BLOB offset"},
      // The one block of a compressed BLOB claims 3 bytes more than the
      // value's length: repair takes them into the value, and the inflate
      // that ended before those bytes left them to the next value checked,
      // which then failed to inflate in repair and in the verify after it.
      {"compressed_blob_block_longer_than_its_value", 0,
       "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2)",
       "BLOB size mismatch in BLOB file for physical record # 2 (logical record ID of 2), error fixed",
       "Invalid compressed BLOB data"},
      // The data header's BLOB block size doubled: every chain looked
      // broken at it, and repair emptied every BLOB field of the table.
      {"blob_block_size_doubled", VEDRIX_HEADERCORRUPT, "Invalid BLOB block size in table header",
       "Invalid BLOB block size in table header, error fixed", "Invalid BLOB offset"},
      // The index header's index count made 255 and the data header's
      // record count far beyond the file: the repair's open makes a new
      // index file and once built its keys there, before the header repair
      // had corrected the count; the build failed and the open deleted the
      // new file, the old one gone with it.
      {"unreadable_index_header_and_record_count", VEDRIX_HEADERCORRUPT,
       "raised: VEDRIX Engine Error # 8961 Header information corrupt in the table 'Damaged'",
       "Physical record count not correct, error fixed", nullptr, -1},
  };
  TDamagedTableRig rig;
  for (const TSeedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> seed = Seed(c.Name);
    ASSERT_FALSE(seed.empty()) << "seed missing from " << VEDRIX_DAMAGED_TABLE_SEEDS;
    ASSERT_EQ(seed.size() % fuzz_testing::kMutationSize, 0u);
    g_largest = 0;
    g_counting = true;
    const TDamagedRound round = rig.Run(seed.data(), seed.size());
    g_counting = false;
    EXPECT_EQ(round.Failure, "");
    EXPECT_LE(g_largest.load(), kLargestRequest);
    EXPECT_EQ(round.ReadErrorCode, c.ReadError) << round.ReadError;
    EXPECT_EQ(round.Verified, c.Verified);
    EXPECT_NE(round.VerifyLog.find(std::string(c.VerifyLine) + "\n"), std::string::npos) << round.VerifyLog;
    EXPECT_EQ(round.Repaired, 0);
    EXPECT_NE(round.RepairLog.find(std::string(c.RepairLine) + "\n"), std::string::npos) << round.RepairLog;
    if (c.NotRepaired != nullptr) {
      EXPECT_EQ(round.RepairLog.find(std::string("\n") + c.NotRepaired), std::string::npos) << round.RepairLog;
    }
    EXPECT_EQ(round.VerifiedAgain, 1) << round.AgainLog;
  }
}

// Seeds whose damage repair cannot mend: repair raises the engine error
// its open meets and leaves the files as they were (the rig fails a round
// whose repair raises after changing them).
struct TRefusedSeedCase {
  const char* Name;
  // The error reading the damaged table raises.
  std::int32_t ReadError;
  // What verify answers: 0 false, -1 raised.
  int Verified;
  // The error repair raises.
  std::int32_t RepairError;
};

TEST(DamagedTableSeeds, RepairRefusesBeforeChangingAnyFile) {
  const TRefusedSeedCase cases[] = {
      // The data header's index page size made negative: the index file
      // cannot be opened with it, and a repair's open once made a new
      // index file that then failed the same way and was deleted.
      {"index_page_size_unusable", VEDRIX_HEADERCORRUPT, -1, VEDRIX_HEADERCORRUPT},
      // The BLOB file's version damaged and the data header's BLOB field
      // count made 0: verify, which leaves the count as it is, never opens
      // the BLOB file; repair corrected the count without opening it, so
      // that the verify after it met the damaged version.
      {"blob_version_behind_zero_blob_field_count", VEDRIX_MEMOCORRUPT, 0, VEDRIX_OLDVERSION},
  };
  TDamagedTableRig rig;
  for (const TRefusedSeedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::vector<std::uint8_t> seed = Seed(c.Name);
    ASSERT_FALSE(seed.empty()) << "seed missing from " << VEDRIX_DAMAGED_TABLE_SEEDS;
    const TDamagedRound round = rig.Run(seed.data(), seed.size());
    EXPECT_EQ(round.Failure, "");
    EXPECT_EQ(round.ReadErrorCode, c.ReadError) << round.ReadError;
    EXPECT_EQ(round.Verified, c.Verified) << round.VerifyLog;
    EXPECT_EQ(round.Repaired, -1) << round.RepairLog;
    const std::string raised = "raised: VEDRIX Engine Error # " + std::to_string(c.RepairError) + " ";
    EXPECT_TRUE(round.RepairLog.starts_with(raised)) << round.RepairLog;
    EXPECT_EQ(round.VerifiedAgain, -1);
  }
}

}  // namespace
}  // namespace vedrix
