// One whole session of the program without a screen, through its own
// start-up, data module and handlers: a data root of an old structure is
// updated at connect, an employee logs in and enters a week (a standard
// day, leave, special leave, sickness, work on a holiday, on a Saturday and
// on a Sunday, absences counted and not counted as work), the day rule
// refuses its three kinds of wrong input, and after every post and on every
// step of scrolling the five balances equal figures worked out here from
// the entered times.
#include <cctype>
#include <functional>
#include <cmath>
#include <map>
#include <set>

#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/login.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;

double Time(int hours, int minutes) { return (hours * 60 + minutes) / 1440.0; }
double Round2(double v) { return std::round(v * 100.0) / 100.0; }

// What the test knows about one entered day.
struct TEntered {
  double Saldo = 0;
  bool Leave = false;  // Urlaubstag set
  bool Sick = false;   // a category containing "krank"
};

// The times of a working day as typed.
struct TTimes {
  int BeginH, BeginM, EndH, EndM;
  int Pause1 = 0, Pause2 = 0;
  int AbsentFromH = -1, AbsentFromM = 0, AbsentToH = -1, AbsentToM = 0;
  bool AbsenceIsWork = false;

  int Minutes() const { return (EndH * 60 + EndM) - (BeginH * 60 + BeginM); }
  int AbsentMinutes() const {
    if (AbsentFromH < 0 || AbsenceIsWork) return 0;
    return (AbsentToH * 60 + AbsentToM) - (AbsentFromH * 60 + AbsentFromM);
  }
};

class SessionTest : public ZazoDataTest {
 protected:
  TZazoTable& Day() { return Dm().tblCurr; }
  const std::string& DayTable() { return Dm().tblCurr.TableName(); }

  void GoTo(TDate date) { ASSERT_TRUE(Day().Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0)); }
  TDate Current() { return DateOfNumber(Day().FieldByName("Datum").AsDateTime()); }

  // The stored row of `date`, read through a table component of its own.
  std::unique_ptr<vedrix::TVEDRIXTable> Stored(TDate date) {
    auto table = YearTable(DayTable());
    table->Open();
    EXPECT_TRUE(table->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    return table;
  }

  // The model's target hours for the weekday of `date`.
  static double TargetOf(TDate date) {
    const weekday wd{sys_days{date}};
    return wd == Saturday || wd == Sunday ? 0.0 : kBuiltModelDayHours;
  }

  void TypeTimes(const TTimes& t) {
    Day().FieldByName("Arbeitsbeginn").SetAsDateTime(Time(t.BeginH, t.BeginM));
    Day().FieldByName("Arbeitsende").SetAsDateTime(Time(t.EndH, t.EndM));
    Day().FieldByName("Pause1").SetAsInteger(t.Pause1);
    Day().FieldByName("Pause2").SetAsInteger(t.Pause2);
    if (t.AbsentFromH >= 0) {
      Day().FieldByName("AbwesendBeginn").SetAsDateTime(Time(t.AbsentFromH, t.AbsentFromM));
      Day().FieldByName("AbwesendEnde").SetAsDateTime(Time(t.AbsentToH, t.AbsentToM));
      Day().FieldByName("AbwesendArbeitszeit").SetAsBoolean(t.AbsenceIsWork);
    }
  }

  // Enters a working day credited at `factor` percent and records its
  // expected balance; checks the stored hours.
  void WorkDay(TDate date, const TTimes& t, double factor) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned>(date.day())));
    GoTo(date);
    Day().Edit();
    TypeTimes(t);
    Day().Post();
    const double actual = Round2((t.Minutes() - t.Pause1 - t.Pause2 - t.AbsentMinutes()) / 60.0 * factor / 100.0);
    const double target = TargetOf(date);
    entered_[date] = {Round2(actual - target), false, false};
    auto stored = Stored(date);
    EXPECT_DOUBLE_EQ(stored->FieldByName("IstArbeitszeit").AsFloat(), actual);
    EXPECT_DOUBLE_EQ(stored->FieldByName("SollArbeitszeit").AsFloat(), target);
    EXPECT_DOUBLE_EQ(stored->FieldByName("Anrechnung").AsFloat(), factor);
    EXPECT_EQ(stored->FieldByName("Pause2").IsNull(), t.Pause2 == 0);
    ExpectBalances();
  }

  // Enters a day without times in `category`; `missing` is whether its
  // target counts as missing time (special leave).
  void CategoryDay(TDate date, const char* category, bool leave, bool missing) {
    SCOPED_TRACE(category);
    GoTo(date);
    Day().Edit();
    Day().FieldByName("TagKategorie").SetAsString(category);
    if (leave) Day().FieldByName("Urlaubstag").SetAsInteger(1);
    Day().Post();
    std::string upper = category;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    entered_[date] = {missing ? -TargetOf(date) : 0.0, leave, upper.find("KRANK") != std::string::npos};
    auto stored = Stored(date);
    EXPECT_DOUBLE_EQ(stored->FieldByName("SollArbeitszeit").AsFloat(), missing ? TargetOf(date) : 0.0);
    EXPECT_DOUBLE_EQ(stored->FieldByName("IstArbeitszeit").AsFloat(), 0.0);
    ExpectBalances();
  }

  // The five balances of the current day against the figures from the
  // entered days: its ISO week is the Monday-to-Sunday week it lies in.
  void ExpectBalances() {
    const TDate shown = Current();
    SCOPED_TRACE(::testing::Message() << "shown " << static_cast<unsigned>(shown.month()) << "/"
                                    << static_cast<unsigned>(shown.day()));
    const auto monday = [](TDate d) { return sys_days{d} - (weekday{sys_days{d}} - Monday); };
    double week = 0, month = 0, year = 0;
    int leave = 0, sick = 0;
    for (const auto& [date, entry] : entered_) {
      if (monday(date) == monday(shown)) week += entry.Saldo;
      if (date.month() == shown.month()) month += entry.Saldo;
      year += entry.Saldo;
      leave += entry.Leave ? 1 : 0;
      sick += entry.Sick ? 1 : 0;
    }
    int working_days = 0;
    for (sys_days d = sys_days{shown.year() / shown.month() / 1}; TDate{d}.month() == shown.month(); d += days{1}) {
      const weekday wd{d};
      if (wd != Saturday && wd != Sunday && !holidays_.contains(TDate{d})) ++working_days;
    }
    Tdm& dm = Dm();
    EXPECT_EQ(dm.qryWoche.FieldByName("KW").AsInteger(), Day().FieldByName("KW").AsInteger());
    EXPECT_NEAR(dm.qryWoche.FieldByName("SaldoWoche").AsFloat(), Round2(week), 1e-9);
    EXPECT_EQ(dm.qryMonat.FieldByName("Monat").AsInteger(), static_cast<int>(static_cast<unsigned>(shown.month())));
    EXPECT_NEAR(dm.qryMonat.FieldByName("SaldoMonat").AsFloat(), Round2(month), 1e-9);
    EXPECT_NEAR(dm.qryJahr.FieldByName("SaldoJahr").AsFloat(), Round2(year), 1e-9);
    EXPECT_EQ(dm.qryJahr.FieldByName("SaldoUrlaub").AsInteger(), leave);
    EXPECT_EQ(dm.qryKrank.FieldByName("SaldoKrank").AsInteger(), sick);
    EXPECT_EQ(dm.qryArbeitstage.FieldByName("Arbeitstage").AsInteger(), working_days);
  }

  // Types `t` into the row of `date` and expects the rule to refuse it
  // with `title`: the row stays in edit with the typed times, nothing is
  // stored, and the edit is then given up.
  void ExpectRefused(TDate date, const std::function<void()>& type, const std::string& title) {
    SCOPED_TRACE(title);
    GoTo(date);
    Day().Edit();
    type();
    const double typed_end = Day().FieldByName("Arbeitsende").AsDateTime();
    const std::size_t asked = prompt_.Asked().size();
    prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
    EXPECT_THROW(Day().Post(), vedrix::EAbort);
    ASSERT_EQ(prompt_.Asked().size(), asked + 1);
    EXPECT_EQ(prompt_.Asked().back().TaskDialog.Title.toStdString(), title);
    EXPECT_EQ(prompt_.Asked().back().TaskDialog.Icon, vedrix::qt::TTaskDialogIcon::tdiError);
    EXPECT_EQ(Day().State(), vedrix::TDataSetState::dsEdit);
    EXPECT_DOUBLE_EQ(Day().FieldByName("Arbeitsende").AsDateTime(), typed_end);
    EXPECT_TRUE(Day().FieldByName("IstArbeitszeit").IsNull());
    auto stored = Stored(date);
    for (const char* field : {"Arbeitsbeginn", "Arbeitsende", "AbwesendBeginn", "IstArbeitszeit"}) {
      EXPECT_TRUE(stored->FieldByName(field).IsNull()) << field;
    }
    Day().Cancel();
    EXPECT_EQ(Day().State(), vedrix::TDataSetState::dsBrowse);
  }

  std::map<TDate, TEntered> entered_;
  // The holidays of the months the session shows (federal state 0).
  std::set<TDate> holidays_{TDate{2024y / March / 29}, TDate{2024y / April / 1}};
};

TEST_F(SessionTest, AWeekEnteredAfterTheUpdateKeepsEveryBalanceRight) {
  // ---- start-up on a data root of the old structure: the update runs.
  Build({.Employees = 3, .DBVersion = 0});
  dm_ = std::make_unique<Tdm>(defs_, prompt_, clock_);  // with its own update
  prompt_.AnswerTaskDialog(TDBUpdate::kStartButton);
  prompt_.AnswerMessage();
  std::vector<std::string> names;
  ASSERT_EQ(StartOnRoot(&names), TStartResult::Running);
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
  EXPECT_EQ(names, (std::vector<std::string>{"Mitarbeiter 1", "Mitarbeiter 2", "Mitarbeiter 3"}));
  for (const char* table : {"db", "mitarbeiter", "modell", "Y0", "Y00001", "Y00002", "Y00003"}) {
    EXPECT_TRUE(Exists(YearFolder() + "Backup/" + table + DataExtension())) << table;
    EXPECT_TRUE(Exists(YearFolder() + "Backup/" + table + IndexExtension())) << table;
  }
  EXPECT_EQ(Dm().tblDB.FieldByName("DBVersion").AsInteger(), 1);
  EXPECT_NE(Dm().tblMA.FindField("LastName"), nullptr);
  EXPECT_NE(Dm().tblModell.FindField("LastName"), nullptr);
  EXPECT_NE(Dm().tblDB.FindField("LastName"), nullptr);

  // ---- the administrator's preparations: a password for employee 2 and
  // the model's credit factors.
  ASSERT_TRUE(Dm().tblMA.Locate("LoginName", vedrix::TVariant("ma2"), 0));
  Dm().tblMA.Edit();
  Dm().tblMA.FieldByName("LoginPasswort").SetAsString("geheim");
  Dm().tblMA.Post();
  Dm().tblModell.Edit();
  Dm().tblModell.FieldByName("AnrSamstag").SetAsFloat(150);
  Dm().tblModell.FieldByName("AnrFeiertag").SetAsFloat(200);
  Dm().tblModell.Post();

  // ---- log in: a wrong password and a login name in other letter case
  // are refused; then employee 2 is in with his own day table.
  const std::size_t before_login = prompt_.Asked().size();
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_EQ(LoginEmployee(Dm(), "ma2", "falsch"), TLoginResult::Failed);
  EXPECT_EQ(LoginEmployee(Dm(), "MA2", "geheim"), TLoginResult::Failed);
  ASSERT_EQ(prompt_.Asked().size(), before_login + 2);
  EXPECT_EQ(prompt_.Asked().back().TaskDialog.Title.toStdString(), "Login fehlgeschlagen");
  EXPECT_EQ(prompt_.Asked().back().TaskDialog.Instruction.toStdString(), "Benutzername oder Passwort falsch!");
  ASSERT_EQ(LoginEmployee(Dm(), "ma2", "geheim"), TLoginResult::LoggedIn);
  EXPECT_EQ(DayTable(), "Y00002");
  EXPECT_FALSE(defs_.User.UserIsAdmin);
  EXPECT_EQ(defs_.User.ModellId, 1);
  EXPECT_NE(Day().FindField("LastName"), nullptr);
  GoTo(TDate{2024y / March / 25});
  ExpectBalances();

  // ---- the rule's three refusals, on the Monday of the week.
  const TDate monday{2024y / March / 25};
  ExpectRefused(
      monday, [&] { Day().FieldByName("Arbeitsende").SetAsDateTime(Time(16, 0)); }, "Unvollständige Eingabe");
  ExpectRefused(monday, [&] { TypeTimes({.BeginH = 12, .BeginM = 0, .EndH = 8, .EndM = 0}); }, "Unrichtige Eingabe");
  ExpectRefused(
      monday,
      [&] {
        TypeTimes({.BeginH = 8, .BeginM = 0, .EndH = 16, .EndM = 0, .AbsentFromH = 7, .AbsentToH = 9});
      },
      "Unschlüssige Eingabe");
  ExpectBalances();

  // ---- the week of 25 to 31 March 2024, with Good Friday.
  ASSERT_TRUE(Dm().tblModell.Locate("ModellID", vedrix::TVariant(1), 0));
  const auto model_time = [&](const char* field) {
    const long minutes = std::lround(Dm().tblModell.FieldByName(field).AsDateTime() * 1440.0);
    return std::pair<int, int>{static_cast<int>(minutes / 60), static_cast<int>(minutes % 60)};
  };
  const auto [begin_h, begin_m] = model_time("MoBegin");
  const auto [end_h, end_m] = model_time("MoEnd");
  const int model_pause = Dm().tblModell.FieldByName("MoPause1").AsInteger();
  // The model's standard day, as the time page fills it in.
  WorkDay(monday, {.BeginH = begin_h, .BeginM = begin_m, .EndH = end_h, .EndM = end_m, .Pause1 = model_pause}, 100);
  CategoryDay(TDate{2024y / March / 26}, "Tarifurlaub", true, false);
  CategoryDay(TDate{2024y / March / 27}, "Sonderurlaub", false, true);
  CategoryDay(TDate{2024y / March / 28}, "Krank", false, false);
  GoTo(TDate{2024y / March / 29});
  EXPECT_EQ(Day().FieldByName("TagArt").AsString(), "Feiertag");
  WorkDay(TDate{2024y / March / 29}, {.BeginH = 10, .BeginM = 0, .EndH = 12, .EndM = 0}, 200);
  WorkDay(TDate{2024y / March / 30}, {.BeginH = 9, .BeginM = 0, .EndH = 13, .EndM = 0}, 150);
  // An absence not counted as work on the Sunday (Easter Sunday: its
  // holiday factor overrides the Sunday's), one counted as work on the
  // Friday before, and an overtime day in April.
  GoTo(TDate{2024y / March / 31});
  EXPECT_EQ(Day().FieldByName("TagArt").AsString(), "Feiertag");
  WorkDay(TDate{2024y / March / 31},
          {.BeginH = 10, .BeginM = 0, .EndH = 15, .EndM = 0, .Pause1 = 15, .AbsentFromH = 11, .AbsentFromM = 0,
           .AbsentToH = 12, .AbsentToM = 30},
          200);
  WorkDay(TDate{2024y / March / 22},
          {.BeginH = 7, .BeginM = 30, .EndH = 17, .EndM = 0, .Pause1 = 45, .AbsentFromH = 12, .AbsentToH = 13,
           .AbsenceIsWork = true},
          100);
  WorkDay(TDate{2024y / April / 2}, {.BeginH = 7, .BeginM = 0, .EndH = 17, .EndM = 0, .Pause1 = 60}, 100);

  // The figures worked out by hand, so that the ledger itself is checked.
  GoTo(TDate{2024y / March / 28});
  EXPECT_NEAR(Dm().qryWoche.FieldByName("SaldoWoche").AsFloat(), 0 + 0 - 8 + 0 - 4 + 6 + 6.5, 1e-9);
  EXPECT_NEAR(Dm().qryMonat.FieldByName("SaldoMonat").AsFloat(), 0.5 + 0.75, 1e-9);
  EXPECT_NEAR(Dm().qryJahr.FieldByName("SaldoJahr").AsFloat(), 1.25 + 1.0, 1e-9);
  EXPECT_EQ(Dm().qryArbeitstage.FieldByName("Arbeitstage").AsInteger(), 20);

  // ---- scrolling day by day, forwards over the month's end and back.
  GoTo(TDate{2024y / March / 18});
  TDate expected = TDate{2024y / March / 18};
  while (expected != TDate{2024y / April / 8}) {
    Day().Next();
    expected = TDate{sys_days{expected} + days{1}};
    ASSERT_TRUE(Current() == expected);
    ExpectBalances();
  }
  while (expected != TDate{2024y / March / 20}) {
    Day().Prior();
    expected = TDate{sys_days{expected} - days{1}};
    ASSERT_TRUE(Current() == expected);
    ExpectBalances();
  }

  // ---- shut-down keeps what was entered.
  ShutdownProgram(Dm());
  EXPECT_FALSE(Dm().tblCurr.Active());
  Dm().DBDatabase.Open();
  auto stored = YearTable("Y00002");
  stored->Open();
  double year = 0;
  for (stored->First(); !stored->Eof(); stored->Next()) year += stored->FieldByName("SaldoArbeitszeit").AsFloat();
  EXPECT_NEAR(year, 2.25, 1e-9);
}

}  // namespace
}  // namespace zazo::testing
