// Packed form of expression trees: golden bytes, round trips, the node-kind
// renumbering for old peers, and damaged or truncated buffers that must be
// refused with an engine error instead of being read out of bounds.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/expr/pack.h"
#include "engine/expr/tree_text.h"
#include "engine/expr/verifier.h"
#include "tests/expr/tree_helper.h"

namespace vedrix {
namespace {

using testing::CatchEngineError;
using testing::ExpShape;
using testing::ParseText;

class ExprPackTest : public ::testing::Test {
 protected:
  // Must exist before an engine error is raised, and most tests here provoke one.
  TDataEngineBase engine_;
};

// For texts that need more than the default options of ParseText, such as the qualified column
// T.C.
const TParseOptions kSql{pmAllowAggregates, pmAllowExtPredicates, pmAllowParameters,
                         pmAllowTableQualifier};

// Appends one packed item: Int32 length, then the bytes.
void Item(std::vector<std::uint8_t>& out, std::initializer_list<std::uint8_t> bytes) {
  // The length goes out least significant byte first and does not count itself: the item {0, 0}
  // becomes 02 00 00 00 00 00, six bytes in all.
  std::uint32_t n = static_cast<std::uint32_t>(bytes.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  out.insert(out.end(), bytes);
}

// Reads a little-endian Int32. The top byte is shifted as unsigned, since shifting it into the
// sign bit of an int would be a problem; the final cast restores negative values. The caller must
// make sure that pos + 3 is inside the buffer.
std::int32_t Int32At(const std::vector<std::uint8_t>& b, std::size_t pos) {
  return static_cast<std::int32_t>(b[pos] | (b[pos + 1] << 8) | (b[pos + 2] << 16) |
                                   (static_cast<std::uint32_t>(b[pos + 3]) << 24));
}

// A node is 19 items: 76 bytes of lengths plus the contents. Here the contents are 40 bytes, among
// them the one-byte literal and the four-byte value, which gives 116. Other nodes differ only by
// literal, field name and value, so a node's size is 111 plus the lengths of those three.
TEST_F(ExprPackTest, ConstantOnePacksTo116GoldenBytes) {
  TExpTokenPtr one = ParseText("1");
  std::vector<std::uint8_t> packed;
  ASSERT_EQ(PackExpTokenTree(one.get(), packed), 116);
  std::vector<std::uint8_t> golden;
  Item(golden, {'1'});                 // literal
  Item(golden, {6});                   // etCONST
  Item(golden, {0});                   // operator
  Item(golden, {0});                   // optimise level
  // An absent field name still writes its four length bytes, so the number and order of items stay
  // the same in every node.
  Item(golden, {});                    // field name
  Item(golden, {0, 0});                // field number
  Item(golden, {4, 0, 0, 0});          // data size
  Item(golden, {1, 0, 0, 0});          // value
  Item(golden, {0});                   // null
  Item(golden, {0, 0, 0, 0});          // partial length
  Item(golden, {0});                   // case-insensitive
  Item(golden, {0});                   // descending
  Item(golden, {6});                   // INTEGER
  Item(golden, {0});                   // subtype
  Item(golden, {0});                   // decimals
  Item(golden, {0, 0, 0, 0});          // left offset
  Item(golden, {0, 0, 0, 0});          // right offset
  Item(golden, {0, 0, 0, 0});          // argument count
  Item(golden, {0, 0, 0, 0});          // arguments offset
  EXPECT_EQ(packed, golden);

  TExpTokenPtr back;
  // Unpacking returns the number of bytes it consumed, which must equal what packing returned.
  ASSERT_EQ(UnpackExpTokenTree(golden.data(), golden.size(), back), 116);
  EXPECT_TRUE(SameExpTokenTree(one.get(), back.get()));

  std::vector<std::uint8_t> none;
  EXPECT_EQ(PackExpTokenTree(nullptr, none), 0);
  EXPECT_TRUE(none.empty());
  // `back` still owns the tree read above. An empty buffer is a valid form of no tree, so the call
  // succeeds, returns 0 and must clear the pointer.
  EXPECT_EQ(UnpackExpTokenTree(nullptr, 0, back), 0);
  EXPECT_EQ(back, nullptr);
}

TEST_F(ExprPackTest, BinaryNodePacksItsChildrenInPreOrder) {
  TExpTokenPtr tree = ParseText("A = 1");
  std::vector<std::uint8_t> packed;
  // Root: literal "=", value 2 bytes: 114; A: literal and field name: 113; 1: 116.
  ASSERT_EQ(PackExpTokenTree(tree.get(), packed), 114 + 113 + 116);
  // Items behind the value shift by these variable lengths. With x = 3 the content of the left
  // offset lies at 83 + 3 = 86, and the right offset, argument count and arguments offset follow
  // in steps of 8.
  const std::size_t x = 3;  // L + F + D of the root
  EXPECT_EQ(Int32At(packed, 83 + x), 114);        // left offset
  EXPECT_EQ(Int32At(packed, 91 + x), 114 + 113);  // right offset
  EXPECT_EQ(Int32At(packed, 99 + x), 0);          // no arguments
  EXPECT_EQ(Int32At(packed, 107 + x), 0);
  // Following the left offset leads to a complete node that starts with its own literal item: four
  // length bytes at 114, the letter at 118, and the kind byte behind a further length at 123.
  EXPECT_EQ(Int32At(packed, 114), 1);             // the left leaf's literal length
  EXPECT_EQ(packed[118], 'A');
  EXPECT_EQ(packed[114 + 8 + 1], etFIELD);

  TExpTokenPtr back;
  ASSERT_EQ(UnpackExpTokenTree(packed.data(), packed.size(), back), 343);
  EXPECT_TRUE(SameExpTokenTree(tree.get(), back.get()));
  EXPECT_EQ(ExpShape(back.get()), "EQ(A,1)");
}

TEST_F(ExprPackTest, FunctionPacksItsArgumentsAfterItself) {
  TExpTokenPtr tree = ParseText("SUBSTRING(A, 2, 3)");
  std::vector<std::uint8_t> packed;
  ASSERT_EQ(PackExpTokenTree(tree.get(), packed), 120 + 113 + 116 + 116);
  const std::size_t x = 9;  // "SUBSTRING"
  EXPECT_EQ(Int32At(packed, 99 + x), 3);     // argument count
  // Only the position of the first argument is stored. The other arguments follow one after
  // another, so their places come from the sizes of those before them.
  EXPECT_EQ(Int32At(packed, 107 + x), 120);  // first argument right after the node
  TExpTokenPtr back;
  UnpackExpTokenTree(packed.data(), packed.size(), back);
  ASSERT_EQ(back->ArgumentCount(), 3u);
  EXPECT_EQ(ExpShape(back.get()), "SUBSTRING(A,2,3)");
}

// The expected bytes of one packed node whose optimiser level, field number,
// partial length, flags, subtype and decimals are all zero.
struct ExpectedNode {
  // The variable parts are given as strings and byte lists whose sizes also supply the item
  // lengths, so a case cannot state a length that contradicts its content.
  std::string literal;
  std::uint8_t kind;
  std::uint8_t op;
  std::string field;
  std::vector<std::uint8_t> value;
  std::uint8_t type;
  // Offsets count from the start of the whole buffer, not from the node: IN at 116 is 115 bytes
  // long and names 231 for its arguments. 0 means that there is no such child.
  std::int32_t left, right, count, arguments;
};

// Each cast keeps the low eight bits, so 227 gives the content E3 00 00 00 behind a length of 4.
void AppendInt32Item(std::vector<std::uint8_t>& out, std::int32_t v) {
  Item(out, {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
}

// Does the work of Item for contents whose size is known only at run time. With n = 0 just the
// four length bytes are written and `data` is not read.
void AppendBytesItem(std::vector<std::uint8_t>& out, const void* data, std::size_t n) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
  const auto* p = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

// Writes the 19 items of each node independently of the packer, so an error shared by packing and
// unpacking still shows up. The order of the calls is the format and must match the golden list of
// the constant 1.
std::vector<std::uint8_t> ExpectedBytes(const std::vector<ExpectedNode>& nodes) {
  std::vector<std::uint8_t> out;
  for (const ExpectedNode& n : nodes) {
    AppendBytesItem(out, n.literal.data(), n.literal.size());
    Item(out, {n.kind});
    Item(out, {n.op});
    Item(out, {0});
    AppendBytesItem(out, n.field.data(), n.field.size());
    Item(out, {0, 0});
    // The value's size goes out twice, first as the content of the data size item and then as the
    // length of the value item. The constant 1 gives 4 as content, then 4 as length, then 01 00 00
    // 00.
    AppendInt32Item(out, static_cast<std::int32_t>(n.value.size()));
    AppendBytesItem(out, n.value.data(), n.value.size());
    Item(out, {0});
    AppendInt32Item(out, 0);
    Item(out, {0});
    Item(out, {0});
    Item(out, {n.type});
    Item(out, {0});
    Item(out, {0});
    AppendInt32Item(out, n.left);
    AppendInt32Item(out, n.right);
    AppendInt32Item(out, n.count);
    AppendInt32Item(out, n.arguments);
  }
  return out;
}

TEST_F(ExprPackTest, GoldenBytesOfTreesInBothNodeKindNumberings) {
  struct Golden {
    const char* text;
    std::vector<ExpectedNode> current;  // pre-order, current node-kind numbers
    // Matched to `current` by index, so both lists must have the same number of entries.
    std::vector<std::uint8_t> old_kinds;  // the same nodes' kinds for an old peer
  };
  const Golden cases[] = {
      // "=" (114 bytes) with A (113) at 114 and 1 (116) at 227.
      {"A = 1",
       {{"=", etBINARY, eoEQ, "", {0, 0}, dtBOOLEAN, 114, 227, 0, 0},
        {"A", etFIELD, eoNOTDEFINED, "A", {}, 0, 0, 0, 0, 0},
        {"1", etCONST, eoNOTDEFINED, "", {1, 0, 0, 0}, dtINTEGER, 0, 0, 0, 0}},
       {2, 4, 5}},
      // SUBSTRING (120 bytes), then its three arguments in order.
      {"SUBSTRING(A, 2, 3)",
       {{"SUBSTRING", etFUNC, eoSUBSTRING, "", {}, dtSTRING, 0, 0, 3, 120},
        {"A", etFIELD, eoNOTDEFINED, "A", {}, 0, 0, 0, 0, 0},
        {"2", etCONST, eoNOTDEFINED, "", {2, 0, 0, 0}, dtINTEGER, 0, 0, 0, 0},
        {"3", etCONST, eoNOTDEFINED, "", {3, 0, 0, 0}, dtINTEGER, 0, 0, 0, 0}},
       {10, 4, 5, 5}},
      // NOT (116) over the extended binary IN (115) at 116, whose two
      // arguments follow it at 231.
      {"NOT A IN (7)",
       {{"NOT", etUNARY, eoNOT, "", {0, 0}, dtBOOLEAN, 116, 0, 0, 0},
        {"IN", etEXTBINARY, eoIN, "", {0, 0}, dtBOOLEAN, 0, 0, 2, 231},
        {"A", etFIELD, eoNOTDEFINED, "A", {}, 0, 0, 0, 0, 0},
        {"7", etCONST, eoNOTDEFINED, "", {7, 0, 0, 0}, dtINTEGER, 0, 0, 0, 0}},
       {1, 12, 4, 5}},
  };
  for (const Golden& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr tree = ParseText(c.text);
    std::vector<std::uint8_t> packed;
    std::vector<std::uint8_t> expected = ExpectedBytes(c.current);
    ASSERT_EQ(PackExpTokenTree(tree.get(), packed), static_cast<std::int32_t>(expected.size()));
    EXPECT_EQ(packed, expected);

    std::vector<ExpectedNode> old_nodes = c.current;
    // Only the kind byte changes between the numberings; offsets and all other items stay the same
    // because the kind remains one byte wide.
    for (std::size_t i = 0; i < old_nodes.size(); ++i) old_nodes[i].kind = c.old_kinds[i];
    // Renumbers the tree in place. From here on `tree` carries the old numbers, which is why the
    // last comparison parses the text again.
    EncodeExpTokenTypes(tree.get());
    // Packing into a used vector replaces its contents, as the equality below shows.
    PackExpTokenTree(tree.get(), packed);
    EXPECT_EQ(packed, ExpectedBytes(old_nodes));

    TExpTokenPtr back;
    // The last argument tells the reader that the buffer uses the old numbering. The tree it
    // returns still has the old kinds until DecodeExpTokenTypes converts them.
    ASSERT_EQ(UnpackExpTokenTree(packed.data(), packed.size(), back, true),
              static_cast<std::int32_t>(packed.size()));
    DecodeExpTokenTypes(back.get());
    EXPECT_TRUE(SameExpTokenTree(back.get(), ParseText(c.text).get()));
  }
}

TEST_F(ExprPackTest, RoundTripKeepsEveryPackedField) {
  // One text brings together a quoted name with a space, CASE, LIKE, CAST, IF, a NULL test, a
  // negative fraction and 2147483648, which is one more than an Int32 can hold. Its root is the
  // "=" whose two operands are changed below.
  TExpTokenPtr tree = ParseText(
      "CASE WHEN [Left Name] LIKE 'a%' THEN CAST(B AS CHAR(10)) ELSE 'x' END || C = "
      "IF(D IS NULL, -1.5, 2147483648)",
      kSql, true);
  // These fields are set by hand so that values other than zero travel through them; a field lost
  // on the way would otherwise come back as the same default.
  tree->LeftExpToken()->FPartialLength = 3;
  tree->LeftExpToken()->FCaseInsensitive = true;
  tree->RightExpToken()->FDescending = true;
  tree->FOptimizeLevel = olPartial;
  tree->FDataDecimals = 2;
  std::vector<std::uint8_t> packed;
  std::int32_t size = PackExpTokenTree(tree.get(), packed);
  TExpTokenPtr back;
  ASSERT_EQ(UnpackExpTokenTree(packed.data(), packed.size(), back), size);
  EXPECT_TRUE(SameExpTokenTree(tree.get(), back.get()));
  EXPECT_EQ(back->FOptimizeLevel, olPartial);
  EXPECT_EQ(ExpTokenToText(back.get()), ExpTokenToText(tree.get()));
  // Packing the copy again must give identical bytes. This also catches a packed field that the
  // tree comparison might not look at.
  std::vector<std::uint8_t> again;
  PackExpTokenTree(back.get(), again);
  EXPECT_EQ(again, packed);
}

TEST_F(ExprPackTest, OldPeersSeeRenumberedNodeKinds) {
  TExpTokenPtr tree = ParseText("A IN (1)");
  // The expected numbers are written out as integers, because after encoding they no longer agree
  // with the names of the enum.
  EncodeExpTokenTypes(tree.get());
  EXPECT_EQ(static_cast<int>(tree->FTokenType), 12);                          // extended binary
  EXPECT_EQ(static_cast<int>(tree->GetArgumentExpToken(0)->FTokenType), 4);   // column
  EXPECT_EQ(static_cast<int>(tree->GetArgumentExpToken(1)->FTokenType), 5);   // constant
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(tree.get(), packed);
  EXPECT_EQ(packed[4 + 2 + 4], 12);  // the root's kind byte behind its literal "IN"
  TExpTokenPtr back;
  // Read in the current numbering, kind 12 does not exist.
  auto error = CatchEngineError([&] { UnpackExpTokenTree(packed.data(), packed.size(), back); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid packed expression: unknown node kind");
  // The same bytes are accepted once the reader is told about the old numbering, so the refusal
  // above came from the kind alone.
  UnpackExpTokenTree(packed.data(), packed.size(), back, true);
  DecodeExpTokenTypes(back.get());
  EXPECT_EQ(ExpShape(back.get()), "IN(A,1)");
  EXPECT_EQ(back->FTokenType, etEXTBINARY);

  // The table qualifier does not travel.
  TExpTokenPtr qualified = ParseText("T.C", kSql, true);
  // Only the column name is packed, so a receiver gets "C" without the "T".
  PackExpTokenTree(qualified.get(), packed);
  UnpackExpTokenTree(packed.data(), packed.size(), back);
  EXPECT_EQ(back->FSourceAlias, "");
  EXPECT_EQ(back->FFieldName, "C");

  // Every kind survives encoding and decoding.
  for (int kind = etNULL; kind <= etFUNC; ++kind) {
    TExpToken node;
    // A bare node with no children is enough here, since only the kind is converted. The loop
    // relies on the kinds from etNULL to etFUNC being consecutive numbers.
    node.FTokenType = static_cast<TExpTokenType>(kind);
    EncodeExpTokenTypes(&node);
    DecodeExpTokenTypes(&node);
    EXPECT_EQ(node.FTokenType, kind);
  }
  TExpToken function;
  function.FTokenType = etFUNC;
  EncodeExpTokenTypes(&function);
  EXPECT_EQ(static_cast<int>(function.FTokenType), 10);
  // Both conversions must accept a null tree and do nothing.
  EncodeExpTokenTypes(nullptr);
  DecodeExpTokenTypes(nullptr);
}

TEST_F(ExprPackTest, TruncatedBuffersAreRefusedAtEveryLength) {
  TExpTokenPtr tree = ParseText("A = 'abc' OR SUBSTRING(B, 1, 2) IN ('x', 'y')");
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(tree.get(), packed);
  // Starts at 1 because an empty buffer is not truncated: it unpacks to a null tree. Stops before
  // the full size, which is the valid buffer.
  for (std::size_t n = 1; n < packed.size(); ++n) {
    // Each prefix gets a vector of its own. Passing packed.data() with a shorter size would leave
    // readable bytes behind the end, and AddressSanitizer could not notice a read beyond n.
    std::vector<std::uint8_t> prefix(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
    TExpTokenPtr back;
    auto error = CatchEngineError([&] { UnpackExpTokenTree(prefix.data(), prefix.size(), back); });
    ASSERT_TRUE(error.has_value()) << "prefix of " << n << " bytes";
    EXPECT_EQ(error->code, kPackedTreeError);
    // A failed call must not hand out the part of the tree that it had already built.
    EXPECT_EQ(back, nullptr);
  }
}

TEST_F(ExprPackTest, CorruptedBuffersNeverReadOutOfBounds) {
  TExpTokenPtr tree = ParseText("A = 'abc' OR LEFT(B, 2) BETWEEN 'a' AND 'b'");
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(tree.get(), packed);
  // Every single-byte change either unpacks or is refused with the engine
  // error; AddressSanitizer checks that no change leads to a stray access.
  for (std::size_t i = 0; i < packed.size(); ++i) {
    // In the top byte of a length or offset, 0x7F makes a huge positive number and 0x80 or 0xFF a
    // negative one; 0x00 and 0x01 give small numbers and legal flags. Where the byte already has
    // the value, the buffer is unchanged and simply unpacks.
    for (std::uint8_t value : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0x7F},
                               std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
      std::vector<std::uint8_t> damaged = packed;
      damaged[i] = value;
      TExpTokenPtr back;
      try {
        UnpackExpTokenTree(damaged.data(), damaged.size(), back);
      } catch (const EVEDRIXEngineError& e) {
        // Another error code fails here, and an exception of another type escapes the handler and
        // fails the test as well.
        ASSERT_EQ(e.ErrorCode(), kPackedTreeError);
      }
    }
  }
}

// A server checks and walks the trees its peers send. Whatever damaged
// buffer the reader accepts must give a tree that the tree tools and the type
// checker handle like any other: results or engine errors, never a missing
// operand met on the way (AddressSanitizer and UBSan watch every access).
TEST_F(ExprPackTest, AcceptedDamagedTreesAreWalkedAndCheckedSafely) {
  // Static, so that the resolver lambda can use it without a capture and still convert to a plain
  // callback.
  static const testing::ColumnTable kColumns = {
      {"A", {dtBOOLEAN, stNONE, 2}}, {"I", {dtINTEGER, stNONE, 4}},
      {"S", {dtSTRING, stNONE, 11}}, {"D", {dtDATE, stNONE, 4}},
  };
  auto resolve = [](void*, TExpToken* field) {
    auto it = kColumns.find(field->FFieldName);
    // Damage can change the letters of a column name, so unknown names are expected and reported
    // as not found.
    if (it == kColumns.end()) return false;
    field->FDataType = it->second.type;
    field->SetDataSize(it->second.size);
    return true;
  };
  const char* const texts[] = {
      "CASE I WHEN 1 THEN S ELSE 'y' END = 'x' AND NOT A",
      "NULLIF(I, 2) + 1 > 3 OR D BETWEEN '2024-01-01' AND '2024-02-01'",
      "CAST(S AS CHAR(5)) LIKE 'a%' OR IF(A, S, 'z') IN ('a', 'b')",
  };
  // A fixed seed gives the same damage in every run, so a failing round can be repeated.
  std::uint32_t seed = 2024;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after short cycles, the low eight after 256
    // steps, so they are dropped before the modulo and the cast to a byte.
    return seed >> 8;
  };
  int accepted = 0;
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    TExpTokenPtr tree = ParseText(text, kSql, true);
    std::vector<std::uint8_t> packed;
    PackExpTokenTree(tree.get(), packed);
    for (int round = 0; round < 2000; ++round) {
      std::vector<std::uint8_t> damaged = packed;
      // The number of changes, one to three, is drawn once when the loop starts. Two of them may
      // hit the same byte or write the value already there, so some rounds are barely damaged or
      // not damaged at all.
      for (std::uint32_t flips = 1 + next() % 3; flips > 0; --flips)
        damaged[next() % damaged.size()] = static_cast<std::uint8_t>(next());
      TExpTokenPtr back;
      try {
        UnpackExpTokenTree(damaged.data(), damaged.size(), back);
      } catch (const EVEDRIXEngineError& e) {
        ASSERT_EQ(e.ErrorCode(), kPackedTreeError);
        // A refused buffer ends the round, since there is no tree to examine.
        continue;
      }
      ++accepted;
      // The results of these walks are ignored; what counts is that they finish without a stray
      // access on a tree with odd values, types or operators.
      ExpTokenToText(back.get());
      LastPositionExpToken(back.get());
      FindFieldToken(back.get());
      ASSERT_TRUE(SameExpTokenTree(back.get(), CopyExpTokenTree(back.get()).get()));
      for (bool transform : {false, true}) {
        // Each of the two passes checks a fresh copy, because the checker may change the tree it
        // is given and the second pass needs the tree as it was unpacked.
        TExpTokenPtr checked = CopyExpTokenTree(back.get());
        TExpressionVerifier verifier;
        verifier.SetFieldCallback(nullptr, resolve);
        try {
          verifier.VerifyExpression(checked.get(), transform, true);
        } catch (const EVEDRIXEngineError& e) {
          // The type checker may reject the tree, but only with its own error code; the packing
          // error would be wrong at this stage.
          ASSERT_EQ(e.ErrorCode(), VEDRIX_INVALIDFILTER);
          continue;
        }
        // A tree that the checker accepts, with or without transformation, must still be fit for
        // printing and packing.
        ExpTokenToText(checked.get());
        std::vector<std::uint8_t> again;
        EXPECT_GT(PackExpTokenTree(checked.get(), again), 0);
      }
    }
  }
  // Damage to values, flags, types and operators passes the reader; the
  // test is worth only as much as the damaged trees that reach the tools.
  EXPECT_GT(accepted, 100);
}

TEST_F(ExprPackTest, DamagedFieldsAreNamedInTheRefusal) {
  TExpTokenPtr tree = ParseText("SUBSTRING(A, 2, 3)");
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(tree.get(), packed);
  // Length of "SUBSTRING". Field name and value are empty in this node, so the same shift holds
  // for every item behind the literal.
  const std::size_t x = 9;
  struct Damage {
    std::size_t pos;
    std::uint32_t value;
    const char* message;
  };
  // Each position picks one rule. At 4 + x and 29 + x the length of an item is overwritten, so its
  // width is wrong; at 99 + x the argument count becomes huge or -1; at 107 + x the offset 120
  // becomes 121, one byte behind the true start of the first argument.
  const Damage cases[] = {
      {0, 0x7FFFFFFF, "Invalid packed expression: length of literal runs past the end"},
      {4 + x, 2, "Invalid packed expression: wrong width of node kind"},
      {99 + x, 0x7FFFFFFF, "Invalid packed expression: argument count out of range"},
      {99 + x, 0xFFFFFFFF, "Invalid packed expression: argument count out of range"},
      {29 + x, 2, "Invalid packed expression: wrong width of data size"},
      {107 + x, 121, "Invalid packed expression: offset differs from the position of its sub-tree"},
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(d.message);
    std::vector<std::uint8_t> damaged = packed;
    // Overwrites four bytes, exactly a length or an Int32 content, so the following item stays
    // intact.
    for (int i = 0; i < 4; ++i) damaged[d.pos + i] = static_cast<std::uint8_t>(d.value >> (8 * i));
    TExpTokenPtr back;
    auto error = CatchEngineError([&] { UnpackExpTokenTree(damaged.data(), damaged.size(), back); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, d.message);
  }
  // Left and Right offsets must name where their sub-trees start (114 and
  // 227 in "A = 1", whose root packs at 114 bytes).
  TExpTokenPtr binary = ParseText("A = 1");
  std::vector<std::uint8_t> binary_packed;
  PackExpTokenTree(binary.get(), binary_packed);
  // 115 misses the left leaf by one byte. 114 for the right offset is the start of a real node,
  // but of the left one, so pointing at some valid node is not enough.
  for (const auto& [pos, value] : {std::pair<std::size_t, std::int32_t>{83 + 3, 115},
                                   std::pair<std::size_t, std::int32_t>{91 + 3, 114}}) {
    std::vector<std::uint8_t> damaged = binary_packed;
    for (int i = 0; i < 4; ++i) damaged[pos + i] = static_cast<std::uint8_t>(value >> (8 * i));
    TExpTokenPtr back;
    auto error = CatchEngineError([&] { UnpackExpTokenTree(damaged.data(), damaged.size(), back); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Invalid packed expression: offset differs from the position of its sub-tree");
  }
  // A negative data size in a well-formed item.
  TExpTokenPtr one = ParseText("1");
  std::vector<std::uint8_t> single;
  PackExpTokenTree(one.get(), single);
  // Only the content becomes -1. The item keeps its length of 4, so the width check passes and the
  // sign check must catch it.
  for (int i = 0; i < 4; ++i) single[33 + 1 + i] = 0xFF;  // item 7 content at 33 + L
  TExpTokenPtr back;
  auto error = CatchEngineError([&] { UnpackExpTokenTree(single.data(), single.size(), back); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid packed expression: negative data size");
}

TEST_F(ExprPackTest, NodesMissingWhatTheirKindNeedsAreRefused) {
  struct Broken {
    const char* text;
    // Changes the root of the parsed tree before packing. The packer then writes lengths and
    // offsets that agree with each other, and the reader can object only to what the node means.
    std::function<void(TExpToken&)> damage;
    const char* message;
  };
  const Broken cases[] = {
      {"A = 1", [](TExpToken& n) { n.FRightExpToken.reset(); }, "operand missing"},
      {"-A", [](TExpToken& n) { n.FLeftExpToken.reset(); }, "operand missing"},
      {"A IN (1)", [](TExpToken& n) { n.FArgumentExpTokens.pop_back(); }, "arguments missing"},
      {"A = 1", [](TExpToken& n) { n.FTokenType = static_cast<TExpTokenType>(9); }, "unknown node kind"},
      {"A = 1", [](TExpToken& n) { n.FTokenOperator = static_cast<TExpOperator>(110); }, "unknown operator"},
  };
  for (const Broken& c : cases) {
    SCOPED_TRACE(c.message);
    TExpTokenPtr tree = ParseText(c.text);
    c.damage(*tree);
    std::vector<std::uint8_t> packed;
    // Packing does not complain about these trees; the refusal has to come from the reader.
    PackExpTokenTree(tree.get(), packed);
    TExpTokenPtr back;
    auto error = CatchEngineError([&] { UnpackExpTokenTree(packed.data(), packed.size(), back); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, std::string("Invalid packed expression: ") + c.message);
  }
  // Argument slots announced without their arguments.
  TExpTokenPtr function = ParseText("LENGTH(A)");
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(function.get(), packed);
  const std::size_t x = 6 + 4;  // "LENGTH" and its preset 4-byte INTEGER value
  // The count at 99 + x still says one argument, while its offset is now 0, the mark for no
  // arguments.
  for (int i = 0; i < 4; ++i) packed[107 + x + i] = 0;
  TExpTokenPtr back;
  auto error = CatchEngineError([&] { UnpackExpTokenTree(packed.data(), packed.size(), back); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid packed expression: argument slots without arguments");
}

// Each field has one meaning the reader can check: offsets are positions
// (never negative), an arguments offset belongs to a node with argument
// slots, and the three flags are 0 or 1.
TEST_F(ExprPackTest, OffsetsAndFlagsOutsideTheirRangeAreRefused) {
  // "A = 1": the root packs at 114 bytes ("=" and a 2-byte boolean value, so
  // X = 3); its Left leaf follows at 114, its Right leaf at 227.
  TExpTokenPtr binary = ParseText("A = 1");
  std::vector<std::uint8_t> binary_packed;
  PackExpTokenTree(binary.get(), binary_packed);
  // The constant 1 alone: X = 5 ("1" and a 4-byte value).
  TExpTokenPtr one = ParseText("1");
  std::vector<std::uint8_t> single;
  PackExpTokenTree(one.get(), single);
  struct Damage {
    // Points to one of the two buffers above, which stay unchanged because every case damages a
    // copy.
    const std::vector<std::uint8_t>* packed;
    std::size_t pos;
    std::uint32_t value;
    // Flags have one byte of content. Writing four there would also destroy the length of the next
    // item and lead to a different refusal.
    int width;  // bytes written at pos, little-endian
    const char* message;
  };
  // The arguments offset 114 is the start of a real node and 116 the end of the single buffer, yet
  // both are refused because the node's argument count is 0. In the last row the shift is 2, for
  // the leaf's literal and field name, and the flag is counted from the leaf's start at 114.
  const Damage cases[] = {
      {&binary_packed, 83 + 3, 0xFFFFFFFF, 4, "negative offset"},              // Left -1
      {&binary_packed, 83 + 3, 0x80000000, 4, "negative offset"},              // Left minimum
      {&binary_packed, 91 + 3, static_cast<std::uint32_t>(-227), 4, "negative offset"},  // Right
      {&binary_packed, 107 + 3, 0xFFFFFFFF, 4, "negative offset"},             // arguments
      {&binary_packed, 107 + 3, 114, 4, "arguments offset without argument slots"},
      {&single, 107 + 5, 116, 4, "arguments offset without argument slots"},
      {&single, 107 + 5, 1, 4, "arguments offset without argument slots"},
      {&single, 45 + 5, 2, 1, "null flag is neither 0 nor 1"},
      {&single, 45 + 5, 0xFF, 1, "null flag is neither 0 nor 1"},
      {&single, 58 + 5, 2, 1, "case flag is neither 0 nor 1"},
      {&single, 63 + 5, 0x80, 1, "descending flag is neither 0 nor 1"},
      {&binary_packed, 114 + 63 + 2, 7, 1, "descending flag is neither 0 nor 1"},  // in the Left leaf
  };
  for (const Damage& d : cases) {
    SCOPED_TRACE(std::string(d.message) + " at " + std::to_string(d.pos));
    std::vector<std::uint8_t> damaged = *d.packed;
    for (int i = 0; i < d.width; ++i) damaged[d.pos + i] = static_cast<std::uint8_t>(d.value >> (8 * i));
    TExpTokenPtr back;
    auto error = CatchEngineError([&] { UnpackExpTokenTree(damaged.data(), damaged.size(), back); });
    if (!error) {
      ADD_FAILURE() << "accepted";
      // Records the failure and goes on, so the remaining cases still run and the empty `error` is
      // not dereferenced.
      continue;
    }
    EXPECT_EQ(error->code, kPackedTreeError);
    EXPECT_EQ(error->message, std::string("Invalid packed expression: ") + d.message);
    EXPECT_EQ(back, nullptr);
  }
  // The flags' two legal values both read back.
  for (std::size_t pos : {std::size_t{45 + 5}, std::size_t{58 + 5}, std::size_t{63 + 5}}) {
    std::vector<std::uint8_t> flagged = single;
    flagged[pos] = 1;
    TExpTokenPtr back;
    UnpackExpTokenTree(flagged.data(), flagged.size(), back);
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(pos == 50 ? back->FIsNull : pos == 63 ? back->FCaseInsensitive : back->FDescending);
  }
}

TEST_F(ExprPackTest, DeepTreesRoundTripUpToTheDepthBound) {
  // Builds the tree from the leaf upwards in a loop. The depth counts nodes: 1 is the bare column
  // A, and each further step puts one NOT above it.
  auto chain = [](int depth) {
    auto root = std::make_unique<TExpToken>();
    root->FTokenType = etFIELD;
    root->FFieldName = "A";
    for (int i = 1; i < depth; ++i) {
      auto node = std::make_unique<TExpToken>();
      node->FTokenType = etUNARY;
      node->FTokenOperator = eoNOT;
      node->SetLeftExpToken(std::move(root));
      root = std::move(node);
    }
    return root;
  };
  // Must stay within kMaxPackedTreeDepth, or the round trip below would be refused.
  TExpTokenPtr deep = chain(10000);
  std::vector<std::uint8_t> packed;
  PackExpTokenTree(deep.get(), packed);
  TExpTokenPtr back;
  ASSERT_EQ(UnpackExpTokenTree(packed.data(), packed.size(), back), static_cast<std::int32_t>(packed.size()));
  EXPECT_TRUE(SameExpTokenTree(deep.get(), back.get()));

  // A single node beyond the bound. The packer still writes it, since only the reader applies the
  // limit, and `packed` and `back` are reused from the successful round trip.
  TExpTokenPtr too_deep = chain(kMaxPackedTreeDepth + 1);
  PackExpTokenTree(too_deep.get(), packed);
  auto error = CatchEngineError([&] { UnpackExpTokenTree(packed.data(), packed.size(), back); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid packed expression: tree nested too deeply");
}

TEST_F(ExprPackTest, EmptyArgumentSlotsCannotBePacked) {
  TExpToken node;
  node.FTokenType = etFUNC;
  // Filling slot 1 of a node without arguments leaves slot 0 empty. The packer must refuse,
  // because the format has no way to mark a gap between arguments.
  node.SetArgumentExpToken(1, std::make_unique<TExpToken>());
  std::vector<std::uint8_t> packed;
  auto error = CatchEngineError([&] { PackExpTokenTree(&node, packed); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid packed expression: argument slot without an expression");
}

}  // namespace
}  // namespace vedrix
