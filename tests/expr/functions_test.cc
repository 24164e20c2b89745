// Function syntax: every built-in function in its keyword and its comma form,
// aggregates behind their option, CASE in both forms, custom functions with
// exactly their declared arguments, the syntax errors, and the 260-byte
// function definition record.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "engine/lib/text/collation.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/expr/functions.h"
#include "engine/expr/tree_text.h"
#include "tests/expr/tree_helper.h"

namespace vedrix {
namespace {

using testing::CatchEngineError;
using testing::ExpShape;
using testing::ParseText;

// Parse options shared by the tests below. Aggregates such as SUM(A) and list predicates such as A
// IN (1, 2) are accepted because of the first two.
const TParseOptions kSql{pmAllowAggregates, pmAllowExtPredicates, pmAllowParameters,
                         pmAllowTableQualifier};

// An in-memory source of custom function definitions, handed to the parser by pointer. Searching
// is linear and goes through SameNames, so the parser finds Distance when the text says DISTANCE.
class FunctionRegistry : public TFunctionDefinitionSource {
 public:
  // Returns a pointer into the vector, or null when the name is unknown. A later Add may
  // reallocate the vector and leave that pointer dangling, so register everything before parsing.
  // With duplicate names the first one added wins.
  const TFunctionDefinition* GetFunctionDefinitionByName(const std::string& name) const override {
    for (const auto& d : definitions) {
      if (SameNames(d.Name, name)) return &d;
    }
    return nullptr;
  }
  // Fills in only the data types and leaves the subtypes at their defaults. The caller must keep
  // the list within the definition's parameter array, as its length is not checked here.
  void Add(const std::string& name, TEngineDataType result, std::vector<TEngineDataType> params) {
    TFunctionDefinition d;
    d.Name = name;
    d.ResultDataType = result;
    d.ParamCount = static_cast<std::uint8_t>(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) d.ParamDataTypes[i] = params[i];
    definitions.push_back(d);
  }
  std::vector<TFunctionDefinition> definitions;
};

class ExprFunctionsTest : public ::testing::Test {
 protected:
  // The fixture is built anew for each test, so this engine object lives exactly as long as the
  // test that needs it.
  TDataEngineBase engine_;
};

// Pairs an input with its expected rendering. Depending on the test, that is either the prefix
// form from ExpShape, which shows the tree, or the SQL-like text from ExpTokenToText.
struct SyntaxCase {
  const char* text;
  const char* shape;
};

// Synonyms and both argument styles must collapse into one tree: LEFT(A FOR 2) and LEFT(A, 2) give
// the same shape, and lcase gives LOWER. Code that works on the tree then has a single form to
// handle.
TEST_F(ExprFunctionsTest, EveryFunctionParsesInKeywordAndCommaForm) {
  // In CAST the target type is not part of the shape, but its length and scale become extra
  // arguments: DECIMAL(10, 2) adds 10,2. LTRIM, RTRIM and ALLTRIM become TRIM variants with a
  // blank supplied by the parser, and that blank prints without quotes, unlike one written in the
  // text.
  const SyntaxCase cases[] = {
      {"LOWER(A)", "LOWER(A)"}, {"lcase(A)", "LOWER(A)"},
      {"UPPER(A)", "UPPER(A)"}, {"UCASE(A)", "UPPER(A)"},
      {"LEFT(A FOR 2)", "LEFT(A,2)"}, {"LEFT(A, 2)", "LEFT(A,2)"},
      {"RIGHT(A FOR 2)", "RIGHT(A,2)"}, {"RIGHT(A, 2)", "RIGHT(A,2)"},
      {"REPEAT(A FOR 2)", "REPEAT(A,2)"}, {"REPEAT(A, 2)", "REPEAT(A,2)"},
      {"CONCAT(A WITH B)", "CONCAT(A,B)"}, {"CONCAT(A, B)", "CONCAT(A,B)"},
      {"LENGTH(A)", "LENGTH(A)"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name,2,3)"},
      {"SUBSTRING(Name, 2, 3)", "SUBSTRING(Name,2,3)"},
      {"SUBSTRING(Name, 2)", "SUBSTRING(Name,2)"},
      {"REPLACE('a' WITH 'b' IN A)", "REPLACE('a','b',A)"},
      {"REPLACE('a', 'b', A)", "REPLACE('a','b',A)"},
      {"POS('a' IN A)", "POS('a',A)"}, {"POSITION('a', A)", "POS('a',A)"},
      {"OCCURS('a' IN A)", "OCCURS('a',A)"}, {"OCCURS('a', A)", "OCCURS('a',A)"},
      {"CAST(A AS INTEGER)", "CAST(A)"}, {"CAST(A, CHAR(10))", "CAST(A,10)"},
      {"CAST(A + 1 AS DECIMAL(10, 2))", "CAST(ADD(A,1),10,2)"},
      {"TRIM(LEADING '0' FROM Code)", "TRIMLEADING('0',Code)"},
      {"TRIM(TRAILING '0', Code)", "TRIMTRAILING('0',Code)"},
      {"TRIM(BOTH ' ' FROM Code)", "TRIMBOTH(' ',Code)"},
      {"LTRIM(Code)", "TRIMLEADING( ,Code)"}, {"RTRIM(Code)", "TRIMTRAILING( ,Code)"},
      {"ALLTRIM(Code)", "TRIMBOTH( ,Code)"},
      {"EXTRACT(YEAR FROM D)", "EXTRACTYEAR(D)"}, {"EXTRACT(MONTH, D)", "EXTRACTMONTH(D)"},
      {"EXTRACT(WEEK FROM D)", "EXTRACTWEEK(D)"}, {"EXTRACT(DAY FROM D)", "EXTRACTDAY(D)"},
      {"EXTRACT(DAYOFWEEK FROM D)", "EXTRACTDAYOFWEEK(D)"},
      {"EXTRACT(DAYOFYEAR FROM D)", "EXTRACTDAYOFYEAR(D)"},
      {"EXTRACT(HOUR FROM D)", "EXTRACTHOUR(D)"}, {"EXTRACT(MINUTE FROM D)", "EXTRACTMINUTE(D)"},
      {"EXTRACT(SECOND FROM D)", "EXTRACTSECOND(D)"}, {"EXTRACT(MSECOND, D)", "EXTRACTMSECOND(D)"},
      {"YEARSFROMMSECS(A)", "MSECSYEARS(A)"}, {"DAYSFROMMSECS(A)", "MSECSDAYS(A)"},
      {"HOURSFROMMSECS(A)", "MSECSHOURS(A)"}, {"MINSFROMMSECS(A)", "MSECSMINS(A)"},
      {"SECSFROMMSECS(A)", "MSECSSECS(A)"}, {"MSECSFROMMSECS(A)", "MSECSMSECS(A)"},
      {"ABS(A)", "ABS(A)"},
      {"ROUND(A TO 2)", "ROUND(A,2)"}, {"ROUND(A, 2)", "ROUND(A,2)"}, {"ROUND(A)", "ROUND(A)"},
      {"TRUNCATE(A TO 2)", "TRUNCATE(A,2)"}, {"TRUNC(A, 2)", "TRUNCATE(A,2)"},
      {"MOD(A, 2)", "MOD(A,2)"},
      {"ACOS(A)", "ACOS(A)"}, {"ASIN(A)", "ASIN(A)"}, {"ATAN(A)", "ATAN(A)"},
      {"COS(A)", "COS(A)"}, {"COT(A)", "COT(A)"}, {"DEGREES(A)", "DEGREES(A)"},
      {"EXP(A)", "EXP(A)"}, {"LOG(A)", "LOG(A)"}, {"LOG10(A)", "LOG10(A)"},
      {"RADIANS(A)", "RADIANS(A)"}, {"SIN(A)", "SIN(A)"}, {"SQRT(A)", "SQRT(A)"},
      {"TAN(A)", "TAN(A)"}, {"ATAN2(A, B)", "ATAN2(A,B)"},
      {"CEILING(A)", "CEILING(A)"}, {"CEIL(A)", "CEILING(A)"}, {"FLOOR(A)", "FLOOR(A)"},
      {"PI", "PI()"}, {"PI()", "PI()"},
      {"POWER(A TO 2)", "POWER(A,2)"}, {"POWER(A, 2)", "POWER(A,2)"},
      {"RAND", "RAND()"}, {"RAND()", "RAND()"}, {"RAND(10)", "RAND(10)"},
      {"RAND(RANGE 10)", "RAND(10)"},
      {"SIGN(A)", "SIGN(A)"},
      {"IF(A THEN 1 ELSE 2)", "IF(A,1,2)"}, {"IF(A = 1, 'x', 'y')", "IF(EQ(A,1),'x','y')"},
      {"IFNULL(A THEN 1 ELSE 2)", "IFNULL(A,1,2)"}, {"IFNULL(A, 1, 2)", "IFNULL(A,1,2)"},
      {"NULLIF(A, 1)", "NULLIF(A,1)"},
      {"COALESCE(A, B, 1)", "COALESCE(A,B,1)"}, {"COALESCE(A)", "COALESCE(A)"},
      {"TEXTSEARCH('x' IN A)", "TEXTSEARCH('x',A)"}, {"TEXTSEARCH('x', A)", "TEXTSEARCH('x',A)"},
      {"TEXTOCCURS('x' IN A)", "TEXTOCCURS('x',A)"}, {"TEXTOCCURS('x', A)", "TEXTOCCURS('x',A)"},
      {"LASTAUTOINC('T')", "LASTAUTOINC('T')"}, {"IDENT_CURRENT('T')", "IDENTCURRENT('T')"},
      {"CURRENT_DATE", "CURDATE()"}, {"CURRENT_DATE()", "CURDATE()"},
      {"current_date", "CURDATE()"}, {"CURRENT_TIME", "CURTIME()"},
      {"CURRENT_TIMESTAMP()", "CURTIMESTAMP()"}, {"CURRENT_GUID", "CURGUID()"},
      {"SUM(A)", "SUM(A)"}, {"RUNSUM(A)", "RUNSUM(A)"}, {"AVG(A)", "AVG(A)"},
      {"STDDEV(A)", "STDDEV(A)"}, {"MIN(A)", "MIN(A)"}, {"MAX(A)", "MAX(A)"},
      {"COUNT(*)", "COUNT(*)"}, {"COUNT(A)", "COUNT(A)"}, {"LIST(A)", "LIST(A)"},
      {"LIST(A, ';')", "LIST(A,';')"}, {"SUM(MAX(A))", "SUM(MAX(A))"},
  };
  for (const SyntaxCase& c : cases) {
    // Adds the input to any failure in this pass, including one raised inside the parser helper,
    // since the rows share the same assertions.
    SCOPED_TRACE(c.text);
    TExpTokenPtr tree = ParseText(c.text, kSql, true);
    EXPECT_EQ(ExpShape(tree.get()), c.shape);
    // Checks the root's token type as well, which matters for names written without parentheses,
    // such as PI or CURRENT_DATE, that could otherwise pass for columns.
    EXPECT_EQ(tree->FTokenType, etFUNC);
  }
}

TEST_F(ExprFunctionsTest, FunctionNodesCarryNamePositionAndPreset) {
  // The call is placed after "1 + " so that its position is not simply the start. Columns count
  // from 1, which puts the p of position at 5.
  TExpTokenPtr tree = ParseText("1 + position('a' IN A)", kSql, true);
  TExpToken* pos = tree->RightExpToken();
  // The literal keeps the name as the user typed it, in lower case here, although the synonym has
  // already been resolved to the POS function.
  EXPECT_EQ(pos->FTokenLiteral, "position");
  EXPECT_EQ(pos->FColumn, 5);
  EXPECT_EQ(pos->FDataType, dtINTEGER);
  EXPECT_EQ(pos->DataSize(), 4);

  TExpTokenPtr guid = ParseText("CURRENT_GUID", kSql, true);
  EXPECT_EQ(guid->FDataType, dtSTRING);
  // String sizes include one byte beyond the text: a single blank takes 2 further down, so 39
  // leaves room for 38 characters.
  EXPECT_EQ(guid->DataSize(), 39);
  TExpTokenPtr cast = ParseText("CAST(A AS MONEY)", kSql, true);
  // MONEY is not a data type of its own but a FLOAT marked with a subtype, so both fields have to
  // be checked.
  EXPECT_EQ(cast->FDataType, dtFLOAT);
  EXPECT_EQ(cast->FSubType, stMONEY);
  TExpTokenPtr blank = ParseText("LTRIM(A)", kSql, true);
  // The trim character comes first and the text to trim second, so argument 0 is the blank that
  // the parser added.
  TExpToken* blank_constant = blank->GetArgumentExpToken(0);
  EXPECT_EQ(blank_constant->FDataType, dtSTRING);
  EXPECT_EQ(blank_constant->DataSize(), 2);
  EXPECT_EQ(blank_constant->Value()[0], ' ');
}

// Turning a tree back into text keeps the function name as typed but writes the keyword in
// capitals, so extract(dayofweek, D) becomes extract(DAYOFWEEK,D). Arguments come out in comma
// form even if the input used FROM or THEN.
TEST_F(ExprFunctionsTest, TextFormOfFunctions) {
  // The added blank prints as itself, without quotes. That is why "BOTH  ,X" has two spaces: one
  // separates the keyword and the other is the trim character. An IN list puts spaces around its
  // commas, while function arguments have none.
  const SyntaxCase cases[] = {
      {"TRIM(BOTH ' ' FROM X)", "TRIM(BOTH ' ',X)"},
      {"ALLTRIM(X)", "ALLTRIM(BOTH  ,X)"},
      {"LTRIM(X)", "LTRIM(LEADING  ,X)"},
      {"EXTRACT(YEAR FROM D)", "EXTRACT(YEAR,D)"},
      {"extract(dayofweek, D)", "extract(DAYOFWEEK,D)"},
      {"SUBSTRING(Name FROM 2 FOR 3)", "SUBSTRING(Name,2,3)"},
      {"COUNT(*)", "COUNT(*)"},
      {"A IN (1, 2)", "A IN (1 , 2)"},
      {"IF(A > 1 THEN 'x' ELSE 'y')", "IF(A > 1,'x','y')"},
      {"PI", "PI()"},
  };
  for (const SyntaxCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ExpTokenToText(ParseText(c.text, kSql, true).get()), c.shape);
  }
}

TEST_F(ExprFunctionsTest, CaseInBothForms) {
  // The simple form is rewritten as the searched one: each WHEN value turns into a comparison with
  // A. Conditions and results sit in two parallel lists, and the result list has one entry more,
  // for ELSE. Without an ELSE that entry is a NULL constant.
  TExpTokenPtr simple = ParseText("CASE A WHEN 1 THEN 'x' WHEN 2 THEN 'y' END", kSql, true);
  EXPECT_EQ(ExpShape(simple.get()), "CASE(CASEOPTION(EQ(A,1),EQ(A,2)),CASERESULT('x','y',NULL))");
  // Argument 0 of the CASE node is the list of conditions and argument 1 the list of results.
  // Separate operand copies matter because a node owns its children, so two comparisons could not
  // share one.
  TExpToken* options = simple->GetArgumentExpToken(0);
  // Each condition holds its own copy of the operand.
  EXPECT_NE(options->GetArgumentExpToken(0)->LeftExpToken(),
            options->GetArgumentExpToken(1)->LeftExpToken());
  // The text contains no equals sign, so the parser has to supply the operator's literal for the
  // comparison it made up.
  EXPECT_EQ(options->GetArgumentExpToken(0)->FTokenLiteral, "=");
  // Index 2 follows the two THEN values, which makes it the implied ELSE.
  TExpToken* else_value = simple->GetArgumentExpToken(1)->GetArgumentExpToken(2);
  EXPECT_TRUE(else_value->FIsNull);
  EXPECT_EQ(else_value->FTokenLiteral, "NULL");

  // A searched CASE keeps its conditions as written, so A > 1 stays GT(A,1) with no added
  // equality. The explicit ELSE takes the last place in the result list.
  TExpTokenPtr searched = ParseText("CASE WHEN A > 1 THEN 'x' ELSE 'y' END", kSql, true);
  EXPECT_EQ(ExpShape(searched.get()), "CASE(CASEOPTION(GT(A,1)),CASERESULT('x','y'))");
}

// One faulty input with the full message and the column it points to, counted from 1.
struct FunctionError {
  const char* text;
  const char* message;
  int column;
};

// Two kinds of message are told apart. If a wrong token is present, the error names what was
// expected and what was found, and points at that token: Code in TRIM(Code) starts at column 6. If
// the text simply ends, the message says what is missing and points one past the end, so the 8
// characters of LENGTH(A give column 9.
TEST_F(ExprFunctionsTest, SyntaxErrorsNameWhatWasExpected) {
  // Where both styles are allowed, the message offers both, as in "Expected FROM or ,". Functions
  // with only a comma form, such as MOD and NULLIF, ask for just the comma.
  const FunctionError cases[] = {
      {"TRIM(Code)", "Expected LEADING, TRAILING, or BOTH but instead found Code in SQL statement", 6},
      {"CURRENT_DATE( 1 )", "Expected ) but instead found 1 in SQL statement", 15},
      {"POS = 1", "Expected ( but instead found = in SQL statement", 5},
      {"SUM(*)", "Invalid expression * found  in SQL statement", 5},
      {"SUBSTRING(A 2)", "Expected FROM or , but instead found 2 in SQL statement", 13},
      {"REPLACE('a' WITH 'b' 'c')", "Expected IN or , but instead found 'c' in SQL statement", 22},
      {"MOD(A 2)", "Expected , but instead found 2 in SQL statement", 7},
      {"ATAN2(A)", "Expected , but instead found ) in SQL statement", 8},
      {"NULLIF(A 2)", "Expected , but instead found 2 in SQL statement", 10},
      {"CAST(A AS STRING)", "Expected SQL data type but instead found STRING in SQL statement", 11},
      {"CAST(A INTEGER)", "Expected AS or , but instead found INTEGER in SQL statement", 8},
      {"EXTRACT(CENTURY FROM D)",
       "Expected YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND "
       "but instead found CENTURY in SQL statement",
       9},
      {"IF(A THEN 1)", "Expected ELSE or , but instead found ) in SQL statement", 12},
      {"CASE A THEN 1 END", "Expected WHEN but instead found THEN in SQL statement", 8},
      {"CASE WHEN A 1 END", "Expected THEN but instead found 1 in SQL statement", 13},
      {"CASE WHEN A THEN 1", "Missing END in SQL statement", 19},
      {"LEFT(A)", "Expected FOR or , but instead found ) in SQL statement", 7},
      {"ROUND(A TO 1 2)", "Expected ) but instead found 2 in SQL statement", 14},
      {"LENGTH(A", "Missing ) in SQL statement", 9},
      {"COUNT(A, B)", "Expected ) but instead found , in SQL statement", 8},
  };
  for (const FunctionError& c : cases) {
    SCOPED_TRACE(c.text);
    auto error = CatchEngineError([&] { ParseText(c.text, kSql, true); });
    // Stops here if nothing was raised, because the lines below dereference the optional.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, VEDRIX_SQLPARSE);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->column, c.column);
  }
}

TEST_F(ExprFunctionsTest, CustomFunctionsTakeExactlyTheirDeclaredArguments) {
  FunctionRegistry registry;
  // The names are registered in mixed case and then used in other cases, which also exercises the
  // lookup. The types given here decide what the parsed call reports as its result.
  registry.Add("Distance", dtFLOAT, {dtINTEGER, dtINTEGER});
  registry.Add("Today", dtDATE, {});
  registry.Add("LEFT", dtINTEGER, {dtINTEGER});  // hidden by the built-in
  registry.Add("TRUE", dtINTEGER, {});           // hidden by the constant

  TExpTokenPtr call = ParseText("DISTANCE(A + 1, B) > 2", kSql, true, &registry);
  TExpToken* f = call->LeftExpToken();
  // Custom calls share one generic function kind in the tree, so the shape does not show which
  // function was meant. The name is found only in the literal, checked next.
  EXPECT_EQ(ExpShape(f), "CUSTOMFUNC(ADD(A,1),B)");
  EXPECT_EQ(f->FTokenLiteral, "DISTANCE");
  EXPECT_EQ(f->FDataType, dtFLOAT);
  // The size follows from the declared FLOAT result, just as the DATE result of today() gives 4
  // bytes below.
  EXPECT_EQ(f->DataSize(), 8);
  EXPECT_EQ(ExpTokenToText(call.get()), "DISTANCE(A + 1,B) > 2");

  TExpTokenPtr today = ParseText("today()", kSql, true, &registry);
  EXPECT_EQ(ExpShape(today.get()), "CUSTOMFUNC()");
  EXPECT_EQ(today->DataSize(), 4);
  // The registered LEFT takes a single argument, so this call with two could not parse if the
  // custom definition had been chosen.
  EXPECT_EQ(ExpShape(ParseText("LEFT(A, 1)", kSql, true, &registry).get()), "LEFT(A,1)");
  EXPECT_EQ(ParseText("TRUE", kSql, true, &registry)->FTokenType, etCONST);

  // The declared count drives the punctuation: while arguments are still due a comma is expected,
  // and after the last one only a closing parenthesis is. A function without parameters still
  // needs its parentheses, so a bare Today fails at column 6, one past its five letters.
  const FunctionError errors[] = {
      {"Distance(1)", "Expected , but instead found ) in SQL statement", 11},
      {"Distance(1, 2, 3)", "Expected ) but instead found , in SQL statement", 14},
      {"Today", "Missing ( in SQL statement", 6},
      {"Today(1)", "Expected ) but instead found 1 in SQL statement", 7},
  };
  for (const FunctionError& c : errors) {
    SCOPED_TRACE(c.text);
    auto error = CatchEngineError([&] { ParseText(c.text, kSql, true, &registry); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->column, c.column);
  }
  // Without the registry the name is a column.
  EXPECT_EQ(ParseText("Today", kSql, true)->FTokenType, etFIELD);
}

// Byte 0 holds the name's length and bytes 1 to 128 its characters. Then come the result type at
// 129, its subtype at 130 and the parameter count at 131. From 132 on there are 64 pairs of type
// and subtype, ending at 132 + 2 * 64 = 260.
TEST_F(ExprFunctionsTest, FunctionDefinitionRecordIs260BytesAtFixedOffsets) {
  TFunctionDefinition d;
  d.Name = "Distance";
  d.ResultDataType = dtFLOAT;
  d.ResultSubType = stMONEY;
  d.ParamCount = 2;
  d.ParamDataTypes[0] = dtINTEGER;
  d.ParamSubTypes[0] = stAUTOINC;
  d.ParamDataTypes[1] = dtSTRING;
  std::array<std::uint8_t, TFunctionDefinition::kEncodedLength> record;
  // Starting from a nonzero pattern shows whether encoding writes the unused bytes too. On a
  // zeroed buffer the zero checks below would pass even if it skipped them.
  record.fill(0xAA);
  ASSERT_TRUE(d.EncodeTo(record.data()));
  EXPECT_EQ(record[0], 8);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&record[1]), 8), "Distance");
  // First byte after the eight letters of the name: the rest of the name field has to be cleared.
  EXPECT_EQ(record[9], 0);
  EXPECT_EQ(record[129], dtFLOAT);
  EXPECT_EQ(record[130], stMONEY);
  EXPECT_EQ(record[131], 2);
  EXPECT_EQ(record[132], dtINTEGER);
  EXPECT_EQ(record[133], stAUTOINC);
  // Second parameter: pair i starts at 132 + 2 * i, so its type is at 134 and its subtype at 135.
  EXPECT_EQ(record[134], dtSTRING);
  EXPECT_EQ(record[136], 0);  // pairs past the count are zero
  EXPECT_EQ(record[259], 0);

  // Decoding into a fresh object ensures that the values compared come from the record and not
  // from the definition that produced it.
  TFunctionDefinition back;
  ASSERT_TRUE(TFunctionDefinition::DecodeFrom(record.data(), back));
  EXPECT_EQ(back.Name, "Distance");
  EXPECT_EQ(back.ParamCount, 2);
  EXPECT_EQ(back.ParamSubTypes[0], stAUTOINC);
  EXPECT_EQ(back.ParamDataTypes[1], dtSTRING);

  // One more than the 64 pairs the record can hold, so decoding must refuse it rather than read
  // past the end.
  record[131] = 65;
  EXPECT_FALSE(TFunctionDefinition::DecodeFrom(record.data(), back));
  // Restores the valid count first, so that the next refusal can only come from the name length.
  record[131] = 2;
  // A length of 129 would run past the 128-byte name field into the result type.
  record[0] = 129;
  EXPECT_FALSE(TFunctionDefinition::DecodeFrom(record.data(), back));
  // Encoding enforces the same limit on the name: it reports failure for 129 characters.
  d.Name.assign(129, 'x');
  EXPECT_FALSE(d.EncodeTo(record.data()));
}

}  // namespace
}  // namespace vedrix
