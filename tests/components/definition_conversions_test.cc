/*
 * Checks the free functions that turn engine field definitions into field definitions for
 * datasets, validate field sizes and pack access rights into integers. Each conversion test runs a
 * table of inputs through one function and compares type and size, while a shared builder supplies
 * the other attributes. The size check reports a refusal by throwing, so its cases look for the
 * exception and its text. Rights are tested in both directions, including bits that stand for no
 * right. The tests share no state and can run in any order.
 */
#include "engine/components/definition_conversions.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace vedrix {
namespace {

// Gives the attributes that are merely copied recognisable values, so that one dropped or swapped
// in the conversion fails the checks after the loop.
TFieldDefinition Engine(TEngineDataType type, TEngineSubType sub, std::uint16_t length = 0,
                        std::uint8_t decimals = 0) {
  TFieldDefinition d;
  d.FieldNum = 3;
  d.FieldName = "Preis";
  d.Description = "Netto";
  d.DataType = type;
  d.SubType = sub;
  d.Length = length;
  d.Decimals = decimals;
  d.Required = true;
  d.CharCase = 2;
  d.Minimum = "0";
  d.Maximum = "99";
  d.Default = "1";
  d.Compression = 6;
  return d;
}

TEST(DefinitionConversionTest, EngineTypesBecomeFieldTypesWithSizes) {
  using F = TFieldType;
  // The subtype counts only together with the type: 21 under type 3 gives ftBlob, under type 7
  // ftCurrency. Size comes from the length for strings and bytes but from the decimals for BCD, so
  // {8, 0, 20, 4} expects 4 and not 20. Types without a counterpart give ftUnknown instead of
  // raising.
  const struct { TEngineDataType type; TEngineSubType sub; std::uint16_t length; std::uint8_t decimals;
                 F expected; int size; } cases[] = {
      {1, 0, 40, 0, F::ftString, 40},     {1, 31, 100, 0, F::ftFixedChar, 100},
      {1, 32, 5, 0, F::ftWideString, 5},  {1, 50, 38, 0, F::ftGuid, 38},
      {9, 0, 16, 0, F::ftBytes, 16},      {15, 0, 70, 0, F::ftVarBytes, 70},
      {3, 21, 0, 0, F::ftBlob, 0},        {3, 22, 0, 0, F::ftMemo, 0},
      {3, 33, 0, 0, F::ftMemo, 0},        {3, 26, 0, 0, F::ftGraphic, 0},
      {3, 30, 0, 0, F::ftBlob, 0},        {6, 29, 0, 0, F::ftAutoInc, 0},
      {6, 0, 0, 0, F::ftInteger, 0},      {13, 0, 0, 0, F::ftInteger, 0},
      {7, 21, 0, 0, F::ftCurrency, 0},    {7, 0, 0, 0, F::ftFloat, 0},
      {8, 0, 20, 4, F::ftBCD, 4},         {2, 0, 0, 0, F::ftDate, 0},
      {10, 0, 0, 0, F::ftTime, 0},        {11, 0, 0, 0, F::ftDateTime, 0},
      {12, 0, 0, 0, F::ftWord, 0},        {18, 0, 0, 0, F::ftLargeint, 0},
      {4, 0, 0, 0, F::ftBoolean, 0},      {5, 0, 0, 0, F::ftSmallint, 0},
      {14, 0, 0, 0, F::ftUnknown, 0},     {30, 0, 0, 0, F::ftUnknown, 0},
  };
  for (const auto& c : cases) {
    // Names the failing row in one number: type 3 with subtype 22 shows as 322.
    SCOPED_TRACE(static_cast<int>(c.type) * 100 + c.sub);
    const TConvertedFieldDefinition out = ConvertFieldDefinition(Engine(c.type, c.sub, c.length, c.decimals));
    EXPECT_EQ(out.DataType, c.expected);
    EXPECT_EQ(out.Size, c.size);
  }
  const TConvertedFieldDefinition out = ConvertFieldDefinition(Engine(1, 0, 10));
  EXPECT_EQ(out.FieldNo, 3);
  EXPECT_EQ(out.Name, "Preis");
  EXPECT_EQ(out.Description, "Netto");
  EXPECT_TRUE(out.Required);
  EXPECT_EQ(out.CharCase, 2);
  EXPECT_EQ(out.MinValue, "0");
  EXPECT_EQ(out.MaxValue, "99");
  EXPECT_EQ(out.DefaultValue, "1");
  EXPECT_EQ(out.Compression, 6);
}

TEST(DefinitionConversionTest, FieldSizesAreChecked) {
  using F = TFieldType;
  const struct { F type; int size; bool ok; } cases[] = {
      {F::ftString, 512, true},  {F::ftString, 513, false}, {F::ftString, 0, false},
      {F::ftBytes, 1, true},     {F::ftBCD, 0, true},       {F::ftBCD, 32, true},
      {F::ftBCD, 33, false},     {F::ftInteger, 0, true},   {F::ftInteger, 4, false},
      {F::ftMemo, 1, false},     {F::ftMemo, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    if (c.ok) {
      EXPECT_NO_THROW(CheckFieldSize(c.type, c.size));
    } else {
      try {
        CheckFieldSize(c.type, c.size);
        ADD_FAILURE() << "accepted";
      } catch (const EDatabaseError& e) {
        // The literal is split because a hex escape takes every hex digit that follows; unsplit,
        // the final "e" would become part of \xDF.
        EXPECT_STREQ(e.what(), "Ung\xFCltige Feldgr\xF6\xDF" "e");
      }
    }
  }
}

TEST(DefinitionConversionTest, RightsRoundTripAndIgnoreHighBits) {
  TDatabaseRights rights;
  rights.set(static_cast<std::size_t>(TDatabaseRight::drRead));
  rights.set(static_cast<std::size_t>(TDatabaseRight::drBackup));
  // 513 is 512 + 1, so the two rights occupy bits 9 and 0 of the word.
  EXPECT_EQ(DatabaseRightsToWord(rights), 513);
  EXPECT_EQ(WordToDatabaseRights(513), rights);
  // 0xF801 has bits 11 to 15 and bit 0 set; only bit 0 survives. The next check shows that bits 0
  // to 10 all pass through unchanged.
  EXPECT_EQ(WordToDatabaseRights(0xF801).to_ulong(), 1u);
  EXPECT_EQ(DatabaseRightsToWord(WordToDatabaseRights(0x7FF)), 0x7FF);
  TProcedureRights execute;
  execute.set(0);
  EXPECT_EQ(ProcedureRightsToByte(execute), 1);
  EXPECT_EQ(ByteToProcedureRights(0xFF), execute);
  EXPECT_EQ(ByteToProcedureRights(0xFE).to_ulong(), 0u);
}

}  // namespace
}  // namespace vedrix
