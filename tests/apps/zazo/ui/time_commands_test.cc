// The time page's commands without a window: a table of commands, each on
// a day in a given state, with what is stored and where the day table
// stands afterwards. The fixture's model works Monday to Friday 8 hours.
#include "apps/zazo/ui/time_commands.h"

#include <optional>

#include "apps/zazo/data/other_session.h"
#include "apps/zazo/ui/day_navigation.h"
#include "pages_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;
using ui::TTimeCommands;

constexpr double kNull = -1;
constexpr double kAny = -2;

TDate March(unsigned day) { return TDate{year{2024} / std::chrono::March / day}; }

struct TCommandCase {
  const char* what;
  TDate day;                 // the day the command runs on
  const char* before;        // its TagKategorie before ("": none)
  void (TTimeCommands::*command)();
  int confirm;               // the answer to its question; 0: it asks none
  const char* input;         // the answer to its input (nullptr: none, "": cancelled)
  // Stored afterwards on `day`:
  const char* kategorie;
  std::optional<int> urlaubstag;
  const char* tag_art;
  double soll;                  // kNull: null; kAny: not checked
  std::optional<double> saldo;  // nullopt: not checked
  TDate at;                  // the day the table stands on afterwards
};

class TimeCommandsTest : public ZazoPagesTest {
 protected:
  void SetUp() override {
    ZazoPagesTest::SetUp();
    StartYear({.Employees = 1, .BLand = 1});
  }
  void GoTo(TDate date) {
    ASSERT_TRUE(Dm().tblCurr.Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
  }
};

TEST_F(TimeCommandsTest, EachCommandOnEachKindOfDay) {
  using T = TTimeCommands;
  const TDate first{year{2024} / January / 1};
  const TCommandCase cases[] = {
      {"Standardeingabe, working day", March(5), "", &T::Standardeingabe, 0, nullptr, "", {}, "", 8.0, 0.0, March(5)},
      {"Standardeingabe, free day of the model", March(16), "", &T::Standardeingabe, 0, nullptr, "", {}, "", kNull,
       0.0, March(16)},
      {"Tarifurlaub", March(6), "", &T::Tarifurlaub, 0, nullptr, "Tarifurlaub", 1, "", 0.0, 0.0, March(6)},
      {"Sonderurlaub", March(7), "", &T::Sonderurlaub, 0, nullptr, "Sonderurlaub", {}, "", 8.0, -8.0, March(7)},
      {"Krankentag", March(8), "", &T::Krankentag, 0, nullptr, "Krank", {}, "", kAny, {}, March(8)},
      {"Feiertag", March(11), "", &T::Feiertag, 0, "Betriebsfeier", "", {}, "Feiertag", kAny, {}, March(11)},
      {"Feiertag cancelled", March(12), "", &T::Feiertag, 0, "", "", {}, "", kNull, 0.0, March(12)},
      {"Sondertag", March(13), "", &T::Sondertag, 0, "Inventur", "", {}, "Sondertag", kAny, {}, March(13)},
      {"Rücksetzen, Yes", March(14), "Krank", &T::Ruecksetzen, vedrix::qt::mrYes, nullptr, "", {}, "", kAny, 0.0,
       March(14)},
      {"Rücksetzen, No", March(15), "Krank", &T::Ruecksetzen, vedrix::qt::mrNo, nullptr, "Krank", {}, "", kAny, {},
       March(15)},
      {"Abwesenheit rücksetzen", March(18), "", &T::AbwesenheitRuecksetzen, vedrix::qt::mrYes, nullptr, "", {}, "",
       kAny, 0.0, March(18)},
      {"Eingabe wie Vortag after a day without target", March(19), "", &T::EingabeWieVortag, 0, nullptr, "", {}, "",
       kAny, 0.0, March(19)},
      {"Eingabe wie Vortag on the first day", first, "", &T::EingabeWieVortag, 0, nullptr, "", {}, "Feiertag", kAny,
       {}, first},
      {"Heute", March(1), "", &T::Heute, 0, nullptr, "", {}, "", kAny, {}, March(15)},
      {"Woche vor", March(20), "", &T::WocheVor, 0, nullptr, "", {}, "", kAny, {}, March(28)},
      {"Woche zurück", March(20), "", &T::WocheZurueck, 0, nullptr, "", {}, "", kAny, {}, March(14)},
  };
  TTimeCommands commands(Dm());
  TZazoTable& day = Dm().tblCurr;
  for (const TCommandCase& c : cases) {
    SCOPED_TRACE(c.what);
    GoTo(c.day);
    if (*c.before != '\0') {
      day.Edit();
      day.FieldByName("TagKategorie").SetAsString(c.before);
      day.Post();
    }
    if (c.confirm != 0) prompt_.AnswerConfirm(c.confirm);
    if (c.input != nullptr) {
      if (*c.input == '\0') {
        prompt_.CancelInput();
      } else {
        prompt_.AnswerInput(QString::fromUtf8(c.input));
      }
    }
    (commands.*c.command)();
    EXPECT_EQ(prompt_.PendingAnswers(), 0u);
    EXPECT_EQ(day.State(), vedrix::TDataSetState::dsBrowse);
    EXPECT_EQ(ui::CurrentDay(Dm()), c.at);
    auto t = YearTable(day.TableName());
    t->Open();
    ASSERT_TRUE(t->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(c.day)), 0));
    EXPECT_EQ(t->FieldByName("TagKategorie").AsString(), c.kategorie);
    EXPECT_EQ(t->FieldByName("TagArt").AsString(), c.tag_art);
    const vedrix::TField& leave = t->FieldByName("Urlaubstag");
    EXPECT_EQ(leave.IsNull() ? std::optional<int>() : std::optional<int>(leave.AsInteger()), c.urlaubstag);
    const vedrix::TField& soll = t->FieldByName("SollArbeitszeit");
    if (c.soll == kNull) {
      EXPECT_TRUE(soll.IsNull());
    }
    if (c.soll >= 0) {
      EXPECT_FALSE(soll.IsNull());
      EXPECT_DOUBLE_EQ(soll.AsFloat(), c.soll);
    }
    if (c.saldo) {
      EXPECT_DOUBLE_EQ(t->FieldByName("SaldoArbeitszeit").AsFloat(), *c.saldo);
    }
  }
  EXPECT_EQ(commands.Vortag().SollArbeit, 0.0);
  EXPECT_EQ(defs_.User.Tagname, "Inventur");
}

// Another program gave the shown day a category after this one showed it
// without one: a command the page offers only for a day without category
// (here Tarifurlaub and Standardeingabe) meets the changed row, says that it
// is read anew, and leaves the other program's category alone. Any other
// change since the day was shown ends the command the same way (it was
// decided on the day as shown); run again on the day as now shown, it goes
// through.
TEST_F(TimeCommandsTest, ACategoryAnotherProgramEnteredMeanwhileIsNotOverwritten) {
  TOtherSession other(temp_.Path(), YearFolder());
  std::unique_ptr<vedrix::TVEDRIXTable> days = other.Table(Dm().tblCurr.TableName());
  const auto other_sets = [&days](TDate date, const char* field, const char* value) {
    ASSERT_TRUE(days->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    days->Edit();
    days->FieldByName(field).SetAsString(value);
    days->Post();
  };
  TTimeCommands commands(Dm());
  using T = TTimeCommands;
  for (auto command : {&T::Tarifurlaub, &T::Standardeingabe}) {
    const TDate date = command == &T::Tarifurlaub ? March(6) : March(7);
    GoTo(date);
    other_sets(date, "TagKategorie", "Krank");
    prompt_.AnswerMessage();
    (commands.*command)();
    EXPECT_EQ(Dm().tblCurr.State(), vedrix::TDataSetState::dsBrowse);
    EXPECT_EQ(Dm().tblCurr.FieldByName("TagKategorie").AsString(), "Krank");
    auto t = YearTable(Dm().tblCurr.TableName());
    t->Open();
    ASSERT_TRUE(t->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    EXPECT_EQ(t->FieldByName("TagKategorie").AsString(), "Krank");
    EXPECT_TRUE(t->FieldByName("Urlaubstag").IsNull());
    EXPECT_TRUE(t->FieldByName("Arbeitsbeginn").IsNull());
  }
  GoTo(March(8));
  other_sets(March(8), "TagName", "Betriebsausflug");
  prompt_.AnswerMessage();
  commands.Tarifurlaub();
  auto t = YearTable(Dm().tblCurr.TableName());
  t->Open();
  ASSERT_TRUE(t->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(March(8))), 0));
  EXPECT_TRUE(t->FieldByName("TagKategorie").IsNull());
  EXPECT_EQ(Dm().tblCurr.FieldByName("TagName").AsString(), "Betriebsausflug");
  commands.Tarifurlaub();
  t->Refresh();
  ASSERT_TRUE(t->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(March(8))), 0));
  EXPECT_EQ(t->FieldByName("TagKategorie").AsString(), "Tarifurlaub");
  EXPECT_EQ(t->FieldByName("TagName").AsString(), "Betriebsausflug");
  EXPECT_EQ(prompt_.PendingAnswers(), 0u);
}

}  // namespace
}  // namespace zazo::testing
