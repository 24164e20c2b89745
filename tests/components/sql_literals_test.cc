/*
 * Checks the conversions between C++ values and the text of SQL literals, in both directions:
 * strings, dates, times, booleans, floats and currency. Expected date values are built with the
 * platform's encoders, not with the functions under test. The fixture keeps a copy of the
 * process-wide format settings, because the number test switches the decimal separator.
 */
#include "engine/components/sql_literals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "platform/date_utils.h"
#include "platform/exceptions.h"
#include "platform/format_settings.h"

namespace vedrix {
namespace {

// TDateTime counts days, and kDateDelta moves the encoder's day number onto that scale. Its day 0
// is 1899-12-30, so 1899-12-29 gives -1.
TDateTime Date(int y, int m, int d) {
  std::int32_t day = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, day));
  return day - kDateDelta;
}

// The time is a fraction of a day: 06:00 is 21,600,000 of 86,400,000 ms, or 0.25.
TDateTime Time(int h, int mi, int s, int ms) {
  std::int32_t t = 0;
  EXPECT_TRUE(TryEncodeTime(h, mi, s, ms, t));
  return static_cast<double>(t) / kMSecsPerDay;
}

// Restores the process-wide format settings after a test switched them.
class LiteralTest : public ::testing::Test {
 protected:
  void TearDown() override { SetFormatSettings(saved_); }
  void UseSeparator(char separator) {
    // Starts from the saved settings and not the current ones, so repeated calls differ in the
    // separator alone.
    TFormatSettings settings = saved_;
    settings.DecimalSeparator = separator;
    SetFormatSettings(settings);
  }
  // A copy taken when the fixture is constructed, before a test body can change the settings.
  TFormatSettings saved_ = *GetFormatSettings();
};

TEST_F(LiteralTest, QuotedStrings) {
  // Control characters leave the quotes and are joined on as #code; a text that consists of one
  // still begins and ends with a quoted part. The "\xDF" "e" split keeps the compiler from reading
  // the e as a further hex digit.
  const struct { std::string in, out; } cases[] = {
      {"", "''"},
      {"abc", "'abc'"},
      {"O'Brien", "'O''Brien'"},
      {"a\tb", "'a'+#9+'b'"},
      {"\x01", "''+#1+''"},
      {"Stra\xDF" "e", "'Stra\xDF" "e'"},  // Windows-1252 bytes pass unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(QuotedSQLStr(c.in), c.out) << c.in;
}

TEST_F(LiteralTest, DatesAndTimesToText) {
  EXPECT_EQ(DateToAnsiStr(Date(999, 3, 7)), "0999-03-07");
  EXPECT_EQ(DateToAnsiStr(Date(2024, 12, 31)), "2024-12-31");
  // Milliseconds are written without leading zeros: 9 ms becomes ".9", not ".009", and the reader
  // takes ".9" back as 9 ms.
  const struct { TDateTime value; bool military; const char* text; } cases[] = {
      {Time(0, 5, 0, 0), false, "12:05 AM"},
      {Time(12, 0, 0, 0), false, "12:00 PM"},
      {Time(13, 5, 7, 250), true, "13:05:07.250"},
      {Time(13, 5, 7, 250), false, "01:05:07.250 PM"},
      {Time(13, 5, 0, 250), true, "13:05"},  // no seconds: no milliseconds either
      {Time(8, 1, 2, 9), true, "08:01:02.9"},
  };
  for (const auto& c : cases) EXPECT_EQ(TimeToAnsiStr(c.value, c.military), c.text);
  EXPECT_EQ(DateTimeToAnsiStr(Date(2024, 2, 29) + Time(23, 59, 1, 0), true), "2024-02-29 23:59:01");
}

TEST_F(LiteralTest, TextToDatesAndTimes) {
  EXPECT_DOUBLE_EQ(AnsiStrToDate("2024-2-29"), Date(2024, 2, 29));
  EXPECT_DOUBLE_EQ(AnsiStrToTime("12:30 am"), Time(0, 30, 0, 0));
  EXPECT_DOUBLE_EQ(AnsiStrToTime("12:30 PM"), Time(12, 30, 0, 0));
  EXPECT_DOUBLE_EQ(AnsiStrToTime("1:30 PM"), Time(13, 30, 0, 0));
  EXPECT_NEAR(AnsiStrToTime("08:01:02.9"), Time(8, 1, 2, 9), 1e-12);
  EXPECT_DOUBLE_EQ(AnsiStrToDateTime("2024-01-02 06:00"), Date(2024, 1, 2) + Time(6, 0, 0, 0));
  // Before day 0 the time is subtracted from the day: -1 - 0.25 = -1.25, not -0.75.
  EXPECT_DOUBLE_EQ(AnsiStrToDateTime("1899-12-29 06:00"), -1.25);
  EXPECT_DOUBLE_EQ(AnsiStrToDateTime("06:00"), 0.25);
  // Round trip of every millisecond form the writer produces.
  const TDateTime stamp = Date(1999, 12, 31) + Time(23, 59, 59, 999);
  // 1e-9 of a day is under 0.1 ms, so losing a single millisecond would fail.
  EXPECT_NEAR(AnsiStrToDateTime(DateTimeToAnsiStr(stamp, true)), stamp, 1e-9);
  // The kind picks the reader: 0 for dates, 1 for times, 2 for both together.
  const struct { const char* text; int kind; const char* message; } errors[] = {
      {"20240101", 0, "'20240101' is not a valid date"},
      {"2024-02-30", 0, "'2024-02-30' is not a valid date"},
      {"1230", 1, "'1230' is not a valid time"},
      {"25:00", 1, "'25:00' is not a valid time"},
      {"20240101", 2, "'20240101' is not a valid date and time"},
      {"2024-01-01 9", 2, "'2024-01-01 9' is not a valid date and time"},
  };
  for (const auto& e : errors) {
    try {
      if (e.kind == 0) AnsiStrToDate(e.text);
      else if (e.kind == 1) AnsiStrToTime(e.text);
      else AnsiStrToDateTime(e.text);
      // Reached only when the reader accepted the bad text.
      ADD_FAILURE() << e.text;
    } catch (const EConvertError& error) {
      EXPECT_STREQ(error.what(), e.message);
    }
  }
}

TEST_F(LiteralTest, Booleans) {
  EXPECT_EQ(BooleanToAnsiStr(true), "True");
  EXPECT_EQ(BooleanToAnsiStr(false), "False");
  EXPECT_TRUE(AnsiStrToBoolean("tRUE"));
  EXPECT_FALSE(AnsiStrToBoolean("FALSE"));
  try {
    AnsiStrToBoolean("yes");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'yes' is not a valid boolean");
  }
}

TEST_F(LiteralTest, NumbersUseAPointUnderGermanSettings) {
  for (char separator : {',', '.'}) {
    SCOPED_TRACE(separator);
    UseSeparator(separator);
    EXPECT_EQ(FloatToAnsiStr(1234.5), "1234.5");
    EXPECT_EQ(FloatToAnsiStr(-0.25), "-0.25");
    EXPECT_DOUBLE_EQ(AnsiStrToFloat("1234.5"), 1234.5);
    // Currency is an integer in ten-thousandths: 123456789 / 10000 = 12345.6789, and "-0.0001" is
    // -1.
    EXPECT_EQ(CurrToAnsiStr(123456789), "12345.6789");  // BCD-like currency, four decimals
    EXPECT_EQ(AnsiStrToCurr("-0.0001"), -1);
    EXPECT_THROW(AnsiStrToFloat("1.2.3"), EConvertError);
  }
}

}  // namespace
}  // namespace vedrix
