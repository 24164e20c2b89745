// Building a secondary index over existing records: colliding records are
// dropped from every index through the data-lost callback, a stopped build
// leaves the table as it was, and key sizes are checked at definition.

#include <gtest/gtest.h>

#include "cursor_fixture.h"
#include "engine/cursor/btree.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::CursorTest;
using cursor_testing::Field;
using cursor_testing::FileBytes;
using cursor_testing::Index;
using cursor_testing::Numbered;

struct TAnswers {
  int asked = 0;
  int stop_at = 0;          // clear Continue on this question (0: never)
  bool stop_asking = false;  // set StopAsking on the first question
  std::vector<std::string> contexts;
};

void Answer(void* data, std::uint8_t cause, const std::string& context, bool& keep_going, bool& stop_asking) {
  auto* answers = static_cast<TAnswers*>(data);
  ++answers->asked;
  answers->contexts.push_back(std::to_string(cause) + ":" + context);
  if (answers->asked == answers->stop_at) keep_going = false;
  if (answers->stop_asking) stop_asking = true;
}

// Items: 1 Name (string 20), 2 Number (integer), 3 Code (integer), with a
// non-unique index ByCode; Numbers 1..40 with every fifth one repeated.
class IndexManagementTest : public CursorTest {
 protected:
  void SetUp() override { MakeItems("Items"); }

  void MakeItems(const std::string& name) {
    cursor_.reset();
    TIndexSlots indexes{};
    indexes[1] = Index("ByCode", {3});
    CreateTable(name, Numbered({Field("Name", dtSTRING, 20), Field("Number", dtINTEGER),
                                Field("Code", dtINTEGER)}),
                1, indexes);
    cursor_.reset(NewCursor(name, true));
    cursor_->OpenCursor();
    std::vector<std::uint8_t> r(cursor_->RecordSize(), 0);
    for (std::int32_t n = 1; n <= 40; ++n) {
      cursor_->InitRecord(r.data());
      const std::string name = "item " + std::to_string(n);
      std::int32_t number = n % 5 == 0 ? n - 1 : n;  // 4,4  9,9 ...
      std::int32_t code = n % 7;
      cursor_->PutField(1, r.data(), name.c_str());
      cursor_->PutField(2, r.data(), &number);
      cursor_->PutField(3, r.data(), &code);
      cursor_->AppendRecord(r.data());
    }
    cursor_->FlushBuffers(true, false, true, true, false);
  }

  void ExpectTreesVerify() {
    TDataTable& table = *cursor_->DataTable();
    for (std::uint8_t pos = 0; pos <= table.IndexCount(); ++pos) {
      TIndexTree tree(table, pos, cursor_.get());
      EXPECT_TRUE(tree.VerifyTree(table.RecordCount())) << "index " << int{pos};
    }
  }

  std::unique_ptr<TLocalDataCursor> cursor_;
};

TEST_F(IndexManagementTest, DuplicatesAreDroppedFromEveryIndexWithAndWithoutACallback) {
  for (bool with_callback : {false, true}) {
    SCOPED_TRACE(with_callback);
    MakeItems(with_callback ? "Asked" : "Silent");
    TAnswers answers;
    if (with_callback) cursor_->SetDataLostCallback(&answers, Answer);
    cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true));
    EXPECT_EQ(cursor_->DroppedByLastBuild(), 8);
    EXPECT_EQ(cursor_->DataTable()->RecordCount(), 32);
    EXPECT_EQ(cursor_->DataTable()->IndexCount(), 2);
    ExpectTreesVerify();
    if (with_callback) {
      EXPECT_EQ(answers.asked, 8);
      EXPECT_EQ(answers.contexts.front(), "1:ByNumber");
    }
    // The second of each pair went: record 5 is deleted, 4 is not.
    cursor_->SetCurrentRecordForChange(4);
    EXPECT_EQ(CodeOf([&] { cursor_->SetCurrentRecordForChange(5); }), VEDRIX_NOCURRREC);
    // The freed slots are taken again.
    std::vector<std::uint8_t> r(cursor_->RecordSize(), 0);
    cursor_->InitRecord(r.data());
    std::int32_t number = 1000;
    cursor_->PutField(2, r.data(), &number);
    cursor_->AppendRecord(r.data());
    EXPECT_EQ(TDataCursor::GetRecordNo(r.data()), 40);
    ExpectTreesVerify();
  }
}

TEST_F(IndexManagementTest, AStoppedBuildLeavesTheTableAsItWas) {
  cursor_->FlushBuffers(true, false, true, true, false);
  const std::string data = FileBytes(FilePath("Items.dat"));
  const std::string index = FileBytes(FilePath("Items.idx"));
  TAnswers answers;
  answers.stop_at = 3;
  cursor_->SetDataLostCallback(&answers, Answer);
  cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true));
  EXPECT_EQ(answers.asked, 3);
  EXPECT_EQ(cursor_->DroppedByLastBuild(), 0);
  EXPECT_EQ(cursor_->DataTable()->IndexCount(), 1);
  EXPECT_EQ(cursor_->DataTable()->RecordCount(), 40);
  ExpectTreesVerify();
  cursor_.reset();
  // Byte for byte, apart from the headers' update stamps and write times.
  const std::string data_after = FileBytes(FilePath("Items.dat"));
  const std::string index_after = FileBytes(FilePath("Items.idx"));
  ASSERT_EQ(data_after.size(), data.size());
  ASSERT_EQ(index_after.size(), index.size());
  EXPECT_EQ(data_after.substr(4, 59), data.substr(4, 59));
  EXPECT_EQ(data_after.substr(71), data.substr(71));
  EXPECT_EQ(index_after.substr(4), index.substr(4));
}

TEST_F(IndexManagementTest, StopAskingDropsTheRestWithoutQuestions) {
  TAnswers answers;
  answers.stop_asking = true;
  cursor_->SetDataLostCallback(&answers, Answer);
  cursor_->AddSecondaryIndex(Index("ByNumber", {2}, true));
  EXPECT_EQ(answers.asked, 1);
  EXPECT_EQ(cursor_->DroppedByLastBuild(), 8);
  ExpectTreesVerify();
}

TEST_F(IndexManagementTest, KeySizesAreCheckedAtDefinition) {
  cursor_.reset();
  // 4096-byte pages hold keys of at most (4096 - 13) / 3 = 1361 bytes.
  // Fields 1-5 and 6 key in 5 x 257 + 75 = 1360 bytes (1364 with a
  // RecordID), fields 1-5 and 7 in 1362.
  std::vector<TFieldDefinition> wide;
  for (int i = 1; i <= 5; ++i) wide.push_back(Field("S" + std::to_string(i), dtSTRING, 255));
  wide.push_back(Field("T", dtSTRING, 73));
  wide.push_back(Field("U", dtSTRING, 75));
  CreateTable("Wide", Numbered(wide));
  cursor_.reset(NewCursor("Wide", true));
  cursor_->OpenCursor();
  std::string message;
  EXPECT_EQ(CodeOf([&] { cursor_->AddSecondaryIndex(Index("Loose", {1, 2, 3, 4, 5, 6})); }, &message), VEDRIX_INVALIDKEY);
  EXPECT_NE(message.find("Loose"), std::string::npos) << message;
  EXPECT_EQ(CodeOf([&] { cursor_->AddSecondaryIndex(Index("TooLong", {1, 2, 3, 4, 5, 7}, true)); }), VEDRIX_INVALIDKEY);
  EXPECT_EQ(CodeOf([&] { cursor_->AddSecondaryIndex(Index("Empty", {})); }), VEDRIX_INVALIDKEY);
  cursor_->AddSecondaryIndex(Index("Unique", {1, 2, 3, 4, 5, 6}, true));
  EXPECT_EQ(cursor_->GetIndexDefinition(1).KeySize, 1360);
  EXPECT_EQ(cursor_->DataTable()->IndexCount(), 1);

  std::unique_ptr<TLocalDataCursor> shared(NewCursor("Items"));
  shared->OpenCursor();
  EXPECT_EQ(CodeOf([&] { shared->AddSecondaryIndex(Index("ByNumber", {2})); }), VEDRIX_NEEDEXCLACCESS);
}

}  // namespace
}  // namespace vedrix
