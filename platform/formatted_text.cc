// Caller-formatted date, time and number texts (import and export) and the
// parsers that follow a TFormatSettings record.
#include "platform/formatted_text.h"

#include "platform/date_utils.h"
#include "platform/float_text.h"
#include "platform/string_utils.h"
#include "platform/text_format_parts.h"
#include "platform/canonical_text.h"

namespace vedrix {

using namespace text_format_parts;

namespace {

// The year on the local clock, read anew on each call. Only the forms that take no current year
// use it; the Try forms get the year as an argument, so their results depend on their arguments
// alone.
std::int32_t CurrentYear() {
  std::int32_t y, m, d;
  DecodeDate(CurrentLocalTimeStamp().Date, y, m, d);
  return y;
}

// Takes the next part of `rest`: up to `separator` when it occurs (and a
// separator is set), else up to `fallback` when that is set and occurs, else
// the whole rest.
std::string_view CutPart(std::string_view& rest, bool has_separator, char separator,
                         char fallback = 0) {
  // The separator wins wherever it stands, and the fallback counts only once no separator is left.
  // With ':' and the fallback '.', "10:20:30.123" is cut into 10, 20, 30 and 123: in the rest
  // "30.123" no ':' remains, so '.' splits it.
  std::size_t pos = has_separator ? rest.find(separator) : std::string_view::npos;
  if (pos == std::string_view::npos && fallback != 0) pos = rest.find(fallback);
  std::string_view part;
  if (pos == std::string_view::npos) {
    part = rest;
    // An empty rest ends the callers' loops. The views point into the caller's text, so that text
    // must outlive them.
    rest = {};
  } else {
    part = rest.substr(0, pos);
    rest = rest.substr(pos + 1);
  }
  return part;
}

// Adds the order letter `letter` to `order`: the same letter as the last
// slot continues it, another opens the next slot while there is one.
void AddOrderLetter(char letter, char* order, int capacity, int& slots) {
  // Only the last slot is compared, so a run of letters takes one slot: "dd.mm.yyyy" gives D, M, Y
  // and three slots.
  if (slots > 0 && order[slots - 1] == letter) return;
  if (slots < capacity) order[slots++] = letter;
}

// Moves a two-digit year into the hundred years that begin at current_year - window. For 2024 and
// 50 the base is 1974 and its century 1900: 80 becomes 1980, while 30 becomes 1930, lies below the
// base and moves on to 2030. With window 0 the base is 2024 and the result stays in that century,
// so 80 becomes 2080.
std::int32_t PlaceTwoDigitYear(std::int32_t year, std::int32_t current_year, std::int32_t window) {
  std::int32_t base = current_year - window;
  year += base / 100 * 100;
  if (window > 0 && year < base) year += 100;
  return year;
}

}  // namespace

// ---- Import parsing --------------------------------------------------------------

bool TryFormattedTextToDate(std::string_view text, std::string_view date_format,
                            std::int32_t current_year, std::int32_t century_window,
                            std::int32_t& date) {
  // The format is read first, into an order of up to three letters and one separator; then the
  // text is cut at that separator and its parts are assigned by position. The output is cleared at
  // the start so that an early failure leaves 0.
  date = 0;
  char order[3] = {};
  int slots = 0;
  char separator = 0;
  bool has_separator = false;
  for (char c : date_format) {
    if (c == ' ') continue;
    char up = AsciiUpper(c);
    if (up == 'D' || up == 'M' || up == 'Y') {
      AddOrderLetter(up, order, 3, slots);
    } else if (!has_separator) {
      separator = c;
      has_separator = true;
    }
  }
  std::int32_t day = 0, month = 0, year = 0;
  // Four means "leave the year as it is". Without a year part in the text, the year stays 0 and is
  // not moved into a century.
  std::size_t year_length = 4;
  std::string_view rest = text;
  for (int i = 0; i < 3 && !rest.empty(); ++i) {
    std::string_view part = CutPart(rest, has_separator, separator);
    // The format orders fewer parts than the text has; the surplus part is cut off but not
    // converted.
    if (i >= slots) continue;
    std::int32_t value;
    if (!TryTextToInt32(part, value)) return false;
    switch (order[i]) {
      case 'D': day = value; break;
      case 'M': month = value; break;
      default:
        year = value;
        // The length as written decides, not the value: "24" is placed in the century window,
        // while "0024" stays the year 24.
        year_length = part.size();
        break;
    }
  }
  if (year_length <= 2) year = PlaceTwoDigitYear(year, current_year, century_window);
  return TryEncodeDate(year, month, day, date);
}

// The result is returned only after a successful parse; a failure raises with the whole input, so
// the unset date is not read.
std::int32_t FormattedTextToDate(std::string_view text, std::string_view date_format) {
  std::int32_t date;
  if (!TryFormattedTextToDate(text, date_format, CurrentYear(),
                              GetFormatSettings()->TwoDigitYearCenturyWindow, date))
    RaiseConvertError(kInvalidDate, text);
  return date;
}

// Works like the date parser with up to four parts, but also cuts at '.' and takes AM or PM out of
// a part before converting it. Missing parts stay 0, so "10:20" has zero seconds and milliseconds.
bool TryFormattedTextToTime(std::string_view text, std::string_view time_format, std::int32_t& time) {
  time = 0;
  char order[4] = {};
  int slots = 0;
  char separator = 0;
  bool has_separator = false;
  bool twelve_hour = false;
  for (std::size_t i = 0; i < time_format.size(); ++i) {
    char c = time_format[i];
    if (c == ' ') continue;
    char up = AsciiUpper(c);
    if (up == 'A' || up == 'P') {
      // An AM/PM marker; neither its letter nor the M after it orders a part.
      if (i + 1 < time_format.size() && AsciiUpper(time_format[i + 1]) == 'M') {
        // Skipping the M here matters: in "hh:mm am/pm" it would otherwise open a further minute
        // slot and shift the parts that follow.
        twelve_hour = true;
        ++i;
      }
    } else if (up == 'H' || up == 'M' || up == 'N' || up == 'S' || up == 'Z') {
      // "n" is the formatter's letter for minutes: a format written with it
      // reads back the minutes it wrote.
      AddOrderLetter(up == 'N' ? 'M' : up, order, 4, slots);
    } else if (!has_separator) {
      separator = c;
      has_separator = true;
    }
  }
  std::int32_t hour = 0, minute = 0, second = 0, msec = 0, offset = 0;
  std::string_view rest = text;
  for (int i = 0; i < 4 && !rest.empty(); ++i) {
    std::string_view part = CutPart(rest, has_separator, separator, '.');
    std::string cleaned(part);
    if (twelve_hour) {
      // The search runs on an uppercase copy, and the position found there is used to erase from
      // the original part. Blanks left beside the marker are trimmed, so "30 PM" is converted as
      // "30".
      std::string upper = AsciiUpperText(part);
      std::size_t pos = upper.find("AM");
      if (pos != std::string::npos) {
        cleaned.erase(pos, 2);
        offset = 0;
        cleaned = std::string(TrimBlanks(cleaned));
      } else if ((pos = upper.find("PM")) != std::string::npos) {
        cleaned.erase(pos, 2);
        offset = 12;
        cleaned = std::string(TrimBlanks(cleaned));
      }
    }
    // This test comes after the marker search on purpose. With the format "hh:mm am/pm" and the
    // text "10:20:30 PM", the third part has no slot and is not converted, but its PM still
    // counts.
    if (i >= slots) continue;
    std::int32_t value;
    if (!TryTextToInt32(cleaned, value)) return false;
    switch (order[i]) {
      case 'H': hour = value; break;
      case 'M': minute = value; break;
      case 'S': second = value; break;
      default: msec = value; break;
    }
  }
  // The hour is adjusted only after the loop, because the marker usually follows in a later part
  // than the hour. The offset serves merely as a flag here: 12 for PM, 0 for AM or no marker.
  if (twelve_hour) hour = HourOfDay(hour, offset != 0);
  return TryEncodeTime(hour, minute, second, msec, time);
}

std::int32_t FormattedTextToTime(std::string_view text, std::string_view time_format) {
  std::int32_t time;
  if (!TryFormattedTextToTime(text, time_format, time)) RaiseConvertError(kInvalidTime, text);
  return time;
}

bool TryFormattedTextToDateTime(std::string_view text, std::string_view date_format,
                                std::string_view time_format, std::int32_t current_year,
                                std::int32_t century_window, double& timestamp) {
  timestamp = 0;
  // Only the first blank divides the text, so a blank before a marker stays in the time:
  // "24.12.2024 10:20 PM" is split into "24.12.2024" and "10:20 PM".
  std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos || date_format.empty() || time_format.empty()) return false;
  std::int32_t date, time;
  if (!TryFormattedTextToDate(text.substr(0, blank), date_format, current_year, century_window,
                              date) ||
      !TryFormattedTextToTime(text.substr(blank + 1), time_format, time))
    return false;
  timestamp = EncodeTimeStampValue(date, time);
  return true;
}

double FormattedTextToDateTime(std::string_view text, std::string_view date_format,
                               std::string_view time_format) {
  double timestamp;
  if (!TryFormattedTextToDateTime(text, date_format, time_format, CurrentYear(),
                                  GetFormatSettings()->TwoDigitYearCenturyWindow, timestamp))
    RaiseConvertError(kInvalidDateTime, text);
  return timestamp;
}

// ---- Export formatting ---------------------------------------------------------------

namespace {

// The position must not exceed the text size, since the remaining length is computed unsigned and
// would wrap around.
bool StartsWithNoCase(std::string_view text, std::size_t pos, std::string_view word) {
  if (text.size() - pos < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (AsciiUpper(text[pos + i]) != AsciiUpper(word[i])) return false;
  }
  return true;
}

// Whether an AM/PM marker occurs outside quoted text.
bool HasAmPmMarker(std::string_view format) {
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '"' || c == '\'') {
      std::size_t close = format.find(c, i + 1);
      // An unclosed quote runs to the end of the format, as it does in the formatter, so no marker
      // can follow it.
      if (close == std::string_view::npos) return false;
      i = close;
    } else if (StartsWithNoCase(format, i, "am/pm") || StartsWithNoCase(format, i, "a/p") ||
               StartsWithNoCase(format, i, "ampm")) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Walks the format once, taking at each step a quoted text, a run of one letter in either case, or
// a single other character. A case may shorten its run, and the remainder is then read as a new
// element: "ddddd" writes the long day name and then the day number.
std::string FormatDateTimeText(std::string_view format, std::int32_t date, std::int32_t time,
                               const TFormatSettings& settings) {
  std::int32_t year, month, day, hour, minute, second, msec;
  DecodeDate(date, year, month, day);
  DecodeTime(time, hour, minute, second, msec);
  // Taking the remainder twice keeps the index within 0 to 6 even for a negative day count.
  const std::int32_t weekday = ((date % 7) + 7) % 7;  // 0 Sunday; day 7 was a Sunday
  // Determined before the loop because the hours usually come before the marker in the format.
  const bool twelve_hour = HasAmPmMarker(format);
  const bool pm = hour >= 12;
  std::string out;
  // Separators, quoted text and AM/PM markers leave this flag set, while the other date and time
  // letters clear it. So in "hh:mm dd.mm" the first mm is minutes and the second is the month.
  bool after_hour = false;  // an "m" right after an hour means minutes
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i];
    const char up = AsciiUpper(c);
    if (c == '"' || c == '\'') {
      std::size_t close = format.find(c, i + 1);
      // With no closing quote, the rest of the format is written literally, and the position after
      // it ends the loop.
      if (close == std::string_view::npos) close = format.size();
      out.append(format.substr(i + 1, close - i - 1));
      i = close + 1;
      continue;
    }
    std::size_t run = 1;
    while (i + run < format.size() && AsciiUpper(format[i + run]) == up) ++run;
    switch (up) {
      case 'D':
        // The day names are guarded by month > 0, so they stay empty when the date decodes to no
        // month.
        if (run == 1) AppendPadded(out, day, 1);
        else if (run == 2) AppendPadded(out, day, 2);
        else if (run == 3) out += month > 0 ? settings.ShortDayNames[weekday] : "";
        else {
          out += month > 0 ? settings.LongDayNames[weekday] : "";
          run = 4;
        }
        after_hour = false;
        break;
      case 'M':
        if (after_hour && run <= 2) {
          AppendPadded(out, minute, static_cast<int>(run));
        } else if (run <= 2) {
          AppendPadded(out, month, static_cast<int>(run));
        } else if (run == 3) {
          // The guard also protects the array: month 0 would index the name before January.
          out += month > 0 ? settings.ShortMonthNames[month - 1] : "";
        } else {
          out += month > 0 ? settings.LongMonthNames[month - 1] : "";
          run = 4;
        }
        after_hour = false;
        break;
      case 'Y':
        // A run of y is consumed whole: one or two letters write two digits, three or more write
        // four, so 2005 appears as "05" or "2005".
        if (run <= 2) AppendPadded(out, year % 100, 2);
        else AppendPadded(out, year, 4);
        after_hour = false;
        break;
      case 'H': {
        if (run > 2) run = 2;
        std::int32_t shown = hour;
        if (twelve_hour) {
          // Hour 0 shows as 12, 12 stays 12 and 13 shows as 1.
          shown = hour % 12;
          if (shown == 0) shown = 12;
        }
        AppendPadded(out, shown, static_cast<int>(run));
        after_hour = true;
        break;
      }
      case 'N':
        if (run > 2) run = 2;
        AppendPadded(out, minute, static_cast<int>(run));
        after_hour = false;
        break;
      case 'S':
        if (run > 2) run = 2;
        AppendPadded(out, second, static_cast<int>(run));
        after_hour = false;
        break;
      case 'Z':
        if (run >= 3) {
          run = 3;
          AppendPadded(out, msec, 3);
        } else {
          run = 1;
          AppendPadded(out, msec, 1);
        }
        after_hour = false;
        break;
      case 'A':
        if (StartsWithNoCase(format, i, "am/pm")) {
          // The marker is copied from the format, so it keeps the case written there: "AM/PM"
          // gives "PM" and "am/pm" gives "pm". The afternoon half starts three characters in,
          // after "am/".
          out.append(format.substr(pm ? i + 3 : i, 2));
          run = 5;
        } else if (StartsWithNoCase(format, i, "a/p")) {
          out.push_back(format[pm ? i + 2 : i]);
          run = 3;
        } else if (StartsWithNoCase(format, i, "ampm")) {
          // This form takes its text from the settings, where both designators may be empty; then
          // nothing is written.
          out += pm ? settings.TimePMString : settings.TimeAMString;
          run = 4;
        } else {
          out.push_back(c);
          run = 1;
        }
        break;
      default:
        out.push_back(c);
        run = 1;
        break;
    }
    i += run;
  }
  return out;
}

// ---- Numbers with a chosen decimal separator -----------------------------------

double SeparatedTextToFloat(std::string_view text, char separator) {
  double value;
  if (!TryTextToFloat(text, separator, value)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

// Bad amounts raise the same message as bad floating point texts.
Currency SeparatedTextToCurr(std::string_view text, char separator) {
  Currency value;
  if (!TryTextToCurr(text, separator, value)) RaiseConvertError(kInvalidFloat, text);
  return value;
}

std::string FloatToSeparatedText(double value, char separator) {
  return FloatToGeneralText(value, separator);
}

std::string CurrToSeparatedText(Currency value, char separator) {
  return CurrToGeneralText(value, separator);
}

// ---- Locale-dependent parsing ----------------------------------------------------

namespace {

// A cursor over the text in the manner of the platform's date scanner:
// blanks are skipped before every element.
struct Scanner {
  std::string_view text;
  std::size_t pos = 0;

  void SkipBlanks() {
    while (pos < text.size() && text[pos] == ' ') ++pos;
  }
  // Consumes trailing blanks, so text that ends in blanks still counts as fully read.
  bool AtEnd() {
    SkipBlanks();
    return pos >= text.size();
  }
  bool Number(std::int32_t& value, std::size_t& length) {
    SkipBlanks();
    std::size_t start = pos;
    value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // The limit of nine digits also keeps the value within 32 bits. The length is not set on
      // this path, so callers may use it only after success.
      if (pos - start >= 9) return false;  // no field of a date or time is that long
      value = value * 10 + (text[pos] - '0');
      ++pos;
    }
    length = pos - start;
    return length > 0;
  }
  // Moves past the character only when it matches; a failed test skips at most blanks, so another
  // element can be tried at the same place.
  bool Char(char c) {
    SkipBlanks();
    if (pos < text.size() && text[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool Word(std::string_view word) {
    SkipBlanks();
    // An empty word is refused, as it would match everywhere; empty AM/PM designators in the
    // settings therefore never count as found.
    if (word.empty() || !StartsWithNoCase(text, pos, word)) return false;
    pos += word.size();
    return true;
  }
};

enum class DateOrder { kMDY, kDMY, kYMD };

// Only the first of the letters decides: "dd.mm.yyyy" gives day, month, year. A format without any
// of them falls back to month, day, year.
DateOrder OrderOf(std::string_view short_date_format) {
  for (char c : short_date_format) {
    switch (AsciiUpper(c)) {
      case 'D': return DateOrder::kDMY;
      case 'M': return DateOrder::kMDY;
      case 'Y': return DateOrder::kYMD;
      default: break;
    }
  }
  return DateOrder::kMDY;
}

// Leaves the scanner behind the date and does not demand the end of the text, so that a time can
// follow. The callers check for the end themselves.
bool ScanDate(Scanner& s, const TFormatSettings& settings, std::int32_t current_year,
              std::int32_t& date) {
  date = 0;
  std::int32_t n1, n2, n3 = 0;
  std::size_t l1, l2, l3 = 0;
  if (!s.Number(n1, l1) || !s.Char(settings.DateSeparator) || !s.Number(n2, l2)) return false;
  bool three = false;
  // A second separator commits to a third number, so with '.' as separator "24.12" is accepted but
  // "24.12." is not.
  if (s.Char(settings.DateSeparator)) {
    if (!s.Number(n3, l3)) return false;
    three = true;
  }
  std::int32_t year = current_year, month, day;
  std::size_t year_length = 4;
  DateOrder order = OrderOf(settings.ShortDateFormat);
  if (!three) {
    if (order == DateOrder::kDMY) {
      day = n1;
      // Two numbers carry no year; the year-first order reads them as month and day, like the
      // month-first order.
      month = n2;
    } else {
      month = n1;
      day = n2;
    }
  } else {
    switch (order) {
      case DateOrder::kMDY: month = n1; day = n2; year = n3; year_length = l3; break;
      case DateOrder::kDMY: day = n1; month = n2; year = n3; year_length = l3; break;
      default: year = n1; month = n2; day = n3; year_length = l1; break;
    }
    if (year_length <= 2) {
      year = PlaceTwoDigitYear(year, current_year, settings.TwoDigitYearCenturyWindow);
    }
  }
  return TryEncodeDate(year, month, day, date);
}

// Leaves base_hour untouched when no marker is found, which lets ScanTime keep -1 for "none". The
// designators of the settings are tried before the English ones.
bool ScanAmPm(Scanner& s, const TFormatSettings& settings, std::int32_t& base_hour) {
  if (s.Word(settings.TimeAMString) || s.Word("AM")) {
    base_hour = 0;
    return true;
  }
  if (s.Word(settings.TimePMString) || s.Word("PM")) {
    base_hour = 12;
    return true;
  }
  return false;
}

bool ScanTime(Scanner& s, const TFormatSettings& settings, std::int32_t& time) {
  time = 0;
  std::int32_t base_hour = -1;
  ScanAmPm(s, settings, base_hour);
  std::int32_t hour, minute = 0, second = 0, msec = 0;
  std::size_t length;
  if (!s.Number(hour, length)) return false;
  if (s.Char(settings.TimeSeparator)) {
    if (!s.Number(minute, length)) return false;
    if (s.Char(settings.TimeSeparator)) {
      if (!s.Number(second, length)) return false;
      // The digits are a count of milliseconds, not a decimal fraction: with ',' as separator,
      // "10:20:30,5" means 5 milliseconds.
      if (s.Char(settings.DecimalSeparator) && !s.Number(msec, length)) return false;
    }
  }
  // A trailing marker is sought only when none stood in front. In "AM 10 PM" the PM stays unread,
  // and the callers' end test rejects the text.
  if (base_hour < 0) ScanAmPm(s, settings, base_hour);
  if (base_hour >= 0) {
    // With a marker the hour must be 1 to 12. Turning 12 into 0 before adding the base gives 0 for
    // 12 AM, 12 for 12 PM and 13 for 1 PM.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += base_hour;
  }
  return TryEncodeTime(hour, minute, second, msec, time);
}

}  // namespace

bool TryLocaleTextToDate(std::string_view text, const TFormatSettings& settings,
                         std::int32_t current_year, std::int32_t& date) {
  Scanner s{text};
  if (ScanDate(s, settings, current_year, date) && s.AtEnd()) return true;
  // The scan may have stored a date before unread text was found behind it, so the output is
  // cleared again.
  date = 0;
  return false;
}

bool TryLocaleTextToTime(std::string_view text, const TFormatSettings& settings, std::int32_t& time) {
  Scanner s{text};
  if (ScanTime(s, settings, time) && s.AtEnd()) return true;
  time = 0;
  return false;
}

bool TryLocaleTextToDateTime(std::string_view text, const TFormatSettings& settings,
                             std::int32_t current_year, double& timestamp) {
  timestamp = 0;
  Scanner s{text};
  std::int32_t date = 0, time = 0;
  // The date reading is tried first. When it fails or leaves text unread, the whole text is read
  // again from its start as a time alone: with '.' and ':' as separators, "10:30" fails as a date
  // at the ':' and succeeds there.
  if (ScanDate(s, settings, current_year, date)) {
    if (s.AtEnd() || (ScanTime(s, settings, time) && s.AtEnd())) {
      timestamp = EncodeTimeStampValue(date, time);
      return true;
    }
  }
  if (!TryLocaleTextToTime(text, settings, time)) return false;
  timestamp = EncodeTimeStampValue(kDateTimeZeroDay, time);
  return true;
}

bool IsValidLocaleDate(std::string_view text) {
  std::int32_t date;
  // The temporary snapshot lives until the end of this full expression, so the record stays valid
  // throughout the parse even if another thread replaces the settings.
  return TryLocaleTextToDate(text, *GetFormatSettings(), CurrentYear(), date);
}

bool IsValidLocaleTime(std::string_view text) {
  std::int32_t time;
  return TryLocaleTextToTime(text, *GetFormatSettings(), time);
}

bool IsValidLocaleDateTime(std::string_view text) {
  double timestamp;
  return TryLocaleTextToDateTime(text, *GetFormatSettings(), CurrentYear(), timestamp);
}

}  // namespace vedrix
