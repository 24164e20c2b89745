// Parameters of queries: items of one name share their value, values move
// between collections by name, and the conversion into the engine's
// parameter records and value buffer (types, sizes, slots, NULL rules,
// BLOBs as length and handle, limits).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/components/engine_params.h"
#include "engine/components/vedrix_params.h"
#include "engine/lib/fixed_codec.h"
#include "platform/bcd.h"
#include "platform/date_utils.h"
#include "platform/exceptions.h"

namespace vedrix {
namespace {

// Turns the outcome into text, so a body that throws nothing shows up as "no error" in the failed
// comparison instead of passing unnoticed.
std::string Message(const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Names are matched without regard to case here: "x" and "X" are two items with one value. The
// test writes through one reference and reads through the other, in both directions.
TEST(QueryParams, ItemsOfOneNameShareTypeValueAndBound) {
  TVEDRIXParams params;
  TVEDRIXParam& x = params.CreateParam(TFieldType::ftUnknown, "x");
  TVEDRIXParam& upper = params.CreateParam(TFieldType::ftUnknown, "X");
  upper.SetAsInteger(7);
  EXPECT_EQ(x.AsInteger(), 7);
  EXPECT_EQ(x.DataType(), TFieldType::ftInteger);
  EXPECT_TRUE(x.Bound());
  x.Clear();
  EXPECT_TRUE(upper.IsNull());
  // Both positions receive the same value in the engine's buffer.
  x.SetAsInteger(42);
  const TEngineParamRecords records = ParamsToEngine(params);
  // Sharing a value does not merge the items: each position in the statement still gets its own
  // definition and its own slot.
  ASSERT_EQ(records.Definitions.size(), 2u);
  for (const TFieldDefinition& def : records.Definitions) {
    // The first byte of a slot is the value flag, 1 for a value and 0 for NULL; the value follows
    // directly after it.
    EXPECT_EQ(records.Buffer[def.Offset], 1);
    EXPECT_EQ(static_cast<std::int32_t>(DecodeFixed32(records.Buffer.data() + def.Offset + 1)), 42);
  }
  // Although the value is shared, each definition keeps the spelling of its own item.
  EXPECT_EQ(records.Definitions[1].FieldName, "X");
}

// AssignValues matches names without regard to case and leaves the target's list as it is: "gone"
// has no partner and is not added, and "b" finds no source and stays NULL. IsEqual is stricter and
// also looks at the bound flag and the exact spelling of the name.
TEST(QueryParams, AssignValuesCopiesByNameAndIsEqualComparesEveryPart) {
  TVEDRIXParams from;
  from.CreateParam(TFieldType::ftUnknown, "a").SetAsString("one");
  from.CreateParam(TFieldType::ftUnknown, "gone").SetAsInteger(1);
  TVEDRIXParams to;
  to.CreateParam(TFieldType::ftUnknown, "A");
  to.CreateParam(TFieldType::ftUnknown, "b");
  to.AssignValues(from);
  EXPECT_EQ(to.Items(0).AsString(), "one");
  EXPECT_EQ(to.Items(0).Name(), "a");  // the name comes along
  EXPECT_TRUE(to.Items(1).IsNull());
  EXPECT_EQ(to.Count(), 2);

  TVEDRIXParams copy;
  copy.Assign(from);
  EXPECT_TRUE(copy.IsEqual(from));
  // Each difference is undone before the next is made, so that value, bound flag and name are
  // tested one at a time.
  copy.Items(1).SetAsInteger(2);
  EXPECT_FALSE(copy.IsEqual(from));
  copy.Items(1).SetAsInteger(1);
  copy.Items(1).SetBound(false);
  EXPECT_FALSE(copy.IsEqual(from));
  copy.Items(1).SetBound(true);
  copy.Items(0).SetName("A");  // names compare case-sensitively
  EXPECT_FALSE(copy.IsEqual(from));
}

// A new type does not convert the old value: after SetDataType the parameter is NULL, so a caller
// has to set the type first and the value second.
TEST(QueryParams, SettingTheTypeClearsTheValueAndBooleansReadAsGermanWords) {
  TVEDRIXParams params;
  TVEDRIXParam& p = params.CreateParam(TFieldType::ftUnknown, "p");
  p.SetAsBoolean(true);
  EXPECT_EQ(p.AsString(), "Wahr");
  p.SetDataType(TFieldType::ftInteger);
  EXPECT_TRUE(p.IsNull());
}

// One parameter's engine form.
struct TSlotCase {
  const char* What;
  // Gives a fresh parameter of unknown type its type and value.
  std::function<void(TVEDRIXParam&)> Set;
  TEngineDataType Type;
  TEngineSubType SubType;
  // The data size without the flag byte. For strings it includes the terminating zero, so "abc"
  // has 4.
  std::uint16_t Size;
  // May be shorter than Size, in which case just the leading bytes are compared; the memo row
  // checks the 4 length bytes of its 8.
  std::vector<std::uint8_t> Value;  // the value bytes; empty: not checked
  bool HasValue;
};

// The low bytes of v, lowest first. Negative numbers are passed as their two's complement pattern:
// -2 as a smallint is 0xFFFE and gives FE FF.
std::vector<std::uint8_t> Le(std::uint64_t v, int bytes) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  return out;
}

// The bytes of the double as they lie in memory.
std::vector<std::uint8_t> Dbl(double d) {
  std::vector<std::uint8_t> out(8);
  std::memcpy(out.data(), &d, 8);
  return out;
}

// The characters followed by the terminating zero that string slots carry.
std::vector<std::uint8_t> Text(const std::string& s) {
  std::vector<std::uint8_t> out(s.begin(), s.end());
  out.push_back(0);
  return out;
}

TEST(ParamsToEngine, WritesEachTypeAsTheEngineReadsIt) {
  std::int32_t day_count = 0;
  ASSERT_TRUE(TryEncodeDate(2024, 3, 1, day_count));
  // The engine counts days from another origin than TDateTime. Parameters are set with the shifted
  // value, and the expected bytes use the unshifted day_count.
  const TDateTime day = day_count - kDateDelta;
  std::uint8_t bcd[kBcdSize];
  ASSERT_TRUE(CurrToBCDValue(4, 123456, bcd));
  // Trailing blanks of a plain string are cut from the value but still count in the size: "ab  "
  // has size 5 and is filled with zeros. Currency is passed in ten-thousandths, so 15000 arrives
  // as 1.5. Times are milliseconds: 0.5 of a day is 43200000, and a timestamp adds its 0.25 day,
  // 21600000, to the day count times 86400000.
  const std::vector<TSlotCase> cases = {
      {"string", [](TVEDRIXParam& p) { p.SetAsString("abc"); }, dtSTRING, stNONE, 4, Text("abc"), true},
      {"string with trailing blanks", [](TVEDRIXParam& p) { p.SetAsString("ab  "); }, dtSTRING, stNONE, 5,
       {'a', 'b', 0, 0, 0}, true},
      {"string of blanks only is NULL", [](TVEDRIXParam& p) { p.SetAsString("   "); }, dtSTRING, stNONE, 4, {}, false},
      {"fixed string keeps its blanks", [](TVEDRIXParam& p) { p.SetDataType(TFieldType::ftFixedChar); p.SetText("   "); },
       dtSTRING, stFIXED, 4, Text("   "), true},
      {"512 characters stay a string", [](TVEDRIXParam& p) { p.SetAsString(std::string(512, 'x')); }, dtSTRING, stNONE,
       513, {}, true},
      {"513 characters go as a memo", [](TVEDRIXParam& p) { p.SetAsString(std::string(513, 'x')); }, dtBLOB, stMEMO, 8,
       Le(513, 4), true},
      {"smallint", [](TVEDRIXParam& p) { p.SetAsSmallInt(-2); }, dtSMALLINT, stNONE, 2, Le(0xFFFE, 2), true},
      {"word", [](TVEDRIXParam& p) { p.SetAsWord(65535); }, dtWORD, stNONE, 2, Le(0xFFFF, 2), true},
      {"boolean", [](TVEDRIXParam& p) { p.SetAsBoolean(true); }, dtBOOLEAN, stNONE, 2, Le(1, 2), true},
      {"integer", [](TVEDRIXParam& p) { p.SetAsInteger(-5); }, dtINTEGER, stNONE, 4, Le(0xFFFFFFFB, 4), true},
      {"large integer", [](TVEDRIXParam& p) { p.SetAsLargeInt(1LL << 40); }, dtLARGEINT, stNONE, 8, Le(1ULL << 40, 8),
       true},
      {"float", [](TVEDRIXParam& p) { p.SetAsFloat(2.5); }, dtFLOAT, stNONE, 8, Dbl(2.5), true},
      {"currency", [](TVEDRIXParam& p) { p.SetAsCurrency(15000); }, dtFLOAT, stMONEY, 8, Dbl(1.5), true},
      {"bcd", [](TVEDRIXParam& p) { p.SetAsBCD(123456); }, dtBCD, stNONE, 34,
       std::vector<std::uint8_t>(bcd, bcd + kBcdSize), true},
      {"date", [day](TVEDRIXParam& p) { p.SetAsDate(day); }, dtDATE, stNONE, 4,
       Le(static_cast<std::uint32_t>(day_count), 4), true},
      {"time", [](TVEDRIXParam& p) { p.SetAsTime(0.5); }, dtTIME, stNONE, 4, Le(43200000, 4), true},
      {"timestamp", [day](TVEDRIXParam& p) { p.SetAsDateTime(day + 0.25); }, dtTIMESTAMP, stNONE, 8,
       Dbl(static_cast<double>(day_count) * 86400000.0 + 21600000.0), true},
      {"null integer", [](TVEDRIXParam& p) { p.SetDataType(TFieldType::ftInteger); }, dtINTEGER, stNONE, 4, {}, false},
  };
  for (const TSlotCase& c : cases) {
    TVEDRIXParams params;
    // A leading integer moves the tested slot away from offset 0, so a wrong offset or field
    // number cannot pass by chance.
    params.CreateParam(TFieldType::ftInteger, "first").SetAsInteger(1);
    TVEDRIXParam& p = params.CreateParam(TFieldType::ftUnknown, "p");
    c.Set(p);
    const TEngineParamRecords records = ParamsToEngine(params);
    ASSERT_EQ(records.Definitions.size(), 2u) << c.What;
    const TFieldDefinition& def = records.Definitions[1];
    EXPECT_EQ(def.FieldNum, 2) << c.What;
    EXPECT_EQ(def.Offset, 5) << c.What;  // after the first slot: flag + 4 bytes
    EXPECT_EQ(def.DataType, c.Type) << c.What;
    EXPECT_EQ(def.SubType, c.SubType) << c.What;
    EXPECT_EQ(def.DataSize, c.Size) << c.What;
    EXPECT_EQ(def.DataDecimals, c.Type == dtBCD ? 4 : 0) << c.What;
    // Slots follow each other without padding: 5 bytes for the first, then one flag byte and the
    // data. For "abc" that makes 5 + 1 + 4 = 10.
    EXPECT_EQ(records.Buffer.size(), 5u + c.Size + 1) << c.What;
    EXPECT_EQ(records.Buffer[5], c.HasValue ? 1 : 0) << c.What;
    // The NULL rows and the 512-character string give no bytes to compare; for them the size and
    // the flag have to do.
    if (!c.Value.empty()) {
      const std::vector<std::uint8_t> got(records.Buffer.begin() + 6, records.Buffer.begin() + 6 + c.Value.size());
      EXPECT_EQ(got, c.Value) << c.What;
    }
  }
}

// A BLOB slot holds the flag, a 4-byte length and a 4-byte handle, while the content itself stays
// in BlobValues. Handles count from 1, so handle h means BlobValues[h - 1] and 0 is free to mean
// no value.
TEST(ParamsToEngine, BlobsTravelAsLengthAndAHandleIntoTheValueList) {
  TVEDRIXParams params;
  // The explicit length is needed because the content has a zero byte in the middle, where a plain
  // literal would end.
  params.CreateParam(TFieldType::ftUnknown, "a").SetAsBlob(std::string("\x01\x00\x02", 3));
  params.CreateParam(TFieldType::ftUnknown, "n").SetDataType(TFieldType::ftMemo);
  params.CreateParam(TFieldType::ftUnknown, "b").SetAsMemo("memo text");
  const TEngineParamRecords records = ParamsToEngine(params);
  const TStatementParameters view = records.View();
  ASSERT_EQ(view.Count, 3);
  // Three parameters but two values: the NULL memo adds nothing to the list.
  ASSERT_EQ(view.BlobValues.size(), 2u);
  const std::uint8_t* a = records.Buffer.data() + records.Definitions[0].Offset;
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(DecodeFixed32(a + 1), 3u);
  EXPECT_EQ(DecodeFixed32(a + 5), 1u);
  EXPECT_EQ(view.BlobValues[0], std::string_view("\x01\x00\x02", 3));
  const std::uint8_t* n = records.Buffer.data() + records.Definitions[1].Offset;
  EXPECT_EQ(n[0], 0);
  EXPECT_EQ(DecodeFixed32(n + 5), 0u);  // a NULL BLOB has no handle
  const std::uint8_t* b = records.Buffer.data() + records.Definitions[2].Offset;
  EXPECT_EQ(DecodeFixed32(b + 1), 9u);
  // The NULL memo before it used up no handle, so the third parameter gets 2, not 3.
  EXPECT_EQ(DecodeFixed32(b + 5), 2u);
  EXPECT_EQ(view.BlobValues[1], "memo text");
  EXPECT_EQ(records.Definitions[2].SubType, stMEMO);
}

TEST(ParamsToEngine, RefusesWhatTheEngineCannotTake) {
  TVEDRIXParams untyped;
  // The type stays unknown because no value is ever set, and the message names the parameter
  // concerned.
  untyped.CreateParam(TFieldType::ftUnknown, "KW");
  EXPECT_EQ(Message([&] { ParamsToEngine(untyped); }), "No parameter type for parameter 'KW'");

  TVEDRIXParams many;
  // One more than the limit. The items all share the name "p" and thus one value, yet each counts,
  // since each needs its own slot.
  for (int i = 0; i < kMaxEngineParams + 1; ++i) many.CreateParam(TFieldType::ftUnknown, "p").SetAsInteger(i);
  EXPECT_EQ(Message([&] { ParamsToEngine(many); }), "A statement takes at most 1024 parameters");

  TVEDRIXParams large;
  // Each text takes 400 characters, a terminating zero and a flag, 402 bytes in all. 163 of them
  // would fit in 65526 bytes; 200 need 80400. At 400 characters they are also short enough not to
  // be turned into memos.
  for (int i = 0; i < 200; ++i) large.CreateParam(TFieldType::ftUnknown, "p" + std::to_string(i)).SetAsString(std::string(400, 'x'));
  EXPECT_EQ(Message([&] { ParamsToEngine(large); }), "The parameter values take more than 65535 bytes");
  // The same texts as memos fit: each slot is 9 bytes.
  for (int i = 0; i < 200; ++i) large.Items(i).SetAsMemo(std::string(400, 'x'));
  // 200 slots of 9 bytes take 1800 bytes, so the limit applies to the slots and not to the memo
  // contents, which would be 80000 bytes.
  EXPECT_EQ(ParamsToEngine(large).Definitions.size(), 200u);
}

}  // namespace
}  // namespace vedrix
