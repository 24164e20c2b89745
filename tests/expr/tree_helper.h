// Test helpers for the expression front end: a compact shape text of a tree,
// parsing and type checking with the filter or SQL settings, and capture of
// the engine error a call raises.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "engine/expr/parser.h"
#include "engine/expr/token.h"
#include "engine/expr/verifier.h"

namespace vedrix::testing {

// Shape of a tree: operator name with its operands in parentheses, columns by
// name ("T.A" with a qualifier), constants by literal ("NULL" for an empty
// literal NULL constant), e.g. OR(EQ(A,1),AND(EQ(B,2),EQ(C,3))).
std::string ExpShape(const TExpToken* node);

// Name of an operator code ("EQ", "SUBSTRING", ...).
std::string OperatorName(TExpOperator op);

// An engine error as a test sees it.
struct CaughtError {
  int code = 0;
  std::string message;
  int line = 0;
  int column = 0;
};

// Runs `fn`; the engine error it raises, or nullopt when it returns.
std::optional<CaughtError> CatchEngineError(const std::function<void()>& fn);

// Parses a whole text with a parser set up as a cursor sets up its filter
// parser (code 10051, context "filter expression") or, with `sql`, as an SQL
// statement does (code 11949, context "SQL statement").
TExpTokenPtr ParseText(const std::string& text, TParseOptions options = kFilterParseOptions,
                       bool sql = false, const TFunctionDefinitionSource* functions = nullptr);

// A column table for the type checker's field callback: name -> type,
// subtype, size, decimals.
struct ColumnType {
  TEngineDataType type;
  TEngineSubType sub_type = stNONE;
  std::int32_t size = 0;
  std::uint8_t decimals = 0;
};
using ColumnTable = std::map<std::string, ColumnType>;

// Parses with the filter options and type-checks like a cursor's filter
// verifier (TransformBooleans and AllowUnknownTypes both true).
TExpTokenPtr ParseAndVerify(const std::string& text, const ColumnTable& columns,
                            TParseOptions options = kFilterParseOptions,
                            bool transform_booleans = true,
                            const TFunctionDefinitionSource* functions = nullptr);

}  // namespace vedrix::testing
