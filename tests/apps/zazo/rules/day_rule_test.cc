// The checks and hour computation every day row passes before it is stored.
#include "apps/zazo/rules/day_rule.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zazo {
namespace {

using namespace std::chrono_literals;

// Feeds hand-built day records to ApplyDayRecordRule, which either refuses a record with a check
// failure or returns target hours, actual hours, balance, credit factor and pauses. Most tests
// collect named cases and compare them through ExpectHours; the refusal test looks at the failure
// instead. Model hours and factors are shared constants, so an expected figure can be recalculated
// by hand: minutes worked less pauses and absence, times the factor, less the target.
TDate D(int y, unsigned m, unsigned d) {
  return TDate{std::chrono::year{y}, std::chrono::month{m}, std::chrono::day{d}};
}

// Dates of one week in March 2024.
const TDate kMonday = D(2024, 3, 4);
const TDate kTuesday = D(2024, 3, 5);
const TDate kFriday = D(2024, 3, 8);
const TDate kSaturday = D(2024, 3, 9);
const TDate kSunday = D(2024, 3, 10);

// Model: 8 hours Monday to Thursday, 6.5 on Friday, 4 on Saturday, none on
// Sunday; every credit factor distinct so that the one used shows.
const TModelDayHours kModelHours = {8, 8, 8, 8, 6.5, 4, 0};
// The factors are percentages: 4 hours at 150 count as 6. Where no factor applies, the expected
// value is 100.
const TCreditFactors kFactors{.AnrSamstag = 150,
                              .AnrSonntag = 200,
                              .AnrFeiertag = 250,
                              .AnrSondertag = 175,
                              .AnrUrlaub = 120};

// Date and weekday number (1 Monday to 7 Sunday) are passed separately so that a test can make
// them disagree. The rule takes the model target from the date but the weekend factor from WTNr.
TDayRecord Day(TDate date, int weekday) {
  TDayRecord r;
  r.Datum = date;
  r.WTNr = weekday;
  return r;
}

// Leaves SollArbeitszeit null, so the rule fills it from the model unless the test sets it.
TDayRecord Worked(TDate date, int weekday, TTimeOfDay begin, TTimeOfDay end) {
  TDayRecord r = Day(date, weekday);
  r.Arbeitsbeginn = begin;
  r.Arbeitsende = end;
  return r;
}

// The expected values are written by position: target, actual, balance, factor, first pause,
// second pause. An empty brace or nullopt means the value must be null, which differs from 0.
struct TCase {
  std::string name;
  TDayRecord record;
  TDayHours expected;
};

void ExpectHours(const TDayRecord& record, const TDayHours& expected) {
  const TDayRuleResult result = ApplyDayRecordRule(record, kModelHours, kFactors);
  // The std::get in the message is evaluated only when the assertion fails, that is when the
  // variant does hold a failure. On failure the function returns here, so the std::get for the
  // hours below cannot throw.
  ASSERT_TRUE(std::holds_alternative<TDayHours>(result))
      << "refused: " << std::get<TDayCheckFailure>(result).Title;
  const TDayHours& got = std::get<TDayHours>(result);
  // Two nulls are equal, a null and a 0 are not, and two numbers may differ by less than 1e-9.
  const auto same = [](const std::optional<double>& a, const std::optional<double>& b) {
    return a.has_value() == b.has_value() && (!a || std::fabs(*a - *b) < 1e-9);
  };
  EXPECT_TRUE(same(got.SollArbeitszeit, expected.SollArbeitszeit))
      << "Soll " << got.SollArbeitszeit.value_or(NAN);
  EXPECT_TRUE(same(got.IstArbeitszeit, expected.IstArbeitszeit))
      << "Ist " << got.IstArbeitszeit.value_or(NAN);
  EXPECT_NEAR(got.SaldoArbeitszeit, expected.SaldoArbeitszeit, 1e-9);
  // EXPECT_NEAR takes -0.0 for 0.0, so the sign is checked separately. A balance of zero must not
  // carry a minus sign.
  EXPECT_FALSE(std::signbit(got.SaldoArbeitszeit) && got.SaldoArbeitszeit == 0) << "-0 balance";
  EXPECT_DOUBLE_EQ(got.Anrechnung, expected.Anrechnung);
  EXPECT_EQ(got.Pause1, expected.Pause1);
  EXPECT_EQ(got.Pause2, expected.Pause2);
}

// An ASSERT failing inside ExpectHours leaves only that function, so the remaining cases still
// run. The trace adds the case name to the failure output.
void RunCases(const std::vector<TCase>& cases) {
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectHours(c.record, c.expected);
  }
}

TEST(DayRecordRuleTest, DaysWithTimes) {
  std::vector<TCase> cases;
  {
    // 8:00 to 16:30 is 510 minutes, less 30 of pause 480, or 8 hours. push_back copies the record,
    // so the changes made to r afterwards do not touch cases already stored.
    TDayRecord r = Worked(kTuesday, 2, 8h, 16h + 30min);
    r.Pause1 = 30;
    r.Pause2 = 0;
    r.SollArbeitszeit = 8;
    cases.push_back({"ordinary Tuesday", r, {8.0, 8.0, 0.0, 100, 30, std::nullopt}});
    r.Datum = kSaturday;
    r.WTNr = 6;
    // The same 8 hours now count 8 * 1.5 = 12, and against a target of 4 the balance is 8.
    r.SollArbeitszeit.reset();  // Saturday's model hours: 4
    cases.push_back({"Saturday at 150 %", r, {4.0, 12.0, 8.0, 150, 30, std::nullopt}});
  }
  {
    // Four hours at work less one away leave 3, and 3 - 8 = -5. A null AbwesendArbeitszeit behaves
    // like false; with true the hour is not deducted and the balance is -4.
    TDayRecord r = Worked(kMonday, 1, 8h, 12h);
    r.AbwesendBeginn = 9h;
    r.AbwesendEnde = 10h;
    cases.push_back({"absence not working time", r, {8.0, 3.0, -5.0, 100, {}, {}}});
    r.AbwesendArbeitszeit = false;
    cases.push_back({"absence explicitly not working time", r, {8.0, 3.0, -5.0, 100, {}, {}}});
    r.AbwesendArbeitszeit = true;
    cases.push_back({"absence counted as working time", r, {8.0, 4.0, -4.0, 100, {}, {}}});
  }
  {
    // Equal times are still a day with times: actual hours are 0, not null, and the whole target
    // is owed.
    TDayRecord r = Worked(kMonday, 1, 8h, 8h);
    r.SollArbeitszeit = 8;
    cases.push_back({"begin equal to end", r, {8.0, 0.0, -8.0, 100, {}, {}}});
  }
  {
    // 60 minutes less 30 and 30 is exactly 0. Only a pause longer than the work is refused.
    TDayRecord r = Worked(kMonday, 1, 8h, 9h);
    r.Pause1 = 30;
    r.Pause2 = 30;
    r.SollArbeitszeit = 0;
    cases.push_back({"pauses as long as the work", r, {0.0, 0.0, 0.0, 100, 30, 30}});
  }
  {
    // 7 / 60 = 0.1167, rounded to 0.12.
    TDayRecord r = Worked(kMonday, 1, 8h, 8h + 7min);
    r.SollArbeitszeit = 0;
    cases.push_back({"7 minutes round to 0.12", r, {0.0, 0.12, 0.12, 100, {}, {}}});
    // Counting the seconds would give 7:59 minutes, or 0.13.
    r.Arbeitsende = 8h + 7min + 59s;  // seconds are ignored
    cases.push_back({"seconds ignored", r, {0.0, 0.12, 0.12, 100, {}, {}}});
    r.Pause1 = 7;
    cases.push_back({"a pause of all 7 minutes", r, {0.0, 0.0, 0.0, 100, 7, {}}});
  }
  {
    TDayRecord r = Worked(kMonday, 1, 8h, 16h);
    // 8 - 7.7777 = 0.2223 becomes 0.22, while the target itself is returned unrounded.
    r.SollArbeitszeit = 7.7777;
    cases.push_back({"balance rounded to 2 decimals", r, {7.7777, 8.0, 0.22, 100, {}, {}}});
    r.SollArbeitszeit = 8;
    // This holds for days with times; on days without times an entered 0 stays 0.
    r.Pause1 = 0;
    r.Pause2 = 0;
    cases.push_back({"zero pauses become null", r, {8.0, 8.0, 0.0, 100, {}, {}}});
  }
  RunCases(cases);
}

// The order shown by the cases is weekend, then holiday or special day, then leave. A later match
// replaces the factor and does not multiply it: a holiday on a Sunday gives 250, not 200 * 250 /
// 100 = 500.
TEST(DayRecordRuleTest, CreditFactorChainLaterRuleWins) {
  const auto worked = [](TDate date, int weekday, const char* art, const char* kategorie) {
    TDayRecord r = Worked(date, weekday, 8h, 12h);  // 4 hours
    r.TagArt = art;
    r.TagKategorie = kategorie;
    // With a target of 0 the balance equals the credited hours, so both expected figures come from
    // one formula.
    r.SollArbeitszeit = 0;
    return r;
  };
  const struct {
    const char* name;
    TDayRecord record;
    double factor;
  } cases[] = {
      {"weekday", worked(kMonday, 1, "", ""), 100},
      {"Saturday", worked(kSaturday, 6, "", ""), 150},
      {"Sunday", worked(kSunday, 7, "", ""), 200},
      {"holiday on a Sunday", worked(kSunday, 7, "Feiertag", ""), 250},
      {"special day on a Saturday", worked(kSaturday, 6, "Sondertag", ""), 175},
      {"leave on a holiday", worked(kMonday, 1, "Feiertag", "Tarifurlaub"), 120},
      {"leave on a Saturday", worked(kSaturday, 6, "", "Tarifurlaub"), 120},
      // compared exactly here: other spellings do not count
      {"lower-case holiday", worked(kMonday, 1, "feiertag", ""), 100},
      {"lower-case leave", worked(kSaturday, 6, "", "tarifurlaub"), 150},
      {"holiday with trailing blank", worked(kMonday, 1, "Feiertag ", ""), 100},
      {"sick on a Sunday", worked(kSunday, 7, "", "Krank"), 200},
      // the weekday number of the row decides, not the date
      {"WTNr 6 on a Monday date", worked(kMonday, 6, "", ""), 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For leave at 120 this is 4.0 * 120 / 100 = 4.8, for both actual hours and balance.
    ExpectHours(c.record, {0.0, 4.0 * c.factor / 100, 4.0 * c.factor / 100, c.factor, {}, {}});
  }
}

// Three outcomes without times: special leave owes the model hours, leave, sickness, holidays and
// special days set target and actual to 0, and other days leave both null. Upper and lower case do
// not matter here, unlike in the credit factor. The factor stays 100 even for leave or on a
// Sunday.
TEST(DayRecordRuleTest, DaysWithoutTimes) {
  std::vector<TCase> cases;
  const auto empty = [](TDate date, int weekday, const char* art, const char* kategorie) {
    TDayRecord r = Day(date, weekday);
    r.TagArt = art;
    r.TagKategorie = kategorie;
    r.Pause1 = 0;  // pauses stay as entered on a day without times
    r.Pause2 = 15;
    return r;
  };
  cases.push_back({"special leave, any case",
                   empty(kMonday, 1, "", "sonderurlaub"),
                   {8.0, 0.0, -8.0, 100, 0, 15}});
  // Friday's model hours are 6.5, so the balance is 0 - 6.5.
  cases.push_back({"special leave on Friday",
                   empty(kFriday, 5, "", "SONDERURLAUB"),
                   {6.5, 0.0, -6.5, 100, 0, 15}});
  // Sunday's model target is 0, so this also guards against a balance of -0.
  cases.push_back({"special leave on a day without model hours",
                   empty(kSunday, 7, "", "Sonderurlaub"),
                   {0.0, 0.0, 0.0, 100, 0, 15}});
  // Only the first entry spells out std::pair; the list's element type is deduced from it, and the
  // bare braces convert to that type.
  for (const auto& [art, kategorie] : {std::pair{"", "Tarifurlaub"},
                                       {"", "tarifURLAUB"},
                                       {"Feiertag", ""},
                                       {"feiertag", ""},
                                       {"Sondertag", ""},
                                       {"SONDERTAG", "Krank"},
                                       {"", "krank"},
                                       {"Feiertag", "Sonderurlaub"}}) {
    // Converted to std::string because kategorie is a char pointer, and comparing it directly with
    // a literal would compare addresses.
    if (std::string(kategorie) == "Sonderurlaub") {
      // special leave is tested first, also on a holiday
      cases.push_back({"special leave on a holiday",
                       empty(kMonday, 1, art, kategorie),
                       {8.0, 0.0, -8.0, 100, 0, 15}});
    } else {
      cases.push_back({std::string("no target: ") + art + "/" + kategorie,
                       empty(kMonday, 1, art, kategorie),
                       {0.0, 0.0, 0.0, 100, 0, 15}});
    }
  }
  // Target and actual are null, yet the balance is 0 and not null.
  cases.push_back({"ordinary empty day",
                   empty(kMonday, 1, "", ""),
                   {std::nullopt, std::nullopt, 0.0, 100, 0, 15}});
  // The category is compared as a whole: "Krankheit" begins with "Krank" but is not taken for
  // sickness.
  cases.push_back({"other category",
                   empty(kMonday, 1, "", "Krankheit"),
                   {std::nullopt, std::nullopt, 0.0, 100, 0, 15}});
  {
    TDayRecord r = empty(kMonday, 1, "", "");
    // A target entered on a day without times or a known category is dropped, not kept.
    r.SollArbeitszeit = 5;
    cases.push_back({"entered target on an ordinary empty day",
                     r,
                     {std::nullopt, std::nullopt, 0.0, 100, 0, 15}});
  }
  RunCases(cases);
}

TEST(DayRecordRuleTest, TargetComesFromTheModelOnlyWhenNull) {
  std::vector<TCase> cases;
  // 8:00 to 14:30 is 6.5 hours, exactly the Friday model entry.
  TDayRecord r = Worked(kFriday, 5, 8h, 14h + 30min);
  cases.push_back({"Friday model hours", r, {6.5, 6.5, 0.0, 100, {}, {}}});
  r.SollArbeitszeit = 5;
  cases.push_back({"entered target kept", r, {5.0, 6.5, 1.5, 100, {}, {}}});
  // Zero counts as an entered value. Were it taken for missing, the model's 6.5 would apply and
  // the balance would be 0.
  r.SollArbeitszeit = 0;
  cases.push_back({"entered zero target kept", r, {0.0, 6.5, 6.5, 100, {}, {}}});
  // the weekday of the date picks the model entry, whatever WTNr says
  TDayRecord sunday = Worked(kSunday, 1, 8h, 12h);
  // The target is Sunday's 0, while the factor stays 100 because WTNr says Monday; WTNr 7 would
  // have given 200.
  cases.push_back({"Sunday by date", sunday, {0.0, 4.0, 4.0, 100, {}, {}}});
  // a row without a valid date gets no model target; it reads as 0
  TDayRecord undated = Worked(TDate{}, 1, 8h, 12h);
  // The target stays null in the result and only the balance reads it as 0: 4 - 0 = 4.
  cases.push_back({"no date", undated, {std::nullopt, 4.0, 4.0, 100, {}, {}}});
  TDayRecord special = Day(TDate{}, 1);
  special.TagKategorie = "Sonderurlaub";
  cases.push_back({"special leave without date", special, {std::nullopt, 0.0, 0.0, 100, {}, {}}});
  RunCases(cases);
}

// The checks run in the order BeginAndEnd, Order, Absence, Pause, and the first that fails is
// reported. The cases with two mistakes pin that order.
TEST(DayRecordRuleTest, ChecksRefuseInOrderWithTheirTexts) {
  // An accepted record gives nullopt; its hours are not looked at here.
  const auto refusal = [](const TDayRecord& r) -> std::optional<TDayCheckFailure> {
    const TDayRuleResult result = ApplyDayRecordRule(r, kModelHours, kFactors);
    if (const auto* failure = std::get_if<TDayCheckFailure>(&result)) return *failure;
    return std::nullopt;
  };
  // Takes the record by value, so shared records such as work stay unchanged between cases.
  const auto with_absence = [](TDayRecord r, std::optional<TTimeOfDay> away,
                               std::optional<TTimeOfDay> back) {
    r.AbwesendBeginn = away;
    r.AbwesendEnde = back;
    return r;
  };
  const auto paused = [](TDayRecord r, std::optional<std::int32_t> first, std::optional<std::int32_t> second) {
    r.Pause1 = first;
    r.Pause2 = second;
    return r;
  };
  TDayRecord only_begin = Day(kMonday, 1);
  only_begin.Arbeitsbeginn = 8h;
  TDayRecord only_end = Day(kMonday, 1);
  only_end.Arbeitsende = 16h;
  const TDayRecord work = Worked(kMonday, 1, 8h, 16h);
  const TDayRecord no_work = Day(kMonday, 1);

  // A null in refused means the record must pass. A missing absence time reads as 00:00, so 9:00
  // without an end counts as ending before it begins. The order check looks at seconds, although
  // the hours ignore them. For the pause limit, 480 minutes of work less a 300 minute absence
  // leave 180: a pause of 180 passes and 181 is refused.
  const struct {
    const char* name;
    TDayRecord record;
    std::optional<TDayCheck> refused;
  } cases[] = {
      {"only begin", only_begin, TDayCheck::BeginAndEnd},
      {"only end", only_end, TDayCheck::BeginAndEnd},
      {"only begin, absence wrong too", with_absence(only_begin, 7h, 9h), TDayCheck::BeginAndEnd},
      {"end before begin", Worked(kMonday, 1, 16h, 8h), TDayCheck::Order},
      {"end a second before begin", Worked(kMonday, 1, 8h + 1s, 8h), TDayCheck::Order},
      {"end before begin, absence wrong too", with_absence(Worked(kMonday, 1, 16h, 8h), 7h, 9h),
       TDayCheck::Order},
      {"begin equal to end", Worked(kMonday, 1, 8h, 8h), std::nullopt},
      {"absence inside", with_absence(work, 9h, 10h), std::nullopt},
      {"absence the whole day", with_absence(work, 8h, 16h), std::nullopt},
      {"absence starts before work", with_absence(work, 7h, 9h), TDayCheck::Absence},
      {"absence ends after work", with_absence(work, 15h, 17h), TDayCheck::Absence},
      {"absence starts after work", with_absence(work, 16h + 1min, 16h + 1min), TDayCheck::Absence},
      {"absence ends before it begins", with_absence(work, 10h, 9h), TDayCheck::Absence},
      {"absence begin only", with_absence(work, 9h, std::nullopt), TDayCheck::Absence},
      {"absence end only: begin reads 00:00", with_absence(work, std::nullopt, 9h),
       TDayCheck::Absence},
      {"absence without work", with_absence(no_work, 9h, 10h), TDayCheck::Absence},
      {"absence at 00:00 without work", with_absence(no_work, 0h, std::nullopt), std::nullopt},
      {"pause longer than the work", paused(Worked(kMonday, 1, 2h, 8h), 600, std::nullopt), TDayCheck::Pause},
      {"two pauses a minute too long", paused(Worked(kMonday, 1, 8h, 9h), 30, 31), TDayCheck::Pause},
      {"pause on a day begun and ended at once", paused(Worked(kMonday, 1, 8h, 8h), 1, std::nullopt),
       TDayCheck::Pause},
      {"pause and absence longer than the work", paused(with_absence(work, 9h, 14h), 181, std::nullopt),
       TDayCheck::Pause},
      {"pause and absence as long as the work", paused(with_absence(work, 9h, 14h), 180, std::nullopt),
       std::nullopt},
      {"pause beside an absence that is working time",
       [&] {
         // An absence that is working time does not shorten the limit, so a pause of 300 is
         // measured against the full 480 minutes and passes.
         TDayRecord r = paused(with_absence(work, 9h, 14h), 300, std::nullopt);
         r.AbwesendArbeitszeit = true;
         return r;
       }(),
       std::nullopt},
      {"pause longer, the times wrong too", paused(Worked(kMonday, 1, 16h, 8h), 600, std::nullopt),
       TDayCheck::Order},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<TDayCheckFailure> failure = refusal(c.record);
    // Comes before *c.refused is read, which needs a value. Failing here ends the whole test,
    // including the text checks below, not just this case.
    ASSERT_EQ(failure.has_value(), c.refused.has_value());
    if (failure) {
      EXPECT_EQ(failure->Check, *c.refused);
    }
  }

  // Dereferencing without a check is valid because this record and the three below also appear in
  // the table above, where a record wrongly accepted would have ended the test.
  const TDayCheckFailure incomplete = *refusal(only_begin);
  EXPECT_EQ(incomplete.Title, "Unvollst\xC3\xA4ndige Eingabe");
  EXPECT_EQ(incomplete.Instruction,
            "Geben Sie g\xC3\xBCltige Werte f\xC3\xBCr Arbeitsbeginn und Ende ein.");
  // The literal is split after \xBC because a hex escape takes in as many hex digits as follow,
  // and the c of "ck" is one.
  EXPECT_EQ(incomplete.Content,
            "Oder setzen Sie die Eingabe zur\xC3\xBC"
            "ck.");

  const TDayCheckFailure order = *refusal(Worked(kMonday, 1, 16h, 8h));
  EXPECT_EQ(order.Title, "Unrichtige Eingabe");
  EXPECT_EQ(order.Instruction, "Die Zazo f\xC3\xBCr Arbeitsende liegt vor dem Arbeitsbeginn.");
  EXPECT_EQ(order.Content,
            "\xC3\x84ndern oder die Eingabe zur\xC3\xBC"
            "cksetzen.");

  // The models page's words for the same mistake.
  const TDayCheckFailure pause = *refusal(paused(Worked(kMonday, 1, 2h, 8h), 600, std::nullopt));
  // Title and content equal those of the order failure; only the instruction and the Check value
  // tell the two apart.
  EXPECT_EQ(pause.Title, "Unrichtige Eingabe");
  EXPECT_EQ(pause.Instruction, "Pause l\xC3\xA4nger als Arbeitszeit!");
  EXPECT_EQ(pause.Content,
            "\xC3\x84ndern oder die Eingabe zur\xC3\xBC"
            "cksetzen.");

  const TDayCheckFailure absence = *refusal(with_absence(work, 7h, 9h));
  EXPECT_EQ(absence.Title, "Unschl\xC3\xBCssige Eingabe");
  EXPECT_EQ(absence.Instruction,
            "Die Angaben zur Abwesenheit sind unschl\xC3\xBCssig. Geben Sie g\xC3\xBCltige Werte "
            "f\xC3\xBCr Abwesendbeginn und Ende ein.");
  EXPECT_EQ(absence.Content,
            "Oder setzen Sie die Eingabe zur\xC3\xBC"
            "ck.");
}

TEST(DayRecordRuleTest, AbsenceEndOnlyCountsFromMidnight) {
  // The absence begin reads as 00:00; with work from 00:00 the check passes
  // and the absence covers the minutes from midnight.
  TDayRecord r = Worked(kMonday, 1, 0h, 10h);
  // 600 minutes less the 120 from midnight to 2:00 make 480, or 8 hours. With work starting at
  // 8:00 an absence end alone is refused, because the implied 00:00 lies before the work.
  r.AbwesendEnde = 2h;
  r.SollArbeitszeit = 8;
  ExpectHours(r, {8.0, 8.0, 0.0, 100, {}, {}});
}

}  // namespace
}  // namespace zazo
