// Conditional functions, CAST and the full-text and table functions end to
// end, the laziness of the conditional branches seen through the field
// callback's read counts, and a check that evaluating the functions
// allocates nothing per record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/format_settings.h"
#include "tests/expr/builtins_fixture.h"

// Every allocation of the process is counted (the benchmarks' counter); the
// test compares the count before and after the evaluations it checks.
#include "bench/allocation_counter.h"

namespace vedrix {
namespace {

using builtins_testing::Case;
using builtins_testing::ExprBuiltinsTest;
using builtins_testing::FakeCursor;
using builtins_testing::Render;
using testing::CatchEngineError;

// ---- Conditional functions and CAST ----------------------------------------------

TEST_F(ExprBuiltinsTest, ConditionalFunctions) {
  ExpectCases({
      {"CASE WHEN FALSE THEN 1 END", "NULL"},
      {"CASE WHEN 1 = 2 THEN 'a' WHEN 1 = 1 THEN 'b' ELSE 'c' END", "'b'"},
      {"CASE WHEN 1 = 2 THEN 'a' ELSE 'c' END", "'c'"},
      {"CASE I WHEN 1 THEN 'one' WHEN 2 THEN 'two' END", "'two'"},
      {"CASE I WHEN 5 THEN 'five' END", "NULL"},
      {"CASE WHEN NullBool THEN 1 ELSE 2 END", "INTEGER:2"},
      {"COALESCE(NullInt, NullInt)", "NULL"},
      {"COALESCE(NullInt, 5, I)", "INTEGER:5"},
      {"COALESCE(NullName, 'x')", "'x'"},
      {"IFNULL(NULL THEN 1 ELSE 2)", "INTEGER:1"},
      {"IFNULL(I THEN 1 ELSE 2)", "INTEGER:2"},
      {"IFNULL(NullName, 'was null', 'had a value')", "'was null'"},
      {"IF(I = 2 THEN 'yes' ELSE 'no')", "'yes'"},
      {"IF(NullBool THEN 'yes' ELSE 'no')", "'no'"},
      {"IF(I = 2 THEN 1 ELSE 2.5)", "FLOAT:1"},  // assigned in the wider result type
      {"NULLIF(3, 3)", "NULL"},
      {"NULLIF(NULL, 1)", "NULL"},
      {"NULLIF(3, 4)", "INTEGER:3"},
      {"NULLIF(Name, 'x')", "'Hello World'"},
      {"NULLIF(Name, 'Hello World')", "NULL"},
      {"NULLIF(NullInt, NullInt)", "NULL"},
      {"NULLIF(I, 2.5)", "INTEGER:2"},  // the first value, in its own type
  });
}

TEST_F(ExprBuiltinsTest, AnIntegerConditionHoldsWhenItIsNotZeroInItsWidth) {
  // Values whose low 16 bits are all zero.
  record_.SetInt("K", dtINTEGER, 65536);
  record_.SetInt("KL", dtLARGEINT, 4294967296LL);
  record_.SetInt("Zero", dtLARGEINT, 0);
  ExpectCases({
      {"IF(K THEN 'y' ELSE 'n')", "'y'"},
      {"IF(KL THEN 'y' ELSE 'n')", "'y'"},
      {"IF(Zero THEN 'y' ELSE 'n')", "'n'"},
      {"CASE WHEN K THEN 'y' ELSE 'n' END", "'y'"},
      {"CASE WHEN Zero THEN 'z' WHEN KL THEN 'y' ELSE 'n' END", "'y'"},
      {"IF(NullInt THEN 'y' ELSE 'n')", "'n'"},
  });
}

TEST_F(ExprBuiltinsTest, ConditionalResultsOfMixedNumericTypesKeepEveryValue) {
  // SMALLINT and WORD, LARGEINT or BCD and FLOAT: neither holds every value
  // of the other, so the result takes a type that holds both.
  ExpectCases({
      {"IF(I = 3, W, S5)", "INTEGER:-5"},
      {"IF(I = 3, S5, W)", "INTEGER:65535"},
      {"CASE WHEN I = 3 THEN W ELSE S5 END", "INTEGER:-5"},
      {"COALESCE(W, S5)", "INTEGER:65535"},
      {"IFNULL(NullInt, S5, W)", "INTEGER:-5"},
      {"NULLIF(W, S5)", "WORD:65535"},  // NULLIF keeps its first value's type
      {"IF(I = 3, L, 2.5)", "FLOAT:2.5"},
      {"IF(I = 2, L, 2.5)", "FLOAT:-5000000000"},
      {"COALESCE(NullInt, L, F)", "FLOAT:-5000000000"},
      {"IF(I = 3, B2, F)", "FLOAT:-2.5"},
      {"IF(I = 3, B2, 1.23456)", "FLOAT:1.23456"},
      {"CASE WHEN I = 2 THEN B ELSE F END", "FLOAT:1.005"},
  });
}

TEST_F(ExprBuiltinsTest, ConditionalFunctionsHandOnAMemoWhole) {
  // A memo's declared size is its handle's; the constants are longer.
  record_.SetString("Memo", "abcdefghijklmnop", 8, dtBLOB, stMEMO);
  record_.SetString("NullMemo", "", 8, dtBLOB, stMEMO);
  ExpectCases({
      {"NULLIF(Memo, 'zzzzzzzzzz')", "'abcdefghijklmnop'"},
      {"LENGTH(NULLIF(Memo, 'zzzzzzzzzz'))", "INTEGER:16"},
      {"NULLIF(Memo, 'abcdefghijklmnop')", "NULL"},
      {"NULLIF(Memo, 'zzzzzzzzzz') = Memo", "TRUE"},
      // A memo second: the result is the first value, a string.
      {"NULLIF('zzzzzzzzzz', Memo)", "'zzzzzzzzzz'"},
      {"LENGTH(NULLIF('zzzzzzzzzz', Memo))", "INTEGER:10"},
      {"NULLIF('abcdefghijklmnop', Memo)", "NULL"},
      {"LENGTH(COALESCE(Memo, 'zzzzzzzzzz'))", "INTEGER:16"},
      {"COALESCE(NullMemo, 'zzzzzzzzzz')", "'zzzzzzzzzz'"},
      {"LENGTH(IF(I = 2, Memo, 'zzzzzzzzzz'))", "INTEGER:16"},
      {"IF(I = 3, Memo, 'zzzzzzzzzz')", "'zzzzzzzzzz'"},
      {"LENGTH(IFNULL(NullMemo, Memo, 'zzzzzzzzzz'))", "INTEGER:16"},
      {"LENGTH(CASE WHEN I = 2 THEN Memo ELSE 'zzzzzzzzzz' END)", "INTEGER:16"},
      {"CASE I WHEN 5 THEN Memo ELSE 'zzzzzzzzzz' END", "'zzzzzzzzzz'"},
  });
}

TEST_F(ExprBuiltinsTest, ConditionalFunctionsEvaluateOnlyTheChosenBranch) {
  struct LazyCase {
    const char* text;
    const char* expected;
    const char* unread;  // a column that must not be read
  };
  for (const LazyCase& c : {
           LazyCase{"COALESCE(Name, X, Y)", "'Hello World'", "X"},
           LazyCase{"COALESCE(NullName, X, Y)", "'x'", "Y"},
           LazyCase{"IF(I = 2 THEN X ELSE Y)", "'x'", "Y"},
           LazyCase{"IF(I = 3 THEN X ELSE Y)", "'y'", "X"},
           LazyCase{"IFNULL(NullName THEN X ELSE Y)", "'x'", "Y"},
           LazyCase{"IFNULL(Name THEN X ELSE Y)", "'y'", "X"},
           LazyCase{"CASE WHEN I = 2 THEN X WHEN Y = 'y' THEN 'z' END", "'x'", "Y"},
           LazyCase{"CASE WHEN I = 1 THEN X ELSE Y END", "'y'", "X"},
       }) {
    record_.ClearReads();
    EXPECT_EQ(Eval(c.text), c.expected) << c.text;
    EXPECT_EQ(record_.Reads(c.unread), 0) << c.text;
  }
  // An unchosen branch that would fail is never computed.
  EXPECT_EQ(Eval("IF(I = 2 THEN 1.0 ELSE SQRT(-I))"), "FLOAT:1");
  EXPECT_EQ(Eval("CASE WHEN I = 2 THEN 1.0 ELSE SQRT(-I) END"), "FLOAT:1");
  EXPECT_EQ(Eval("COALESCE(I, SQRT(-I))"), "FLOAT:2");
}

TEST_F(ExprBuiltinsTest, ANullResultAfterALongValueIsZeroFilledWhole) {
  record_.SetString("Memo", std::string(1500, 'm'), 0, dtBLOB, stMEMO);
  record_.SetNull("NullMemo", {dtBLOB, stMEMO, 0});
  for (const char* text : {"IF(I = 2 THEN Memo ELSE NullMemo)", "COALESCE(IF(I = 2 THEN Memo ELSE NullMemo), NullMemo)",
                           "CASE WHEN I = 2 THEN Memo ELSE NullMemo END", "IFNULL(NullInt THEN Memo ELSE NullMemo)"}) {
    TExpTokenPtr tree = Prepare(text);
    TEvalContext ctx = Context();
    record_.SetInt("I", dtINTEGER, 2);
    record_.SetNull("NullInt", {dtINTEGER, stNONE, 4});
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), "'" + std::string(1500, 'm') + "'") << text;
    record_.SetInt("I", dtINTEGER, 3);
    record_.SetInt("NullInt", dtINTEGER, 1);
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), "NULL") << text;
  }
}

TEST_F(ExprBuiltinsTest, CaseOptionAndResultListsEvaluateEveryItem) {
  TExpTokenPtr tree = Prepare("CASE WHEN X = 'x' THEN 1 WHEN Y = 'y' THEN 2 END");
  TEvalContext ctx = Context();
  record_.ClearReads();
  EvaluateExpToken(*tree->GetArgumentExpToken(0), ctx);
  EXPECT_EQ(record_.Reads("X"), 1);
  EXPECT_EQ(record_.Reads("Y"), 1);
  EXPECT_EQ(Render(*tree->GetArgumentExpToken(0)->GetArgumentExpToken(1)), "TRUE");
}

TEST_F(ExprBuiltinsTest, CastConvertsBetweenTheTypesByTheAssignRule) {
  ExpectCases({
      {"CAST('12' AS INTEGER)", "INTEGER:12"},
      {"CAST('abc' AS INTEGER)", "NULL"},  // a failed conversion is NULL
      {"CAST('7' AS SMALLINT)", "SMALLINT:7"},
      {"CAST(70000 AS SMALLINT)", "SMALLINT:4464"},
      {"CAST(3.9 AS INTEGER)", "INTEGER:3"},
      {"CAST(-3.9 AS LARGEINT)", "LARGEINT:-3"},
      {"CAST(L AS FLOAT)", "FLOAT:-5000000000"},
      {"CAST(B AS FLOAT)", "FLOAT:1.005"},
      {"CAST(B AS INTEGER)", "INTEGER:1"},
      {"CAST(2.5 AS NUMERIC(10,2))", "BCD:2.50"},
      {"CAST(W AS INTEGER)", "INTEGER:65535"},
      {"CAST(I AS WORD)", "WORD:2"},
      {"CAST(1 AS BOOLEAN)", "TRUE"},  // numbers give 0xFFFF; the result is normalised
      {"CAST(0 AS BOOLEAN)", "FALSE"},
      {"CAST('true' AS BOOLEAN)", "TRUE"},
      {"CAST(I = 2 AS VARCHAR(10))", "'True'"},
      {"CAST(12 AS VARCHAR(5))", "'12'"},
      {"CAST(-2.5 AS VARCHAR(10))", "'-2.5'"},
      {"CAST('abcdef' AS CHAR(3))", "'abc'"},
      {"CAST('2024-03-01' AS DATE)", "DATE:2024-03-01"},
      {"CAST('2024-02-30' AS DATE)", "NULL"},
      {"CAST(D AS VARCHAR(20))", "'2021-01-03'"},
      {"CAST(D AS TIMESTAMP)", "TIMESTAMP:2021-01-03 00:00"},
      {"CAST(TS AS DATE)", "DATE:2021-01-03"},
      {"CAST('13:45:10' AS TIME)", "TIME:13:45:10"},
      {"CAST(T AS VARCHAR(20))", "'13:45:10.250'"},
      {"CAST('2024-03-01 10:30' AS TIMESTAMP)", "TIMESTAMP:2024-03-01 10:30"},
      {"CAST(TS AS TIME)", "TIME:23:59:59.999"},
      {"CAST(TS AS VARCHAR(30))", "'2021-01-03 23:59:59.999'"},
      {"CAST(2.5 AS SMALLINT)", "SMALLINT:2"},
      {"CAST(I = 2 AS INTEGER)", "INTEGER:1"},
      {"CAST(F AS WORD)", "WORD:65534"},  // integers take the low bits
      {"CAST(L AS INTEGER)", "INTEGER:-705032704"},
      {"CAST(1E30 AS LARGEINT)", "NULL"},
      {"CAST(S AS VARCHAR(10))", "'-32768'"},
      {"CAST(NULL AS INTEGER)", "NULL"},
      {"CAST(NullName AS DATE)", "NULL"},
  });
}

// Text becomes BCD under the current decimal separator only: with German
// settings "1.2345" is no number of four decimals, and CAST gives NULL
// instead of storing a value the user did not mean.
TEST_F(ExprBuiltinsTest, CastOfTextToBcdReadsTheCurrentDecimalSeparator) {
  const TFormatSettings saved = *GetFormatSettings();
  TFormatSettings settings = GermanFormatSettings();
  SetFormatSettings(settings);
  ExpectCases({
      {"CAST('1,2345' AS DECIMAL(10,4))", "BCD:1.2345"},
      {"CAST('1.2345' AS DECIMAL(10,4))", "NULL"},
      {"CAST('1.500' AS NUMERIC(10,2))", "NULL"},
      {"CAST('1,5' AS FLOAT)", "FLOAT:1.5"},  // floats read either separator
  });
  settings.DecimalSeparator = '.';
  SetFormatSettings(settings);
  ExpectCases({
      {"CAST('1.2345' AS DECIMAL(10,4))", "BCD:1.2345"},
      {"CAST('1,2345' AS DECIMAL(10,4))", "NULL"},
  });
  SetFormatSettings(saved);
}

TEST_F(ExprBuiltinsTest, CastOfALongStringConvertsItsFirst512Characters) {
  record_.SetString("Memo", std::string(600, 'q'), 0, dtBLOB, stMEMO);
  record_.SetString("Long", std::string(600, 'r'), 700);
  EXPECT_EQ(Eval("LENGTH(CAST(Memo AS VARCHAR(512)))"), "INTEGER:512");
  EXPECT_EQ(Eval("CAST(Long AS VARCHAR(512))"), "'" + std::string(512, 'r') + "'");
}

// ---- Full-text and table functions ------------------------------------------------

TEST_F(ExprBuiltinsTest, TextSearchAndOccursAskTheColumnsCursor) {
  FakeCursor cursor;
  record_.SetString("Notes", "red fox and red hen");
  record_.SetDataSource("Notes", &cursor);
  EXPECT_EQ(Eval("TEXTSEARCH('red' IN Notes)"), "TRUE");
  EXPECT_EQ(cursor.last_field_name, "Notes");
  EXPECT_EQ(cursor.last_words, "red");
  EXPECT_EQ(cursor.last_value, "red fox and red hen");
  EXPECT_NE(cursor.last_field_number, 0);
  EXPECT_EQ(Eval("TEXTSEARCH('blue' IN Notes)"), "FALSE");
  EXPECT_EQ(Eval("TEXTOCCURS('red' IN Notes)"), "INTEGER:2");
  EXPECT_EQ(cursor.calls, 6);  // each case runs on the checked tree and on its copy
  // Without a cursor behind the column: FALSE and 0.
  record_.SetString("Plain", "red");
  EXPECT_EQ(Eval("TEXTSEARCH('red' IN Plain)"), "FALSE");
  EXPECT_EQ(Eval("TEXTOCCURS('red', Plain)"), "INTEGER:0");
  EXPECT_EQ(cursor.calls, 6);
}

TEST_F(ExprBuiltinsTest, LastAutoIncAsksTheNodesDataSource) {
  FakeCursor cursor;
  for (const char* text : {"LASTAUTOINC('Orders')", "IDENT_CURRENT('Orders')"}) {
    TExpTokenPtr tree = Prepare(text);
    TEvalContext ctx = Context();
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), "INTEGER:0") << text;
    tree->FDataSource = &cursor;
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), "INTEGER:4711") << text;
  }
}


// ---- Allocation ------------------------------------------------------------------

TEST_F(ExprBuiltinsTest, EvaluationAllocatesNothingPerRecord) {
  FakeCursor cursor;
  record_.SetString("Notes", "red fox");
  record_.SetDataSource("Notes", &cursor);
  const char* texts[] = {
      "UPPER(SUBSTRING(Name FROM 2 FOR 3))", "REPLACE('o' WITH '00' IN Name)", "ALLTRIM(Name)",
      "CONCAT(LEFT(Name FOR 2) WITH RIGHT(Name FOR 2))", "REPEAT(Name FOR 3)", "POS('W' IN Name)",
      "EXTRACT(WEEK FROM D)", "EXTRACT(HOUR FROM TS)", "DAYSFROMMSECS(I)", "CURRENT_TIMESTAMP",
      "CURRENT_GUID", "ROUND(F TO 1)", "TRUNCATE(F TO 1)", "ABS(S5)", "ROUND(B TO 2)",
      "TRUNCATE(NegB TO 1)", "ABS(NegB)", "CEILING(B)", "SQRT(I)", "LOG(0)",
      "CEILING(F)", "RAND(RANGE 5)", "RAND", "MOD(I, 0)", "IF(I = 2 THEN Name ELSE 'x')",
      "COALESCE(NullName, Name)", "NULLIF(I, 2)", "CASE I WHEN 2 THEN 'two' END",
      "CAST(I AS VARCHAR(10))", "TEXTSEARCH('fox' IN Notes)",
      // The operators and predicates, on evaluation copies (prefix rewrites
      // included).
      "I = 2 AND Name LIKE '%World%' OR NOT (F < 0)", "Name = 'Hel*'", "Name LIKE 'He%'",
      "I IN (1, 2, 3, NullInt)", "D BETWEEN '2020-01-01' AND '2021-12-31'", "B * 3 + B > 1",
      "B / 3 - I", "I / 3 + F", "D - 1", "TS - D", "Name + ' ' + Name", "NullName + Name > 'A'",
      "I MOD 0", "-B", "Name = 'hello world'", "Name >= 'Hallo' AND Name IN ('x', 'Hello World')",
      "LOWER(Name) = LOWER('HELLO WORLD')"};
  // Each text as checked, as its evaluation copy and as the copy of a
  // case-insensitive filter; under byte order and under a collating locale,
  // whose comparisons and casing go through the precomputed tables.
  const char* kForms[] = {"checked", "built", "built case-insensitive"};
  for (std::int32_t locale : {0, 1031}) {
    std::vector<TExpTokenPtr> trees;
    std::vector<const char*> names;
    for (const char* text : texts) {
      trees.push_back(Prepare(text));
      const TExpToken* checked = trees.back().get();
      trees.push_back(BuildEvaluationTree(checked, &record_, &builtins_testing::Record::Read, locale,
                                          false, false));
      trees.push_back(BuildEvaluationTree(checked, &record_, &builtins_testing::Record::Read, locale,
                                          true, false));
      names.insert(names.end(), {text, text, text});
    }
    TEvalContext ctx = Context();
    ctx.LocaleID = locale;
    for (auto& tree : trees) EvaluateExpToken(*tree, ctx);  // first use sets up tables and generators
    for (std::size_t i = 0; i < trees.size(); ++i) {
      const std::uint64_t before = bench::AllocationCount();
      for (int record = 0; record < 100; ++record) EvaluateExpToken(*trees[i], ctx);
      EXPECT_EQ(bench::AllocationCount() - before, 0u)
          << names[i] << " (" << kForms[i % 3] << ") under locale " << locale;
    }
  }
}


}  // namespace
}  // namespace vedrix
