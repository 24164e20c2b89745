// The field and index definition collections of the table component.
#include <gtest/gtest.h>

#include "component_test_util.h"
#include "engine/components/component_messages.h"
#include "engine/components/table.h"
#include "platform/db/db_messages.h"
#include "table_fixture.h"

namespace vedrix::testing_components {
namespace {

using F = TFieldType;

// Checks the field and index definition collections by themselves, without creating a table. The
// tests add, change and search definitions on one component and compare the properties and error
// texts that result. They cover what a refused entry leaves behind, how one property changes
// another, what passes to and from the platform's own definitions, and how an index is chosen for
// a list of fields.
class TableDefsTest : public ComponentTest {
 protected:
  TVEDRIXTable table_;  // no table name: the collections stay as built
};

TEST_F(TableDefsTest, FieldDefAddChecksNameTypeAndSizeAndKeepsNothingOnFailure) {
  TVEDRIXFieldDefs& defs = table_.FieldDefs();
  EXPECT_EQ(ErrorText([&] { defs.Add({.Name = "", .DataType = F::ftInteger}); }), db_messages::SFieldNameMissing);
  EXPECT_EQ(defs.Count(), 0);
  EXPECT_EQ(ErrorText([&] { defs.Add({.Name = "S", .DataType = F::ftString, .Size = 0}); }), SInvalidFieldSize);
  // A string of size 0 or 513 is refused, and an integer may not be given a size at all, not even
  // its real 4 bytes.
  EXPECT_EQ(ErrorText([&] { defs.Add({.Name = "S", .DataType = F::ftString, .Size = 513}); }), SInvalidFieldSize);
  EXPECT_EQ(ErrorText([&] { defs.Add({.Name = "I", .DataType = F::ftInteger, .Size = 4}); }), SInvalidFieldSize);
  // A refused Add must not leave a half-filled entry behind.
  EXPECT_EQ(defs.Count(), 0);

  defs.Add({.Name = "A", .DataType = F::ftString, .Size = 30, .Required = true});
  // The last argument is the field number. A was added without one and therefore has 0, meaning
  // not numbered yet.
  defs.Insert(0, {.Name = "First", .DataType = F::ftBCD, .Size = 2}, 9);
  ASSERT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs[0].Name(), "First");
  EXPECT_EQ(defs[0].FieldNo(), 9);
  EXPECT_EQ(defs[1].FieldNo(), 0);
  // Names are found without regard to case.
  EXPECT_TRUE(defs.Find("a").Required());
  EXPECT_EQ(ErrorText([&] { defs.Find("Nope"); }), "Das Feld 'Nope' wurde nicht gefunden");
}

TEST_F(TableDefsTest, DataTypeResetsTheSizeToTheTypeDefault) {
  TVEDRIXFieldDef& def = table_.FieldDefs().AddFieldDef();
  const std::vector<std::pair<F, int>> defaults = {{F::ftString, 20}, {F::ftFixedChar, 20}, {F::ftWideString, 20},
                                                   {F::ftBytes, 16},  {F::ftVarBytes, 16},  {F::ftBCD, 4},
                                                   {F::ftGuid, 38},   {F::ftArray, 10},     {F::ftInteger, 0},
                                                   {F::ftMemo, 0}};
  for (const auto& [type, size] : defaults) {
    def.SetDataType(F::ftString);
    // Sets a size that is no type's default, so a leftover 40 would show. For ftString this also
    // proves that setting the same type again resets the size to 20.
    def.SetSize(40);
    def.SetDataType(type);
    EXPECT_EQ(def.Size(), size) << static_cast<int>(type);
  }
  def.SetDataType(F::ftString);
  EXPECT_THROW(def.SetSize(600), std::exception);
}

TEST_F(TableDefsTest, FieldDefAssignsToAndFromPlatformDefinitions) {
  TVEDRIXFieldDef& def = table_.FieldDefs().AddFieldDef();
  def.SetName("Code");
  def.SetDataType(F::ftFixedChar);
  def.SetSize(8);
  def.SetRequired(true);
  def.SetDescription("kept only here");
  TFieldDefs platform;
  // Starts with another name and type, so the values checked below can only come from AssignTo.
  TFieldDef& copy = platform.Add("X", F::ftInteger);
  def.AssignTo(copy);
  EXPECT_EQ(copy.Name(), "Code");
  EXPECT_EQ(copy.DataType(), F::ftFixedChar);
  EXPECT_EQ(copy.Size(), 8);
  EXPECT_TRUE(copy.Required());

  TVEDRIXFieldDef& back = table_.FieldDefs().AddFieldDef();
  back.SetDescription("old");
  back.Assign(copy);
  EXPECT_EQ(back.Size(), 8);
  EXPECT_EQ(back.Description(), "old");  // the platform has no description
  back.Assign(def);
  EXPECT_EQ(back.Description(), "kept only here");

  auto field = def.CreateField();
  EXPECT_EQ(field->FieldName(), "Code");
  EXPECT_TRUE(field->Required());
  TVEDRIXFieldDef& unknown = table_.FieldDefs().AddFieldDef();
  unknown.SetName("U");
  // \xFC is the single byte for ü in Windows-1252, so the message is expected in that encoding and
  // not in UTF-8.
  EXPECT_EQ(ErrorText([&] { unknown.CreateField(); }), "Typ f\xFC" "r Feld 'U' ist unbekannt");
}

TEST_F(TableDefsTest, IndexDefOptionsAndDescendingFieldsFollowEachOther) {
  TVEDRIXIndexDefs& defs = table_.IndexDefs();
  TVEDRIXIndexDef& a = defs.Add("A", "X;Y", 0, "Y");
  EXPECT_EQ(a.Options(), ixDescending);  // DescFields turn it on
  TVEDRIXIndexDef& b = defs.Add("B", "X;Y", ixDescending);
  EXPECT_EQ(b.DescFields(), "X;Y");  // every key field descending
  // An expression index has no field list, so this option empties Fields; setting fields again
  // below drops the option in turn.
  b.SetOptions(ixExpression);
  EXPECT_EQ(b.Fields(), "");
  b.SetFields("Z");
  EXPECT_EQ(b.Options(), 0);
  EXPECT_EQ(b.Fields(), "Z");
  // The name differs from the existing A only in case and still counts as a duplicate.
  EXPECT_EQ(ErrorText([&] { defs.Add("a", "X", 0); }), "Doppelter Indexname 'a'");
  EXPECT_EQ(ErrorText([&] { defs.Find("C"); }), "Index 'C' wurde nicht gefunden");

  TIndexDefs platform;
  TIndexDef& p = platform.Add("P", "Q", ixUnique);
  TVEDRIXIndexDef& c = defs.AddIndexDef();
  // Set beforehand to show that Assign resets the compression, unlike a field's description, which
  // survives an assignment from the platform.
  c.SetCompression(TIndexCompression::icFull);
  c.Assign(p);
  EXPECT_EQ(c.Name(), "P");
  EXPECT_EQ(c.Options(), ixUnique);
  EXPECT_EQ(c.Compression(), TIndexCompression::icNone);
}

TEST_F(TableDefsTest, GetIndexForFieldsPrefersExactListsThenWholeLeadingFields) {
  TVEDRIXIndexDefs& defs = table_.IndexDefs();
  // Desc and Expr both list exactly Name and come first, yet the search for Name must pass over
  // them and answer NameCity.
  defs.Add("Desc", "Name", ixDescending);
  defs.Add("Expr", "Name", ixExpression);
  defs.Add("NameCity", "Name;City", 0);
  defs.Add("Names", "NameLong", 0);
  defs.Add("CityCI", "City", ixCaseInsensitive);
  defs.Add("City", "City;Zip", 0);
  struct TCase {
    const char* Fields;
    bool CaseInsensitive;
    const char* Found;  // nullptr: none
  };
  // The flag set to true limits the search to case-insensitive indexes; false admits both kinds,
  // so City finds CityCI either way. Zip finds nothing because it is the second field of its
  // index, not the leading one.
  const TCase cases[] = {
      {"Name", false, "NameCity"},      // second pass; NameLong only shares a prefix
      {"name;city", false, "NameCity"}, // names compare without case
      {"NameLong", false, "Names"},
      {"City", false, "CityCI"},        // exact match wins over the earlier-listed prefix
      {"City", true, "CityCI"},
      {"City;Zip", true, nullptr},      // only case-insensitive indexes then
      {"Nam", false, nullptr},
      {"Zip", false, nullptr},
  };
  for (const TCase& c : cases) {
    TVEDRIXIndexDef* found = defs.GetIndexForFields(c.Fields, c.CaseInsensitive);
    if (c.Found == nullptr) {
      EXPECT_EQ(found, nullptr) << c.Fields;
    } else {
      ASSERT_NE(found, nullptr) << c.Fields;
      EXPECT_EQ(found->Name(), c.Found) << c.Fields;
    }
  }
  // Same search, but a missing index raises an error here instead of giving nullptr.
  EXPECT_EQ(ErrorText([&] { defs.FindIndexForFields("Zip"); }), "Kein Index f\xFC" "r die Felder 'Zip' vorhanden");
}

}  // namespace
}  // namespace vedrix::testing_components
