// Conversion of one field value into another engine data type in place
// (SQL CAST, assigning an expression result to a column, alter table,
// import), and the in-place converters between stored values and the text
// forms of the expression verifier, the import and the export.
//
// Buffers hold a value in its stored form (little-endian integers, IEEE
// doubles, the 34-byte BCD record) or a zero-terminated Windows-1252 text.
// Text results are written whole with their zero byte, so callers pass at
// least kConvertBufferSize bytes; a result that does not fit the span fails.
// Every converter answers false with a zero value (or the empty text) when
// the value does not convert, and never raises for a bad value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "engine/lib/field_types.h"

namespace vedrix {

// The largest string value with its zero byte.
inline constexpr std::size_t kConvertBufferSize = 513;

// Converts the value in `buffer` (`source_size` bytes of `source_type`) into
// `dest_type` in place and returns true on success.
//
// - Equal types convert nothing; a string whose destination is shorter gets
//   a zero byte at dest_size - 1.
// - Text sources use the canonical parsers, except that a text becomes BCD
//   under the current decimal separator only ("1.5" fails where the
//   separator is a comma).
// - Text results: canonical date, time and timestamp texts (24-hour form),
//   "True"/"False", decimal integers, general float text; a BCD value in
//   fixed notation with `source_decimals` decimals and the current decimal
//   separator.
// - Booleans from text are 1 or 0; from numbers 0xFFFF or 0.
// - Integers take the low bits of the value (70000 as SMALLINT is 4464);
//   floats and BCD values are truncated toward zero first. A float that does
//   not fit 64 bits fails.
// - Into BCD: value x 10,000 rounded, ties to even, written with
//   `dest_decimals`; values outside the currency range fail, also those
//   that leave it only when rounded to `dest_decimals`.
// - Time to timestamp takes today's local date.
// - BYTES/VARBYTES destinations receive the source bytes unchanged (a text
//   source padded with zeros to its size), zeros after them; BYTES/VARBYTES
//   sources keep their bytes for every destination except BLOB.
// - A BLOB source converts nothing and succeeds; every pair not listed above
//   (date to integer, float to date, anything to BLOB ...) fails.
// On failure max(dest_size, width of dest_type) bytes (within the span) are
// zero.
bool ConvertFieldValue(TEngineDataType source_type, std::uint32_t source_size,
                       std::uint8_t source_decimals, TEngineDataType dest_type,
                       std::uint32_t dest_size, std::uint8_t dest_decimals,
                       std::span<std::uint8_t> buffer);

// Canonical text -> DATE, TIME or TIMESTAMP value; other types: true, buffer
// unchanged.
bool CanonicalToDateTimeField(std::span<std::uint8_t> buffer, TEngineDataType data_type);

// Import text -> DATE, TIME or TIMESTAMP value with the caller's formats;
// other types: true, buffer unchanged.
bool TextToDateTimeField(std::span<std::uint8_t> buffer, TEngineDataType data_type,
                         std::string_view date_format, std::string_view time_format);

// DATE, TIME or TIMESTAMP value -> text with the caller's formats (a time is
// formatted on day 1; a timestamp with date_format, a blank and
// time_format). A date outside years 1 to 9999 gives the empty text and
// false. Other types: true, buffer unchanged.
bool DateTimeFieldToText(std::span<std::uint8_t> buffer, TEngineDataType data_type,
                         std::string_view date_format, std::string_view time_format);

// Text with `separator` as decimal point -> FLOAT, or BCD with `decimals`;
// other types: true, buffer unchanged.
bool TextToNumberField(std::span<std::uint8_t> buffer, TEngineDataType data_type,
                       std::uint8_t decimals, char separator);

// FLOAT or BCD -> general text with `separator` as decimal point; other
// types: true, buffer unchanged.
bool NumberFieldToText(std::span<std::uint8_t> buffer, TEngineDataType data_type, char separator);

}  // namespace vedrix
