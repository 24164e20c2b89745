// Ordering under locale 0 (bytes), German (Germany) and the German phone
// book order, both comparison kinds; maximum lengths; single-character
// comparison against string comparison; character maps; names.

#include "engine/lib/text/collation.h"

#include <clocale>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "engine/lib/text/locales.h"

namespace vedrix {
namespace {

// Checks how texts, single characters and names are ordered, against expectations written out by
// hand and, for characters, against the string comparison itself. OrderCases holds ascending
// chains, which ExpectChain expands into pairs; the same texts serve again under another process
// locale and as the word list of the concurrency test. Results are compared with exactly -1, 0 and
// 1, so a comparison that returned some other negative or positive number would fail. The tests
// run on a fixture that keeps a TDataEngineBase alive around each test body.
constexpr std::int32_t kGerman = 1031;
// 1031 is 0x0407, so this ID shares its low 16 bits with kGerman and differs only in bit 16.
constexpr std::int32_t kPhoneBook = 0x10407;
constexpr std::int32_t kSpanishTraditional = 0x040A;

// A chain of texts in ascending order; Relations[i] ('<' or '=') relates
// Chain[i] to Chain[i + 1]. Every pair of the chain is checked, both ways.
struct OrderCase {
  const char* Name;
  std::int32_t LocaleID;
  bool CaseInsensitive;
  std::vector<std::string> Chain;
  // One character shorter than Chain. '=' means equal for this locale and this CaseInsensitive
  // setting, not equal bytes.
  std::string Relations;
};

// Derives the expected result of a pair from the relations between its two ends. The ASSERT leaves
// only this function, so the calling loop goes on with the next chain.
void ExpectChain(const OrderCase& c) {
  // Guards the indexing below: with too few relations, c.Relations[k] would run past the end of
  // the string.
  ASSERT_EQ(c.Relations.size() + 1, c.Chain.size()) << c.Name;
  for (std::size_t i = 0; i < c.Chain.size(); ++i) {
    for (std::size_t j = i; j < c.Chain.size(); ++j) {
      bool strictly_less = false;
      // A single '<' between i and j makes the pair strictly ascending; only an unbroken run of
      // '=' leaves it equal. In the German case-sensitive chain, "a" and "\xE1" are joined by "="
      // and give 0, while "a" and "\xC1" span "=<=" and give -1. For j == i the loop is empty and
      // the text must equal itself.
      for (std::size_t k = i; k < j; ++k) strictly_less |= c.Relations[k] == '<';
      const int expected = strictly_less ? -1 : 0;
      EXPECT_EQ(CompareLocaleStrings(c.LocaleID, c.Chain[i], c.Chain[j], c.CaseInsensitive), expected)
          << c.Name << ": '" << c.Chain[i] << "' vs '" << c.Chain[j] << "'";
      // The swapped call must give the mirrored sign, which a comparison that is not antisymmetric
      // would miss; for equal texts -expected is still 0.
      EXPECT_EQ(CompareLocaleStrings(c.LocaleID, c.Chain[j], c.Chain[i], c.CaseInsensitive), -expected)
          << c.Name << ": '" << c.Chain[j] << "' vs '" << c.Chain[i] << "'";
    }
  }
}

// Built on the first call and shared afterwards. The texts are Windows-1252 bytes, and literals
// such as "Stra\xDF" "e" are split because a hex escape takes in every hex digit that follows, so
// an adjoining e would become part of the number.
const std::vector<OrderCase>& OrderCases() {
  static const std::vector<OrderCase> cases = {
      {"ansi, case-sensitive: bytes; a text before its extensions; B before a",
       0,
       false,
       {"", "!", "1", "10", "2", "A", "B", "MUELLER", "Mueller", "Muller", "M\xDCLLER", "M\xFCller", "Strasse",
        "Stra\xDF" "e", "_", "a", "abc", "abcd", "b"},
       "<<<<<<<<<<<<<<<<<<"},
      {"ansi, case-insensitive: upper-cased bytes",
       0,
       true,
       {"", "1", "A", "a", "abc", "ABC", "abcd", "MUELLER", "mueller", "MULLER", "muller", "M\xDCLLER", "m\xFCller",
        "STRASSE", "strasse", "Stra\xDF" "e", "STRA\xDF" "E", "_"},
       "<<=<=<<=<=<=<=<=<"},
      {"german, case-sensitive: accents ignored, lower before upper, ss as sharp s",
       kGerman,
       false,
       {"", "a", "\xE1", "A", "\xC1", "a b", "a-b", "a1", "a10", "a2", "ab", "Mueller", "MUELLER", "muller", "Muller",
        "M\xFCller", "M\xDCLLER", "Strasse", "Stra\xDF" "e", "STRASSE", "z", "Z", "\xB5"},
       "<=<=<<<<<<<<<<=<<=<<<<"},
      {"german, case-insensitive: accents and case ignored",
       kGerman,
       true,
       {"a", "A", "\xE1", "\xC1", "a b", "a-b", "a1", "a10", "a2", "ab", "\xE6", "AE", "Mueller", "MUELLER", "muller",
        "Muller", "M\xFCller", "M\xDCLLER", "Strasse", "Stra\xDF" "e", "STRASSE", "z", "Z"},
       "===<<<<<<<=<=<===<==<="},
      {"german phone book, case-sensitive: umlaut sorts as vowel + e",
       kPhoneBook,
       false,
       {"a-b", "ab", "Mueller", "M\xFCller", "M\xDCLLER", "MUELLER", "muller", "Muller", "Strasse", "Stra\xDF" "e",
        "STRASSE"},
       "<<=<<<<<=<"},
      {"german phone book, case-insensitive",
       kPhoneBook,
       true,
       {"a-b", "ab", "Mueller", "M\xFCller", "M\xDCLLER", "MUELLER", "muller", "Muller", "Strasse", "STRASSE",
        "Stra\xDF" "e"},
       "<<===<=<=="},
      {"spanish traditional: ch is a letter after c",
       kSpanishTraditional,
       false,
       {"ca", "cz", "cha", "d", "lz", "lla", "m"},
       "<<<<<<"},
  };
  return cases;
}

class CollationTest : public ::testing::Test {
 protected:
  // GoogleTest makes a new fixture for each test, so the engine base is constructed before the
  // body and destroyed after it.
  TDataEngineBase engine_;
};

TEST_F(CollationTest, OrderingTables) {
  for (const OrderCase& c : OrderCases()) ExpectChain(c);
}

TEST_F(CollationTest, ResultsIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // Copied into a string because a later setlocale call may overwrite the text that the returned
  // pointer refers to.
  const std::string saved = previous ? previous : "C";
  // A failed setlocale leaves the locale as it was, so the skip has nothing to restore.
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "de_DE.UTF-8 is not installed";
  for (const OrderCase& c : OrderCases()) ExpectChain(c);
  // The names differ at the fifth character, where 0xDF stands against 'S' (0x53); a comparison
  // that treated sharp s as ss would give 0.
  EXPECT_EQ(CompareNames("stra\xDF" "e", "STRASSE"), 1);
  // The locale belongs to the whole process, so without this line later tests would run under the
  // German one.
  std::setlocale(LC_ALL, saved.c_str());
}

TEST_F(CollationTest, MaxLengthComparesLeadingCharactersOnly) {
  struct Case {
    std::int32_t LocaleID;
    bool CaseInsensitive;
    const char* Left;
    const char* Right;
    // 0 means no limit: "abcX" against "abcY" gives -1 with 0 just as with 4, but 0 with 3. A
    // limit beyond the end of a text is allowed, as "ab" against "abc" with 3 shows.
    std::int32_t MaxLength;
    int Expected;
  };
  const Case cases[] = {
      {0, false, "abcX", "abcY", 3, 0},        {0, false, "abcX", "abcY", 4, -1},
      {0, false, "abcX", "abcY", 0, -1},       {0, false, "ab", "abc", 3, -1},
      {0, false, "abc", "ab", 2, 0},           {0, true, "abcX", "ABCy", 3, 0},
      {0, true, "abcX", "ABCy", 4, -1},        {kGerman, false, "abcX", "abcY", 3, 0},
      {kGerman, false, "abcX", "abcY", 4, -1}, {kGerman, true, "M\xFCller", "MULLERx", 6, 0},
      {kGerman, true, "M\xFCller", "MULLERx", 7, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareLocaleStrings(c.LocaleID, c.Left, c.Right, c.CaseInsensitive, c.MaxLength), c.Expected)
        << c.LocaleID << " '" << c.Left << "' '" << c.Right << "' " << c.MaxLength;
    // The std::string overload has to agree with the pointer overload used above.
    EXPECT_EQ(CompareLocaleStrings(c.LocaleID, std::string(c.Left), std::string(c.Right), c.CaseInsensitive,
                                   c.MaxLength),
              c.Expected);
  }
}

TEST_F(CollationTest, TextEndsAtItsZeroByteAndMaxLengthBoundsTheRead) {
  // Bytes after a zero byte never count.
  const std::string left("ab\0X", 4);
  // The explicit length keeps the zero byte and the 'Y' behind it; from the literal alone the
  // string would end after "ab".
  const std::string right("ab\0Y", 4);
  for (std::int32_t locale : {0, kGerman}) {
    EXPECT_EQ(CompareLocaleStrings(locale, left, right, false), 0);
    // A limit of 4 would take in the differing last bytes, yet the zero byte ends both texts
    // first.
    EXPECT_EQ(CompareLocaleStrings(locale, left, right, false, 4), 0);
  }
  // Unterminated buffers of exactly MaxLength bytes are read no further (the
  // address sanitizer reports any overrun).
  auto a = std::make_unique<char[]>(3);
  auto b = std::make_unique<char[]>(3);
  std::memcpy(a.get(), "abc", 3);
  std::memcpy(b.get(), "abd", 3);
  EXPECT_EQ(CompareLocaleStrings(0, a.get(), b.get(), false, 3), -1);
  EXPECT_EQ(CompareLocaleStrings(kGerman, a.get(), b.get(), true, 3), -1);
  // With a limit of 2 the differing third bytes, 'c' and 'd', drop out.
  EXPECT_EQ(CompareLocaleStrings(0, a.get(), b.get(), true, 2), 0);
}

TEST_F(CollationTest, LongTextsCompareBeyondTheInlineBuffer) {
  std::string a(1000, 'x');
  std::string b = a;
  // Only the last of the 1000 characters differs, so a comparison that stopped anywhere earlier
  // would report 0. The limit of 999 below leaves out just this character.
  b[999] = 'y';
  EXPECT_EQ(CompareLocaleStrings(kGerman, a, b, false), -1);
  EXPECT_EQ(CompareLocaleStrings(kGerman, b, a, true), 1);
  EXPECT_EQ(CompareLocaleStrings(kGerman, a, b, true, 999), 0);
}

// The rank tables must give exactly what the collator gives for the
// one-character texts, for every pair of bytes.
TEST_F(CollationTest, CharacterComparisonAgreesWithStringComparison) {
  for (std::int32_t locale : {0, kGerman, kPhoneBook}) {
    for (bool ci : {false, true}) {
      for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
          const char ca = static_cast<char>(a);
          const char cb = static_cast<char>(b);
          // A zero byte ends a text, so as a character it has to rank like the empty string.
          const std::string sa = a == 0 ? std::string() : std::string(1, ca);
          const std::string sb = b == 0 ? std::string() : std::string(1, cb);
          // ASSERT stops at the first mismatch; the loops make 3 * 2 * 65536 = 393216 comparisons,
          // and a broken table could otherwise flood the log.
          ASSERT_EQ(CompareLocaleChars(locale, ca, cb, ci), CompareLocaleStrings(locale, sa, sb, ci))
              << locale << " ci=" << ci << " " << a << " " << b;
        }
      }
    }
  }
}

TEST_F(CollationTest, CharacterComparisonExamples) {
  // Byte order: 'B' is 0x42 and 'a' is 0x61. The German collator below puts the letter before the
  // case and so gives the opposite sign.
  EXPECT_EQ(CompareLocaleChars(0, 'B', 'a'), -1);
  EXPECT_EQ(CompareLocaleChars(0, 'a', 'A', true), 0);
  EXPECT_EQ(CompareLocaleChars(0, '_', 'a', true), 1);  // '_' lies above 'A'
  EXPECT_EQ(CompareLocaleChars(kGerman, 'B', 'a'), 1);
  EXPECT_EQ(CompareLocaleChars(kGerman, 'a', 'A'), -1);
  EXPECT_EQ(CompareLocaleChars(kGerman, 'a', '\xE4'), 0);  // accents ignored
  EXPECT_EQ(CompareLocaleChars(kGerman, 'A', '\xE4', true), 0);
  // Sharp s sorts as ss, hence before z, although its byte 0xDF lies far above 'z' (0x7A).
  EXPECT_EQ(CompareCharsByLocale(kGerman, 'z', '\xDF'), 1);
}

TEST_F(CollationTest, CharacterMapListsCharactersInCollationOrder) {
  const TLocaleCharMap& ansi = GetCollationCharMap(0);
  // Under locale 0 collation order is byte order, so each position holds its own number.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ansi[i], i);

  for (std::int32_t locale : {kGerman, kPhoneBook}) {
    const TLocaleCharMap& map = GetCollationCharMap(locale);
    // With 256 positions and no byte listed twice, every byte must appear exactly once, so the map
    // is a permutation.
    std::vector<bool> seen(256, false);
    for (int i = 0; i < 256; ++i) {
      if (i < 32) {
        EXPECT_EQ(map[i], i);
      }
      EXPECT_FALSE(seen[map[i]]) << "byte listed twice: " << int(map[i]);
      seen[map[i]] = true;
    }
    // Starts at 33 so that the first pair is positions 32 and 33; the control characters before
    // them are pinned by value above. Neighbours may compare equal, as 'a' and '\xE4' do, hence LE
    // instead of LT.
    for (int i = 33; i < 256; ++i) {
      EXPECT_LE(CompareLocaleChars(locale, static_cast<char>(map[i - 1]), static_cast<char>(map[i])), 0)
          << locale << " at " << i;
    }
    // Letters come after digits, digits after punctuation.
    auto position = [&](char c) {
      for (int i = 0; i < 256; ++i) {
        if (map[i] == static_cast<std::uint8_t>(c)) return i;
      }
      return -1;
    };
    EXPECT_LT(position('-'), position('0'));
    EXPECT_LT(position('9'), position('a'));
    EXPECT_LT(position('a'), position('A'));
    EXPECT_LT(position('A'), position('b'));
  }
}

TEST_F(CollationTest, InvalidLocaleRaises15878) {
  for (std::int32_t locale : {1, 0x0419 /* Russian, not Windows-1252 */, 0x20407, -1}) {
    try {
      CompareLocaleStrings(locale, "a", "b", false);
      // Reached only if the comparison did not throw; ADD_FAILURE records the failure and lets the
      // remaining locales run.
      ADD_FAILURE() << "no error for locale " << locale;
    } catch (const EVEDRIXEngineError& e) {
      EXPECT_EQ(e.ErrorCode(), VEDRIX_CANNOTLOADLDDRV);
    }
    // The character comparison and the character map must refuse the same IDs as the string
    // comparison.
    EXPECT_THROW(CompareLocaleChars(locale, 'a', 'b'), EVEDRIXEngineError);
    EXPECT_THROW(GetCollationCharMap(locale), EVEDRIXEngineError);
  }
}

TEST_F(CollationTest, EveryTableLocaleHasWorkingCollators) {
  for (const TLocaleInfo& info : KnownLocales()) {
    // Byte order would put "Banana" first ('B' is 0x42, 'a' is 0x61), so -1 shows that linguistic
    // order is in force.
    EXPECT_EQ(CompareLocaleStrings(info.ID, "apple", "Banana", false), -1) << info.Name;
    EXPECT_EQ(CompareLocaleStrings(info.ID, "APPLE", "apple", true), 0) << info.Name;
    EXPECT_NE(CompareLocaleStrings(info.ID, "apple", "APPLE", false), 0) << info.Name;
  }
}

// Threads that meet a locale for the first time at once all get the one
// built table, and shared collators give every thread the results a single
// thread gets.
TEST_F(CollationTest, ConcurrentUseGivesConsistentResults) {
  constexpr std::int32_t kFinnish = 0x040B;  // not used by any other test here
  std::vector<std::string> words;
  for (const OrderCase& c : OrderCases()) words.insert(words.end(), c.Chain.begin(), c.Chain.end());
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // 99 is no comparison result, so a slot that its thread did not fill is noticed below.
  std::vector<int> first_results(kThreads, 99);
  std::vector<const TLocaleCharRanks*> tables(kThreads, nullptr);
  std::vector<std::vector<int>> results(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Keeps the address, not the contents: equal addresses later show that all the threads share
      // one table.
      tables[t] = &GetLocaleCharRanks(kFinnish, false);
      first_results[t] = CompareLocaleStrings(kFinnish, "\xE5", "z", false);  // Finnish: a-ring after z
      for (int round = 0; round < 20; ++round) {
        for (std::size_t i = 0; i < words.size(); ++i) {
          const std::string& a = words[i];
          // Pairs each word with a partner that shifts by one per round: for i = 2 and round = 3
          // it is word 17 modulo the list size.
          const std::string& b = words[(i * 7 + round) % words.size()];
          // Alternates the case flag from word to word, so the threads use both kinds of German
          // comparison side by side.
          results[t].push_back(CompareLocaleStrings(kGerman, a, b, (i + round) % 2 == 0));
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  // Computed on one thread after the joins. The loops and index formulas must match those in the
  // lambda, because the vectors are compared element by element.
  std::vector<int> expected;
  for (int round = 0; round < 20; ++round) {
    for (std::size_t i = 0; i < words.size(); ++i) {
      expected.push_back(
          CompareLocaleStrings(kGerman, words[i], words[(i * 7 + round) % words.size()], (i + round) % 2 == 0));
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(first_results[t], 1);
    EXPECT_EQ(tables[t], tables[0]);
    EXPECT_EQ(results[t], expected) << "thread " << t;
  }
}

TEST_F(CollationTest, NamesCompareCaseInsensitivelyByWindows1252Casing) {
  struct Case {
    const char* Left;
    const char* Right;
    int Expected;
  };
  // "_x" against "ax" shows that names are folded to upper case: '_' (0x5F) lies above 'A' (0x41)
  // but below 'a' (0x61), so folding to lower case would turn the 1 into -1.
  const Case cases[] = {
      {"Mitarbeiter", "MITARBEITER", 0}, {"m\xFCller.dat", "M\xDCLLER.DAT", 0}, {"\xFF", "\x9F", 0},
      {"abc", "ABCD", -1},               {"b", "A", 1},                         {"_x", "ax", 1},
      {"stra\xDF" "e", "STRASSE", 1},    {"M\xFCller", "Muller", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareNames(c.Left, c.Right), c.Expected) << c.Left << " " << c.Right;
    EXPECT_EQ(CompareNames(c.Right, c.Left), -c.Expected) << c.Right << " " << c.Left;
  }
  EXPECT_TRUE(SameNames("Y00001", "y00001"));
}

}  // namespace
}  // namespace vedrix
