// The day rule as the day table's before-post step: computed hours are
// stored with the row; a refused row is not stored and stays in edit with
// what was entered.
#include "apps/zazo/data/day_tables.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

using namespace std::chrono;

// The time of day as a fraction of a day, the form SetAsDateTime takes here: 16:30 is 990 of 1440
// minutes, so 0.6875.
double Time(int hours, int minutes) { return (hours * 60 + minutes) / 1440.0; }

// Each test moves the shown day table to a date, enters values and posts; the rule's results are
// then read through a second table component, so the checks see what was stored and not the edit
// buffer. The model and employee tables are changed before the day is entered, because the post
// computes with them.
class DayRecordTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 1});
    // A fatal failure inside a helper returns from that helper only; the wrapper makes it end
    // SetUp as well.
    ASSERT_NO_FATAL_FAILURE(StartWithUserFile());
    ASSERT_EQ(Dm().tblCurr.TableName(), "Y00001");
  }
  TZazoTable& Day() { return Dm().tblCurr; }
  void GoTo(TDate date) {
    ASSERT_TRUE(Day().Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
  }
  // The stored row of `date`, read through a component of its own.
  std::unique_ptr<vedrix::TVEDRIXTable> Stored(TDate date) {
    auto table = YearTable("Y00001");
    table->Open();
    // EXPECT and not ASSERT: the fatal macros return without a value, which a function returning a
    // pointer cannot do.
    EXPECT_TRUE(table->Locate("Datum", vedrix::TVariant::DateTime(DateNumber(date)), 0));
    return table;
  }
  // Leaves the row in edit, so a test can set further fields before it calls Post itself. Pauses
  // are in minutes.
  void EnterTimes(double begin, double end, int pause1, int pause2) {
    Day().Edit();
    Day().FieldByName("Arbeitsbeginn").SetAsDateTime(begin);
    Day().FieldByName("Arbeitsende").SetAsDateTime(end);
    Day().FieldByName("Pause1").SetAsInteger(pause1);
    Day().FieldByName("Pause2").SetAsInteger(pause2);
  }
};

TEST_F(DayRecordTest, APostedDayGetsItsHoursFromTheModel) {
  const TDate tuesday{2024y / March / 12};
  GoTo(tuesday);
  EnterTimes(Time(8, 0), Time(16, 30), 30, 0);
  Day().Post();
  auto stored = Stored(tuesday);
  // 8:00 to 16:30 is 8.5 hours, less the 30 minute pause 8.0; against the target of 8.0 the
  // balance is 0.
  EXPECT_DOUBLE_EQ(stored->FieldByName("SollArbeitszeit").AsFloat(), 8.0);
  EXPECT_DOUBLE_EQ(stored->FieldByName("IstArbeitszeit").AsFloat(), 8.0);
  EXPECT_DOUBLE_EQ(stored->FieldByName("SaldoArbeitszeit").AsFloat(), 0.0);
  EXPECT_DOUBLE_EQ(stored->FieldByName("Anrechnung").AsFloat(), 100);
  EXPECT_EQ(stored->FieldByName("Pause1").AsInteger(), 30);
  // The pause entered as 0 is stored as null.
  EXPECT_TRUE(stored->FieldByName("Pause2").IsNull());
  EXPECT_TRUE(prompt_.Asked().empty());
}

TEST_F(DayRecordTest, TheModelsFactorsCreditSaturdayAndAnEnteredTargetIsKept) {
  Dm().tblModell.Edit();
  Dm().tblModell.FieldByName("AnrSamstag").SetAsFloat(150);
  Dm().tblModell.Post();
  const TDate saturday{2024y / March / 16};
  GoTo(saturday);
  EnterTimes(Time(8, 0), Time(16, 30), 30, 0);
  // Has to come before Post, while the row is still in edit, to count as the entered target.
  Day().FieldByName("SollArbeitszeit").SetAsFloat(2.5);
  Day().Post();
  auto stored = Stored(saturday);
  // 8.0 hours worked at 150 percent give 12.0; less the entered target of 2.5 the balance is 9.5.
  EXPECT_DOUBLE_EQ(stored->FieldByName("IstArbeitszeit").AsFloat(), 12.0);
  EXPECT_DOUBLE_EQ(stored->FieldByName("SollArbeitszeit").AsFloat(), 2.5);
  EXPECT_DOUBLE_EQ(stored->FieldByName("SaldoArbeitszeit").AsFloat(), 9.5);
  EXPECT_DOUBLE_EQ(stored->FieldByName("Anrechnung").AsFloat(), 150);
}

TEST_F(DayRecordTest, AnEmptyDayOfSpecialLeaveCountsItsTargetAsMissing) {
  const TDate monday{2024y / March / 11};
  GoTo(monday);
  Day().Edit();
  Day().FieldByName("TagKategorie").SetAsString("sonderurlaub");
  Day().Post();
  auto stored = Stored(monday);
  EXPECT_DOUBLE_EQ(stored->FieldByName("SollArbeitszeit").AsFloat(), 8.0);
  EXPECT_DOUBLE_EQ(stored->FieldByName("IstArbeitszeit").AsFloat(), 0.0);
  // No hours against a target of 8.0: 0 - 8 = -8.
  EXPECT_DOUBLE_EQ(stored->FieldByName("SaldoArbeitszeit").AsFloat(), -8.0);
}

// An employee whose model is gone: neither the model table's current row
// (another model) nor the week read before lends its figures.
TEST_F(DayRecordTest, WithoutHisModelADayCountsFactor100AndTheTargetAsEntered) {
  TZazoTable& model = Dm().tblModell;
  model.Append();
  model.FieldByName("ModellName").SetAsString("Andere");
  model.FieldByName("AnrSamstag").SetAsFloat(150);
  model.Post();
  Dm().tblMA.Edit();
  // No model has this id; the day table is closed and reopened below so that the missing model is
  // noticed, which leaves ModellId at -1.
  Dm().tblMA.FieldByName("Zeitmodell").SetAsInteger(999);
  Dm().tblMA.Post();
  Day().Close();
  Dm().OpenTable(Day());
  EXPECT_EQ(defs_.User.ModellId, -1);
  // Makes the test meaningful: the current model row offers 150 for Saturday, so a borrowed factor
  // would show as 12.0 hours instead of 8.0.
  ASSERT_EQ(model.FieldByName("ModellName").AsString(), "Andere");

  const TDate saturday{2024y / March / 16};
  const TDate tuesday{2024y / March / 12};
  // Both answers are queued ahead, one for the warning of each post.
  prompt_.AnswerMessage();
  prompt_.AnswerMessage();
  GoTo(saturday);
  EnterTimes(Time(8, 0), Time(16, 30), 30, 0);
  Day().Post();
  GoTo(tuesday);
  EnterTimes(Time(8, 0), Time(16, 30), 30, 0);
  Day().FieldByName("SollArbeitszeit").SetAsFloat(6.0);
  Day().Post();

  auto stored = Stored(saturday);
  EXPECT_DOUBLE_EQ(stored->FieldByName("Anrechnung").AsFloat(), 100);
  EXPECT_DOUBLE_EQ(stored->FieldByName("IstArbeitszeit").AsFloat(), 8.0);
  // With no target entered the field stays null and all 8.0 hours go into the balance; on Tuesday
  // the entered 6.0 leaves 8 - 6 = 2.
  EXPECT_TRUE(stored->FieldByName("SollArbeitszeit").IsNull());
  EXPECT_DOUBLE_EQ(stored->FieldByName("SaldoArbeitszeit").AsFloat(), 8.0);
  stored = Stored(tuesday);
  EXPECT_DOUBLE_EQ(stored->FieldByName("SollArbeitszeit").AsFloat(), 6.0);
  EXPECT_DOUBLE_EQ(stored->FieldByName("SaldoArbeitszeit").AsFloat(), 2.0);
  // Each day is posted with a warning.
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(prompt_.Asked()[0].MessageKind, vedrix::qt::TMessageKind::mkWarning);
  EXPECT_NE(Messages()[0].find("kein Arbeitszeitmodell"), std::string::npos);
}

TEST_F(DayRecordTest, ARefusedDayIsNotStoredAndStaysInEdit) {
  struct TCase {
    double Begin;  // < 0: null
    double End;
    double AbsentBegin;  // < 0: null
    const char* Title;
  };
  // In turn: a begin without an end, an end before the begin, and an absence from 7:00 that starts
  // before work does at 8:00. A negative number can mark null because 0 is a valid time, midnight.
  const TCase cases[] = {
      {Time(8, 0), -1, -1, "Unvollst\xC3\xA4ndige Eingabe"},
      {Time(12, 0), Time(8, 0), -1, "Unrichtige Eingabe"},
      {Time(8, 0), Time(12, 0), Time(7, 0), "Unschl\xC3\xBCssige Eingabe"},
  };
  const TDate wednesday{2024y / March / 13};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // Drops the dialogs of the previous case, so the title list and Asked()[0] below belong to
    // this one.
    prompt_ = {};
    GoTo(wednesday);
    Day().Edit();
    if (c.Begin >= 0) Day().FieldByName("Arbeitsbeginn").SetAsDateTime(c.Begin);
    if (c.End >= 0) Day().FieldByName("Arbeitsende").SetAsDateTime(c.End);
    if (c.AbsentBegin >= 0) {
      Day().FieldByName("AbwesendBeginn").SetAsDateTime(c.AbsentBegin);
      Day().FieldByName("AbwesendEnde").SetAsDateTime(Time(9, 0));
    }
    prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
    // The refusal shows its dialog, answered by the line above, and then leaves Post by this
    // exception.
    EXPECT_THROW(Day().Post(), vedrix::EAbort);
    ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{c.Title}));
    EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Icon, vedrix::qt::TTaskDialogIcon::tdiError);
    // The row keeps what was entered ...
    EXPECT_EQ(Day().State(), vedrix::TDataSetState::dsEdit);
    // Every case enters a begin, so this needs no check for the null marker.
    EXPECT_DOUBLE_EQ(Day().FieldByName("Arbeitsbeginn").AsDateTime(), c.Begin);
    EXPECT_TRUE(Day().FieldByName("IstArbeitszeit").IsNull());
    // ... and nothing reached the table.
    auto stored = Stored(wednesday);
    EXPECT_TRUE(stored->FieldByName("Arbeitsbeginn").IsNull());
    EXPECT_TRUE(stored->FieldByName("IstArbeitszeit").IsNull());
    // Ends the edit and discards the entered values; otherwise the next case would begin with this
    // one's times still in the row.
    Day().Cancel();
  }
}

}  // namespace
}  // namespace zazo::testing
