// TExpressionVerifier: the type checker of the expression language. Walks a
// parsed tree once, children before parents: resolves columns through the
// owner's callback, checks every operand against the types its operator or
// function admits, turns string constants compared with dates and times into
// date and time constants, sets every node's result type, subtype, size and
// scale, sets the parent links, and on request rewrites bare boolean or
// integer operands of NOT, AND and OR into comparisons with TRUE.
//
// Guarantees: the walk uses an explicit stack (any tree depth); every error is
// an engine error with the owner's code, names, message, line and column; the
// tree keeps the changes made before an error and stays owned by the caller.
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "engine/lib/error_codes.h"
#include "engine/expr/functions.h"
#include "engine/expr/parse_context.h"
#include "engine/expr/token.h"

namespace vedrix {

// Sets of data type and subtype codes (bit n = code n).
using TDataTypeSet = std::bitset<256>;
using TSubTypeSet = std::bitset<256>;

TDataTypeSet MakeTypeSet(std::initializer_list<int> codes);

// Resolves a column node by its name (and qualifier): sets FieldNumber,
// DataType, SubType, DataSize and DataDecimals (and may change SourceAlias and
// DataSource). False when there is no such column.
using pVerifyFieldCallback = bool (*)(void* client_data, TExpToken* field_token);

// Largest value size the checker lets an expression announce (REPEAT,
// concatenation chains); larger results are refused instead of allocated.
inline constexpr std::int64_t kMaxExpressionValueSize = 1 << 20;

class TExpressionVerifier {
 public:
  explicit TExpressionVerifier(TExpContextObject* owner = nullptr) : FOwner(owner) {}
  TExpressionVerifier(const TExpressionVerifier&) = delete;
  TExpressionVerifier& operator=(const TExpressionVerifier&) = delete;

  // Code of every type error (10051 filters, 11949 SQL); never 0.
  TEngineErrorCode FErrorCode = VEDRIX_INVALIDFILTER;
  std::string FErrorDBName;
  std::string FErrorTableName;
  std::string FErrorContext;
  // Custom functions (a name no longer registered is left unchecked).
  const TFunctionDefinitionSource* FFunctionDefinitions = nullptr;
  // The SQL query's extra tables for LASTAUTOINC and IDENT_CURRENT; nullptr
  // when the field client data is no SQL query.
  TExpressionSourceTableHost* FSourceTableHost = nullptr;

  // Takes every setting above from `Context`.
  void Configure(const TParseContext& Context) {
    FErrorCode = Context.ErrorCode;
    FErrorDBName = Context.ErrorDBName;
    FErrorTableName = Context.ErrorTableName;
    FErrorContext = Context.ErrorContext;
    FFunctionDefinitions = Context.FunctionDefinitions;
    FSourceTableHost = Context.SourceTableHost;
  }

  TExpContextObject* Owner() const { return FOwner; }
  void SetFieldCallback(void* client_data, pVerifyFieldCallback callback) {
    FFieldClientData = client_data;
    FFieldCallback = callback;
  }

  // Checks the whole tree; the root has no parent.
  void VerifyExpression(TExpToken* expression, bool transform_booleans, bool allow_unknown_types);

  // Size and scale of a node that carries an SQL data type (a CAST node or a
  // column definition): its length or precision in argument 1, scale in 2.
  void VerifyDataTypeToken(TExpToken* token);
  // When `left` is a DATE, TIME or TIMESTAMP and `right` a STRING constant,
  // converts the constant in place to left's type; a text that does not
  // convert raises the type error at the constant.
  void VerifyDateTimeLiteral(TExpToken* left, TExpToken* right);
  // VerifyDateTimeLiteral both ways.
  void VerifyDateTimeLiteralPair(TExpToken* a, TExpToken* b) {
    VerifyDateTimeLiteral(a, b);
    VerifyDateTimeLiteral(b, a);
  }

  void CheckTypes(TExpToken* token, const TDataTypeSet& types, const TSubTypeSet& sub_types,
                  bool allow_unknown_types);
  void CheckUnaryTypes(TExpOperator op, TExpToken* left, bool allow_unknown_types);
  void CheckBinaryTypes(TExpOperator op, TExpToken* left, TExpToken* right, bool allow_unknown_types);
  void CheckArgumentTypes(TExpToken* left, TExpToken* right, bool allow_unknown_types);
  void CheckCastTypes(TExpToken* source, TExpToken* dest, bool allow_unknown_types);
  void CheckStringTypes(TExpToken* token, bool allow_unknown_types);
  void CheckBlobTypes(TExpToken* token, bool allow_unknown_types);
  void CheckStringNumericDateTimeTypes(TExpToken* token, bool allow_unknown_types);
  void CheckBooleanTypes(TExpToken* token, bool allow_unknown_types);
  void CheckNumericTypes(TExpToken* token, bool allow_unknown_types);
  void CheckNumericDateTimeTypes(TExpToken* token, bool allow_unknown_types);
  void CheckIntegerTypes(TExpToken* token, bool allow_unknown_types);
  void CheckDateTimeTypes(TExpToken* token, bool allow_unknown_types);
  void CheckFieldTokenType(TExpToken* token);
  void CheckConstantTokenType(TExpToken* token);
  void CheckFieldConstantTokenType(TExpToken* token);

  [[noreturn]] void ExpectedTypesError(const TExpToken* token, const TDataTypeSet& types,
                                       const TSubTypeSet& sub_types) const;
  [[noreturn]] void ExpectedExpressionError(const TExpToken* token, const std::string& expected) const;
  [[noreturn]] void ExpectedTokenTypesError(const TExpToken* token,
                                            std::initializer_list<TExpTokenType> kinds) const;
  [[noreturn]] void GeneralError(std::int32_t line, std::int32_t column, const std::string& message) const;
  [[noreturn]] void GeneralError(const TExpToken* token, const std::string& message) const;

 private:
  // Work done on a node after each of its children was verified, and after
  // all of them.
  void AfterChild(TExpToken* node, std::size_t index);
  void FinishNode(TExpToken* node, TExpToken* parent);
  void FinishBinary(TExpToken* node);
  void FinishFunction(TExpToken* node, TExpToken* parent);
  // The result type of IF, IFNULL, COALESCE, NULLIF and CASE from the
  // values they may return (from first_index on); with typed_by_first the
  // first of them alone decides it.
  void VerifyResultArguments(const std::string& name, std::size_t first_index, TExpToken* node,
                             TExpToken* parent, bool typed_by_first = false);
  void TransformBoolean(TExpToken* node, TExpToken* parent);
  void VerifyExtractOperand(TExpToken* operand);

  TExpContextObject* FOwner;
  void* FFieldClientData = nullptr;
  pVerifyFieldCallback FFieldCallback = nullptr;
  bool FTransformBooleans = false;
  bool FAllowUnknownTypes = false;
};

// The type list of a type error: "NULL, Date, Time, or Timestamp".
std::string ExpectedTypesText(const TDataTypeSet& types, const TSubTypeSet& sub_types);

}  // namespace vedrix
