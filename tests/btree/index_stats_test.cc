// The text dump of an index and the used and free space of its pages.
#include <string>

#include <gtest/gtest.h>

#include "btree_fixture.h"

namespace vedrix {
namespace {

using btree_testing::BTreeTestBase;
using btree_testing::MakeKey;
using btree_testing::TIndexSpec;

class IndexStatsTest : public BTreeTestBase {
 protected:
  TIndexSpec spec_{btree_testing::kNameField, true, false, kCompressNone};
  void Insert(TIndexTree& tree, const std::string& name, std::int32_t record) {
    tree.AddIndexKey(MakeKey(spec_, name, 0, 0).data(), record);
  }
};

std::string Section(const std::string& heading, int page, int keys, int size, const std::string& entries) {
  const std::string rule(30, '=');
  return "\r\n\r\n" + heading + std::to_string(page) + "\r\n" + rule + "\r\nKey Count: " + std::to_string(keys) +
         "\r\nTotal Page Size: " + std::to_string(size) + "\r\n" + rule + "\r\n" + entries;
}

std::string Entry(const std::string& key_text, int pointer) {
  return key_text + "\r\n\r\nRow/Page Pointer: " + std::to_string(pointer) + "\r\n\r\n";
}

TEST_F(IndexStatsTest, DumpShowsEveryPageRootFirst) {
  TDataTable& table = OpenTable({spec_});
  TIndexTree tree(table, 1);
  EXPECT_EQ(tree.DumpIndex(), "");

  Insert(tree, "B", 7);
  Insert(tree, "A", 3);
  // The key's text up to its first zero byte: the flag byte 1, then the name.
  EXPECT_EQ(tree.DumpIndex(), Section("Root/External Page # ", 1, 2, 0, Entry("\x01" "A", 3) + Entry("\x01" "B", 7)));

  for (int n = 0; n < 8; ++n) Insert(tree, std::string("C") + static_cast<char>('a' + n), 10 + n);
  // Ten keys: a root over two leaves of five.
  const std::string dump = tree.DumpIndex();
  EXPECT_EQ(dump.find(Section("Root Page # ", 3, 2, 0, Entry("\x01" "A", 1) + Entry("\x01" "Cd", 2))), 0u);
  EXPECT_NE(dump.find("External Page # 1\r\n"), std::string::npos);
  EXPECT_LT(dump.find("External Page # 1\r\n"), dump.find("External Page # 2\r\n"));
}

TEST_F(IndexStatsTest, SpaceStatisticsCountUsedAndFreeBytes) {
  TDataTable& table = OpenTable({spec_});
  TIndexTree tree(table, 1);
  for (int n = 0; n < 10; ++n) Insert(tree, std::string("K") + static_cast<char>('a' + n), n + 1);
  // A root branch of 2 entries (102 + 8 bytes each) over two leaves of 5
  // (102 + 4 bytes each); 1011 entry bytes per 1024-byte page.
  const TIndexSpaceStats used = tree.GetIndexSpaceStats();
  EXPECT_EQ(used.InternalCount, 1);
  EXPECT_EQ(used.InternalSpace, 220);
  EXPECT_EQ(used.ExternalCount, 2);
  EXPECT_EQ(used.ExternalSpace, 1060);
  EXPECT_EQ(used.KeyCount, 10);
  const TIndexSpaceStats free = tree.GetIndexFreeSpaceStats();
  EXPECT_EQ(free.InternalCount, 1);
  EXPECT_EQ(free.InternalSpace, 1011 - 220);
  EXPECT_EQ(free.ExternalCount, 2);
  EXPECT_EQ(free.ExternalSpace, 2 * 1011 - 1060);

  // A compressed leaf counts its packed size.
  TearDownTable();
  TIndexSpec packed{btree_testing::kNameField, true, false, kCompressTrailing};
  TDataTable& second = OpenTable({packed});
  TIndexTree small(second, 1);
  small.AddIndexKey(MakeKey(packed, "AB", 0, 0).data(), 1);
  // trail byte, flag, A, B (99 zeros cut), record: 1 + 3 + 4 bytes.
  EXPECT_EQ(small.GetIndexSpaceStats().ExternalSpace, 8);
  EXPECT_EQ(small.GetIndexSpaceStats().KeyCount, 1);
}

}  // namespace
}  // namespace vedrix
