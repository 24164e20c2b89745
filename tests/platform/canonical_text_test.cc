// The canonical text formats: one table of accept/reject cases for every
// parser with the exact error texts, the writers, the validity tests and the
// round trips; each suite runs under the C and the German process locale and
// under "." and "," as the process decimal separator.
#include "platform/canonical_text.h"

#include <limits>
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

// The message the parser raises for `text`, or "" when it does not raise.
template <typename Fn>
std::string RaisedMessage(Fn fn, const std::string& text) {
  // The parsed result is dropped; an exception of another type is not caught and fails the calling
  // test.
  try {
    fn(text);
  } catch (const EConvertError& e) {
    return e.Message();
  }
  return "";
}

class CanonicalTextTest : public ProcessLocalePass {};
VEDRIX_RUN_IN_BOTH_LOCALES(CanonicalTextTest);

TEST_P(CanonicalTextTest, DatesAreWrittenPaddedAndReadWithoutFixedWidths) {
  EXPECT_EQ(DateToCanonical(Day(999, 1, 5)), "0999-01-05");
  EXPECT_EQ(DateToCanonical(1), "0001-01-01");
  EXPECT_EQ(DateToCanonical(kMaxDate), "9999-12-31");
  // Day 1 is 0001-01-01, so 0 and negative counts name no date and are written as zeros. That also
  // lets 0 mark the rejected rows in the table below.
  EXPECT_EQ(DateToCanonical(0), "0000-00-00");
  EXPECT_EQ(DateToCanonical(INT32_MIN), "0000-00-00");

  struct Case {
    const char* text;
    std::int32_t date;  // 0: rejected
  } cases[] = {
      {"999-1-5", Day(999, 1, 5)},     {"0999-01-05", Day(999, 1, 5)}, {"2024-02-29", Day(2024, 2, 29)},
      {"1-1-1", 1},                    {"9999-12-31", kMaxDate},       {"2024-+3-1", Day(2024, 3, 1)},
      {"1999/01/05", 0},               {"2023-02-29", 0},              {"2024-13-01", 0},
      {"2024-00-10", 0},               {"0-1-1", 0},                   {"10000-1-1", 0},
      {"2024-1", 0},                   {"", 0},                        {"2024-01-01x", 0},
      {"-2024-01-01", 0},              {"2024--01", 0},                {"2024-01-01 ", 0},
      {"99999999999-1-1", 0},
  };
  for (const Case& c : cases) {
    // Starts at neither 0 nor a valid day, so the check below proves that a rejected text sets the
    // result to 0.
    std::int32_t date = -1;
    EXPECT_EQ(TryCanonicalToDate(c.text, date), c.date != 0) << c.text;
    EXPECT_EQ(date, c.date) << c.text;
    EXPECT_EQ(IsValidDateText(c.text), c.date != 0) << c.text;
    if (c.date == 0) {
      // The message quotes the text unchanged, blanks included; for the empty text it begins with
      // two quotes side by side.
      EXPECT_EQ(RaisedMessage(CanonicalToDate, c.text), "'" + std::string(c.text) + "' is not a valid date");
    } else {
      EXPECT_EQ(CanonicalToDate(c.text), c.date);
    }
  }
}

TEST_P(CanonicalTextTest, TimesDropZeroPartsAndWriteMillisecondsPlain) {
  // The part after the point is a plain count of milliseconds, not a decimal fraction: 5 ms is
  // written ".5" and 250 ms ".250". Zero seconds without milliseconds are dropped, and in the
  // 12-hour form the hours 0 and 12 are both written as 12.
  struct Case {
    std::int32_t time;
    bool military;
    const char* text;
  } cases[] = {
      {Ms(13, 5, 0, 250), true, "13:05"},  // milliseconds are not written without seconds
      {Ms(13, 5, 7, 5), true, "13:05:07.5"},
      {Ms(13, 5, 7, 250), true, "13:05:07.250"},
      {Ms(13, 5, 7), true, "13:05:07"},
      {0, true, "00:00"},
      {Ms(0, 30), false, "12:30 AM"},
      {Ms(12, 0), false, "12:00 PM"},
      {Ms(23, 59, 59, 999), false, "11:59:59.999 PM"},
      {Ms(9, 1), false, "09:01 AM"},
      {-1, true, "23:59:59.999"},  // taken modulo one day
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TimeToCanonical(c.time, c.military), c.text);
  }
}

TEST_P(CanonicalTextTest, TimeParserTakesAmPmAnywhereAndChecksEveryPart) {
  // Blanks, tabs and line ends around the text are skipped, and single digits will do.
  // Milliseconds need seconds before them, so "12:30.5" is rejected, and "13:00 PM" fails because
  // 13 is no 12-hour value. The marker is -1 because 0 is midnight, a valid result.
  struct Case {
    const char* text;
    std::int32_t time;  // -1: rejected
  } cases[] = {
      {"12:30 am", Ms(0, 30)},         {"1:15 PM", Ms(13, 15)},           {"12:00 PM", Ms(12, 0)},
      {"12:00 AM", 0},                 {"11:59:59.999 PM", Ms(23, 59, 59, 999)},
      {"13:05:07.5", Ms(13, 5, 7, 5)}, {"13:05:07.250", Ms(13, 5, 7, 250)},
      {" 8:00 ", Ms(8, 0)},            {"\t8:00\r\n", Ms(8, 0)},          {"8:7", Ms(8, 7)},
      {"PM 1:15", Ms(13, 15)},         {"0:00", 0},                       {"23:59:59", Ms(23, 59, 59)},
      {"1230", -1},                    {"24:00", -1},                     {"12:60", -1},
      {"12:30:60", -1},                {"12:30:15.1000", -1},             {"13:00 PM", -1},
      {"", -1},                        {"a:b", -1},                       {"12:30.5", -1},
      {"12:", -1},                     {":30", -1},                       {"12:30:", -1},
      {"12:30:15.", -1},               {"-1:30", -1},                     {"12:30 XM", -1},
  };
  for (const Case& c : cases) {
    // Differs from the marker -1 and from the 0 that a rejected text must leave.
    std::int32_t time = -2;
    const bool ok = c.time >= 0;
    EXPECT_EQ(TryCanonicalToTime(c.text, time), ok) << c.text;
    EXPECT_EQ(time, ok ? c.time : 0) << c.text;
    EXPECT_EQ(IsValidTimeText(c.text), ok) << c.text;
    if (!ok) {
      EXPECT_EQ(RaisedMessage(CanonicalToTime, c.text), "'" + std::string(c.text) + "' is not a valid time");
    }
  }
}

TEST_P(CanonicalTextTest, TimesRoundTripInBothClockForms) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::int32_t> any_time(0, kMSecsPerDay - 1);
  for (int i = 0; i < 5000; ++i) {
    std::int32_t t = any_time(rng);
    // Left to chance, only about one time in a thousand would have no milliseconds.
    if (i % 3 == 0) t -= t % 1000;  // whole seconds too
    // Milliseconds are written only with seconds.
    std::int32_t expected = (t / 1000) % 60 == 0 ? t - t % 1000 : t;
    // Both forms lose the same part: 60250 is one minute and 250 ms, is written without seconds,
    // and must read back as 60000.
    for (bool military : {true, false}) {
      std::string text = TimeToCanonical(t, military);
      ASSERT_EQ(CanonicalToTime(text), expected) << text;
    }
  }
}

TEST_P(CanonicalTextTest, TimestampsSplitAtTheFirstBlank) {
  const double morning = EncodeTimeStampValue(Day(2024, 3, 1), Ms(8, 0));
  // Cutting at the first blank leaves "8:00 PM" whole as the time. A time alone falls on
  // 1899-12-30 and a date alone means midnight. A leading blank is rejected, as the part before it
  // is empty.
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"2024-03-01 08:00", true, morning},
      {"2024-03-01 8:00 PM", true, EncodeTimeStampValue(Day(2024, 3, 1), Ms(20, 0))},
      {"08:00", true, EncodeTimeStampValue(Day(1899, 12, 30), Ms(8, 0))},
      {"2024-03-01", true, EncodeTimeStampValue(Day(2024, 3, 1), 0)},
      {"2024-03-01 25:00", false, 0},
      {"2024-02-30", false, 0},
      {"2024-02-30 08:00", false, 0},
      {"08-00", false, 0},
      {" 2024-03-01", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a rejected text has to set the value to 0.
    double value = -1;
    EXPECT_EQ(TryCanonicalToDateTime(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    EXPECT_EQ(IsValidDateTimeText(c.text), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(RaisedMessage(CanonicalToDateTime, c.text),
                "'" + std::string(c.text) + "' is not a valid date and time");
    }
  }
  EXPECT_EQ(DateTimeToCanonical(morning, true), "2024-03-01 08:00");
  // The value counts milliseconds: twelve hours and 1500 ms after 08:00 is 20:00:01.500, written
  // in the 12-hour form.
  EXPECT_EQ(DateTimeToCanonical(morning + 12 * 3600000.0 + 1500, false), "2024-03-01 08:00:01.500 PM");
  // A value that is not a number still gives text, with zeros for both the date and the time.
  EXPECT_EQ(DateTimeToCanonical(std::numeric_limits<double>::quiet_NaN(), true), "0000-00-00 00:00");
  // 123456 ms is 2 minutes and 3.456 seconds. Its seconds are not zero, so the milliseconds are
  // written and the exact value comes back.
  EXPECT_EQ(CanonicalToDateTime(DateTimeToCanonical(morning + 123456, true)), morning + 123456);
}

TEST_P(CanonicalTextTest, BooleansAreTrueOrFalseInAnyCase) {
  EXPECT_EQ(BooleanToText(true), "True");
  EXPECT_EQ(BooleanToText(false), "False");
  // Letter case is ignored, but blanks are not skipped as they are for times, and digits such as
  // "1" are not accepted.
  struct Case {
    const char* text;
    bool ok, value;
  } cases[] = {{"true", true, true},   {"TRUE", true, true},    {"tRuE", true, true},
               {"False", true, false}, {"FALSE", true, false}, {"1", false, false},
               {"yes", false, false},  {" true", false, false}, {"", false, false},
               {"truex", false, false}};
  for (const Case& c : cases) {
    // Starts as the opposite of the expected value, so an accepted text must really set it. After
    // a rejection the value is not checked.
    bool value = !c.value;
    EXPECT_EQ(TryCanonicalToBoolean(c.text, value), c.ok) << c.text;
    EXPECT_EQ(IsValidBooleanText(c.text), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(CanonicalToBoolean(c.text), c.value);
    } else {
      EXPECT_EQ(RaisedMessage(CanonicalToBoolean, c.text), "'" + std::string(c.text) + "' is not a valid boolean");
    }
  }
  // Any nonzero number becomes exactly 1, so two true values compare equal afterwards.
  EXPECT_EQ(NormalizeBoolean(0), 0);
  EXPECT_EQ(NormalizeBoolean(1), 1);
  EXPECT_EQ(NormalizeBoolean(2), 1);
  EXPECT_EQ(NormalizeBoolean(0xFFFF), 1);
}

// Float and currency texts under "." and "," as the process decimal separator.
TEST_P(CanonicalTextTest, NumbersAlwaysWriteAPointAndAlsoReadTheCurrentSeparator) {
  for (char current : {'.', ','}) {
    // Only the decimal separator varies between the two passes; the other German settings stay the
    // same.
    TFormatSettings settings = GermanFormatSettings();
    settings.DecimalSeparator = current;
    SetFormatSettings(settings);
    SCOPED_TRACE(std::string("current separator ") + current);

    EXPECT_EQ(FloatToCanonical(1.5), "1.5");
    EXPECT_EQ(FloatToCanonical(-1.25e-9), "-1.25E-9");
    EXPECT_EQ(CurrToCanonical(15000), "1.5");
    // Unlike the canonical writers above, this one follows the current separator and writes "1,5"
    // under a comma.
    EXPECT_EQ(FloatToAnsi(1.5), std::string("1") + current + "5");
    EXPECT_EQ(CanonicalToFloat("1.5"), 1.5);
    EXPECT_EQ(CanonicalToCurr("1.5"), 15000);
    // A comma is read only while it is the current separator, whereas the point in "1.5" is read
    // in both passes.
    EXPECT_EQ(IsValidFloatText("1,5"), current == ',');
    EXPECT_EQ(IsValidCurrText("1,5"), current == ',');
    EXPECT_FALSE(IsValidFloatText("1.5.2"));
    EXPECT_FALSE(IsValidFloatText("abc"));
    EXPECT_EQ(RaisedMessage(CanonicalToFloat, "abc"), "'abc' is not a valid floating point value");
    // The text is a well-formed number but far above the largest currency value, about 9.2e14;
    // being out of range gives the same message as bad syntax.
    EXPECT_EQ(RaisedMessage(CanonicalToCurr, "1e20"), "'1e20' is not a valid floating point value");
  }
}

TEST_P(CanonicalTextTest, IntegerTextsAndTheirRanges) {
  EXPECT_EQ(IntToAnsi(INT32_MIN), "-2147483648");
  EXPECT_EQ(LargeIntToAnsi(INT64_MIN), "-9223372036854775808");
  // Leading blanks are skipped, but the trailing blank in "42 " below makes the text invalid.
  EXPECT_EQ(AnsiToInt("  -42"), -42);
  EXPECT_EQ(AnsiToLargeInt("9223372036854775807"), INT64_MAX);
  EXPECT_EQ(RaisedMessage(AnsiToInt, "42 "), "'42 ' is not a valid integer value");
  EXPECT_EQ(RaisedMessage(AnsiToInt, "2147483648"), "'2147483648' is not a valid integer value");
  // The rows sit on both sides of each type's limits: 65535 is the last word and 65536 is not,
  // while -32768 is the last small integer downwards and -32769 is not. "1.0" fails for all four,
  // although its value is whole.
  struct Case {
    const char* text;
    bool word, smallint, integer, largeint;
  } cases[] = {
      {"0", true, true, true, true},
      {"65535", true, false, true, true},
      {"65536", false, false, true, true},
      {"-1", false, true, true, true},
      {"32767", true, true, true, true},
      {"32768", true, false, true, true},
      {"-32768", false, true, true, true},
      {"-32769", false, false, true, true},
      {"2147483648", false, false, false, true},
      {"9223372036854775808", false, false, false, false},
      {"1.0", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidWordText(c.text), c.word) << c.text;
    EXPECT_EQ(IsValidSmallIntText(c.text), c.smallint) << c.text;
    EXPECT_EQ(IsValidIntegerText(c.text), c.integer) << c.text;
    EXPECT_EQ(IsValidLargeIntText(c.text), c.largeint) << c.text;
  }
}

}  // namespace
}  // namespace vedrix
