// Canonical engine text formats and the plain number texts. Every parser is
// a Try function first; the raising forms wrap it, so the validity tests and
// the field converters never pay for an exception.
#include "platform/canonical_text.h"

#include "platform/date_utils.h"
#include "platform/float_text.h"
#include "platform/string_utils.h"
#include "platform/text_format_parts.h"
#include "platform/exceptions.h"
#include "platform/format_settings.h"

namespace vedrix {

using namespace text_format_parts;

namespace {

// The text with every "." replaced by the current decimal separator.
std::string WithCurrentSeparator(std::string_view text, char separator) {
  std::string out(text);
  // With a comma as separator "1.5" becomes "1,5" and "1,5" stays as it is, which is why the
  // readers accept both.
  for (char& c : out) {
    if (c == '.') c = separator;
  }
  return out;
}

}  // namespace

void RaiseConvertError(std::string_view message_format, std::string_view text) {
  std::string message(message_format);
  std::size_t pos = message.find("%s");
  // Only the first "%s" is replaced and the inserted text is not scanned again, so a "%s" inside
  // the user's input appears unchanged in the message.
  if (pos != std::string::npos) message.replace(pos, 2, text);
  throw EConvertError(message);
}

// ---- Dates --------------------------------------------------------------------------

std::string DateToCanonical(std::int32_t date) {
  std::int32_t year, month, day;
  DecodeDate(date, year, month, day);  // zeros for a day count outside the calendar
  std::string out;
  AppendPadded(out, year, 4);
  out.push_back('-');
  AppendPadded(out, month, 2);
  out.push_back('-');
  AppendPadded(out, day, 2);
  return out;
}

bool TryCanonicalToDate(std::string_view text, std::int32_t& date) {
  date = 0;
  // The text is cut at its first two dashes: "999-1-5" gives 999, 1 and 5. Whatever follows the
  // second dash, further dashes included, belongs to the day text and must parse as one integer.
  std::size_t first = text.find('-');
  if (first == std::string_view::npos) return false;
  std::string_view rest = text.substr(first + 1);
  std::size_t second = rest.find('-');
  if (second == std::string_view::npos) return false;
  std::int32_t year, month, day;
  if (!TryTextToInt32(text.substr(0, first), year) ||
      !TryTextToInt32(rest.substr(0, second), month) ||
      !TryTextToInt32(rest.substr(second + 1), day))
    return false;
  // The parts are only known to be integers so far; whether they form a calendar date is decided
  // here.
  return TryEncodeDate(year, month, day, date);
}

std::int32_t CanonicalToDate(std::string_view text) {
  std::int32_t date;
  if (!TryCanonicalToDate(text, date)) RaiseConvertError(kInvalidDate, text);
  return date;
}

// ---- Times ------------------------------------------------------------------------------

std::string TimeToCanonical(std::int32_t time, bool military_time) {
  std::int32_t hour, minute, second, msec;
  DecodeTime(time, hour, minute, second, msec);
  // Taken before the hour is reduced, since 13 becomes 1 and the half of the day could no longer
  // be told. Hour 0 is written 12 with AM, hour 12 stays 12 with PM.
  bool pm = hour >= 12;
  if (!military_time) {
    hour %= 12;
    if (hour == 0) hour = 12;
  }
  std::string out;
  AppendPadded(out, hour, 2);
  out.push_back(':');
  AppendPadded(out, minute, 2);
  // Milliseconds are nested under the seconds, so a time with 0 seconds and 250 ms is written
  // without either and reads back as the full minute.
  if (second != 0) {
    out.push_back(':');
    AppendPadded(out, second, 2);
    if (msec != 0) {
      out.push_back('.');
      // Width 1 means no zero padding: the digits are a count of milliseconds, not a decimal
      // fraction, and the reader takes them the same way. 50 ms is ".50" and ".5" is 5 ms.
      AppendPadded(out, msec, 1);
    }
  }
  if (!military_time) out += pm ? " PM" : " AM";
  return out;
}

bool TryCanonicalToTime(std::string_view text, std::int32_t& time) {
  time = 0;
  std::string work(text);
  std::string upper = AsciiUpperText(text);
  bool twelve_hour = false;
  std::int32_t offset = 0;
  // The marker is searched in the upper-case copy but cut from the original, so both must have the
  // same length. AM is looked for first; PM counts only when there is no AM.
  std::size_t pos = upper.find("AM");
  if (pos != std::string::npos) {
    twelve_hour = true;
    work.erase(pos, 2);
  } else if ((pos = upper.find("PM")) != std::string::npos) {
    twelve_hour = true;
    offset = 12;
    work.erase(pos, 2);
  }
  // Trimmed after the marker is cut, because "10:15 PM" leaves a blank behind the minutes.
  std::string_view s = TrimBlanks(work);
  std::size_t colon = s.find(':');
  // Hour and minute are both required; a lone "10 PM" is refused.
  if (colon == std::string_view::npos) return false;
  std::string_view hour_text = s.substr(0, colon);
  std::string_view rest = s.substr(colon + 1);
  std::string_view minute_text = rest, second_text, msec_text;
  std::size_t colon2 = rest.find(':');
  bool has_msec = false;
  if (colon2 != std::string_view::npos) {
    minute_text = rest.substr(0, colon2);
    std::string_view remainder = rest.substr(colon2 + 1);
    // A point is recognised only after the second colon. In "10:15.5" it stays in the minute text,
    // which then fails as an integer.
    std::size_t dot = remainder.find('.');
    if (dot != std::string_view::npos) {
      second_text = remainder.substr(0, dot);
      msec_text = remainder.substr(dot + 1);
      has_msec = true;
    } else {
      second_text = remainder;
    }
  }
  std::int32_t hour = 0, minute = 0, second = 0, msec = 0;
  if (!TryTextToInt32(hour_text, hour) || !TryTextToInt32(minute_text, minute)) return false;
  if (colon2 != std::string_view::npos) {
    if (!TryTextToInt32(second_text, second)) return false;
    if (has_msec && !TryTextToInt32(msec_text, msec)) return false;
  }
  // The hour is converted only when a marker was found, and before the encoding, which takes an
  // hour of the 24-hour day. The offset serves merely as the PM flag and is not added.
  if (twelve_hour) hour = HourOfDay(hour, offset != 0);
  return TryEncodeTime(hour, minute, second, msec, time);
}

std::int32_t CanonicalToTime(std::string_view text) {
  std::int32_t time;
  if (!TryCanonicalToTime(text, time)) RaiseConvertError(kInvalidTime, text);
  return time;
}

// ---- Timestamps ---------------------------------------------------------------------------

std::string DateTimeToCanonical(double timestamp, bool military_time) {
  TTimeStamp stamp;
  TrySplitTimeStampValue(timestamp, stamp);  // zeros when it is no timestamp
  return DateToCanonical(stamp.Date) + " " + TimeToCanonical(stamp.Time, military_time);
}

bool TryCanonicalToDateTime(std::string_view text, double& timestamp) {
  timestamp = 0;
  std::int32_t date = 0, time = 0;
  // Only the first blank separates, so in "2024-1-5 10:15 PM" the second one stays with the time.
  // A time without a date must therefore contain no blank: "10:15PM" is read, while "10:15 PM"
  // would send "10:15" to the date parser and fail.
  std::size_t blank = text.find(' ');
  if (blank != std::string_view::npos) {
    if (!TryCanonicalToDate(text.substr(0, blank), date) ||
        !TryCanonicalToTime(text.substr(blank + 1), time))
      return false;
  } else if (text.find(':') != std::string_view::npos) {
    date = kDateTimeZeroDay;
    if (!TryCanonicalToTime(text, time)) return false;
  } else {
    if (!TryCanonicalToDate(text, date)) return false;
  }
  // Reached only when each part present has parsed, so after a failure the caller still sees the 0
  // set at the start.
  timestamp = EncodeTimeStampValue(date, time);
  return true;
}

double CanonicalToDateTime(std::string_view text) {
  double timestamp;
  if (!TryCanonicalToDateTime(text, timestamp)) RaiseConvertError(kInvalidDateTime, text);
  return timestamp;
}

// ---- Booleans ----------------------------------------------------------------------------------

std::string BooleanToText(bool value) { return value ? "True" : "False"; }

bool TryCanonicalToBoolean(std::string_view text, bool& value) {
  value = false;
  // The whole text must match: blanks are not trimmed, and "1" or "T" is refused.
  std::string upper = AsciiUpperText(text);
  if (upper == "TRUE") {
    value = true;
    return true;
  }
  return upper == "FALSE";
}

bool CanonicalToBoolean(std::string_view text) {
  bool value;
  if (!TryCanonicalToBoolean(text, value)) RaiseConvertError(kInvalidBoolean, text);
  return value;
}

// ---- Floats and currency ------------------------------------------------------------------------

std::string FloatToCanonical(double value) { return FloatToGeneralText(value, '.'); }

bool TryCanonicalToFloat(std::string_view text, double& value) {
  // Read once and passed to both calls, so that the replaced points and the parser agree on the
  // same character.
  char separator = CurrentDecimalSeparator();
  return TryTextToFloat(WithCurrentSeparator(text, separator), separator, value);
}

double CanonicalToFloat(std::string_view text) {
  double value;
  if (!TryCanonicalToFloat(text, value)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

std::string CurrToCanonical(Currency value) { return CurrToGeneralText(value, '.'); }

bool TryCanonicalToCurr(std::string_view text, Currency& value) {
  char separator = CurrentDecimalSeparator();
  return TryTextToCurr(WithCurrentSeparator(text, separator), separator, value);
}

Currency CanonicalToCurr(std::string_view text) {
  Currency value;
  // Currency shares the message of the floats, so the error text does not tell the two apart.
  if (!TryCanonicalToCurr(text, value)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

// ---- Plain number texts -------------------------------------------------------------------------

std::string IntToAnsi(std::int32_t value) { return std::to_string(value); }
std::string LargeIntToAnsi(std::int64_t value) { return std::to_string(value); }
// Unlike FloatToCanonical this follows the format settings: 1.5 becomes "1,5" when the separator
// is a comma.
std::string FloatToAnsi(double value) { return FloatToGeneralText(value, CurrentDecimalSeparator()); }

std::int32_t AnsiToInt(std::string_view text) {
  std::int32_t value;
  // A number outside the 32-bit range raises the same error as a text that is no number.
  if (!TryTextToInt32(text, value)) RaiseConvertError(kInvalidInteger, text);
  return value;
}

std::int64_t AnsiToLargeInt(std::string_view text) {
  std::int64_t value;
  if (!TryTextToInt64(text, value)) RaiseConvertError(kInvalidInteger, text);
  return value;
}

// ---- Validity tests --------------------------------------------------------------------------------

bool IsValidWordText(std::string_view text) {
  std::int32_t v;
  // Parsed as 32 bits first, so 65536 and -1 are readable numbers that the range test then
  // refuses.
  return TryTextToInt32(text, v) && v >= 0 && v <= 65535;
}

bool IsValidSmallIntText(std::string_view text) {
  std::int32_t v;
  return TryTextToInt32(text, v) && v >= -32768 && v <= 32767;
}

bool IsValidIntegerText(std::string_view text) {
  std::int32_t v;
  return TryTextToInt32(text, v);
}

bool IsValidLargeIntText(std::string_view text) {
  std::int64_t v;
  return TryTextToInt64(text, v);
}

bool IsValidBooleanText(std::string_view text) {
  bool v;
  return TryCanonicalToBoolean(text, v);
}

bool IsValidFloatText(std::string_view text) {
  double v;
  // Uses the same Try function as CanonicalToFloat, so the answer depends on the current decimal
  // separator and may change with it.
  return TryCanonicalToFloat(text, v);
}

bool IsValidCurrText(std::string_view text) {
  Currency v;
  return TryCanonicalToCurr(text, v);
}

bool IsValidDateText(std::string_view text) {
  std::int32_t v;
  return TryCanonicalToDate(text, v);
}

bool IsValidTimeText(std::string_view text) {
  std::int32_t v;
  return TryCanonicalToTime(text, v);
}

bool IsValidDateTimeText(std::string_view text) {
  double v;
  // Accepts all three forms the reader knows: date with time, time alone and date alone.
  return TryCanonicalToDateTime(text, v);
}

}  // namespace vedrix
