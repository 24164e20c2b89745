// The precedence levels of TExpressionParser, its primaries (columns,
// constants, parentheses, "*", "?") and the SQL data types. Binary levels are
// loops, so chains of any length cost no stack; nesting is counted in the
// primary level.
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "engine/lib/fixed_codec.h"
#include "engine/lib/text/collation.h"
#include "engine/expr/parser.h"

namespace vedrix {

namespace {

// Builds expression trees by recursive descent, with one method per precedence level: OR, AND,
// NOT, comparisons and predicates, additive, multiplicative, sign, and finally the primaries. Each
// level parses its operands with the next one, and parentheses lead from the last level back to
// the first. All methods share the current token: on entry it is the first one of their part, on
// return the first one behind it. An operator is marked with MarkSaveToken before its node is
// made, and the node is made before the parser moves past the operator, except where a comparison
// sign needs a look ahead.
void SetBoolean(TExpToken& node) {
  node.FDataType = dtBOOLEAN;
  node.SetDataSize(2);
}

// Cuts bytes up to 32 from both ends, so a name read as " Age " becomes "Age" and one made only of
// blanks becomes empty. The comparison is unsigned because with a signed char the bytes from 128
// up would be negative and would be cut as well.
std::string TrimBlanksAndControls(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 32) --e;
  return text.substr(b, e - b);
}

// A table qualifier without its directory and without the data-file extension.
std::string BareTableName(const std::string& name) {
  std::size_t slash = name.find_last_of("\\/");
  std::string bare = slash == std::string::npos ? name : name.substr(slash + 1);
  // The length test comes first because size() - 4 would wrap around for a shorter name. A
  // qualifier such as data\Orders.dat ends up as Orders.
  if (bare.size() >= 4 && SameNames(bare.substr(bare.size() - 4), ".dat"))
    bare.resize(bare.size() - 4);
  return bare;
}

// Counts one nesting level for as long as it lives. The destructor also runs when a parse error is
// thrown, so the counter is right again whichever way the level is left.
class NestingGuard {
 public:
  explicit NestingGuard(int& depth) : depth_(depth) { ++depth_; }
  ~NestingGuard() { --depth_; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;

 private:
  int& depth_;
};

}  // namespace

// Chains group to the left: in A OR B OR C the node of A OR B becomes the Left of the second OR.
// Because AND is handled one level further down, A OR B AND C becomes A OR (B AND C).
TExpTokenPtr TExpressionParser::ParseExpression1(TParseOptions options) {
  TExpTokenPtr left = ParseExpression2(options);
  while (CheckTokenSymbol("OR")) {
    MarkSaveToken();
    // The left operand was parsed with the caller's options and may therefore be "*", which cannot
    // be an operand. It can be tested only now, when an operator turns out to follow; right
    // operands are parsed without pmAllowAllFields instead.
    ErrorIfAllFieldsToken(left.get());
    TExpTokenPtr node = GetNewExpToken();
    NextToken();
    node->FTokenType = etBINARY;
    node->FTokenOperator = eoOR;
    SetBoolean(*node);
    node->SetLeftExpToken(std::move(left));
    node->SetRightExpToken(ParseExpression2(options.Without(pmAllowAllFields)));
    left = std::move(node);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseExpression2(TParseOptions options) {
  TExpTokenPtr left = ParseExpression3(options);
  while (CheckTokenSymbol("AND")) {
    MarkSaveToken();
    ErrorIfAllFieldsToken(left.get());
    TExpTokenPtr node = GetNewExpToken();
    NextToken();
    node->FTokenType = etBINARY;
    node->FTokenOperator = eoAND;
    SetBoolean(*node);
    node->SetLeftExpToken(std::move(left));
    node->SetRightExpToken(ParseExpression3(options.Without(pmAllowAllFields)));
    left = std::move(node);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseExpression3(TParseOptions options) {
  // NOT takes a whole comparison as its operand but no AND or OR: NOT A = 1 AND B is read as (NOT
  // (A = 1)) AND B.
  if (!CheckTokenSymbol("NOT")) return ParseExpression4(options);
  MarkSaveToken();
  TExpTokenPtr node = GetNewExpToken();
  NextToken();
  node->FTokenType = etUNARY;
  node->FTokenOperator = eoNOT;
  SetBoolean(*node);
  node->SetLeftExpToken(ParseExpression4(options.Without(pmAllowAllFields)));
  return node;
}

// At most one comparison is taken, without a loop. In A = B = C the second "=" is left over, and
// ParseWholeExpression refuses it as text behind the expression.
TExpTokenPtr TExpressionParser::ParseExpression4(TParseOptions options) {
  TExpTokenPtr left = ParseExpression5(options);
  return ParseComparison(std::move(left), options);
}

TExpTokenPtr TExpressionParser::ParseComparison(TExpTokenPtr left, TParseOptions options) {
  TParseOptions operand_options = options.Without(pmAllowAllFields);
  TExpOperator op = eoNOTDEFINED;
  TExpTokenPtr node;
  if (CheckToken('=') || CheckToken('<') || CheckToken('>')) {
    MarkSaveToken();
    ErrorIfAllFieldsToken(left.get());
    // The sign is kept aside because the next token decides whether it stands alone or is the
    // first half of a two-character operator.
    int first = FToken;
    std::string single = TokenLiteralString();
    NextToken();
    if (first == '=') {
      op = eoEQ;
      node = GetNewExpToken();
      // The parser has already moved on to the right operand when this node is made, so the
      // literal is set to the sign that was kept. The two-character operators make their node
      // while their second character is still current and do not need this.
      node->FTokenLiteral = single;
    } else if (first == '<' && (CheckToken('>') || CheckToken('='))) {
      // Both "<>" and "><" mean not equal. The test has to come before NextToken, as it looks at
      // the second character.
      op = CheckToken('>') ? eoNE : eoLE;
      node = GetNewExpToken();
      NextToken();
    } else if (first == '>' && (CheckToken('<') || CheckToken('='))) {
      op = CheckToken('<') ? eoNE : eoGE;
      node = GetNewExpToken();
      NextToken();
    } else {
      op = first == '<' ? eoLT : eoGT;
      node = GetNewExpToken();
      node->FTokenLiteral = single;
    }
    node->FTokenType = etBINARY;
    node->FTokenOperator = op;
    SetBoolean(*node);
    node->SetLeftExpToken(std::move(left));
    node->SetRightExpToken(ParseExpression5(operand_options));
    return node;
  }
  if (CheckTokenSymbol("NOT")) {
    MarkSaveToken();
    ErrorIfAllFieldsToken(left.get());
    NextToken();
    // NOT behind a complete operand can only start a negated predicate, since the prefix NOT
    // belongs to ParseExpression3. NOT is the saved token at this point, so the literal made in
    // ParsePredicate begins with it.
    if (!CheckTokenSymbol("BETWEEN") && !CheckTokenSymbol("LIKE") && !CheckTokenSymbol("IN"))
      ExpectedExpressionError("expression", false);
    if (!options.Contains(pmAllowExtPredicates)) InvalidExpressionError(true);
    return ParsePredicate(std::move(left), options, true);
  }
  if (CheckTokenSymbol("BETWEEN") || CheckTokenSymbol("LIKE") || CheckTokenSymbol("IN")) {
    if (!options.Contains(pmAllowExtPredicates)) InvalidExpressionError(false);
    MarkSaveToken();
    ErrorIfAllFieldsToken(left.get());
    return ParsePredicate(std::move(left), options, false);
  }
  if (CheckTokenSymbol("IS")) {
    MarkSaveToken();
    ErrorIfAllFieldsToken(left.get());
    // The position of IS is remembered for the NULL constant, which is built by hand further down.
    std::int32_t is_line = FCurSaveTokenLine;
    std::int32_t is_column = CurSaveTokenColumn();
    NextToken();
    if (!options.Contains(pmAllowExtPredicates)) InvalidExpressionError(true);
    if (CheckTokenSymbol("NULL")) {
      // IS NULL and IS NOT NULL have no operators of their own: they become eoEQ and eoNE with a
      // null constant on the right, the same shape that A = NULL gives.
      op = eoEQ;
    } else if (CheckTokenSymbol("NOT")) {
      NextToken();
      if (!CheckTokenSymbol("NULL")) ExpectedExpressionError("NULL", false);
      op = eoNE;
    } else {
      ExpectedExpressionError("NULL or NOT", false);
    }
    node = GetNewExpToken();
    NextToken();
    node->FTokenType = etBINARY;
    node->FTokenOperator = op;
    SetBoolean(*node);
    // This constant does not come from GetNewExpToken, so its line, column and source object have
    // to be filled in here.
    auto null_constant = std::make_unique<TExpToken>();
    null_constant->FTokenType = etCONST;
    null_constant->FIsNull = true;
    null_constant->FLine = is_line;
    null_constant->FColumn = is_column;
    null_constant->FSourceObject = FObjectContext;
    node->SetLeftExpToken(std::move(left));
    node->SetRightExpToken(std::move(null_constant));
    return node;
  }
  return left;
}

// The current token is BETWEEN, LIKE or IN; the saved token is the keyword, or
// NOT for the negated forms.
TExpTokenPtr TExpressionParser::ParsePredicate(TExpTokenPtr left, TParseOptions options, bool negated) {
  TParseOptions operand_options = options.Without(pmAllowAllFields);
  TExpTokenPtr node = GetNewExpToken();  // literal: NOT through the keyword
  node->FTokenType = etEXTBINARY;
  SetBoolean(*node);
  // The tested value is always argument 0, and what follows the keyword comes after it: A BETWEEN
  // 1 AND 5 has three arguments, A LIKE 'x%' two, A IN (1, 2, 3) four. Each form has at least two,
  // which the reader of packed trees demands of an etEXTBINARY node.
  node->AddArgumentExpToken(std::move(left));
  if (CheckTokenSymbol("BETWEEN")) {
    node->FTokenOperator = negated ? eoNOTBETWEEN : eoBETWEEN;
    NextToken();
    node->AddArgumentExpToken(ParseExpression5(operand_options));
    // The bounds are parsed at the additive level, which never consumes AND, so the first AND is
    // still there to separate them. In X BETWEEN 1 AND 5 AND Y = 2 the second AND is left for
    // ParseExpression2.
    if (!CheckTokenSymbol("AND")) ExpectedExpressionError("AND", false);
    NextToken();
    node->AddArgumentExpToken(ParseExpression5(operand_options));
    return node;
  }
  if (CheckTokenSymbol("LIKE")) {
    node->FTokenOperator = negated ? eoNOTLIKE : eoLIKE;
    NextToken();
    node->AddArgumentExpToken(ParseExpression5(operand_options));
    if (CheckTokenSymbol("ESCAPE")) {
      NextToken();
      // Only a primary is accepted as the escape operand, so an operator behind it is not drawn
      // into it.
      node->AddArgumentExpToken(ParseExpression8(operand_options));
    }
    return node;
  }
  // IN
  NextToken();
  ErrorIfNotSkipToken('(');
  if (CheckTokenSymbol("SELECT")) {
    if (!options.Contains(pmAllowSubSelects) || FSubQueryHost == nullptr) InvalidExpressionError(false);
    node->FTokenOperator = negated ? eoNOTSUBIN : eoSUBIN;
    MarkSaveToken();
    TExpTokenPtr sub_select = GetNewExpToken();
    sub_select->FTokenType = etFIELD;
    TExpContextObject* calling_query = FObjectContext;
    TExpContextObject* sub_query = FSubQueryHost->CreateSubQuery(calling_query);
    // The node was made while the calling query was still the context, so it has to be given the
    // sub-query explicitly.
    sub_select->FSourceObject = sub_query;
    // The sub-query owns what it parses, and a copy of this node shares the
    // sub-query, so parameters inside it are fine even within the operand of
    // a simple CASE.
    int case_operand_depth = FCaseOperandDepth;
    // Nodes made while the sub-query is parsed must belong to it. The previous context and CASE
    // depth are put back on both ways out, because an error would otherwise leave the parser
    // working for the sub-query.
    FObjectContext = sub_query;
    FCaseOperandDepth = 0;
    try {
      sub_select->FTokenLiteral = FSubQueryHost->ParseSubQuery(sub_query, calling_query, *this);
    } catch (...) {
      FObjectContext = calling_query;
      FCaseOperandDepth = case_operand_depth;
      throw;
    }
    FObjectContext = calling_query;
    FCaseOperandDepth = case_operand_depth;
    node->AddArgumentExpToken(std::move(sub_select));
  } else {
    node->FTokenOperator = negated ? eoNOTIN : eoIN;
    // At least one value is required: for IN () the primary level meets ")" and raises an error.
    node->AddArgumentExpToken(ParseExpression5(operand_options));
    while (SkipToken(',')) node->AddArgumentExpToken(ParseExpression5(operand_options));
  }
  // Shared by both forms, so ParseSubQuery has to stop with the closing parenthesis as the current
  // token.
  ErrorIfNotSkipToken(')');
  return node;
}

TExpTokenPtr TExpressionParser::ParseExpression5(TParseOptions options) {
  TExpTokenPtr left = ParseExpression6(options);
  while (CheckToken('+') || CheckToken('-') || CheckToken('|')) {
    MarkSaveToken();
    ErrorIfAllFieldsToken(left.get());
    TExpTokenPtr node = GetNewExpToken();
    // Chosen while the operator is still current. "||" arrives as two "|" tokens and gets the same
    // operator as "+"; a single "|" is an error.
    node->FTokenOperator = CheckToken('-') ? eoSUB : eoADD;
    if (CheckToken('|')) {
      NextToken();
      if (!CheckToken('|')) ExpectedTokenError('|');
    }
    NextToken();
    node->FTokenType = etBINARY;
    // The node starts with the type of its left operand, which has to be read before left is moved
    // into the node. Chains group to the left, so 10 - 4 - 3 is (10 - 4) - 3, which is 3 and not
    // 9.
    node->FDataType = left->FDataType;
    node->SetLeftExpToken(std::move(left));
    node->SetRightExpToken(ParseExpression6(options.Without(pmAllowAllFields)));
    left = std::move(node);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseExpression6(TParseOptions options) {
  TExpTokenPtr left = ParseExpression7(options);
  // A "*" seen here follows an operand and is a multiplication. The "*" that stands for all
  // columns is met only where an operand is expected, in ParseExpression8.
  while (CheckToken('*') || CheckToken('/') || CheckTokenSymbol("MOD")) {
    MarkSaveToken();
    ErrorIfAllFieldsToken(left.get());
    TExpTokenPtr node = GetNewExpToken();
    node->FTokenOperator = CheckToken('*') ? eoMUL : CheckToken('/') ? eoDIV : eoMOD;
    NextToken();
    node->FTokenType = etBINARY;
    node->FDataType = left->FDataType;
    node->SetLeftExpToken(std::move(left));
    node->SetRightExpToken(ParseExpression7(options.Without(pmAllowAllFields)));
    left = std::move(node);
  }
  return left;
}

TExpTokenPtr TExpressionParser::ParseExpression7(TParseOptions options) {
  // A sign binds more tightly than any binary operator, so -A * B is (-A) * B. Its operand is a
  // primary, so a second sign directly behind the first is refused, while -(-5) is accepted.
  if (!CheckToken('+') && !CheckToken('-')) return ParseExpression8(options);
  MarkSaveToken();
  TExpTokenPtr node = GetNewExpToken();
  node->FTokenType = etUNARY;
  node->FTokenOperator = CheckToken('-') ? eoMINUS : eoPLUS;
  NextToken();
  // Taken after the sign has been passed, so it marks where the operand's source text begins.
  std::size_t operand_start = FTokenPtr;
  TExpTokenPtr operand = ParseExpression8(options.Without(pmAllowAllFields));
  // The literal is the sign followed by the operand's whole source text (for
  // a column or constant that is its literal), so the text form of -(A+B) or
  // -ABS(X) keeps its operand.
  node->FTokenLiteral += SourceText(operand_start, FLastPtr);
  // Type and subtype are copied before the operand is moved into the node.
  node->FDataType = operand->FDataType;
  node->FSubType = operand->FSubType;
  node->SetLeftExpToken(std::move(operand));
  return node;
}

TExpTokenPtr TExpressionParser::ParseExpression8(TParseOptions options) {
  // Parentheses re-enter ParseExpression1 from inside this method, so each one stacks up all the
  // levels again. This limit keeps that recursion from running out of call stack, and it is tested
  // before the guard counts the new level.
  if (FNesting >= kMaxExpressionNesting) InvalidExpressionError(false);
  NestingGuard guard(FNesting);
  switch (FToken) {
    case tkIdentifier: {
      // Functions are tried first; a null result means the identifier starts no function and may
      // be a constant word or a column.
      if (TExpTokenPtr function = ParseFunction(options)) return function;
      MarkSaveToken();
      if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE")) {
        TExpTokenPtr node = GetNewExpToken();
        node->FTokenType = etCONST;
        SetBoolean(*node);
        // Booleans are stored in two bytes as 1 or 0. The word is tested again here, so NextToken
        // has to wait until afterwards.
        EncodeFixed16(node->Value(), CheckTokenSymbol("TRUE") ? 1 : 0);
        NextToken();
        return node;
      }
      if (CheckTokenSymbol("NULL")) {
        TExpTokenPtr node = GetNewExpToken();
        node->FTokenType = etCONST;
        // The node gets neither a data type nor a value buffer here, only the null flag.
        node->FIsNull = true;
        NextToken();
        return node;
      }
      return ParseColumn(options);
    }
    case tkBracketName:
    case tkQuotedName:
      // Bracketed and quoted names go straight to the column case, so [NULL] or [TRUE] is a column
      // of that name and not a constant.
      MarkSaveToken();
      return ParseColumn(options);
    case tkString: {
      MarkSaveToken();
      TExpTokenPtr node = GetNewExpToken();
      node->FTokenType = etCONST;
      node->FDataType = dtSTRING;
      std::string text = TokenAsString();
      // One byte more than the text, so 'abc' has a data size of 4 although only three bytes are
      // copied.
      node->SetDataSize(static_cast<std::int32_t>(text.size() + 1));
      if (text.empty()) {
        // An empty string constant is marked as null; it still has the type dtSTRING and a data
        // size of 1.
        node->FIsNull = true;
      } else {
        std::memcpy(node->Value(), text.data(), text.size());
      }
      NextToken();
      return node;
    }
    case tkCharConst: {
      MarkSaveToken();
      std::string digits = TokenLiteralString().substr(1);
      // 256 stands for "no valid character", so missing digits, trailing characters and numeric
      // overflow all end in the range check below. The digits 65 give the byte 65, while 256 or
      // 300 are refused.
      unsigned value = 256;
      if (!digits.empty()) {
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (ec != std::errc() || end != digits.data() + digits.size()) value = 256;
      }
      if (value > 255) ExpectedExpressionError("character constant", false);
      TExpTokenPtr node = GetNewExpToken();
      node->FTokenType = etCONST;
      node->FDataType = dtSTRING;
      node->SetDataSize(3);
      node->Value()[0] = static_cast<std::uint8_t>(value);
      NextToken();
      return node;
    }
    case tkInteger:
    case tkFloat:
      return ParseNumber();
    case '(': {
      NextToken();
      // Parentheses leave no node of their own; the grouping shows only in the shape of the tree,
      // and (A) gives the same tree as A. The option for "*" is dropped, so (*) is refused.
      TExpTokenPtr inner = ParseExpression1(options.Without(pmAllowAllFields));
      ErrorIfNotSkipToken(')');
      return inner;
    }
    case '*': {
      if (!options.Contains(pmAllowAllFields)) InvalidExpressionError(false);
      MarkSaveToken();
      TExpTokenPtr node = GetNewExpToken();
      // All columns are represented as a column named "*", with no alias unless it comes from
      // ParseColumn.
      node->FTokenType = etFIELD;
      node->FFieldName = "*";
      NextToken();
      return node;
    }
    case '?': {
      // The operand of a simple CASE is copied into every WHEN condition and
      // then freed, so a parameter there would leave the statement holding a
      // freed node while the copies never receive the value.
      if (!options.Contains(pmAllowParameters) || FCaseOperandDepth > 0) InvalidExpressionError(false);
      MarkSaveToken();
      TExpTokenPtr node = GetNewExpToken();
      node->FTokenType = etCONST;
      // Until it is given a value the parameter is a null constant. The sink receives a plain
      // pointer, which stays correct while the node moves up into its parents, because only the
      // ownership changes.
      node->FIsNull = true;
      if (FParameterSink != nullptr) FParameterSink->AddConstantParameter(node.get());
      NextToken();
      return node;
    }
    default:
      ExpectedExpressionError("expression", false);
  }
}

// The saved token is the column's first name.
TExpTokenPtr TExpressionParser::ParseColumn(TParseOptions options) {
  TExpTokenPtr node = GetNewExpToken();
  node->FTokenType = etFIELD;
  node->FFieldName = TrimBlanksAndControls(TokenAsString());
  NextToken();
  // A name without a dot is complete here, with the literal GetNewExpToken gave it.
  if (!CheckToken('.')) return node;
  if (!options.Contains(pmAllowTableQualifier)) InvalidExpressionError(false);
  NextToken();
  if (CheckToken('*')) {
    if (!options.Contains(pmAllowAllFields)) InvalidExpressionError(false);
    // Only the dot shows that the first name was the table, so it moves to the alias before
    // FFieldName is overwritten. For Orders.Id the alias is Orders and the field name Id.
    node->FSourceAlias = BareTableName(node->FFieldName);
    node->FFieldName = "*";
  } else if (TokenIsSymbol()) {
    node->FSourceAlias = BareTableName(node->FFieldName);
    node->FFieldName = TrimBlanksAndControls(TokenAsString());
  } else {
    ExpectedExpressionError("identifier", false);
  }
  // The literal so far covers only the first name. It is taken again while the last part is still
  // the current token, so it has to happen before NextToken.
  node->FTokenLiteral = SaveTokenLiteralString();
  NextToken();
  return node;
}

// Picks the smallest fitting type: 2147483647 becomes dtINTEGER in 4 bytes, 2147483648 becomes
// dtLARGEINT in 8, and an integer too large for 64 bits falls through to dtFLOAT.
TExpTokenPtr TExpressionParser::ParseNumber() {
  MarkSaveToken();
  std::string text = TokenLiteralString();
  const char* first = text.data();
  const char* last = text.data() + text.size();
  TExpTokenPtr node = GetNewExpToken();
  node->FTokenType = etCONST;
  if (FToken == tkInteger) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    if (ec == std::errc() && end == last) {
      // No lower bound is needed because the sign is not part of the number; ParseExpression7
      // handles it. So -2147483648 is a minus over a dtLARGEINT constant.
      if (value <= std::numeric_limits<std::int32_t>::max()) {
        node->FDataType = dtINTEGER;
        node->SetDataSize(4);
        EncodeInt32(node->Value(), static_cast<std::int32_t>(value));
      } else {
        node->FDataType = dtLARGEINT;
        node->SetDataSize(8);
        EncodeInt64(node->Value(), value);
      }
      NextToken();
      return node;
    }
  }
  // Reached by float tokens and by integers that did not fit. The whole text must be consumed, so
  // a number with something unreadable behind it is an error and not a shortened value.
  double value = 0;
  auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  // A number too large for a double is refused like any unreadable number.
  if (ec != std::errc() || end != last) ExpectedExpressionError("numeric expression", false);
  node->FDataType = dtFLOAT;
  node->SetDataSize(8);
  EncodeDouble(node->Value(), value);
  NextToken();
  return node;
}

TExpTokenPtr TExpressionParser::ParseWholeExpression(TParseOptions options) {
  TExpTokenPtr root = ParseExpression1(options);
  // The levels stop at the first token they cannot use and do not complain about it. Without this
  // check A = 1 B would be accepted as A = 1. The first token has to be current before the call,
  // since nothing here reads it.
  if (FToken != tkEnd) ExpectedExpressionError("end of expression", false);
  return root;
}

bool TExpressionParser::ParseDataTypeExpression(TExpToken& field_token, TParseOptions options,
                                                bool ignore_missing) {
  enum Args { kNone, kOptionalPrecision, kLength };
  struct TypeWord {
    const char* word;
    TEngineDataType type;
    int sub_type;  // -1 unchanged
    Args args;
  };
  static const TypeWord kWords[] = {
      {"SMALLINT", dtSMALLINT, -1, kNone},   {"WORD", dtWORD, -1, kNone},
      {"INTEGER", dtINTEGER, -1, kNone},     {"INT", dtINTEGER, -1, kNone},
      {"LARGEINT", dtLARGEINT, -1, kNone},   {"AUTOINC", dtINTEGER, stAUTOINC, kNone},
      {"DECIMAL", dtBCD, -1, kOptionalPrecision}, {"NUMERIC", dtBCD, -1, kOptionalPrecision},
      {"FLOAT", dtFLOAT, -1, kOptionalPrecision}, {"MONEY", dtFLOAT, stMONEY, kNone},
      {"CHARACTER", dtSTRING, stFIXED, kLength},  {"CHAR", dtSTRING, stFIXED, kLength},
      {"VARCHAR", dtSTRING, stNONE, kLength}, {"WIDECHAR", dtSTRING, stWIDE, kLength},
      {"GUID", dtSTRING, stGUID, kNone},      {"BYTES", dtBYTES, -1, kLength},
      {"BINARY", dtBYTES, -1, kLength},       {"VARBYTES", dtVARBYTES, -1, kLength},
      {"VARBINARY", dtVARBYTES, -1, kLength}, {"DATE", dtDATE, -1, kNone},
      {"TIME", dtTIME, -1, kNone},            {"TIMESTAMP", dtTIMESTAMP, -1, kNone},
      {"BOOLEAN", dtBOOLEAN, -1, kNone},      {"BOOL", dtBOOLEAN, -1, kNone},
      {"BIT", dtBOOLEAN, -1, kNone},          {"BLOB", dtBLOB, stNONE, kNone},
      {"LONGVARBINARY", dtBLOB, stNONE, kNone}, {"LONGVARCHAR", dtBLOB, stMEMO, kNone},
      {"MEMO", dtBLOB, stMEMO, kNone},        {"GRAPHIC", dtBLOB, stGRAPHIC, kNone},
  };
  // Nothing has been consumed or changed while the word is looked up, so after a false return the
  // caller can go on with the same token and an untouched field_token.
  const TypeWord* found = nullptr;
  for (const TypeWord& w : kWords) {
    if (CheckTokenSymbol(w.word)) {
      found = &w;
      break;
    }
  }
  if (found == nullptr) {
    if (ignore_missing) return false;
    ExpectedExpressionError("SQL data type", false);
  }
  // The word itself is tested, before NextToken replaces it, because AUTOINC has the type
  // dtINTEGER too and must not accept IDENTITY.
  bool is_int_word = CheckTokenSymbol("INTEGER") || CheckTokenSymbol("INT");
  field_token.FDataType = found->type;
  // A sub_type of -1 leaves the node's subtype as the caller set it.
  if (found->sub_type >= 0) field_token.FSubType = static_cast<TEngineSubType>(found->sub_type);
  NextToken();
  if (is_int_word && CheckTokenSymbol("IDENTITY")) {
    // INTEGER IDENTITY thus gives the same type and subtype as AUTOINC.
    field_token.FSubType = stAUTOINC;
    NextToken();
  }
  TParseOptions arg_options = options.Without(pmAllowAllFields);
  if (found->args == kLength) {
    ErrorIfNotSkipToken('(');
    // The length goes into argument slot 1; slot 0 is not touched here. For these types the
    // parentheses are required, so CHAR alone is an error.
    field_token.SetArgumentExpToken(1, ParseExpression8(arg_options));
    ErrorIfNotSkipToken(')');
  } else if (found->args == kOptionalPrecision && CheckToken('(')) {
    NextToken();
    // Precision and scale use slots 1 and 2: DECIMAL(10, 2) stores 10 and 2, DECIMAL(10) fills
    // only slot 1, and plain DECIMAL neither.
    field_token.SetArgumentExpToken(1, ParseExpression8(arg_options));
    if (SkipToken(',')) field_token.SetArgumentExpToken(2, ParseExpression8(arg_options));
    ErrorIfNotSkipToken(')');
  }
  return true;
}

}  // namespace vedrix
