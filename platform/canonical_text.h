// The engine's canonical text formats: the locale-independent texts of
// dates, times, timestamps, booleans and numbers used for literals in
// filters and SQL, for default, minimum and maximum texts of field
// definitions and for the engine component's conversion methods; the plain
// number texts of the engine; and the validity tests built on them.
//
// Formats:
//   date       "yyyy-mm-dd" written with at least 4, 2, 2 digits; read as
//              year "-" month "-" day without fixed widths (999-1-5).
//   time       "hh:mm", then ":ss" when the seconds are not 0, then ".z" (the
//              milliseconds as a plain number, 5 ms is ".5") when seconds and
//              milliseconds are both not 0; 12-hour form with " AM"/" PM" on
//              request. Read with an optional AM/PM anywhere.
//   timestamp  date, one blank, time.
//   boolean    "True"/"False"; read as TRUE/FALSE in any case.
//   numbers    "." as decimal point; the float and currency readers accept the
//              current decimal separator of the process format settings too.
//
// Parsers raise EConvertError with the whole input in the message:
// "'%s' is not a valid date", "... time", "... date and time", "... boolean",
// "... floating point value", "... integer value". No routine reads the C
// locale. All texts are Windows-1252 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/currency.h"

namespace vedrix {

// Raises EConvertError with `message_format`, whose one "%s" is replaced by
// `text`.
[[noreturn]] void RaiseConvertError(std::string_view message_format, std::string_view text);

// The day count of 30 December 1899, the day of a time read without a date.
inline constexpr std::int32_t kDateTimeZeroDay = 693594;

// ---- Canonical formats ----------------------------------------------------------

// A day count outside years 1 to 9999 is written "0000-00-00".
std::string DateToCanonical(std::int32_t date);
std::int32_t CanonicalToDate(std::string_view text);

// `time` is taken modulo one day.
std::string TimeToCanonical(std::int32_t time, bool military_time);
std::int32_t CanonicalToTime(std::string_view text);

// A stored timestamp (days x 86,400,000 + ms). A value that is not a
// timestamp of years 1 to 9999 is written with the date "0000-00-00" and its
// time of day.
std::string DateTimeToCanonical(double timestamp, bool military_time);
// With a blank: date before the first blank plus the time after it; without
// a blank but with ":": a time on 30 December 1899; otherwise a date at
// midnight. Returns a stored timestamp.
double CanonicalToDateTime(std::string_view text);

std::string BooleanToText(bool value);
bool CanonicalToBoolean(std::string_view text);

std::string FloatToCanonical(double value);
double CanonicalToFloat(std::string_view text);

std::string CurrToCanonical(Currency value);
Currency CanonicalToCurr(std::string_view text);

// The parsers above without the exception: false (and a zero value) where
// they would raise.
bool TryCanonicalToDate(std::string_view text, std::int32_t& date);
bool TryCanonicalToTime(std::string_view text, std::int32_t& time);
bool TryCanonicalToDateTime(std::string_view text, double& timestamp);
bool TryCanonicalToBoolean(std::string_view text, bool& value);
bool TryCanonicalToFloat(std::string_view text, double& value);
bool TryCanonicalToCurr(std::string_view text, Currency& value);

// ---- Plain number texts ----------------------------------------------------------

std::string IntToAnsi(std::int32_t value);
std::string LargeIntToAnsi(std::int64_t value);
// General float text with the current decimal separator.
std::string FloatToAnsi(double value);
// Decimal integer: blanks, an optional sign, digits; nothing after them.
std::int32_t AnsiToInt(std::string_view text);
std::int64_t AnsiToLargeInt(std::string_view text);

// ---- Validity tests (never raise) ----------------------------------------------

bool IsValidWordText(std::string_view text);      // 0 to 65535
bool IsValidSmallIntText(std::string_view text);  // -32768 to 32767
bool IsValidIntegerText(std::string_view text);
bool IsValidLargeIntText(std::string_view text);
bool IsValidBooleanText(std::string_view text);
bool IsValidFloatText(std::string_view text);
bool IsValidCurrText(std::string_view text);
bool IsValidDateText(std::string_view text);
bool IsValidTimeText(std::string_view text);
bool IsValidDateTimeText(std::string_view text);

// 0 and 1 stay as they are; every other value becomes 1.
inline std::uint16_t NormalizeBoolean(std::uint16_t value) { return value <= 1 ? value : 1; }

}  // namespace vedrix
