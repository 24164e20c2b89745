// A walk over a table several times the size of the data cache, in record
// order (physical, or an index whose keys follow the records), reads its
// records in runs: each miss brings in the read-ahead run (and the records
// the next index keys name), and the following rows find them cached. The
// data file's miss counter shows whether the blocks a miss brought in were
// still there when the walk reached them.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/data_file.h"
#include "engine/core/data_table.h"
#include "navigation_fixture.h"

namespace vedrix {
namespace {

using navigation_testing::NavigationTest;
using namespace navigation_testing;

constexpr std::int32_t kRows = 5000;

class SequentialReadCacheTest : public NavigationTest {
 protected:
  void SetUp() override {
    // Inserted in Id order: the primary index walks the file in record order.
    std::vector<TRow> rows = MakeRows(kRows);
    std::sort(rows.begin(), rows.end(), [](const TRow& a, const TRow& b) { return a.Id < b.Id; });
    Open("Rows", 0, std::move(rows));
    // A cursor of its own, on the table as a reader finds it.
    cursor_.reset(NewCursor("Rows", true));
    cursor_->OpenCursor();
  }

  // Leaves most of the data cache dirty, as a writer that has not flushed
  // yet does: fewer clean buffers than one read-ahead run.
  void DirtyMostOfTheCache() {
    const std::int32_t dirty = Data().BufferCapacity() - Data().ReadAheadBuffers() / 2;
    for (std::int32_t k = kRows - dirty + 1; k <= kRows; ++k) {
      TBuffer* b = nullptr;
      ASSERT_TRUE(Data().GetBuffer(nullptr, 0, k, TReadRequest{}, b));
      b->SetIsDirty(true);
      Data().PutBuffer(b);
    }
  }

  TDataFile& Data() { return Local(*cursor_).DataTable()->DataFile(); }

  // The data file's misses over one walk in `pos`'s order, both ways.
  std::int32_t MissesOfWalk(std::uint8_t pos, bool backward) {
    cursor_->SetIndexPos(pos);
    const std::int32_t before = Data().CacheMisses();
    EXPECT_EQ(Walk(*cursor_, backward).size(), static_cast<std::size_t>(kRows));
    return Data().CacheMisses() - before;
  }
};

TEST_F(SequentialReadCacheTest, MissesComeOncePerReadAheadRunNotPerRow) {
  const std::int32_t run = Data().ReadAheadBuffers();
  // The table must not fit the cache, or nothing is ever evicted.
  ASSERT_GT(kRows, 4 * Data().BufferCapacity());
  ASSERT_GT(run, 8);
  // A miss reads a run of `run` records; the records the next keys name in
  // an index order come with it in at most a few more reads. Evicting a run
  // before the walk reached it costs a miss per row or two.
  const std::int32_t allowed = 3 * (kRows / run + 1);
  for (std::uint8_t pos : {kPhysicalOrder, std::uint8_t{0}}) {
    for (bool backward : {false, true}) {
      SCOPED_TRACE(testing::Message() << "order " << static_cast<int>(pos)
                                      << (backward ? " backward" : " forward"));
      DirtyMostOfTheCache();
      const std::int32_t misses = MissesOfWalk(pos, backward);
      EXPECT_LE(misses, allowed) << "run " << run << ", capacity " << Data().BufferCapacity();
    }
  }
}

}  // namespace
}  // namespace vedrix
