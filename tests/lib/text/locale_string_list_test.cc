// Tests of the locale string list: case-insensitive order and duplicates,
// the exact search, the "*" prefix entries and the partial search, under
// locale 0 and German.
#include "engine/lib/text/locale_string_list.h"

#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/lib/text/collation.h"
#include "engine/lib/engine_base.h"

namespace vedrix {
namespace {

using ::testing::ElementsAre;

// Builds small lists with known content and compares their stored order and search positions with
// hand-worked values, first under locale 0, then under German. Adding keeps a list sorted and
// drops texts equal to a stored one, and the searches rest on that order. Find, FindUsingPartials
// and FindPartial return whether they matched and hand a position back through the index argument;
// for FindPartial that argument is also the starting point. The locale decides what counts as
// equal, so the same texts can give lists of different length.
constexpr std::int32_t kGerman = 0x0407;

// googletest builds a new fixture for each test, so engine_ exists before the test body runs and
// goes after it, although no test refers to it.
class LocaleStringListTest : public ::testing::Test {
 protected:
  TDataEngineBase engine_;
};

// The locale is set before the first Add because it decides both the place of a text and whether
// it is a duplicate. The list can end up shorter than the given texts.
TLocaleStringList ListOf(std::int32_t locale, std::initializer_list<const char*> texts) {
  TLocaleStringList list;
  list.SetLocaleID(locale);
  for (const char* text : texts) list.Add(text);
  return list;
}

TEST_F(LocaleStringListTest, AddKeepsOrderAndIgnoresCaseDuplicates) {
  TLocaleStringList list;
  EXPECT_EQ(list.LocaleID(), 0);
  EXPECT_EQ(list.Add("banana"), 0);
  // "APPLE" sorts before "banana" and takes index 0, moving "banana" to 1; "cherry" therefore
  // lands on 2.
  EXPECT_EQ(list.AddObject("APPLE", 7), 0);
  EXPECT_EQ(list.Add("cherry"), 2);
  EXPECT_EQ(list.AddObject("Apple", 99), 0);  // equal when case is ignored: not added
  EXPECT_THAT(list.Texts(), ElementsAre("APPLE", "banana", "cherry"));
  // The refused "Apple" returned the index of the stored entry and changed nothing: the first
  // spelling stays, and so does the object 7.
  EXPECT_EQ(list.Objects(0), 7);
  EXPECT_EQ(list.IndexOf("CHERRY"), 2);
  // IndexOf reports an absent text as -1, whereas Find gives the place where it would be inserted.
  EXPECT_EQ(list.IndexOf("date"), -1);
  list.Delete(1);
  EXPECT_THAT(list.Texts(), ElementsAre("APPLE", "cherry"));
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(LocaleStringListTest, SearchesWithPrefixEntries) {
  const TLocaleStringList list = ListOf(0, {"banana", "app*", "able"});
  ASSERT_THAT(list.Texts(), ElementsAre("able", "app*", "banana"));
  std::int32_t index = -1;

  // The entry "app*" stands for every text that begins with "app" when case is ignored, so "apple"
  // is found at its index.
  EXPECT_TRUE(list.FindUsingPartials("apple", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(list.FindUsingPartials("APP", index));
  EXPECT_EQ(index, 1);
  EXPECT_TRUE(list.FindUsingPartials("Banana", index));
  EXPECT_EQ(index, 2);

  // Find takes the star as an ordinary character, so "app*" is just a smaller text and "apple"
  // would go in after it.
  EXPECT_FALSE(list.Find("apple", index));
  EXPECT_EQ(index, 2);  // "*" sorts below "l"
  // "ap" is shorter than the prefix "app" and so is not covered; its insertion point lies between
  // "able" and "app*".
  EXPECT_FALSE(list.FindUsingPartials("ap", index));
  EXPECT_EQ(index, 1);
  EXPECT_FALSE(list.FindUsingPartials("zebra", index));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(list.Find("APP*", index));
  EXPECT_EQ(index, 1);
}

TEST_F(LocaleStringListTest, FindPartialComparesLeadingCharactersFromTheGivenIndex) {
  const TLocaleStringList list = ListOf(0, {"able", "banana", "bandit", "cherry"});
  std::int32_t index = 0;
  // The last argument is the number of leading characters compared. Both "banana" and "bandit"
  // begin with "ban", and index 1 is the lower of the two.
  EXPECT_TRUE(list.FindPartial("ban", index, 3));
  EXPECT_EQ(index, 1);  // the first equal entry met
  EXPECT_TRUE(list.Find("banana", index));

  index = 0;
  EXPECT_TRUE(list.FindPartial("BANDAGE", index, 4));
  EXPECT_EQ(index, 2);  // "band" of bandit
  index = 0;
  // With five characters "banda" meets "bandi" and is smaller, so nothing matches and the index is
  // the insertion point before "bandit".
  EXPECT_FALSE(list.FindPartial("bandage", index, 5));
  EXPECT_EQ(index, 2);

  // Starting past the matching entries finds nothing.
  index = 3;
  EXPECT_FALSE(list.FindPartial("ban", index, 3));
  EXPECT_EQ(index, 3);
  index = 9;
  EXPECT_FALSE(list.FindPartial("ban", index, 3));
  EXPECT_EQ(index, 9);
  // A negative start counts as 0.
  index = -4;
  EXPECT_TRUE(list.FindPartial("ban", index, 3));
  EXPECT_EQ(index, 1);
}

// Walks every word with a given prefix, as TEXTOCCURS does with "*" words.
TEST_F(LocaleStringListTest, SuccessivePartialSearchesVisitEveryPrefixedEntry) {
  const TLocaleStringList list = ListOf(0, {"red", "Green", "grey", "gr", "blue", "GREAT"});
  std::vector<std::string> found;
  std::int32_t index = 0;
  // The walk needs each search to land on the lowest match at or after index, or entries would be
  // skipped. Without the increment the same entry would be found forever. "gr" has only two
  // characters and does not match "gre".
  while (list.FindPartial("gre", index, 3)) {
    found.push_back(list.Strings(index));
    ++index;
  }
  EXPECT_THAT(found, ElementsAre("GREAT", "Green", "grey"));
}

TEST_F(LocaleStringListTest, EmptyListFindsNothing) {
  const TLocaleStringList list;
  std::int32_t index = 5;
  EXPECT_FALSE(list.Find("x", index));
  EXPECT_EQ(index, 0);
  index = 5;
  EXPECT_FALSE(list.FindUsingPartials("x", index));
  EXPECT_EQ(index, 0);
  // Unlike the two searches above, which overwrite the 5 with 0, FindPartial leaves a start beyond
  // the end as it was.
  index = 2;
  EXPECT_FALSE(list.FindPartial("x", index, 1));
  EXPECT_EQ(index, 2);
}

TEST_F(LocaleStringListTest, GermanOrderIgnoresAccentsAndCase) {
  TLocaleStringList list = ListOf(kGerman, {"Zander", "\xc4pfel", "Apfel", "Mueller", "M\xfcller",
                                            "muller", "\xe9t\xe9"});
  // Under German "Äpfel" equals "Apfel" and "Müller" equals "muller" once case and
  // accents are ignored, so only the first of each is kept.
  EXPECT_THAT(list.Texts(), ElementsAre("\xc4pfel", "\xe9t\xe9", "Mueller", "M\xfcller", "Zander"));
  std::int32_t index = -1;
  EXPECT_TRUE(list.Find("APFEL", index));
  EXPECT_EQ(index, 0);
  // "Mueller" has a plain "e" as its third letter, which sorts before "l", so it is a separate
  // entry at 2 and "Müller" follows at 3.
  EXPECT_TRUE(list.Find("MULLER", index));
  EXPECT_EQ(index, 3);
  EXPECT_TRUE(list.Find("ete", index));
  EXPECT_EQ(index, 1);

  // Under locale 0 the same texts are all distinct and order by upper-cased bytes.
  TLocaleStringList ansi = ListOf(0, {"Zander", "\xc4pfel", "Apfel", "M\xfcller", "muller"});
  // The byte 0xC4 lies above "Z" (0x5A), which puts "Äpfel" last, and "U" (0x55) lies below 0xDC,
  // which puts "muller" before "Müller".
  EXPECT_THAT(ansi.Texts(), ElementsAre("Apfel", "muller", "M\xfcller", "Zander", "\xc4pfel"));
}

TEST_F(LocaleStringListTest, SortRestoresOrderAfterALocaleChange) {
  TLocaleStringList list = ListOf(0, {"\xc4ra", "Bach", "Zoo"});
  ASSERT_THAT(list.Texts(), ElementsAre("Bach", "Zoo", "\xc4ra"));
  list.SetLocaleID(kGerman);
  EXPECT_THAT(list.Texts(), ElementsAre("Bach", "Zoo", "\xc4ra"));  // not re-sorted
  // Changing the locale only changes how texts compare. The searches expect the new order, so Sort
  // has to run before Find can be relied on.
  list.Sort();
  EXPECT_THAT(list.Texts(), ElementsAre("\xc4ra", "Bach", "Zoo"));
  std::int32_t index = -1;
  EXPECT_TRUE(list.Find("ara", index));
  EXPECT_EQ(index, 0);
}

// Random lists searched for every entry and for absent texts: Find always
// lands on the entry or the insertion point that keeps the order.
TEST_F(LocaleStringListTest, FindAgreesWithTheListOrderOnRandomLists) {
  // A fixed seed makes the drawn texts the same on each run, so a failure can be repeated.
  std::mt19937 random(1234);
  const char letters[] = "aAbBeE\xe4\xc4\xfc\xdc-z";
  for (std::int32_t locale : {std::int32_t{0}, kGerman}) {
    for (int round = 0; round < 50; ++round) {
      TLocaleStringList list;
      list.SetLocaleID(locale);
      auto random_text = [&] {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 4);
        // The size is reduced by one to leave out the terminating zero of the array, which would
        // otherwise be drawn as a letter.
        for (int i = 0; i < length; ++i) text.push_back(letters[random() % (sizeof letters - 1)]);
        return text;
      };
      for (int i = 0; i < 30; ++i) list.Add(random_text());
      for (std::int32_t i = 1; i < list.Count(); ++i) {
        // Strictly less proves both the order and the absence of duplicates. Duplicates among the
        // 30 texts are dropped, so the loop runs to Count().
        ASSERT_LT(CompareLocaleStrings(locale, list.Strings(i - 1), list.Strings(i), true), 0);
      }
      for (int probe = 0; probe < 30; ++probe) {
        const std::string text = random_text();
        std::int32_t index = -1;
        const bool found = list.Find(text, index);
        ASSERT_GE(index, 0);
        ASSERT_LE(index, list.Count());
        if (found) {
          EXPECT_EQ(CompareLocaleStrings(locale, list.Strings(index), text, true), 0);
        } else {
          // The insertion point is right when the entry before it is smaller and the entry at it
          // is larger. At either end one of these neighbours does not exist.
          if (index > 0) {
            EXPECT_LT(CompareLocaleStrings(locale, list.Strings(index - 1), text, true), 0);
          }
          if (index < list.Count()) {
            EXPECT_GT(CompareLocaleStrings(locale, list.Strings(index), text, true), 0);
          }
        }
      }
    }
  }
}

TEST_F(LocaleStringListTest, SameLocaleStringLists) {
  const std::vector<std::string> upper = {"APFEL", "BIRNE"};
  const std::vector<std::string> lower = {"apfel", "birne"};
  const std::vector<std::string> accented = {"\xc4pfel", "birne"};
  const std::vector<std::string> shorter = {"apfel"};
  EXPECT_TRUE(SameLocaleStringLists(0, nullptr, nullptr));
  EXPECT_FALSE(SameLocaleStringLists(0, &upper, nullptr));
  EXPECT_FALSE(SameLocaleStringLists(0, nullptr, &upper));
  EXPECT_TRUE(SameLocaleStringLists(0, &upper, &lower));
  EXPECT_FALSE(SameLocaleStringLists(0, &upper, &shorter));
  EXPECT_FALSE(SameLocaleStringLists(0, &upper, &accented));
  // The pair that differs under locale 0 is equal here, since German ignores the accent as well as
  // the case.
  EXPECT_TRUE(SameLocaleStringLists(kGerman, &upper, &accented));
}

}  // namespace
}  // namespace vedrix
