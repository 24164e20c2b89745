// Tests of the SQL vocabulary texts: string literals, type names and plan
// words.
#include "engine/expr/sql_text.h"

#include <gtest/gtest.h>

namespace vedrix {
namespace {

// Compares the SQL vocabulary functions with tables of exact expected texts, so a change of one
// space, quote or letter in a word fails here. Each test walks its own local cases and shares no
// state with the others. The expected texts also fix what unsupported codes give, which is an
// empty text rather than an error.
TEST(SqlTextTest, QuoteSQLTextDoublesQuotesAndSpellsControlCharacters) {
  struct Case {
    std::string text;
    const char* expected;
  };
  // A control character closes the literal, is added as # with its decimal code, and a new literal
  // is opened after it. That is why CR LF leaves an empty '' between #13 and #10, and why a lone
  // zero byte gives ''+#0+''. The zero byte case passes its length, because a plain literal would
  // end at that byte and test the empty text again.
  const Case cases[] = {
      {"", "''"},
      {"it's", "'it''s'"},
      {"'", "''''"},
      {"a\rb", "'a'+#13+'b'"},
      {"a\r\nb", "'a'+#13+''+#10+'b'"},
      {std::string("\0", 1), "''+#0+''"},
      {"\x1f" "x", "''+#31+'x'"},
      {" \x7f\xe4\xff", "' \x7f\xe4\xff'"},  // 32 and above, high bytes included, are copied
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QuoteSQLText(c.text), c.expected);
  }
}

TEST(SqlTextTest, DataTypeToSQLTextCoversEveryTypeAndSubtype) {
  struct Case {
    TEngineDataType type;
    TEngineSubType subtype;
    std::int32_t size;
    std::int32_t decimals;
    const char* expected;
  };
  // String sizes count the terminating zero, so size 31 gives VARCHAR(30), while BYTES and
  // VARBYTES print their size unchanged. DECIMAL takes its second number from the decimals and
  // does not show the size of 34.
  const Case cases[] = {
      {dtSTRING, stNONE, 31, 0, "VARCHAR(30)"},
      {dtSTRING, stFIXED, 11, 0, "CHAR(10)"},
      {dtSTRING, stWIDE, 21, 0, "WIDECHAR(20)"},
      {dtSTRING, stGUID, 39, 0, "GUID"},
      {dtDATE, stNONE, 4, 0, "DATE"},
      {dtBLOB, stNONE, 8, 0, "BLOB"},
      {dtBLOB, stMEMO, 8, 0, "MEMO"},
      {dtBLOB, stGRAPHIC, 8, 0, "GRAPHIC"},
      {dtBOOLEAN, stNONE, 2, 0, "BOOLEAN"},
      {dtSMALLINT, stNONE, 2, 0, "SMALLINT"},
      {dtINTEGER, stNONE, 4, 0, "INTEGER"},
      {dtINTEGER, stAUTOINC, 4, 0, "AUTOINC"},
      {dtFLOAT, stNONE, 8, 0, "FLOAT"},
      {dtFLOAT, stMONEY, 8, 0, "MONEY"},
      {dtBCD, stNONE, 34, 2, "DECIMAL(0,2)"},
      {dtBYTES, stNONE, 16, 0, "BYTES(16)"},
      {dtTIME, stNONE, 4, 0, "TIME"},
      {dtTIMESTAMP, stNONE, 8, 0, "TIMESTAMP"},
      {dtWORD, stNONE, 2, 0, "WORD"},
      {dtVARBYTES, stNONE, 100, 0, "VARBYTES(100)"},
      {dtLARGEINT, stNONE, 8, 0, "LARGEINT"},
      {dtUNKNOWN, stNONE, 0, 0, ""},
      {13, stNONE, 0, 0, ""},
      {99, stNONE, 0, 0, ""},
  };
  for (const Case& c : cases) {
    // The int() casts make both codes print as numbers in a failure message, even if their types
    // are as small as a character.
    EXPECT_EQ(DataTypeToSQLText(c.type, c.subtype, c.size, c.decimals), c.expected)
        << int(c.type) << "/" << int(c.subtype);
  }
}

TEST(SqlTextTest, PlanWords) {
  EXPECT_EQ(OptimizeLevelToText(olNone), "UN-OPTIMIZED");
  EXPECT_EQ(OptimizeLevelToText(olPartial), "PARTIALLY-OPTIMIZED");
  EXPECT_EQ(OptimizeLevelToText(olFull), "OPTIMIZED");

  EXPECT_EQ(JoinTypeToText(jtNone), "CARTESIAN JOIN");
  EXPECT_EQ(JoinTypeToText(jtInner), "INNER JOIN");
  EXPECT_EQ(JoinTypeToText(jtLeftOuter), "LEFT OUTER JOIN");
  // Right and full outer joins have no plan word, unlike jtNone, which has one. Code that puts the
  // result into a plan line has to expect an empty text.
  EXPECT_EQ(JoinTypeToText(jtRightOuter), "");
  EXPECT_EQ(JoinTypeToText(jtFullOuter), "");

  EXPECT_EQ(MergeTypeToText(mtNone), "");
  EXPECT_EQ(MergeTypeToText(mtUnion), "UNION");
  EXPECT_EQ(MergeTypeToText(mtUnionAll), "UNION ALL");
  EXPECT_EQ(MergeTypeToText(mtIntersect), "INTERSECT");
  EXPECT_EQ(MergeTypeToText(mtIntersectAll), "INTERSECT ALL");
  EXPECT_EQ(MergeTypeToText(mtExcept), "EXCEPT");
  EXPECT_EQ(MergeTypeToText(mtExceptAll), "EXCEPT ALL");
}

}  // namespace
}  // namespace vedrix
