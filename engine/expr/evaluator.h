// EvaluateExpToken: computes an expression tree for one record, in place:
// every visited node receives its value in its own buffer and NULL flag, and
// the result is the root's. Columns are read through the caller's field
// callback; IN (SELECT ...) asks the sub-query through TExpSubSelectQuery;
// custom functions run through the process's TCustomFunctionHost.
//
// Guarantees: AND and OR short-circuit, an IN list stops at its first match,
// IF/IFNULL/COALESCE/CASE evaluate only the chosen branch; ordinary nodes are
// evaluated without allocating (values live in the nodes' buffers); left-deep
// operator chains (A OR B OR C ...) are walked without recursion and other
// nesting is bounded (kMaxEvaluationDepth), so no tree exhausts the stack.
// Errors of the field callback, the sub-query and floating-point faults pass
// to the caller; the tree stays usable for the next record.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/builtins.h"
#include "engine/expr/functions.h"
#include "engine/expr/token.h"

namespace vedrix {

// Deepest nesting of non-chain sub-trees the evaluator descends into.
inline constexpr std::int32_t kMaxEvaluationDepth = 4096;

// Counts one level of nesting in ctx.Depth for its lifetime. Raises
// VEDRIX_SQLEXEC ("Expression nested too deeply") at kMaxEvaluationDepth.
class TEvalDepthGuard {
 public:
  explicit TEvalDepthGuard(TEvalContext& ctx);
  ~TEvalDepthGuard();
  TEvalDepthGuard(const TEvalDepthGuard&) = delete;
  TEvalDepthGuard& operator=(const TEvalDepthGuard&) = delete;

 private:
  TEvalContext& ctx_;
};

// Implemented by the SQL engine's query object that a sub-select node's
// SourceObject names.
class TExpSubSelectQuery {
 public:
  virtual ~TExpSubSelectQuery() = default;
  // Makes the sub-query's result show only the rows that match the tested
  // value of `node` (an eoSUBIN or eoNOTSUBIN node) for the current outer row.
  virtual void BuildSubSelectFilter(TExpToken& node) = 0;
  // Number of rows the sub-query's result shows after BuildSubSelectFilter.
  virtual std::int64_t SubSelectRecordCount() = 0;
};

// Implemented by a column's data source (a cursor, or a query's source
// table) that has a table name; custom function parameters are named after it.
class TExpTableNameSource {
 public:
  virtual ~TExpTableNameSource() = default;
  virtual std::string ExpTableName() const = 0;
};

// The description of one custom function parameter handed to the
// implementation (the engine object turns it into a field definition
// record).
struct TCustomFunctionParam {
  std::uint16_t FieldNum = 0;          // 1-based parameter number
  std::string FieldName;               // at most 60 characters
  TEngineDataType DataType = dtUNKNOWN;
  TEngineSubType SubType = stNONE;
  std::int32_t DataSize = 0;           // bytes of the value in the parameter record
  std::uint8_t DataDecimals = 0;
  std::int32_t Offset = 0;             // position of the parameter's flag byte
};

// The custom functions of the process: their definitions and their
// implementation (the engine object's registry and hook).
class TCustomFunctionHost : public TFunctionDefinitionSource {
 public:
  // Calls the implementation of the function `name` (upper-cased) with
  // `params` described by `definitions` and held in `record` (per parameter a
  // flag byte, 1 = has a value, then its bytes). A memo, a BLOB or a string
  // longer than 512 characters occupies 8 bytes: an Int32 length and an Int32
  // handle, the 1-based index into `long_values` of its text. Fills `result`
  // and answers true, or answers false for no result. May throw.
  virtual bool CustomFunction(const std::string& name, std::uint16_t param_count,
                              std::span<const TCustomFunctionParam> definitions,
                              std::span<const std::uint8_t> record,
                              std::span<const std::string_view> long_values,
                              TEngineDataType result_type, TEngineSubType result_sub_type,
                              std::vector<std::uint8_t>& result) = 0;
};

// The process-wide custom function host (nullptr: none; custom functions
// then yield NULL). The engine object installs itself; the pointer must stay
// valid until it is replaced.
void SetCustomFunctionHost(TCustomFunctionHost* host);
TCustomFunctionHost* GetCustomFunctionHost();

// Evaluates the tree rooted at `ExpToken` for the record in `RecordData`;
// `RecordData` and `ClientData` are only handed to `FieldCallback`. nullptr
// does nothing.
void EvaluateExpToken(TExpToken* ExpToken, const std::uint8_t* RecordData, void* ClientData,
                      pEvaluateFieldCallback FieldCallback, std::int32_t LocaleID);

// Evaluation of an eoCUSTOMFUNC node: a missing definition, a missing or
// failing implementation yields NULL (the implementation's exceptions are
// swallowed); errors of the argument evaluation pass to the caller.
void EvaluateCustomFunction(TExpToken& node, TEvalContext& ctx);

}  // namespace vedrix
