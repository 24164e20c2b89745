// Texts whose format the caller chooses: the date, time and number formats
// of the delimited text import and export, the date-time formatter behind
// the export, and the parsers that follow a TFormatSettings record (the
// locale-dependent validity tests).
//
// Import formats name their parts with letters: D, M, Y for dates; H, M (or
// N, as the formatter writes minutes), S, Z and an AM/PM marker for times
// (either case). The first other character of a format is its separator
// ("mm/dd/yyyy" orders month, day, year and separates with "/").
//
// The formatter understands d, dd, ddd, dddd (day, padded day, short and long
// day name), m, mm, mmm, mmmm (month, or minutes right after an hour), yy,
// yyyy, h, hh, n, nn, s, ss, z, zzz, am/pm, a/p, ampm and quoted text ('...'
// or "..."), case-insensitively; every other character, "/" and ":"
// included, is written as it stands, so that the import parser can read the
// text back with the same formats. An am/pm marker anywhere in the format
// puts the hours on the 12-hour clock.
//
// Raising routines raise EConvertError "'%s' is not a valid date" (time,
// date and time) with the whole input. All texts are Windows-1252 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/currency.h"
#include "platform/format_settings.h"

namespace vedrix {

// ---- Import parsing -------------------------------------------------------------

// Two-digit years are placed with `current_year` and `century_window`: year
// := (C - W) div 100 x 100 + year, plus 100 when W > 0 and that is below
// C - W. The forms without them use the clock and the process settings.
bool TryFormattedTextToDate(std::string_view text, std::string_view date_format,
                            std::int32_t current_year, std::int32_t century_window,
                            std::int32_t& date);
std::int32_t FormattedTextToDate(std::string_view text, std::string_view date_format);

bool TryFormattedTextToTime(std::string_view text, std::string_view time_format, std::int32_t& time);
std::int32_t FormattedTextToTime(std::string_view text, std::string_view time_format);

// The text before the first blank as a date, the rest as a time; a stored
// timestamp. Fails without a blank or with an empty format.
bool TryFormattedTextToDateTime(std::string_view text, std::string_view date_format,
                                std::string_view time_format, std::int32_t current_year,
                                std::int32_t century_window, double& timestamp);
double FormattedTextToDateTime(std::string_view text, std::string_view date_format,
                               std::string_view time_format);

// ---- Export formatting -----------------------------------------------------------

// `date` is a day count from 1 to kMaxDate, `time` milliseconds of the day.
// Day and month names come from `settings`.
std::string FormatDateTimeText(std::string_view format, std::int32_t date, std::int32_t time,
                               const TFormatSettings& settings);

// ---- Numbers with a chosen decimal separator ---------------------------------

// The general float or currency grammar with `separator` as the decimal
// point (and no other). Raise EConvertError "'%s' is not a valid floating
// point value".
double SeparatedTextToFloat(std::string_view text, char separator);
Currency SeparatedTextToCurr(std::string_view text, char separator);
std::string FloatToSeparatedText(double value, char separator);
std::string CurrToSeparatedText(Currency value, char separator);

// ---- Locale-dependent parsing -------------------------------------------------

// Dates as numbers separated by settings.DateSeparator in the order of
// settings.ShortDateFormat (the first of its d, m, y letters); two numbers
// are day and month of `current_year`. Times as hour [sep minute [sep second
// [decimal separator milliseconds]]] with an optional AM/PM marker
// (settings.TimeAMString/TimePMString or "AM"/"PM") before or after. Blanks
// around the parts are allowed.
bool TryLocaleTextToDate(std::string_view text, const TFormatSettings& settings,
                         std::int32_t current_year, std::int32_t& date);
bool TryLocaleTextToTime(std::string_view text, const TFormatSettings& settings, std::int32_t& time);
// A date followed by an optional time, or a time alone (on 30 December
// 1899); a stored timestamp.
bool TryLocaleTextToDateTime(std::string_view text, const TFormatSettings& settings,
                             std::int32_t current_year, double& timestamp);

// The tests above under the process format settings and the current year.
bool IsValidLocaleDate(std::string_view text);
bool IsValidLocaleTime(std::string_view text);
bool IsValidLocaleDateTime(std::string_view text);

}  // namespace vedrix
