// The table description a remote cursor holds as a value: it must answer
// every look-up as the stored definitions of a data file do (the local
// cursor's side), keep its own definitions through copies and moves, and
// take index slots as an index file takes them.
#include "engine/core/table_definition.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "engine/lib/error_codes.h"
#include "table_files_fixture.h"

namespace vedrix {
namespace {

using namespace table_files_testing;

// Holds the value form of a table description against the behaviour of the file classes. The same
// field list goes into a data file and a value, whose look-ups are compared as text; further tests
// copy, move and destroy values to show that each owns its definitions, and fill index slots to
// show which parts of a definition are stored. The field list has numbers out of step with
// positions, so a look-up that confuses the two is caught.
class TableDefinitionValueTest : public TTableFilesTest {
 protected:
  // A field dropped from the middle: numbers no longer follow positions.
  std::vector<TFieldDefinition> Fields() {
    std::vector<TFieldDefinition> fields =
        Laid({Field("Name", dtSTRING, 9), Field("Qty", dtINTEGER), Field("Memo", dtBLOB, 0, stMEMO),
              Field("Price", dtFLOAT)});
    // Position 3 gets number 7 and position 4 gets number 3, so looking up number 3 must give
    // Price, while position 3 gives Memo.
    fields[2].FieldNum = 7;
    fields[3].FieldNum = 3;
    return fields;
  }

  static std::string Describe(const TFieldDefinition* d) {
    // A failed look-up becomes text too, so two misses compare equal and a miss on one side only
    // shows up as a readable difference.
    if (d == nullptr) return "none";
    return d->FieldName + "#" + std::to_string(d->FieldNum) + "@" + std::to_string(d->Offset) + " pos " +
           std::to_string(d->FieldPos);
  }
};

TEST_F(TableDefinitionValueTest, LookUpsAnswerAsTheDataFilesStoredDefinitions) {
  TDataFile file(&table_);
  file.AssignFieldDefinitions(Fields());
  TTableDefinitionValue value;
  value.AssignFieldDefinitions(Fields());

  ASSERT_EQ(value.FieldDefinitions().size(), file.FieldDefinitions().size());
  // Runs past both ends of the four fields, so that the answers for zero, negative and too large
  // positions are compared as well.
  for (std::int32_t pos : {-3, -2, -1, 0, 1, 2, 3, 4, 5}) {
    SCOPED_TRACE("position " + std::to_string(pos));
    EXPECT_EQ(Describe(value.FieldDefinitionByPos(pos)), Describe(file.GetFieldDefinitionByPos(pos)));
  }
  // 65534 and 65535 are -2 and -1 held in 16 bits, the unsigned counterparts of two positions
  // tried above.
  for (std::uint16_t number : {0, 1, 2, 3, 4, 7, 8, 65534, 65535}) {
    SCOPED_TRACE("number " + std::to_string(number));
    EXPECT_EQ(Describe(value.FieldDefinitionByNumber(number)), Describe(file.GetFieldDefinitionByNumber(number)));
  }
  for (const char* name : {"Name", "qty", "PRICE", "Memo", "RecordID", "recordhash", "Missing", ""}) {
    SCOPED_TRACE(std::string("name ") + name);
    EXPECT_EQ(Describe(value.FieldDefinitionByName(name)), Describe(file.GetFieldDefinitionByName(name)));
  }
}

TEST_F(TableDefinitionValueTest, CopiesAndMovesKeepTheirOwnDefinitions) {
  auto original = std::make_unique<TTableDefinitionValue>();
  original->AssignFieldDefinitions(Fields());
  TDataHeader header{};
  header.RecordLength = 60;
  header.LocaleID = 1031;
  // The next ending record is one past the last one used, so 12 here is read back below as 11
  // physical records.
  header.NextEndingRecord = 12;
  header.LastAutoIncID = 5;
  original->AssignDataHeader(header);

  TTableDefinitionValue copy(*original);
  TTableDefinitionValue assigned;
  assigned = *original;
  // Changed after both copies were made and just before the original is destroyed: a copy sharing
  // its definitions would show the new name or point at freed memory.
  original->FieldDefinitionByPos(1)->FieldName = "Changed";
  original.reset();

  // The source was itself filled by assignment, so this one object covers both copy assignment and
  // move construction.
  TTableDefinitionValue moved(std::move(assigned));
  for (TTableDefinitionValue* value : {&copy, &moved}) {
    ASSERT_EQ(value->FieldDefinitions().size(), 4u);
    EXPECT_EQ(value->FieldDefinitions()[0], value->FieldDefinitionByPos(1));
    EXPECT_EQ(value->FieldDefinitions()[0]->FieldName, "Name");
    // Compares pointers, not contents: the look-up by name must lead to the value's own
    // definition, not to one of the object it was copied from.
    EXPECT_EQ(value->FieldDefinitionByName("Price"), value->FieldDefinitions()[3]);
    EXPECT_EQ(value->RecordSize(), 60);
    EXPECT_EQ(value->LocaleID(), 1031);
    EXPECT_EQ(value->PhysicalRecordsUsed(), 11);
    EXPECT_EQ(value->LastAutoIncID(), 5);
  }
}

TEST_F(TableDefinitionValueTest, IndexSlotsAreTakenAsAnIndexFileTakesThem) {
  TTableDefinitionValue value;
  EXPECT_FALSE(value.AutoPrimaryIndex());
  // The count leaves out the primary index: with slot 0 as primary and slot 1 as secondary it is
  // still 1.
  value.SetIndexCount(1);
  value.SetIndexDefinition(0, TIndexDefinition::AutoPrimary());
  TIndexDefinition secondary;
  secondary.IndexName = "ByQty";
  secondary.KeySize = 10;
  secondary.KeyFieldCount = 1;
  secondary.KeyFields[0] = 2;
  secondary.KeyDescendingFields[0] = true;
  // These four members are set away from their defaults so that the checks below can tell a
  // dropped value from one never given.
  secondary.KeyForeign = true;
  secondary.KeyForeignTable = "Other";
  secondary.IndexChanged = true;
  secondary.RemoveIndex = true;
  value.SetIndexDefinition(1, secondary);

  EXPECT_TRUE(value.AutoPrimaryIndex());
  EXPECT_EQ(value.IndexCount(), 1);
  const TIndexDefinition& slot = value.IndexDefinition(1);
  EXPECT_EQ(slot.IndexName, "ByQty");
  EXPECT_EQ(slot.KeySize, 10);
  EXPECT_EQ(slot.KeyFields[0], 2);
  EXPECT_TRUE(slot.KeyDescendingFields[0]);
  // What an index file's slot does not take over from a definition.
  EXPECT_FALSE(slot.KeyForeign);
  EXPECT_EQ(slot.KeyForeignTable, "");
  EXPECT_FALSE(slot.IndexChanged);
  EXPECT_FALSE(slot.RemoveIndex);

  // Slots are numbered from 0, so the slot count itself is the first invalid number; reading and
  // writing there must both raise the error.
  EXPECT_EQ(format_testing::RaisedCode([&] { value.IndexDefinition(kIndexSlotCount); }), VEDRIX_INVALIDINDEXNAME);
  EXPECT_EQ(format_testing::RaisedCode([&] { value.SetIndexDefinition(kIndexSlotCount, secondary); }),
            VEDRIX_INVALIDINDEXNAME);
}

}  // namespace
}  // namespace vedrix
