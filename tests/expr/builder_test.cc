// Evaluation tree builder: folding, the "*" and LIKE prefix rewrites checked
// against the matcher, case-insensitive filters, the always-true form,
// folding that keeps comparisons exact, one clock reading per build, the
// partial-match pattern test, value conversion for folding and the tree
// tools.
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/lib/engine_base.h"
#include "engine/expr/builder.h"
#include "tests/expr/harness.h"

namespace vedrix::testing {
namespace {

// Each entry gives a column's type, subtype and length, and for M also its 4 decimals, so a stored
// Money{1000} reads as 0.1. The numeric columns differ in width on purpose of the conversion
// tests: a constant that fits one column does not fit another, as 70000 fits A but not I2.
ColumnTable Columns() {
  return {
      {"A", {dtINTEGER, stNONE, 4}},     {"B", {dtINTEGER, stNONE, 4}},
      {"C", {dtINTEGER, stNONE, 4}},     {"W", {dtWORD, stNONE, 2}},
      {"I2", {dtSMALLINT, stNONE, 2}},   {"M", {dtBCD, stNONE, 34, 4}},
      {"Name", {dtSTRING, stNONE, 21}},  {"D", {dtDATE, stNONE, 4}},
      {"TM", {dtTIME, stNONE, 4}},       {"TS", {dtTIMESTAMP, stNONE, 8}},
      {"TS2", {dtTIMESTAMP, stNONE, 8}}, {"F", {dtFLOAT, stNONE, 8}},
      {"I", {dtINTEGER, stNONE, 4}},     {"K", {dtSMALLINT, stNONE, 2}},
      {"L", {dtLARGEINT, stNONE, 8}},    {"BO", {dtBOOLEAN, stNONE, 2}},
  };
}

// Returns a marker text for a null node or a non-constant, so a tree of the wrong shape shows up
// as a readable mismatch instead of a crash on reading a value.
std::string ConstText(const TExpToken* node) {
  if (node == nullptr || node->FTokenType != etCONST) return "<not a constant>";
  return ValueText(*node);
}

// Each test gets a fresh harness, but within a test its switches (case_insensitive,
// no_partial_match, locale) stay as last set and apply to the Prepare calls that follow. engine_
// is declared before h_, so it is constructed first and destroyed last.
class ExprBuilderTest : public ::testing::Test {
 protected:
  TDataEngineBase engine_;
  ExprHarness h_{Columns()};
};

TEST_F(ExprBuilderTest, UnaryRootsAndColumnFreeOperandsFold) {
  // The root itself is folded here, so the tree shrinks to a single constant node.
  h_.Prepare("NOT (1 = 2)");
  EXPECT_EQ(h_.tree()->FTokenType, etCONST);
  EXPECT_EQ(ConstText(h_.tree()), "TRUE");
  h_.Prepare("-(2)");
  EXPECT_EQ(h_.tree()->FTokenType, etCONST);
  EXPECT_EQ(ConstText(h_.tree()), "-2");
  // A keeps the root from folding, but the right operand needs no column and is reduced on its
  // own: 2 * 3 + 1 becomes 7, and with A = 1 the sum is 8.
  h_.Prepare("A + (2 * 3 + 1)");
  EXPECT_EQ(h_.tree()->FTokenType, etBINARY);
  EXPECT_EQ(ConstText(h_.tree()->RightExpToken()), "7");
  EXPECT_EQ(h_.Eval({{"A", 1}}), "8");
  // The source tree is left as parsed.
  EXPECT_EQ(h_.parsed()->RightExpToken()->FTokenType, etBINARY);
}

TEST_F(ExprBuilderTest, CaseInsensitiveFilterComparesStringsIgnoringCase) {
  h_.case_insensitive = true;
  h_.Prepare("Name = 'abc'");
  // Under a case-insensitive filter an equality on strings becomes an etCOMPARE node that carries
  // the flag. A partial length of 0 means the whole strings are compared, so ABC matches but ABCD
  // does not.
  ASSERT_EQ(h_.tree()->FTokenType, etCOMPARE);
  EXPECT_TRUE(h_.tree()->FCaseInsensitive);
  EXPECT_EQ(h_.tree()->FPartialLength, 0);
  EXPECT_EQ(h_.Eval({{"Name", std::string("ABC")}}), "TRUE");
  EXPECT_EQ(h_.Eval({{"Name", std::string("ABCD")}}), "FALSE");
  // Only the equality takes the special form: an ordering comparison stays an ordinary binary node
  // without the flag, even though the switch is still on.
  h_.Prepare("Name < 'abc'");
  EXPECT_EQ(h_.tree()->FTokenType, etBINARY);
  EXPECT_FALSE(h_.tree()->FCaseInsensitive);
  h_.case_insensitive = false;
  // With the switch off, UPPER on both sides is recognised as the same request and sets the flag
  // on the node.
  h_.Prepare("UPPER(Name) = UPPER('abc')");
  EXPECT_TRUE(h_.tree()->FCaseInsensitive);
  EXPECT_EQ(h_.Eval({{"Name", std::string("aBc")}}), "TRUE");
}

TEST_F(ExprBuilderTest, TrailingStarIsAPrefixComparisonInPartialMatchFilters) {
  h_.no_partial_match = false;
  h_.Prepare("Name = 'Ab*'");
  ASSERT_EQ(h_.tree()->FTokenType, etCOMPARE);
  // The star is cut from the constant and the length of what is left is kept: 'Ab*' becomes "Ab"
  // with partial length 2. Only the first two characters of Name are then compared, so "Ab" itself
  // matches and the shorter "A" does not.
  EXPECT_EQ(h_.tree()->FPartialLength, 2);
  EXPECT_EQ(ConstText(h_.tree()->RightExpToken()), "Ab");
  EXPECT_EQ(h_.Eval({{"Name", std::string("Abc")}}), "TRUE");
  EXPECT_EQ(h_.Eval({{"Name", std::string("Ab")}}), "TRUE");
  EXPECT_EQ(h_.Eval({{"Name", std::string("A")}}), "FALSE");
  EXPECT_EQ(h_.Eval({{"Name", std::string("aBc")}}), "FALSE");
  // An empty record leaves Name null. The prefix comparison answers a plain FALSE for it, and the
  // <> form below answers TRUE, so neither yields NULL.
  EXPECT_EQ(h_.Eval({}), "FALSE");
  // A run of trailing stars counts as one: both are removed and the length is again 2.
  h_.Prepare("Name <> 'Ab**'");
  EXPECT_EQ(h_.tree()->FPartialLength, 2);
  EXPECT_EQ(h_.Eval({{"Name", std::string("Abc")}}), "FALSE");
  EXPECT_EQ(h_.Eval({}), "TRUE");
  // A star inside the text is an ordinary character.
  h_.Prepare("Name = 'A*b'");
  EXPECT_EQ(h_.tree()->FTokenType, etBINARY);
  EXPECT_EQ(h_.Eval({{"Name", std::string("A*b")}}), "TRUE");

  // With partial matching off, the same text is an ordinary three-character constant, which only a
  // Name holding the star itself equals.
  h_.no_partial_match = true;
  h_.Prepare("Name = 'Ab*'");
  EXPECT_EQ(h_.tree()->FPartialLength, 0);
  EXPECT_EQ(ConstText(h_.tree()->RightExpToken()), "Ab*");
  EXPECT_EQ(h_.Eval({{"Name", std::string("Abc")}}), "FALSE");
  EXPECT_EQ(h_.Eval({{"Name", std::string("Ab*")}}), "TRUE");
}

// Each LIKE pattern: how the builder shapes it, and the rewritten tree must
// answer what the LIKE matcher answers on the parsed tree, value by value.
TEST_F(ExprBuilderTest, LikePrefixRewritesAgreeWithTheMatcher) {
  // The shape expected of the built root. The fields partial and constant are compared only when
  // kind is etCOMPARE, so the rows left to the matcher can hold 0 and a null pointer there.
  struct Rewrite {
    const char* text;
    TExpTokenType kind;
    TExpOperator op;
    std::int32_t partial;
    const char* constant;
  };
  // A pattern becomes a prefix comparison only if its unescaped wildcards all stand at the end
  // after some literal text. In '50!%%' the pair !% is a literal percent sign and the last % is
  // the wildcard, which leaves "50%" with length 3. NOT LIKE turns into eoNE. An underscore, an
  // inner or leading %, or no wildcard at all keeps the LIKE node.
  const std::vector<Rewrite> rewrites = {
      {"Name LIKE 'Ab%'", etCOMPARE, eoEQ, 2, "Ab"},
      {"Name NOT LIKE 'Ab%%'", etCOMPARE, eoNE, 2, "Ab"},
      {"Name LIKE '50!%%' ESCAPE '!'", etCOMPARE, eoEQ, 3, "50%"},
      // An escaped wildcard inside the prefix: the escape is resolved.
      {"Name LIKE 'ab!%c%' ESCAPE '!'", etCOMPARE, eoEQ, 4, "ab%c"},
      {"Name LIKE 'A_b%'", etEXTBINARY, eoLIKE, 0, nullptr},
      {"Name LIKE '%b'", etEXTBINARY, eoLIKE, 0, nullptr},
      {"Name LIKE 'A%b%'", etEXTBINARY, eoLIKE, 0, nullptr},
      {"Name LIKE 'ab!%' ESCAPE '!'", etEXTBINARY, eoLIKE, 0, nullptr},
      // The final wildcard escaped: an exact match, never a prefix.
      {"Name LIKE '!%' ESCAPE '!'", etEXTBINARY, eoLIKE, 0, nullptr},
      {"Name LIKE 'Ab'", etEXTBINARY, eoLIKE, 0, nullptr},
  };
  // The values include near misses for each pattern: too short, different case, and the escape
  // character present in the data. Literals such as "\xc4" "bc" are split because b and c are
  // hexadecimal digits and would otherwise be read as part of the escape.
  const char* values[] = {"A",   "Ab",  "Abc", "ab",    "aB",   "50",  "50%",  "50%x", "50x",
                          "%",   "%x",  "ab%", "ab%c",  "ab%cd", "abXc", "A_b", "AXb",  "AXbY",
                          "b",   "xb",  "!%",  "ab!%c", "\xc4" "bc", "\xe4" "b", "A\xdf", "50\xb0"};
  for (const Rewrite& r : rewrites) {
    for (std::int32_t locale : {0, 1031}) {
      // The locale has to be set before Prepare, so every pattern is built and evaluated anew
      // under each one.
      h_.locale = locale;
      h_.Prepare(r.text);
      TExpToken* root = h_.tree();
      EXPECT_EQ(root->FTokenType, r.kind) << r.text;
      EXPECT_EQ(root->FTokenOperator, r.op) << r.text;
      if (r.kind == etCOMPARE) {
        EXPECT_EQ(root->FPartialLength, r.partial) << r.text;
        EXPECT_EQ(ConstText(root->RightExpToken()), r.constant) << r.text;
      }
      for (const char* v : values) {
        Record rec{{"Name", std::string(v)}};
        std::string built = h_.Eval(rec);
        // The parsed tree still holds the original LIKE node, because the builder works on a copy.
        // Evaluating it gives the matcher's answer for the same record, against which the
        // rewritten tree is checked.
        std::string matcher = ValueText(h_.EvaluateTree(*h_.parsed(), rec));
        EXPECT_EQ(built, matcher) << r.text << " on '" << v << "' under " << locale;
      }
      // Null takes its own path through a comparison, so the rewrite must agree with the matcher
      // there too.
      EXPECT_EQ(h_.Eval({}), ValueText(h_.EvaluateTree(*h_.parsed(), {}))) << r.text << " on NULL";
    }
  }
}

TEST_F(ExprBuilderTest, WildcardsOnlyHoldForEveryRecordWithoutReadingIt) {
  // Needed for the two star patterns below, which would otherwise be compared as literal text.
  h_.no_partial_match = false;
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"Name LIKE '%'", "TRUE"},     {"Name LIKE '%%'", "TRUE"},
      {"Name NOT LIKE '%'", "FALSE"}, {"Name = '*'", "TRUE"},
      {"Name <> '**'", "FALSE"},
  };
  for (const auto& [text, expected] : cases) {
    h_.Prepare(text);
    // A pattern of wildcards alone does not become a prefix comparison of length 0. It gets a
    // binary form whose answer is the same for all records, null included, whereas 'Ab*' is FALSE
    // on null.
    EXPECT_EQ(h_.tree()->FTokenType, etBINARY) << text;
    // The counter is cleared after the build, so the zero expected below covers exactly the two
    // evaluations.
    h_.ResetReads();
    EXPECT_EQ(h_.Eval({}), expected) << text;
    EXPECT_EQ(h_.Eval({{"Name", std::string("x")}}), expected) << text;
    EXPECT_EQ(h_.reads("Name"), 0) << text;
  }
}

TEST_F(ExprBuilderTest, FoldingNeverChangesWhatAComparisonSees) {
  struct Case {
    const char* text;
    Record record;
    const char* expected;
  };
  // Most rows are chosen so that forcing the constant into the column's type would give the wrong
  // answer. Cutting 3.9 to 3 would make it equal A = 3; clamping 3000000000 gives 2147483647, the
  // very value stored; 70000 wraps to 4464 in 16 bits and -1 to 65535. For M, 0.00005 is half of
  // the smallest step, so rounding it up would break the row with Money{1} and rounding it down
  // the row with Money{0}.
  const std::vector<Case> cases = {
      {"A = 3.9", {{"A", 3}}, "FALSE"},
      {"A < 3.9", {{"A", 3}}, "TRUE"},
      {"A > 3.9", {{"A", 3}}, "FALSE"},
      {"A >= 3.9", {{"A", 4}}, "TRUE"},
      {"A = 3000000000", {{"A", 2147483647}}, "FALSE"},
      {"A < 3000000000", {{"A", 2147483647}}, "TRUE"},
      {"A > -3000000000", {{"A", -2147483647 - 1}}, "TRUE"},
      {"A IN (3.5, 4)", {{"A", 3}}, "FALSE"},
      {"A IN (3.5, 4)", {{"A", 4}}, "TRUE"},
      {"A BETWEEN 2.5 AND 3.5", {{"A", 3}}, "TRUE"},
      {"A BETWEEN 2.5 AND 3.5", {{"A", 2}}, "FALSE"},
      {"I2 = 70000", {{"I2", 4464}}, "FALSE"},
      {"W = -1", {{"W", 65535}}, "FALSE"},
      {"A = 3.0", {{"A", 3}}, "TRUE"},
      {"M = 0.1", {{"M", Money{1000}}}, "TRUE"},
      {"M = 1.0005", {{"M", Money{10005}}}, "TRUE"},
      {"M > 0.00005", {{"M", Money{1}}}, "TRUE"},
      {"M < 0.00005", {{"M", Money{0}}}, "TRUE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h_.Run(c.text, c.record), c.expected) << c.text;
  }
  // Exact conversions take the column's type; the others keep their own and
  // are marked for the optimiser.
  TExpTokenPtr tree;
  // 3.0 converts to an integer without loss, so the constant takes A's type and is not marked.
  h_.Prepare("A = 3.0");
  EXPECT_EQ(h_.tree()->RightExpToken()->FDataType, dtINTEGER);
  EXPECT_FALSE(h_.tree()->RightExpToken()->FInvalidValue);
  h_.Prepare("A = 3000000000");
  EXPECT_NE(h_.tree()->RightExpToken()->FDataType, dtINTEGER);
  // The value does not fit A's type, so the constant keeps its own type and FInvalidValue is set.
  // The comparison still gives the right answer, as the cases above show.
  EXPECT_TRUE(h_.tree()->RightExpToken()->FInvalidValue);
  h_.Prepare("M = 0.1");
  EXPECT_EQ(h_.tree()->RightExpToken()->FDataType, dtBCD);
}

// A boolean and a number compare as truth values: TRUE equals 7. Folding
// the constant into the number's type would turn that into 7 = 1.
TEST_F(ExprBuilderTest, BooleansAndNumbersCompareAsTruthValuesOnEitherSideFoldedOrNot) {
  struct Case {
    const char* text;
    Record record;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"I = TRUE", {{"I", 7}}, "TRUE"},        {"TRUE = I", {{"I", 7}}, "TRUE"},
      {"I = TRUE", {{"I", 0}}, "FALSE"},       {"I = FALSE", {{"I", 7}}, "FALSE"},
      {"FALSE = I", {{"I", 0}}, "TRUE"},       {"I <> TRUE", {{"I", 7}}, "FALSE"},
      {"TRUE <> I", {{"I", 7}}, "FALSE"},      {"K <> TRUE", {{"K", -1}}, "FALSE"},
      {"TRUE <> K", {{"K", -1}}, "FALSE"},     {"W = TRUE", {{"W", 2}}, "TRUE"},
      {"L = TRUE", {{"L", 5000000000}}, "TRUE"},
      {"I2 = TRUE", {{"I2", 256}}, "TRUE"},
      // A folded boolean sub-tree is a boolean constant too.
      {"I = (1 = 1)", {{"I", 7}}, "TRUE"},     {"(2 > 1) <> I", {{"I", 7}}, "FALSE"},
      {"7 = (1 = 1)", {}, "TRUE"},             {"(1 = 1) = 7", {}, "TRUE"},
      // Neither side constant.
      {"(B > 0) = I", {{"B", 1}, {"I", 7}}, "TRUE"},
      // A number constant against a boolean column.
      {"BO = 5", {{"BO", 1}}, "TRUE"},         {"5 = BO", {{"BO", 1}}, "TRUE"},
      {"BO = 5", {{"BO", 0}}, "FALSE"},        {"BO = 0", {{"BO", 0}}, "TRUE"},
      {"BO <> 0", {{"BO", 1}}, "TRUE"},
      // A bare integer filter and integer operands of NOT, AND and OR are
      // tested for non-zero.
      {"I", {{"I", 7}}, "TRUE"},               {"I", {{"I", -1}}, "TRUE"},
      {"I", {{"I", 0}}, "FALSE"},              {"I", {}, "FALSE"},
      {"K", {{"K", 2}}, "TRUE"},               {"L", {{"L", 4294967296}}, "TRUE"},
      {"NOT I", {{"I", 7}}, "FALSE"},          {"NOT I", {{"I", 0}}, "TRUE"},
      {"I AND W", {{"I", 7}, {"W", 2}}, "TRUE"},
      {"I AND W", {{"I", 7}, {"W", 0}}, "FALSE"},
      {"I OR K", {{"I", 0}, {"K", 3}}, "TRUE"},
      {"I OR K", {{"I", 0}, {"K", 0}}, "FALSE"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(h_.Run(c.text, c.record), c.expected) << c.text;
  }
}

TEST_F(ExprBuilderTest, CurrentFunctionsReadTheClockOncePerBuild) {
  h_.Prepare("TS < CURRENT_TIMESTAMP OR TS2 < CURRENT_TIMESTAMP OR D < CURRENT_DATE OR TM < CURRENT_TIME");
  // The chain is ((TS OR TS2) OR D) OR TM: collect the four folded constants.
  std::vector<const TExpToken*> constants;
  const TExpToken* n = h_.tree();
  // The loop walks down the left side of the OR chain. Each right child is a comparison whose
  // right operand is the folded constant, and inserting at the front restores the order of the
  // source text: TS, TS2, D, TM.
  while (n->FTokenOperator == eoOR) {
    constants.insert(constants.begin(), n->RightExpToken()->RightExpToken());
    n = n->LeftExpToken();
  }
  // The node left at the end is the first comparison itself, not an OR, so its constant lies one
  // level higher.
  constants.insert(constants.begin(), n->RightExpToken());
  // This must stop the test, since the fixed indexes below would otherwise run past the end.
  ASSERT_EQ(constants.size(), 4u);
  for (const TExpToken* c : constants) ASSERT_EQ(c->FTokenType, etCONST);
  double ts1, ts2;
  std::int32_t date, time;
  std::memcpy(&ts1, constants[0]->Value(), 8);
  std::memcpy(&ts2, constants[1]->Value(), 8);
  std::memcpy(&date, constants[2]->Value(), 4);
  std::memcpy(&time, constants[3]->Value(), 4);
  EXPECT_EQ(ts1, ts2);
  // Exact equality is intended: the timestamp equals the encoded date and time only if all of them
  // come from the same clock reading.
  EXPECT_EQ(ts1, EncodeTimeStampValue(date, time));

  // Evaluating again later keeps the value; a new build reads the clock anew.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  h_.Eval({});
  double again;
  // This has to happen before the next Prepare, because constants points into the tree which that
  // build replaces.
  std::memcpy(&again, constants[0]->Value(), 8);
  EXPECT_EQ(again, ts1);
  h_.Prepare("TS < CURRENT_TIMESTAMP");
  double rebuilt;
  std::memcpy(&rebuilt, h_.tree()->RightExpToken()->Value(), 8);
  // The sleep of 5 ms above lets the clock move on, so the new reading can be required to be
  // strictly later.
  EXPECT_GT(rebuilt, ts1);
}

TEST_F(ExprBuilderTest, RandInAnOperandIsDrawnOncePerBuild) {
  h_.Prepare("F < RAND()");
  // RAND() is folded like any operand without columns, so all records of one build are compared
  // with the same number, and evaluating them must leave the constant unchanged.
  ASSERT_EQ(h_.tree()->RightExpToken()->FTokenType, etCONST);
  std::string first = ConstText(h_.tree()->RightExpToken());
  for (int i = 0; i < 3; ++i) h_.Eval({{"F", 0.5}});
  EXPECT_EQ(ConstText(h_.tree()->RightExpToken()), first);
}

// Folding is done ahead of the records; a column-free sub-tree whose value is
// an error is kept and raises only for the records that reach it.
TEST_F(ExprBuilderTest, AFailingConstantBranchRaisesOnlyWhereItIsReached) {
  // SQRT(-1) needs no column but has no value, so the builder leaves it in the tree. A = 4 takes
  // the other branch and gives 2, while A = -1 reaches it and raises.
  h_.Prepare("IF(A > 0 THEN SQRT(A) ELSE SQRT(-1))");
  EXPECT_EQ(h_.Eval({{"A", 4}}), "2");
  auto error = CatchEngineError([&] { h_.Eval({{"A", -1}}); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, VEDRIX_SQLEXEC);
  // The same tree is used again after the error, which must not have left it in a state that
  // spoils later records.
  EXPECT_EQ(h_.Eval({{"A", 9}}), "3");
  // No branch shields the error in these texts, so evaluation raises for the record. Prepare
  // stands outside CatchEngineError: an error thrown during the build would fail the test.
  for (const char* text : {"A > SQRT(-1)", "-(POWER(0 TO -1))", "F = 1E308 * 10"}) {
    h_.Prepare(text);  // builds
    error = CatchEngineError([&] { h_.Eval({{"A", 1}, {"F", 1.0}}); });
    ASSERT_TRUE(error.has_value()) << text;
    EXPECT_EQ(error->code, VEDRIX_SQLEXEC) << text;
  }
  // The parts that can be folded still are.
  h_.Prepare("IF(A > 0 THEN 2 * 3 ELSE SQRT(-1))");
  // Argument 1 is the THEN branch. It folds to 6 although the ELSE branch beside it cannot.
  EXPECT_EQ(ConstText(h_.tree()->GetArgumentExpToken(1)), "6");
  EXPECT_EQ(h_.Eval({{"A", 1}}), "6");
}

TEST_F(ExprBuilderTest, CaseKeepsItsListsAndFoldsTheirItems) {
  h_.Prepare("CASE WHEN A = 1 THEN 'one' WHEN A = 2 THEN 'two' ELSE 'many' END");
  EXPECT_EQ(h_.Eval({{"A", 1}}), "one");
  EXPECT_EQ(h_.Eval({{"A", 2}}), "two");
  EXPECT_EQ(h_.Eval({{"A", 7}}), "many");
  // Without an ELSE, a record that meets no WHEN gets NULL.
  h_.Prepare("CASE WHEN A = 1 THEN 'one' END");
  EXPECT_EQ(h_.Eval({{"A", 2}}), "NULL");
}

TEST(IsPartialMatchPatternTest, PrefixAndWildcardOnlyPatterns) {
  struct Case {
    const char* pattern;
    char wildcard;
    char escape;
    bool expected;
  };
  // A pattern qualifies when its wildcards form one run at the end, with or without text before
  // it, so 'Ab**' and '***' pass while 'A*b*' does not. An escape of 0 means there is none. In
  // "50!%%" the escaped sign is text and the last one ends the pattern, but in "ab!%" the only one
  // is escaped.
  const std::vector<Case> cases = {
      {"", '*', 0, false},       {"Ab", '*', 0, false},       {"Ab*", '*', 0, true},
      {"Ab**", '*', 0, true},    {"a*", '*', 0, true},        {"A*b", '*', 0, false},
      {"A*b*", '*', 0, false},   {"*", '*', 0, true},         {"***", '*', 0, true},
      {"*b", '*', 0, false},     {"*b*", '*', 0, false},      {"50!%%", '%', '!', true},
      {"ab!%", '%', '!', false}, {"ab!%c%", '%', '!', true},  {"Ab%", '%', '!', true},
      {"Ab%%", '%', 0, true},    {"%%a%", '%', 0, false},     {"!%", '%', '!', true},
      {"%ab", '%', '%', false},  {"%", '%', '%', true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsPartialMatchPattern(c.pattern, c.wildcard, c.escape), c.expected)
        << "'" << c.pattern << "' escape " << (c.escape ? c.escape : '0');
  }
}

TEST(ConvertExpValueTest, ConversionTableWithClamping) {
  TDataEngineBase engine;
  // Copies the value's raw bytes in and out, so the C++ type passed must be the one that `from`
  // names: no conversion happens on the way. The result is put in a token so that ValueText can
  // print it with the right type and decimals.
  auto convert = [](TEngineDataType from, auto value, TEngineDataType to, std::uint8_t decimals,
                    bool& overflow) {
    std::uint8_t in[34] = {};
    std::uint8_t out[34] = {};
    std::memcpy(in, &value, sizeof value);
    overflow = false;
    bool ok = ConvertExpValue(from, in, to, decimals, out, overflow);
    TExpToken node;
    node.FDataType = to;
    node.FDataDecimals = decimals;
    std::memcpy(node.Value(), out, sizeof out);
    return ok ? ValueText(node) : std::string("no conversion");
  };
  // The field overflow does not hold the flag itself but whether the flag came out as expected, so
  // it must be true in each row.
  struct Case {
    std::string got;
    const char* expected;
    bool overflow;
  };
  bool o1, o2, o3, o4, o5, o6, o7, o8, o9, o10, o11, o12;
  // The flag can be tested in the same row because the items of a braced list are evaluated from
  // left to right, so convert has set it by then. Fractions are cut toward zero without counting
  // as overflow, and values out of range stop at the nearest limit: 40000 becomes 32767. A
  // smallint -1 to a word keeps its bits as 65535 with no overflow, while an integer -5 is clamped
  // to 0. The last row does not check the flag.
  const std::vector<Case> cases = {
      {convert(dtFLOAT, 3.9, dtINTEGER, 0, o1), "3", o1 == false},
      {convert(dtFLOAT, -3.9, dtINTEGER, 0, o2), "-3", o2 == false},
      {convert(dtLARGEINT, std::int64_t{3000000000}, dtINTEGER, 0, o3), "2147483647", o3 == true},
      {convert(dtWORD, std::uint16_t{40000}, dtSMALLINT, 0, o4), "32767", o4 == true},
      {convert(dtSMALLINT, std::int16_t{-1}, dtWORD, 0, o5), "65535", o5 == false},
      {convert(dtINTEGER, std::int32_t{-5}, dtWORD, 0, o6), "0", o6 == true},
      {convert(dtINTEGER, std::int32_t{3}, dtBCD, 4, o7), "3.0000", o7 == false},
      {convert(dtFLOAT, 1e30, dtLARGEINT, 0, o8), "9223372036854775807", o8 == true},
      {convert(dtDATE, std::int32_t{738946}, dtTIMESTAMP, 0, o9),
       "2024-03-01 00:00:00.000", o9 == false},
      {convert(dtTIMESTAMP, Stamp(2024, 3, 1, 12), dtDATE, 0, o10), "2024-03-01", o10 == false},
      {convert(dtINTEGER, std::int32_t{7}, dtBOOLEAN, 0, o11), "TRUE", o11 == false},
      {convert(dtSTRING, std::int32_t{0}, dtINTEGER, 0, o12), "no conversion", true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
    EXPECT_TRUE(cases[i].overflow) << "overflow flag of case " << i;
  }
  // Ties the bare day number in the date row above to the calendar day its expected text shows.
  EXPECT_EQ(Day(2024, 3, 1), 738946);
}

TEST(ExpTreePredicatesTest, PredicatesLookThroughTheirNodeKinds) {
  TDataEngineBase engine;
  TParseOptions sql{pmAllowAggregates, pmAllowExtPredicates};
  struct Case {
    const char* text;
    bool (*predicate)(const TExpToken*);
    bool expected;
  };
  // The predicates differ in how far they look down. The A in SUM(A) counts as a field, but not as
  // one outside an aggregate. A NOT is found below an AND, but not below a minus sign.
  const std::vector<Case> cases = {
      {"SUM(A) + 1", ExpTokenHasFieldOutsideAggregate, false},
      {"SUM(A) + B", ExpTokenHasFieldOutsideAggregate, true},
      {"SUM(A) + 1", ExpTokenHasField, true},
      {"1 + 2", ExpTokenHasField, false},
      {"A = 1 AND NOT B = 2", ExpTokenHasNot, true},
      {"A = 1 AND B = 2", ExpTokenHasNot, false},
      {"-(NOT A = 1)", ExpTokenHasNot, false},
      {"A = B", ExpTokenHasConstant, false},
      {"A IN (B, 1)", ExpTokenHasConstant, true},
      {"A = 1 OR TEXTSEARCH('x' IN Name)", ExpTokenHasTextSearch, true},
      {"A = 1", ExpTokenHasTextSearch, false},
      {"SUM(A) > 1", ExpTokenHasAggregate, true},
      {"UPPER(Name) = 'X'", ExpTokenHasAggregate, false},
  };
  for (const Case& c : cases) {
    // The trees are only parsed, not built, so nothing is folded and "1 + 2" is still an addition
    // when the predicate sees it.
    TExpTokenPtr tree = ParseText(c.text, sql);
    EXPECT_EQ(c.predicate(tree.get()), c.expected) << c.text;
  }
  EXPECT_FALSE(ExpTokenHasField(nullptr));
}

TEST(ExpTreeToolsTest, ReverseSwapAndAppend) {
  TDataEngineBase engine;
  TExpTokenPtr tree = ParseText("5 < A");
  // Exchanges the operands and turns the operator round, which keeps the meaning: 5 < A becomes A
  // > 5.
  ReverseCompareToken(*tree);
  EXPECT_EQ(ExpShape(tree.get()), "GT(A,5)");
  TExpTokenPtr ge = ParseText("A >= 1");
  // Mirroring is not negation: >= becomes <=, not <. Equality is its own mirror and stays as it
  // is.
  MirrorCompareOperator(*ge);
  EXPECT_EQ(ge->FTokenOperator, eoLE);
  TExpTokenPtr eq = ParseText("A = 1");
  MirrorCompareOperator(*eq);
  EXPECT_EQ(eq->FTokenOperator, eoEQ);

  ColumnTable columns = Columns();
  TExpTokenPtr product = ParseAndVerify("(A + B) * C", columns);
  TExpToken* b = product->LeftExpToken()->RightExpToken();
  TExpToken* c = product->RightExpToken();
  // The two nodes sit at different depths under different parents, and neither contains the other.
  // Both parents must end up with the other's operand: (A + B) * C becomes (A + C) * B.
  SwapExpTokenSubTrees(*b, *c);
  EXPECT_EQ(ExpShape(product.get()), "MUL(ADD(A,C),B)");

  TExpTokenPtr conditions;
  // Starting from an empty pointer, the first condition becomes the root as it is. The second is
  // joined to it by a new AND, with the earlier condition on the left.
  AppendAndCondition(conditions, ParseText("A = 1"));
  EXPECT_EQ(ExpShape(conditions.get()), "EQ(A,1)");
  AppendAndCondition(conditions, ParseText("B = 2"));
  EXPECT_EQ(ExpShape(conditions.get()), "AND(EQ(A,1),EQ(B,2))");
  // The AND is made by the helper and not by the parser, so the helper has to give it its boolean
  // type.
  EXPECT_EQ(conditions->FDataType, dtBOOLEAN);
}

}  // namespace
}  // namespace vedrix::testing
