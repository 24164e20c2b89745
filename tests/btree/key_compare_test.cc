// Key comparison of an index: bytes under locale 0, the collator for
// string fields under other locales, descending fields inverted, the
// RecordID tail by raw bytes; partial keys filled low and high.
#include <gtest/gtest.h>

#include "engine/btree/key_compare.h"
#include "engine/lib/text/collation.h"

namespace vedrix {
namespace {

using Key = std::vector<std::uint8_t>;

// A key of one string segment (flag + 8 bytes) and a 4-byte RecordID tail.
Key Make(const char* text, std::uint8_t record_byte = 0, std::uint8_t flag = 1) {
  Key key(13, 0);
  key[0] = flag;
  for (std::size_t i = 0; text[i] != 0 && i < 8; ++i) key[1 + i] = static_cast<std::uint8_t>(text[i]);
  key[12] = record_byte;
  return key;
}

TKeyComparer Comparer(std::int32_t locale, bool descending) {
  TKeyComparer::TSegment s;
  s.Offset = 0;
  s.Size = 9;
  s.Descending = descending;
  s.IsString = true;
  s.Collated = locale != 0;
  return TKeyComparer({s}, 13, locale, false);
}

TEST(KeyCompareTest, OrdersBySegmentsLocaleDirectionAndTail) {
  struct TCase {
    const char* What;
    std::int32_t Locale;
    bool Descending;
    Key A, B;
    std::int32_t Length;
    int Expected;
  };
  const TCase cases[] = {
      {"bytes under locale 0: Z before a", 0, false, Make("Z"), Make("a"), 0, -1},
      {"a text before its extension", 0, false, Make("ab"), Make("abc"), 0, -1},
      {"German: a-umlaut before b", 1031, false, Make("\xE4"), Make("b"), 0, -1},
      {"bytes: a-umlaut after z", 0, false, Make("\xE4"), Make("z"), 0, 1},
      {"German, case-sensitive: a and A differ", 1031, false, Make("a"), Make("A"), 0, -1},
      {"descending inverts the field", 0, true, Make("a"), Make("b"), 0, 1},
      {"descending German", 1031, true, Make("\xE4"), Make("b"), 0, 1},
      {"NULL flag before a value", 1031, false, Make("", 0, 0), Make("a"), 0, -1},
      {"tail by raw bytes, not inverted", 0, true, Make("a", 1), Make("a", 2), 0, -1},
      {"length 9 ignores the tail", 0, false, Make("a", 1), Make("a", 2), 9, 0},
      {"prefix length: abX equals abY over 3 bytes", 0, false, Make("abX"), Make("abY"), 3, 0},
      {"German prefix length", 1031, false, Make("abX"), Make("abY"), 3, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const TKeyComparer comparer = Comparer(c.Locale, c.Descending);
    EXPECT_EQ(comparer.CompareKeys(c.A.data(), c.B.data(), c.Length), c.Expected);
    EXPECT_EQ(comparer.CompareKeys(c.B.data(), c.A.data(), c.Length), -c.Expected);
  }
}

TEST(KeyCompareTest, PartialKeysAreFilledLowAndHighFromTheCharacterMap) {
  for (std::int32_t locale : {0, 1031}) {
    SCOPED_TRACE(locale);
    const TLocaleCharMap& map = GetCollationCharMap(locale);
    for (bool descending : {false, true}) {
      const TKeyComparer comparer = Comparer(locale, descending);
      Key low = Make("ab");
      Key high = Make("ab");
      // Search on the first two characters: flag + 2 bytes.
      comparer.FillKeyLow(low.data(), 3);
      comparer.FillKeyHigh(high.data(), 3);
      const std::uint8_t lowest = descending ? map[255] : map[0];
      const std::uint8_t highest = descending ? map[0] : map[255];
      EXPECT_EQ(low[3], lowest);
      EXPECT_EQ(high[8], highest);
      EXPECT_EQ(low[12], 0);     // the tail: 0 low, 255 high
      EXPECT_EQ(high[12], 255);
      // Every key that starts with "ab" lies between them.
      for (const char* text : {"ab", "abc", "abz", "ab\xE4"}) {
        const Key key = Make(text, 7);
        EXPECT_LE(comparer.CompareKeys(low.data(), key.data()), 0) << text;
        EXPECT_GE(comparer.CompareKeys(high.data(), key.data()), 0) << text;
      }
    }
  }
}

}  // namespace
}  // namespace vedrix
