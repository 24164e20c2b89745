// Function syntax of the expression parser: every built-in function, the
// aggregates, CASE and custom functions, each giving one etFUNC node with its
// arguments in a fixed order and the type the parser presets. Also the
// 260-byte record of a custom function definition.
#include "engine/expr/functions.h"

#include <cstring>

#include "engine/expr/parser.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {

// Writes the definition into a fixed-layout record: name length at byte 0, name from byte 1,
// result type and subtype at 129 and 130, parameter count at 131, then one type/subtype pair per
// parameter. A name or count over its limit returns false before `dest` is touched. Otherwise
// `dest` must have room for kEncodedLength bytes.
bool TFunctionDefinition::EncodeTo(std::uint8_t* dest) const {
  if (Name.size() > kMaxNameLength || ParamCount > kMaxParameters) return false;
  // Clearing the whole record first makes the bytes behind a short name and behind the last
  // parameter zero, so equal definitions encode to equal bytes.
  std::memset(dest, 0, kEncodedLength);
  dest[0] = static_cast<std::uint8_t>(Name.size());
  std::memcpy(dest + 1, Name.data(), Name.size());
  dest[129] = ResultDataType;
  dest[130] = ResultSubType;
  dest[131] = ParamCount;
  for (std::size_t i = 0; i < ParamCount; ++i) {
    // Pairs start at 132, two bytes each: the third parameter (i = 2) has its type at 136 and its
    // subtype at 137. The 128 bytes left in a 260-byte record hold 64 pairs.
    dest[132 + 2 * i] = ParamDataTypes[i];
    dest[133 + 2 * i] = ParamSubTypes[i];
  }
  return true;
}

// Reads back the layout that EncodeTo writes. Both length bytes are checked before they drive a
// copy or a loop, and the fields are gathered in a local, so `result` keeps its old content when
// the answer is false.
bool TFunctionDefinition::DecodeFrom(const std::uint8_t* source, TFunctionDefinition& result) {
  if (source[0] > kMaxNameLength || source[131] > kMaxParameters) return false;
  TFunctionDefinition d;
  d.Name.assign(reinterpret_cast<const char*>(source + 1), source[0]);
  d.ResultDataType = source[129];
  d.ResultSubType = source[130];
  d.ParamCount = source[131];
  for (std::size_t i = 0; i < d.ParamCount; ++i) {
    d.ParamDataTypes[i] = source[132 + 2 * i];
    d.ParamSubTypes[i] = source[133 + 2 * i];
  }
  result = d;
  return true;
}

namespace {

// The argument shapes that ParseFunction can read; functions with the same grammar share one. In
// the notes, e1, e5 and e8 stand for ParseExpression1, ParseExpression5 and ParseExpression8. Most
// shapes leave their closing parenthesis to the shared check at the end of ParseFunction;
// kNoArguments, kRand and kCase finish on their own.
enum class Syntax {
  kAggregate,    // ( e5 ), COUNT with "*", LIST with an optional separator
  kOne,          // ( e5 )
  kTwoKeyword,   // ( e5 (KW or ,) e5 )
  kTwoComma,     // ( e5 , e5 )
  kSubstring,    // ( e5 (FROM or ,) e5 [ (FOR or ,) e5 ] )
  kReplace,      // ( e5 (WITH or ,) e5 (IN or ,) e5 )
  kCast,         // ( e1 (AS or ,) data type )
  kTrim,         // ( word e8 (FROM or ,) e5 )
  kTrimBlank,    // ( e5 ) with a blank constant in front
  kExtract,      // ( unit (FROM or ,) e5 )
  kRound,        // ( e5 [ (TO or ,) e8 ] )
  kNoArguments,  // [ ( ) ]
  kRand,         // [ ( [ [RANGE] e5 ] ) ]
  kIf,           // ( e1 (THEN or ,) e1 (ELSE or ,) e1 )
  kNullIf,       // ( e1 , e1 )
  kCoalesce,     // ( e1 { , e1 } )
  kTextSearch,   // ( e5 (IN or ,) e8 )
  kTableName,    // ( e8 )
  kCase,
};

// One row per spelling, so synonyms such as LOWER and LCASE are two rows with the same operator.
// For TRIM and EXTRACT the operator is only a starting value, which a word inside the parentheses
// replaces.
struct FunctionSyntax {
  const char* name;
  TExpOperator op;
  Syntax syntax;
  TEngineDataType type;  // preset data type
  // 0 means that ParseFunction does not set a size on the node.
  std::int32_t size;     // preset size
  // Must be set in a kTwoKeyword row, because the parser builds a std::string from it for the
  // error text; the other shapes do not read it.
  const char* keyword;   // the keyword of kTwoKeyword
};

// In the order of recognition: aggregates first.
const FunctionSyntax kFunctions[] = {
    {"SUM", eoSUM, Syntax::kAggregate, dtUNKNOWN, 0, nullptr},
    {"RUNSUM", eoRUNSUM, Syntax::kAggregate, dtUNKNOWN, 0, nullptr},
    {"AVG", eoAVG, Syntax::kAggregate, dtUNKNOWN, 0, nullptr},
    {"STDDEV", eoSTDDEV, Syntax::kAggregate, dtUNKNOWN, 0, nullptr},
    {"MIN", eoMIN, Syntax::kAggregate, dtUNKNOWN, 0, nullptr},
    {"MAX", eoMAX, Syntax::kAggregate, dtUNKNOWN, 0, nullptr},
    {"COUNT", eoCOUNT, Syntax::kAggregate, dtUNKNOWN, 0, nullptr},
    {"LIST", eoLIST, Syntax::kAggregate, dtUNKNOWN, 0, nullptr},
    {"LOWER", eoLOWER, Syntax::kOne, dtSTRING, 0, nullptr},
    {"LCASE", eoLOWER, Syntax::kOne, dtSTRING, 0, nullptr},
    {"UPPER", eoUPPER, Syntax::kOne, dtSTRING, 0, nullptr},
    {"UCASE", eoUPPER, Syntax::kOne, dtSTRING, 0, nullptr},
    {"LEFT", eoLEFT, Syntax::kTwoKeyword, dtSTRING, 0, "FOR"},
    {"RIGHT", eoRIGHT, Syntax::kTwoKeyword, dtSTRING, 0, "FOR"},
    {"REPEAT", eoREPEAT, Syntax::kTwoKeyword, dtSTRING, 0, "FOR"},
    {"CONCAT", eoCONCAT, Syntax::kTwoKeyword, dtSTRING, 0, "WITH"},
    {"LENGTH", eoLENGTH, Syntax::kOne, dtINTEGER, 4, nullptr},
    {"SUBSTRING", eoSUBSTRING, Syntax::kSubstring, dtSTRING, 0, nullptr},
    {"REPLACE", eoREPLACE, Syntax::kReplace, dtSTRING, 0, nullptr},
    {"POS", eoPOS, Syntax::kTwoKeyword, dtINTEGER, 4, "IN"},
    {"POSITION", eoPOS, Syntax::kTwoKeyword, dtINTEGER, 4, "IN"},
    {"OCCURS", eoOCCURS, Syntax::kTwoKeyword, dtINTEGER, 4, "IN"},
    {"CAST", eoCAST, Syntax::kCast, dtUNKNOWN, 0, nullptr},
    {"TRIM", eoTRIMBOTH, Syntax::kTrim, dtSTRING, 0, nullptr},
    {"ALLTRIM", eoTRIMBOTH, Syntax::kTrimBlank, dtSTRING, 0, nullptr},
    {"LTRIM", eoTRIMLEADING, Syntax::kTrimBlank, dtSTRING, 0, nullptr},
    {"RTRIM", eoTRIMTRAILING, Syntax::kTrimBlank, dtSTRING, 0, nullptr},
    {"EXTRACT", eoEXTRACTYEAR, Syntax::kExtract, dtINTEGER, 4, nullptr},
    {"YEARSFROMMSECS", eoMSECSYEARS, Syntax::kOne, dtINTEGER, 4, nullptr},
    {"DAYSFROMMSECS", eoMSECSDAYS, Syntax::kOne, dtINTEGER, 4, nullptr},
    {"HOURSFROMMSECS", eoMSECSHOURS, Syntax::kOne, dtINTEGER, 4, nullptr},
    {"MINSFROMMSECS", eoMSECSMINS, Syntax::kOne, dtINTEGER, 4, nullptr},
    {"SECSFROMMSECS", eoMSECSSECS, Syntax::kOne, dtINTEGER, 4, nullptr},
    {"MSECSFROMMSECS", eoMSECSMSECS, Syntax::kOne, dtINTEGER, 4, nullptr},
    {"ABS", eoABS, Syntax::kOne, dtUNKNOWN, 0, nullptr},
    {"ROUND", eoROUND, Syntax::kRound, dtUNKNOWN, 0, nullptr},
    {"TRUNCATE", eoTRUNCATE, Syntax::kRound, dtUNKNOWN, 0, nullptr},
    {"TRUNC", eoTRUNCATE, Syntax::kRound, dtUNKNOWN, 0, nullptr},
    {"MOD", eoMOD, Syntax::kTwoComma, dtUNKNOWN, 0, nullptr},
    {"ACOS", eoACOS, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"ASIN", eoASIN, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"ATAN", eoATAN, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"COS", eoCOS, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"COT", eoCOT, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"DEGREES", eoDEGREES, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"EXP", eoEXP, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"LOG", eoLOG, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"LOG10", eoLOG10, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"RADIANS", eoRADIANS, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"SIN", eoSIN, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"SQRT", eoSQRT, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"TAN", eoTAN, Syntax::kOne, dtFLOAT, 8, nullptr},
    {"ATAN2", eoATAN2, Syntax::kTwoComma, dtFLOAT, 8, nullptr},
    {"CEILING", eoCEILING, Syntax::kOne, dtLARGEINT, 8, nullptr},
    {"CEIL", eoCEILING, Syntax::kOne, dtLARGEINT, 8, nullptr},
    {"FLOOR", eoFLOOR, Syntax::kOne, dtLARGEINT, 8, nullptr},
    {"PI", eoPI, Syntax::kNoArguments, dtFLOAT, 8, nullptr},
    {"POWER", eoPOWER, Syntax::kTwoKeyword, dtFLOAT, 8, "TO"},
    {"RAND", eoRAND, Syntax::kRand, dtFLOAT, 8, nullptr},
    {"SIGN", eoSIGN, Syntax::kOne, dtINTEGER, 4, nullptr},
    {"IF", eoIF, Syntax::kIf, dtUNKNOWN, 0, nullptr},
    {"IFNULL", eoIFNULL, Syntax::kIf, dtUNKNOWN, 0, nullptr},
    {"NULLIF", eoNULLIF, Syntax::kNullIf, dtUNKNOWN, 0, nullptr},
    {"COALESCE", eoCOALESCE, Syntax::kCoalesce, dtUNKNOWN, 0, nullptr},
    {"TEXTSEARCH", eoTEXTSEARCH, Syntax::kTextSearch, dtBOOLEAN, 0, nullptr},
    {"TEXTOCCURS", eoTEXTOCCURS, Syntax::kTextSearch, dtINTEGER, 0, nullptr},
    {"LASTAUTOINC", eoLASTAUTOINC, Syntax::kTableName, dtINTEGER, 4, nullptr},
    {"IDENT_CURRENT", eoIDENTCURRENT, Syntax::kTableName, dtINTEGER, 4, nullptr},
    {"CURRENT_DATE", eoCURDATE, Syntax::kNoArguments, dtDATE, 4, nullptr},
    {"CURRENT_TIME", eoCURTIME, Syntax::kNoArguments, dtTIME, 4, nullptr},
    {"CURRENT_TIMESTAMP", eoCURTIMESTAMP, Syntax::kNoArguments, dtTIMESTAMP, 8, nullptr},
    {"CURRENT_GUID", eoCURGUID, Syntax::kNoArguments, dtSTRING, 39, nullptr},
    {"CASE", eoCASE, Syntax::kCase, dtUNKNOWN, 0, nullptr},
};

// Maps the unit word of EXTRACT to the operator that replaces the one in the function's row, so
// the unit never becomes an argument.
struct UnitWord {
  const char* word;
  TExpOperator op;
};
const UnitWord kExtractUnits[] = {
    {"YEAR", eoEXTRACTYEAR},         {"MONTH", eoEXTRACTMONTH},   {"WEEK", eoEXTRACTWEEK},
    {"DAY", eoEXTRACTDAY},           {"DAYOFWEEK", eoEXTRACTDAYOFWEEK},
    {"DAYOFYEAR", eoEXTRACTDAYOFYEAR}, {"HOUR", eoEXTRACTHOUR}, {"MINUTE", eoEXTRACTMINUTE},
    {"SECOND", eoEXTRACTSECOND},     {"MSECOND", eoEXTRACTMSECOND},
};

}  // namespace

// The current token is an identifier. Returns nullptr when it names no
// function (TRUE, FALSE, NULL and columns are the caller's).
TExpTokenPtr TExpressionParser::ParseFunction(TParseOptions options) {
  // Built-ins are searched first, then custom functions. The nullptr answers come before the first
  // NextToken, so the caller still finds the identifier as the current token and can read it as a
  // literal or a column.
  const FunctionSyntax* f = nullptr;
  for (const FunctionSyntax& candidate : kFunctions) {
    // The first match wins. LOG stands before LOG10 and ATAN before ATAN2, so the search relies on
    // CheckTokenSymbol comparing the whole word and not a prefix.
    if (CheckTokenSymbol(candidate.name)) {
      f = &candidate;
      break;
    }
  }
  const TFunctionDefinition* custom = nullptr;
  if (f == nullptr) {
    // Tested before the custom lookup, so a custom function named TRUE, FALSE or NULL cannot hide
    // the literal. Likewise, a custom function with the name of a built-in is not reached, because
    // the lookup runs only when the table has no match.
    if (CheckTokenSymbol("TRUE") || CheckTokenSymbol("FALSE") || CheckTokenSymbol("NULL")) return nullptr;
    if (FFunctionDefinitions == nullptr) return nullptr;
    custom = FFunctionDefinitions->GetFunctionDefinitionByName(TokenLiteralString());
    if (custom == nullptr) return nullptr;
  }
  if (f != nullptr && f->syntax == Syntax::kAggregate && !options.Contains(pmAllowAggregates))
    InvalidExpressionError(false);

  MarkSaveToken();
  // The node is made while the function name is still the current token, before NextToken moves
  // on. Later cases copy the line, column or literal from this node for tokens that they create
  // themselves.
  TExpTokenPtr node = GetNewExpToken();
  node->FTokenType = etFUNC;
  NextToken();

  // Arguments lose the all-fields option even if the caller had it; only COUNT adds it back for
  // its own argument.
  TParseOptions arg = options.Without(pmAllowAllFields);
  // Accepts either the keyword or a comma at the current position and steps over it, so POS(a IN
  // b) and POS(a, b) build the same node. `words` is the expected text for the error message.
  auto keyword_or_comma = [this](const char* keyword, const std::string& words) {
    if (!CheckTokenSymbol(keyword) && !CheckToken(',')) ExpectedExpressionError(words, false);
    NextToken();
  };
  // Appends, so the order of the add calls fixes the argument indexes that the evaluator uses. For
  // an aggregate, argument 0 is the value, and for LIST argument 1 is the separator.
  auto add = [&node](TExpTokenPtr a) { node->AddArgumentExpToken(std::move(a)); };

  // The result type comes from the definition. `custom` is read again after each argument has been
  // parsed, so the definition must stay in place while nested expressions are parsed.
  if (custom != nullptr) {
    node->FTokenOperator = eoCUSTOMFUNC;
    node->FDataType = custom->ResultDataType;
    node->FSubType = custom->ResultSubType;
    node->SetDataSize(GetTypeResultSize(custom->ResultDataType, custom->ResultSubType));
    ErrorIfNotSkipToken('(');
    // Takes exactly ParamCount arguments. With a count of 2, a third argument fails at the closing
    // parenthesis; with a count of 0, the empty parentheses are still required.
    for (std::uint8_t i = 0; i < custom->ParamCount; ++i) {
      if (i > 0) ErrorIfNotSkipToken(',');
      add(ParseExpression1(arg));
    }
    ErrorIfNotSkipToken(')');
    return node;
  }

  node->FTokenOperator = f->op;
  node->FDataType = f->type;
  if (f->size != 0) node->SetDataSize(f->size);

  switch (f->syntax) {
    case Syntax::kAggregate:
      ErrorIfNotSkipToken('(');
      add(ParseExpression5(f->op == eoCOUNT ? options.With(pmAllowAllFields) : arg));
      if (f->op == eoLIST && SkipToken(',')) add(ParseExpression5(arg));
      break;
    case Syntax::kOne:
      ErrorIfNotSkipToken('(');
      add(ParseExpression5(arg));
      break;
    case Syntax::kTwoKeyword: {
      ErrorIfNotSkipToken('(');
      add(ParseExpression5(arg));
      keyword_or_comma(f->keyword, std::string(f->keyword) + " or ,");
      add(ParseExpression5(arg));
      break;
    }
    case Syntax::kTwoComma:
      ErrorIfNotSkipToken('(');
      add(ParseExpression5(arg));
      ErrorIfNotSkipToken(',');
      add(ParseExpression5(arg));
      break;
    case Syntax::kSubstring:
      ErrorIfNotSkipToken('(');
      add(ParseExpression5(arg));
      keyword_or_comma("FROM", "FROM or ,");
      add(ParseExpression5(arg));
      // The third argument is added only when it is written: SUBSTRING(s, 2) has two arguments,
      // SUBSTRING(s FROM 2 FOR 3) has three.
      if (CheckTokenSymbol("FOR") || CheckToken(',')) {
        NextToken();
        add(ParseExpression5(arg));
      }
      break;
    case Syntax::kReplace:
      ErrorIfNotSkipToken('(');
      add(ParseExpression5(arg));
      keyword_or_comma("WITH", "WITH or ,");
      add(ParseExpression5(arg));
      keyword_or_comma("IN", "IN or ,");
      // Arguments keep the written order, so in REPLACE(a WITH b IN c) the expression after IN is
      // argument 2, not argument 0.
      add(ParseExpression5(arg));
      break;
    case Syntax::kCast:
      ErrorIfNotSkipToken('(');
      add(ParseExpression1(arg));
      keyword_or_comma("AS", "AS or ,");
      // The target type is not an argument. The CAST node itself is handed over, which until now
      // has an unknown type and no preset size.
      ParseDataTypeExpression(*node, arg, false);
      break;
    case Syntax::kTrim: {
      ErrorIfNotSkipToken('(');
      // The word is mandatory here and selects the operator; there is no fallback to the BOTH
      // preset of the table row.
      if (CheckTokenSymbol("LEADING")) {
        node->FTokenOperator = eoTRIMLEADING;
      } else if (CheckTokenSymbol("TRAILING")) {
        node->FTokenOperator = eoTRIMTRAILING;
      } else if (CheckTokenSymbol("BOTH")) {
        node->FTokenOperator = eoTRIMBOTH;
      } else {
        ExpectedExpressionError("LEADING, TRAILING, or BOTH", false);
      }
      NextToken();
      add(ParseExpression8(arg));
      keyword_or_comma("FROM", "FROM or ,");
      add(ParseExpression5(arg));
      break;
    }
    case Syntax::kTrimBlank: {
      ErrorIfNotSkipToken('(');
      // The blank becomes argument 0, so LTRIM(s) gets the same operator and argument order as
      // TRIM(LEADING ' ' FROM s), and one evaluation serves both. It has no token in the source,
      // so it takes its position from the function node.
      auto blank = std::make_unique<TExpToken>();
      blank->FTokenType = etCONST;
      blank->FTokenLiteral = " ";
      blank->FDataType = dtSTRING;
      // Two bytes: the blank and a terminator. The size is set before the value is written, so
      // that the buffer has room for it.
      blank->SetDataSize(2);
      blank->Value()[0] = ' ';
      blank->FLine = node->FLine;
      blank->FColumn = node->FColumn;
      blank->FSourceObject = FObjectContext;
      add(std::move(blank));
      add(ParseExpression5(arg));
      break;
    }
    case Syntax::kExtract: {
      ErrorIfNotSkipToken('(');
      const UnitWord* unit = nullptr;
      // The loop runs on after a match, which does no harm because the unit words are distinct.
      for (const UnitWord& u : kExtractUnits) {
        if (CheckTokenSymbol(u.word)) unit = &u;
      }
      if (unit == nullptr)
        ExpectedExpressionError(
            "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, DAYOFYEAR, HOUR, MINUTE, SECOND, or MSECOND", false);
      // EXTRACT(MONTH FROM d) changes the preset eoEXTRACTYEAR to eoEXTRACTMONTH and leaves d as
      // the single argument.
      node->FTokenOperator = unit->op;
      NextToken();
      keyword_or_comma("FROM", "FROM or ,");
      add(ParseExpression5(arg));
      break;
    }
    case Syntax::kRound:
      ErrorIfNotSkipToken('(');
      add(ParseExpression5(arg));
      if (CheckTokenSymbol("TO") || CheckToken(',')) {
        NextToken();
        add(ParseExpression8(arg));
      }
      break;
    case Syntax::kNoArguments:
      // CURRENT_DATE and CURRENT_DATE() are the same. The case returns directly, because the
      // shared check at the end would demand a closing parenthesis even where none was opened.
      if (SkipToken('(')) ErrorIfNotSkipToken(')');
      return node;
    case Syntax::kRand:
      // RAND, RAND() and RAND(10) are accepted. RANGE is skipped without a trace in the node, so
      // RAND(RANGE 10) equals RAND(10).
      if (SkipToken('(')) {
        if (!CheckToken(')')) {
          if (CheckTokenSymbol("RANGE")) NextToken();
          add(ParseExpression5(arg));
        }
        ErrorIfNotSkipToken(')');
      }
      return node;
    case Syntax::kIf: {
      // Extended predicates are added for IF alone, and for its two branches as well as its
      // condition; IFNULL shares the syntax but passes on the caller's options.
      TParseOptions if_options = f->op == eoIF ? options.With(pmAllowExtPredicates) : arg;
      ErrorIfNotSkipToken('(');
      add(ParseExpression1(if_options));
      keyword_or_comma("THEN", "THEN or ,");
      add(ParseExpression1(if_options));
      keyword_or_comma("ELSE", "ELSE or ,");
      add(ParseExpression1(if_options));
      break;
    }
    case Syntax::kNullIf:
      ErrorIfNotSkipToken('(');
      add(ParseExpression1(arg));
      if (!CheckToken(',')) ExpectedExpressionError(",", false);
      NextToken();
      add(ParseExpression1(arg));
      break;
    case Syntax::kCoalesce:
      ErrorIfNotSkipToken('(');
      add(ParseExpression1(arg));
      while (SkipToken(',')) add(ParseExpression1(arg));
      break;
    case Syntax::kTextSearch:
      ErrorIfNotSkipToken('(');
      add(ParseExpression5(arg));
      keyword_or_comma("IN", "IN or ,");
      add(ParseExpression8(arg));
      break;
    case Syntax::kTableName:
      ErrorIfNotSkipToken('(');
      add(ParseExpression8(arg));
      break;
    // CASE becomes two parallel lists: condition i belongs to result i, and one more result at the
    // end serves as ELSE. CASE WHEN a THEN 1 WHEN b THEN 2 END gives the conditions (a, b) and the
    // results (1, 2, NULL).
    case Syntax::kCase: {
      // Option and result lists exist from the start, at the position of CASE.
      TExpTokenPtr option_list = GetNewExpToken();
      option_list->FTokenType = etFUNC;
      option_list->FTokenOperator = eoCASEOPTION;
      TExpTokenPtr result_list = GetNewExpToken();
      result_list->FTokenType = etFUNC;
      result_list->FTokenOperator = eoCASERESULT;
      // The current token is already the one after CASE, so the lists take their literal from the
      // function node.
      option_list->FTokenLiteral = node->FTokenLiteral;
      result_list->FTokenLiteral = node->FTokenLiteral;
      // Set only for the form CASE x WHEN ...; it serves as a pattern that is copied for each WHEN
      // and is itself never attached to the tree.
      TExpTokenPtr operand;  // freed at the end, also on error
      if (!CheckTokenSymbol("WHEN")) {
        // No "?" inside the operand (see the parameter case of the primary).
        struct OperandGuard {
          // A reference to the parser's counter. It counts instead of flagging, so when an inner
          // CASE operand ends, the outer one is still marked as open.
          int& depth;
          explicit OperandGuard(int& d) : depth(d) { ++depth; }
          // Also runs when parsing the operand throws, so the counter cannot stay raised. The
          // guard's scope ends before the first WHEN, so conditions and results are not affected.
          ~OperandGuard() { --depth; }
        } guard(FCaseOperandDepth);
        operand = ParseExpression1(arg);
      }
      if (!CheckTokenSymbol("WHEN")) ExpectedExpressionError("WHEN", false);
      while (CheckTokenSymbol("WHEN")) {
        MarkSaveToken();
        // Made while WHEN is still the current token, and only when there is an operand to compare
        // with; otherwise the condition is used as it was written.
        TExpTokenPtr condition_node = operand ? GetNewExpToken() : nullptr;
        NextToken();
        TExpTokenPtr condition = ParseExpression1(arg);
        if (operand) {
          condition_node->FTokenType = etBINARY;
          condition_node->FTokenOperator = eoEQ;
          condition_node->FTokenLiteral = "=";
          condition_node->FDataType = dtBOOLEAN;
          condition_node->SetDataSize(2);
          // CASE x WHEN 1 becomes the condition x = 1. Each comparison needs its own copy of x,
          // since a node owns its operands and evaluation stores values in the nodes.
          condition_node->SetLeftExpToken(CopyExpTokenTree(operand.get()));
          condition_node->SetRightExpToken(std::move(condition));
          // From here both forms of CASE look alike: `condition` holds the complete test.
          condition = std::move(condition_node);
        }
        option_list->AddArgumentExpToken(std::move(condition));
        if (!CheckTokenSymbol("THEN")) ExpectedExpressionError("THEN", false);
        NextToken();
        result_list->AddArgumentExpToken(ParseExpression1(arg));
      }
      if (CheckTokenSymbol("ELSE")) {
        NextToken();
        result_list->AddArgumentExpToken(ParseExpression1(arg));
      } else {
        // Without ELSE, a NULL constant fills the last place, so the result list is still one
        // longer than the condition list. Evaluation leaves constants as they are, so the NULL
        // flag has to be set here.
        auto null_constant = std::make_unique<TExpToken>();
        null_constant->FTokenType = etCONST;
        null_constant->FTokenLiteral = "NULL";
        null_constant->FIsNull = true;
        null_constant->FLine = FTokenLine;
        null_constant->FColumn = CurColumn();
        null_constant->FSourceObject = FObjectContext;
        result_list->AddArgumentExpToken(std::move(null_constant));
      }
      if (!CheckTokenSymbol("END")) ExpectedExpressionError("END", false);
      NextToken();
      // The conditions must be added first: they are argument 0 and the results argument 1.
      add(std::move(option_list));
      add(std::move(result_list));
      return node;
    }
  }
  // Shared end of the shapes that opened a parenthesis above and left the switch by break.
  ErrorIfNotSkipToken(')');
  return node;
}

}  // namespace vedrix
