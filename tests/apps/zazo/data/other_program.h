// A second zazo program on the same data root, in a process of its own: its
// own engine objects, settings record and data module, started from the
// zazo.ini of a program folder, with a prompt that answers every question
// with OK or Yes. It runs the commands its parent sends one by one and
// answers 'k' when one went through, 'e' when it failed.
//
// The parent forks it before it has engine objects of its own (see
// TChildProcess), sends 'g' once they exist, and waits for 's' (started).
// YearCreatingProgram is another such program, one that creates next year.
#pragma once

#include <memory>
#include <string>

#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/startup.h"
#include "apps/zazo/data/years.h"
#include "child_process.h"
#include "engine/components/vedrix_engine.h"

namespace zazo::testing {

// Answers every question as a user who just goes on would.
class TAnsweringPrompt : public vedrix::qt::IPrompt {
 public:
  int TaskDialog(const vedrix::qt::TTaskDialogRequest&) override { return vedrix::qt::mrOk; }
  void Message(vedrix::qt::TMessageKind, const QString&) override {}
  int Confirm(vedrix::qt::TMessageKind, const QString&, vedrix::qt::TCommonButtons) override {
    return vedrix::qt::mrYes;
  }
  bool Input(const QString&, const QString&, QString&) override { return false; }
  QStringList OpenFiles(const vedrix::qt::TFileRequest&) override { return {}; }
  QString SaveFile(const vedrix::qt::TFileRequest&) override { return {}; }
  QString ChooseFolder(const QString&, const QString&) override { return {}; }
};

// The other program's commands; each is followed by one byte, an employee's
// or a model's number (not used by kAddModel).
inline constexpr char kDeleteEmployee = 'd';
inline constexpr char kRenameEmployee = 'n';  // Name := "Umbenannt"
inline constexpr char kAddModel = 'a';        // a model "Teilzeit"
inline constexpr char kDeleteModel = 'x';
inline constexpr char kStoreDay = 't';        // 10:00-18:00 on the clock's day in the day table
inline constexpr char kMondaySixHours = 'h';  // the model's Monday 08:00-14:30, pause 30 (6 h)
inline constexpr char kMoveToPartTime = 'z';  // the employee's model := "Teilzeit"

inline bool RunOtherProgramCommand(Tdm& dm, char command, int number) {
  try {
    // As its user would, it first shows what the tables hold now.
    dm.tblMA.Refresh();
    dm.tblModell.Refresh();
    switch (command) {
      case kDeleteEmployee:
      case kRenameEmployee: {
        TZazoTable& ma = dm.tblMA;
        if (!ma.Locate("MitarbeiterID", vedrix::TVariant(number), 0)) return false;
        if (command == kDeleteEmployee) {
          ma.Delete();
        } else {
          ma.Edit();
          ma.FieldByName("Name").SetAsString("Umbenannt");
          ma.Post();
        }
        return true;
      }
      case kAddModel:
        dm.tblModell.Append();
        dm.tblModell.FieldByName("ModellName").SetAsString("Teilzeit");
        dm.tblModell.Post();
        return true;
      case kStoreDay: {
        vedrix::TVEDRIXTable day;
        day.SetSessionName(std::string(kSessionName));
        day.SetDatabaseName(std::string(kDatabaseName));
        day.SetTableName(DayTableName(number));
        day.Open();
        if (!day.Locate("Datum", vedrix::TVariant::DateTime(DateNumber(dm.Clock().Today())), 0)) return false;
        day.Edit();
        day.FieldByName("Arbeitsbeginn").SetAsDateTime(10.0 / 24);
        day.FieldByName("Arbeitsende").SetAsDateTime(18.0 / 24);
        day.Post();
        return true;
      }
      case kDeleteModel:
        if (!dm.tblModell.Locate("ModellID", vedrix::TVariant(number), 0)) return false;
        dm.tblModell.Delete();
        return true;
      case kMondaySixHours:
        if (!dm.tblModell.Locate("ModellID", vedrix::TVariant(number), 0)) return false;
        dm.tblModell.Edit();
        dm.tblModell.FieldByName("MoBegin").SetAsDateTime(8.0 / 24.0);
        dm.tblModell.FieldByName("MoEnd").SetAsDateTime(14.5 / 24.0);
        dm.tblModell.FieldByName("MoPause1").SetAsInteger(30);
        dm.tblModell.Post();
        return true;
      case kMoveToPartTime: {
        if (!dm.tblModell.Locate("ModellName", vedrix::TVariant("Teilzeit"), 0)) return false;
        const int part_time = dm.tblModell.FieldByName("ModellID").AsInteger();
        if (!dm.tblMA.Locate("MitarbeiterID", vedrix::TVariant(number), 0)) return false;
        dm.tblMA.Edit();
        dm.tblMA.FieldByName("Zeitmodell").SetAsInteger(part_time);
        dm.tblMA.Post();
        return true;
      }
      default:
        return false;
    }
  } catch (const std::exception&) {
    return false;
  }
}

// The child's body: `home` is the program folder whose zazo.ini names the
// data root, `today` the day its clock shows.
inline int OtherProgram(vedrix::test::TChildChannel& parent, const std::string& home, TDate today) {
  if (parent.Receive() != 'g') return 50;
  vedrix::TVEDRIXGlobals globals;
  TPrivateTempFolder temp;
  TDefs defs;
  TAnsweringPrompt prompt;
  TFixedClock clock{today};
  Tdm dm(defs, prompt, clock);
  if (StartProgram(dm, {home, temp.Path()}) != TStartResult::Running) return 51;
  parent.Send('s');
  for (;;) {
    const char command = parent.Receive();
    if (command == 'q' || command == 0) break;
    const int number = parent.ReceiveByte();
    parent.Send(RunOtherProgramCommand(dm, command, number) ? 'k' : 'e');
  }
  dm.tblCurr.Close();
  dm.DBDatabase.Close();
  return 0;
}

// Forks the other program on the data root that program folder `home` names,
// its clock showing `today`, and tells it to start; the caller waits for 's'.
// The child makes its own engine objects, so this process's `globals` are let
// go before the fork and made anew after it.
inline std::unique_ptr<vedrix::test::TChildProcess> StartOtherProgram(std::unique_ptr<vedrix::TVEDRIXGlobals>& globals,
                                                                      const std::string& home, TDate today) {
  globals.reset();
  auto other = std::make_unique<vedrix::test::TChildProcess>(
      [home, today](vedrix::test::TChildChannel& parent) { return OtherProgram(parent, home, today); });
  globals = std::make_unique<vedrix::TVEDRIXGlobals>();
  other->Send('g');
  return other;
}

// Another program that creates next year: started on the data root of
// `home` with the day table of its first employee shown, it answers 's';
// told 'c', it creates the year after its clock's and, at the question of
// the federal state (while it holds the year for itself alone), tells its
// parent 'a' and waits for the user's answer ('y' or 'n'); it answers 'd'
// once the creation ended and ends when told 'q' (exit code 0 when the year
// was created).
inline int YearCreatingProgram(vedrix::test::TChildChannel& parent, const std::string& home, TDate today) {
  class TAskingPrompt : public TAnsweringPrompt {
   public:
    explicit TAskingPrompt(vedrix::test::TChildChannel& parent) : parent_(parent) {}
    int Confirm(vedrix::qt::TMessageKind, const QString&, vedrix::qt::TCommonButtons) override {
      parent_.Send('a');
      return parent_.Receive() == 'y' ? vedrix::qt::mrYes : vedrix::qt::mrNo;
    }

   private:
    vedrix::test::TChildChannel& parent_;
  };
  if (parent.Receive() != 'g') return 50;
  vedrix::TVEDRIXGlobals globals;
  TPrivateTempFolder temp;
  TDefs defs;
  TAskingPrompt prompt(parent);
  TFixedClock clock{today};
  Tdm dm(defs, prompt, clock);
  if (StartProgram(dm, {home, temp.Path()}) != TStartResult::Running) return 51;
  OpenUserFile(dm);
  parent.Send('s');
  if (parent.Receive() != 'c') return 52;
  const TCreateYearResult created = CreateYear(dm, static_cast<int>(today.year()) + 1, 3);
  parent.Send('d');
  if (parent.Receive() != 'q') return 53;
  dm.tblCurr.Close();
  dm.DBDatabase.Close();
  return created == TCreateYearResult::Created ? 0 : 54;
}

// Forks the year-creating program as StartOtherProgram does; the caller
// waits for 's'.
inline std::unique_ptr<vedrix::test::TChildProcess> StartYearCreatingProgram(
    std::unique_ptr<vedrix::TVEDRIXGlobals>& globals, const std::string& home, TDate today) {
  globals.reset();
  auto other = std::make_unique<vedrix::test::TChildProcess>(
      [home, today](vedrix::test::TChildChannel& parent) { return YearCreatingProgram(parent, home, today); });
  globals = std::make_unique<vedrix::TVEDRIXGlobals>();
  other->Send('g');
  return other;
}

// Runs a command in the other program; true when it went through.
inline bool RunInOtherProgram(vedrix::test::TChildProcess& other, char command, int number) {
  other.Send(command);
  other.Send(static_cast<char>(number));
  return other.Receive() == 'k';
}

}  // namespace zazo::testing
