// Casing under locale 0 and the ICU-backed locales: round trips, the
// characters without a one-byte partner, in-place rules and invalid IDs.

#include "engine/lib/text/casing.h"

#include <string>

#include <gtest/gtest.h>

#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "platform/ansi_text.h"

namespace vedrix {
namespace {

constexpr std::int32_t kGerman = 1031;

class CasingTest : public ::testing::Test {
 protected:
  TDataEngineBase engine_;
};

std::string Upper(std::int32_t locale, std::string s) {
  LocaleUpperCase(locale, s);
  return s;
}
std::string Lower(std::int32_t locale, std::string s) {
  LocaleLowerCase(locale, s);
  return s;
}

TEST_F(CasingTest, ExamplesUnderEveryKindOfLocale) {
  struct Case {
    const char* Lower;
    const char* Upper;
  };
  const Case pairs[] = {
      {"abc xyz 123", "ABC XYZ 123"},
      {"m\xFCller", "M\xDCLLER"},
      {"\xE0\xE9\xEE\xF5\xFE", "\xC0\xC9\xCE\xD5\xDE"},  // Latin-1 letters
      {"\x9A\x9C\x9E\xFF", "\x8A\x8C\x8E\x9F"},          // s/z caron, oe, y diaeresis
  };
  for (std::int32_t locale : {0, kGerman, 0x10407, 0x0409}) {
    for (const Case& c : pairs) {
      EXPECT_EQ(Upper(locale, c.Lower), c.Upper) << locale;
      EXPECT_EQ(Lower(locale, c.Upper), c.Lower) << locale;
    }
  }
}

// Sharp s and micro sign have upper-case forms that are two characters or
// outside Windows-1252; they stay as they are, as do the unassigned bytes
// and the multiplication and division signs.
TEST_F(CasingTest, CharactersWithoutAOneBytePartnerSurvive) {
  const std::string unchanged("\xDF\xB5\xD7\xF7\x81\x8D\x8F\x90\x9D\xAA\xBA", 11);
  for (std::int32_t locale : {0, kGerman}) {
    EXPECT_EQ(Upper(locale, unchanged), unchanged) << locale;
    EXPECT_EQ(Lower(locale, unchanged), unchanged) << locale;
    EXPECT_EQ(Upper(locale, "stra\xDF" "e"), "STRA\xDF" "E") << locale;
  }
}

TEST_F(CasingTest, RoundTripsOverEveryByte) {
  for (std::int32_t locale : {0, kGerman}) {
    const TCaseTable& upper = GetLocaleUpperTable(locale);
    const TCaseTable& lower = GetLocaleLowerTable(locale);
    for (int c = 0; c < 256; ++c) {
      EXPECT_EQ(upper[lower[upper[c]]], upper[c]) << locale << " " << c;
      EXPECT_EQ(lower[upper[lower[c]]], lower[c]) << locale << " " << c;
      if (upper[c] != c) {
        EXPECT_EQ(lower[upper[c]], c) << locale << " " << c;
      }
      if (lower[c] != c) {
        EXPECT_EQ(upper[lower[c]], c) << locale << " " << c;
      }
    }
  }
}

// The fixed table of locale 0 must be the simple Unicode mapping restricted
// to Windows-1252, and agree with the platform's name folding.
TEST_F(CasingTest, FixedTableAgreesWithUnicodeAndThePlatformFolding) {
  const TCaseTable& fixed_upper = GetLocaleUpperTable(0);
  const TCaseTable& fixed_lower = GetLocaleLowerTable(0);
  const TCaseTable& unicode_upper = GetLocaleUpperTable(kGerman);
  const TCaseTable& unicode_lower = GetLocaleLowerTable(kGerman);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(fixed_upper[c], unicode_upper[c]) << c;
    EXPECT_EQ(fixed_lower[c], unicode_lower[c]) << c;
    EXPECT_EQ(fixed_upper[c], static_cast<std::uint8_t>(AnsiUpperChar(static_cast<char>(c)))) << c;
  }
}

TEST_F(CasingTest, InPlaceCasingStopsAtTheZeroByte) {
  char buffer[] = {'a', 'b', '\0', 'c', 'd', '\0'};
  LocaleUpperCase(kGerman, buffer);
  EXPECT_EQ(std::string(buffer, 6), std::string("AB\0cd\0", 6));
  std::string text("xy\0z", 4);
  LocaleUpperCase(0, text);
  EXPECT_EQ(text, std::string("XY\0z", 4));
  LocaleLowerCase(0, text);
  EXPECT_EQ(text, std::string("xy\0z", 4));
}

TEST_F(CasingTest, InvalidLocaleRaises15878) {
  std::string text = "abc";
  try {
    LocaleUpperCase(0x0419, text);
    ADD_FAILURE() << "no error";
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_CANNOTLOADLDDRV);
  }
  EXPECT_THROW(LocaleLowerCase(7, text), EVEDRIXEngineError);
  EXPECT_EQ(text, "abc");
}

}  // namespace
}  // namespace vedrix
