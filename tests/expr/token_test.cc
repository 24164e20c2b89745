// Expression nodes and tree tools: the value buffer rule, argument slots,
// copies with their own parent links, structural equality, searches, custom
// function parameter forms, value transfer between types, and trees far
// deeper than the call stack could walk recursively.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/lib/engine_base.h"
#include "engine/expr/cast.h"
#include "engine/expr/tree_text.h"
#include "engine/expr/token.h"
#include "tests/expr/tree_helper.h"

namespace vedrix {
namespace {

using testing::ExpShape;
using testing::ParseText;

// Exercises single nodes and whole trees, some built field by field and some parsed from text. The
// buffer and slot tests fix the storage rules that the copy and cast tests then rely on. Tree
// tests check ownership and parent links by freeing the source before reading the copy. The last
// test repeats the main tree walks on a tree so deep that one stack frame per level could exhaust
// the stack.
class ExprTokenTest : public ::testing::Test {
 protected:
  // Google Test makes a new fixture for each test, so this object exists before the test body
  // starts and until after its local nodes are gone.
  TDataEngineBase engine_;
};

// For strings, size includes the terminating zero: "12" is passed with 3. SetDataSize comes before
// the copy so that the buffer is large enough, and a non-null value must have at least size
// readable bytes.
TExpTokenPtr Constant(TEngineDataType type, std::int32_t size, const void* value) {
  auto node = std::make_unique<TExpToken>();
  node->FTokenType = etCONST;
  node->FDataType = type;
  node->SetDataSize(size);
  if (value != nullptr) std::memcpy(node->Value(), value, static_cast<std::size_t>(size));
  return node;
}

TEST_F(ExprTokenTest, NewNodeHasAZeroedMinimumBufferAndEmptyFields) {
  TExpToken node;
  EXPECT_EQ(node.ValueBufferSize(), 1024);
  // ASSERT stops at the first wrong byte instead of reporting up to 1024 failures.
  for (int i = 0; i < 1024; ++i) ASSERT_EQ(node.Value()[i], 0);
  EXPECT_EQ(node.FTokenType, etNULL);
  EXPECT_EQ(node.DataSize(), 0);
  EXPECT_EQ(node.ArgumentCount(), 0u);
  EXPECT_EQ(node.LeftExpToken(), nullptr);
}

// The buffer has a floor of 1024 bytes. Traced here: 1 gives 1024, 2000 gives 2000, 1500 still
// gives 2000, and 10 falls back to 1024. Value() is fetched again after every size change, because
// a resized buffer may have moved.
TEST_F(ExprTokenTest, ValueBufferGrowsKeepsAndShrinksToTheMinimum) {
  TExpToken node;
  node.Value()[0] = 7;
  node.SetValueBufferSize(1);
  EXPECT_EQ(node.ValueBufferSize(), 1024);
  node.SetValueBufferSize(2000);
  EXPECT_EQ(node.ValueBufferSize(), 2000);
  EXPECT_EQ(node.Value()[0], 7);     // content kept
  EXPECT_EQ(node.Value()[1999], 0);  // growth zero-filled
  node.SetValueBufferSize(1500);
  EXPECT_EQ(node.ValueBufferSize(), 2000);  // a larger size never shrinks it
  node.SetValueBufferSize(10);
  EXPECT_EQ(node.ValueBufferSize(), 1024);
  EXPECT_EQ(node.Value()[0], 7);
  // Size 0 keeps the minimum: a live node always has a buffer to write into.
  node.SetDataSize(5);
  node.SetDataSize(0);
  ASSERT_NE(node.Value(), nullptr);
  EXPECT_EQ(node.ValueBufferSize(), 1024);

  // Copy takes the source's whole buffer; a smaller DataSize shrinks it back.
  TExpToken big;
  big.SetDataSize(2000);
  big.Value()[1999] = 9;
  TExpToken copy;
  copy.Copy(big);
  EXPECT_EQ(copy.ValueBufferSize(), 2000);
  EXPECT_EQ(copy.DataSize(), 2000);
  EXPECT_EQ(copy.Value()[1999], 9);
  // Only the request for 10 bytes brings the buffer down to the floor; the copy itself had taken
  // over all 2000.
  copy.SetDataSize(10);
  EXPECT_EQ(copy.ValueBufferSize(), 1024);
}

TEST_F(ExprTokenTest, ArgumentSlotsGrowOnDemand) {
  TExpToken node;
  EXPECT_EQ(node.GetArgumentExpToken(0), nullptr);
  // Filling slot 5 of an empty node makes the count 6 and leaves slots 0 to 4 null. Reading slot 6
  // gives null too, so a null result does not tell an empty slot from one past the end.
  node.SetArgumentExpToken(5, std::make_unique<TExpToken>());
  ASSERT_EQ(node.ArgumentCount(), 6u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(node.GetArgumentExpToken(i), nullptr);
  EXPECT_NE(node.GetArgumentExpToken(5), nullptr);
  EXPECT_EQ(node.GetArgumentExpToken(6), nullptr);
}

TEST_F(ExprTokenTest, DeepCopyOwnsItsNodesAndLinksItsOwnParents) {
  TExpTokenPtr source = ParseText("A = 1 AND SUBSTRING(B FROM 2) IN ('x', 'y') OR NOT C");
  // Give the source parent links, as the type checker would.
  source->LeftExpToken()->FUpperExpToken = source.get();
  TExpTokenPtr copy = CopyExpTokenTree(source.get());
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(SameExpTokenTree(source.get(), copy.get()));
  EXPECT_EQ(ExpShape(copy.get()), ExpShape(source.get()));
  EXPECT_EQ(copy->FUpperExpToken, nullptr);
  // A link taken over from the source would point into the old tree and dangle once that is freed,
  // so the copy has to link to its own nodes.
  EXPECT_EQ(copy->LeftExpToken()->FUpperExpToken, copy.get());
  // AND binds tighter than OR, so the root is OR, its left child is AND, and the right child of
  // that is the IN node.
  TExpToken* in = copy->LeftExpToken()->RightExpToken();
  EXPECT_EQ(in->GetArgumentExpToken(0)->FUpperExpToken, in);
  EXPECT_NE(in, source->LeftExpToken()->RightExpToken());
  // The copy outlives its source (checked under AddressSanitizer).
  std::string text = ExpTokenToText(source.get());
  FreeExpTokenTree(source);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(ExpTokenToText(copy.get()), text);
  EXPECT_EQ(CopyExpTokenTree(nullptr), nullptr);
}

TEST_F(ExprTokenTest, SameTreeComparesShapeKindsNamesAndConstantValues) {
  EXPECT_TRUE(SameExpTokenTree(nullptr, nullptr));
  TExpTokenPtr a = ParseText("Name = 'x' AND N < 3");
  EXPECT_FALSE(SameExpTokenTree(a.get(), nullptr));
  // Column names match without regard to case, whereas constants are compared by value.
  EXPECT_TRUE(SameExpTokenTree(a.get(), ParseText("NAME = 'x' AND n < 3").get()));
  EXPECT_FALSE(SameExpTokenTree(a.get(), ParseText("Name = 'y' AND N < 3").get()));
  EXPECT_FALSE(SameExpTokenTree(a.get(), ParseText("Name = 'x' AND N > 3").get()));
  // 3 and 3.0 are equal as numbers but still make the trees different.
  EXPECT_FALSE(SameExpTokenTree(a.get(), ParseText("Name = 'x' AND N < 3.0").get()));
  EXPECT_FALSE(SameExpTokenTree(ParseText("A IN (1, 2)").get(), ParseText("A IN (1, 2, 3)").get()));
  EXPECT_FALSE(SameExpTokenTree(ParseText("-A").get(), ParseText("A").get()));
}

TEST_F(ExprTokenTest, FindFieldAndLastPosition) {
  TExpTokenPtr tree = ParseText("1 + (2 * A)");
  TExpToken* field = FindFieldToken(tree.get());
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->FFieldName, "A");
  EXPECT_EQ(FindFieldToken(ParseText("1 + 2 * 3").get()), nullptr);
  // The search also goes into function arguments: the column sits one level below the LIKE node's
  // left operand.
  TExpTokenPtr in_function = ParseText("UPPER(B) LIKE 'x'");
  EXPECT_EQ(FindFieldToken(in_function.get())->FFieldName, "B");

  TExpTokenPtr positions = ParseText("A + B\n  * C - 1");
  const TExpToken* last = LastPositionExpToken(positions.get());
  EXPECT_EQ(last->FTokenLiteral, "1");
  EXPECT_EQ(last->FLine, 2);
  TExpTokenPtr function_last = ParseText("LEFT(A, 2) + B");
  EXPECT_EQ(LastPositionExpToken(function_last.get())->FTokenLiteral, "B");
  TExpTokenPtr function_only = ParseText("B + LEFT(A, 2)");
  // A function counts with the position of its name and its arguments are left out, so the answer
  // is LEFT and not the 2 inside the parentheses.
  EXPECT_EQ(LastPositionExpToken(function_only.get())->FTokenLiteral, "LEFT");
}

TEST_F(ExprTokenTest, AggregateNamesIgnoreCase) {
  // Only a whole name matches: SUMX begins with a valid name but gives eoNOTDEFINED, as does the
  // empty text.
  const std::pair<const char*, TExpOperator> cases[] = {
      {"sum", eoSUM}, {"RunSum", eoRUNSUM}, {"AVG", eoAVG}, {"stddev", eoSTDDEV},
      {"MIN", eoMIN}, {"max", eoMAX},       {"Count", eoCOUNT}, {"LIST", eoLIST},
      {"SUMX", eoNOTDEFINED}, {"", eoNOTDEFINED},
  };
  for (const auto& [name, op] : cases) EXPECT_EQ(AggregateOperatorByName(name), op) << name;
}

TEST_F(ExprTokenTest, CustomFunctionParametersDescribeLongTextsAsMemos) {
  TExpToken memo;
  memo.FDataType = dtBLOB;
  memo.FSubType = stMEMO;
  memo.SetDataSize(11);
  std::uint8_t slot[8] = {};
  // A memo is passed as an 8-byte slot with the text length from byte 0 and the caller's number
  // from byte 4. Data size 11 includes the terminating zero, so the length stored is 10.
  ExpTokenParamValue(memo, slot, 42);
  EXPECT_EQ(ExpTokenParamDataSize(memo), 8);
  EXPECT_EQ(slot[0], 10);
  EXPECT_EQ(slot[4], 42);

  TExpToken long_text;
  long_text.FDataType = dtSTRING;
  long_text.SetDataSize(601);
  EXPECT_EQ(ExpTokenParamDataType(long_text), dtBLOB);
  EXPECT_EQ(ExpTokenParamSubType(long_text), stMEMO);
  EXPECT_EQ(ExpTokenParamDataSize(long_text), 8);
  ExpTokenParamValue(long_text, slot, 7);
  // The number is stored low byte first: 89 + 2 * 256 = 601. Here the data size itself is stored,
  // without taking off one as for the memo above.
  EXPECT_EQ(slot[0] | (slot[1] << 8), 601);

  TExpToken short_text;
  short_text.FDataType = dtSTRING;
  // 512 characters and the zero still travel as a plain string, while the 601 bytes above became a
  // memo. The test leaves open where between the two sizes the change happens.
  short_text.SetDataSize(513);
  std::memcpy(short_text.Value(), "abc", 4);
  EXPECT_EQ(ExpTokenParamDataType(short_text), dtSTRING);
  EXPECT_EQ(ExpTokenParamDataSize(short_text), 513);
  std::uint8_t text_slot[513] = {};
  ExpTokenParamValue(short_text, text_slot, 0);
  EXPECT_STREQ(reinterpret_cast<char*>(text_slot), "abc");
}

// The target's type and size select the conversion, so both are set before each cast; only the
// BLOB target that takes its size from the source goes without one.
TEST_F(ExprTokenTest, CastMovesValuesBetweenTypes) {
  // NULL into a BLOB target: NULL, size 1, and no byte of the earlier value
  // left in its buffer.
  TExpToken null_source;
  null_source.FIsNull = true;
  TExpToken blob_target;
  blob_target.FDataType = dtBLOB;
  blob_target.SetDataSize(20);
  std::memset(blob_target.Value(), 0x55, 20);
  CastExpTokenValue(blob_target, null_source);
  EXPECT_TRUE(blob_target.FIsNull);
  EXPECT_EQ(blob_target.DataSize(), 1);
  for (int i = 0; i < blob_target.ValueBufferSize(); ++i) ASSERT_EQ(blob_target.Value()[i], 0) << i;

  // The string 12 into INTEGER gives 12; the string x gives NULL.
  TExpTokenPtr twelve = Constant(dtSTRING, 3, "12");
  TExpToken integer;
  integer.FDataType = dtINTEGER;
  integer.SetDataSize(4);
  CastExpTokenValue(integer, *twelve);
  EXPECT_FALSE(integer.FIsNull);
  std::int32_t value = 0;
  std::memcpy(&value, integer.Value(), 4);
  EXPECT_EQ(value, 12);
  TExpTokenPtr x = Constant(dtSTRING, 2, "x");
  // These stale bytes lie behind the 4-byte integer. They show that a NULL result clears the whole
  // buffer and not just the bytes of the value.
  std::memset(integer.Value() + 4, 0x55, 8);
  CastExpTokenValue(integer, *x);
  EXPECT_TRUE(integer.FIsNull);
  for (int i = 0; i < integer.ValueBufferSize(); ++i) ASSERT_EQ(integer.Value()[i], 0) << i;

  // A number into BOOLEAN is normalised to 1.
  std::int32_t five = 5;
  TExpTokenPtr five_node = Constant(dtINTEGER, 4, &five);
  TExpToken boolean;
  boolean.FDataType = dtBOOLEAN;
  boolean.SetDataSize(2);
  CastExpTokenValue(boolean, *five_node);
  // The boolean takes two bytes, low byte first, so 5 has to end up as 1 and 0.
  EXPECT_EQ(boolean.Value()[0], 1);
  EXPECT_EQ(boolean.Value()[1], 0);

  // A string target is cut to its size with a zero last byte.
  TExpTokenPtr word = Constant(dtSTRING, 6, "hello");
  TExpToken short_string;
  short_string.FDataType = dtSTRING;
  short_string.SetDataSize(4);
  CastExpTokenValue(short_string, *word);
  EXPECT_STREQ(reinterpret_cast<char*>(short_string.Value()), "hel");

  // BLOB source into a string target.
  TExpTokenPtr memo = Constant(dtBLOB, 9, "memotext");
  memo->FSubType = stMEMO;
  // The target is used again with its size of 4, so three characters and the zero fit, and "mem"
  // must replace the earlier "hel".
  CastExpTokenValue(short_string, *memo);
  EXPECT_STREQ(reinterpret_cast<char*>(short_string.Value()), "mem");
  // String source into a BLOB target takes the whole value.
  TExpToken blob;
  blob.FDataType = dtBLOB;
  CastExpTokenValue(blob, *word);
  EXPECT_EQ(blob.DataSize(), 6);
  EXPECT_STREQ(reinterpret_cast<char*>(blob.Value()), "hello");

  // A string target larger than the conversion area never reads past it.
  std::int32_t seven = 7;
  TExpTokenPtr seven_node = Constant(dtINTEGER, 4, &seven);
  TExpToken wide_target;
  wide_target.FDataType = dtSTRING;
  wide_target.SetDataSize(2000);
  // The filler makes leftovers visible: after the cast even the last of the 2000 bytes must be
  // zero, although the value is a single digit.
  std::memset(wide_target.Value(), 'z', 2000);
  CastExpTokenValue(wide_target, *seven_node);
  EXPECT_STREQ(reinterpret_cast<char*>(wide_target.Value()), "7");
  EXPECT_EQ(wide_target.Value()[1999], 0);
}

TEST_F(ExprTokenTest, TreesFarDeeperThanTheStackAreCopiedComparedAndFreed) {
  // A left spine of 100,000 binary nodes.
  auto root = std::make_unique<TExpToken>();
  root->FTokenType = etCONST;
  root->FTokenLiteral = "0";
  for (int i = 1; i < 100000; ++i) {
    auto node = std::make_unique<TExpToken>();
    node->FTokenType = etBINARY;
    node->FTokenOperator = eoOR;
    node->FTokenLiteral = "OR";
    // The tree so far becomes the left child of the new node, so every pass adds one level. The
    // leaf of column 1 ends up deepest and that of column 99999 hangs directly under the final
    // root.
    node->SetLeftExpToken(std::move(root));
    auto leaf = std::make_unique<TExpToken>();
    leaf->FTokenType = etFIELD;
    leaf->FFieldName = "A";
    leaf->FTokenLiteral = "A";
    leaf->FLine = 1;
    leaf->FColumn = i;
    node->SetRightExpToken(std::move(leaf));
    root = std::move(node);
  }
  TExpTokenPtr copy = CopyExpTokenTree(root.get());
  EXPECT_TRUE(SameExpTokenTree(root.get(), copy.get()));
  // The first column found is the deepest one, since the left side is searched before the right,
  // as in reading order.
  EXPECT_EQ(FindFieldToken(root.get())->FColumn, 1);
  EXPECT_EQ(LastPositionExpToken(root.get())->FColumn, 99999);
  // A left-nested OR chain prints without parentheses, which gives 1 + 499,995 characters.
  EXPECT_EQ(ExpTokenToText(copy.get()).size(), 1 + 99999 * 5u);  // "0" and " OR A" per node
  // Freeing is part of the test: if each node simply destroyed its children, the destructors would
  // nest once per level.
  root.reset();
  copy.reset();
}

}  // namespace
}  // namespace vedrix
