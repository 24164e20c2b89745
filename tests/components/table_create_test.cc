// Creating tables from FieldDefs and IndexDefs and reading the structure
// back, with the checks that refuse what the engine's records cannot hold.
#include <gtest/gtest.h>

#include "engine/components/table_messages.h"
#include "engine/cursor/local_data_cursor.h"
#include "platform/db/db_messages.h"
#include "table_fixture.h"

namespace vedrix::testing_components {
namespace {

using F = TFieldType;

// Creates tables from field and index definitions and compares what the engine stored with what
// was asked for. A table is mostly built through one component and read through a second one of
// the same name, so the values come from the stored table and not from the collections filled for
// creating it. FieldDefs().Update() and IndexDefs().Update() load the stored structure, so they
// come before the comparisons. Refused definitions are checked by error text or code and by
// Exists() staying false.
TEST_F(TableTest, DayTableReadsBackItsDefinitionsAndHeader) {
  CreateDayTable("Y00001");
  TVEDRIXTable& table = NewTable("Y00001");
  ASSERT_TRUE(table.Exists());

  table.FieldDefs().Update();
  // Stops the test on a wrong count, because the loop uses the same index on DayFields() and a
  // longer list would read past its end.
  ASSERT_EQ(table.FieldDefs().Count(), static_cast<int>(DayFields().size()));
  for (int i = 0; i < table.FieldDefs().Count(); ++i) {
    const TVEDRIXFieldDef& def = table.FieldDefs()[i];
    const TDayField& want = DayFields()[static_cast<std::size_t>(i)];
    EXPECT_EQ(def.Name(), want.Name);
    EXPECT_EQ(def.DataType(), want.Type) << want.Name;
    EXPECT_EQ(def.Size(), want.Size) << want.Name;
    // Field numbers count from 1 while the list counts from 0: TagID at position 0 has number 1,
    // MaID at position 23 has number 24.
    EXPECT_EQ(def.FieldNo(), i + 1) << want.Name;
    EXPECT_FALSE(def.Required()) << want.Name;
  }

  table.IndexDefs().Update();
  ASSERT_EQ(table.IndexDefs().Count(), static_cast<int>(DayIndexes().size()));
  for (int i = 0; i < table.IndexDefs().Count(); ++i) {
    const TVEDRIXIndexDef& def = table.IndexDefs()[i];
    const TDayIndex& want = DayIndexes()[static_cast<std::size_t>(i)];
    EXPECT_EQ(def.Name(), want.Name);
    EXPECT_EQ(def.Fields(), want.Fields) << want.Name;
    EXPECT_EQ(def.Options(), want.Options) << want.Name;
    EXPECT_EQ(def.Compression(), want.Compression) << want.Name;
    EXPECT_FALSE(def.NoKeyStatistics()) << want.Name;
    EXPECT_EQ(def.DescFields(), "") << want.Name;
  }
  EXPECT_EQ(table.IndexDefs()[0].DisplayName(), "<Primary>");

  EXPECT_EQ(table.LocaleID(), 1031);
  EXPECT_EQ(table.IndexPageSize(), 4096);
  EXPECT_EQ(table.BlobBlockSize(), 512);
  EXPECT_EQ(table.UserMajorVersion(), 1);
  EXPECT_EQ(table.UserMinorVersion(), 0);
  EXPECT_FALSE(table.Encrypted());
  EXPECT_EQ(table.Description(), "");
  // Still 0 because no row exists yet; FillDays appends the first ones further down.
  EXPECT_EQ(table.LastAutoIncValue(), 0);
  EXPECT_EQ(table.TextIndexFields(), "");
  // The primary index appears under its empty name, ahead of the secondary indexes in the order
  // they were defined.
  EXPECT_EQ(table.GetIndexNames(),
            (std::vector<std::string>{"", "Datum_sx", "Datum_KW_sx", "KW_sx", "TagKategorie_SX"}));

  table.Open();
  // FillDays appends rows, so the table has to be open. It sets KW to day / 7 + 1: day 0 gives 1
  // and day 39 gives 5 + 1 = 6, the two ends checked through KW_sx.
  FillDays(table, 40);
  EXPECT_EQ(table.RecordCount(), 40);
  table.SetIndexName("KW_sx");
  table.First();
  EXPECT_EQ(table.FieldByName("KW").AsInteger(), 1);
  table.Last();
  EXPECT_EQ(table.FieldByName("KW").AsInteger(), 6);
  EXPECT_EQ(table.PhysicalRecordCount(), 40);
  EXPECT_GT(table.TableSize(), 0);
  // VerifyTable refuses an open table, so the close comes first.
  table.Close();
  EXPECT_TRUE(table.VerifyTable());
}

TEST_F(TableTest, CreateOrdersThePrimaryIndexFirstAndSuppliesOneWhenMissing) {
  TVEDRIXTable& moved = NewTable("Moved");
  moved.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger});
  moved.FieldDefs().Add({.Name = "B", .DataType = F::ftString, .Size = 8});
  // The secondary index is added ahead of the primary one on purpose; after creation the primary
  // index must stand at position 0 and ByB at 1.
  moved.IndexDefs().Add("ByB", "B", 0);
  moved.IndexDefs().Add("", "A", ixPrimary | ixUnique);
  moved.CreateTable({});
  TVEDRIXTable& check = NewTable("Moved");
  check.IndexDefs().Update();
  ASSERT_EQ(check.IndexDefs().Count(), 2);
  EXPECT_EQ(check.IndexDefs()[0].Fields(), "A");
  EXPECT_EQ(check.IndexDefs()[0].Options(), ixPrimary | ixUnique);
  EXPECT_EQ(check.IndexDefs()[1].Name(), "ByB");

  TVEDRIXTable& bare = NewTable("Bare");
  // No index is defined here, so CreateTable supplies a primary index itself, over RecordID, which
  // is not among the defined fields.
  bare.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger});
  bare.CreateTable({});
  TVEDRIXTable& read = NewTable("Bare");
  read.IndexDefs().Update();
  ASSERT_EQ(read.IndexDefs().Count(), 1);
  EXPECT_EQ(read.IndexDefs()[0].Options() & ixPrimary, ixPrimary);
  EXPECT_EQ(read.IndexDefs()[0].Fields(), "RecordID");

  TVEDRIXTable& two = NewTable("Two");
  two.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger});
  two.IndexDefs().Add("", "A", ixPrimary);
  // The two names differ, so it is the second ixPrimary that gets the definition refused and not a
  // duplicate name.
  two.IndexDefs().Add("P2", "A", ixPrimary);
  EXPECT_EQ(ErrorText([&] { two.CreateTable({}); }), SOnePrimaryIndex);
  EXPECT_FALSE(two.Exists());
}

TEST_F(TableTest, CreateRenumbersFieldsAndFailsOverAnExistingTable) {
  TVEDRIXTable& table = NewTable("T");
  // The numbers 7 and 3 are given out of order to show that creation ignores them: A and B keep
  // their places in the list and get 1 and 2, written back into this component's own definitions.
  table.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger}, 7);
  table.FieldDefs().Add({.Name = "B", .DataType = F::ftInteger}, 3);
  table.CreateTable({});
  EXPECT_EQ(table.FieldDefs()[0].FieldNo(), 1);
  EXPECT_EQ(table.FieldDefs()[1].FieldNo(), 2);
  std::string message;
  // The component is closed, so this call gets as far as finding the existing table.
  EXPECT_EQ(CodeOf([&] { table.CreateTable({}); }, &message), 13060);
  EXPECT_NE(message.find("already exists"), std::string::npos) << message;

  table.Open();
  // The table exists here too, but the open dataset is refused first, with a different error.
  EXPECT_EQ(ErrorText([&] { table.CreateTable({}); }), db_messages::SDataSetOpen);
}

TEST_F(TableTest, DefinitionsThatDoNotFitTheEngineRecordsAreRefused) {
  struct TCase {
    const char* What;
    std::function<void(TVEDRIXTable&)> Define;
  };
  // One character more than the 100 that the texts of a field definition may hold.
  const std::string long_text(101, 'x');
  const std::vector<TCase> cases = {
      {"field name", [](TVEDRIXTable& t) { t.FieldDefs().Add({.Name = std::string(61, 'N'), .DataType = F::ftInteger}); }},
      {"default", [&](TVEDRIXTable& t) { t.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger, .DefaultValue = long_text}); }},
      {"minimum", [&](TVEDRIXTable& t) { t.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger, .MinValue = long_text}); }},
      {"maximum", [&](TVEDRIXTable& t) { t.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger, .MaxValue = long_text}); }},
      {"description", [&](TVEDRIXTable& t) { t.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger, .Description = long_text}); }},
      {"index name",
       [](TVEDRIXTable& t) {
         // A valid field comes first, so that the index name is left as the reason for the
         // refusal.
         t.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger});
         t.IndexDefs().Add(std::string(61, 'I'), "A", 0);
       }},
      {"31 secondary indexes",
       [](TVEDRIXTable& t) {
         t.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger});
         for (int i = 0; i < 31; ++i) t.IndexDefs().Add("I" + std::to_string(i), "A", 0);
       }},
      {"unknown key field",
       [](TVEDRIXTable& t) {
         t.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger});
         // A exists and Nope does not: one unknown name in the key list is enough.
         t.IndexDefs().Add("I", "A;Nope", 0);
       }},
  };
  // The reference matters: the table name below is computed from the address of c inside the
  // vector, which a copy would not have.
  for (const TCase& c : cases) {
    // The pointer difference is the position of the case, giving Refused0 to Refused7. With a name
    // of its own, no case can find a table left by another.
    TVEDRIXTable& table = NewTable(std::string("Refused") + std::to_string(&c - cases.data()));
    // Runs outside CodeOf, so the collections must accept the definition without raising; the
    // refusal has to come from CreateTable.
    c.Define(table);
    std::string message;
    EXPECT_NE(CodeOf([&] { table.CreateTable({}); }, &message), 0) << c.What;
    EXPECT_FALSE(table.Exists()) << c.What << ": " << message;
  }

  // The limits themselves are accepted: 60-character names, 100-character
  // texts, 30 secondary indexes.
  TVEDRIXTable& table = NewTable("Limits");
  table.FieldDefs().Add({.Name = std::string(60, 'N'),
                         .DataType = F::ftString,
                         .Size = 10,
                         .DefaultValue = "d",
                         .Description = std::string(100, 'x')});
  for (int i = 0; i < 30; ++i) table.IndexDefs().Add("I" + std::to_string(i), std::string(60, 'N'), 0);
  table.CreateTable({});
  TVEDRIXTable& check = NewTable("Limits");
  check.FieldDefs().Update();
  EXPECT_EQ(check.FieldDefs()[0].Description(), std::string(100, 'x'));
  // The 30 secondary indexes plus the primary index that CreateTable supplied.
  EXPECT_EQ(check.GetIndexNames().size(), 31u);
}

TEST_F(TableTest, ExtraAttributesAndKeyOptionsSurviveTheRoundTrip) {
  TVEDRIXTable& table = NewTable("Attrs");
  table.FieldDefs().Add({.Name = "Code",
                         .DataType = F::ftString,
                         .Size = 12,
                         .Required = true,
                         .DefaultValue = "abc",
                         .MinValue = "a",
                         .MaxValue = "zzz",
                         .Description = "Kurzcode",
                         .CharCase = TFieldCharCase::fcUpperCase});
  table.FieldDefs().Add({.Name = "Note", .DataType = F::ftMemo, .Compression = 6});
  table.FieldDefs().Add({.Name = "N", .DataType = F::ftInteger});
  // ixDescending is left out although N is named as a descending field; the options read back
  // below contain it, because naming DescFields turns it on.
  table.IndexDefs().Add("Mixed", "Code;N", ixCaseInsensitive, "N", TIndexCompression::icFull, true);
  TVEDRIXTable::TTableOptions options;
  options.Description = "Codes";
  options.TextIndexFields = "Note";
  table.CreateTable(options);

  TVEDRIXTable& check = NewTable("Attrs");
  // Only the index definitions are updated, yet the field definitions are searched next: the test
  // relies on the fields being available without an Update() of their own.
  check.IndexDefs().Update();
  const TVEDRIXFieldDef& code = check.FieldDefs().Find("Code");
  EXPECT_TRUE(code.Required());
  EXPECT_EQ(code.DefaultValue(), "abc");
  EXPECT_EQ(code.MinValue(), "a");
  EXPECT_EQ(code.MaxValue(), "zzz");
  EXPECT_EQ(code.Description(), "Kurzcode");
  EXPECT_EQ(code.CharCase(), TFieldCharCase::fcUpperCase);
  EXPECT_EQ(check.FieldDefs().Find("Note").Compression(), 6);
  const TVEDRIXIndexDef& mixed = check.IndexDefs().Find("Mixed");
  EXPECT_EQ(mixed.Fields(), "Code;N");
  EXPECT_EQ(mixed.DescFields(), "N");
  EXPECT_EQ(mixed.Options(), ixCaseInsensitive | ixDescending);
  EXPECT_EQ(mixed.Compression(), TIndexCompression::icFull);
  EXPECT_TRUE(mixed.NoKeyStatistics());
  EXPECT_EQ(check.Description(), "Codes");
  EXPECT_EQ(check.TextIndexFields(), "Note");
}

TEST_F(TableTest, KeyFieldsAreNamedByFieldNumberNotByPosition) {
  // FieldDefs without the first field, as a hidden field leaves them: the
  // stored field numbers are no longer the positions in the list.
  TVEDRIXTable& table = NewTable("Nums");
  table.FieldDefs().Add({.Name = "A", .DataType = F::ftInteger});
  table.FieldDefs().Add({.Name = "B", .DataType = F::ftInteger});
  table.FieldDefs().Add({.Name = "C", .DataType = F::ftInteger});
  table.IndexDefs().Add("ByC", "C", 0);
  table.CreateTable({});
  TVEDRIXTable& check = NewTable("Nums");
  check.FieldDefs().Update();
  // Leaves B at position 0 with number 2 and C at position 1 with number 3. The key of ByC refers
  // to field 3, which read as a position would lie beyond this list of two.
  check.FieldDefs().Remove(check.FieldDefs()[0]);
  // Marks the shortened list as current, so that the index update works with it instead of loading
  // A again.
  check.FieldDefs().SetUpdated(true);
  check.IndexDefs().Update();
  EXPECT_EQ(check.IndexDefs().Find("ByC").Fields(), "C");
}

}  // namespace
}  // namespace vedrix::testing_components
