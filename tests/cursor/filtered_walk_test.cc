// The cursor's walk of an index tree under the filters: over the filter
// bitmap the tree skips records that fail, over a filter key list the list
// answers, and both give the same records, flags and sequence numbers.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree/btree_fixture.h"
#include "engine/cursor/filtered_walk.h"

namespace vedrix {
namespace {

using btree_testing::BTreeTestBase;
using btree_testing::MakeKey;
using btree_testing::TIndexSpec;

std::string Name(int n) { return "K" + std::to_string(n); }

class FilteredWalkTest : public BTreeTestBase {
 public:
  TIndexSpec spec_{btree_testing::kNameField, true, false, kCompressNone};

  // Keys K10..K40 with record numbers 10..40; a 1024-byte page holds 9 of
  // them, so the walks cross leaves.
  TIndexTree& Fill() {
    tree_ = std::make_unique<TIndexTree>(OpenTable({spec_}), 1);
    for (int n = 10; n <= 40; ++n) tree_->AddIndexKey(MakeKey(spec_, Name(n), 0, 0).data(), n);
    return *tree_;
  }
  std::vector<std::uint8_t> KeyOf(int n) const { return MakeKey(spec_, Name(n), 0, 0); }
  std::string Current() const {
    const std::uint8_t* key = tree_->GetCurrentKey();
    return key == nullptr ? "" : std::string(reinterpret_cast<const char*>(key) + 1);
  }

  std::unique_ptr<TIndexTree> tree_;
};

// The records 12, 20 and 31 pass; each walk is run over the bitmap and over
// the key list of the same records and must end alike.
TEST_F(FilteredWalkTest, BitmapAndKeyListWalkTheSameRecords) {
  TIndexTree& tree = Fill();
  TDataBitmap bitmap;
  bitmap.SetBitCount(64);
  for (int n : {12, 20, 31}) bitmap.SetBit(n);
  const TFilterKeyList keys = {KeyOf(12), KeyOf(20), KeyOf(31)};

  struct TResult {
    bool Answer;
    std::string Key;
    bool AtBOF;
    bool AtEOF;
    std::int32_t Sequence;
  };
  struct TCase {
    const char* Name;
    bool (*Run)(TFilteredWalk& walk, FilteredWalkTest& test);
    TResult Expected;
  };
  const TCase cases[] = {
      {"first", [](TFilteredWalk& w, FilteredWalkTest&) { return w.MoveToFirst(); }, {true, "K12", false, false, 3}},
      {"last", [](TFilteredWalk& w, FilteredWalkTest&) { return w.MoveToLast(); }, {true, "K31", false, false, 22}},
      {"exact hit",
       [](TFilteredWalk& w, FilteredWalkTest& t) { return w.FindKeyPosition(t.KeyOf(20).data(), false); },
       {true, "K20", false, false, 11}},
      {"key that fails, nearest: the next that passes",
       [](TFilteredWalk& w, FilteredWalkTest& t) { return w.FindKeyPosition(t.KeyOf(25).data(), true); },
       {false, "K31", false, false, 22}},
      {"past the last that passes: the last, EOF",
       [](TFilteredWalk& w, FilteredWalkTest& t) { return w.FindKeyPosition(t.KeyOf(35).data(), true); },
       {false, "K31", false, true, 22}},
      {"key that fails, not nearest: the position stays",
       [](TFilteredWalk& w, FilteredWalkTest& t) {
         w.MoveToFirst();
         return w.FindKeyPosition(t.KeyOf(25).data(), false);
       },
       {false, "K12", false, false, 3}},
      {"one step forward skips the failing keys",
       [](TFilteredWalk& w, FilteredWalkTest&) {
         w.MoveToFirst();
         return w.MoveBy(1);
       },
       {true, "K20", false, false, 11}},
      {"two steps back from the last",
       [](TFilteredWalk& w, FilteredWalkTest&) {
         w.MoveToLast();
         return w.MoveBy(-2);
       },
       {true, "K12", false, false, 3}},
      {"a step past the end stays, EOF",
       [](TFilteredWalk& w, FilteredWalkTest&) {
         w.MoveToLast();
         return w.MoveBy(1);
       },
       {false, "K31", false, true, 22}},
      {"a step before the start stays, BOF",
       [](TFilteredWalk& w, FilteredWalkTest&) {
         w.MoveToFirst();
         return w.MoveBy(-1);
       },
       {false, "K12", true, false, 3}},
  };
  for (const TCase& c : cases) {
    for (const bool use_keys : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (use_keys ? " (key list)" : " (bitmap)"));
      TFilteredWalk walk(&tree);
      walk.SetFilterBitmap(&bitmap);
      if (use_keys) walk.SetFilterKeys(&keys);
      tree.ClearPosition();
      const bool answer = c.Run(walk, *this);
      EXPECT_EQ(answer, c.Expected.Answer);
      EXPECT_EQ(Current(), c.Expected.Key);
      EXPECT_EQ(tree.BOF(), c.Expected.AtBOF);
      EXPECT_EQ(tree.EOF_(), c.Expected.AtEOF);
      EXPECT_EQ(tree.SequenceNumber(), c.Expected.Sequence);
    }
  }
}

TEST_F(FilteredWalkTest, KeyListPositionsBySequenceAndNamesItsEntry) {
  TIndexTree& tree = Fill();
  const TFilterKeyList keys = {KeyOf(12), KeyOf(20), KeyOf(31)};
  TFilteredWalk walk(&tree);
  walk.SetFilterKeys(&keys);
  EXPECT_TRUE(walk.FindKeyPosition(KeyOf(20).data(), false));
  EXPECT_EQ(walk.FilterKeyPos(), 1);
  // A sequence number between entries: the entry after it.
  ASSERT_TRUE(walk.SetToSequenceNumber(5));
  EXPECT_EQ(Current(), "K20");
  EXPECT_EQ(walk.FilterKeyPos(), 1);
  // Past the last entry: the last, with EOF; outside the index: refused.
  ASSERT_TRUE(walk.SetToSequenceNumber(25));
  EXPECT_EQ(Current(), "K31");
  EXPECT_TRUE(tree.EOF_());
  EXPECT_FALSE(walk.SetToSequenceNumber(32));
  // A list entry the tree does not hold leaves no position.
  const TFilterKeyList stale = {KeyOf(12), KeyOf(99)};
  walk.SetFilterKeys(&stale);
  EXPECT_FALSE(walk.MoveToLast());
  EXPECT_FALSE(tree.HasPosition());
  EXPECT_EQ(walk.FilterKeyPos(), -1);
}

TEST_F(FilteredWalkTest, WithoutFiltersTheWalkIsTheTreesOwn) {
  TIndexTree& tree = Fill();
  TFilteredWalk walk(&tree);
  ASSERT_TRUE(walk.MoveToFirst());
  EXPECT_EQ(Current(), "K10");
  ASSERT_TRUE(walk.MoveBy(10));
  EXPECT_EQ(Current(), "K20");
  EXPECT_EQ(tree.SequenceNumber(), 11);
  // Attaching again drops the filters set before.
  TDataBitmap none;
  none.SetBitCount(64);
  walk.SetFilterBitmap(&none);
  walk.Attach(&tree);
  EXPECT_TRUE(walk.MoveToLast());
  EXPECT_EQ(Current(), "K40");
}

}  // namespace
}  // namespace vedrix
