// String, date and time functions end to end: text -> parse -> type check
// -> evaluate (and the evaluation copy) against an in-memory record. Tables
// of cases (text -> rendered value or NULL) cover the edge rules; further
// tests cover result sizes, long results, the value size limit, memo
// arguments, the ISO week over thirty years, the clock and GUID text.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "tests/expr/builtins_fixture.h"

namespace vedrix {
namespace {

using builtins_testing::Case;
using builtins_testing::ExprBuiltinsTest;
using builtins_testing::FakeCursor;
using builtins_testing::Render;
using testing::CatchEngineError;

// ---- String functions ----------------------------------------------------------

TEST_F(ExprBuiltinsTest, SubstringLeftRightClampPositionsAndCounts) {
  // Positions count from 1, and a start below 1 is moved to 1 without shortening the count: FROM 0
  // FOR 2 still gives two characters. An empty result is rendered as NULL, so a count of zero or
  // less and a start past the end look alike. The cases with 2147483647 would expose a start plus
  // length computed in 32 bits.
  ExpectCases({
      {"SUBSTRING('abcdef' FROM 0 FOR 2)", "'ab'"},
      {"SUBSTRING('abc' FROM 5)", "NULL"},
      {"SUBSTRING('abcdef' FROM 3)", "'cdef'"},
      {"SUBSTRING('abc' FROM 2 FOR -1)", "NULL"},
      {"SUBSTRING('abcdef', 2, 3)", "'bcd'"},
      {"SUBSTRING('abcdef' FROM 3 FOR 1000)", "'cdef'"},
      {"SUBSTRING('abc' FROM 2147483647)", "NULL"},
      {"SUBSTRING('abc' FROM -2147483647 FOR 2)", "'ab'"},
      {"SUBSTRING('abc' FROM NullInt FOR 2)", "'ab'"},  // NULL start counts as 1
      {"SUBSTRING('abc' FROM 1 FOR NullInt)", "NULL"},  // NULL length counts as 0
      {"SUBSTRING(NullName FROM 1)", "NULL"},
      {"SUBSTRING(Name FROM 7 FOR 5)", "'World'"},
      {"LEFT('abc' FOR 5)", "'abc'"},
      {"RIGHT('abc' FOR 5)", "'abc'"},
      {"LEFT('abc' FOR 0)", "NULL"},
      {"LEFT('abc' FOR -3)", "NULL"},
      {"RIGHT('abcdef', 2)", "'ef'"},
      {"RIGHT('abcdef' FOR -1)", "NULL"},
      {"LEFT('abc' FOR 2147483647)", "'abc'"},
      {"LEFT(NullName FOR 2)", "NULL"},
      {"LEFT('abc' FOR NullInt)", "NULL"},
      {"RIGHT(Name FOR 5)", "'World'"},
      // LARGEINT counts and positions beyond 32 bits saturate instead of
      // wrapping to their low 32 bits (4294967297 would read as 1).
      {"LEFT('abc' FOR 4294967297)", "'abc'"},
      {"RIGHT('abc' FOR 4294967298)", "'abc'"},
      {"SUBSTRING('abcdef' FROM 4294967298)", "NULL"},
      {"SUBSTRING('abcdef' FROM 2 FOR 4294967297)", "'bcdef'"},
      {"LEFT('abc' FOR L)", "NULL"},  // -5000000000
  });
  // 4294967298 is 2^32 + 2, so its low 32 bits read as 2 and wrapping would give 'ab'. Coming from
  // a column, the count is known only at evaluation.
  record_.SetInt("Count64", dtLARGEINT, 4294967298);
  EXPECT_EQ(Eval("LEFT('abc' FOR Count64)"), "'abc'");
  // The saturated count must run into the size limit here; a wrapped one would quietly return
  // 'abab'.
  EXPECT_EQ(ErrorOf("REPEAT('ab' FOR Count64)"), VEDRIX_SQLEXEC);
}

TEST_F(ExprBuiltinsTest, SearchingAndReplacing) {
  // A search answers 0 for no match, for an empty pattern and for a NULL on either side, never
  // NULL. Matches do not overlap and are taken from the left: 'aa' occurs twice in 'aaaa', and
  // replacing it by 'b' in 'aaa' gives 'ba'. REPLACE with an empty pattern returns the text
  // unchanged, and one that removes everything gives NULL.
  ExpectCases({
      {"POSITION('c' IN 'abc')", "INTEGER:3"},
      {"POS('x' IN 'abc')", "INTEGER:0"},
      {"POSITION('' IN 'abc')", "INTEGER:0"},
      {"POS('b' IN NullName)", "INTEGER:0"},
      {"POS(NullName IN 'abc')", "INTEGER:0"},
      {"POS('World', Name)", "INTEGER:7"},
      {"POS('\xE4' IN 'a\xE4')", "INTEGER:2"},
      {"OCCURS('aa' IN 'aaaa')", "INTEGER:2"},
      {"OCCURS('aa' IN 'aaa')", "INTEGER:1"},
      {"OCCURS('a' IN NullName)", "INTEGER:0"},
      {"OCCURS('' IN 'abc')", "INTEGER:0"},
      {"LENGTH(NULL)", "INTEGER:0"},
      {"LENGTH(NullName)", "INTEGER:0"},
      {"LENGTH(Name)", "INTEGER:11"},
      {"REPLACE('a' WITH 'b' IN 'banana')", "'bbnbnb'"},
      {"REPLACE('x' WITH 'x' IN 'box')", "'box'"},
      {"REPLACE('a' WITH '' IN 'aaa')", "NULL"},
      {"REPLACE('an' WITH 'AN' IN 'banana')", "'bANANa'"},
      {"REPLACE('aa' WITH 'b' IN 'aaa')", "'ba'"},
      {"REPLACE('' WITH 'x' IN 'abc')", "'abc'"},
      {"REPLACE('o' WITH '0', Name)", "'Hell0 W0rld'"},
      {"REPLACE('a' WITH 'b' IN NullName)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, TrimCaseRepeatAndConcat) {
  // A text that ends up empty is rendered as NULL, whether it was trimmed away or repeated zero
  // times. CONCAT treats a NULL side as empty and gives NULL only when both sides are. The capital
  // of \xE4 lies 32 below it, but \xFF maps to \x9F, so a fixed offset between the cases would not
  // do.
  ExpectCases({
      {"TRIM(BOTH '*' FROM '**a*b**')", "'a*b'"},
      {"TRIM(LEADING '0' FROM '00120')", "'120'"},
      {"TRIM(TRAILING '0' FROM '00120')", "'0012'"},
      {"TRIM(BOTH 'xy' FROM 'xxayx')", "'ay'"},  // only the first character counts
      {"TRIM(BOTH '*' FROM '***')", "NULL"},
      {"TRIM(BOTH X FROM 'xxaxx')", "'a'"},  // a column names the character per record
      {"ALLTRIM('   ')", "NULL"},
      {"LTRIM('  a  ')", "'a  '"},
      {"RTRIM('  a  ')", "'  a'"},
      {"ALLTRIM(NullName)", "NULL"},
      {"UPPER('abc\xE4\xFF')", "'ABC\xC4\x9F'"},
      {"LOWER('AbC\xC4')", "'abc\xE4'"},
      {"UCASE(Name)", "'HELLO WORLD'"},
      {"LCASE(NullName)", "NULL"},
      {"REPEAT('ab' FOR 3)", "'ababab'"},
      {"REPEAT('ab' FOR 0)", "NULL"},
      {"REPEAT('ab' FOR -2)", "NULL"},
      {"REPEAT(NullName FOR 3)", "NULL"},
      {"REPEAT('ab' FOR NullInt)", "NULL"},
      {"CONCAT('ab' WITH 'cd')", "'abcd'"},
      {"CONCAT('ab', NullName)", "'ab'"},
      {"CONCAT(NullName, 'cd')", "'cd'"},
      {"CONCAT(NullName WITH NullName)", "NULL"},
      {"CONCAT('ab' WITH NULL)", "'ab'"},  // a text even beside an untyped NULL
      {"UPPER(NULL)", "NULL"},
      {"SUBSTRING(NULL FROM 2)", "NULL"},
      {"REPEAT(NULL FOR 2)", "NULL"},
      {"IF(I = 2 THEN NULL ELSE 'x')", "NULL"},
      {"COALESCE(NULL, Name)", "'Hello World'"},
      {"ABS(NULL)", "NULL"},
  });
}

// In these literals the letter after \xDF is written as \x65 or \x45 because a hex escape takes in
// all hex digits that follow; a plain e or E would become part of the escape.
TEST_F(ExprBuiltinsTest, CaseFunctionsFollowTheLocale) {
  // German maps each character simply: the sharp s has no one-character
  // capital and stays.
  for (const Case& c : {Case{"UPPER('stra\xDF\x65 \xE4')", "'STRA\xDF\x45 \xC4'"},
                        Case{"LOWER('\xC4RGER')", "'\xE4rger'"}}) {
    TExpTokenPtr tree = Prepare(c.text);
    TEvalContext ctx = Context();
    // The locale travels in the context, so it has to be set before the evaluation call.
    ctx.LocaleID = 1031;
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), c.expected) << c.text;
  }
}

TEST_F(ExprBuiltinsTest, StringResultsSizeTheNode) {
  // The size counts the closing zero byte: 'cdef' takes 5, and the 38 characters of a GUID take
  // 39. For REPLACE, the three a's of 'banana' become three characters each, so 3 + 9 + 1 is 13.
  struct SizeCase {
    const char* text;
    std::int32_t size;
  };
  for (const SizeCase& c : {SizeCase{"SUBSTRING('abcdef' FROM 3)", 5}, {"SUBSTRING('abcdef' FROM 2 FOR 2)", 3},
                            {"LEFT('abc' FOR 5)", 4}, {"RIGHT('abcdef' FOR 2)", 3},
                            {"REPEAT('ab' FOR 3)", 7}, {"REPLACE('a' WITH 'xyz' IN 'banana')", 13},
                            {"CONCAT('ab' WITH 'cde')", 6}, {"CURRENT_GUID", 39}}) {
    TExpTokenPtr tree = Prepare(c.text);
    TEvalContext ctx = Context();
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(tree->DataSize(), c.size) << c.text;
  }
}

TEST_F(ExprBuiltinsTest, ResultsBeyondTheInlineBufferGrowItAndStayWhole) {
  // 2,000 characters: more than the 1,024 bytes every node starts with.
  std::string ten = "0123456789";
  std::string expected;
  for (int i = 0; i < 200; ++i) expected += ten;
  // The whole text is compared, not just its length, so bytes lost or overwritten while the buffer
  // grows would show.
  EXPECT_EQ(Eval("REPEAT('0123456789' FOR 200)"), "'" + expected + "'");
  EXPECT_EQ(Eval("LENGTH(REPEAT('0123456789' FOR 200))"), "INTEGER:2000");
  EXPECT_EQ(Eval("RIGHT(REPEAT('0123456789' FOR 200) FOR 3)"), "'789'");
  // The inner text has 500 characters with 50 ones in it. Each replacement adds 9 characters,
  // which makes 500 + 450.
  EXPECT_EQ(Eval("LENGTH(REPLACE('1' WITH 'abcdefghij' IN REPEAT('0123456789' FOR 50)))"), "INTEGER:950");
  EXPECT_EQ(Eval("LENGTH(CONCAT(REPEAT('ab' FOR 600) WITH REPEAT('c' FOR 900)))"), "INTEGER:2100");
  EXPECT_EQ(Eval("LENGTH(UPPER(REPEAT('ab' FOR 600)))"), "INTEGER:1200");
}

TEST_F(ExprBuiltinsTest, RepeatAndReplaceRefuseResultsBeyondTheValueLimit) {
  // The count comes from a column, so the type checker cannot refuse it.
  record_.SetString("Memo", std::string(4096, 'a'), 0, dtBLOB, stMEMO);
  // The refusal depends on the value Big holds in the record; it is lowered further down to show
  // the same expression passing.
  EXPECT_EQ(ErrorOf("REPEAT('abc' FOR Big)"), VEDRIX_SQLEXEC);
  // Both arguments are small on their own, but 4096 matches of 300 characters each would make
  // 1,228,800.
  EXPECT_EQ(ErrorOf("REPLACE('a' WITH REPEAT('b' FOR 300) IN Memo)"), VEDRIX_SQLEXEC);
  // Up to the limit it works, and a tree that raised evaluates again.
  TExpTokenPtr tree = Prepare("LENGTH(REPEAT('abc' FOR Big))");
  TEvalContext ctx = Context();
  // The exception is caught around the evaluation only, so the tree and its nodes survive for the
  // second run.
  EXPECT_TRUE(CatchEngineError([&] { EvaluateExpToken(*tree, ctx); }).has_value());
  // The prepared tree reads the column again at each evaluation, so the new count takes effect
  // without another Prepare: 3 * 1000 characters.
  record_.SetInt("Big", dtINTEGER, 1000);
  EvaluateExpToken(*tree, ctx);
  EXPECT_EQ(Render(*tree), "INTEGER:3000");
  EXPECT_EQ(Eval("LENGTH(REPLACE('a' WITH 'bb' IN Memo))"), "INTEGER:8192");
}

TEST_F(ExprBuiltinsTest, MemoArgumentsAreReadWithinTheirSize) {
  // The text is 18 characters long with two blanks at each end, which puts 'memo' at position 8.
  record_.SetString("Memo", "  some memo text  ", 0, dtBLOB, stMEMO);
  ExpectCases({
      {"UPPER(Memo)", "'  SOME MEMO TEXT  '"},
      {"ALLTRIM(Memo)", "'some memo text'"},
      {"SUBSTRING(Memo FROM 3 FOR 4)", "'some'"},
      {"LENGTH(Memo)", "INTEGER:18"},
      {"POS('memo' IN Memo)", "INTEGER:8"},
  });
  TExpTokenPtr tree = Prepare("ALLTRIM(Memo)");
  TEvalContext ctx = Context();
  EvaluateExpToken(*tree, ctx);
  // Trimming a memo gives a memo again, not a string. Its size is the 14 remaining characters plus
  // the zero byte.
  EXPECT_EQ(tree->FDataType, dtBLOB);
  EXPECT_EQ(tree->DataSize(), 15);  // a memo's size follows its text
}

// ---- Date and time functions -----------------------------------------------------

TEST_F(ExprBuiltinsTest, ExtractTakesThePartsTheTypeCarries) {
  // Weeks follow ISO 8601: they start on Monday, and a week belongs to the year that holds its
  // Thursday. So 3 January 2021 still lies in week 53 of 2020, and 31 December 2024 is already in
  // week 1 of 2025. Parts that the type does not carry are 0, such as the hour of a date or the
  // year of a time, while a NULL argument gives NULL for any part asked here.
  ExpectCases({
      {"EXTRACT(DAYOFWEEK FROM D)", "INTEGER:7"},  // Sunday 3 January 2021
      {"EXTRACT(WEEK FROM D)", "INTEGER:53"},
      {"EXTRACT(WEEK FROM '2021-01-01')", "INTEGER:53"},  // a Friday
      {"EXTRACT(WEEK FROM '2021-01-04')", "INTEGER:1"},
      {"EXTRACT(WEEK FROM '2024-12-31')", "INTEGER:1"},  // a Tuesday
      {"EXTRACT(WEEK FROM '2020-12-31')", "INTEGER:53"},
      {"EXTRACT(WEEK FROM '2026-01-01')", "INTEGER:1"},  // a Thursday
      {"EXTRACT(WEEK FROM '0001-01-01')", "INTEGER:1"},
      {"EXTRACT(WEEK FROM '9999-12-31')", "INTEGER:52"},
      {"EXTRACT(DAYOFWEEK FROM '2024-01-01')", "INTEGER:1"},
      {"EXTRACT(DAYOFYEAR FROM '2024-12-31')", "INTEGER:366"},
      {"EXTRACT(DAYOFYEAR FROM '2023-12-31')", "INTEGER:365"},
      {"EXTRACT(DAYOFYEAR FROM '2023-01-01')", "INTEGER:1"},
      {"EXTRACT(YEAR FROM D)", "INTEGER:2021"},
      {"EXTRACT(MONTH FROM D)", "INTEGER:1"},
      {"EXTRACT(DAY FROM D)", "INTEGER:3"},
      {"EXTRACT(HOUR FROM D)", "INTEGER:0"},
      {"EXTRACT(MSECOND FROM D)", "INTEGER:0"},
      {"EXTRACT(YEAR FROM T)", "INTEGER:0"},
      {"EXTRACT(WEEK FROM T)", "INTEGER:0"},
      {"EXTRACT(HOUR FROM T)", "INTEGER:13"},
      {"EXTRACT(MINUTE FROM T)", "INTEGER:45"},
      {"EXTRACT(SECOND FROM T)", "INTEGER:10"},
      {"EXTRACT(MSECOND FROM T)", "INTEGER:250"},
      {"EXTRACT(YEAR FROM TS)", "INTEGER:2021"},
      {"EXTRACT(DAYOFWEEK FROM TS)", "INTEGER:7"},
      {"EXTRACT(HOUR FROM TS)", "INTEGER:23"},
      {"EXTRACT(MSECOND FROM TS)", "INTEGER:999"},
      {"EXTRACT(DAY FROM NullDate)", "NULL"},
      {"EXTRACT(HOUR FROM NullDate)", "NULL"},
  });
}

TEST_F(ExprBuiltinsTest, ExtractRoundsATimestampToWholeMilliseconds) {
  // 29 February is chosen so that the carry crosses a month end as well as midnight. The value
  // counts milliseconds: the last one of the day plus 0.6 rounds up to 0:00 on 1 March. Rounding
  // has to come before the split into date and time, or the day would stay 29.
  std::int32_t date = 0;
  TryEncodeDate(2024, 2, 29, date);
  // 23:59:59.9996 rounds into the next day.
  record_.SetTimeStamp("TS", EncodeTimeStampValue(date, kMSecsPerDay - 1) + 0.6);
  ExpectCases({{"EXTRACT(DAY FROM TS)", "INTEGER:1"},
               {"EXTRACT(MONTH FROM TS)", "INTEGER:3"},
               {"EXTRACT(HOUR FROM TS)", "INTEGER:0"}});
  // A timestamp outside years 1 to 9999 has no calendar parts.
  record_.SetTimeStamp("TS", -5.0);
  EXPECT_EQ(Eval("EXTRACT(YEAR FROM TS)"), "NULL");
  // Day number 0 is no calendar date either, so it gives NULL instead of a year 0.
  record_.SetInt("D", dtDATE, 0);
  EXPECT_EQ(Eval("EXTRACT(YEAR FROM D)"), "NULL");
}

TEST_F(ExprBuiltinsTest, WeekAndDayOfWeekAgreeWithTheCalendarOverThirtyYears) {
  // The range takes in every turn of the year from 1998/99 to 2028/29, where week numbers are
  // hardest to get right, with both 52-week and 53-week years.
  std::int32_t first = 0, last = 0;
  TryEncodeDate(1998, 12, 1, first);
  TryEncodeDate(2029, 1, 31, last);
  TExpTokenPtr week = Prepare("EXTRACT(WEEK FROM D)");
  TExpTokenPtr weekday = Prepare("EXTRACT(DAYOFWEEK FROM D)");
  TEvalContext ctx = Context();
  for (std::int32_t date = first; date <= last; ++date) {
    // Both trees are prepared once and read the changed column, so a value kept from the previous
    // day would show up as a mismatch.
    record_.SetInt("D", dtDATE, date);
    EvaluateExpToken(*week, ctx);
    EvaluateExpToken(*weekday, ctx);
    // The engine's day number is shifted by kDateDelta to the TDateTime scale that the reference
    // functions take.
    TDateTime dt = date - kDateDelta;
    ASSERT_EQ(Render(*week), "INTEGER:" + std::to_string(ISOWeekNumber(dt))) << DateToCanonical(date);
    ASSERT_EQ(Render(*weekday), "INTEGER:" + std::to_string(ISODayOfWeek(dt))) << DateToCanonical(date);
  }
}

TEST_F(ExprBuiltinsTest, MillisecondSplitsTruncateEachUnit) {
  // Each function gives its own unit after the larger ones are taken out, cut toward zero.
  // 90000000 ms is 25 hours, hence 1 day and 1 hour; 31536000000 ms is 365 days, which is one full
  // year and leaves 0 days. L is -57.87 days, hence -57. A value too large to split raises an
  // error instead of giving NULL.
  ExpectCases({
      {"DAYSFROMMSECS(90000000)", "INTEGER:1"},
      {"HOURSFROMMSECS(90000000)", "INTEGER:1"},
      {"YEARSFROMMSECS(31536000000)", "INTEGER:1"},
      {"DAYSFROMMSECS(31536000000)", "INTEGER:0"},
      {"MINSFROMMSECS(3723000)", "INTEGER:2"},
      {"SECSFROMMSECS(3723000)", "INTEGER:3"},
      {"SECSFROMMSECS(61500)", "INTEGER:1"},
      {"MSECSFROMMSECS(1234.9)", "INTEGER:234"},
      {"DAYSFROMMSECS(-90000000)", "INTEGER:-1"},
      {"HOURSFROMMSECS(-90000000)", "INTEGER:-1"},
      {"YEARSFROMMSECS(L)", "INTEGER:0"},
      {"DAYSFROMMSECS(L)", "INTEGER:-57"},
      {"DAYSFROMMSECS(NullInt)", "NULL"},
      {"YEARSFROMMSECS(1E30)", "error 11950: Invalid floating point operation"},
  });
}

TEST_F(ExprBuiltinsTest, CurrentFunctionsReadTheFixedClockWhenOneIsSet) {
  // With FixedClock set, the functions answer from Clock and not from the system time, which makes
  // exact expected texts possible.
  TEvalContext ctx = Context();
  ctx.FixedClock = true;
  TryEncodeDate(2024, 3, 1, ctx.Clock.Date);
  // Time counts milliseconds since midnight: twelve hours, 5 seconds and 34 milliseconds. The
  // rendered text writes the milliseconds without leading zeros, so .34 stands for 34 ms.
  ctx.Clock.Time = 12 * 3600000 + 5034;
  for (const Case& c : {Case{"CURRENT_DATE", "DATE:2024-03-01"}, Case{"CURRENT_DATE()", "DATE:2024-03-01"},
                        Case{"CURRENT_TIME", "TIME:12:00:05.34"},
                        Case{"CURRENT_TIMESTAMP", "TIMESTAMP:2024-03-01 12:00:05.34"}}) {
    TExpTokenPtr tree = Prepare(c.text);
    EvaluateExpToken(*tree, ctx);
    EXPECT_EQ(Render(*tree), c.expected) << c.text;
  }
}

TEST_F(ExprBuiltinsTest, CurrentFunctionsReadTheLocalClock) {
  // The clock is read before and after the evaluations, and the result must lie between the two
  // readings. Moving either reading inside would break the bounds.
  TTimeStamp before = CurrentLocalTimeStamp();
  TExpTokenPtr stamp = Prepare("CURRENT_TIMESTAMP");
  TExpTokenPtr date = Prepare("CURRENT_DATE");
  TEvalContext ctx = Context();
  EvaluateExpToken(*stamp, ctx);
  EvaluateExpToken(*date, ctx);
  TTimeStamp after = CurrentLocalTimeStamp();
  double value = 0;
  std::memcpy(&value, stamp->Value(), 8);
  // Equality is allowed on both sides, because the clock may not advance between two calls.
  EXPECT_GE(value, EncodeTimeStampValue(before.Date, before.Time));
  EXPECT_LE(value, EncodeTimeStampValue(after.Date, after.Time));
  std::int32_t day = 0;
  std::memcpy(&day, date->Value(), 4);
  // Midnight may pass between the readings, so either day is accepted.
  EXPECT_TRUE(day == before.Date || day == after.Date);
}

TEST_F(ExprBuiltinsTest, CurrentGuidIsANewUpperCaseVersionFourGuidEachTime) {
  TExpTokenPtr tree = Prepare("CURRENT_GUID()");
  TEvalContext ctx = Context();
  std::set<std::string> seen;
  // One tree is evaluated repeatedly, so a GUID fixed when the tree was built would fail the final
  // count.
  for (int i = 0; i < 20; ++i) {
    EvaluateExpToken(*tree, ctx);
    std::string text(reinterpret_cast<const char*>(tree->Value()));
    // This assertion ends the test on a wrong length, so the indexing below stays inside the text.
    ASSERT_EQ(text.size(), 38u);
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    for (std::size_t k = 1; k < 37; ++k) {
      // Index 0 is the brace, so the dashes after groups of 8, 4, 4 and 4 digits fall at 9, 14, 19
      // and 24.
      if (k == 9 || k == 14 || k == 19 || k == 24) {
        EXPECT_EQ(text[k], '-') << text;
      } else {
        // The cast is needed because isdigit is undefined for negative char values. Lower-case hex
        // digits fail here.
        EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[k])) || (text[k] >= 'A' && text[k] <= 'F')) << text;
      }
    }
    // The third group starts with the version digit.
    EXPECT_EQ(text[15], '4') << text;
    // The fourth group starts with the variant, whose top bits are 10 in binary, which leaves 8,
    // 9, A or B.
    EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos) << text;
    seen.insert(text);
  }
  EXPECT_EQ(seen.size(), 20u);
}


}  // namespace
}  // namespace vedrix
