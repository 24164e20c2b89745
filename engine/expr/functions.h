// Custom function definitions and the services the expression parser and type
// checker reach outside the library layer: the registry of custom functions,
// the SQL statement's parameter list, its sub-select queries and its extra
// source tables. The owning layers (engine object, SQL engine) implement these
// interfaces; filters use none but the function registry.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "engine/expr/token.h"
#include "engine/lib/field_types.h"

namespace vedrix {

class TExpressionParser;

// One custom function as the application declared it. Stored as a 260-byte
// record: a length byte and up to 128 name characters, result data type,
// result subtype, parameter count (0..64), and 64 pairs of parameter data type
// and subtype (pairs past the count zero).
struct TFunctionDefinition {
  static constexpr std::size_t kEncodedLength = 260;
  static constexpr std::size_t kMaxNameLength = 128;
  static constexpr std::size_t kMaxParameters = 64;

  std::string Name;
  TEngineDataType ResultDataType = dtUNKNOWN;
  TEngineSubType ResultSubType = stNONE;
  std::uint8_t ParamCount = 0;
  std::array<TEngineDataType, kMaxParameters> ParamDataTypes{};
  std::array<TEngineSubType, kMaxParameters> ParamSubTypes{};

  // Writes the 260-byte record. False (nothing written) when the name is longer
  // than 128 characters or the count exceeds 64.
  bool EncodeTo(std::uint8_t* dest) const;
  // Reads a 260-byte record; false for a name length above 128 or a count
  // above 64.
  static bool DecodeFrom(const std::uint8_t* source, TFunctionDefinition& result);
};

// The registry of custom functions (held by the engine object).
class TFunctionDefinitionSource {
 public:
  virtual ~TFunctionDefinitionSource() = default;
  // The first definition whose name equals `name` ignoring case; nullptr when
  // none. The definition stays valid while the registry lives.
  virtual const TFunctionDefinition* GetFunctionDefinitionByName(const std::string& name) const = 0;
};

// Receives, in order of appearance, the NULL constant made for each "?"
// parameter when the parser's owner is an SQL statement. The statement later
// writes the parameter values into these nodes; it does not own them. The
// nodes belong to the tree being parsed: after a parse error they are freed
// with the partial tree, so the statement drops what it received. A "?" in
// the operand of a simple CASE is refused before it is handed over, since
// that operand is copied into each WHEN condition and freed.
class TExpressionParameterSink {
 public:
  virtual ~TExpressionParameterSink() = default;
  virtual void AddConstantParameter(TExpToken* parameter) = 0;
};

// The SQL engine's side of IN (SELECT ...).
class TExpressionSubQueryHost {
 public:
  virtual ~TExpressionSubQueryHost() = default;
  // Creates the query object of a sub-select, owned by the owner statement,
  // registered as a sub-query of `calling_query` (the current object context),
  // flagged for a live result and as a sub-select.
  virtual TExpContextObject* CreateSubQuery(TExpContextObject* calling_query) = 0;
  // Parses the sub-query from `parser`, whose current token is SELECT, and
  // leaves the token after the query (the ")" of the IN list) current.
  // Returns the sub-query's statement text. Errors are the parser's errors.
  virtual std::string ParseSubQuery(TExpContextObject* sub_query, TExpContextObject* calling_query,
                                    TExpressionParser& parser) = 0;
};

// The SQL query's extra source tables, for LASTAUTOINC and IDENT_CURRENT.
class TExpressionSourceTableHost {
 public:
  virtual ~TExpressionSourceTableHost() = default;
  // Creates a source table of the query named `table_name` (possibly with a
  // directory and the data-file extension), adds it to the query's extra
  // tables (the query owns it) and returns it.
  virtual TExpContextObject* AddExtraSourceTable(const std::string& table_name) = 0;
};

}  // namespace vedrix
