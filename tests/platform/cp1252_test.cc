// Windows-1252 <-> UTF-8/UTF-16: lossless round trips of every byte,
// agreement with ICU's converter, and replacement of what Windows-1252
// cannot hold.

#include "platform/cp1252.h"

#include <unicode/ucnv.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace vedrix {
namespace {

// Converts bytes to Unicode and back and compares the results with the input, with ICU and with
// fixed strings. AllBytes supplies one string of the 256 byte values in order, zero included, so
// length handling is tested as well. The converters that fill an output string also return whether
// nothing was replaced, and the tests check both.
std::string AllBytes() {
  std::string s;
  for (int c = 0; c < 256; ++c) s.push_back(static_cast<char>(c));
  return s;
}

TEST(Cp1252Test, EveryByteSurvivesARoundTrip) {
  const std::string bytes = AllBytes();
  std::string back;
  EXPECT_TRUE(Utf8ToCp1252(Cp1252ToUtf8(bytes), back));
  EXPECT_EQ(back, bytes);
  EXPECT_TRUE(Utf16ToCp1252(Cp1252ToUtf16(bytes), back));
  EXPECT_EQ(back, bytes);
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(UnicodeToCp1252(Cp1252ToUnicode(static_cast<std::uint8_t>(c))), c);
  }
}

TEST(Cp1252Test, AssignedBytesAgreeWithIcusConverter) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("windows-1252", &status), ucnv_close);
  ASSERT_TRUE(U_SUCCESS(status));
  for (int c = 0; c < 256; ++c) {
    // Windows-1252 assigns no character to these five bytes, so only the round trip above covers
    // them.
    if (c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) continue;
    const char byte = static_cast<char>(c);
    UChar out[4] = {};
    // ICU functions do nothing when handed a status that already holds a failure, hence the reset
    // before each call.
    status = U_ZERO_ERROR;
    const std::int32_t n = ucnv_toUChars(converter.get(), out, 4, &byte, 1, &status);
    ASSERT_TRUE(U_SUCCESS(status)) << c;
    ASSERT_EQ(n, 1) << c;
    EXPECT_EQ(static_cast<char32_t>(out[0]), Cp1252ToUnicode(static_cast<std::uint8_t>(c))) << c;
  }
}

TEST(Cp1252Test, KnownCharacters) {
  EXPECT_EQ(Cp1252ToUtf8("\x80"), "\xE2\x82\xAC");          // euro sign
  EXPECT_EQ(Cp1252ToUtf8("M\xFCller"), "M\xC3\xBCller");
  EXPECT_EQ(Utf8ToCp1252("Stra\xC3\x9F" "e"), "Stra\xDF" "e");
  EXPECT_EQ(Cp1252ToUtf16("\x9F"), u"\u0178");
  EXPECT_EQ(Utf16ToCp1252(u"\u2013\u201E"), "\x96\x84");
}

TEST(Cp1252Test, UnrepresentableAndMalformedInputIsReplaced) {
  struct Case {
    std::string Utf8;
    std::string Expected;
  };
  const Case cases[] = {
      {"a\xCE\xA9" "b", "a?b"},       // Greek omega
      {"\xF0\x9F\x98\x80", "?"},      // outside the basic plane
      {"a\xC3", "a?"},                // truncated sequence
      {"\xC0\xAF", "??"},             // overlong form
      {"\xED\xA0\x80", "???"},        // encoded surrogate
      {"\xFF", "?"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(Utf8ToCp1252(c.Utf8, out)) << c.Expected;
    EXPECT_EQ(out, c.Expected);
  }
  std::string out;
  // The lone high surrogate must not swallow the y after it.
  EXPECT_FALSE(Utf16ToCp1252(std::u16string{u'x', static_cast<char16_t>(0xD800), u'y'}, out));
  EXPECT_EQ(out, "x?y");
  EXPECT_FALSE(Utf16ToCp1252(u"\U0001F600", out));  // a surrogate pair is one character
  EXPECT_EQ(out, "?");
}

}  // namespace
}  // namespace vedrix
