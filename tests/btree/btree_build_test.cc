// A tree built bottom-up from sorted keys against the same keys inserted
// one by one in random order into a twin index of the same table: both
// walk to the same keys and record numbers in the same order, verify with
// the exact count, and answer positioning by sequence number alike; the
// built tree then takes inserts and deletes like any other.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree_fixture.h"
#include "engine/btree/btree_build.h"
#include "engine/btree/btree_key_sort.h"
#include "engine/lib/engine_error.h"

namespace vedrix {
namespace {

using btree_testing::BTreeTestBase;
using btree_testing::Key;
using btree_testing::MakeKey;
using btree_testing::TIndexSpec;

struct TBuildCase {
  const char* Name;
  TIndexSpec Spec;
  std::int32_t Locale;
};

const TBuildCase kCases[] = {
    {"UniqueNames", {btree_testing::kNameField, true, false, kCompressNone}, 0},
    {"NonUniqueNamesDuplicateBytes", {btree_testing::kNameField, false, false, kCompressDuplicate}, 0},
    {"UniqueDescendingTrailingBytes", {btree_testing::kNameField, true, true, kCompressTrailing}, 0},
    {"NonUniqueDescendingFullCompression", {btree_testing::kNameField, false, true, kCompressFull}, 0},
    {"UniqueCaseInsensitive", {btree_testing::kNameField, true, false, kCompressNone, false, true}, 0},
    {"NonUniqueNumbersWithoutStatistics", {btree_testing::kNumberField, false, false, kCompressFull, true}, 0},
    {"UniqueNumbersWithoutStatistics", {btree_testing::kNumberField, true, false, kCompressNone, true}, 0},
    {"GermanUniqueFullCompression", {btree_testing::kNameField, true, false, kCompressFull}, 1031},
};

// With 1024-byte pages a 102-byte name key fills a leaf with 9 entries and
// a branch with 9 children: the counts cover an empty tree, a root leaf, a
// full root leaf, the first split, full and overfull two-level trees and
// three levels and more.
const std::int32_t kCounts[] = {0, 1, 9, 10, 81, 82, 83, 737, 2000};

class BTreeBuildTest : public BTreeTestBase, public ::testing::WithParamInterface<TBuildCase> {};

std::string RandomName(std::mt19937& rng) {
  static const char* const kPrefixes[] = {"", "M\xFCller", "Muller", "Abc", "abc", "ABC", "Zeta "};
  static const std::string kLetters = "abcxyz\xE4\xF6\xFC" "AZ\xC4 ";
  std::string name = kPrefixes[rng() % 7];
  // Short tails make equal names likely: collisions for unique indexes,
  // long runs of one name for the others.
  const std::size_t length = rng() % 4;
  for (std::size_t i = 0; i < length; ++i) name += kLetters[rng() % kLetters.size()];
  if (name.empty()) name = "e";
  return name;
}

struct TEntry {
  Key KeyBytes;
  std::int32_t Record;
};

std::vector<TEntry> Walk(TIndexTree& tree) {
  std::vector<TEntry> entries;
  if (!tree.MoveToFirst()) return entries;
  do {
    const std::uint8_t* key = tree.GetCurrentKey();
    entries.push_back({Key(key, key + tree.KeySize()), tree.CurrentRecordNumber()});
  } while (tree.MoveBy(1));
  return entries;
}

TEST_P(BTreeBuildTest, BuiltTreeEqualsTheInsertedOne) {
  const TBuildCase& param = GetParam();
  for (const std::int32_t count : kCounts) {
    SCOPED_TRACE("keys offered: " + std::to_string(count));
    TDataTable& table = OpenTable({param.Spec, param.Spec}, 1024, param.Locale);
    TIndexTree inserted(table, 1);
    std::mt19937 rng(static_cast<unsigned>(count) * 7919U + 17U);
    // Keys of records 1..count in record order; the sort keeps the first of
    // equal keys, as inserting them in record order would.
    TIndexKeySort keys(inserted.Comparer(), inserted.KeySize());
    for (std::int32_t record = 1; record <= count; ++record) {
      const Key key = MakeKey(param.Spec, RandomName(rng), static_cast<std::int32_t>(rng() % 50) - 25, record);
      keys.Add(key.data(), record);
    }
    keys.Sort();
    std::vector<TEntry> expected;
    for (std::size_t i = 0; i < keys.Size(); ++i) {
      if (i > 0 && keys.EqualsPrevious(i)) continue;
      expected.push_back({Key(keys.Key(i), keys.Key(i) + inserted.KeySize()), keys.Record(i)});
    }
    if (param.Spec.Unique && count >= 81) {
      EXPECT_LT(expected.size(), static_cast<std::size_t>(count));
    }

    std::vector<TEntry> shuffled = expected;
    std::shuffle(shuffled.begin(), shuffled.end(), rng);
    for (const TEntry& entry : shuffled) inserted.AddIndexKey(entry.KeyBytes.data(), entry.Record);

    TIndexTreeBuilder builder(table, 2);
    for (std::size_t i = 0; i < keys.Size(); ++i) {
      if (i > 0 && keys.EqualsPrevious(i)) {
        // A key equal to the one before it is refused.
        EXPECT_FALSE(builder.Add(keys.Key(i), keys.Record(i)));
        continue;
      }
      ASSERT_TRUE(builder.Add(keys.Key(i), keys.Record(i)));
    }
    builder.Finish();
    EXPECT_EQ(builder.KeyCount(), static_cast<std::int32_t>(expected.size()));
    Flush();

    TIndexTree built(table, 2);
    const auto total = static_cast<std::int32_t>(expected.size());
    EXPECT_TRUE(built.VerifyTree(total));
    EXPECT_TRUE(inserted.VerifyTree(total));
    EXPECT_EQ(built.TotalKeyCount(), total);
    const std::vector<TEntry> walked = Walk(built);
    const std::vector<TEntry> walked_inserted = Walk(inserted);
    ASSERT_EQ(walked.size(), expected.size());
    ASSERT_EQ(walked_inserted.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(walked[i].KeyBytes, expected[i].KeyBytes) << "entry " << i;
      EXPECT_EQ(walked[i].Record, expected[i].Record) << "entry " << i;
      EXPECT_EQ(walked_inserted[i].Record, expected[i].Record) << "entry " << i;
    }
    // Positioning by sequence number and exact search reach the same
    // entries in both trees.
    for (std::int32_t k = 1; k <= total; k += std::max(1, total / 17)) {
      ASSERT_TRUE(built.SetToSequenceNumber(k));
      EXPECT_EQ(built.CurrentRecordNumber(), expected[static_cast<std::size_t>(k - 1)].Record);
      EXPECT_TRUE(built.FindExactKey(expected[static_cast<std::size_t>(k - 1)].KeyBytes.data()));
      EXPECT_EQ(built.SequenceNumber(), k);
    }
    // The built pages take changes like any others: every second key goes,
    // new keys come, and the tree still verifies; then it is emptied.
    std::int32_t left = total;
    for (std::size_t i = 0; i < expected.size(); i += 2, --left) built.RemoveIndexKey(expected[i].KeyBytes.data());
    for (std::int32_t extra = 0; extra < 40; ++extra) {
      const Key key = MakeKey(param.Spec, "new " + std::to_string(extra) + RandomName(rng), 100 + extra,
                              count + 1 + extra);
      if (built.IndexKeyExists(key.data())) continue;
      built.AddIndexKey(key.data(), count + 1 + extra);
      ++left;
    }
    EXPECT_TRUE(built.VerifyTree(left));
    for (const TEntry& entry : Walk(built)) built.RemoveIndexKey(entry.KeyBytes.data());
    EXPECT_TRUE(built.IsEmpty());
    TearDownTable();
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, BTreeBuildTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TBuildCase>& info) { return info.param.Name; });

class BTreeBuildOrderTest : public BTreeTestBase {};

TEST_F(BTreeBuildOrderTest, KeysOutOfOrderAreRefusedAndTheBuildGoesOn) {
  const TIndexSpec spec{btree_testing::kNumberField, true, false, kCompressNone};
  TDataTable& table = OpenTable({spec}, 1024);
  TIndexTreeBuilder builder(table, 1);
  ASSERT_TRUE(builder.Add(MakeKey(spec, "", 10, 1).data(), 1));
  EXPECT_FALSE(builder.Add(MakeKey(spec, "", 5, 2).data(), 2));
  EXPECT_FALSE(builder.Add(MakeKey(spec, "", 10, 3).data(), 3));
  ASSERT_TRUE(builder.Add(MakeKey(spec, "", 11, 4).data(), 4));
  builder.Finish();
  TIndexTree tree(table, 1);
  EXPECT_TRUE(tree.VerifyTree(2));
  const std::vector<TEntry> walked = Walk(tree);
  ASSERT_EQ(walked.size(), 2U);
  EXPECT_EQ(walked[0].Record, 1);
  EXPECT_EQ(walked[1].Record, 4);
  // A second build into a slot that has its root is a mistake of the caller.
  EXPECT_THROW(TIndexTreeBuilder(table, 1), std::logic_error);
}

}  // namespace
}  // namespace vedrix
