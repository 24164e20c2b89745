// The locale list (order, lookups by name and ID, character maps), the
// locale-ID helpers, default format settings and the switching of the
// process's format settings.

#include "engine/lib/text/locales.h"

#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "engine/lib/engine_base.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "platform/format_settings.h"

namespace vedrix {
namespace {

// Fills a locale list before each test and checks its order and lookups against the KnownLocales
// table, then checks the ID arithmetic and the format settings derived from a locale. The engine
// is declared before the list because the list is constructed with its address, and
// PopulateLocales runs only once both exist. The last two tests change format settings shared by
// the whole process, so they take a copy first and compare with it or put it back. The other tests
// work on the fixture's own list or on local values.
class LocalesTest : public ::testing::Test {
 protected:
  LocalesTest() { list_.PopulateLocales(); }
  TDataEngineBase engine_;
  TLocaleList list_{&engine_};
};

TEST_F(LocalesTest, ListStartsWithAnsiStandardThenNamesInOrder) {
  // The extra entry is "ANSI Standard", which the list adds in front and the table does not
  // contain.
  ASSERT_EQ(list_.Count(), KnownLocales().size() + 1);
  EXPECT_EQ(list_[0].ID(), 0);
  EXPECT_EQ(list_[0].Name(), "ANSI Standard");
  EXPECT_EQ(list_[0].ShortName(), "ANSI");
  EXPECT_EQ(list_[0].DataEngine(), &engine_);
  // Starting with 0 in the set makes a table entry with the ID of "ANSI Standard" count as a
  // duplicate.
  std::set<std::int32_t> ids{0};
  // The comparison starts with entries 1 and 2, because entry 0 is first by rule and not by name.
  for (std::size_t i = 2; i < list_.Count(); ++i) {
    EXPECT_LT(list_[i - 1].Name(), list_[i].Name()) << i;
  }
  for (std::size_t i = 1; i < list_.Count(); ++i) {
    EXPECT_TRUE(ids.insert(list_[i].ID()).second) << "duplicate ID " << list_[i].ID();
    EXPECT_FALSE(list_[i].ShortName().empty());
  }
  EXPECT_EQ(list_.ConvertIDToLocaleConstant(0x0407), "German (Germany)");
  EXPECT_EQ(list_.ConvertIDToLocaleConstant(0x10407), "German (German Phone Book)");
  EXPECT_EQ(list_.ConvertIDToLocaleConstant(0x0409), "English (United States)");

  // The phone-book order is entered right after German (Germany); sorting by
  // name then places it before (" " sorts below "y").
  const auto known = KnownLocales();
  for (std::size_t i = 0; i + 1 < known.size(); ++i) {
    if (known[i].ID == 0x0407) {
      EXPECT_EQ(known[i + 1].ID, 0x10407);
    }
  }
  std::size_t phone_book = 0, germany = 0;
  for (std::size_t i = 0; i < list_.Count(); ++i) {
    if (list_[i].ID() == 0x10407) phone_book = i;
    if (list_[i].ID() == 0x0407) germany = i;
  }
  // The two must be direct neighbours. Had neither ID been found, both positions would still be 0
  // and this would fail.
  EXPECT_EQ(phone_book + 1, germany);
}

TEST_F(LocalesTest, PopulatingAgainReplacesTheList) {
  const std::size_t count = list_.Count();
  list_.PopulateLocales();
  // The count would double if the second call added to the entries instead of replacing them.
  EXPECT_EQ(list_.Count(), count);
  list_.ClearLocales();
  EXPECT_EQ(list_.Count(), 0u);
  // After clearing, even ID 0 has no name, since "ANSI Standard" is an ordinary entry of the list.
  EXPECT_EQ(list_.ConvertIDToLocaleConstant(0), "");
  EXPECT_EQ(&list_.GetLocaleCharMap(0x0407), &GetCollationCharMap(0));  // no entry: the identity map
}

TEST_F(LocalesTest, LookupsByNameAndID) {
  // An ID of 0 is ambiguous: both "ANSI Standard" and an unknown name give it. Callers that must
  // tell them apart need IsValidLocaleConstant.
  EXPECT_EQ(list_.ConvertLocaleConstantToID("ansi standard"), 0);
  EXPECT_TRUE(list_.IsValidLocaleConstant("ansi standard"));
  EXPECT_EQ(list_.ConvertLocaleConstantToID("Klingon (Qo'noS)"), 0);
  EXPECT_FALSE(list_.IsValidLocaleConstant("Klingon (Qo'noS)"));
  EXPECT_EQ(list_.ConvertLocaleConstantToID("GERMAN (GERMAN PHONE BOOK)"), 0x10407);
  // The upper-case \xC5 among lower-case letters shows that ignoring case reaches accented letters
  // too.
  EXPECT_EQ(list_.ConvertLocaleConstantToID("norwegian, bokm\xC5l (norway)"), 0x0414);
  EXPECT_EQ(list_.ConvertIDToLocaleConstant(0x0419), "");

  EXPECT_TRUE(list_.IsValidLocale(0));
  EXPECT_TRUE(list_.IsValidLocale(0x0407));
  EXPECT_TRUE(list_.IsValidLocale(0x10407));
  EXPECT_FALSE(list_.IsValidLocale(0x0419));  // Russian: not a Windows-1252 locale
  // The low word is German, but the whole ID has to be in the list, and here the high word is 2.
  EXPECT_FALSE(list_.IsValidLocale(0x20407));

  // The vector starts with an unrelated pair to show that GetLocaleNames replaces the content
  // rather than appending to it.
  std::vector<std::pair<std::string, std::int32_t>> names{{"stale", 1}};
  list_.GetLocaleNames(names);
  ASSERT_EQ(names.size(), list_.Count());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(names[i].first, list_[i].Name());
    EXPECT_EQ(names[i].second, list_[i].ID());
  }
}

TEST_F(LocalesTest, CharacterMapsByID) {
  const TLocaleCharMap& ansi = list_.GetLocaleCharMap(0);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(ansi[i], i);
  EXPECT_EQ(&list_.GetLocaleCharMap(0x0419), &ansi);  // unknown IDs get the first entry's map
  // Comparing addresses shows that the list hands out the shared collation map and not a copy; the
  // next check compares contents.
  EXPECT_EQ(&list_.GetLocaleCharMap(0x0407), &GetCollationCharMap(0x0407));
  EXPECT_NE(list_.GetLocaleCharMap(0x0407), ansi);
}

TEST_F(LocalesTest, LocaleIDHelpers) {
  // The second argument goes into the high word: 1 * 0x10000 + 0x0407 = 0x10407.
  EXPECT_EQ(MakeLongValue(0x0407, 1), 0x10407);
  EXPECT_EQ(MakeLanguageID(7, 1), 0x0407);
  // The sublanguage sits above the ten bits of the primary language: 3 * 0x400 + 10 = 0x0C0A. The
  // two functions below split such an ID again.
  EXPECT_EQ(MakeLanguageID(10, 3), 0x0C0A);
  EXPECT_EQ(PrimaryLanguageID(0x0C07), 7);
  EXPECT_EQ(SubLanguageID(0x0C07), 3);
  EXPECT_TRUE(IsInstalledLocale(0x0C07));
  // Locale 0 is not an installed locale, yet CheckLocaleSupported accepts it, so the two functions
  // are not interchangeable.
  EXPECT_FALSE(IsInstalledLocale(0));
  EXPECT_THROW(CheckLocaleSupported(0x0419, "kunden"), EVEDRIXEngineError);
  EXPECT_NO_THROW(CheckLocaleSupported(0));
  // EXPECT_THROW proves only the type, so the call is repeated to read the error code and table
  // name. If it did not throw, the check above would already have failed.
  try {
    CheckLocaleSupported(0x0419, "kunden");
  } catch (const EVEDRIXEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), VEDRIX_CANNOTLOADLDDRV);
    EXPECT_EQ(e.ErrorTableName(), "kunden");
  }
}

TEST_F(LocalesTest, DefaultSettingsOfLocaleZeroAreFixed) {
  TLocaleSettings s;
  GetDefaultLocaleSettings(0, s);
  EXPECT_EQ(s.CurrencyString, "");
  EXPECT_EQ(s.CurrencyFormat, 0);
  EXPECT_EQ(s.NegCurrFormat, 0);
  EXPECT_EQ(s.ThousandSeparator, ',');
  EXPECT_EQ(s.DecimalSeparator, '.');
  EXPECT_EQ(s.CurrencyDecimals, 2);
  EXPECT_EQ(s.DateSeparator, '-');
  EXPECT_EQ(s.ShortDateFormat, "yyyy-mm-dd");
  EXPECT_EQ(s.LongDateFormat, "dddd, mmmm dd, yyyy");
  EXPECT_EQ(s.TimeSeparator, ':');
  EXPECT_EQ(s.TimeAMString, "AM");
  EXPECT_EQ(s.TimePMString, "PM");
  EXPECT_EQ(s.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(s.LongTimeFormat, "hh:mm:ss");
  // The name arrays start with January and Sunday, so index 11 is December and day index 6 is
  // Saturday.
  EXPECT_EQ(s.ShortMonthNames[0], "Jan");
  EXPECT_EQ(s.LongMonthNames[11], "December");
  EXPECT_EQ(s.ShortDayNames[0], "Sun");
  EXPECT_EQ(s.LongDayNames[6], "Saturday");
}

TEST_F(LocalesTest, DefaultSettingsComeFromTheLocale) {
  TLocaleSettings de;
  GetDefaultLocaleSettings(0x0407, de);
  EXPECT_EQ(de.CurrencyString, "\x80");  // euro sign
  EXPECT_EQ(de.CurrencyFormat, 3);        // "1 €"
  EXPECT_EQ(de.NegCurrFormat, 8);         // "-1 €"
  EXPECT_EQ(de.DecimalSeparator, ',');
  EXPECT_EQ(de.ThousandSeparator, '.');
  EXPECT_EQ(de.DateSeparator, '.');
  // The month letters stay upper-case as the locale writes them, while locale 0 uses lower-case
  // "mm".
  EXPECT_EQ(de.ShortDateFormat, "dd.MM.yyyy");
  EXPECT_EQ(de.ShortTimeFormat, "hh:mm");
  EXPECT_EQ(de.LongTimeFormat, "hh:mm:ss");
  EXPECT_EQ(de.LongMonthNames[2], "M\xE4rz");
  EXPECT_EQ(de.LongDayNames[0], "Sonntag");

  TLocaleSettings us;
  GetDefaultLocaleSettings(0x0409, us);
  EXPECT_EQ(us.CurrencyString, "$");
  EXPECT_EQ(us.CurrencyFormat, 0);
  EXPECT_EQ(us.DecimalSeparator, '.');
  EXPECT_EQ(us.ShortDateFormat, "M/d/yyyy");
  // The place of the AM or PM text is written as "AMPM" in the format; the 24-hour formats of
  // German have no such part.
  EXPECT_EQ(us.ShortTimeFormat, "h:mm AMPM");
  EXPECT_EQ(us.LongTimeFormat, "h:mm:ss AMPM");
  EXPECT_EQ(us.LongMonthNames[0], "January");

  TLocaleSettings fr;
  GetDefaultLocaleSettings(0x040C, fr);
  EXPECT_EQ(fr.ThousandSeparator, '\xA0');  // narrow no-break space held as no-break space
  // The literal is split because "c" and "e" are hexadecimal digits and would otherwise be read as
  // part of the \xE9 escape.
  EXPECT_EQ(fr.LongMonthNames[11], "d\xE9" "cembre");

  // Every locale of the table gives complete settings.
  for (const TLocaleInfo& info : KnownLocales()) {
    // A new object for each locale keeps a field that one locale leaves unset from passing with
    // the previous locale's value.
    TLocaleSettings s;
    GetDefaultLocaleSettings(info.ID, s);
    EXPECT_FALSE(s.ShortDateFormat.empty()) << info.Name;
    EXPECT_FALSE(s.LongTimeFormat.empty()) << info.Name;
    EXPECT_NE(s.DecimalSeparator, '\0') << info.Name;
    for (const std::string& name : s.LongMonthNames) EXPECT_FALSE(name.empty()) << info.Name;
    for (const std::string& name : s.ShortDayNames) EXPECT_FALSE(name.empty()) << info.Name;
  }
  TLocaleSettings bad;
  EXPECT_THROW(GetDefaultLocaleSettings(0x0419, bad), EVEDRIXEngineError);
}

TEST_F(LocalesTest, SwitchedSettingsAreRestoredAlsoAfterAnException) {
  // This has to be a copy, because the settings behind the pointer are what the switch changes.
  const TFormatSettings before = *GetFormatSettings();
  std::recursive_mutex section;
  char inside = 0;
  RunWithLocaleSettings(section, 0x0409, [&] { inside = CurrentDecimalSeparator(); });
  EXPECT_EQ(inside, '.');
  EXPECT_EQ(CurrentDecimalSeparator(), before.DecimalSeparator);

  EXPECT_THROW(RunWithLocaleSettings(section, 0, [&] {
                 inside = CurrentDecimalSeparator();
                 // A second thread is needed because a recursive mutex can be locked again by the
                 // thread that holds it. It is joined before the throw, since destroying a
                 // joinable std::thread ends the program.
                 std::thread other([&] { EXPECT_FALSE(section.try_lock()); });  // held while working
                 other.join();
                 throw std::runtime_error("work failed");
               }),
               std::runtime_error);
  EXPECT_EQ(inside, '.');
  const TFormatSettings after = *GetFormatSettings();
  EXPECT_EQ(after.DecimalSeparator, before.DecimalSeparator);
  EXPECT_EQ(after.ShortDateFormat, before.ShortDateFormat);
  EXPECT_EQ(after.LongMonthNames, before.LongMonthNames);
  // The lock is free again.
  std::thread other([&] {
    EXPECT_TRUE(section.try_lock());
    // The thread that took the lock must also release it, so this happens before the thread ends.
    section.unlock();
  });
  other.join();
}

TEST_F(LocalesTest, SettingsCopyBothWays) {
  const TFormatSettings before = *GetFormatSettings();
  TLocaleSettings de;
  GetDefaultLocaleSettings(0x0407, de);
  SetLocaleSettings(de);
  TLocaleSettings read;
  GetLocaleSettings(read);
  EXPECT_EQ(read, de);
  // The century window for two-digit years is not among the locale settings, so writing those must
  // leave it alone.
  EXPECT_EQ(GetFormatSettings()->TwoDigitYearCenturyWindow, before.TwoDigitYearCenturyWindow);
  // Puts the process back as it was for the tests that follow. The EXPECT checks above do not end
  // the test, so a failed one still reaches this line.
  SetFormatSettings(before);
}

}  // namespace
}  // namespace vedrix
