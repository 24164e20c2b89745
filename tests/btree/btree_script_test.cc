// Random scripts of key inserts and deletes against a reference ordered
// container that uses the index's own comparison: after every batch the
// tree verifies with the exact count, the k-th key has sequence number k,
// leaf walks both ways, range sequence numbers and nearest searches equal
// the reference. Set VEDRIX_LONG_TESTS=1 for the long scripts (20,000
// changes per index); the default run is short.
#include <algorithm>
#include <cstdlib>
#include <random>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree_fixture.h"
#include "engine/lib/engine_error.h"
#include "long_tests.h"

namespace vedrix {
namespace {

using btree_testing::BTreeTestBase;
using btree_testing::Key;
using btree_testing::MakeKey;
using btree_testing::TIndexSpec;

struct TScriptCase {
  const char* Name;
  TIndexSpec Spec;
  std::int32_t Locale;
};

const TScriptCase kCases[] = {
    {"UniqueNamesNoCompression", {btree_testing::kNameField, true, false, kCompressNone}, 0},
    {"NonUniqueNamesDuplicateBytes", {btree_testing::kNameField, false, false, kCompressDuplicate}, 0},
    {"UniqueDescendingTrailingBytes", {btree_testing::kNameField, true, true, kCompressTrailing}, 0},
    {"NonUniqueDescendingFullCompression", {btree_testing::kNameField, false, true, kCompressFull}, 0},
    {"UniqueNumbers", {btree_testing::kNumberField, true, false, kCompressNone}, 0},
    {"NonUniqueNumbersWithoutStatistics", {btree_testing::kNumberField, false, false, kCompressFull, true}, 0},
    {"GermanUniqueFullCompression", {btree_testing::kNameField, true, false, kCompressFull}, 1031},
    {"GermanNonUniqueDescending", {btree_testing::kNameField, false, true, kCompressNone}, 1031},
    {"GermanNonUniqueWithoutStatistics", {btree_testing::kNameField, false, false, kCompressDuplicate, true}, 1031},
};

class BTreeScriptTest : public BTreeTestBase, public ::testing::WithParamInterface<TScriptCase> {};

std::string RandomName(std::mt19937& rng) {
  static const char* const kPrefixes[] = {"", "M\xFCller", "Muller", "Abc", "abc", "Zeta ", "\xE4"};
  static const std::string kLetters = "abcxyz\xE4\xF6\xFC" "AZ\xC4 ";
  std::string name = kPrefixes[rng() % 7];
  const std::size_t length = rng() % 40;
  for (std::size_t i = 0; i < length; ++i) name += kLetters[rng() % kLetters.size()];
  if (name.empty()) name = "e";
  return name;
}

TEST_P(BTreeScriptTest, MatchesReferenceAfterEveryBatch) {
  const TScriptCase& param = GetParam();
  TDataTable& table = OpenTable({param.Spec}, 1024, param.Locale);
  TIndexTree tree(table, 1);
  auto less = [&tree](const Key& a, const Key& b) { return tree.CompareKeys(a.data(), b.data()) < 0; };
  std::set<Key, decltype(less)> reference(less);
  std::vector<std::pair<Key, std::int32_t>> live;  // for picking deletes
  std::map<Key, std::int32_t, decltype(less)> records(less);

  const bool long_run = vedrix::test::LongTestsWanted();
  const int changes = long_run ? 20000 : 2500;
  const int batch = long_run ? 1000 : 250;
  std::mt19937 rng(1234);
  std::int32_t next_record = 1;
  auto random_key = [&](std::int32_t record) {
    return MakeKey(param.Spec, RandomName(rng), static_cast<std::int32_t>(rng() % 4000) - 2000, record);
  };

  std::int32_t most_branches = 0;
  for (int done = 0; done < changes;) {
    for (int i = 0; i < batch; ++i, ++done) {
      // The tree grows for the first half and shrinks in the second, so that
      // branches merge and borrow and the root collapses.
      const bool insert = live.empty() || rng() % 100 < (done < changes / 2 ? 70u : 25u);
      if (insert) {
        const std::int32_t record = next_record++;
        const Key key = random_key(record);
        if (reference.count(key) != 0) {
          // A unique index refuses an equal key and stays as it was.
          try {
            tree.AddIndexKey(key.data(), record);
            ADD_FAILURE() << "equal key accepted";
          } catch (const EVEDRIXEngineError& e) {
            EXPECT_EQ(e.ErrorCode(), VEDRIX_KEYVIOL);
          }
          continue;
        }
        tree.AddIndexKey(key.data(), record);
        reference.insert(key);
        records[key] = record;
        live.emplace_back(key, record);
      } else {
        const std::size_t pick = rng() % live.size();
        const Key key = live[pick].first;
        live[pick] = live.back();
        live.pop_back();
        tree.RemoveIndexKey(key.data());
        reference.erase(key);
        records.erase(key);
      }
    }
    const std::vector<Key> sorted(reference.begin(), reference.end());
    const auto count = static_cast<std::int32_t>(sorted.size());
    ASSERT_TRUE(tree.VerifyTree(count)) << "after " << done << " changes";
    ASSERT_EQ(tree.TotalKeyCount(), count);
    most_branches = std::max(most_branches, tree.GetIndexSpaceStats().InternalCount);
    if (count == 0) continue;

    // Leaf walk forward and back: keys, records and sequence numbers.
    ASSERT_TRUE(tree.MoveToFirst());
    for (std::int32_t k = 1;; ++k) {
      ASSERT_LE(k, count);
      ASSERT_EQ(Key(tree.GetCurrentKey(), tree.GetCurrentKey() + tree.KeySize()), sorted[k - 1]);
      ASSERT_EQ(tree.CurrentRecordNumber(), records[sorted[k - 1]]);
      ASSERT_EQ(tree.SequenceNumber(), k);
      if (!tree.MoveBy(1)) {
        EXPECT_EQ(k, count);
        EXPECT_TRUE(tree.EOF_());
        break;
      }
    }
    ASSERT_TRUE(tree.MoveToLast());
    for (std::int32_t k = count; k >= 1; --k) {
      ASSERT_EQ(Key(tree.GetCurrentKey(), tree.GetCurrentKey() + tree.KeySize()), sorted[k - 1]);
      ASSERT_EQ(tree.SequenceNumber(), k);
      ASSERT_EQ(tree.MoveBy(-1), k > 1);
    }
    EXPECT_TRUE(tree.BOF());

    for (int probe = 0; probe < 20; ++probe) {
      // The k-th key has sequence number k.
      const std::int32_t k = 1 + static_cast<std::int32_t>(rng() % static_cast<std::uint32_t>(count));
      ASSERT_TRUE(tree.SetToSequenceNumber(k));
      ASSERT_EQ(Key(tree.GetCurrentKey(), tree.GetCurrentKey() + tree.KeySize()), sorted[k - 1]);
      EXPECT_FALSE(tree.SetToSequenceNumber(count + 1));

      // Nearest search: the first key at or after, else the last with EOF.
      const Key sought = probe % 4 == 0 ? sorted[static_cast<std::size_t>(k - 1)] : random_key(next_record + probe);
      const auto at = std::lower_bound(sorted.begin(), sorted.end(), sought, less);
      const bool exact = at != sorted.end() && !less(sought, *at);
      ASSERT_EQ(tree.FindKeyPosition(sought.data(), true), exact);
      const Key expected = at != sorted.end() ? *at : sorted.back();
      ASSERT_EQ(Key(tree.GetCurrentKey(), tree.GetCurrentKey() + tree.KeySize()), expected);
      EXPECT_EQ(tree.EOF_(), at == sorted.end());
      EXPECT_EQ(tree.SequenceNumber(), at != sorted.end() ? (at - sorted.begin()) + 1 : count);

      // Range sequence numbers of [a, b].
      Key a = random_key(0);
      Key b = random_key(0);
      if (less(b, a)) std::swap(a, b);
      tree.FillKeyLow(a.data(), tree.KeySize() - (param.Spec.Unique ? 0 : 4));
      tree.FillKeyHigh(b.data(), tree.KeySize() - (param.Spec.Unique ? 0 : 4));
      tree.SetBeginKey(a.data());
      tree.SetEndKey(b.data());
      tree.ActivateRange();
      tree.CalculateRangeSequenceNumbers();
      const auto first = std::lower_bound(sorted.begin(), sorted.end(), a, less) - sorted.begin();
      const auto after = std::upper_bound(sorted.begin(), sorted.end(), b, less) - sorted.begin();
      if (first < after) {
        EXPECT_EQ(tree.BeginSequenceNumber(), first + 1);
        EXPECT_EQ(tree.EndSequenceNumber(), after);
        EXPECT_EQ(tree.RangeRecordCount(), after - first);
        ASSERT_TRUE(tree.MoveToFirst());
        EXPECT_EQ(tree.RecordNumber(), 1);
        EXPECT_EQ(Key(tree.GetCurrentKey(), tree.GetCurrentKey() + tree.KeySize()), sorted[first]);
      } else {
        EXPECT_EQ(tree.RangeRecordCount(), 0);
        EXPECT_FALSE(tree.MoveToFirst());
      }
      tree.ClearRange();
    }
  }
  // The long keys make trees of three levels and more: splits and merges of
  // branches ran.
  if (param.Spec.Field == btree_testing::kNameField) {
    EXPECT_GT(most_branches, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Indexes, BTreeScriptTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TScriptCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace vedrix
