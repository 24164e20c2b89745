// TParseContext: the settings an owner gives the expression parser and the
// verifier together (error code and the names and words in every message,
// custom functions, and the hosts of SQL's parameters, sub-queries and extra
// tables), so that one value configures both.
//
// Thread-compatible: a plain value.
#pragma once

#include <string>

#include "engine/lib/error_codes.h"
#include "engine/expr/functions.h"

namespace vedrix {

struct TParseContext {
  TEngineErrorCode ErrorCode = VEDRIX_INVALIDFILTER;
  std::string ErrorDBName;
  std::string ErrorTableName;
  std::string ErrorContext;
  const TFunctionDefinitionSource* FunctionDefinitions = nullptr;
  // The parser's: stored into every new node's SourceObject.
  TExpContextObject* ObjectContext = nullptr;
  // The parser's: "?" parameters and IN (SELECT ...) of an SQL statement.
  TExpressionParameterSink* ParameterSink = nullptr;
  TExpressionSubQueryHost* SubQueryHost = nullptr;
  // The verifier's: the SQL query's extra tables of LASTAUTOINC and
  // IDENT_CURRENT.
  TExpressionSourceTableHost* SourceTableHost = nullptr;
};

}  // namespace vedrix
