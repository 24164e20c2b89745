// TExpressionParser: the tokenizer and recursive-descent parser of the
// expression language shared by filters and SQL. Eight precedence levels, a
// per-caller set of language features (TParseOptions), line and column
// tracking for error messages, and marks from which the SQL statement parser
// takes back source text.
//
// Guarantees: every error is an engine error with the owner's code, names,
// message, line and column; a failed parse leaves no nodes behind (sub-trees
// are owned by unique_ptr while they are built); left-associative chains are
// parsed by loops and nesting (parentheses, function calls) is bounded by
// kMaxExpressionNesting, so no input exhausts the stack.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/lib/error_codes.h"
#include "engine/expr/functions.h"
#include "engine/expr/parse_context.h"
#include "engine/expr/token.h"

namespace vedrix {

enum TParseModifiers : std::uint8_t {
  pmAllowAggregates = 0,      // aggregate functions
  pmAllowAllFields = 1,       // the column "*" as a whole expression
  pmAllowExtPredicates = 2,   // BETWEEN, LIKE, IN, IS NULL
  pmAllowParameters = 3,      // "?"
  pmAllowSubSelects = 4,      // IN (SELECT ...)
  pmAllowTableQualifier = 5,  // table.column
};

// A set of TParseModifiers (one byte, bit n = modifier n).
class TParseOptions {
 public:
  constexpr TParseOptions() = default;
  constexpr TParseOptions(std::initializer_list<TParseModifiers> modifiers) {
    for (TParseModifiers m : modifiers) bits_ = static_cast<std::uint8_t>(bits_ | (1u << m));
  }
  constexpr bool Contains(TParseModifiers m) const { return (bits_ >> m) & 1u; }
  constexpr TParseOptions With(TParseModifiers m) const {
    return FromBits(static_cast<std::uint8_t>(bits_ | (1u << m)));
  }
  constexpr TParseOptions Without(TParseModifiers m) const {
    return FromBits(static_cast<std::uint8_t>(bits_ & ~(1u << m)));
  }
  constexpr std::uint8_t Bits() const { return bits_; }
  static constexpr TParseOptions FromBits(std::uint8_t bits) {
    TParseOptions o;
    o.bits_ = bits;
    return o;
  }
  friend constexpr bool operator==(TParseOptions a, TParseOptions b) { return a.bits_ == b.bits_; }

 private:
  std::uint8_t bits_ = 0;
};

// The options of filter expressions: the extended predicates alone.
inline constexpr TParseOptions kFilterParseOptions{pmAllowExtPredicates};

// Token kinds; any other value is the code of a one-character token.
enum : int {
  tkEnd = 0,
  tkIdentifier = 1,
  tkBracketName = 2,
  tkString = 3,
  tkQuotedName = 4,
  tkCharConst = 5,
  tkInteger = 6,
  tkFloat = 7,
};

// Deepest nesting of parentheses, function calls and CASE the parser accepts.
inline constexpr int kMaxExpressionNesting = 256;

class TExpressionParser {
 public:
  explicit TExpressionParser(TExpContextObject* owner = nullptr);
  TExpressionParser(const TExpressionParser&) = delete;
  TExpressionParser& operator=(const TExpressionParser&) = delete;

  // Settings of the owner.
  // Code of every parse error: 10051 for filters, 11949 for SQL. Never 0, so
  // a parse error can never read as success.
  TEngineErrorCode FErrorCode = VEDRIX_INVALIDFILTER;
  std::string FErrorDBName;              // database name put into every error
  std::string FErrorTableName;           // table name put into every error
  std::string FErrorContext;             // words at the end of every message
  TExpContextObject* FObjectContext = nullptr;  // stored into every new node's SourceObject
  const TFunctionDefinitionSource* FFunctionDefinitions = nullptr;  // custom functions
  TExpressionParameterSink* FParameterSink = nullptr;   // "?" parameters of an SQL statement
  TExpressionSubQueryHost* FSubQueryHost = nullptr;     // IN (SELECT ...)

  // Takes every setting above from `Context`.
  void Configure(const TParseContext& Context) {
    FErrorCode = Context.ErrorCode;
    FErrorDBName = Context.ErrorDBName;
    FErrorTableName = Context.ErrorTableName;
    FErrorContext = Context.ErrorContext;
    FObjectContext = Context.ObjectContext;
    FFunctionDefinitions = Context.FunctionDefinitions;
    FParameterSink = Context.ParameterSink;
    FSubQueryHost = Context.SubQueryHost;
  }

  TExpContextObject* Owner() const { return FOwner; }

  // Takes a private copy of `text` (up to its first zero byte), puts every
  // position at its start, clears marks, saved token and current token, and
  // sets the current and saved line to `line_offset` and the column offset of
  // the first line to `column_offset`. Call NextToken before parsing.
  void SetExpression(const std::string& text, std::int32_t line_offset, std::int32_t column_offset);
  const std::string& Expression() const { return FExpression; }

  // Reads the next token and returns its kind.
  int NextToken();
  int Token() const { return FToken; }

  std::int32_t CurLine() const { return FCurLine; }
  std::int32_t CurColumn() const;
  std::int32_t CurSaveTokenLine() const { return FCurSaveTokenLine; }
  std::int32_t CurSaveTokenColumn() const;

  // Raw text of the current token; raw text from the saved token to the
  // scanning position.
  std::string TokenLiteralString() const;
  std::string SaveTokenLiteralString() const;
  // The current token as a value or name: bracketed, string and double-quoted
  // tokens without delimiters; doubled quotes undone.
  std::string TokenAsString() const;

  bool TokenIsSymbol() const;
  bool TokenIsString() const { return FToken == tkString; }
  bool CheckToken(int value) const { return FToken == value; }
  bool CheckTokenSymbol(const char* value) const;
  bool CheckTokenString(const char* value) const;
  bool SkipToken(int value);
  // The checks raise only when the current token is not `value`; a failed
  // check reads nothing.
  void ErrorIfNotToken(int value) const {
    if (FToken != value) ExpectedTokenError(value);
  }
  void ErrorIfNotSkipToken(int value);
  void ErrorIfNotSymbol(const char* value);

  void MarkStatement() { FStatementPtr = FTokenPtr; }
  // The statement mark, and setting it back: a statement nested in another
  // (an SQL sub-select) moves the mark while it is parsed.
  std::size_t StatementMark() const { return FStatementPtr; }
  void RestoreStatementMark(std::size_t mark) { FStatementPtr = mark; }
  void MarkExpression() { FExpressionPtr = FTokenPtr; }
  std::string StatementAsString() const;
  std::string ExpressionAsString() const;
  void MarkSaveToken();
  // A new node with the saved token's text as literal, its position, and
  // FObjectContext as SourceObject.
  TExpTokenPtr GetNewExpToken() const;

  [[noreturn]] void ExpectedTokenError(int expected_token) const;
  [[noreturn]] void ExpectedExpressionError(const std::string& expected, bool saved) const;
  [[noreturn]] void InvalidExpressionError(bool saved) const;
  // Invalid-expression error at the saved token when `token` is the column "*".
  void ErrorIfAllFieldsToken(const TExpToken* token) const;

  TExpTokenPtr ParseExpression1(TParseOptions options);
  TExpTokenPtr ParseExpression2(TParseOptions options);
  TExpTokenPtr ParseExpression3(TParseOptions options);
  TExpTokenPtr ParseExpression4(TParseOptions options);
  TExpTokenPtr ParseExpression5(TParseOptions options);
  TExpTokenPtr ParseExpression6(TParseOptions options);
  TExpTokenPtr ParseExpression7(TParseOptions options);
  TExpTokenPtr ParseExpression8(TParseOptions options);

  // ParseExpression1, then the text must end there: anything left raises
  // "Expected end of expression but instead found ...".
  TExpTokenPtr ParseWholeExpression(TParseOptions options);

  // Reads an SQL data type into `field_token` (type, subtype, and the length or
  // precision and scale as arguments 1 and 2). An unknown word returns false
  // without reading when `ignore_missing`, else raises the expected-expression
  // error for "SQL data type".
  bool ParseDataTypeExpression(TExpToken& field_token, TParseOptions options, bool ignore_missing);

 private:
  [[noreturn]] void RaiseParseError(const std::string& message, std::int32_t line,
                                    std::int32_t column) const;
  bool AtEndOfText(std::size_t token_start) const;
  void SkipBlanks();
  void SkipComments();
  void SkipBlanksAndComments();
  void PassLineBreak();
  std::int32_t ColumnOf(std::size_t ptr, std::size_t line_ptr, std::int32_t column_offset) const;
  // Source text from `start` to `end`.
  std::string SourceText(std::size_t start, std::size_t end) const;

  TExpTokenPtr ParseComparison(TExpTokenPtr left, TParseOptions options);
  TExpTokenPtr ParsePredicate(TExpTokenPtr left, TParseOptions options, bool negated);
  TExpTokenPtr ParseColumn(TParseOptions options);
  TExpTokenPtr ParseNumber();
  TExpTokenPtr ParseFunction(TParseOptions options);

  TExpContextObject* FOwner;
  std::string FExpression;       // private copy of the text
  std::size_t FPtr = 0;          // scanning position
  std::size_t FTokenPtr = 0;     // start of the current token
  std::size_t FSaveTokenPtr = 0; // start of the saved token
  int FToken = tkEnd;
  std::size_t FStringPtr = 0;    // just after a closing delimiter
  std::size_t FStatementPtr = 0;
  std::size_t FExpressionPtr = 0;
  std::size_t FLastPtr = 0;      // end of the token before the current one
  std::int32_t FCurLine = 1;
  std::size_t FLinePtr = 0;      // start of the current line
  std::int32_t FCurSaveTokenLine = 1;
  std::size_t FSaveLinePtr = 0;
  std::int32_t FColumnOffset = 1;
  std::int32_t FSaveColumnOffset = 1;
  std::int32_t FTokenLine = 1;   // line of the current token
  std::size_t FTokenLinePtr = 0; // start of the current token's line
  std::int32_t FTokenColumnOffset = 1;
  int FNesting = 0;              // active nested primaries
  int FCaseOperandDepth = 0;     // active operands of a simple CASE
};

}  // namespace vedrix
