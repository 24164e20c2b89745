// The local cursor's debug self-checks: damage planted in a part of a real
// cursor must be reported by the part check, and, where the checks are
// compiled in, must stop the next operation that touches that part before
// it returns. Every other test of the suite runs with the checks on and so
// checks the parts at the end of each operation it makes.
#include "engine/cursor/cursor_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/cursor/local_cursor_test_access.h"
#include "engine/cursor/record_layout.h"
#include "navigation_fixture.h"

namespace vedrix::navigation_testing {
namespace {

// ClientData: the cursor.
bool OddIds(void* cursor, std::int32_t, const std::uint8_t* record, std::int32_t) {
  return NavigationTest::IdOf(*static_cast<TLocalDataCursor*>(cursor), record) % 2 != 0;
}

void LockAndUnlock(TLocalDataCursor& cursor) {
  cursor.LockTable();
  cursor.UnlockTable();
}

class CursorChecksTest : public NavigationTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { Open("Rows", 0, MakeRows(60)); }

  // One kind of damage: how to plant it on the cursor, the part check that
  // must name it, and an operation that touches the part without mending it.
  struct Case {
    const char* Damage;
    std::function<void(TLocalDataCursor&)> Prepare;
    std::function<void(TLocalCursorTestAccess&)> Break;
    std::uint32_t Part;
    const char* Reported;
    std::function<void(TLocalDataCursor&)> Operation;
    const char* Stopped;  // the operation and the part in the message
  };

  std::vector<Case> Cases() {
    const std::vector<std::uint8_t> low = RecordOf(*cursor_, rows_[10]);
    const std::vector<std::uint8_t> high = RecordOf(*cursor_, rows_[40]);
    return {
        {"the position's sequence number off the tree's",
         [](TLocalDataCursor& c) {
           c.SetIndexPos(kByName);
           c.SetToBegin();
           std::vector<std::uint8_t> record(c.Layout().RecordSize());
           c.GetNextRecord(record.data());
           c.GetNextRecord(record.data());
         },
         [](TLocalCursorTestAccess& a) { a.Position().SetSequence(a.Position().Sequence() + 7); }, kCheckPosition,
         "position: the tree stands at sequence number", [](TLocalDataCursor& c) { LockAndUnlock(c); },
         "LockTable broke an invariant of the position"},
        {"range keys dropped while the tree keeps its range",
         [low, high](TLocalDataCursor& c) {
           c.SetIndexPos(kByName);
           c.SetRange(false, low.data(), 1, high.data(), 1);
         },
         [](TLocalCursorTestAccess& a) { a.Range().Clear(nullptr); }, kCheckRange,
         "range: the tree has a range the cursor holds no keys for", [](TLocalDataCursor& c) { LockAndUnlock(c); },
         "LockTable broke an invariant of the range"},
        {"a record in the filter result that the filter rejects",
         [](TLocalDataCursor& c) { c.ActivateFilter(c.AddFilter(&c, OddIds)); },
         [](TLocalCursorTestAccess& a) {
           // Record 2 holds an even Id: the filter rejects it.
           a.Filters().Result().SetBit(2);
         },
         kCheckFilters, "filters: record count", [](TLocalDataCursor& c) { c.AddFilter(&c, OddIds); },
         "AddFilter broke an invariant of the filters"},
        {"the cache's directory held without the handle its close goes by",
         [](TLocalDataCursor& c) { c.GetCachedUpdatesCursor(); },
         [](TLocalCursorTestAccess& a) { a.ForgetCacheDirectoryHandle(); }, kCheckCache,
         "cached updates: the cache directory is held without its handle",
         [](TLocalDataCursor& c) { c.SetCacheErrorCallback(nullptr, nullptr); },
         "SetCacheErrorCallback broke an invariant of the cached updates"},
    };
  }
};

TEST_P(CursorChecksTest, PartCheckNamesPlantedDamage) {
  VEDRIX_LOCAL_ONLY("plants damage in the local cursor's parts");
  const Case c = Cases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.Damage);
  {
    TLocalDataCursor& local = Local(*cursor_);
    TLocalCursorTestAccess access(local);
    c.Prepare(local);
    ASSERT_EQ(access.CheckPartInvariants(kCheckAll), "");
    c.Break(access);
    const std::string found = access.CheckPartInvariants(c.Part);
    EXPECT_NE(found.find(c.Reported), std::string::npos) << found;
    // The other parts stay sound: the check names only what is broken.
    EXPECT_EQ(access.CheckPartInvariants(kCheckAll & ~c.Part), "");
  }
}

#ifdef VEDRIX_CURSOR_CHECKS
TEST_P(CursorChecksTest, OperationOnDamagedPartStopsTheProcess) {
  VEDRIX_LOCAL_ONLY("plants damage in the local cursor's parts");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case c = Cases()[static_cast<std::size_t>(GetParam())];
  SCOPED_TRACE(c.Damage);
  {
    TLocalDataCursor& local = Local(*cursor_);
    c.Prepare(local);
    // The dying process runs the test from its start and so makes a scratch
    // folder of its own that it never removes: it makes it inside this
    // test's folder, which goes when this test ends.
    const char* const old_temp = std::getenv("TMPDIR");
    const std::string kept_temp = old_temp != nullptr ? old_temp : "";
    ::setenv("TMPDIR", FilePath("").c_str(), 1);
    EXPECT_DEATH(
        {
          TLocalCursorTestAccess access(local);
          c.Break(access);
          c.Operation(local);
        },
        c.Stopped);
    if (old_temp != nullptr) {
      ::setenv("TMPDIR", kept_temp.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    // Without the damage the same operation passes its check.
    c.Operation(local);
  }
}
#endif

INSTANTIATE_TEST_SUITE_P(EachPart, CursorChecksTest, ::testing::Values(0, 1, 2, 3));

}  // namespace
}  // namespace vedrix::navigation_testing
