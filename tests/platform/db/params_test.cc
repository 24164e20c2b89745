// Parameters take their type from the first value they are given.
#include "platform/db/params.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vedrix {
namespace {

struct TKindCase {
  const char* What;
  TVariant Value;
  TFieldType Expected;
};

// A byte array names no field type: the item stays untyped, so that the
// type set later (ftBlob, ftBytes, ftVarBytes, ftGraphic) is not overruled.
TEST(ParamTypeFromValue, EachKindOfValueGivesItsFieldType) {
  const std::vector<TKindCase> cases = {
      {"boolean", TVariant(true), TFieldType::ftBoolean},
      {"integer", TVariant(std::int64_t{7}), TFieldType::ftInteger},
      {"float", TVariant(2.5), TFieldType::ftFloat},
      {"currency", TVariant::Currency(123400), TFieldType::ftBCD},
      {"date-time", TVariant::DateTime(45000.5), TFieldType::ftDateTime},
      {"string", TVariant("abc"), TFieldType::ftString},
      {"bytes", TVariant(std::vector<std::uint8_t>{1, 2, 3}), TFieldType::ftUnknown},
      {"array", TVariant(std::vector<TVariant>{TVariant(1)}), TFieldType::ftUnknown},
      {"null", TVariant(), TFieldType::ftUnknown},
  };
  for (const TKindCase& c : cases) {
    EXPECT_EQ(FieldTypeOfKind(c.Value.Kind()), c.Expected) << c.What;
    TParams params;
    TParam& item = params.Add("p", c.Value);
    EXPECT_EQ(item.DataType, c.Expected) << c.What;
    EXPECT_TRUE(item.Bound) << c.What;
  }
}

TEST(ParamTypeFromValue, ATypeSetBeforeTheValueStays) {
  TParams params;
  TParam& item = params.Add("picture", TFieldType::ftGraphic);
  item.SetValue(TVariant(std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'}));
  EXPECT_EQ(item.DataType, TFieldType::ftGraphic);
  TParam& number = params.Add("n", TFieldType::ftSmallint);
  number.SetValue(TVariant("12"));
  EXPECT_EQ(number.DataType, TFieldType::ftSmallint);
}

}  // namespace
}  // namespace vedrix
