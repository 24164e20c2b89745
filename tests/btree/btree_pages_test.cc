// The page bytes of small scripted trees against fixtures laid out by hand
// from the index file format (header, 13-byte page headers, packed
// entries), damaged pages refused with 8965, and failed changes that leave
// the index file byte for byte as it was.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "btree_fixture.h"
#include "engine/lib/engine_error.h"

namespace vedrix {
namespace {

using btree_testing::BTreeTestBase;
using btree_testing::Key;
using btree_testing::MakeKey;
using btree_testing::TIndexSpec;
using table_files_testing::RaisedCode;
using table_files_testing::ReadAll;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kPageSize = 1024;
constexpr std::size_t kPagesStart = 25088;

void PutLE16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLE32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetLE32(const Bytes& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<std::size_t>(i)];
  return v;
}

// A page as the format lays it out: type, key count, left, right, packed
// size, then the entries; the rest zero.
Bytes Page(std::uint8_t type, std::uint16_t count, std::uint32_t left, std::uint32_t right, std::uint16_t packed,
           const Bytes& entries) {
  Bytes page(kPageSize, 0);
  page[0] = type;
  PutLE16(page, 1, count);
  PutLE32(page, 3, left);
  PutLE32(page, 7, right);
  PutLE16(page, 11, packed);
  if (!entries.empty()) std::memcpy(page.data() + 13, entries.data(), entries.size());
  return page;
}

// The key of a name in a string(100) field (102 bytes: flag 1, the text,
// zeros), or of a longer field.
Bytes NameKey(const std::string& name, std::size_t key_size = 102) {
  Bytes key(key_size, 0);
  key[0] = 1;
  std::memcpy(key.data() + 1, name.data(), name.size());
  return key;
}
// Leaf entry of an uncompressed leaf: key, record number.
void AddLeafEntry(Bytes& entries, const std::string& name, std::uint32_t record, std::size_t key_size = 102) {
  Bytes e = NameKey(name, key_size);
  e.resize(e.size() + 4);
  PutLE32(e, key_size, record);
  entries.insert(entries.end(), e.begin(), e.end());
}
// Branch entry with statistics: key, child page, lower-key count.
void AddBranchEntry(Bytes& entries, const std::string& name, std::uint32_t child, std::uint32_t count,
                    std::size_t key_size = 102) {
  Bytes e = NameKey(name, key_size);
  e.resize(e.size() + 8);
  PutLE32(e, key_size, child);
  PutLE32(e, key_size + 4, count);
  entries.insert(entries.end(), e.begin(), e.end());
}

Bytes PageOf(const Bytes& file, std::uint32_t number) {
  const std::size_t at = kPagesStart + (number - 1) * kPageSize;
  return Bytes(file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + kPageSize));
}

std::string Name(int n) { return "K" + std::string(n < 10 ? "0" : "") + std::to_string(n); }

class BTreePagesTest : public BTreeTestBase {
 protected:
  // One unique index on the 100-character name: 9 entries fill a leaf of a
  // 1024-byte page (1011 div 106), 9 a branch (1011 div 110).
  TIndexSpec spec_{btree_testing::kNameField, true, false, kCompressNone};
  void Insert(TIndexTree& tree, int n) {
    const Key key = MakeKey(spec_, Name(n), 0, 0);
    tree.AddIndexKey(key.data(), n);
  }
  void Remove(TIndexTree& tree, int n) {
    const Key key = MakeKey(spec_, Name(n), 0, 0);
    tree.RemoveIndexKey(key.data());
  }
};

TEST_F(BTreePagesTest, SplitCollapseAndReuseWriteThePagesTheFormatDescribes) {
  TDataTable& table = OpenTable({spec_});
  TIndexTree tree(table, 1);
  for (int n = 1; n <= 10; ++n) Insert(tree, n);
  Flush();

  // Ten keys: the root leaf split into 5 + 5 under a new root branch.
  Bytes file = ReadAll(IndexPath());
  ASSERT_EQ(file.size(), kPagesStart + 3 * kPageSize);
  EXPECT_EQ(GetLE32(file, 29), 4u);           // NextEndingPage
  EXPECT_EQ(GetLE32(file, 25), 0u);           // NextFreePage
  EXPECT_EQ(GetLE32(file, 34 + 4 * 1), 3u);   // root of slot 1
  Bytes left, right, root;
  for (int n = 1; n <= 5; ++n) AddLeafEntry(left, Name(n), static_cast<std::uint32_t>(n));
  for (int n = 6; n <= 10; ++n) AddLeafEntry(right, Name(n), static_cast<std::uint32_t>(n));
  AddBranchEntry(root, "K01", 1, 5);
  AddBranchEntry(root, "K06", 2, 5);
  EXPECT_EQ(PageOf(file, 1), Page(2, 5, 0, 2, 0, left));
  EXPECT_EQ(PageOf(file, 2), Page(2, 5, 1, 0, 0, right));
  EXPECT_EQ(PageOf(file, 3), Page(0, 2, 0, 0, 0, root));

  // Emptying the right leaf frees it; the root left with one child gives
  // way to it and goes on the free chain after it.
  for (int n = 6; n <= 10; ++n) Remove(tree, n);
  Flush();
  file = ReadAll(IndexPath());
  EXPECT_EQ(GetLE32(file, 25), 3u);
  EXPECT_EQ(GetLE32(file, 34 + 4 * 1), 1u);
  EXPECT_EQ(PageOf(file, 1), Page(3, 5, 0, 0, 0, left));
  EXPECT_EQ(PageOf(file, 2), Page(2, 0, 0, 0, 0, {}));
  EXPECT_EQ(PageOf(file, 3), Page(0, 0, 0, 2, 0, {}));

  // The next split takes the freed pages last-freed first: page 3 becomes
  // the new leaf, page 2 the new root; the file does not grow.
  for (int n = 11; n <= 15; ++n) Insert(tree, n);
  Flush();
  file = ReadAll(IndexPath());
  ASSERT_EQ(file.size(), kPagesStart + 3 * kPageSize);
  EXPECT_EQ(GetLE32(file, 25), 0u);
  EXPECT_EQ(GetLE32(file, 34 + 4 * 1), 2u);
  Bytes upper, new_root;
  for (int n = 11; n <= 15; ++n) AddLeafEntry(upper, Name(n), static_cast<std::uint32_t>(n));
  AddBranchEntry(new_root, "K01", 1, 5);
  AddBranchEntry(new_root, "K11", 3, 5);
  EXPECT_EQ(PageOf(file, 1), Page(2, 5, 0, 3, 0, left));
  EXPECT_EQ(PageOf(file, 3), Page(2, 5, 1, 0, 0, upper));
  EXPECT_EQ(PageOf(file, 2), Page(0, 2, 0, 0, 0, new_root));
  EXPECT_TRUE(tree.VerifyTree(10));
}

// Keys of 202 bytes (a 200-character name): 4 entries fill a leaf (1011 div
// 206) and a branch (1011 div 210); a branch below 2 entries is under-filled.
TEST_F(BTreePagesTest, UnderfilledBranchMergesIntoItsLeftNeighbourAndTheRootCollapses) {
  constexpr std::size_t kKey = 202;
  TDataTable& table = OpenTable({spec_}, 1024, 0, true, 200);
  TIndexTree tree(table, 1);
  auto key = [&](int n) { return MakeKey(spec_, Name(n), 0, 0, 200); };
  // K01..K14 in order: leaves 1 [1-3], 2 [4-6], 4 [7-9], 5 [10-12], 6 [13,14];
  // branch 3 over leaves 1, 2, 4 and branch 7 over 5, 6; root 8.
  for (int n = 1; n <= 14; ++n) tree.AddIndexKey(key(n).data(), n);
  Flush();
  Bytes file = ReadAll(IndexPath());
  Bytes left_branch, right_branch, root;
  AddBranchEntry(left_branch, "K01", 1, 3, kKey);
  AddBranchEntry(left_branch, "K04", 2, 3, kKey);
  AddBranchEntry(left_branch, "K07", 4, 3, kKey);
  AddBranchEntry(right_branch, "K10", 5, 3, kKey);
  AddBranchEntry(right_branch, "K13", 6, 2, kKey);
  AddBranchEntry(root, "K01", 3, 9, kKey);
  AddBranchEntry(root, "K10", 7, 5, kKey);
  EXPECT_EQ(PageOf(file, 3), Page(1, 3, 0, 7, 0, left_branch));
  EXPECT_EQ(PageOf(file, 7), Page(1, 2, 3, 0, 0, right_branch));
  EXPECT_EQ(PageOf(file, 8), Page(0, 2, 0, 0, 0, root));

  // Emptying leaf 4 frees it (branch 3 keeps 2 entries); emptying leaf 6
  // leaves branch 7 with one entry, which merges into branch 3; the root
  // left with one child collapses onto branch 3.
  for (int n : {7, 8, 9, 13, 14}) tree.RemoveIndexKey(key(n).data());
  Flush();
  file = ReadAll(IndexPath());
  EXPECT_EQ(GetLE32(file, 34 + 4 * 1), 3u);  // root
  EXPECT_EQ(GetLE32(file, 25), 8u);          // free chain 8 -> 7 -> 6 -> 4
  Bytes merged, leaf1, leaf2, leaf5;
  AddBranchEntry(merged, "K01", 1, 3, kKey);
  AddBranchEntry(merged, "K04", 2, 3, kKey);
  AddBranchEntry(merged, "K10", 5, 3, kKey);
  for (int n = 1; n <= 3; ++n) AddLeafEntry(leaf1, Name(n), static_cast<std::uint32_t>(n), kKey);
  for (int n = 4; n <= 6; ++n) AddLeafEntry(leaf2, Name(n), static_cast<std::uint32_t>(n), kKey);
  for (int n = 10; n <= 12; ++n) AddLeafEntry(leaf5, Name(n), static_cast<std::uint32_t>(n), kKey);
  EXPECT_EQ(PageOf(file, 3), Page(0, 3, 0, 0, 0, merged));
  EXPECT_EQ(PageOf(file, 1), Page(2, 3, 0, 2, 0, leaf1));
  EXPECT_EQ(PageOf(file, 2), Page(2, 3, 1, 5, 0, leaf2));
  EXPECT_EQ(PageOf(file, 5), Page(2, 3, 2, 0, 0, leaf5));
  EXPECT_EQ(PageOf(file, 4), Page(2, 0, 0, 0, 0, {}));
  EXPECT_EQ(PageOf(file, 6), Page(2, 0, 0, 4, 0, {}));
  EXPECT_EQ(PageOf(file, 7), Page(1, 0, 0, 6, 0, {}));
  EXPECT_EQ(PageOf(file, 8), Page(0, 0, 0, 7, 0, {}));
  EXPECT_TRUE(tree.VerifyTree(9));
}

TEST_F(BTreePagesTest, KeyBelowEveryKeyReplacesTheSeparatorOnTheLeftmostPath) {
  TDataTable& table = OpenTable({spec_});
  TIndexTree tree(table, 1);
  for (int n = 2; n <= 11; ++n) Insert(tree, n);
  Insert(tree, 1);
  Flush();
  const Bytes file = ReadAll(IndexPath());
  Bytes left, root;
  for (int n = 1; n <= 6; ++n) AddLeafEntry(left, Name(n), static_cast<std::uint32_t>(n));
  AddBranchEntry(root, "K01", 1, 6);
  AddBranchEntry(root, "K07", 2, 5);
  EXPECT_EQ(PageOf(file, 1), Page(2, 6, 0, 2, 0, left));
  EXPECT_EQ(PageOf(file, 3), Page(0, 2, 0, 0, 0, root));
}

// Compressed leaves with two-character names (key: flag, 2 characters, zero).
TEST_F(BTreePagesTest, CompressedLeavesPackAsTheFormatDescribes) {
  struct TCase {
    std::uint8_t Compression;
    Bytes Expected;  // the entries of the leaf holding AB (record 1) and AC (record 2)
  };
  const TCase cases[] = {
      // lead byte; the key from the lead on; record
      {kCompressDuplicate, {0, 1, 'A', 'B', 0, 1, 0, 0, 0, /**/ 2, 'C', 0, 2, 0, 0, 0}},
      // trail byte; the key without its trailing zeros; record
      {kCompressTrailing, {1, 1, 'A', 'B', 1, 0, 0, 0, /**/ 1, 1, 'A', 'C', 2, 0, 0, 0}},
      // lead, trail, the middle; record
      {kCompressFull, {0, 1, 1, 'A', 'B', 1, 0, 0, 0, /**/ 2, 1, 'C', 2, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Compression));
    TearDownTable();
    TIndexSpec spec{btree_testing::kNameField, true, false, c.Compression};
    TDataTable& table = OpenTable({spec}, 1024, 0, true, 2);
    {
      TIndexTree tree(table, 1);
      const Key ac = MakeKey(spec, "AC", 0, 0, 2);
      const Key ab = MakeKey(spec, "AB", 0, 0, 2);
      tree.AddIndexKey(ac.data(), 2);
      tree.AddIndexKey(ab.data(), 1);
      Flush();
    }
    const Bytes file = ReadAll(IndexPath());
    EXPECT_EQ(PageOf(file, 1), Page(3, 2, 0, 0, static_cast<std::uint16_t>(c.Expected.size()), c.Expected));
  }
}

TEST_F(BTreePagesTest, DamagedLeadByteOrCountIsRefusedWith8965) {
  struct TCase {
    const char* What;
    std::size_t Offset;  // in page 1
    std::uint8_t Value;
  };
  // Page 1 of a leaf of AB, AC with compression 1 (see above): the second
  // entry's lead byte lies at 13 + 9; the key count at 1.
  const TCase cases[] = {{"lead byte above the key size", 13 + 9, 5}, {"key count", 1, 0xFF}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TearDownTable();
    TIndexSpec spec{btree_testing::kNameField, true, false, kCompressDuplicate};
    OpenTable({spec}, 1024, 0, true, 2);
    const Key ab = MakeKey(spec, "AB", 0, 0, 2);
    const Key ac = MakeKey(spec, "AC", 0, 0, 2);
    {
      TIndexTree tree(*table_, 1);
      tree.AddIndexKey(ab.data(), 1);
      tree.AddIndexKey(ac.data(), 2);
      Flush();
    }
    TearDownTable(false);
    Bytes file = ReadAll(IndexPath());
    file[kPagesStart + c.Offset] = c.Value;
    table_files_testing::WriteAll(IndexPath(), file);
    table_ = std::make_unique<TDataTable>(directory_, "t", std::string(), true);
    table_->OpenTable(false, true);
    TIndexTree tree(*table_, 1);
    EXPECT_EQ(RaisedCode([&] { tree.FindKeyPosition(ab.data(), true); }), VEDRIX_INDEXCORRUPT);
    EXPECT_FALSE(tree.VerifyTree(2));
  }
}

// Debug builds check the pages a change is about to write: a leaf read with
// its keys out of order (damage the page checks of a read cannot see) is
// refused with 8965 instead of being written back with the new key.
TEST_F(BTreePagesTest, ChangeToALeafWithKeysOutOfOrderIsRefusedBeforeAnyWrite) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check of the pages to write runs in debug builds";
#else
  TDataTable& table = OpenTable({spec_});
  {
    TIndexTree tree(table, 1);
    for (int n = 1; n <= 5; ++n) Insert(tree, n);
    Flush();
  }
  TearDownTable(false);
  // Entries 2 and 3 of the root leaf (106 bytes each after the 13-byte
  // header) change places.
  Bytes file = ReadAll(IndexPath());
  const std::size_t second = kPagesStart + 13 + 106;
  std::swap_ranges(file.begin() + static_cast<std::ptrdiff_t>(second),
                   file.begin() + static_cast<std::ptrdiff_t>(second + 106),
                   file.begin() + static_cast<std::ptrdiff_t>(second + 106));
  table_files_testing::WriteAll(IndexPath(), file);
  table_ = std::make_unique<TDataTable>(directory_, "t", std::string(), true);
  table_->OpenTable(false, true);
  TIndexTree tree(*table_, 1);
  Flush();
  const Bytes before = ReadAll(IndexPath());
  EXPECT_EQ(RaisedCode([&] { Insert(tree, 6); }), VEDRIX_INDEXCORRUPT);
  Flush();
  EXPECT_EQ(ReadAll(IndexPath()), before);
#endif
}

TEST_F(BTreePagesTest, InsertThatFindsTheTableFullLeavesTheIndexFileAsItWas) {
  TDataTable& table = OpenTable({spec_});
  TIndexTree tree(table, 1);
  for (int n = 1; n <= 9; ++n) Insert(tree, n);
  Flush();
  const Bytes before = ReadAll(IndexPath());
  // Room for one more page: the split gets its new leaf, the new root finds
  // the table full.
  engine_.ChangeSettings([&](TEngineSettings& s) {
    s.MaximumFileSize = static_cast<std::int64_t>(before.size());
  });
  EXPECT_EQ(RaisedCode([&] { Insert(tree, 10); }), VEDRIX_TABLEFULL);
  EXPECT_EQ(table.Headers().PhysicalPagesUsed(), 1);
  Flush();
  table.Blocks().FlushBuffers(TFlushOptions{.ForceOSFlush = true});
  EXPECT_EQ(ReadAll(IndexPath()), before);
  EXPECT_TRUE(tree.VerifyTree(9));
  EXPECT_FALSE(tree.IndexKeyExists(MakeKey(spec_, Name(10), 0, 0).data()));

  // With room again the same insert goes through.
  engine_.ChangeSettings([&](TEngineSettings& s) { s.MaximumFileSize = 4'000'000'000LL; });
  Insert(tree, 10);
  EXPECT_TRUE(tree.VerifyTree(10));
  Flush();
  EXPECT_EQ(ReadAll(IndexPath()).size(), kPagesStart + 3 * kPageSize);
}

// The check of a whole tree against single damages of the ten-key tree of
// two leaves (pages 1 and 2) under a root branch (page 3), each a fault no
// page-by-page read check sees.
TEST_F(BTreePagesTest, TreeCheckFindsEachBrokenInvariant) {
  struct TCase {
    const char* What;
    std::size_t Offset;  // in the index file
    std::uint8_t Value;
  };
  const std::size_t leaf1 = kPagesStart;
  const std::size_t root = kPagesStart + 2 * kPageSize;
  const TCase cases[] = {
      {"separator unlike its child's first key", root + 13 + 110 + 3, '7'},
      {"lower-key count unlike the child's keys", root + 13 + 106, 4},
      {"keys out of order across two leaves", leaf1 + 13 + 4 * 106 + 3, '7'},
      {"right link of a leaf lost", leaf1 + 7, 0},
      {"a leaf entered from two entries", root + 13 + 110 + 102, 1},
  };
  {
    TDataTable& table = OpenTable({spec_});
    TIndexTree tree(table, 1);
    for (int n = 1; n <= 10; ++n) Insert(tree, n);
    EXPECT_TRUE(tree.VerifyTree(10));
    EXPECT_TRUE(tree.VerifyTree(-1));
    EXPECT_FALSE(tree.VerifyTree(9));
    Flush();
  }
  TearDownTable(false);
  const Bytes sound = ReadAll(IndexPath());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    Bytes file = sound;
    file[c.Offset] = c.Value;
    table_files_testing::WriteAll(IndexPath(), file);
    table_ = std::make_unique<TDataTable>(directory_, "t", std::string(), true);
    table_->OpenTable(false, true);
    {
      TIndexTree tree(*table_, 1);
      EXPECT_FALSE(tree.VerifyTree(-1));
    }
    TearDownTable(false);
  }
}

// Freeing a tree puts children before their parent on the free chain, in
// entry order; a tree that enters one page twice is refused whole.
TEST_F(BTreePagesTest, FreeingATreeChainsChildrenFirstAndRefusesAPageMetTwice) {
  {
    TDataTable& table = OpenTable({spec_});
    TIndexTree tree(table, 1);
    for (int n = 1; n <= 10; ++n) Insert(tree, n);
    tree.FreeAllPages();
    EXPECT_TRUE(tree.IsEmpty());
    Flush();
  }
  TearDownTable(false);
  Bytes file = ReadAll(IndexPath());
  EXPECT_EQ(GetLE32(file, 34 + 4 * 1), 0u);  // no root
  EXPECT_EQ(GetLE32(file, 25), 3u);          // head of the free chain: the root
  EXPECT_EQ(PageOf(file, 3), Page(0, 0, 0, 2, 0, {}));
  EXPECT_EQ(PageOf(file, 2), Page(2, 0, 0, 1, 0, {}));
  EXPECT_EQ(PageOf(file, 1), Page(2, 0, 0, 0, 0, {}));

  TearDownTable();
  {
    TDataTable& table = OpenTable({spec_});
    TIndexTree tree(table, 1);
    for (int n = 1; n <= 10; ++n) Insert(tree, n);
    Flush();
  }
  TearDownTable(false);
  file = ReadAll(IndexPath());
  PutLE32(file, kPagesStart + 2 * kPageSize + 13 + 110 + 102, 1);  // the root's second entry: leaf 1
  table_files_testing::WriteAll(IndexPath(), file);
  table_ = std::make_unique<TDataTable>(directory_, "t", std::string(), true);
  table_->OpenTable(false, true);
  TIndexTree tree(*table_, 1);
  Flush();
  const Bytes before = ReadAll(IndexPath());
  EXPECT_EQ(RaisedCode([&] { tree.FreeAllPages(); }), VEDRIX_INDEXCORRUPT);
  Flush();
  EXPECT_EQ(ReadAll(IndexPath()), before);
}

TEST_F(BTreePagesTest, RefusedChangesLeaveTheTreeAlone) {
  TDataTable& table = OpenTable({spec_});
  TIndexTree tree(table, 1);
  for (int n = 1; n <= 20; ++n) Insert(tree, n);
  Flush();
  const Bytes before = ReadAll(IndexPath());
  // An equal key of a unique index, a key that is not there, an update
  // whose new key is taken.
  EXPECT_EQ(RaisedCode([&] { Insert(tree, 7); }), VEDRIX_KEYVIOL);
  EXPECT_EQ(RaisedCode([&] { Remove(tree, 21); }), VEDRIX_INDEXCORRUPT);
  const Key k3 = MakeKey(spec_, Name(3), 0, 0);
  const Key k4 = MakeKey(spec_, Name(4), 0, 0);
  EXPECT_EQ(RaisedCode([&] { tree.UpdateIndexKey(k3.data(), k4.data(), 3); }), VEDRIX_KEYVIOL);
  Flush();
  EXPECT_EQ(ReadAll(IndexPath()), before);
  EXPECT_TRUE(tree.VerifyTree(20));
  EXPECT_TRUE(tree.KeyPointsToRecord(k3.data(), 3));
  EXPECT_FALSE(tree.KeyPointsToRecord(k3.data(), 4));
}

TEST_F(BTreePagesTest, StepsAfterAChangeSeeTheChangedTree) {
  TDataTable& table = OpenTable({spec_});
  TIndexTree tree(table, 1);
  for (int n = 10; n <= 40; n += 2) Insert(tree, n);
  auto current = [&] { return std::string(reinterpret_cast<const char*>(tree.GetCurrentKey()) + 1); };
  // A key inserted right after the position is the next step.
  ASSERT_TRUE(tree.FindKeyPosition(MakeKey(spec_, Name(20), 0, 0).data(), false));
  Insert(tree, 21);
  ASSERT_TRUE(tree.MoveBy(1));
  EXPECT_EQ(current(), "K21");
  EXPECT_EQ(tree.SequenceNumber(), 7);
  // The current key deleted: forward lands on the key after it, backward
  // on the key before it.
  Remove(tree, 21);
  ASSERT_TRUE(tree.MoveBy(1));
  EXPECT_EQ(current(), "K22");
  Remove(tree, 22);
  ASSERT_TRUE(tree.MoveBy(-1));
  EXPECT_EQ(current(), "K20");
  // The last key deleted: no step forward, EOF.
  ASSERT_TRUE(tree.FindKeyPosition(MakeKey(spec_, Name(40), 0, 0).data(), false));
  Remove(tree, 40);
  EXPECT_FALSE(tree.MoveBy(1));
  EXPECT_TRUE(tree.EOF_());
  EXPECT_EQ(current(), "K38");
}

}  // namespace
}  // namespace vedrix
