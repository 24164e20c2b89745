// Working-time models: a new model's defaults, the checks and sums before
// storing, the guard against deleting a model in use, the duplicate name,
// and the current employee's model in the settings record.
#include "apps/zazo/data/models.h"
#include "zazo_data_fixture.h"

namespace zazo::testing {
namespace {

// Clock time as a fraction of a day, the unit the model's time fields take: Time(16, 30) is 990 /
// 1440 = 0.6875.
double Time(int hours, int minutes) { return (hours * 60 + minutes) / 1440.0; }

// Every test here starts with two employees who share the one model "Vollzeit", ModellID 1; the
// record counts below rely on that single row.
class ModelsTest : public ZazoDataTest {
 protected:
  void SetUp() override {
    ZazoDataTest::SetUp();
    Build({.Employees = 2});
    ASSERT_EQ(StartOnRoot(), TStartResult::Running);
  }
  TZazoTable& Model() { return Dm().tblModell; }
  // Leaves the new row in insert state, so the caller has to end it with Post or Cancel.
  void NewModel(const std::string& name) {
    Model().Append();
    Model().FieldByName("ModellName").SetAsString(name);
  }
  // Needs the row in insert or edit state. Begin and end are day fractions, the pauses whole
  // minutes.
  void SetDay(const std::string& prefix, double begin, double end, int pause1, int pause2) {
    Model().FieldByName(prefix + "Begin").SetAsDateTime(begin);
    Model().FieldByName(prefix + "End").SetAsDateTime(end);
    Model().FieldByName(prefix + "Pause1").SetAsInteger(pause1);
    Model().FieldByName(prefix + "Pause2").SetAsInteger(pause2);
  }
};

TEST_F(ModelsTest, ANewModelStoredUnchangedSumsToZero) {
  NewModel("Leer");
  for (const char* name : {"AnrUrlaub", "AnrSamstag", "AnrSonntag", "AnrFeiertag", "AnrSondertag"}) {
    EXPECT_EQ(Model().FieldByName(name).AsFloat(), 100) << name;
  }
  EXPECT_EQ(Model().FieldByName("WocheTage").AsInteger(), 5);
  // The defaults arrive with Append, but the sums are formed only when the row is stored, so the
  // field is still null here.
  EXPECT_TRUE(Model().FieldByName("MoSumme").IsNull());
  Model().Post();
  for (std::string_view p : DayPrefixes) {
    const std::string prefix(p);
    EXPECT_EQ(Model().FieldByName(prefix + "Begin").AsDateTime(), 0) << prefix;
    EXPECT_EQ(Model().FieldByName(prefix + "Pause1").AsInteger(), 0) << prefix;
    // Checked apart from the value so that the zero below is known to be a stored sum and not an
    // empty field read as a number.
    EXPECT_FALSE(Model().FieldByName(prefix + "Summe").IsNull()) << prefix;
    EXPECT_EQ(Model().FieldByName(prefix + "Summe").AsFloat(), 0) << prefix;
  }
  EXPECT_EQ(Model().FieldByName("WochenSumme").AsFloat(), 0);
  EXPECT_EQ(Model().FieldByName("MoBegin").DisplayFormat(), "hh:nn");
}

TEST_F(ModelsTest, DaySumsAndTheWeeklySum) {
  NewModel("Teilzeit");
  SetDay("Mo", Time(8, 0), Time(16, 30), 30, 15);   // 8.5 h - 45 min = 7.75
  SetDay("Di", Time(7, 10), Time(12, 0), 0, 0);     // 4h50 = 4.833.. -> 4.83
  SetDay("Mi", Time(9, 0), Time(9, 0), 0, 0);       // equal begin and end pass
  SetDay("Sa", Time(8, 0), Time(8, 20), 0, 0);      // 0.333.. -> 0.33
  Model().Post();
  EXPECT_DOUBLE_EQ(Model().FieldByName("MoSumme").AsFloat(), 7.75);
  EXPECT_DOUBLE_EQ(Model().FieldByName("DiSumme").AsFloat(), 4.83);
  EXPECT_DOUBLE_EQ(Model().FieldByName("MiSumme").AsFloat(), 0);
  EXPECT_DOUBLE_EQ(Model().FieldByName("SaSumme").AsFloat(), 0.33);
  // The week adds the rounded day sums: 7.75 + 4.83 + 0 + 0.33 = 12.91. Adding the exact hours
  // first would give 12.9167 and round to 12.92.
  EXPECT_DOUBLE_EQ(Model().FieldByName("WochenSumme").AsFloat(), 12.91);
}

TEST_F(ModelsTest, RefusedTimesLeaveTheRowInEdit) {
  struct TCase {
    const char* Prefix;
    double Begin, End;
    int Pause1;
    std::vector<std::string> Messages;
  };
  // Begin and end lie 60 minutes apart in each case, so a pause of 61 is the smallest that is too
  // long. The second case breaks both rules and fixes the order of the messages: pause first, then
  // begin and end.
  const TCase cases[] = {
      {"Mo", Time(8, 0), Time(7, 0), 0, {"Arbeitszeit: Beginn gleich oder nach Ende! Tag: Mo"}},
      {"Mo", Time(8, 0), Time(7, 0), 61,
       {"Pause länger als Arbeitszeit! Tag: Mo", "Arbeitszeit: Beginn gleich oder nach Ende! Tag: Mo"}},
      {"Fr", Time(8, 0), Time(9, 0), 61, {"Pause länger als Arbeitszeit! Tag: Fr"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Messages.back());
    NewModel("Falsch");
    SetDay(c.Prefix, c.Begin, c.End, c.Pause1, 0);
    // One answer per expected message has to be queued before Post, because the messages appear
    // while it runs.
    for (std::size_t i = 0; i < c.Messages.size(); ++i) prompt_.AnswerMessage();
    EXPECT_THROW(Model().Post(), vedrix::EAbort);
    EXPECT_EQ(Messages(), c.Messages);
    EXPECT_EQ(Model().State(), vedrix::TDataSetState::dsInsert);
    EXPECT_EQ(Model().FieldByName(std::string(c.Prefix) + "Pause1").AsInteger(), c.Pause1);
    // Drops the refused row, so the next case appends a fresh one and the count after the loop
    // stays at 1.
    Model().Cancel();
    // A new prompt forgets the messages already shown; otherwise Messages() would also list those
    // of earlier cases.
    prompt_ = {};
  }
  EXPECT_EQ(Model().RecordCount(), 1);
}

TEST_F(ModelsTest, OnlyOneOfBeginAndEndAsksForBoth) {
  NewModel("Halb");
  Model().FieldByName("DoBegin").Clear();
  Model().FieldByName("DoEnd").SetAsDateTime(Time(12, 0));
  // This refusal is a task dialog with title, instruction and content, unlike the plain messages
  // for wrong times, so it needs the other kind of answer.
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_THROW(Model().Post(), vedrix::EAbort);
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"Unvollst\xC3\xA4ndige Eingabe"}));
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Instruction.toStdString(),
            "Geben Sie gültige Werte für Arbeitsbeginn und Ende ein am: Do");
  EXPECT_EQ(prompt_.Asked()[0].TaskDialog.Content.toStdString(), "Oder leeren Sie die entsprechenden Felder.");
  EXPECT_EQ(Model().State(), vedrix::TDataSetState::dsInsert);
}

TEST_F(ModelsTest, AModelInUseCannotBeDeleted) {
  NewModel("Zweites");
  Model().Post();
  // Read while the table still stands on the new row; the Locate below moves to model 1.
  const int second = Model().FieldByName("ModellID").AsInteger();
  // Model 1 is the one both employees use, so the guard must refuse it.
  ASSERT_TRUE(Model().Locate("ModellID", vedrix::TVariant(1), 0));
  prompt_.AnswerTaskDialog(vedrix::qt::mrOk);
  EXPECT_THROW(Model().Delete(), vedrix::EAbort);
  ASSERT_EQ(TaskDialogTitles(), (std::vector<std::string>{"L\xC3\xB6schen nicht m\xC3\xB6glich"}));
  EXPECT_EQ(Model().RecordCount(), 2);

  // Once no employee uses it any more it goes.
  for (Dm().tblMA.First(); !Dm().tblMA.Eof(); Dm().tblMA.Next()) {
    // Both employees have to be moved to the second model, since one remaining user would be
    // enough to keep model 1 from being deleted.
    Dm().tblMA.Edit();
    Dm().tblMA.FieldByName("Zeitmodell").SetAsInteger(second);
    Dm().tblMA.Post();
  }
  ASSERT_TRUE(Model().Locate("ModellID", vedrix::TVariant(1), 0));
  Model().Delete();
  EXPECT_EQ(Model().RecordCount(), 1);
  // Still only the dialog of the first attempt: the permitted delete asked nothing.
  EXPECT_EQ(prompt_.Asked().size(), 1u);
}

TEST_F(ModelsTest, ADuplicateModelNameIsExplained) {
  // Differs from the existing "Vollzeit" only in case, so the uniqueness of the name ignores case.
  NewModel("vollzeit");
  prompt_.AnswerMessage();
  EXPECT_THROW(Model().Post(), vedrix::EAbort);
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Ein Datensatz mit der selben Modell-Bezeichnung existiert bereits! Bitte ändern Sie die "
                            "Modell-Bezeichnung, damit sie eindeutig (nur einmal vorkommend) ist."}));
  EXPECT_EQ(Model().State(), vedrix::TDataSetState::dsInsert);
}

TEST_F(ModelsTest, TheEmployeesModelReachesTheSettingsRecord) {
  // Works from the row tblMA stands on: its Zeitmodell selects the model that is copied into
  // defs_.User.
  ModellzeitRead(Dm());
  EXPECT_EQ(defs_.User.ModellId, 1);
  EXPECT_EQ(defs_.User.ModellName, "Vollzeit");
  EXPECT_EQ(defs_.User.ModellWTage, 5);
  EXPECT_DOUBLE_EQ(defs_.User.Wochenzeit, 40);
  // Times of day are held in milliseconds since midnight here, not as day fractions: 8:00 is
  // 28800000 and 16:30 is 59400000.
  EXPECT_EQ(defs_.User.WDaysTemp[0].Begin, TTimeOfDay{8 * 3600000});
  EXPECT_EQ(defs_.User.WDaysTemp[0].End, TTimeOfDay{16 * 3600000 + 30 * 60000});
  EXPECT_EQ(defs_.User.WDaysTemp[0].Pause1, 30);
  // 8:00 to 16:30 less a 30 minute pause is 8 hours; five such days give the 40 above, and index 5
  // is the first day without work.
  EXPECT_DOUBLE_EQ(defs_.User.WDaysTemp[4].Hours, 8);
  EXPECT_DOUBLE_EQ(defs_.User.WDaysTemp[5].Hours, 0);

  // An employee whose model does not exist: -1, and nothing of the model
  // read before stays.
  Dm().tblMA.Edit();
  // No model has this ModellID. The fields checked below held real values after the first call, so
  // the second one must reset them itself.
  Dm().tblMA.FieldByName("Zeitmodell").SetAsInteger(99);
  Dm().tblMA.Post();
  ModellzeitRead(Dm());
  EXPECT_EQ(defs_.User.ModellId, -1);
  EXPECT_EQ(defs_.User.ModellName, "");
  EXPECT_DOUBLE_EQ(defs_.User.Wochenzeit, 0);
  EXPECT_EQ(defs_.User.ModellWTage, 0);
  EXPECT_DOUBLE_EQ(defs_.User.WDaysTemp[0].Hours, 0);
  EXPECT_EQ(defs_.User.WDaysTemp[0].Pause1, 0);
}

// Needs no database: the captions are built from the settings record alone.
TEST(ModelCaptionsTest, WeeklyHoursWithTwoGermanDecimalsAndTheModelName) {
  struct TCase {
    double hours;
    const char* name;  // Windows-1252
    const char* weekly;
    const char* shown;
  };
  // The hours are rounded, not cut (19.999 gives 20,00). The name is converted from Windows-1252
  // to UTF-8, so byte E4 becomes C3 A4, and its markup characters are escaped because it stands
  // inside a bold tag. An empty name leaves just the two spaces.
  const TCase cases[] = {
      {40, "Vollzeit", "Wochenregelarbeitszeit: <b> 40,00 </b>", "Arbeitszeitmodell: <b> Vollzeit </b>"},
      {38.5, "Teilzeit M\xe4rz", "Wochenregelarbeitszeit: <b> 38,50 </b>",
       "Arbeitszeitmodell: <b> Teilzeit M\xc3\xa4rz </b>"},
      {19.999, "A<B>&C", "Wochenregelarbeitszeit: <b> 20,00 </b>", "Arbeitszeitmodell: <b> A&lt;B&gt;&amp;C </b>"},
      {0, "", "Wochenregelarbeitszeit: <b> 0,00 </b>", "Arbeitszeitmodell: <b>  </b>"},
  };
  for (const TCase& c : cases) {
    TUser user;
    user.Wochenzeit = c.hours;
    user.ModellName = c.name;
    const TModelCaptions captions = ModelCaptions(user);
    EXPECT_EQ(captions.WeeklyHours, c.weekly);
    EXPECT_EQ(captions.Name, c.shown);
  }
}

}  // namespace
}  // namespace zazo::testing
