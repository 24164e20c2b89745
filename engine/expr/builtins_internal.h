// Shared pieces of the built-in function families (expr_builtins*.cc): the
// per-family entry points the dispatcher calls, and the small value readers
// and writers they all use. Internal to the expression library.
//
// Guarantees: every reader is bounded by the node's value buffer; every
// writer stores the value in the width of the node's DataType, little-endian;
// a string result is written whole into the node's own buffer with its zero
// byte, and an empty one makes the node NULL. Nothing here allocates, except
// a value buffer that has to grow past its current size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/lib/fixed_codec.h"
#include "engine/expr/builtins.h"
#include "engine/expr/token.h"

namespace vedrix::builtins {

// Family entry points: each computes `node` when its operator belongs to the
// family and answers true, else answers false without touching anything.
bool EvaluateStringFunction(TExpToken& node, TEvalContext& ctx);
bool EvaluateDateTimeFunction(TExpToken& node, TEvalContext& ctx);
bool EvaluateNumericFunction(TExpToken& node, TEvalContext& ctx);

// Evaluates argument `index` of `node` and returns it; nullptr when the node
// has no such argument.
TExpToken* EvaluateArgument(TExpToken& node, std::size_t index, TEvalContext& ctx);

// The text of a string or memo node: empty for NULL (or nullptr), otherwise
// up to the first zero byte, never past the buffer (nor past DataSize for a
// BLOB).
std::string_view ArgText(const TExpToken* node);

// An integer argument (positions, counts, decimals, ranges): 0 for a missing
// or NULL argument, a LARGEINT clamped to the 32-bit range, otherwise
// ExpValueToInteger.
std::int32_t ArgInteger(const TExpToken* node);

// True when the argument is missing or NULL.
inline bool ArgIsNull(const TExpToken* node) { return node == nullptr || node->FIsNull; }

// Writes a whole number in the width of the node's DataType (SMALLINT and
// WORD 16 bits, LARGEINT 64, FLOAT as a double, anything else 32 bits).
void WriteIntegerResult(TExpToken& node, std::int64_t value);
// Writes a double.
void WriteFloatResult(TExpToken& node, double value);

// Sizes the node for a `length`-byte text (DataSize := length + 1) and
// returns its buffer, where the caller writes exactly `length` bytes; the
// terminating zero is already in place. REQUIRES: length > 0.
char* PrepareTextResult(TExpToken& node, std::size_t length);
// An empty string result: DataSize 1, NULL, zero-filled.
void SetEmptyTextResult(TExpToken& node);
// Copies `text` as the node's string result (NULL when empty). `text` must
// not lie in the node's own buffer.
void WriteTextResult(TExpToken& node, std::string_view text);

// Raises VEDRIX_SQLEXEC with `message` (never returns).
[[noreturn]] void RaiseEvaluationError(const std::string& message);

// Raises the invalid-floating-point-operation error (an integer that cannot
// hold a float's value).
[[noreturn]] void RaiseInvalidFloatOperation();

// Raises the error for a string result that would exceed
// kMaxExpressionValueSize bytes; `function` names the function.
[[noreturn]] void RaiseResultTooLarge(const char* function);

}  // namespace vedrix::builtins
