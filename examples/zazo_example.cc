// Builds an example data root for zazo and the program folder that points
// at it: three employees (Anna Berger the administrator, Jonas Keller and
// Lena Wolf), two working-time models (Vollzeit, 40 hours, and Teilzeit,
// mornings, 20 hours) and the current year with three weeks entered through
// the program's own day rule: standard days, two days of leave, a sick day
// and a holiday worked (New Year's Day), and the sample reports the print
// page lists. The folder is made afresh.
//
//   zazo_example <folder>     makes <folder>/Daten and <folder>/Programm
//
// scripts/zazo-example.sh starts zazo on <folder>/Programm.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "apps/common/scripted_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/data_root_builder.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/login.h"
#include "apps/zazo/data/models.h"
#include "apps/zazo/data/startup.h"
#include "apps/zazo/reports/print_source.h"
#include "apps/zazo/reports/sample_reports.h"
#include "apps/zazo/ui/day_navigation.h"
#include "apps/zazo/ui/time_commands.h"
#include "engine/components/vedrix_engine.h"

namespace {

using namespace zazo;
using std::chrono::days;
using std::chrono::sys_days;

struct TPerson {
  const char* Vorname;
  const char* Name;
  const char* Login;  // also the password
};
constexpr TPerson kPeople[] = {{"Anna", "Berger", "anna"}, {"Jonas", "Keller", "jonas"}, {"Lena", "Wolf", "lena"}};

void AddPartTimeModel(Tdm& dm) {
  TZazoTable& model = dm.tblModell;
  model.Append();
  model.FieldByName("ModellName").SetAsString("Teilzeit");
  model.FieldByName("WocheTage").SetAsInteger(5);
  for (std::size_t i = 0; i < DayPrefixes.size(); ++i) {
    const std::string p(DayPrefixes[i]);
    const bool workday = i < 5;
    model.FieldByName(p + "Begin").SetAsDateTime(workday ? 8.0 / 24 : 0.0);
    model.FieldByName(p + "End").SetAsDateTime(workday ? 12.0 / 24 : 0.0);
    model.FieldByName(p + "Pause1").SetAsInteger(0);
    model.FieldByName(p + "Pause2").SetAsInteger(0);
  }
  for (const char* name : {"AnrUrlaub", "AnrSamstag", "AnrSonntag", "AnrFeiertag", "AnrSondertag"}) {
    model.FieldByName(name).SetAsFloat(100);
  }
  model.Post();
}

void SetPeople(Tdm& dm, std::int32_t part_time_model) {
  TZazoTable& ma = dm.tblMA;
  for (int i = 0; i < 3; ++i) {
    if (!ma.Locate("LoginName", vedrix::TVariant("ma" + std::to_string(i + 1)), 0)) throw std::runtime_error("ma");
    ma.Edit();
    ma.FieldByName("Vorname").SetAsString(kPeople[i].Vorname);
    ma.FieldByName("Name").SetAsString(kPeople[i].Name);
    ma.FieldByName("LoginName").SetAsString(kPeople[i].Login);
    ma.FieldByName("LoginPasswort").SetAsString(kPeople[i].Login);
    if (i == 2) ma.FieldByName("Zeitmodell").SetAsInteger(part_time_model);
    ma.Post();
  }
}

// Three weeks before the current one (the first three of the year while
// those do not exist yet), Monday first.
sys_days FirstEnteredMonday(TDate today) {
  const sys_days day{today};
  sys_days monday = day - days{std::chrono::weekday{day}.iso_encoding() - 1} - days{21};
  const sys_days new_year{today.year() / std::chrono::January / 1};
  while (monday < new_year) monday += days{7};
  return monday;
}

void EnterWeeks(Tdm& dm, const TPerson& person, int person_index) {
  if (LoginEmployee(dm, person.Login, person.Login) != TLoginResult::LoggedIn) throw std::runtime_error(person.Login);
  ui::TTimeCommands commands(dm);
  const sys_days first = FirstEnteredMonday(dm.Clock().Today());
  for (int d = 0; d < 21; ++d) {
    const sys_days day = first + days{d};
    if (TDate{day}.year() != dm.Clock().Today().year() || !ui::FindDay(dm, TDate{day})) continue;
    if (!dm.tblCurr.FieldByName("TagArt").IsNull()) continue;
    if (person_index == 1 && (d == 8 || d == 9)) {
      commands.Tarifurlaub();
    } else if (person_index == 1 && d == 16) {
      commands.Krankentag();
    } else if (person_index == 2 && d == 3) {
      commands.Sonderurlaub();
    } else {
      commands.Standardeingabe();
    }
  }
  if (person_index == 1 && ui::FindDay(dm, TDate{dm.Clock().Today().year() / std::chrono::January / 1})) {
    // New Year's Day, worked for four hours.
    dm.tblCurr.Edit();
    dm.tblCurr.FieldByName("Arbeitsbeginn").SetAsDateTime(9.0 / 24);
    dm.tblCurr.FieldByName("Arbeitsende").SetAsDateTime(13.0 / 24);
    dm.tblCurr.FieldByName("TagBemerkung").SetAsString("Inventur");
    dm.tblCurr.Post();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    // Only an earlier example (Daten/ and Programm/, nothing else) or an
    // empty folder is made afresh: a mistaken argument never loses files.
    if (std::filesystem::exists(folder)) {
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name != "Daten" && name != "Programm") {
          std::fprintf(stderr, "%s holds other files than an example's; give a new or empty folder\n",
                       folder.c_str());
          return 1;
        }
      }
    }
    std::filesystem::remove_all(folder);
    const std::string root = (folder / "Daten").string() + "/";
    const std::string home = (folder / "Programm").string() + "/";
    std::filesystem::create_directories(home);
    vedrix::TVEDRIXGlobals globals;
    TSystemClock clock;
    BuildDataRoot({.Folder = root, .Year = clock.CurrentYear(), .Employees = 3});
    if (!reports::InstallSampleReports(QString::fromStdString(root + "Reports"))) {
      throw std::runtime_error("the sample reports could not be written");
    }
    std::ofstream(home + "zazo.ini", std::ios::binary) << "[Main]\r\nPath=" << root << "\r\n";
    vedrix::qt::TScriptedPrompt prompt;  // the example asks nobody
    TDefs defs;
    TPrivateTempFolder temp;
    Tdm dm(defs, prompt, clock);
    if (StartProgram(dm, {home, temp.Path()}) != TStartResult::Running) throw std::runtime_error("start-up failed");
    AddPartTimeModel(dm);
    SetPeople(dm, dm.tblModell.FieldByName("ModellID").AsInteger());
    OpenUserFile(dm);
    for (int i = 0; i < 3; ++i) EnterWeeks(dm, kPeople[i], i);
    std::string listed;  // what the print page lists
    for (const QString& name : reports::ListReports(defs.App.DirReport)) listed += " " + name.toStdString();
    ShutdownProgram(dm);
    std::printf("zazo example: data root %s, program folder %s\n", root.c_str(), home.c_str());
    std::printf("logins (name = password): anna (administrator), jonas, lena\n");
    std::printf("reports:%s\n", listed.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "zazo_example: %s\n", error.what());
    return 1;
  }
  return 0;
}
