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
#include <vector>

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
// Followed by a line instead of a number (see SendFieldChange): one field of
// one row set, through a table of its own, as another program's user stores
// it; or the row held in edit ('l') until kReleaseRow.
inline constexpr char kSetField = 'f';
inline constexpr char kHoldRow = 'l';
inline constexpr char kReleaseRow = 'r';  // no number

// "table|key field|key|field|value": the key is an integer, or a date
// number for "Datum", or empty for the table's first row; the value is
// typed by its first letters: "t:" hours of a time, "i:" an integer, "f:" a
// number, "b:" 0 or 1, "s:" a text; an empty value clears the field.
struct TFieldChange {
  std::string Table, KeyField, Key, Field, Value;
  std::string Line() const { return Table + "|" + KeyField + "|" + Key + "|" + Field + "|" + Value; }
};

inline std::unique_ptr<vedrix::TVEDRIXTable> LocateChangedRow(const std::vector<std::string>& parts) {
  auto table = std::make_unique<vedrix::TVEDRIXTable>();
  table->SetSessionName(std::string(kSessionName));
  table->SetDatabaseName(std::string(kDatabaseName));
  table->SetTableName(parts[0]);
  table->Open();
  if (parts[1].empty()) {
    table->First();
    return table->IsEmpty() ? nullptr : std::move(table);
  }
  const vedrix::TVariant key =
      parts[1] == "Datum" ? vedrix::TVariant::DateTime(std::stod(parts[2])) : vedrix::TVariant(std::stoi(parts[2]));
  return table->Locate(parts[1], key, 0) ? std::move(table) : nullptr;
}

inline void SetChangedField(vedrix::TField& field, const std::string& value) {
  if (value.empty()) {
    field.Clear();
    return;
  }
  const std::string rest = value.substr(2);
  switch (value[0]) {
    case 't': field.SetAsDateTime(std::stod(rest) / 24.0); break;
    case 'i': field.SetAsInteger(std::stoi(rest)); break;
    case 'f': field.SetAsFloat(std::stod(rest)); break;
    case 'b': field.SetAsBoolean(rest == "1"); break;
    default: field.SetAsString(rest); break;
  }
}

inline std::vector<std::string> SplitLine(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t bar = line.find('|', start);
    parts.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return parts;
}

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
  std::unique_ptr<vedrix::TVEDRIXTable> held;
  for (;;) {
    const char command = parent.Receive();
    if (command == 'q' || command == 0) break;
    if (command == kReleaseRow) {
      if (held) held->Cancel();
      held.reset();
      parent.Send('k');
      continue;
    }
    if (command == kSetField || command == kHoldRow) {
      std::string line;
      for (int c = parent.ReceiveByte(); c > 0 && c != '\n'; c = parent.ReceiveByte()) line += static_cast<char>(c);
      bool done = false;
      try {
        const std::vector<std::string> parts = SplitLine(line);
        if (parts.size() == 5) {
          auto table = LocateChangedRow(parts);
          if (table) {
            // A row read before its table was seen to change is read anew,
            // as the user would see it after a refresh.
            try {
              table->Edit();
            } catch (const std::exception&) {
              table = LocateChangedRow(parts);
              if (table) table->Edit();
            }
          }
          if (table) {
            if (command == kHoldRow) {
              held = std::move(table);
            } else {
              SetChangedField(table->FieldByName(parts[3]), parts[4]);
              table->Post();
            }
            done = true;
          }
        }
      } catch (const std::exception&) {
      }
      parent.Send(done ? 'k' : 'e');
      continue;
    }
    const int number = parent.ReceiveByte();
    parent.Send(RunOtherProgramCommand(dm, command, number) ? 'k' : 'e');
  }
  held.reset();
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

// Sets a field (kSetField) or holds a row in edit (kHoldRow) in the other
// program; true when it went through.
inline bool SendFieldChange(vedrix::test::TChildProcess& other, char command, const TFieldChange& change) {
  other.Send(command);
  for (char c : change.Line()) other.Send(c);
  other.Send('\n');
  return other.Receive() == 'k';
}

// Runs a command in the other program; true when it went through.
inline bool RunInOtherProgram(vedrix::test::TChildProcess& other, char command, int number) {
  other.Send(command);
  other.Send(static_cast<char>(number));
  return other.Receive() == 'k';
}

}  // namespace zazo::testing
