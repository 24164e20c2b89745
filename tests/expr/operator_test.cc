// Operator routines called directly: partial and case-insensitive string
// equality, byte comparisons, signs in their own width, the locale of string
// comparisons, and the integer and float readers of node values.
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/bcd.h"
#include "engine/lib/engine_base.h"
#include "engine/expr/operators.h"
#include "tests/expr/harness.h"

namespace vedrix::testing {
namespace {

// A value node: NULL when `text` is nullptr.
std::unique_ptr<TExpToken> Text(const char* text) {
  // The data size counts the terminating zero: "abc" gets size 4, and a NULL node gets size 1, the
  // same as an empty string.
  auto n = std::make_unique<TExpToken>();
  n->FDataType = dtSTRING;
  if (text == nullptr) {
    n->FIsNull = true;
    n->SetDataSize(1);
  } else {
    n->SetDataSize(static_cast<std::int32_t>(std::strlen(text)) + 1);
    std::memcpy(n->Value(), text, std::strlen(text) + 1);
  }
  return n;
}

// The stored width comes from T, so callers pass a value of the exact width of `type`:
// std::int16_t{-5} fills two bytes, while a plain -5 would store four.
template <class T>
std::unique_ptr<TExpToken> Num(TEngineDataType type, T value) {
  auto n = std::make_unique<TExpToken>();
  n->FDataType = type;
  n->SetDataSize(sizeof(T));
  std::memcpy(n->Value(), &value, sizeof value);
  return n;
}

// A boolean result node whose buffer holds garbage, as a reused node may.
struct BooleanResult : TExpToken {
  BooleanResult() {
    FDataType = dtBOOLEAN;
    SetDataSize(2);
    // 0xFFFF is neither 0 nor 1, so ValueText renders an untouched buffer as "BOOL(65535)". A
    // routine that leaves one of the two bytes unwritten therefore fails the comparison with
    // "TRUE" or "FALSE".
    std::memset(Value(), 0xFF, 2);
  }
};

class ExprOperatorTest : public ::testing::Test {
 protected:
  // Lives for the whole test body, because engine errors need an engine object to exist.
  TDataEngineBase engine_;
};

TEST_F(ExprOperatorTest, PartialAndCaseInsensitiveEquality) {
  struct Case {
    const char* left;
    const char* right;
    // Number of leading characters to compare; 0 compares the whole strings. With 3, "ABCdef"
    // matches "abc" when case is ignored, but the shorter "ab" does not.
    std::int32_t partial;
    bool case_insensitive;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"ABCdef", "abc", 3, true, true},   {"ab", "abc", 3, true, false},
      {"ABCdef", "abc", 3, false, false}, {"abcdef", "abc", 3, false, true},
      {"abc", "ABC", 0, true, true},      {"abcd", "ABC", 0, true, false},
      {nullptr, nullptr, 0, false, true}, {nullptr, "a", 2, true, false},
  };
  for (const Case& c : cases) {
    auto l = Text(c.left);
    auto r = Text(c.right);
    // eoNE must be the exact opposite of eoEQ, also for NULL: two NULL strings are equal, and NULL
    // differs from "a". The result itself is a plain boolean, since a NULL result would render as
    // "NULL".
    for (TExpOperator op : {eoEQ, eoNE}) {
      BooleanResult result;
      EvaluateCompareOperator(op, c.partial, c.case_insensitive, *l, *r, result, 0);
      bool expected = op == eoEQ ? c.equal : !c.equal;
      EXPECT_EQ(ValueText(result), expected ? "TRUE" : "FALSE")
          << (c.left ? c.left : "NULL") << " vs " << (c.right ? c.right : "NULL") << " op " << int(op);
    }
  }
  // A pair that is not two strings is never equal.
  auto n = Num(dtINTEGER, std::int32_t{1});
  auto t = Text("1");
  BooleanResult result;
  EvaluateCompareOperator(eoEQ, 0, false, *n, *t, result, 0);
  EXPECT_EQ(ValueText(result), "FALSE");
  // The result node still holds FALSE from the call before, so this also shows that an old value
  // is overwritten.
  EvaluateCompareOperator(eoNE, 0, false, *n, *t, result, 0);
  EXPECT_EQ(ValueText(result), "TRUE");
}

TEST_F(ExprOperatorTest, StringOrderFollowsTheLocale) {
  auto a = Text("a");
  auto b = Text("B");
  BooleanResult result;
  EvaluateBinaryOperator(eoLT, *a, *b, result, 0);
  EXPECT_EQ(ValueText(result), "FALSE");  // byte order: 'B' (66) before 'a' (97)
  EvaluateBinaryOperator(eoLT, *a, *b, result, 1031);
  EXPECT_EQ(ValueText(result), "TRUE");  // German collation: a before B
}

// A BLOB value carries no terminator: its text ends at its size.
TEST_F(ExprOperatorTest, StringAgainstBlobIsBoundedByTheBlobSize) {
  auto blob = std::make_unique<TExpToken>();
  blob->FDataType = dtBLOB;
  blob->FSubType = stGRAPHIC;
  // Fills everything behind the text with 'z', so a comparison that looks for a terminator instead
  // of using the size would read on past "abc".
  std::memset(blob->Value(), 'z', static_cast<std::size_t>(blob->ValueBufferSize()));
  std::memcpy(blob->Value(), "abc", 3);
  blob->SetDataSize(3);
  auto text = Text("abc");
  BooleanResult result;
  EvaluateBinaryOperator(eoEQ, *text, *blob, result, 0);
  EXPECT_EQ(ValueText(result), "TRUE");
  // The string node also has size 4, but its size counts the terminator. The blob's fourth byte is
  // part of its text, so the two now differ.
  blob->SetDataSize(4);
  EvaluateBinaryOperator(eoEQ, *text, *blob, result, 0);
  EXPECT_EQ(ValueText(result), "FALSE");
}

TEST_F(ExprOperatorTest, BytesCompareOverTheLeftSize) {
  auto make = [](std::vector<std::uint8_t> bytes) {
    auto n = std::make_unique<TExpToken>();
    n->FDataType = dtBYTES;
    n->SetDataSize(static_cast<std::int32_t>(bytes.size()));
    std::memcpy(n->Value(), bytes.data(), bytes.size());
    return n;
  };
  // The zero in the middle matters: a comparison that stopped there, as for strings, would find x
  // equal to z.
  auto x = make({1, 0, 0xFF});
  auto y = make({1, 0, 0xFF});
  auto z = make({1, 0, 0x7F});
  BooleanResult result;
  EvaluateBinaryOperator(eoEQ, *x, *y, result, 0);
  EXPECT_EQ(ValueText(result), "TRUE");
  EvaluateBinaryOperator(eoEQ, *x, *z, result, 0);
  EXPECT_EQ(ValueText(result), "FALSE");
  // 0xFF counts as 255 and is greater than 0x7F (127); read as signed it would be -1 and the
  // result FALSE.
  EvaluateBinaryOperator(eoGT, *x, *z, result, 0);  // unsigned bytes
  EXPECT_EQ(ValueText(result), "TRUE");
}

TEST_F(ExprOperatorTest, SignsWorkInTheOperandsWidth) {
  struct Case {
    // The owning pointer makes Case movable but not copyable, so the vector is filled by
    // push_back; an initializer list would need copies.
    std::unique_ptr<TExpToken> operand;
    TExpOperator op;
    const char* expected;
  };
  std::vector<Case> cases;
  // Negating the smallest value wraps back to itself, because 32768 does not fit in 16 bits. In
  // the same way, minus 1 as an unsigned WORD is 65536 - 1 = 65535.
  cases.push_back({Num(dtSMALLINT, std::int16_t{-32768}), eoMINUS, "-32768"});
  cases.push_back({Num(dtWORD, std::uint16_t{1}), eoMINUS, "65535"});
  cases.push_back({Num(dtINTEGER, std::int32_t{-2147483647 - 1}), eoMINUS, "-2147483648"});
  cases.push_back({Num(dtLARGEINT, std::int64_t{5}), eoMINUS, "-5"});
  cases.push_back({Num(dtFLOAT, 2.5), eoMINUS, "-2.5"});
  cases.push_back({Num(dtINTEGER, std::int32_t{7}), eoPLUS, "7"});
  auto bcd = std::make_unique<TExpToken>();
  bcd->FDataType = dtBCD;
  bcd->FDataDecimals = 2;
  bcd->SetDataSize(34);
  // 12300 ten-thousandths are 1.23, which two decimals hold exactly; ValueText prints four
  // decimals, hence "-1.2300".
  ASSERT_TRUE(CurrToBCDValue(2, 12300, bcd->Value()));
  cases.push_back({std::move(bcd), eoMINUS, "-1.2300"});
  for (Case& k : cases) {
    TExpToken result;
    // The result's type and decimals are set before the call, and ValueText later reads the bytes
    // by that type.
    result.FDataType = k.operand->FDataType;
    result.FDataDecimals = k.operand->FDataDecimals;
    EvaluateUnaryOperator(k.op, *k.operand, result);
    EXPECT_EQ(ValueText(result), k.expected);
  }
  // NOT of a NULL boolean is TRUE; a NULL operand of a sign gives NULL with
  // a clean buffer.
  auto null_bool = Num(dtBOOLEAN, std::uint16_t{0});
  null_bool->FIsNull = true;
  BooleanResult result;
  EvaluateUnaryOperator(eoNOT, *null_bool, result);
  EXPECT_EQ(ValueText(result), "TRUE");
  auto null_int = Num(dtINTEGER, std::int32_t{0});
  null_int->FIsNull = true;
  TExpToken negated;
  negated.FDataType = dtINTEGER;
  // The pattern covers 16 bytes, more than the 4 of an INTEGER, so clearing only the value's own
  // width would fail the loop below.
  std::memset(negated.Value(), 0xAB, 16);
  EvaluateUnaryOperator(eoMINUS, *null_int, negated);
  EXPECT_TRUE(negated.FIsNull);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(negated.Value()[i], 0) << i;
}

TEST_F(ExprOperatorTest, IntegerAndFloatReadersOfNodeValues) {
  std::uint8_t v[34] = {};
  auto put = [&v](auto x) {
    // Clears the whole buffer first, so that no bytes of a wider earlier value stay behind a
    // narrower one.
    std::memset(v, 0, sizeof v);
    std::memcpy(v, &x, sizeof x);
  };
  put(std::int16_t{-5});
  EXPECT_EQ(ExpValueToInteger(dtSMALLINT, v), -5);
  EXPECT_EQ(ExpValueToFloat(dtSMALLINT, v), -5.0L);
  put(std::uint16_t{65535});
  EXPECT_EQ(ExpValueToInteger(dtWORD, v), 65535);
  // The integer reader keeps the low 32 bits, so 2^32 + 7 reads as 7, while the float reader gives
  // the full 4294967303.
  put((std::int64_t{1} << 32) + 7);
  EXPECT_EQ(ExpValueToInteger(dtLARGEINT, v), 7);
  EXPECT_EQ(ExpValueToFloat(dtLARGEINT, v), 4294967303.0L);
  put(3.75);
  // The integer reader does not truncate a FLOAT to 3; it answers 0 for FLOAT and, below, for BCD.
  EXPECT_EQ(ExpValueToInteger(dtFLOAT, v), 0);
  EXPECT_EQ(ExpValueToFloat(dtFLOAT, v), 3.75L);
  ASSERT_TRUE(CurrToBCDValue(4, 12345, v));
  EXPECT_EQ(ExpValueToInteger(dtBCD, v), 0);
  // Compared as double, since 1.2345 has no exact binary form and its long double value can differ
  // from the double literal.
  EXPECT_EQ(static_cast<double>(ExpValueToFloat(dtBCD, v)), 1.2345);
  // The buffer still holds the BCD bytes; a string type reads as 0 whatever they are.
  EXPECT_EQ(ExpValueToFloat(dtSTRING, v), 0.0L);
}

}  // namespace
}  // namespace vedrix::testing
