/*
 * Checks how engine records become named parameters and how a single parameter converts its value
 * on typed reads. A builder packs slots into one byte record and keeps the matching field
 * definitions; ParamsFromEngine takes both, together with a list of long values, and the results
 * are read back by name. Slots that point outside their data must end as null parameters. The
 * second test needs no record: it drives one parameter through a chain of assignments, so its
 * steps depend on their order.
 */
#include "engine/components/vedrix_params.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/lib/fixed_codec.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

// Engine parameter records laid out one slot after another, as the engine
// hands a custom function's arguments over.
class TRecordBuilder {
 public:
  // A slot is a presence byte followed by the value, and Offset points at the presence byte, which
  // DataSize leaves out. The first slot here has 5 value bytes, so the second starts at offset 6.
  // An absent value still takes up its bytes.
  TRecordBuilder& Add(const std::string& name, TEngineDataType type, TEngineSubType sub_type,
                      std::vector<std::uint8_t> value, bool has_value = true) {
    TFieldDefinition def;
    def.FieldNum = static_cast<std::uint16_t>(defs.size() + 1);
    def.FieldName = name;
    def.DataType = type;
    def.SubType = sub_type;
    def.DataSize = static_cast<std::uint16_t>(value.size());
    def.Offset = static_cast<std::uint16_t>(record.size());
    record.push_back(has_value ? 1 : 0);
    record.insert(record.end(), value.begin(), value.end());
    defs.push_back(def);
    return *this;
  }
  std::vector<TFieldDefinition> defs;
  std::vector<std::uint8_t> record;
};

// Lowest byte first: 0xFFFE in two bytes becomes FE FF, which reads back as -2 in a small integer.
std::vector<std::uint8_t> Le(std::uint64_t v, int bytes) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

std::vector<std::uint8_t> Dbl(double d) {
  std::vector<std::uint8_t> out(8);
  std::memcpy(out.data(), &d, 8);
  return out;
}

TEST(ParamsFromEngine, ReadsEveryValueKindAndNeverReadsPastTheRecord) {
  TRecordBuilder b;
  // The zero ends the string, so the 'x' behind it must not show up in the parameter.
  b.Add("s", dtSTRING, stNONE, {0xC4, 'b', 0, 'x', 0})
      .Add("small", dtSMALLINT, stNONE, Le(0xFFFE, 2))
      .Add("flag", dtBOOLEAN, stNONE, Le(1, 2))
      .Add("big", dtLARGEINT, stNONE, Le(1ull << 40, 8))
      .Add("money", dtFLOAT, stMONEY, Dbl(12.5))
      .Add("day", dtDATE, stNONE, Le(693596, 4))  // 1 January 1900
      .Add("memo", dtBLOB, stMEMO, [] {
        // A BLOB slot holds a length and then a 1-based index into the long values. Length 3 of
        // "memo text" gives "mem".
        auto v = Le(3, 4);
        auto index = Le(1, 4);
        v.insert(v.end(), index.begin(), index.end());
        return v;
      }())
      .Add("absent", dtINTEGER, stNONE, Le(7, 4), false);
  // A BLOB slot whose index names no long value, and a slot past the end.
  auto bad_blob = Le(3, 4);
  auto bad_index = Le(9, 4);
  bad_blob.insert(bad_blob.end(), bad_index.begin(), bad_index.end());
  b.Add("lost", dtBLOB, stNONE, bad_blob);
  TFieldDefinition outside = b.defs.back();
  outside.FieldName = "outside";
  // The copied definition needs a presence byte and 8 value bytes, but only 2 bytes of the record
  // are left at this offset.
  outside.Offset = static_cast<std::uint16_t>(b.record.size() - 2);
  b.defs.push_back(outside);

  const std::string_view long_values[] = {"memo text"};
  TVEDRIXParams params;
  params.CreateParam(TFieldType::ftString, "stale");
  ParamsFromEngine(params, b.defs, b.record, long_values);
  // Eight regular slots and the two damaged ones; the stale parameter is gone, as the list is
  // rebuilt and not extended.
  ASSERT_EQ(params.Count(), 10);
  EXPECT_EQ(params.FindParam("stale"), nullptr);
  // Names are found without regard to case. The literal is split because 'b' would otherwise be
  // read as another hex digit.
  EXPECT_EQ(params.ParamByName("S").AsString(), "\xC4" "b");
  EXPECT_EQ(params.ParamByName("s").DataType(), TFieldType::ftString);
  EXPECT_EQ(params.ParamByName("small").AsInteger(), -2);
  EXPECT_EQ(params.ParamByName("small").DataType(), TFieldType::ftSmallint);
  EXPECT_TRUE(params.ParamByName("flag").AsBoolean());
  EXPECT_EQ(params.ParamByName("flag").AsString(), "Wahr");
  EXPECT_EQ(params.ParamByName("big").AsLargeInt(), 1ll << 40);
  // Currency is an integer scaled by 10000, so 12.5 reads as 125000.
  EXPECT_EQ(params.ParamByName("money").AsCurrency(), 125000);
  EXPECT_EQ(params.ParamByName("money").DataType(), TFieldType::ftCurrency);
  // The engine's day count has 1 January 0001 as day 1, while TDateTime counts from 30 December
  // 1899: 693596 - 693594 = 2.
  EXPECT_DOUBLE_EQ(params.ParamByName("day").AsDateTime(), 2.0);
  EXPECT_EQ(params.ParamByName("memo").AsString(), "mem");
  EXPECT_EQ(params.ParamByName("memo").DataType(), TFieldType::ftMemo);
  EXPECT_TRUE(params.ParamByName("absent").IsNull());
  // The stored 7 is ignored because the presence byte is 0; a null reads as 0.
  EXPECT_EQ(params.ParamByName("absent").AsInteger(), 0);
  EXPECT_TRUE(params.ParamByName("lost").IsNull());
  EXPECT_TRUE(params.ParamByName("outside").IsNull());

  try {
    params.ParamByName("nothing");
    ADD_FAILURE() << "no error";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Parameter 'nothing' nicht gefunden");
  }
}

TEST(VEDRIXParam, TypedReadsConvertOrRefuse) {
  TVEDRIXParam p;
  EXPECT_TRUE(p.IsNull());
  p.SetValue(TVariant("12"));
  EXPECT_EQ(p.DataType(), TFieldType::ftString);
  EXPECT_TRUE(p.Bound());
  EXPECT_EQ(p.AsInteger(), 12);
  EXPECT_DOUBLE_EQ(p.AsFloat(), 12.0);
  p.SetAsString("twelve");
  EXPECT_THROW(p.AsInteger(), EConvertError);
  p.SetAsFloat(2.75);
  EXPECT_EQ(p.AsString(), "2.75");
  EXPECT_EQ(p.AsInteger(), 3);  // rounded
  p.SetDataType(TFieldType::ftInteger);
  // Changing the type drops the value but keeps the parameter bound.
  EXPECT_TRUE(p.IsNull());
  EXPECT_TRUE(p.Bound());
}

}  // namespace
}  // namespace vedrix
