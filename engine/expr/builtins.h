// The evaluation context of an expression tree and the entry point of the
// built-in functions (string, date and time, numeric, conditional, full-text
// and table functions).
//
// The evaluator (evaluator.h) hands every etFUNC node whose operator is
// a built-in function - everything but the aggregates and eoCUSTOMFUNC - to
// EvaluateBuiltinFunction without evaluating its arguments first: each
// function evaluates the arguments it needs itself, through
// EvaluateExpToken, in its own order and as lazily as its rule says (IF,
// IFNULL, COALESCE and CASE evaluate only the chosen branch; TRIM's character,
// LASTAUTOINC's table name are taken as built).
//
// Guarantees of the context: it is plain data that the caller owns for the
// duration of one evaluation; nothing in it is allocated per record.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/date_utils.h"
#include "engine/expr/token.h"

namespace vedrix {

// Reads one column of the current record into a column node: fills its
// Value (zero-filled for NULL) and IsNull, for strings, memos and BLOBs also
// DataSize (text length + 1, BLOB length), and may set its DataSource. The
// result is ignored.
using pEvaluateFieldCallback = bool (*)(void* ClientData, const std::uint8_t* RecordData,
                                        TExpToken* FieldToken);

// Implemented by the objects a column node's or a table function node's
// DataSource may name (a cursor, or a query's source table that forwards to
// its cursor). A DataSource that does not implement it makes TEXTSEARCH
// FALSE, TEXTOCCURS, LASTAUTOINC and IDENT_CURRENT 0.
class TExpTableFunctionSource {
 public:
  virtual ~TExpTableFunctionSource() = default;
  // Whether `words` occur in `value` (the text of column `field_number`,
  // named `field_name`) under the table's full-text settings.
  virtual bool ExpTextSearch(std::uint16_t field_number, const std::string& field_name,
                             std::string_view words, std::string_view value) = 0;
  // How often `words` occur in `value`.
  virtual std::uint16_t ExpTextOccurs(std::uint16_t field_number, const std::string& field_name,
                                      std::string_view words, std::string_view value) = 0;
  // The last auto-increment value handed out by the table.
  virtual std::int32_t ExpLastAutoIncID() = 0;
};

// Source of RAND: a generator that lives at least as long as the trees that
// use it. Next() answers a number in [0, 1).
class TExpRandomSource {
 public:
  virtual ~TExpRandomSource() = default;
  virtual double Next() = 0;
};

// Everything the evaluation of one tree for one record needs besides the
// tree itself.
struct TEvalContext {
  const std::uint8_t* RecordData = nullptr;       // current record, handed to the callback
  void* ClientData = nullptr;                     // handed to the callback
  pEvaluateFieldCallback FieldCallback = nullptr; // reads columns; required when the tree has one
  std::int32_t LocaleID = 0;                      // collation, casing and LIKE

  // When set, CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP read Clock
  // instead of the system clock, so that every such call of one build sees
  // one instant. The tree builder sets it for constant folding.
  bool FixedClock = false;
  TTimeStamp Clock{};

  // RAND draws from this generator; nullptr uses the process-wide one.
  TExpRandomSource* Random = nullptr;

  // Nesting depth of the current evaluation (maintained by the evaluator;
  // bounded, so a deep tree raises an error instead of exhausting the stack).
  std::int32_t Depth = 0;
};

// Evaluates the tree rooted at `node` in place (evaluator.cc). Built-in
// functions call it for the arguments they need.
void EvaluateExpToken(TExpToken& node, TEvalContext& ctx);

// Computes the etFUNC node `node` whose operator is a built-in function,
// evaluating its arguments as the function's rule says, and writes the result
// into the node's value buffer, IsNull and (for strings) DataSize. The
// evaluator has cleared IsNull and InvalidValue before the call.
void EvaluateBuiltinFunction(TExpToken& node, TEvalContext& ctx);

}  // namespace vedrix
