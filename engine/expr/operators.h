// Operator evaluation of the expression language: NOT and the signs, the six
// comparisons, AND, OR and the arithmetic operators, and the partial and
// case-insensitive string equality of etCOMPARE nodes. These routines hold
// the language's NULL rules, its type coercions and its arithmetic.
//
// Guarantees:
// - comparisons never produce NULL; booleans written are exactly 1 or 0;
// - a NULL result is always a zero-filled buffer with IsNull set;
// - integer arithmetic wraps in 32 bits (64 when a LARGEINT takes part);
//   division and MOD by zero give NULL;
// - BCD arithmetic is exact on 64-bit currency values (ten-thousandths) with
//   the result rounded to the nearest ten-thousandth, ties to even;
// - a floating-point overflow or invalid operation, and a BCD result outside
//   the currency range, raise engine error VEDRIX_SQLEXEC instead of storing
//   an infinity, a NaN or a wrapped value;
// - nothing is allocated; strings are read only up to their buffer's end.
#pragma once

#include <cstdint>

#include "platform/currency.h"
#include "engine/expr/token.h"

namespace vedrix {

// NOT, unary minus, unary plus of an evaluated operand into `result`.
void EvaluateUnaryOperator(TExpOperator op, const TExpToken& operand, TExpToken& result);

// The comparisons, AND, OR, +, -, *, /, MOD of two evaluated operands into
// `result`, whose DataType, DataSize and DataDecimals the type checker has
// set (for + on two strings the evaluator has sized it). Other operators
// leave the result untouched.
void EvaluateBinaryOperator(TExpOperator op, const TExpToken& left, const TExpToken& right,
                            TExpToken& result, std::int32_t LocaleID);

// String = and <> with a partial length (0 = whole strings) and
// case-insensitivity. A non-string pair gives FALSE for = and TRUE for <>.
// Other operators leave the result untouched.
void EvaluateCompareOperator(TExpOperator op, std::int32_t PartialLength, bool CaseInsensitive,
                             const TExpToken& left, const TExpToken& right, TExpToken& result,
                             std::int32_t LocaleID);

// Integer arguments (positions, counts, decimals): SMALLINT and WORD
// widened, INTEGER, the low 32 bits of a LARGEINT; every other type 0.
std::int32_t ExpValueToInteger(TEngineDataType DataType, const std::uint8_t* Value);
// Numeric arguments: SMALLINT, INTEGER, WORD, LARGEINT and FLOAT by value, BCD
// as its currency value / 10,000; every other type 0.
long double ExpValueToFloat(TEngineDataType DataType, const std::uint8_t* Value);

// Makes `node` NULL: IsNull set, the value zero-filled over its buffer.
void SetExpTokenNull(TExpToken& node);
// Writes a boolean as the 16-bit value 1 or 0.
void SetExpTokenBoolean(TExpToken& node, bool value);
// The truth value of a node: not 0 in the width of an INTEGER or LARGEINT
// node, else in 16 bits (NULL reads as false).
bool ExpTokenIsTrue(const TExpToken& node);

// Text of a string, memo or BLOB node: up to its first zero byte, never past
// its DataSize (a BLOB) or its buffer.
std::size_t ExpTokenTextLength(const TExpToken& node);

// `value` as a Double; raises VEDRIX_SQLEXEC ("Floating point overflow" or
// "Invalid floating point operation") when it is not finite or does not fit.
double CheckedFloatResult(long double value);
// Raises VEDRIX_SQLEXEC for a currency result outside the 64-bit range.
[[noreturn]] void RaiseCurrencyOverflow();

}  // namespace vedrix
