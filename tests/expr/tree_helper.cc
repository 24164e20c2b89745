// Test helpers for the expression front end (see expr_tree_helper.h).
#include "tests/expr/tree_helper.h"

#include <cstdint>
#include <cstring>

#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"

namespace vedrix::testing {

// Connects test texts with the expression front end and turns the outcome into values that are
// easy to compare. ParseText makes a tree from a text, and ParseAndVerify passes such a tree on to
// the type checker, which looks columns up in the caller's table through ResolveColumn. ExpShape
// renders a tree with the names from OperatorName, and CatchEngineError turns a raised engine
// error into plain data.
std::string OperatorName(TExpOperator op) {
  // The operator code is the index, so the order must follow the enumeration exactly. A name too
  // many does not compile, but a missing one leaves a null pointer at the end, which must not be
  // turned into a std::string.
  static const char* const kNames[kExpOperatorCount] = {
      "NOTDEFINED", "ISBLANK", "NOTBLANK", "EQ", "NE", "GT", "LT", "GE", "LE", "NOT", "AND", "OR",
      "TUPLE", "FIELD", "CONST", "MINUS", "PLUS", "ADD", "SUB", "MUL", "DIV", "SUM", "RUNSUM",
      "COUNT", "MIN", "MAX", "AVG", "STDDEV", "LIKE", "IN", "SUBIN", "UPPER", "LOWER", "BETWEEN",
      "NOTBETWEEN", "NOTLIKE", "NOTIN", "NOTSUBIN", "SUBSTRING", "REPLACE", "POS", "OCCURS",
      "TRIMLEADING", "TRIMTRAILING", "TRIMBOTH", "LENGTH", "LEFT", "RIGHT", "REPEAT", "CONCAT",
      "CAST", "EXTRACTYEAR", "EXTRACTMONTH", "EXTRACTWEEK", "EXTRACTDAY", "EXTRACTDAYOFWEEK",
      "EXTRACTDAYOFYEAR", "EXTRACTHOUR", "EXTRACTMINUTE", "EXTRACTSECOND", "EXTRACTMSECOND",
      "MSECSYEARS", "MSECSDAYS", "MSECSHOURS", "MSECSMINS", "MSECSSECS", "MSECSMSECS", "IF",
      "COALESCE", "IFNULL", "ABS", "ROUND", "MOD", "ACOS", "ASIN", "ATAN", "ATAN2", "CEILING",
      "COS", "COT", "DEGREES", "EXP", "FLOOR", "LOG", "LOG10", "PI", "POWER", "RADIANS", "RAND",
      "SIGN", "SIN", "SQRT", "TAN", "TRUNCATE", "TEXTSEARCH", "TEXTOCCURS", "LASTAUTOINC",
      "IDENTCURRENT", "CUSTOMFUNC", "CURDATE", "CURTIME", "CURTIMESTAMP", "CURGUID", "SUBEXISTS",
      "NOTSUBEXISTS", "NULLIF", "CASE", "CASEOPTION", "CASERESULT", "LIST"};
  return op < kExpOperatorCount ? kNames[op] : "?";
}

// Calls itself once per tree level, so it suits the small trees of test cases and not very deep
// ones.
std::string ExpShape(const TExpToken* node) {
  if (node == nullptr) return "nil";
  switch (node->FTokenType) {
    case etFIELD:
      return node->FSourceAlias.empty() ? node->FFieldName : node->FSourceAlias + "." + node->FFieldName;
    case etCONST:
      // An empty string constant that is not NULL gives an empty text, which keeps it apart from
      // NULL.
      return node->FIsNull && node->FTokenLiteral.empty() ? "NULL" : node->FTokenLiteral;
    case etUNARY:
      return OperatorName(node->FTokenOperator) + "(" + ExpShape(node->LeftExpToken()) + ")";
    case etBINARY:
    case etCOMPARE:
      return OperatorName(node->FTokenOperator) + "(" + ExpShape(node->LeftExpToken()) + "," +
             ExpShape(node->RightExpToken()) + ")";
    default: {
      std::string s = OperatorName(node->FTokenOperator) + "(";
      for (std::size_t i = 0; i < node->ArgumentCount(); ++i) {
        if (i > 0) s += ",";
        s += ExpShape(node->GetArgumentExpToken(i));
      }
      return s + ")";
    }
  }
}

std::optional<CaughtError> CatchEngineError(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const EVEDRIXEngineError& e) {
    return CaughtError{e.ErrorCode(), e.ErrorMessage(), e.ErrorLine(), e.ErrorColumn()};
  }
  return std::nullopt;
}

TExpTokenPtr ParseText(const std::string& text, TParseOptions options, bool sql,
                       const TFunctionDefinitionSource* functions) {
  TExpressionParser parser;
  parser.FErrorCode = sql ? VEDRIX_SQLPARSE : VEDRIX_INVALIDFILTER;
  parser.FErrorContext = sql ? "SQL statement" : "filter expression";
  parser.FFunctionDefinitions = functions;
  parser.SetExpression(text, 1, 1);
  // Loads the first token, which ParseWholeExpression starts from. The error settings above have
  // to be in place by now, since reading a token can already fail.
  parser.NextToken();
  return parser.ParseWholeExpression(options);
}

namespace {
bool ResolveColumn(void* client_data, TExpToken* field) {
  const auto* columns = static_cast<const ColumnTable*>(client_data);
  auto it = columns->find(field->FFieldName);
  if (it == columns->end()) return false;
  // Field numbers start at 1 and follow the map's sorted order, not the order in which a test
  // lists its columns: a table written as S, A gives A number 1 and S number 2. Adding a column
  // can therefore renumber others.
  field->FFieldNumber = static_cast<std::uint16_t>(std::distance(columns->begin(), it) + 1);
  field->FDataType = it->second.type;
  field->FSubType = it->second.sub_type;
  field->SetDataSize(it->second.size);
  field->FDataDecimals = it->second.decimals;
  return true;
}
}  // namespace

TExpTokenPtr ParseAndVerify(const std::string& text, const ColumnTable& columns,
                            TParseOptions options, bool transform_booleans,
                            const TFunctionDefinitionSource* functions) {
  TExpTokenPtr root = ParseText(text, options, false, functions);
  TExpressionVerifier verifier;
  verifier.FErrorCode = VEDRIX_INVALIDFILTER;
  verifier.FErrorContext = "filter expression";
  verifier.FFunctionDefinitions = functions;
  // The callback takes an untyped, non-const pointer, hence the const_cast; ResolveColumn turns it
  // back into a const table and only reads it.
  verifier.SetFieldCallback(const_cast<ColumnTable*>(&columns), &ResolveColumn);
  // Works on the tree in place, so the same root is returned with types filled in. If it throws,
  // root still owns the tree and frees it.
  verifier.VerifyExpression(root.get(), transform_booleans, true);
  return root;
}

}  // namespace vedrix::testing
