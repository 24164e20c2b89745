// Tokenizer and parser: tree shapes and text forms for the precedence levels
// and predicates, exact error messages with positions, parse options per
// caller, sub-selects and parameters through the SQL hooks, and the bounds on
// nesting and chain length.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/lib/error_codes.h"
#include "engine/expr/parser.h"
#include "engine/expr/tree_text.h"
#include "tests/expr/tree_helper.h"

namespace vedrix {
namespace {

using testing::CatchEngineError;
using testing::ExpShape;
using testing::ParseText;

class ExprParserTest : public ::testing::Test {
 protected:
  // No test body names this object. The framework builds a new fixture for each test, so it exists
  // before the body starts and outlives the parsers and trees that are local to it.
  TDataEngineBase engine_;
};

// Leaves out pmAllowAllFields and pmAllowSubSelects, so "*" and sub-selects are refused under it.
// Tests that need them call With, which returns a widened set and leaves this constant as it is.
const TParseOptions kSqlOptions{pmAllowAggregates, pmAllowExtPredicates, pmAllowParameters,
                                pmAllowTableQualifier};

// shape is the tree in prefix form and shows the grouping. text_form is what ExpTokenToText writes
// back, and it need not parse to the same tree: "(A+B)*C" has the shape MUL(ADD(A,B),C) but the
// text "A + B * C".
struct ShapeCase {
  const char* text;
  const char* shape;
  const char* text_form;
};

TEST_F(ExprParserTest, PrecedenceAndPredicatesGiveTheirShapeAndTextForm) {
  // Operators of one level group to the left, so 1-2-3 is SUB(SUB(1,2),3), which is -4 and not 2.
  // The text form keeps the source spelling of an operator ("< >", "> =", "IS  NOT NULL") but
  // drops comments, the word ESCAPE and the parentheses around a binary operand. Parentheses after
  // a unary sign stay.
  const ShapeCase cases[] = {
      {"A=1 OR B=2 AND C=3", "OR(EQ(A,1),AND(EQ(B,2),EQ(C,3)))", "A = 1 OR B = 2 AND C = 3"},
      {"1-2-3", "SUB(SUB(1,2),3)", "1 - 2 - 3"},
      {"-A*B", "MUL(MINUS(A),B)", "-A * B"},
      {"A < > 1", "NE(A,1)", "A < > 1"},
      {"A >< 1", "NE(A,1)", "A >< 1"},
      {"A<=1", "LE(A,1)", "A <= 1"},
      {"A> =1", "GE(A,1)", "A > = 1"},
      {"A<1", "LT(A,1)", "A < 1"},
      {"A>1", "GT(A,1)", "A > 1"},
      {"NOT A = 1", "NOT(EQ(A,1))", "NOT A = 1"},
      {"A IS NULL", "EQ(A,NULL)", "A IS NULL "},
      {"A IS  NOT NULL", "NE(A,NULL)", "A IS  NOT NULL "},
      {"A IN (1, 2)", "IN(A,1,2)", "A IN (1 , 2)"},
      {"A NOT IN (1,2,3)", "NOTIN(A,1,2,3)", "A NOT IN (1 , 2 , 3)"},
      {"A BETWEEN 1 AND 5", "BETWEEN(A,1,5)", "A BETWEEN 1 AND 5"},
      {"A NOT BETWEEN 1 AND 5", "NOTBETWEEN(A,1,5)", "A NOT BETWEEN 1 AND 5"},
      {"A LIKE 'x%' ESCAPE '!'", "LIKE(A,'x%','!')", "A LIKE 'x%' '!'"},
      {"A NOT LIKE 'x'", "NOTLIKE(A,'x')", "A NOT LIKE 'x'"},
      {"A || B", "ADD(A,B)", "A | B"},
      {"A MOD 3 + 1", "ADD(MOD(A,3),1)", "A MOD 3 + 1"},
      {"(A+B)*C", "MUL(ADD(A,B),C)", "A + B * C"},
      {"-(A+B)", "MINUS(ADD(A,B))", "-(A+B)"},
      {"+5", "PLUS(5)", "+5"},
      {"- 5 < - ABS(A)", "LT(MINUS(5),MINUS(ABS(A)))", "-5 < -ABS(A)"},
      {"A < = 1", "LE(A,1)", "A < = 1"},
      {"A + -B", "ADD(A,MINUS(B))", "A + -B"},
      {"[My Field] = 'It''s'", "EQ(My Field,'It''s')", "[My Field] = 'It''s'"},
      {"\"a\"\"b\" = #65", "EQ(a\"b,#65)", "\"a\"\"b\" = #65"},
      {"[a''b] <> TRUE", "NE(a'b,TRUE)", "[a''b] <> TRUE"},
      {"A /* one\ntwo */ = -- rest of line\n 1", "EQ(A,1)", "A = 1"},
      {"\xC4rger$1 = FALSE", "EQ(\xC4rger$1,FALSE)", "\xC4rger$1 = FALSE"},
      {"NULL", "NULL", "NULL"},
      {"[ padded ] = 1", "EQ(padded,1)", "[ padded ] = 1"},
  };
  for (const ShapeCase& c : cases) {
    // The EXPECT checks let the loop run on after a mismatch, so the trace is what ties a failure
    // to its row.
    SCOPED_TRACE(c.text);
    TExpTokenPtr tree = ParseText(c.text);
    EXPECT_EQ(ExpShape(tree.get()), c.shape);
    EXPECT_EQ(ExpTokenToText(tree.get()), c.text_form);
  }
}

// Checks what the shape hides: the data types, sizes, value bytes and positions that the parser
// has already set on a node before anything evaluates it.
TEST_F(ExprParserTest, NodesCarryTypePresetsValuesAndPositions) {
  TExpTokenPtr tree = ParseText("A IS NULL");
  EXPECT_EQ(tree->FTokenType, etBINARY);
  EXPECT_EQ(tree->FTokenLiteral, "IS NULL");
  EXPECT_EQ(tree->FDataType, dtBOOLEAN);
  // IS NULL is built as an equality whose right side is a constant the parser makes itself. That
  // constant has no source text of its own, hence the empty literal and the borrowed position.
  TExpToken* null_constant = tree->RightExpToken();
  EXPECT_EQ(null_constant->FTokenType, etCONST);
  EXPECT_TRUE(null_constant->FIsNull);
  EXPECT_EQ(null_constant->FTokenLiteral, "");
  EXPECT_EQ(null_constant->FLine, 1);
  EXPECT_EQ(null_constant->FColumn, 3);  // the position of IS

  struct NumberCase {
    const char* text;
    TEngineDataType type;
    std::int32_t size;
  };
  // The smallest type that holds the digits is chosen: 2147483647 is the largest signed 32-bit
  // value, one more needs 8 bytes, and 12345678901234567890 is above the signed 64-bit limit and
  // becomes a float. A decimal point or an exponent gives a float even for a whole value such as
  // 1E+2.
  const NumberCase numbers[] = {
      {"2147483647", dtINTEGER, 4},       {"2147483648", dtLARGEINT, 8},
      {"12345678901234567890", dtFLOAT, 8}, {"1.5e3", dtFLOAT, 8},
      {".5", dtFLOAT, 8},                 {"1E+2", dtFLOAT, 8},
  };
  for (const NumberCase& n : numbers) {
    SCOPED_TRACE(n.text);
    TExpTokenPtr c = ParseText(n.text);
    EXPECT_EQ(c->FTokenType, etCONST);
    EXPECT_EQ(c->FDataType, n.type);
    EXPECT_EQ(c->DataSize(), n.size);
  }
  // Value() gives raw bytes, so the number is copied out with memcpy instead of being read through
  // a cast pointer, which could break alignment and aliasing rules. 1500 has an exact double form,
  // so the plain comparison further down holds.
  TExpTokenPtr big = ParseText("2147483648");
  std::int64_t v = 0;
  std::memcpy(&v, big->Value(), 8);
  EXPECT_EQ(v, 2147483648LL);
  TExpTokenPtr half = ParseText("1.5e3");
  double d = 0;
  std::memcpy(&d, half->Value(), 8);
  EXPECT_EQ(d, 1500.0);

  // The doubled quote is stored as one, leaving the four characters of It's. The size of 5
  // includes the terminating zero.
  TExpTokenPtr quoted = ParseText("'It''s'");
  EXPECT_STREQ(reinterpret_cast<const char*>(quoted->Value()), "It's");
  EXPECT_EQ(quoted->DataSize(), 5);
  EXPECT_FALSE(quoted->FIsNull);

  // An empty string literal becomes a null constant, yet it keeps the string type, unlike the
  // quoted text above, which is not null.
  TExpTokenPtr empty = ParseText("''");
  EXPECT_TRUE(empty->FIsNull);
  EXPECT_EQ(empty->FDataType, dtSTRING);

  // The number after # is a character code, so #65 is the string "A". Its DataSize of 3 exceeds
  // one character plus the terminator, so the size does not give the text length here.
  TExpTokenPtr character = ParseText("#65");
  EXPECT_EQ(character->FDataType, dtSTRING);
  EXPECT_EQ(character->DataSize(), 3);
  EXPECT_STREQ(reinterpret_cast<const char*>(character->Value()), "A");

  // A boolean takes two bytes, and the first one holds the truth value.
  TExpTokenPtr truth = ParseText("TRUE");
  EXPECT_EQ(truth->FDataType, dtBOOLEAN);
  EXPECT_EQ(truth->DataSize(), 2);
  EXPECT_EQ(truth->Value()[0], 1);

  // The literal of a sign node holds the sign together with its operand's text.
  TExpTokenPtr minus = ParseText("-A");
  EXPECT_EQ(minus->FTokenLiteral, "-A");
}

// ParseExpression1 stops at the first token it cannot use and leaves it current without an error.
// ParseWholeExpression is the strict entry, and the same text "A = B = C" is an error in the table
// of bad texts below.
TEST_F(ExprParserTest, LevelOneLeavesTheRestForTheCaller) {
  TExpressionParser parser;
  parser.FErrorCode = VEDRIX_INVALIDFILTER;
  parser.FErrorContext = "filter expression";
  parser.SetExpression("A = B = C", 1, 1);
  // SetExpression just takes the text. NextToken has to load the first token before any parse
  // method or token check is called.
  parser.NextToken();
  TExpTokenPtr first = parser.ParseExpression1(kFilterParseOptions);
  EXPECT_EQ(ExpShape(first.get()), "EQ(A,B)");
  // Comparisons do not chain: once EQ(A,B) is built, the second "=" is left unread.
  EXPECT_TRUE(parser.CheckToken('='));

  parser.SetExpression("NOT NOT A", 1, 1);
  parser.NextToken();
  TExpTokenPtr negation = parser.ParseExpression1(kFilterParseOptions);
  // A NOT directly after a NOT does not take an operand. It becomes a leaf under the first one,
  // and A stays current for the caller.
  EXPECT_EQ(ExpShape(negation.get()), "NOT(NOT)");
  EXPECT_TRUE(parser.CheckTokenSymbol("A"));
}

// line and column count from 1 and give the place the parser reports, which is the offending
// token, or the point just past the text when something is missing.
struct ErrorCase {
  const char* text;
  const char* message;
  int line;
  int column;
};

TEST_F(ExprParserTest, BadTextsRaiseTheExactMessageAndPosition) {
  // At the end of the text the message is "Missing X"; with another token in the way it is
  // "Expected X but instead found Y". A missing token is placed one past the last character,
  // comments included: "A = (1" has 6 characters and reports column 7, "A = (1 -- comment" has 17
  // and reports 18. An unterminated string or name is reported at its opening quote or bracket,
  // here column 5.
  const ErrorCase cases[] = {
      {"A = (1", "Missing ) in filter expression", 1, 7},
      {"A = (1 -- comment", "Missing ) in filter expression", 1, 18},
      {"A = (1 /* comment */", "Missing ) in filter expression", 1, 21},
      {"A = 1 /* open", "Missing / in filter expression", 1, 14},
      {"A = ", "Missing expression in filter expression", 1, 5},
      {"A = 1 AND\n  B = ", "Missing expression in filter expression", 2, 7},
      {"A = 'abc", "Expected ' but instead found 'abc in filter expression", 1, 5},
      {"A = 'ab\ncd'", "Expected ' but instead found 'ab in filter expression", 1, 5},
      {"A = [x", "Expected ] but instead found [x in filter expression", 1, 5},
      {"A = )", "Expected expression but instead found ) in filter expression", 1, 5},
      {"A = #256", "Expected character constant but instead found #256 in filter expression", 1, 5},
      {"A = #", "Expected character constant but instead found # in filter expression", 1, 5},
      {"A = 1e", "Expected numeric expression but instead found 1e in filter expression", 1, 5},
      {"A = 1.2.3", "Expected numeric expression but instead found 1.2.3 in filter expression", 1, 5},
      {"A = 1e999", "Expected numeric expression but instead found 1e999 in filter expression", 1, 5},
      {"A BETWEEN 1 OR 2", "Expected AND but instead found OR in filter expression", 1, 13},
      {"A IS 1", "Expected NULL or NOT but instead found 1 in filter expression", 1, 6},
      {"A IS NOT 1", "Expected NULL but instead found 1 in filter expression", 1, 10},
      {"A NOT = 1", "Expected expression but instead found = in filter expression", 1, 7},
      {"A | B", "Expected | but instead found B in filter expression", 1, 5},
      {"A IN 1", "Expected ( but instead found 1 in filter expression", 1, 6},
      {"A IN (1, 2", "Missing ) in filter expression", 1, 11},
      {"A = 1 B", "Expected end of expression but instead found B in filter expression", 1, 7},
      {"A = B = C", "Expected end of expression but instead found = in filter expression", 1, 7},
      {"T.A = 1", "Invalid expression . found  in filter expression", 1, 2},
      {"A = ?", "Invalid expression ? found  in filter expression", 1, 5},
      {"* = 1", "Invalid expression * found  in filter expression", 1, 1},
      {"SUM(A) > 1", "Invalid expression SUM found  in filter expression", 1, 1},
      {"A IN (SELECT B FROM T)", "Invalid expression SELECT found  in filter expression", 1, 7},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto error = CatchEngineError([&] { ParseText(c.text); });
    // Must be an ASSERT, because the lines after it dereference the optional. A row that raises
    // nothing therefore ends the whole test.
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, VEDRIX_INVALIDFILTER);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->line, c.line);
    EXPECT_EQ(error->column, c.column);
  }
}

TEST_F(ExprParserTest, ExtendedPredicatesNeedTheirOption) {
  // The position is that of the predicate's first word, so NOT LIKE is reported at the NOT. The
  // message names the words read up to the refusal: "IS NULL" in full, but just "IS NOT" for the
  // longer form.
  const ErrorCase cases[] = {
      {"A BETWEEN 1 AND 2", "Invalid expression BETWEEN found  in SQL statement", 1, 3},
      {"A LIKE 'x'", "Invalid expression LIKE found  in SQL statement", 1, 3},
      {"A IN (1)", "Invalid expression IN found  in SQL statement", 1, 3},
      {"A NOT LIKE 'x'", "Invalid expression NOT LIKE found  in SQL statement", 1, 3},
      {"A IS NULL", "Invalid expression IS NULL found  in SQL statement", 1, 3},
      {"A IS NOT NULL", "Invalid expression IS NOT found  in SQL statement", 1, 3},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Empty options allow none of the predicates. The last argument makes ParseText report as the
    // SQL caller, with the code VEDRIX_SQLPARSE and the context "SQL statement".
    auto error = CatchEngineError([&] { ParseText(c.text, TParseOptions{}, true); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, VEDRIX_SQLPARSE);
    EXPECT_EQ(error->message, c.message);
    EXPECT_EQ(error->column, c.column);
  }
  // IF conditions may use them even where the caller does not allow them.
  EXPECT_EQ(ExpShape(ParseText("IF(A IS NULL, 1, 2)", TParseOptions{}, true).get()),
            "IF(EQ(A,NULL),1,2)");
}

TEST_F(ExprParserTest, SqlOptionsAdmitQualifiersParametersAndAllFields) {
  TExpTokenPtr qualified = ParseText("[c:\\data\\Orders.DAT].Amount > 1", kSqlOptions, true);
  // The shape shows the qualifier without its directory and extension, so c:\data\Orders.DAT
  // becomes Orders, while the node's literal keeps the source text. The ASSERT ensures there is a
  // left operand before the next line follows it.
  ASSERT_EQ(ExpShape(qualified.get()), "GT(Orders.Amount,1)");
  EXPECT_EQ(qualified->LeftExpToken()->FTokenLiteral, "[c:\\data\\Orders.DAT].Amount");

  // "*" needs pmAllowAllFields, alone or after a qualifier.
  TParseOptions all = kSqlOptions.With(pmAllowAllFields);
  EXPECT_EQ(ExpShape(ParseText("*", all, true).get()), "*");
  EXPECT_EQ(ExpShape(ParseText("T.*", all, true).get()), "T.*");
  auto no_star = CatchEngineError([&] { ParseText("T.*", kSqlOptions, true); });
  ASSERT_TRUE(no_star);
  EXPECT_EQ(no_star->message, "Invalid expression * found  in SQL statement");
  // "*" may not take part in an operator, even where it is allowed.
  auto star_operand = CatchEngineError([&] { ParseText("* + 1", all, true); });
  ASSERT_TRUE(star_operand);
  EXPECT_EQ(star_operand->message, "Invalid expression + found  in SQL statement");
  // After the dot of a qualifier a name or "*" is accepted, but a string is not, even under the
  // widest options used in this test.
  auto qualifier_word = CatchEngineError([&] { ParseText("T.'x'", all, true); });
  ASSERT_TRUE(qualifier_word);
  EXPECT_EQ(qualifier_word->message, "Expected identifier but instead found 'x' in SQL statement");
}

// Keeps the nodes in the order the parser reports them. The pointers do not own anything: they are
// good for as long as the tree that holds the nodes.
class RecordingParameters : public TExpressionParameterSink {
 public:
  void AddConstantParameter(TExpToken* parameter) override { parameters.push_back(parameter); }
  std::vector<TExpToken*> parameters;
};

TEST_F(ExprParserTest, ParametersReachTheStatementInOrder) {
  RecordingParameters sink;
  TExpressionParser parser;
  parser.FParameterSink = &sink;
  parser.SetExpression("A = ? AND B > ?", 1, 1);
  parser.NextToken();
  TExpTokenPtr tree = parser.ParseWholeExpression(kSqlOptions);
  ASSERT_EQ(sink.parameters.size(), 2u);
  // Comparing addresses shows that the sink received the very nodes of the tree and not copies, so
  // a value set through the sink's pointer reaches the expression. The tree is
  // AND(EQ(A,?),GT(B,?)), which puts the parameters on the two inner right sides.
  EXPECT_EQ(sink.parameters[0], tree->LeftExpToken()->RightExpToken());
  EXPECT_EQ(sink.parameters[1], tree->RightExpToken()->RightExpToken());
  // A parameter is an ordinary constant node that is null after parsing.
  EXPECT_TRUE(sink.parameters[0]->FIsNull);
  EXPECT_EQ(sink.parameters[0]->FTokenType, etCONST);

  // Parameters of a searched CASE stay in the tree where they were written.
  RecordingParameters case_sink;
  parser.FParameterSink = &case_sink;
  parser.SetExpression("CASE WHEN A = ? THEN ? END", 1, 1);
  parser.NextToken();
  TExpTokenPtr searched = parser.ParseWholeExpression(kSqlOptions);
  ASSERT_EQ(case_sink.parameters.size(), 2u);
  // Argument 0 of a CASE holds the conditions and argument 1 the results, matched by index. The
  // first condition here is EQ(A,?), so its parameter is the right operand.
  EXPECT_EQ(case_sink.parameters[0], searched->GetArgumentExpToken(0)->GetArgumentExpToken(0)->RightExpToken());
  EXPECT_EQ(case_sink.parameters[1], searched->GetArgumentExpToken(1)->GetArgumentExpToken(0));

  // The operand of a simple CASE is copied into each condition and freed; a
  // parameter there is refused before the statement ever holds it.
  RecordingParameters refused_sink;
  parser.FParameterSink = &refused_sink;
  parser.FErrorContext = "SQL statement";
  // In the second text the parameter sits in a searched CASE, which would accept it on its own.
  // The refusal covers whatever is nested in the operand, at any depth.
  for (const char* text : {"CASE ? WHEN 1 THEN 'a' WHEN 2 THEN 'b' END",
                           "CASE A + (CASE WHEN B THEN ? END) WHEN 1 THEN 'a' END"}) {
    SCOPED_TRACE(text);
    parser.SetExpression(text, 1, 1);
    parser.NextToken();
    auto error = CatchEngineError([&] { parser.ParseWholeExpression(kSqlOptions); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, "Invalid expression ? found  in SQL statement");
    // The error must come before the sink is called, or the sink would be left with a pointer to a
    // node that is freed with the failed tree.
    EXPECT_TRUE(refused_sink.parameters.empty());
  }
  // The refusal ends with the operand.
  parser.SetExpression("CASE A WHEN ? THEN ? END", 1, 1);
  parser.NextToken();
  TExpTokenPtr simple = parser.ParseWholeExpression(kSqlOptions);
  EXPECT_EQ(refused_sink.parameters.size(), 2u);
  // Each WHEN value of a simple CASE becomes the right side of an equality with a copy of the
  // operand. The value itself is not copied, so the sink's pointer still leads into the tree.
  EXPECT_EQ(refused_sink.parameters[0], simple->GetArgumentExpToken(0)->GetArgumentExpToken(0)->RightExpToken());
}

// Adds nothing to its base, as the tests compare these objects by address alone.
class FakeQuery : public TExpContextObject {};

// Stands in for the SQL engine: the sub-query text runs to the closing ")".
class FakeSubQueryHost : public TExpressionSubQueryHost {
 public:
  // Returns the host's own member, so the caller must not free it, and further sub-queries through
  // the same host get the same object.
  TExpContextObject* CreateSubQuery(TExpContextObject* calling_query) override {
    calling = calling_query;
    return &sub_query;
  }
  // Entered with SELECT as the current token, which is where MarkStatement starts the text. It
  // returns with the closing ")" current and unread, for the calling parser to take. The returned
  // text becomes the literal of the sub-select node.
  std::string ParseSubQuery(TExpContextObject* query, TExpContextObject*,
                            TExpressionParser& parser) override {
    context_while_parsing = parser.FObjectContext;
    EXPECT_EQ(query, &sub_query);
    parser.MarkStatement();
    while (!parser.CheckToken(')')) {
      // The end check keeps the loop finite, since NextToken goes on returning tkEnd at the end of
      // the text. The word BAD gives tests a way to make a sub-query fail halfway.
      if (parser.CheckToken(tkEnd) || parser.CheckTokenSymbol("BAD")) parser.ExpectedTokenError(')');
      if (parser.CheckTokenSymbol("WHERE")) {
        parser.NextToken();
        where = parser.ParseExpression1(TParseOptions{pmAllowParameters});
        // The condition parser has already moved to the token after the condition, often the ")"
        // itself. Reading another one here would skip it and run on to the end of the text.
        continue;
      }
      parser.NextToken();
    }
    return parser.StatementAsString();
  }
  FakeQuery sub_query;
  // The next sub-query with a WHERE replaces this tree and frees the old one, so a sink's pointer
  // into it has to be compared before the next parse.
  TExpTokenPtr where;  // the sub-query's condition, owned by the sub-query
  TExpContextObject* calling = nullptr;
  TExpContextObject* context_while_parsing = nullptr;
};

// The parser switches FObjectContext to the sub-query while the host parses and puts the caller's
// object back afterwards, on success and on failure. Fields take their source object from that
// context, so a missed restore would bind the rest of the outer condition to the wrong query.
TEST_F(ExprParserTest, SubSelectIsParsedByTheSqlHostInItsOwnContext) {
  FakeQuery outer;
  FakeSubQueryHost host;
  TExpressionParser parser;
  parser.FErrorContext = "SQL statement";
  parser.FSubQueryHost = &host;
  parser.FObjectContext = &outer;
  parser.SetExpression("A NOT IN (SELECT B FROM T WHERE C = 1) AND D = 2", 1, 1);
  parser.NextToken();
  TExpTokenPtr tree = parser.ParseWholeExpression(kSqlOptions.With(pmAllowSubSelects));
  TExpToken* in = tree->LeftExpToken();
  // A sub-select has its own operator, distinct from NOT IN with a list, and exactly two
  // arguments: the tested value and one field node that stands for the whole sub-query.
  EXPECT_EQ(in->FTokenOperator, eoNOTSUBIN);
  ASSERT_EQ(in->ArgumentCount(), 2u);
  TExpToken* sub = in->GetArgumentExpToken(1);
  EXPECT_EQ(sub->FTokenType, etFIELD);
  EXPECT_EQ(sub->FSourceObject, &host.sub_query);
  EXPECT_EQ(sub->FTokenLiteral, "SELECT B FROM T WHERE C = 1");
  EXPECT_EQ(host.calling, &outer);
  EXPECT_EQ(host.context_while_parsing, &host.sub_query);
  EXPECT_EQ(parser.FObjectContext, &outer);
  // D is parsed after the sub-query has closed, so its comparison must again belong to the outer
  // query.
  EXPECT_EQ(tree->RightExpToken()->FSourceObject, &outer);

  // Parameters of a sub-query belong to the sub-query, which copies of the
  // sub-select node share: they are admitted even inside the operand of a
  // simple CASE, and the refusal holds again after the sub-query.
  RecordingParameters sink;
  parser.FParameterSink = &sink;
  parser.SetExpression("CASE A IN (SELECT B FROM T WHERE C = ?) WHEN TRUE THEN 1 END", 1, 1);
  parser.NextToken();
  TExpTokenPtr with_case = parser.ParseWholeExpression(kSqlOptions.With(pmAllowSubSelects));
  ASSERT_EQ(sink.parameters.size(), 1u);
  EXPECT_EQ(sink.parameters[0], host.where->RightExpToken());
  parser.SetExpression("CASE A IN (SELECT B FROM T WHERE C = ?) AND ? WHEN TRUE THEN 1 END", 1, 1);
  parser.NextToken();
  auto refused = CatchEngineError([&] { parser.ParseWholeExpression(kSqlOptions.With(pmAllowSubSelects)); });
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->message, "Invalid expression ? found  in SQL statement");
  // Column 38 holds the parameter inside the sub-query and column 45 the one after AND, so the
  // error is for the second and the first was let through.
  EXPECT_EQ(refused->column, 45);

  // A failing sub-query restores the context too.
  parser.SetExpression("A IN (SELECT BAD)", 1, 1);
  parser.NextToken();
  auto error = CatchEngineError([&] { parser.ParseWholeExpression(kSqlOptions.With(pmAllowSubSelects)); });
  ASSERT_TRUE(error);
  EXPECT_EQ(parser.FObjectContext, &outer);
}

TEST_F(ExprParserTest, PositionsFollowTheCallersOffsets) {
  TExpressionParser parser;
  parser.SetExpression("A\n  B", 5, 10);
  parser.NextToken();
  EXPECT_EQ(parser.CurLine(), 5);
  EXPECT_EQ(parser.CurColumn(), 10);
  parser.NextToken();
  EXPECT_EQ(parser.CurLine(), 6);
  EXPECT_EQ(parser.CurColumn(), 3);
  parser.SetExpression("\r\n\r\n?", 1, 1);
  parser.NextToken();
  auto error = CatchEngineError([&] { parser.ParseExpression1(kFilterParseOptions); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->line, 3);
  EXPECT_EQ(error->column, 1);
}

TEST_F(ExprParserTest, MarksGiveBackSourceText) {
  TExpressionParser parser;
  parser.SetExpression("SELECT a +\r\n b AS x FROM t", 1, 1);
  parser.NextToken();
  parser.MarkStatement();
  parser.NextToken();
  // A mark is set at the current token, here a, and the text is later taken up to the current
  // token without including it. That is why the expression ends before AS and the statement before
  // FROM.
  parser.MarkExpression();
  TExpTokenPtr e = parser.ParseExpression5(kSqlOptions);
  // The expression text comes back on one line, while the statement text below keeps the source's
  // line break.
  EXPECT_EQ(parser.ExpressionAsString(), "a + b");
  EXPECT_TRUE(parser.CheckTokenSymbol("AS"));
  parser.NextToken();
  parser.NextToken();
  EXPECT_EQ(parser.StatementAsString(), "SELECT a +\r\n b AS x");
}

TEST_F(ExprParserTest, DeepNestingFailsCleanlyAndLongChainsParse) {
  // Parentheses beyond the nesting bound fail with an ordinary parse error.
  std::string deep(100000, '(');
  deep += "1";
  auto error = CatchEngineError([&] { ParseText(deep); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Invalid expression ( found  in filter expression");
  // The parser gives up at the first parenthesis past the bound, so the column depends on the
  // bound and not on the 100,000 characters of input.
  EXPECT_EQ(error->column, kMaxExpressionNesting + 1);

  std::string nested(kMaxExpressionNesting - 1, '(');
  nested += "1" + std::string(kMaxExpressionNesting - 1, ')');
  EXPECT_EQ(ExpShape(ParseText(nested).get()), "1");

  // A 10,000-term OR chain is parsed by the loop of its level.
  std::string chain = "A = 0";
  for (int i = 1; i < 10000; ++i) chain += " OR A = " + std::to_string(i);
  TExpTokenPtr tree = ParseText(chain);
  int depth = 0;
  // The chain leans left, each OR holding the earlier terms on its left, so 10,000 terms give
  // 9,999 OR nodes in a row. The walk ends at the first comparison, A = 0.
  for (const TExpToken* n = tree.get(); n->FTokenOperator == eoOR; n = n->LeftExpToken()) ++depth;
  EXPECT_EQ(depth, 9999);
  // The source is already spaced the way ExpTokenToText writes it, so both texts have the same
  // length.
  EXPECT_EQ(ExpTokenToText(tree.get()).size(), chain.size());
}

TEST_F(ExprParserTest, FailedParsesOfLongTextsLeaveNoNodes) {
  // Under the leak checker: the partial trees of these failures are freed.
  std::string chain = "A = 0";
  for (int i = 1; i < 2000; ++i) chain += " AND (B = " + std::to_string(i) + " OR C IN (1, 2))";
  // The tails stop the parse in different states: a missing operand, an open parenthesis, an
  // unfinished CASE, and a stray token after a complete tree. In each state the nodes built for
  // the 2,000 terms have to be released while the error passes through.
  for (const std::string& tail : {std::string(" AND"), std::string(" AND (D = 1"),
                                  std::string(" AND CASE WHEN X THEN 1"), std::string(" ?")}) {
    EXPECT_TRUE(CatchEngineError([&] { ParseText(chain + tail); }).has_value());
  }
}

TEST_F(ExprParserTest, SqlDataTypesSetTypeSubtypeAndArguments) {
  struct TypeCase {
    const char* text;
    TEngineDataType type;
    TEngineSubType sub_type;
    std::size_t arguments;
  };
  // With numbers in parentheses the argument count is one more than the numbers given: CHAR(5) has
  // 2 and DECIMAL(10,2) has 3. Without parentheses it is 0. INT IDENTITY and AUTOINC lead to the
  // same type and subtype.
  const TypeCase cases[] = {
      {"SMALLINT", dtSMALLINT, stNONE, 0},     {"WORD", dtWORD, stNONE, 0},
      {"INT IDENTITY", dtINTEGER, stAUTOINC, 0}, {"INTEGER", dtINTEGER, stNONE, 0},
      {"LARGEINT", dtLARGEINT, stNONE, 0},     {"AUTOINC", dtINTEGER, stAUTOINC, 0},
      {"DECIMAL(10,2)", dtBCD, stNONE, 3},     {"NUMERIC", dtBCD, stNONE, 0},
      {"FLOAT(8, 2)", dtFLOAT, stNONE, 3},     {"MONEY", dtFLOAT, stMONEY, 0},
      {"CHARACTER(5)", dtSTRING, stFIXED, 2},  {"CHAR(5)", dtSTRING, stFIXED, 2},
      {"VARCHAR(5)", dtSTRING, stNONE, 2},     {"WIDECHAR(5)", dtSTRING, stWIDE, 2},
      {"GUID", dtSTRING, stGUID, 0},           {"BYTES(4)", dtBYTES, stNONE, 2},
      {"BINARY(4)", dtBYTES, stNONE, 2},       {"VARBYTES(4)", dtVARBYTES, stNONE, 2},
      {"VARBINARY(4)", dtVARBYTES, stNONE, 2}, {"DATE", dtDATE, stNONE, 0},
      {"TIME", dtTIME, stNONE, 0},             {"TIMESTAMP", dtTIMESTAMP, stNONE, 0},
      {"BOOLEAN", dtBOOLEAN, stNONE, 0},       {"BOOL", dtBOOLEAN, stNONE, 0},
      {"BIT", dtBOOLEAN, stNONE, 0},           {"BLOB", dtBLOB, stNONE, 0},
      {"LONGVARBINARY", dtBLOB, stNONE, 0},    {"LONGVARCHAR", dtBLOB, stMEMO, 0},
      {"MEMO", dtBLOB, stMEMO, 0},             {"GRAPHIC", dtBLOB, stGRAPHIC, 0},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(c.text);
    TExpressionParser parser;
    parser.SetExpression(c.text, 1, 1);
    parser.NextToken();
    // A new node for each row, since the parser writes type, subtype and arguments into it and a
    // leftover from the row before could hide an error.
    TExpToken field;
    ASSERT_TRUE(parser.ParseDataTypeExpression(field, kSqlOptions, false));
    EXPECT_EQ(field.FDataType, c.type);
    EXPECT_EQ(field.FSubType, c.sub_type);
    EXPECT_EQ(field.ArgumentCount(), c.arguments);
    // The parser has read the whole type, including the closing parenthesis and the word IDENTITY.
    EXPECT_TRUE(parser.CheckToken(tkEnd));
  }
  TExpressionParser parser;
  parser.FErrorContext = "SQL statement";
  parser.SetExpression("STRING", 1, 1);
  parser.NextToken();
  TExpToken field;
  // With true as the last argument an unknown type word gives false and stays current, so the
  // caller can try something else. With false it raises, and the call below can therefore use the
  // same token again.
  EXPECT_FALSE(parser.ParseDataTypeExpression(field, kSqlOptions, true));
  EXPECT_TRUE(parser.CheckTokenSymbol("STRING"));
  auto error = CatchEngineError([&] { parser.ParseDataTypeExpression(field, kSqlOptions, false); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Expected SQL data type but instead found STRING in SQL statement");
  // CHAR requires its length, while NUMERIC in the table above does without. The text ends here,
  // hence "Missing" and not "Expected".
  parser.SetExpression("CHAR", 1, 1);
  parser.NextToken();
  error = CatchEngineError([&] { parser.ParseDataTypeExpression(field, kSqlOptions, false); });
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "Missing ( in SQL statement");
}

TEST_F(ExprParserTest, TokenTextsUndoTheirQuoting) {
  TExpressionParser parser;
  // Without the C++ escapes the text is 'a''b""c' "d''e""f" [g''h] x''y. Doubled single quotes
  // shrink to one in all three quoted kinds, but doubled double quotes do so just inside double
  // quotes, so the string keeps both of its own.
  parser.SetExpression("'a''b\"\"c' \"d''e\"\"f\" [g''h] x''y", 1, 1);
  EXPECT_EQ(parser.NextToken(), tkString);
  EXPECT_EQ(parser.TokenAsString(), "a'b\"\"c");
  EXPECT_EQ(parser.NextToken(), tkQuotedName);
  EXPECT_EQ(parser.TokenAsString(), "d'e\"f");
  EXPECT_EQ(parser.NextToken(), tkBracketName);
  EXPECT_EQ(parser.TokenAsString(), "g'h");
  EXPECT_EQ(parser.NextToken(), tkIdentifier);
  EXPECT_EQ(parser.TokenLiteralString(), "x");
  EXPECT_EQ(parser.NextToken(), tkString);  // the empty string ''
  EXPECT_EQ(parser.TokenAsString(), "");
  EXPECT_EQ(parser.NextToken(), tkIdentifier);
  EXPECT_EQ(parser.TokenLiteralString(), "y");
  // Numbers: a digit run with anything of the number alphabet after it is one
  // float token; a sign only after an exponent letter.
  parser.SetExpression("1+2 1.2.3 1e-5x", 1, 1);
  EXPECT_EQ(parser.NextToken(), tkInteger);
  EXPECT_EQ(parser.NextToken(), '+');
  EXPECT_EQ(parser.NextToken(), tkInteger);
  EXPECT_EQ(parser.NextToken(), tkFloat);
  EXPECT_EQ(parser.TokenLiteralString(), "1.2.3");
  EXPECT_EQ(parser.NextToken(), tkFloat);
  EXPECT_EQ(parser.TokenLiteralString(), "1e-5");
  EXPECT_EQ(parser.NextToken(), tkIdentifier);
  EXPECT_EQ(parser.NextToken(), tkEnd);
  // Reading past the end is allowed and keeps returning tkEnd.
  EXPECT_EQ(parser.NextToken(), tkEnd);
}

TEST_F(ExprParserTest, TokenChecksRaiseOnlyOnAMismatch) {
  TExpressionParser parser;
  parser.FErrorContext = "SQL statement";
  parser.SetExpression("( AS x", 1, 1);
  parser.NextToken();
  // A matching token passes and stays current; skipping reads the next one.
  parser.ErrorIfNotToken('(');
  EXPECT_TRUE(parser.CheckToken('('));
  parser.ErrorIfNotSkipToken('(');
  // Symbols compare without regard to case: "as" matches the AS in the text.
  parser.ErrorIfNotSymbol("as");
  EXPECT_TRUE(parser.CheckTokenSymbol("AS"));
  // AS is a plain identifier to the tokenizer. SkipToken reports a match by its result and moves
  // on; on a mismatch it returns false without raising and leaves x current for the cases below.
  EXPECT_TRUE(parser.SkipToken(tkIdentifier));
  EXPECT_FALSE(parser.SkipToken(','));

  struct Mismatch {
    std::function<void()> check;
    const char* message;
  };
  // The checks refer to the parser and run in the loop, so they depend on x being current at that
  // time. The column check relies on the same: x is the 6th character of "( AS x".
  const Mismatch cases[] = {
      {[&] { parser.ErrorIfNotToken(','); }, "Expected , but instead found x in SQL statement"},
      {[&] { parser.ErrorIfNotSkipToken(')'); }, "Expected ) but instead found x in SQL statement"},
      {[&] { parser.ErrorIfNotSymbol("FROM"); }, "Expected FROM but instead found x in SQL statement"},
  };
  for (const Mismatch& m : cases) {
    SCOPED_TRACE(m.message);
    auto error = CatchEngineError(m.check);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message, m.message);
    EXPECT_EQ(error->column, 6);
    EXPECT_TRUE(parser.CheckTokenSymbol("x"));  // a failed check reads nothing
  }
  // Moves past x to the end of the text, where the same check words its error as "Missing" because
  // there is no token to name.
  parser.NextToken();
  auto at_end = CatchEngineError([&] { parser.ErrorIfNotToken(')'); });
  ASSERT_TRUE(at_end);
  EXPECT_EQ(at_end->message, "Missing ) in SQL statement");
}

}  // namespace
}  // namespace vedrix
