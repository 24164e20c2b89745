// Tests of the 8-bit text routines, the zero-terminated operations behind the
// SQL string functions and the character classes.
#include "platform/string_utils.h"

#include <cstring>
#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vedrix {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Counts outside the text's range are clamped, not rejected: a negative count acts as 0 and one
// that is too large takes what there is. Padding only adds, so a width of 2 for "abcd" gives all
// four characters back.
TEST(StringUtilsTest, SlicingAndPaddingHandleShortTextsAndNonPositiveCounts) {
  EXPECT_EQ(PadLeft("7", 3, '0'), "007");
  EXPECT_EQ(PadRight("ab", 4, '.'), "ab..");
  EXPECT_EQ(PadLeft("abcd", 2, ' '), "abcd");
  EXPECT_EQ(PadRight("abcd", -1, ' '), "abcd");

  EXPECT_EQ(RepeatText("ab", 3), "ababab");
  EXPECT_EQ(RepeatText("ab", 0), "");
  EXPECT_EQ(RepeatText("ab", -2), "");

  EXPECT_EQ(LeftText("abc", 2), "ab");
  EXPECT_EQ(LeftText("abc", 9), "abc");
  EXPECT_EQ(LeftText("abc", -1), "");
  EXPECT_EQ(RightText("abc", 2), "bc");
  EXPECT_EQ(RightText("abc", 9), "abc");
  EXPECT_EQ(RightText("abc", 0), "");

  // Positions are 1-based: start 2 with count 3 takes characters 2 to 4 of "abcdef". A count
  // running past the end stops at the last character.
  EXPECT_EQ(CopyText("abcdef", 2, 3), "bcd");
  EXPECT_EQ(CopyText("abcdef", 5, 10), "ef");
  // Start 0 acts like start 1 and the count is not reduced for it, so two characters come back,
  // not one.
  EXPECT_EQ(CopyText("abcdef", 0, 2), "ab");
  EXPECT_EQ(CopyText("abcdef", 7, 1), "");
  EXPECT_EQ(CopyText("abcdef", 2, 0), "");
}

// Bytes 0 to 32 go at both ends only; a no-break space (0xA0) is a
// character like any other.
TEST(StringUtilsTest, TrimBlanksRemovesBlanksAndControlsAtBothEnds) {
  // string_view members let a row carry zero bytes with an explicit length; a plain literal would
  // be measured only up to its first zero.
  const struct {
    std::string_view in, out;
  } cases[] = {
      {" \t name \x1F", "name"},
      {"a b", "a b"},
      {std::string_view("\0\n x\0", 5), "x"},
      {" \r\n ", ""},
      {"", ""},
      {"\xA0x\xA0", "\xA0x\xA0"},
  };
  for (const auto& c : cases) EXPECT_EQ(TrimBlanks(c.in), c.out) << c.in;
}

TEST(StringUtilsTest, PositionsAreOneBasedAndZeroWhenAbsent) {
  EXPECT_EQ(TextPos("b", "abcb"), 2);
  EXPECT_EQ(LastTextPos("b", "abcb"), 4);
  // The position is that of the match's first character: "cb" covers characters 3 and 4 of "abcb",
  // hence 3.
  EXPECT_EQ(TextPos("cb", "abcb"), 3);
  EXPECT_EQ(TextPos("x", "abcb"), 0);
  EXPECT_EQ(LastTextPos("x", "abcb"), 0);
  // An empty search text counts as absent, unlike std::string::find, which would find it at the
  // start.
  EXPECT_EQ(TextPos("", "abc"), 0);
  EXPECT_EQ(TextPos("abcd", "abc"), 0);
}

// SplitFirst changes text in place: the part goes out through the third argument, and text keeps
// what follows the first delimiter. Later delimiters stay in it, so repeated calls walk through
// the parts.
TEST(StringUtilsTest, SplitFirstTakesOffThePartBeforeTheDelimiter) {
  std::string text = "key=value=more";
  std::string part;
  SplitFirst(text, "=", part);
  EXPECT_EQ(part, "key");
  EXPECT_EQ(text, "value=more");

  text = "nodelimiter";
  // Without a delimiter the whole text is the last part and text becomes empty, which lets a loop
  // end on an empty text.
  SplitFirst(text, ";", part);
  EXPECT_EQ(part, "nodelimiter");
  EXPECT_EQ(text, "");

  text = "a::b";
  // A longer delimiter is matched and removed as a unit; dropping one character only would leave
  // ":b".
  SplitFirst(text, "::", part);
  EXPECT_EQ(part, "a");
  EXPECT_EQ(text, "b");

  // An empty delimiter cannot split: the whole text is the part.
  text = "abc";
  SplitFirst(text, "", part);
  EXPECT_EQ(part, "abc");
  EXPECT_EQ(text, "");
}

TEST(StringUtilsTest, SplitToStringsKeepsLeadingButNotTrailingEmptyParts) {
  // The old entry shows that each call replaces the list's contents instead of appending.
  std::vector<std::string> list = {"stale"};
  // The expected lists are those of calling SplitFirst until the text is empty. Here "a" leaves
  // "b;", then "b" leaves nothing, so no empty part follows. In ";a" the first part is empty but
  // text remains, so it is kept.
  SplitToStrings("a;b;", ";", list);
  EXPECT_THAT(list, ElementsAre("a", "b"));
  SplitToStrings(";a", ";", list);
  EXPECT_THAT(list, ElementsAre("", "a"));
  SplitToStrings("a;;b", ";", list);
  EXPECT_THAT(list, ElementsAre("a", "", "b"));
  SplitToStrings("", ";", list);
  EXPECT_THAT(list, IsEmpty());
  SplitToStrings("abc", "", list);
  EXPECT_THAT(list, ElementsAre("abc"));
}

TEST(StringUtilsTest, CharSetsRoundTripWithoutByteZero) {
  // The length 6 is needed because the literal has a zero byte in its middle, where the
  // std::string would otherwise end.
  const TCharSet set = TextToCharSet(std::string("cab\0\xff\x01", 6));
  EXPECT_TRUE(set.test(0));
  // Members come out in ascending byte order, whatever order they went in, and byte 0 is left out.
  // The literal is in two pieces because a, b and c are hex digits and would be read as part of
  // the \x01 escape.
  EXPECT_EQ(CharSetToText(set), std::string("\x01" "abc\xff"));
  EXPECT_EQ(CharSetToText(TCharSet()), "");
  // Only byte 0 is lost on the way through text, so the set is compared with a copy that has that
  // bit cleared.
  EXPECT_EQ(TextToCharSet(CharSetToText(set)), TCharSet(set).reset(0));
}

TEST(StringUtilsTest, FlagBitsAreTakenModulo32) {
  std::uint32_t flags = 0;
  SetFlag(flags, 3, true);
  SetFlag(flags, 31, true);
  // Bit 3 is 0x8 and bit 31 is 0x80000000; together they give 0x80000008.
  EXPECT_EQ(flags, 0x80000008u);
  EXPECT_TRUE(FlagIsSet(flags, 3));
  EXPECT_TRUE(FlagIsSet(flags, 35));  // 35 mod 32 = 3
  EXPECT_FALSE(FlagIsSet(flags, 4));
  SetFlag(flags, 63, false);  // 63 mod 32 = 31
  EXPECT_EQ(flags, 0x8u);
}

TEST(StringUtilsTest, QuoteAndLineBreakCleanup) {
  // CR and LF are each removed wherever they stand, alone or as a pair.
  EXPECT_EQ(RemoveLineBreaks("a\r\nb\nc\r"), "abc");

  struct Case {
    char quote;
    const char* text;
    const char* expected;
  };
  // Pairs are consumed left to right and the result is not scanned again: four quotes are two
  // pairs and give two, three are one pair plus a single and give two as well. A single or double
  // quote selects its own kind only, while the backquote collapses pairs of both kinds.
  const Case cases[] = {
      {'\'', "it''s", "it's"},
      {'\'', "''''", "''"},
      {'\'', "'''", "''"},
      {'\'', "say \"\"hi\"\"", "say \"\"hi\"\""},
      {'"', "say \"\"hi\"\"", "say \"hi\""},
      {'"', "it''s", "it''s"},
      {'`', "a''b\"\"c", "a'b\"c"},
      {'`', "'\"", "'\""},  // different quotes never collapse into one
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UndoubleQuotes(c.quote, c.text), c.expected) << c.quote << " " << c.text;
  }
}

TEST(StringUtilsTest, IncrementIDWrapsToOne) {
  EXPECT_EQ(IncrementID(0), 1);
  EXPECT_EQ(IncrementID(41), 42);
  // The successor of the largest 32-bit value is 1, so the wrap yields neither 0 nor a negative
  // ID.
  EXPECT_EQ(IncrementID(std::numeric_limits<std::int32_t>::max()), 1);
}

TEST(StringUtilsTest, ClearBytesZeroesExactlyCount) {
  char buffer[8];
  // The 'x' filler makes every byte that is cleared, or wrongly touched, visible.
  std::memset(buffer, 'x', sizeof buffer);
  ClearBytes(buffer, 5);
  EXPECT_EQ(std::string(buffer, 8), std::string("\0\0\0\0\0xxx", 8));
  ClearBytes(buffer + 5, 0);
  // Zero and negative counts must do nothing; a negative one converted to an unsigned size would
  // clear far beyond the buffer.
  ClearBytes(buffer + 5, -3);
  EXPECT_EQ(buffer[5], 'x');
}

TEST(StringUtilsTest, CopyListItemsReplacesDestination) {
  const std::vector<int> source = {1, 2, 3};
  // The destination starts longer than the source, so items left over from it would make the
  // comparison fail.
  std::vector<int> destination = {9, 9, 9, 9, 9};
  CopyListItems(source, destination);
  EXPECT_EQ(destination, source);
  EXPECT_GE(destination.capacity(), source.capacity());
}

TEST(StringUtilsTest, TrimCharRemovesOnlyTheChosenSide) {
  struct Case {
    const char* text;
    const char* left;
    const char* right;
    const char* both;
  };
  const Case cases[] = {
      {"  ab c  ", "ab c  ", "  ab c", "ab c"},
      {"    ", "", "", ""},
      {"", "", "", ""},
      {"abc", "abc", "abc", "abc"},
  };
  for (const Case& c : cases) {
    char buffer[32];
    // The text is copied anew before each call, so that an edit one call makes in place cannot
    // reach the next.
    std::strcpy(buffer, c.text);
    EXPECT_STREQ(TrimCharLeft(buffer, ' '), c.left);
    std::strcpy(buffer, c.text);
    EXPECT_STREQ(TrimCharRight(buffer, ' '), c.right);
    std::strcpy(buffer, c.text);
    EXPECT_STREQ(TrimChar(buffer, ' '), c.both);
  }
  char zeros[] = "abc";
  // Trimming the zero byte leaves the text as it is; the terminator does not count as a character
  // to trim.
  EXPECT_STREQ(TrimChar(zeros, '\0'), "abc");
}

TEST(StringUtilsTest, ZeroTerminatedResultsMatchTheTextRoutines) {
  char out[64];
  EXPECT_EQ(LeftChars("abcdef", 3, out, sizeof out), 3u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(LeftChars("ab", 5, out, sizeof out), 2u);
  EXPECT_STREQ(out, "ab");
  // A count below zero still writes a terminator, replacing the "ab" left by the call before.
  EXPECT_EQ(LeftChars("ab", -1, out, sizeof out), 0u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(RightChars("abcdef", 2, out, sizeof out), 2u);
  EXPECT_STREQ(out, "ef");
  EXPECT_EQ(RightChars("ab", 5, out, sizeof out), 2u);
  EXPECT_STREQ(out, "ab");
  EXPECT_EQ(RepeatChars("xy", 3, out, sizeof out), 6u);
  EXPECT_STREQ(out, "xyxyxy");

  EXPECT_EQ(CharsPos("cd", "abcdcd"), 3);
  EXPECT_EQ(CharsPos("x", "abc"), 0);
  EXPECT_EQ(CharsPos("", "abc"), 0);
}

TEST(StringUtilsTest, ReplaceCountsNonOverlappingOccurrencesLeftToRight) {
  struct Case {
    const char* old_text;
    const char* new_text;
    const char* text;
    std::int32_t count;
    const char* expected;
  };
  // A match is consumed before the search goes on: "aa" is found in "aaaaa" at offsets 0 and 2,
  // and the last "a" stays. Equal old and new texts still count as replacements, while an empty
  // old text never matches.
  const Case cases[] = {
      {"aa", "b", "aaaaa", 2, "bba"},
      {"a", "xyz", "banana", 3, "bxyznxyznxyz"},
      {"an", "", "banana", 2, "ba"},
      {"x", "y", "banana", 0, "banana"},
      {"na", "na", "banana", 2, "banana"},
      {"", "y", "banana", 0, "banana"},
      {"banana!", "y", "banana", 0, "banana"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.old_text) + " -> " + c.new_text + " in " + c.text);
    EXPECT_EQ(CountOccurrences(c.old_text, c.text), c.count);
    // The length is that of the text plus count times the difference of new and old: for "banana"
    // with "a" to "xyz", 6 + 3 * 2 = 12. It must agree with what ReplaceAllChars returns.
    const std::int64_t length = ReplacedLength(c.old_text, c.new_text, c.text);
    EXPECT_EQ(length, static_cast<std::int64_t>(std::strlen(c.expected)));
    char out[64];
    EXPECT_EQ(ReplaceAllChars(c.old_text, c.new_text, c.text, out, sizeof out),
              static_cast<std::size_t>(length));
    EXPECT_STREQ(out, c.expected);
  }
}

// A destination that is too small is filled up to its capacity, terminated,
// and the caller learns the full length; nothing is written past its end.
TEST(StringUtilsTest, ZeroTerminatedOperationsNeverWritePastTheCapacity) {
  char out[8];
  std::memset(out, '#', sizeof out);
  // Capacity includes the terminator: of the 12 characters, 5 bytes hold 4 and the zero. out[5] is
  // the first byte beyond.
  EXPECT_EQ(ReplaceAllChars("a", "xyz", "banana", out, 5), 12u);
  EXPECT_STREQ(out, "bxyz");
  EXPECT_EQ(out[5], '#');

  std::memset(out, '#', sizeof out);
  // The cut may fall inside a repetition: 5 characters fit, one "abc" and the "ab" of the next.
  EXPECT_EQ(RepeatChars("abc", 1000, out, 6), 3000u);
  EXPECT_STREQ(out, "abcab");
  EXPECT_EQ(out[6], '#');

  std::memset(out, '#', sizeof out);
  EXPECT_EQ(LeftChars("abcdefghij", 10, out, 4), 10u);
  EXPECT_STREQ(out, "abc");
  // The buffer is deliberately not refilled here: the check of out[1] relies on the "abc" written
  // by the call above. One byte has room for the terminator alone.
  EXPECT_EQ(RightChars("abcdefghij", 10, out, 1), 10u);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(out[1], 'b');  // untouched beyond the one-byte capacity

  // Capacity 0 writes nothing at all.
  std::memset(out, '#', sizeof out);
  // Even without room for a terminator the full length is returned, so a caller can measure first.
  EXPECT_EQ(LeftChars("abc", 3, out, 0), 3u);
  EXPECT_EQ(out[0], '#');
}

TEST(StringUtilsTest, CharacterClasses) {
  // The counter is an int because a char cannot reach 256, and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool letter = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
    const bool digit = b >= '0' && b <= '9';
    // Bytes 128 to 254 may start an identifier but 255 may not. Where char is signed these are
    // negative values, so the class must go by the byte.
    const bool start = letter || b == '_' || (b >= 128 && b <= 254);
    EXPECT_EQ(IsIdentStartChar(c), start) << b;
    EXPECT_EQ(IsDigitChar(c), digit) << b;
    EXPECT_EQ(IsIdentChar(c), start || digit) << b;
  }
  EXPECT_FALSE(IsIdentStartChar('\xff'));
  EXPECT_TRUE(IsIdentStartChar('\xfe'));
  // Collecting the accepted bytes in a set and printing it in byte order compares the whole class
  // with one literal.
  EXPECT_EQ(CharSetToText([] {
              TCharSet s;
              for (int b = 0; b < 256; ++b) s.set(b, IsIdentExtraChar(static_cast<char>(b)));
              return s;
            }()),
            "!$@");
  EXPECT_EQ(CharSetToText([] {
              TCharSet s;
              for (int b = 0; b < 256; ++b) s.set(b, IsWordBreakChar(static_cast<char>(b)));
              return s;
            }()),
            "*+,-./:;<=>\\`");
}

}  // namespace
}  // namespace vedrix
