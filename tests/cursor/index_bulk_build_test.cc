// Records appended without keys and their indexes built afterwards from
// sorted keys give the same trees, key for key and record for record, as
// records appended one by one with their keys - also when the keys outgrow
// the memory budget and later ones are inserted into the built trees.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/cursor/record_layout.h"
#include "maintenance_fixture.h"
#include "engine/btree/btree.h"
#include "engine/cursor/index_bulk_build.h"
#include "engine/lib/error_codes.h"

namespace vedrix {
namespace {

using cursor_testing::CodeOf;
using cursor_testing::Index;
using cursor_testing::MaintenanceTest;

// Every entry of one index: key bytes and record number, in index order.
using TIndexEntries = std::vector<std::pair<std::vector<std::uint8_t>, std::int32_t>>;

class IndexBulkBuildTest : public MaintenanceTest {
 protected:
  // An empty Stock-like table: unique Number, Name (equal names repeat;
  // case-insensitive, compressed keys), unique descending Code, and a full-text index over Name and Notes.
  void MakeEmpty(const std::string& name) {
    TIndexSlots indexes{};
    indexes[0] = Index("", {kNumber}, true);
    indexes[1] = Index("ByName", {kName});
    indexes[2] = Index("ByCode", {kCode}, true);
    indexes[1].KeyCaseInsensitive = true;
    indexes[1].KeyCompressionType = 3;
    indexes[2].KeyDescending = true;
    indexes[kTextIndexSlot] = Index("", {kName, kNotes});
    TTableParams params;
    params.TextStopWords = std::vector<std::string>{"common"};
    params.BlobBlockSize = 128;
    std::vector<TFieldDefinition> fields = StockFields();
    std::unique_ptr<TLocalDataCursor> creator(NewCursor(name, true));
    creator->CreateTable(params, fields, 2, indexes, {.ReplaceExisting = true});
  }

  // Appends records 1..count (Code from `code_of`); with `budget` > 0 they
  // go in without keys and the indexes are built from the sorted keys
  // within that many bytes.
  void Fill(const std::string& name, std::int32_t count, std::int64_t budget,
            std::int32_t (*code_of)(std::int32_t) = [](std::int32_t n) { return 1000 - n; }) {
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor(name, true));
    cursor->OpenCursor();
    cursor->SetIndexPos(kPhysicalOrder);
    std::unique_ptr<TIndexBulkBuild> bulk;
    if (budget > 0) bulk = std::make_unique<TIndexBulkBuild>(*cursor, budget);
    std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
    for (std::int32_t n = 1; n <= count; ++n) {
      cursor->InitRecord(r.data());
      // Names repeat (the non-unique index) and share word prefixes.
      const std::string text = "item " + std::to_string((n * 37) % 101) + " Part" + std::to_string(n % 13);
      const std::int32_t code = code_of(n);
      cursor->Layout().PutField(kName, r.data(), text.c_str());
      cursor->Layout().PutField(kNumber, r.data(), &n);
      cursor->Layout().PutField(kCode, r.data(), &code);
      if (n % 4 != 0) {
        std::string body(static_cast<std::size_t>(n * 53 % 700), static_cast<char>('a' + n % 26));
        body += " word" + std::to_string(n % 7) + " common umlaut" + std::to_string(n % 3);
        cursor->OpenBlob(kNotes, r.data(), 2);
        cursor->PutBlob(kNotes, r.data(), 0, body.data(), static_cast<std::int32_t>(body.size()));
      }
      cursor->AppendRecord(r.data(), {.SkipIndexKeys = bulk != nullptr});
      if (bulk != nullptr) bulk->Add(r.data(), TRecordLayout::GetRecordNo(r.data()));
      cursor->FreeAllBlobs(true);
    }
    if (bulk != nullptr) bulk->Finish();
    cursor->CloseCursor(false);
  }

  // The entries of every index of the table, the full-text index last.
  std::vector<TIndexEntries> Entries(const std::string& name) {
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor(name));
    cursor->OpenCursor();
    TDataTable& table = *cursor->DataTable();
    std::vector<TIndexEntries> all;
    std::vector<std::uint8_t> slots;
    for (std::uint8_t pos = 0; pos <= table.Headers().IndexCount(); ++pos) slots.push_back(pos);
    slots.push_back(kTextIndexSlot);
    for (const std::uint8_t pos : slots) {
      TIndexTree tree(table, pos, cursor.get());
      TIndexEntries entries;
      if (tree.MoveToFirst()) {
        do {
          const std::uint8_t* key = tree.GetCurrentKey();
          entries.emplace_back(std::vector<std::uint8_t>(key, key + tree.KeySize()), tree.CurrentRecordNumber());
        } while (tree.MoveBy(1));
      }
      all.push_back(std::move(entries));
    }
    return all;
  }
};

TEST_F(IndexBulkBuildTest, GivesTheTreesThatKeyByKeyAppendsGive) {
  struct TCase {
    std::int32_t Records;
    std::int64_t Budget;  // 1: every record's keys are written at once
  };
  const std::vector<TCase> cases = {
      {0, kIndexBuildMemoryBudget}, {1, kIndexBuildMemoryBudget}, {700, kIndexBuildMemoryBudget},
      {700, 1},  // the first record built, every later one inserted
      {700, 20000},  // several flushes of many keys
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE("records " + std::to_string(c.Records) + ", budget " + std::to_string(c.Budget));
    MakeEmpty("Keyed");
    MakeEmpty("Bulk");
    Fill("Keyed", c.Records, 0);
    Fill("Bulk", c.Records, c.Budget);
    const std::vector<TIndexEntries> keyed = Entries("Keyed");
    ASSERT_EQ(keyed.size(), 4u);
    if (c.Records > 0) {
      for (const TIndexEntries& entries : keyed) EXPECT_FALSE(entries.empty());
    }
    EXPECT_EQ(Entries("Bulk"), keyed);
    EXPECT_EQ(ImageOf("Bulk"), ImageOf("Keyed"));
    ExpectTreesVerify("Bulk");
    std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Bulk"));
    cursor->OpenCursor();
    ExpectTextKeysInPlace(*cursor);
  }
}

// Two records with one Code: the unique index refuses the build as an
// insert refuses the second key, whether the pair meets in one sorted batch
// or in two.
TEST_F(IndexBulkBuildTest, AnEqualKeyInAUniqueIndexIsAKeyViolationNamingIt) {
  for (const std::int64_t budget : {kIndexBuildMemoryBudget, std::int64_t{1}}) {
    SCOPED_TRACE("budget " + std::to_string(budget));
    MakeEmpty("Bulk");
    std::string message;
    EXPECT_EQ(CodeOf([&] { Fill("Bulk", 30, budget, [](std::int32_t n) { return n == 20 ? 5 : n; }); }, &message),
              VEDRIX_KEYVIOL);
    EXPECT_NE(message.find("ByCode"), std::string::npos) << message;
  }
}

TEST_F(IndexBulkBuildTest, AnAppendWithoutKeysNeedsExclusiveUse) {
  MakeEmpty("Bulk");
  std::unique_ptr<TLocalDataCursor> cursor(NewCursor("Bulk"));
  cursor->OpenCursor();
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  cursor->InitRecord(r.data());
  std::int32_t n = 1;
  cursor->Layout().PutField(kNumber, r.data(), &n);
  EXPECT_EQ(CodeOf([&] { cursor->AppendRecord(r.data(), {.SkipIndexKeys = true}); }), VEDRIX_NEEDEXCLACCESS);
  EXPECT_EQ(cursor->TotalRecordCount(), 0);
}

}  // namespace
}  // namespace vedrix
