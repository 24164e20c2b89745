/*
 * Writes values as SQL literal text and reads such text back. Date and time readers rest on two
 * helpers that report failure by answering false; the public functions turn that into
 * EConvertError naming the whole input. The writers for dates and times split a TDateTime into a
 * day number and a time of day, then pad the parts. Floating-point and currency values go through
 * the platform's own conversions with the current decimal separator, which is exchanged for a
 * point on the way out and put back on the way in. Nothing is kept between calls.
 */
#include "engine/components/sql_literals.h"

#include <algorithm>
#include <cmath>

#include "platform/float_text.h"
#include "platform/formatted_text.h"
#include "platform/ansi_text.h"
#include "platform/db/db_error.h"
#include "platform/exceptions.h"
#include "platform/format_settings.h"

namespace vedrix {

namespace {

// Pads on the left and never cuts: 7 at width 2 gives 07, while 12345 at width 4 stays whole.
std::string Padded(std::int32_t value, std::size_t width) {
  std::string text = std::to_string(value);
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

// Does not return, which lets AnsiStrToBoolean end with this call instead of a return statement.
[[noreturn]] void ConvertError(std::string_view format, const std::string& input) {
  throw EConvertError(FormatDbMessage(format, {input}));
}

bool ReadInt(std::string_view text, std::int32_t& value) { return TryTextToInt32(text, value); }

// Cuts at the first two hyphens, so 2024-03-05 yields 2024, 3 and 5; a third hyphen would land in
// the day text. On failure result keeps its old value.
bool TryDate(const std::string& value, TDateTime& result) {
  const std::size_t first = value.find('-');
  if (first == std::string::npos) return false;
  const std::size_t second = value.find('-', first + 1);
  if (second == std::string::npos) return false;
  std::int32_t year = 0, month = 0, day = 0, date = 0;
  const std::string_view text(value);
  if (!ReadInt(text.substr(0, first), year) ||
      !ReadInt(text.substr(first + 1, second - first - 1), month) ||
      !ReadInt(text.substr(second + 1), day) || !TryEncodeDate(year, month, day, date))
    return false;
  // TryEncodeDate counts days from another origin; subtracting kDateDelta gives the TDateTime
  // count, whose day 0 is 30 December 1899.
  result = date - kDateDelta;
  return true;
}

// Changes only a to z and keeps the length, so a position found in the upper-case copy also fits
// the original text.
std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// Takes out an AM or PM mark, trims the rest, then reads hour, minute and the optional second and
// milliseconds. At least one colon is required, and result is written only on success.
bool TryTime(const std::string& value, TDateTime& result) {
  std::string text = value;
  const std::string upper = UpperAscii(text);
  bool twelve_hour = false;
  std::int32_t offset = 0;
  if (std::size_t at = upper.find("AM"); at != std::string::npos) {
    text.erase(at, 2);
    twelve_hour = true;
  } else if (at = upper.find("PM"); at != std::string::npos) {
    text.erase(at, 2);
    twelve_hour = true;
    offset = 12;
  }
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.erase(text.begin());
  while (!text.empty() && blank(text.back())) text.pop_back();
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::int32_t hour = 0, minute = 0, second = 0, msec = 0;
  if (!ReadInt(std::string_view(text).substr(0, colon), hour)) return false;
  const std::string rest = text.substr(colon + 1);
  const std::size_t colon2 = rest.find(':');
  if (colon2 == std::string::npos) {
    if (!ReadInt(rest, minute)) return false;
  } else {
    if (!ReadInt(std::string_view(rest).substr(0, colon2), minute)) return false;
    const std::string seconds = rest.substr(colon2 + 1);
    // The digits after the dot are a plain count of milliseconds, not a decimal fraction: 7.25
    // means 7 seconds and 25 ms, which matches what TimeToAnsiStr writes.
    const std::size_t dot = seconds.find('.');
    if (dot == std::string::npos) {
      if (!ReadInt(seconds, second)) return false;
    } else if (!ReadInt(std::string_view(seconds).substr(0, dot), second) ||
               !ReadInt(std::string_view(seconds).substr(dot + 1), msec)) {
      return false;
    }
  }
  // On the 12-hour clock 12 opens each half of the day: 12 AM becomes 0, 12 PM stays 12, and 3 PM
  // becomes 3 + 12 = 15.
  if (twelve_hour) {
    if (hour == 12) hour = offset == 0 ? 0 : 12;
    else hour += offset;
  }
  std::int32_t time = 0;
  if (!TryEncodeTime(hour, minute, second, msec, time)) return false;
  // TDateTime holds the time as a fraction of a day: 06:00 is 21,600,000 ms of 86,400,000, which
  // gives 0.25.
  result = static_cast<double>(time) / kMSecsPerDay;
  return true;
}

}  // namespace

std::string QuotedSQLStr(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32) {
      // Closes the literal, joins the character by its code and opens a new literal: a, line feed,
      // b becomes 'a'+#10+'b'.
      out += "'+#" + std::to_string(byte) + "+'";
    } else if (c == '\'') {
      out += "''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string DateToAnsiStr(TDateTime value) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  std::int32_t year = 0, month = 0, day = 0;
  DecodeDate(stamp.Date, year, month, day);
  return Padded(year, 4) + "-" + Padded(month, 2) + "-" + Padded(day, 2);
}

std::string TimeToAnsiStr(TDateTime value, bool military_time) {
  const TTimeStamp stamp = DateTimeToTimeStamp(value);
  std::int32_t hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(stamp.Time, hour, minute, second, msec);
  bool pm = false;
  if (!military_time) {
    // Hours 0 and 12 both print as 12, and only the mark tells them apart: 00:30 gives 12:30 AM,
    // 12:30 gives 12:30 PM and 15:05 gives 03:05 PM.
    if (hour >= 12) {
      hour -= 12;
      pm = true;
    }
    if (hour == 0) hour = 12;
  }
  std::string text = Padded(hour, 2) + ":" + Padded(minute, 2);
  if (second != 0) {
    text += ":" + Padded(second, 2);
    if (msec != 0) text += "." + std::to_string(msec);
  }
  if (!military_time) text += pm ? " PM" : " AM";
  return text;
}

std::string DateTimeToAnsiStr(TDateTime value, bool military_time) {
  return DateToAnsiStr(value) + " " + TimeToAnsiStr(value, military_time);
}

TDateTime AnsiStrToDate(const std::string& value) {
  TDateTime result = 0;
  if (!TryDate(value, result)) ConvertError("'%s' is not a valid date", value);
  return result;
}

TDateTime AnsiStrToTime(const std::string& value) {
  TDateTime result = 0;
  if (!TryTime(value, result)) ConvertError("'%s' is not a valid time", value);
  return result;
}

TDateTime AnsiStrToDateTime(const std::string& value) {
  TDateTime date = 0, time = 0;
  bool ok = false;
  // The first blank separates date from time; later blanks, such as the one before PM, stay with
  // the time. A part that is not given counts as 0.
  if (const std::size_t blank = value.find(' '); blank != std::string::npos) {
    ok = TryDate(value.substr(0, blank), date) && TryTime(value.substr(blank + 1), time);
  } else if (value.find(':') != std::string::npos) {
    ok = TryTime(value, time);
  } else {
    ok = TryDate(value, date);
  }
  if (!ok) ConvertError("'%s' is not a valid date and time", value);
  // A date before 30 December 1899 counts its time forward from the day.
  return date < 0 ? date - time : date + time;
}

std::string BooleanToAnsiStr(bool value) { return value ? "True" : "False"; }

bool AnsiStrToBoolean(const std::string& value) {
  if (AnsiSameText(value, "TRUE")) return true;
  if (AnsiSameText(value, "FALSE")) return false;
  ConvertError("'%s' is not a valid boolean", value);
}

std::string FloatToAnsiStr(double value) {
  const char separator = CurrentDecimalSeparator();
  std::string text = FloatToGeneralText(value, separator);
  // With a comma as the current separator, 1,5 becomes 1.5 here; AnsiStrToFloat makes the opposite
  // exchange before it reads.
  std::replace(text.begin(), text.end(), separator, '.');
  return text;
}

double AnsiStrToFloat(const std::string& value) {
  const char separator = CurrentDecimalSeparator();
  std::string text = value;
  std::replace(text.begin(), text.end(), '.', separator);
  return SeparatedTextToFloat(text, separator);
}

std::string CurrToAnsiStr(Currency value) {
  const char separator = CurrentDecimalSeparator();
  std::string text = CurrToGeneralText(value, separator);
  std::replace(text.begin(), text.end(), separator, '.');
  return text;
}

Currency AnsiStrToCurr(const std::string& value) {
  const char separator = CurrentDecimalSeparator();
  std::string text = value;
  std::replace(text.begin(), text.end(), '.', separator);
  return SeparatedTextToCurr(text, separator);
}

}  // namespace vedrix
