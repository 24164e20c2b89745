// Import and export text formats: the date and time parsers driven by a
// caller's format, the century window, the date-time formatter and the
// export-import round trip, numbers with a chosen separator, and the
// parsers that follow a format-settings record.
#include "platform/formatted_text.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/date_utils.h"
#include "platform/exceptions.h"
#include "tests/platform/calendar_values.h"
#include "tests/platform/process_locale_pass.h"

namespace vedrix {
namespace {

using testing_dates::Day;
using testing_dates::Ms;

// Checks the date, time and number conversions in two families: import and export routines that
// get their format or separator with each call, and locale parsers that take order, separators and
// designators from a TFormatSettings record. Dates are day numbers and times are milliseconds of
// the day; EncodeTimeStampValue joins the two into the double that the timestamp parsers return.
// The Try forms report failure by returning false and storing 0, while the others raise
// EConvertError. The English settings built here change only separators, date order and
// designators, so month names stay German.
TFormatSettings EnglishSettings() {
  TFormatSettings s = GermanFormatSettings();
  s.DecimalSeparator = '.';
  s.DateSeparator = '/';
  s.ShortDateFormat = "M/d/yyyy";
  s.TimeAMString = "AM";
  s.TimePMString = "PM";
  return s;
}

// Some tests replace the process-wide format settings; the base class saves them before each test
// and puts them back afterwards, so no test has to restore them.
class FormattedTextTest : public ProcessLocalePass {};
VEDRIX_RUN_IN_BOTH_LOCALES(FormattedTextTest);

// The format gives both the order of the parts and the separator to split at. A window of 50 in
// 2026 starts the hundred years at 1976, so 76 means 1976 and 75 means 2075; with a window of 0
// the same 76 becomes 2076. One-digit years get a century as well.
TEST_P(FormattedTextTest, ImportDatesFollowTheFormatsOrderAndSeparator) {
  struct Case {
    const char* text;
    const char* format;
    std::int32_t window;
    std::int32_t date;  // 0: rejected
  } cases[] = {
      {"7/4/05", "m/d/yy", 50, Day(2005, 7, 4)},
      {"7/4/99", "m/d/yy", 50, Day(1999, 7, 4)},
      {"04.07.2005", "dd.mm.yyyy", 50, Day(2005, 7, 4)},
      {"2005-07-04", "yyyy-mm-dd", 50, Day(2005, 7, 4)},
      {"75-1-2", "yy-mm-dd", 50, Day(2075, 1, 2)},
      {"76-1-2", "yy-mm-dd", 50, Day(1976, 1, 2)},
      {"76-1-2", "yy-mm-dd", 0, Day(2076, 1, 2)},
      {"5-1-2", "y-m-d", 50, Day(2005, 1, 2)},
      {"005-1-2", "yyy-m-d", 50, Day(5, 1, 2)},  // three digits: the year as written
      {"4.7.2005", "D . M . YYYY", 50, Day(2005, 7, 4)},
      {"04.07.2005.1", "dd.mm.yyyy.dd", 50, Day(2005, 7, 4)},  // a fourth slot is ignored
      {"04.07.2005.1", "dd.mm.yyyy", 50, Day(2005, 7, 4)},
      {"04.07", "dd.mm", 50, 0},            // no year
      {"04.07.", "dd.mm.yyyy", 50, 0},
      {"31.02.2005", "dd.mm.yyyy", 50, 0},
      {"x.07.2005", "dd.mm.yyyy", 50, 0},
      {"04072005", "ddmmyyyy", 50, 0},      // no separator: the whole text is the day
      {"", "dd.mm.yyyy", 50, 0},
  };
  for (const Case& c : cases) {
    // The start value of -1 differs from the 0 that a rejected text must store.
    std::int32_t date = -1;
    // The current year is passed in as 2026, so the century results do not change with the day the
    // test runs.
    EXPECT_EQ(TryFormattedTextToDate(c.text, c.format, 2026, c.window, date), c.date != 0)
        << c.text << " / " << c.format;
    EXPECT_EQ(date, c.date) << c.text << " / " << c.format;
  }
  // Without the explicit failure after the call, a conversion that returned normally would skip
  // the catch block and the test would pass.
  try {
    FormattedTextToDate("31.02.2005", "dd.mm.yyyy");
    ADD_FAILURE() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'31.02.2005' is not a valid date");
  }
}

// With a 12-hour format, PM adds twelve hours except to 12 itself: 2:30 PM is 14:30 and 12:10 pm
// stays 12:10, while 12:10 AM becomes 0:10. An hour of 13 is refused there, and a marker is
// refused when the format has none.
TEST_P(FormattedTextTest, ImportTimesFollowTheFormatWithTwelveHourMarkers) {
  struct Case {
    const char* text;
    const char* format;
    std::int32_t time;  // -1: rejected
  } cases[] = {
      {"2:30 PM", "h:mm AM/PM", Ms(14, 30)},
      {"12:10", "h:mm AM/PM", Ms(0, 10)},  // no marker counts as AM
      {"12:10 AM", "h:mm AM/PM", Ms(0, 10)},
      {"12:10 pm", "h:mm am/pm", Ms(12, 10)},
      {"2:30PM", "hh:mm ampm", Ms(14, 30)},
      {"14:30:15.250", "hh:mm:ss.zzz", Ms(14, 30, 15, 250)},
      {"14:30:15", "hh:mm", Ms(14, 30)},   // a part without a slot is dropped
      {"14.30", "hh.mm", Ms(14, 30)},
      {"14:30", "hh:mm", Ms(14, 30)},
      {"14:30:11", "hh:nn:ss", Ms(14, 30, 11)},  // "n" names the minutes, as in the formatter
      {"2:05 PM", "h:n AM/PM", Ms(14, 5)},
      {"25:00", "hh:mm", -1},
      {"2:30 PM", "hh:mm", -1},            // no 12-hour form in the format
      {"13:00 PM", "h:mm AM/PM", -1},
      {"x:30", "hh:mm", -1},
      {"", "hh:mm", 0},                    // nothing to read: midnight
  };
  for (const Case& c : cases) {
    // The value -2 is neither a time nor the table's rejection mark, so an output that was not
    // written shows up.
    std::int32_t time = -2;
    EXPECT_EQ(TryFormattedTextToTime(c.text, c.format, time), c.time >= 0) << c.text << " / " << c.format;
    EXPECT_EQ(time, c.time >= 0 ? c.time : 0) << c.text << " / " << c.format;
  }
}

TEST_P(FormattedTextTest, ImportTimestampsNeedABlankAndBothFormats) {
  double ts = 0;
  ASSERT_TRUE(TryFormattedTextToDateTime("7/4/2005 2:30 PM", "m/d/yyyy", "h:mm AM/PM", 2026, 50, ts));
  EXPECT_EQ(ts, EncodeTimeStampValue(Day(2005, 7, 4), Ms(14, 30)));
  EXPECT_FALSE(TryFormattedTextToDateTime("7/4/2005", "m/d/yyyy", "h:mm", 2026, 50, ts));
  // The successful call above left a timestamp in ts, so this proves that a failure clears it.
  EXPECT_EQ(ts, 0);
  EXPECT_FALSE(TryFormattedTextToDateTime("7/4/2005 2:30", "", "h:mm", 2026, 50, ts));
  EXPECT_FALSE(TryFormattedTextToDateTime("7/4/2005 2:30", "m/d/yyyy", "", 2026, 50, ts));
  EXPECT_FALSE(TryFormattedTextToDateTime("7/4/2005 25:30", "m/d/yyyy", "h:mm", 2026, 50, ts));
  try {
    FormattedTextToDateTime("7/4/2005", "m/d/yyyy", "h:mm");
    ADD_FAILURE() << "no error raised";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'7/4/2005' is not a valid date and time");
  }
}

// "mm" depends on what came before it: "dd-mm hh:mm" writes the month first and the minutes after
// the hour. A designator anywhere in the format turns the hour to the 12-hour form, even though it
// follows the hour, so midnight is written as "12 AM". Quoted text is copied without reading
// specifiers in it.
TEST_P(FormattedTextTest, FormatterWritesEverySpecifier) {
  const std::int32_t date = Day(2005, 7, 4);  // a Monday
  const std::int32_t time = Ms(14, 30, 15, 7);
  const TFormatSettings german = GermanFormatSettings();
  struct Case {
    const char* format;
    std::int32_t time;
    const char* text;
  } cases[] = {
      {"dd.mm.yyyy", time, "04.07.2005"},
      {"d/m/yy", time, "4/7/05"},
      {"yyyy-mm-dd", time, "2005-07-04"},
      {"hh:mm:ss.zzz", time, "14:30:15.007"},
      {"h:m:s.z", time, "14:30:15.7"},
      {"h:nn", time, "14:30"},
      {"hh:mm AM/PM", time, "02:30 PM"},
      {"h:mm am/pm", time, "2:30 pm"},
      {"h a/p", time, "2 p"},
      {"h AM/PM", 0, "12 AM"},
      {"h AM/PM", Ms(12, 0), "12 PM"},
      {"hh ampm", time, "02 "},  // German settings have empty designators
      {"dddd, d. mmmm yyyy", time, "Montag, 4. Juli 2005"},
      {"ddd mmm", time, "Mo Jul"},
      {"'Tag' d \"mm\"", time, "Tag 4 mm"},
      {"dd-mm hh:mm", time, "04-07 14:30"},
      {"mm", time, "07"},  // no hour before it: the month
      {"x", time, "x"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatDateTimeText(c.format, date, c.time, german), c.text) << c.format;
  }
  // The bare "ampm" takes its text from the settings, whereas "AM/PM" above is written even with
  // empty German designators.
  EXPECT_EQ(FormatDateTimeText("mmmm ampm", date, time, EnglishSettings()), "Juli PM");
}

// A single "z" writes milliseconds without padding, so 7 ms becomes ".7" and must come back as 7
// ms, not as 700. The round trip therefore holds only while both sides treat this part as a count
// and not as a decimal fraction.
TEST_P(FormattedTextTest, ExportedTextsImportBackWithTheSameFormats) {
  struct Formats {
    const char* date;
    const char* time;
    bool has_msec;
  } formats[] = {
      {"dd.mm.yyyy", "hh:mm:ss.zzz", true},
      {"mm/dd/yyyy", "hh:mm:ss AM/PM", false},
      {"yyyy-m-d", "h.mm.ss", false},
      {"d/m/yyyy", "h:mm:ss.z am/pm", true},
  };
  std::mt19937 rng(11);
  std::uniform_int_distribution<std::int32_t> any_day(1, kMaxDate);
  std::uniform_int_distribution<std::int32_t> any_time(0, kMSecsPerDay - 1);
  const TFormatSettings german = GermanFormatSettings();
  for (const Formats& f : formats) {
    for (int i = 0; i < 2000; ++i) {
      std::int32_t date = any_day(rng);
      std::int32_t time = any_time(rng);
      // A format without milliseconds cannot carry them, so the expected time is cut to whole
      // seconds first: 52215250 becomes 52215000.
      if (!f.has_msec) time -= time % 1000;
      // The blank between the two formats is what the parser later splits the text at.
      std::string text = FormatDateTimeText(std::string(f.date) + " " + f.time, date, time, german);
      double ts = 0;
      ASSERT_TRUE(TryFormattedTextToDateTime(text, f.date, f.time, 2026, 50, ts)) << text;
      ASSERT_EQ(ts, EncodeTimeStampValue(date, time)) << text;
    }
  }
}

TEST_P(FormattedTextTest, NumbersUseExactlyTheChosenSeparator) {
  EXPECT_EQ(SeparatedTextToFloat("1,5", ','), 1.5);
  // Four decimals fill the Currency scale exactly, so the digits of -12,3456 are the stored
  // integer.
  EXPECT_EQ(SeparatedTextToCurr("-12,3456", ','), -123456);
  EXPECT_EQ(FloatToSeparatedText(-0.25, ','), "-0,25");
  EXPECT_EQ(CurrToSeparatedText(15000, ';'), "1;5");
  // The process separator never sneaks in: with "," current, "1,5" is no
  // number for an import that chose ".".
  TFormatSettings settings = GermanFormatSettings();
  settings.DecimalSeparator = ',';
  SetFormatSettings(settings);
  EXPECT_THROW(SeparatedTextToFloat("1,5", '.'), EConvertError);
  EXPECT_THROW(SeparatedTextToCurr("1,5", '.'), EConvertError);
  EXPECT_EQ(FloatToSeparatedText(1.5, '.'), "1.5");
}

// Unlike the import parser, a date of two parts is accepted and takes the year passed in: "4.7" is
// 4 July 2026. Blanks around the parts are allowed, but a trailing separator or letter is not.
TEST_P(FormattedTextTest, LocaleParsersFollowTheSettingsRecord) {
  const TFormatSettings german = GermanFormatSettings();
  const TFormatSettings english = EnglishSettings();
  // Only the separator and the short date format differ from the English record, so the year-first
  // reading must come from that format.
  TFormatSettings iso = english;
  iso.DateSeparator = '-';
  iso.ShortDateFormat = "yyyy-mm-dd";

  struct DateCase {
    const TFormatSettings* settings;
    const char* text;
    std::int32_t date;  // 0: rejected
  } dates[] = {
      {&german, "04.07.2005", Day(2005, 7, 4)}, {&german, " 4 . 7 . 05 ", Day(2005, 7, 4)},
      {&german, "4.7", Day(2026, 7, 4)},        {&german, "04.07.2005x", 0},
      {&german, "31.02.2005", 0},               {&german, "04/07/2005", 0},
      {&german, "4.7.", 0},                     {&english, "07/04/2005", Day(2005, 7, 4)},
      {&english, "7/4", Day(2026, 7, 4)},       {&iso, "2005-07-04", Day(2005, 7, 4)},
      {&iso, "99-07-04", Day(1999, 7, 4)},      {&german, "1234567890.1.1", 0},
  };
  for (const DateCase& c : dates) {
    std::int32_t date = -1;
    EXPECT_EQ(TryLocaleTextToDate(c.text, *c.settings, 2026, date), c.date != 0) << c.text;
    EXPECT_EQ(date, c.date) << c.text;
  }

  // The marker may stand before or after the time, in either case, and is understood even with the
  // empty German designators. The fraction follows the decimal separator of the record and counts
  // milliseconds, so 15.5 is 15 seconds and 5 ms. With a marker the hour runs from 1 to 12, which
  // refuses both "0 AM" and "13 PM".
  struct TimeCase {
    const TFormatSettings* settings;
    const char* text;
    std::int32_t time;  // -1: rejected
  } times[] = {
      {&german, "14:30", Ms(14, 30)},           {&german, "14", Ms(14, 0)},
      {&german, "14:30:15,250", Ms(14, 30, 15, 250)},
      {&german, "2:30 PM", Ms(14, 30)},         {&english, "AM 12:05", Ms(0, 5)},
      {&english, "12:05 pm", Ms(12, 5)},        {&english, "14:30:15.5", Ms(14, 30, 15, 5)},
      {&german, "13 PM", -1},                   {&german, "0 AM", -1},
      {&german, "14:", -1},                     {&german, "24:00", -1},
      {&german, "14:30 Uhr", -1},
  };
  for (const TimeCase& c : times) {
    std::int32_t time = -2;
    EXPECT_EQ(TryLocaleTextToTime(c.text, *c.settings, time), c.time >= 0) << c.text;
    EXPECT_EQ(time, c.time >= 0 ? c.time : 0) << c.text;
  }

  double ts = 0;
  ASSERT_TRUE(TryLocaleTextToDateTime("04.07.2005 14:30", german, 2026, ts));
  EXPECT_EQ(ts, EncodeTimeStampValue(Day(2005, 7, 4), Ms(14, 30)));
  // Here one half is enough, unlike in the import parser: a date alone means midnight, and a time
  // alone falls on 30 December 1899.
  ASSERT_TRUE(TryLocaleTextToDateTime("04.07.2005", german, 2026, ts));
  EXPECT_EQ(ts, EncodeTimeStampValue(Day(2005, 7, 4), 0));
  ASSERT_TRUE(TryLocaleTextToDateTime("14:30", german, 2026, ts));
  EXPECT_EQ(ts, EncodeTimeStampValue(Day(1899, 12, 30), Ms(14, 30)));
  EXPECT_FALSE(TryLocaleTextToDateTime("04.07.2005 25:30", german, 2026, ts));
  EXPECT_EQ(ts, 0);

  // The validity tests read the process settings.
  SetFormatSettings(german);
  EXPECT_TRUE(IsValidLocaleDate("04.07.2005"));
  EXPECT_FALSE(IsValidLocaleDate("07/04/2005"));
  EXPECT_TRUE(IsValidLocaleTime("14:30:15,5"));
  EXPECT_TRUE(IsValidLocaleDateTime("04.07.2005 14:30"));
  // The same texts change their verdict after the switch, so the validity tests must read the
  // current settings at each call and not keep an earlier copy.
  SetFormatSettings(english);
  EXPECT_FALSE(IsValidLocaleDate("04.07.2005"));
  EXPECT_TRUE(IsValidLocaleDate("07/04/2005"));
  EXPECT_FALSE(IsValidLocaleTime("14:30:15,5"));
}

}  // namespace
}  // namespace vedrix
