// The value texts of the older table versions: the words of the current
// moment become the engine's keywords, dates, times and numbers written in
// the table locale's formats become the canonical texts, and everything
// else stays as it was stored.
#include "engine/lib/text/legacy_value_text.h"

#include <gtest/gtest.h>

#include "engine/lib/field_types.h"

namespace vedrix {
namespace {

struct TCase {
  const char* text;
  TEngineDataType type;
  const char* expected;
};

TEST(LegacyValueTextTest, GermanTextsBecomeCanonical) {
  const TFormatSettings german = GermanFormatSettings();
  const TCase cases[] = {
      {"", dtDATE, ""},
      {"date", dtDATE, "CURRENT_DATE"},
      {"24.12.2023", dtDATE, "2023-12-24"},
      {"1.2", dtDATE, "2026-02-01"},  // no year: the current one
      {"31.02.2023", dtDATE, "31.02.2023"},  // no such day: kept as stored
      {"TIME", dtTIME, "CURRENT_TIME"},
      {"13:05", dtTIME, "13:05"},
      {"7:30:15", dtTIME, "07:30:15"},
      {"Now", dtTIMESTAMP, "CURRENT_TIMESTAMP"},
      {"DATE", dtTIMESTAMP, "CURRENT_DATE"},
      {"time", dtTIMESTAMP, "CURRENT_TIME"},
      {"24.12.2023 08:30", dtTIMESTAMP, "2023-12-24 08:30"},
      {"24.12.2023", dtTIMESTAMP, "2023-12-24 00:00"},
      {"1,5", dtFLOAT, "1.5"},
      {"-0,25", dtFLOAT, "-0.25"},
      {"1.5", dtFLOAT, "1.5"},  // not a German number: kept as stored
      {"12,345", dtBCD, "12.345"},
      {"1,23456", dtBCD, "1.2346"},  // currency keeps four decimals
      {"NOW", dtDATE, "NOW"},
      {"date", dtSTRING, "date"},
      {"1,5", dtSTRING, "1,5"},
      {"24.12.2023", dtBLOB, "24.12.2023"},
      {"12", dtINTEGER, "12"},
      {"True", dtBOOLEAN, "True"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " as type " + std::to_string(c.type));
    EXPECT_EQ(ConvertLegacyValueText(c.text, c.type, german, 2026), c.expected);
  }
}

TEST(LegacyValueTextTest, TheFormatsOfTheGivenSettingsDecide) {
  TFormatSettings english = GermanFormatSettings();
  english.DecimalSeparator = '.';
  english.DateSeparator = '/';
  english.ShortDateFormat = "M/d/yyyy";
  EXPECT_EQ(ConvertLegacyValueText("12/24/2023", dtDATE, english, 2026), "2023-12-24");
  EXPECT_EQ(ConvertLegacyValueText("1.5", dtFLOAT, english, 2026), "1.5");
  EXPECT_EQ(ConvertLegacyValueText("24.12.2023", dtDATE, english, 2026), "24.12.2023");
}

}  // namespace
}  // namespace vedrix
