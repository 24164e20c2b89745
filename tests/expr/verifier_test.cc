// Type checker: admitted and refused operand pairs with their exact messages,
// result types, subtypes, sizes and scales of operators, functions and CAST,
// date literals, the boolean rewrite, parent links, and deep trees.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/lib/text/collation.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/expr/tree_text.h"
#include "engine/expr/verifier.h"
#include "platform/canonical_text.h"
#include "tests/expr/tree_helper.h"

namespace vedrix {
namespace {

using testing::CatchEngineError;
using testing::ColumnTable;
using testing::ExpShape;
using testing::ParseAndVerify;

const TParseOptions kSql{pmAllowAggregates, pmAllowExtPredicates, pmAllowParameters,
                         pmAllowTableQualifier};

const ColumnTable kColumns = {
    {"A", {dtBOOLEAN, stNONE, 2}},       {"B", {dtBOOLEAN, stNONE, 2}},
    {"I", {dtINTEGER, stNONE, 4}},       {"I2", {dtINTEGER, stNONE, 4}},
    {"AI", {dtINTEGER, stAUTOINC, 4}},   {"S1", {dtSMALLINT, stNONE, 2}},
    {"S2", {dtSMALLINT, stNONE, 2}},     {"W", {dtWORD, stNONE, 2}},
    {"L", {dtLARGEINT, stNONE, 8}},      {"F", {dtFLOAT, stNONE, 8}},
    {"M", {dtFLOAT, stMONEY, 8}},        {"N2", {dtBCD, stNONE, 34, 2}},
    {"N4", {dtBCD, stNONE, 34, 4}},      {"Str10", {dtSTRING, stNONE, 11}},
    {"Str20", {dtSTRING, stNONE, 21}},   {"Fix10", {dtSTRING, stFIXED, 11}},
    {"Fix20", {dtSTRING, stFIXED, 21}},  {"G", {dtSTRING, stGUID, 39}},
    {"D", {dtDATE, stNONE, 4}},          {"T", {dtTIME, stNONE, 4}},
    {"TS", {dtTIMESTAMP, stNONE, 8}},    {"Memo", {dtBLOB, stMEMO, 8}},
    {"Blob", {dtBLOB, stNONE, 8}},       {"Pic", {dtBLOB, stGRAPHIC, 8}},
    {"By", {dtBYTES, stNONE, 4}},        {"VB", {dtVARBYTES, stNONE, 4}},
};

class ExprVerifierTest : public ::testing::Test {
 protected:
  TExpTokenPtr Verify(const std::string& text, bool transform = false,
                      TParseOptions options = kSql) {
    return ParseAndVerify(text, kColumns, options, transform);
  }
  TDataEngineBase engine_;
};

const char kLessLeftList[] =
    "NULL, FixedChar, GUID, String, Bytes, VarBytes, SmallInt, Word, AutoInc, Integer, LargeInt, "
    "Currency, Float, BCD, Date, Time, Timestamp, Memo, or BLOB expression";
const char kNumericList[] =
    "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression";
const char kIntegerList[] = "NULL, SmallInt, Word, AutoInc, Integer, or LargeInt expression";
const char kDateTimeList[] = "NULL, Date, Time, or Timestamp expression";

TEST_F(ExprVerifierTest, BooleanOperandsOfNotAndOrBecomeComparisonsWithTrue) {
  struct Case {
    const char* text;
    const char* shape;
  };
  const Case cases[] = {
      {"A", "EQ(A,TRUE)"},
      {"NOT A", "NOT(EQ(A,TRUE))"},
      {"A AND B", "AND(EQ(A,TRUE),EQ(B,TRUE))"},
      {"A = B", "EQ(A,B)"},
      {"1", "EQ(1,TRUE)"},
      {"I OR NOT S1", "OR(EQ(I,TRUE),NOT(EQ(S1,TRUE)))"},
      {"A AND I > 1", "AND(EQ(A,TRUE),GT(I,1))"},
      {"CAST(Str10 AS BOOLEAN)", "EQ(CAST(Str10),TRUE)"},
      {"IF(A, B, FALSE)", "EQ(IF(A,B,FALSE),TRUE)"},
      {"TEXTSEARCH('x' IN Str10) AND A", "AND(EQ(TEXTSEARCH('x',Str10),TRUE),EQ(A,TRUE))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr tree = Verify(c.text, true);
    EXPECT_EQ(ExpShape(tree.get()), c.shape);
    EXPECT_EQ(tree->FDataType, dtBOOLEAN);
  }
  TExpTokenPtr rewritten = Verify("A", true);
  EXPECT_EQ(rewritten->FTokenLiteral, "=");
  EXPECT_EQ(rewritten->DataSize(), 2);
  EXPECT_EQ(rewritten->RightExpToken()->FTokenLiteral, "TRUE");
  EXPECT_EQ(rewritten->RightExpToken()->Value()[0], 1);
  EXPECT_EQ(ExpTokenToText(rewritten.get()), "A = TRUE");

  // Without the rewrite an integer is no boolean operand.
  auto error = CatchEngineError([&] { Verify("I AND A"); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Expected NULL, Boolean expression but instead found I in filter expression");
  EXPECT_EQ(error->code, VEDRIX_INVALIDFILTER);
}

TEST_F(ExprVerifierTest, EveryNodeNamesItsParentAfterTheCheck) {
  TExpTokenPtr tree = Verify("A AND CAST(I + 1 AS BOOLEAN) OR Str10 IN ('a', 'b')", true);
  std::vector<TExpToken*> stack{tree.get()};
  EXPECT_EQ(tree->FUpperExpToken, nullptr);
  int visited = 0;
  while (!stack.empty()) {
    TExpToken* n = stack.back();
    stack.pop_back();
    ++visited;
    auto check = [&](TExpToken* c) {
      if (c == nullptr) return;
      EXPECT_EQ(c->FUpperExpToken, n) << ExpShape(c);
      stack.push_back(c);
    };
    check(n->LeftExpToken());
    check(n->RightExpToken());
    for (std::size_t i = 0; i < n->ArgumentCount(); ++i) check(n->GetArgumentExpToken(i));
  }
  EXPECT_EQ(visited, 15);
}

TEST_F(ExprVerifierTest, StringConstantsComparedWithDatesBecomeDates) {
  TExpTokenPtr tree = Verify("D = '2024-02-29'");
  TExpToken* constant = tree->RightExpToken();
  EXPECT_EQ(constant->FDataType, dtDATE);
  EXPECT_EQ(constant->DataSize(), 4);
  std::int32_t day = 0;
  std::memcpy(&day, constant->Value(), 4);
  EXPECT_EQ(day, CanonicalToDate("2024-02-29"));

  TExpTokenPtr reversed = Verify("'10:30' < T");
  EXPECT_EQ(reversed->LeftExpToken()->FDataType, dtTIME);
  TExpTokenPtr between = Verify("TS BETWEEN '2024-01-01' AND '2024-12-31 10:00'");
  EXPECT_EQ(between->GetArgumentExpToken(1)->FDataType, dtTIMESTAMP);
  EXPECT_EQ(between->GetArgumentExpToken(2)->FDataType, dtTIMESTAMP);
  double stamp = 0;
  std::memcpy(&stamp, between->GetArgumentExpToken(2)->Value(), 8);
  EXPECT_EQ(stamp, CanonicalToDateTime("2024-12-31 10:00"));
  TExpTokenPtr list = Verify("D IN ('2024-01-01', '2024-01-02')");
  EXPECT_EQ(list->GetArgumentExpToken(2)->FDataType, dtDATE);

  for (const char* text : {"D = '2024-02-30'", "D = ''"}) {
    SCOPED_TRACE(text);
    auto error = CatchEngineError([&] { Verify(text); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, std::string("Expected ") + kDateTimeList + " but instead found " +
                                  (text + 4) + " in filter expression");
    EXPECT_EQ(error->column, 5);
  }
}

struct ResultCase {
  const char* text;
  TEngineDataType type;
  TEngineSubType sub_type;
  std::int32_t size;
  std::uint8_t scale;
};

void ExpectResults(const std::vector<ResultCase>& cases,
                   const std::function<TExpTokenPtr(const char*)>& verify) {
  for (const ResultCase& c : cases) {
    SCOPED_TRACE(c.text);
    TExpTokenPtr tree = verify(c.text);
    EXPECT_EQ(tree->FDataType, c.type);
    EXPECT_EQ(tree->FSubType, c.sub_type);
    EXPECT_EQ(tree->DataSize(), c.size);
    EXPECT_EQ(tree->FDataDecimals, c.scale);
  }
}

TEST_F(ExprVerifierTest, OperatorResultTypesSizesAndScales) {
  ExpectResults(
      {
          {"S1 + S2", dtINTEGER, stNONE, 4, 0},    {"W * S1", dtINTEGER, stNONE, 4, 0},
          {"I / I2", dtFLOAT, stNONE, 8, 0},       {"N2 / N4", dtBCD, stNONE, 34, 4},
          {"N2 + I", dtBCD, stNONE, 34, 2},        {"I + L", dtLARGEINT, stNONE, 8, 0},
          {"I * F", dtFLOAT, stNONE, 8, 0},        {"M * I", dtFLOAT, stMONEY, 8, 0},
          {"I MOD L", dtLARGEINT, stNONE, 8, 0},   {"I MOD S1", dtINTEGER, stNONE, 4, 0},
          {"Str10 + Str20", dtSTRING, stNONE, 31, 0}, {"Fix10 || Fix20", dtSTRING, stNONE, 31, 0},
          {"Str10 + Memo", dtBLOB, stMEMO, 18, 0}, {"D - 1", dtDATE, stNONE, 4, 0},
          {"1 + D", dtDATE, stNONE, 4, 0},         {"D - D", dtINTEGER, stNONE, 4, 0},
          {"TS - D", dtFLOAT, stNONE, 8, 0},       {"TS - TS", dtFLOAT, stNONE, 8, 0},
          {"TS - 1", dtTIMESTAMP, stNONE, 8, 0},   {"T - T", dtINTEGER, stNONE, 4, 0},
          {"T + 1", dtTIME, stNONE, 4, 0},         {"-S1", dtSMALLINT, stNONE, 2, 0},
          {"-M", dtFLOAT, stMONEY, 8, 0},          {"I = 1", dtBOOLEAN, stNONE, 2, 0},
          {"NOT A", dtBOOLEAN, stNONE, 2, 0},      {"I IN (1, 2)", dtBOOLEAN, stNONE, 2, 0},
          {"NULL + 1", dtUNKNOWN, stNONE, 0, 0},
      },
      [this](const char* text) { return Verify(text); });
}

struct RefusedCase {
  const char* text;
  const char* list;   // expected type list, or nullptr for a full message
  const char* found;  // the offending node's literal
  int column;
};

TEST_F(ExprVerifierTest, RefusedOperandsNameTheAdmittedTypes) {
  const RefusedCase cases[] = {
      {"D + 1.5", kIntegerList, "1.5", 5},
      {"A < I", kLessLeftList, "A", 1},
      {"Blob = 'x'", "NULL expression", "'x'", 8},
      {"Pic = Pic", "NULL expression", "Pic", 7},
      {"Pic < 'x'", kLessLeftList, "Pic", 1},
      {"Str10 = 1", "NULL, FixedChar, GUID, String, Memo, or BLOB expression", "1", 9},
      {"I = 'x'", "NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression",
       "'x'", 5},
      {"NOT I", "NULL, Boolean expression", "I", 5},
      {"-Str10", kNumericList, "Str10", 2},
      {"I MOD F", kIntegerList, "F", 7},
      {"By = 'x'", "NULL, Bytes, or VarBytes expression", "'x'", 6},
      {"Str10 LIKE 5", "NULL, Memo expression", "5", 12},
      {"I IN (1, 'x')", "NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD expression",
       "'x'", 10},
      {"D - T", "NULL, SmallInt, Word, AutoInc, Integer, LargeInt, or Date expression", "T", 5},
      {"A > B", kLessLeftList, "A", 1},
      {"Str10 * 2", kNumericList, "Str10", 1},
      {"G + D", "NULL, FixedChar, GUID, String, Memo, or BLOB expression", "D", 5},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto error = CatchEngineError([&] { Verify(c.text); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message,
              std::string("Expected ") + c.list + " but instead found " + c.found + " in filter expression");
    EXPECT_EQ(error->line, 1);
    EXPECT_EQ(error->column, c.column);
  }
  // Admitted pairs.
  for (const char* text : {"A = I", "A = 1", "I = A", "By < 'x'", "VB = By", "Memo LIKE 'a%'",
                           "I BETWEEN 1 AND 2.5", "Str10 = Memo", "Memo = Str10", "Fix10 < G",
                           "AI + 1 > N2", "M <> I", "I = NULL", "NULL = I", "D = TS", "T <= T"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(CatchEngineError([&] { Verify(text); }).has_value());
  }
  // Without unknown types a NULL operand must be typed too.
  TExpTokenPtr tree = testing::ParseText("I = NULL", kSql);
  TExpressionVerifier strict;
  strict.FErrorContext = "SQL statement";
  strict.SetFieldCallback(const_cast<ColumnTable*>(&kColumns),
                          [](void* data, TExpToken* f) {
                            auto& columns = *static_cast<ColumnTable*>(data);
                            auto it = columns.find(f->FFieldName);
                            if (it == columns.end()) return false;
                            f->FDataType = it->second.type;
                            return true;
                          });
  auto error = CatchEngineError([&] { strict.VerifyExpression(tree.get(), false, false); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message,
            "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or "
            "BCD expression but instead found NULL in SQL statement");
}

TEST_F(ExprVerifierTest, NodeKindErrorsForColumnsAndConstants) {
  auto unknown = CatchEngineError([&] { Verify("Nope = 1"); });
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->message, "Expected column name but instead found Nope in filter expression");
  EXPECT_EQ(unknown->column, 1);
  auto search = CatchEngineError([&] { Verify("TEXTSEARCH('x', 'y')"); });
  ASSERT_TRUE(search);
  EXPECT_EQ(search->message, "Expected column name but instead found 'y' in filter expression");
  auto table = CatchEngineError([&] { Verify("LASTAUTOINC(Str10) > 1"); });
  ASSERT_TRUE(table);
  EXPECT_EQ(table->message, "Expected constant value but instead found Str10 in filter expression");

  TExpressionVerifier verifier;
  verifier.FErrorContext = "SQL statement";
  TExpToken function;
  function.FTokenType = etFUNC;
  function.FTokenLiteral = "UPPER";
  auto either = CatchEngineError([&] { verifier.CheckFieldConstantTokenType(&function); });
  ASSERT_TRUE(either);
  EXPECT_EQ(either->message, "Expected column name, or constant value but instead found UPPER in SQL statement");
}

TEST_F(ExprVerifierTest, FunctionResultTypesSizesAndScales) {
  ExpectResults(
      {
          {"UPPER(Str10)", dtSTRING, stNONE, 11, 0},
          {"LOWER(Memo)", dtBLOB, stMEMO, 8, 0},
          {"SUBSTRING(Fix20, 2, 3)", dtSTRING, stFIXED, 21, 0},
          {"REPLACE('a', 'b', Str20)", dtSTRING, stNONE, 21, 0},
          {"POS('a', Str10)", dtINTEGER, stNONE, 4, 0},
          {"OCCURS('a', Str10)", dtINTEGER, stNONE, 4, 0},
          {"TRIM(LEADING 'x' FROM Str20)", dtSTRING, stNONE, 21, 0},
          {"ALLTRIM(Str10)", dtSTRING, stNONE, 11, 0},
          {"LENGTH(Str10)", dtINTEGER, stNONE, 4, 0},
          {"LEFT(Str20, 5)", dtSTRING, stNONE, 21, 0},
          {"REPEAT(Str10, 3)", dtSTRING, stNONE, 31, 0},
          {"REPEAT(Str10, I)", dtSTRING, stNONE, 11, 0},
          {"CONCAT(Str10, Str20)", dtSTRING, stNONE, 31, 0},
          {"CONCAT(Str10, Memo)", dtBLOB, stMEMO, 18, 0},
          {"EXTRACT(HOUR FROM '10:30')", dtINTEGER, stNONE, 4, 0},
          {"EXTRACT(YEAR FROM D)", dtINTEGER, stNONE, 4, 0},
          {"HOURSFROMMSECS(L)", dtINTEGER, stNONE, 4, 0},
          {"ABS(M)", dtFLOAT, stMONEY, 8, 0},
          {"ROUND(N2, 1)", dtBCD, stNONE, 34, 2},
          {"TRUNCATE(I)", dtINTEGER, stNONE, 4, 0},
          {"MOD(I, L)", dtLARGEINT, stNONE, 8, 0},
          {"MOD(I, S1)", dtINTEGER, stNONE, 4, 0},
          {"SQRT(I)", dtFLOAT, stNONE, 8, 0},
          {"ATAN2(I, F)", dtFLOAT, stNONE, 8, 0},
          {"POWER(N2, 2)", dtFLOAT, stNONE, 8, 0},
          {"CEILING(F)", dtLARGEINT, stNONE, 8, 0},
          {"FLOOR(N2)", dtLARGEINT, stNONE, 8, 0},
          {"PI", dtFLOAT, stNONE, 8, 0},
          {"RAND(5)", dtFLOAT, stNONE, 8, 0},
          {"SIGN(F)", dtINTEGER, stNONE, 4, 0},
          {"IF(A, Str10, Str20)", dtSTRING, stNONE, 21, 0},
          {"IFNULL(I, L, 1)", dtLARGEINT, stNONE, 8, 0},
          {"IF(A, N2, N4)", dtBCD, stNONE, 34, 4},
          {"COALESCE(NULL, Str10)", dtSTRING, stNONE, 11, 0},
          {"COALESCE(NULL, D, '2024-01-01')", dtDATE, stNONE, 4, 0},
          {"NULLIF(I, 0)", dtINTEGER, stNONE, 4, 0},
          // Results whose types hold different values.
          {"IF(A, S1, W)", dtINTEGER, stNONE, 4, 0},
          {"COALESCE(W, S1)", dtINTEGER, stNONE, 4, 0},
          {"IF(A, L, F)", dtFLOAT, stNONE, 8, 0},
          {"CASE WHEN A THEN L ELSE M END", dtFLOAT, stMONEY, 8, 0},
          {"IF(A, N2, F)", dtFLOAT, stNONE, 8, 0},
          {"COALESCE(N4, I, 1.5)", dtFLOAT, stNONE, 8, 0},
          // A memo among the results makes a memo, whatever the sizes.
          {"NULLIF(Memo, Str20)", dtBLOB, stMEMO, 8, 0},
          // NULLIF gives its first value or NULL: the first value's type
          // and size, whatever the second (a NULL literal first has none).
          {"NULLIF('zzzzzzzzzz', Memo)", dtSTRING, stNONE, 11, 0},
          {"NULLIF(Str10, Memo)", dtSTRING, stNONE, 11, 0},
          {"NULLIF(Str10, Str20)", dtSTRING, stNONE, 11, 0},
          {"NULLIF(I, 2.5)", dtINTEGER, stNONE, 4, 0},
          {"NULLIF(W, S1)", dtWORD, stNONE, 2, 0},
          {"NULLIF(NULL, L)", dtLARGEINT, stNONE, 8, 0},
          {"COALESCE(Str20, Memo)", dtBLOB, stMEMO, 8, 0},
          {"IF(A, 'a longer constant', Memo)", dtBLOB, stMEMO, 8, 0},
          {"IFNULL(I, Memo, Str10)", dtBLOB, stMEMO, 8, 0},
          {"CASE WHEN A THEN Str20 ELSE Memo END", dtBLOB, stMEMO, 8, 0},
          {"CASE WHEN A THEN Str10 ELSE Str20 END", dtSTRING, stNONE, 21, 0},
          {"CASE I WHEN 1 THEN 'x' END", dtSTRING, stNONE, 2, 0},
          {"TEXTSEARCH('x' IN Str10)", dtBOOLEAN, stNONE, 2, 0},
          {"TEXTOCCURS('x' IN Str10)", dtINTEGER, stNONE, 4, 0},
          {"LASTAUTOINC('Orders')", dtINTEGER, stNONE, 4, 0},
          {"CURRENT_TIMESTAMP", dtTIMESTAMP, stNONE, 8, 0},
          {"CURRENT_GUID", dtSTRING, stNONE, 39, 0},
          {"SUM(S1)", dtINTEGER, stNONE, 4, 0},
          {"SUM(I)", dtLARGEINT, stNONE, 8, 0},
          {"RUNSUM(NULL)", dtFLOAT, stNONE, 8, 0},
          {"SUM(N2)", dtBCD, stNONE, 34, 2},
          {"AVG(W)", dtINTEGER, stNONE, 4, 0},
          {"AVG(D)", dtDATE, stNONE, 4, 0},
          {"MIN(AI)", dtINTEGER, stNONE, 4, 0},
          {"MAX(Str20)", dtSTRING, stNONE, 21, 0},
          {"MAX(NULL)", dtFLOAT, stNONE, 8, 0},
          {"COUNT(*)", dtINTEGER, stNONE, 4, 0},
          {"STDDEV(I)", dtFLOAT, stNONE, 8, 0},
      },
      [this](const char* text) { return Verify(text); });

  TExpTokenPtr extract = Verify("EXTRACT(HOUR FROM '10:30')");
  EXPECT_EQ(extract->GetArgumentExpToken(0)->FDataType, dtTIME);
  TExpTokenPtr extract_date = Verify("EXTRACT(YEAR FROM '2024-01-02')");
  EXPECT_EQ(extract_date->GetArgumentExpToken(0)->FDataType, dtDATE);
  TExpTokenPtr extract_stamp = Verify("EXTRACT(YEAR FROM '2024-01-02 10:00')");
  EXPECT_EQ(extract_stamp->GetArgumentExpToken(0)->FDataType, dtTIMESTAMP);
  TExpTokenPtr list = Verify("LIST(Str10, ';')");
  EXPECT_EQ(list->FDataType, dtBLOB);
  EXPECT_EQ(list->FSubType, stMEMO);
  TExpTokenPtr nullif = Verify("NULLIF(I, 0)");
  ASSERT_EQ(nullif->ArgumentCount(), 3u);
  EXPECT_EQ(nullif->GetArgumentExpToken(2)->FDataType, dtBOOLEAN);
  EXPECT_EQ(nullif->GetArgumentExpToken(2)->FUpperExpToken, nullif.get());
}

TEST_F(ExprVerifierTest, FunctionArgumentsAreChecked) {
  struct FunctionRefusal {
    const char* text;
    std::string message;
    int column;
  };
  const FunctionRefusal cases[] = {
      {"EXTRACT(DAY FROM 'x')",
       "Expected NULL, Date, Time, or Timestamp expression but instead found 'x' in filter expression", 18},
      {"EXTRACT(DAY FROM I)",
       "Expected NULL, Date, Time, or Timestamp expression but instead found I in filter expression", 18},
      {"COALESCE(NULL, NULL)",
       "At least one of the COALESCE expression arguments must be a non-NULL value in filter expression", 10},
      {"IF(A, NULL, NULL)",
       "At least one of the IF expression arguments must be a non-NULL value in filter expression", 7},
      {"CASE WHEN A THEN NULL END",
       "At least one of the CASE..THEN expression arguments must be a non-NULL value in filter expression",
       18},
      {"COALESCE(I, 'x')",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, LargeInt, Currency, Float, or BCD "
       "expression but instead found 'x' in filter expression",
       13},
      {"CASE WHEN Str10 THEN 1 END",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead "
       "found Str10 in filter expression",
       11},
      {"IF(Str10, 1, 2)",
       "Expected NULL, Boolean, SmallInt, Word, AutoInc, Integer, or LargeInt expression but instead "
       "found Str10 in filter expression",
       4},
      {"SUM(Str10)", std::string("Expected ") + kNumericList + " but instead found Str10 in filter expression", 5},
      {"UPPER(I)", "Expected NULL, Memo expression but instead found I in filter expression", 7},
      {"LEFT(Str10, 'x')", std::string("Expected ") + kIntegerList + " but instead found 'x' in filter expression",
       13},
      {"REPEAT(Str10, 2000000)",
       "Count argument must not make the result exceed 1048576 bytes in filter expression", 15},
  };
  for (const FunctionRefusal& c : cases) {
    SCOPED_TRACE(c.text);
    auto error = CatchEngineError([&] { Verify(c.text); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->column, c.column);
  }
}

TEST_F(ExprVerifierTest, CastSizesScalesAndOperandRules) {
  ExpectResults(
      {
          {"CAST(I AS CHAR(512))", dtSTRING, stFIXED, 513, 0},
          {"CAST(I AS VARCHAR(20))", dtSTRING, stNONE, 21, 0},
          {"CAST(Str10 AS GUID)", dtSTRING, stGUID, 39, 0},
          {"CAST(F AS DECIMAL(10, 2))", dtBCD, stNONE, 34, 2},
          {"CAST(F AS DECIMAL)", dtBCD, stNONE, 34, 0},
          {"CAST(I AS FLOAT(5, 2))", dtFLOAT, stNONE, 8, 0},
          {"CAST(NULL AS DATE)", dtDATE, stNONE, 4, 0},
          {"CAST(Str10 AS TIMESTAMP)", dtTIMESTAMP, stNONE, 8, 0},
          {"CAST(I AS BYTES(4))", dtBYTES, stNONE, 4, 0},
          {"CAST(Memo AS BLOB)", dtBLOB, stNONE, 8, 0},
          {"CAST(D AS VARCHAR(10))", dtSTRING, stNONE, 11, 0},
          {"CAST(I AS MONEY)", dtFLOAT, stMONEY, 8, 0},
          {"CAST(I AS SMALLINT)", dtSMALLINT, stNONE, 2, 0},
          // A wide string's length counts two bytes per character.
          {"CAST(NULL AS WIDECHAR(256))", dtSTRING, stWIDE, 257, 0},
      },
      [this](const char* text) { return Verify(text); });
  EXPECT_EQ(ExpTokenToText(Verify("CAST(I AS CHAR(512))").get()), "CAST(I,CHAR(512))");
  EXPECT_EQ(ExpTokenToText(Verify("CAST(F AS DECIMAL(10,2))").get()), "CAST(F,DECIMAL(0,2))");

  const char kLength[] =
      "Length argument must be greater than 0 and less than or equal to 512 in filter expression";
  struct CastRefusal {
    const char* text;
    std::string message;
    int column;
  };
  const CastRefusal cases[] = {
      {"CAST(I AS CHAR(0))", kLength, 1},
      {"CAST(I AS CHAR(513))", kLength, 1},
      {"CAST(I AS BYTES(600))", kLength, 1},
      {"CAST(NULL AS WIDECHAR(257))", kLength, 1},
      // Far beyond any bound, without overflowing the byte count (UBSan).
      {"CAST(NULL AS WIDECHAR(5000000000000000000))", kLength, 1},
      {"CAST(NULL AS CHAR(9223372036854775807))", kLength, 1},
      // The cast rules admit no wide-string target: the value conversion
      // produces 8-bit text only.
      {"CAST(Str10 AS WIDECHAR(10))",
       "Expected NULL, FixedChar, GUID, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, "
       "Integer, LargeInt, Currency, Float, BCD, Date, Time, Timestamp, Memo, Graphic, or BLOB "
       "expression but instead found CAST in filter expression",
       1},
      {"CAST(F AS DECIMAL(10,5))",
       "Scale argument must be an integer less than or equal to 4 but greater than or equal to 0 in "
       "filter expression",
       22},
      {"CAST(D AS INTEGER)",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Boolean, SmallInt, Word, AutoInc, Integer, "
       "LargeInt, Currency, Float, or BCD expression but instead found D in filter expression",
       6},
      {"CAST(I AS DATE)",
       "Expected NULL, FixedChar, String, Bytes, VarBytes, Date, or Timestamp expression but instead "
       "found I in filter expression",
       6},
      {"CAST(I AS CHAR(Str10))",
       std::string("Expected ") + kIntegerList + " but instead found Str10 in filter expression", 16},
  };
  for (const CastRefusal& c : cases) {
    SCOPED_TRACE(c.text);
    auto error = CatchEngineError([&] { Verify(c.text); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->column, c.column);
  }
}

class DeclaredFunctions : public TFunctionDefinitionSource {
 public:
  DeclaredFunctions() {
    distance.Name = "Distance";
    distance.ResultDataType = dtFLOAT;
    distance.ParamCount = 2;
    distance.ParamDataTypes[0] = dtINTEGER;
    distance.ParamDataTypes[1] = dtSTRING;
  }
  const TFunctionDefinition* GetFunctionDefinitionByName(const std::string& name) const override {
    return registered && SameNames(name, distance.Name) ? &distance : nullptr;
  }
  TFunctionDefinition distance;
  bool registered = true;
};

TEST_F(ExprVerifierTest, CustomFunctionArgumentsMeetTheirDeclaredTypes) {
  DeclaredFunctions functions;
  TExpTokenPtr ok = ParseAndVerify("Distance(S1, Str10) > 1.5", kColumns, kSql, false, &functions);
  EXPECT_EQ(ok->LeftExpToken()->FDataType, dtFLOAT);
  EXPECT_EQ(ok->LeftExpToken()->DataSize(), 8);
  auto error = CatchEngineError([&] { ParseAndVerify("Distance(I, I) > 1", kColumns, kSql, false, &functions); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message,
            "Expected NULL, FixedChar, GUID, String, Memo, or BLOB expression but instead found I in "
            "filter expression");
  EXPECT_EQ(error->column, 13);

  // A definition removed after parsing leaves the call unchecked.
  TExpTokenPtr tree = testing::ParseText("Distance(I, I) > 1", kSql, false, &functions);
  functions.registered = false;
  TExpressionVerifier verifier;
  verifier.FFunctionDefinitions = &functions;
  EXPECT_FALSE(CatchEngineError([&] { verifier.VerifyExpression(tree.get(), false, true); }).has_value());
}

class ExtraTables : public TExpressionSourceTableHost {
 public:
  TExpContextObject* AddExtraSourceTable(const std::string& table_name) override {
    names.push_back(table_name);
    return &table;
  }
  std::vector<std::string> names;
  TExpContextObject table;
};

TEST_F(ExprVerifierTest, LastAutoIncGetsASourceTableOfTheQuery) {
  ExtraTables tables;
  TExpTokenPtr tree = testing::ParseText("LASTAUTOINC('data\\Orders.dat')", kSql);
  TExpressionVerifier verifier;
  verifier.FSourceTableHost = &tables;
  verifier.VerifyExpression(tree.get(), false, true);
  ASSERT_EQ(tables.names.size(), 1u);
  EXPECT_EQ(tables.names[0], "data\\Orders.dat");
  EXPECT_EQ(tree->FDataSource, &tables.table);
}

TEST_F(ExprVerifierTest, TenThousandTermFilterIsCheckedWithoutRecursion) {
  std::string chain = "I = 0";
  for (int i = 1; i < 10000; ++i) chain += " OR I = " + std::to_string(i);
  TExpTokenPtr tree = ParseAndVerify(chain, kColumns, kFilterParseOptions, true);
  EXPECT_EQ(tree->FDataType, dtBOOLEAN);
  EXPECT_EQ(tree->LeftExpToken()->FUpperExpToken, tree.get());
  std::string bools = "A";
  for (int i = 1; i < 10000; ++i) bools += " AND A";
  TExpTokenPtr rewritten = ParseAndVerify(bools, kColumns, kFilterParseOptions, true);
  EXPECT_EQ(rewritten->RightExpToken()->FTokenOperator, eoEQ);
}

}  // namespace
}  // namespace vedrix

namespace vedrix {
namespace {

// Texts assembled at random from the language's words: every one either
// parses and checks, or fails with an engine error; nothing else escapes and
// nothing reads out of bounds (AddressSanitizer).
TEST_F(ExprVerifierTest, RandomTextsFailOnlyWithEngineErrors) {
  static const char* const kWords[] = {
      "A", "I", "Str10", "D", "TS", "Memo", "By", "N2", "1", "2.5", "'x'", "'2024-01-01'", "''",
      "#65", "NULL", "TRUE", "(", ")", ",", "=", "<", ">", "+", "-", "*", "/", "|", "AND", "OR",
      "NOT", "IN", "LIKE", "BETWEEN", "IS", "MOD", "CASE", "WHEN", "THEN", "ELSE", "END",
      "SUBSTRING", "FROM", "FOR", "CAST", "AS", "CHAR", "TRIM", "BOTH", "EXTRACT", "YEAR", "IF",
      "COALESCE", "NULLIF", "SUM", "COUNT", "*", "?", ".", "[x]", "\"y\"", "/*", "*/", "--", "\n",
      "ESCAPE", "REPEAT", "LEFT", "ROUND", "TO", "INTEGER", "DECIMAL", "RAND", "PI",
  };
  std::uint32_t state = 12345;
  auto next = [&state]() {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  int parsed = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    int words = 1 + static_cast<int>(next() % 12);
    for (int w = 0; w < words; ++w) {
      text += kWords[next() % (sizeof(kWords) / sizeof(kWords[0]))];
      text += ' ';
    }
    try {
      TExpTokenPtr tree = ParseAndVerify(text, kColumns, kSql, true);
      ++parsed;
      ExpTokenToText(tree.get());
    } catch (const EVEDRIXEngineError& e) {
      ASSERT_TRUE(e.ErrorCode() == VEDRIX_INVALIDFILTER) << text;
      ASSERT_FALSE(e.ErrorMessage().empty()) << text;
    } catch (const std::exception& e) {
      FAIL() << text << ": " << e.what();
    }
  }
  EXPECT_GT(parsed, 0);
}

}  // namespace
}  // namespace vedrix
