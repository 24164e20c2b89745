/*
 * Builds and moves the per-employee day tables of a year folder. A calendar template Y0 is created
 * and filled with one row per date, then copied for an employee, whose number is written into the
 * rows of the copy before it becomes the shown table. Y0 therefore has to exist before an
 * employee's table is made. Both sides of the naming scheme live here too, and the search for
 * tables without an employee relies on them agreeing. File names are put together from a folder
 * ending in a delimiter, a table name and the engine's extensions.
 */
#include "apps/zazo/data/day_tables.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <set>

#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/employees.h"
#include "apps/zazo/rules/file_helpers.h"
#include "engine/components/vedrix_engine.h"
#include "platform/ansi_text.h"
#include "platform/date_utils.h"
#include "platform/file_masks.h"
#include "platform/file_names.h"
#include "platform/file_ops.h"

namespace zazo {

namespace {

using vedrix::TFieldType;
using F = vedrix::TFieldType;

// One column of the day table. Size is the length of string columns and 0 for the other types.
struct TDayField {
  const char* Name;
  TFieldType Type;
  int Size;
};

// The array length is fixed at 24, so a column added here needs the count raised as well.
// FillCalendar and the day rule look columns up by these names, so a renamed column has to be
// renamed there too.
constexpr std::array<TDayField, 24> kDayFields = {{
    {"TagID", F::ftAutoInc, 0},          {"Datum", F::ftDate, 0},
    {"KW", F::ftInteger, 0},             {"Monat", F::ftInteger, 0},
    {"WTKurz", F::ftString, 2},          {"WTLang", F::ftString, 10},
    {"WTNr", F::ftInteger, 0},           {"TagArt", F::ftString, 10},
    {"TagName", F::ftString, 20},        {"TagKategorie", F::ftString, 20},
    {"Anrechnung", F::ftFloat, 0},       {"Urlaubstag", F::ftInteger, 0},
    {"Arbeitsbeginn", F::ftTime, 0},     {"Arbeitsende", F::ftTime, 0},
    {"Pause1", F::ftInteger, 0},         {"Pause2", F::ftInteger, 0},
    {"SollArbeitszeit", F::ftFloat, 0},  {"IstArbeitszeit", F::ftFloat, 0},
    {"SaldoArbeitszeit", F::ftFloat, 0}, {"AbwesendBeginn", F::ftTime, 0},
    {"AbwesendEnde", F::ftTime, 0},      {"AbwesendArbeitszeit", F::ftBoolean, 0},
    {"TagBemerkung", F::ftMemo, 0},      {"MaID", F::ftInteger, 0},
}};

// Monday comes first, so ISO weekday 1 to 7 minus 1 is the index. Each short name fits the 2
// characters of WTKurz.
constexpr std::array<const char*, 7> kShortDayNames = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};
constexpr std::array<const char*, 7> kLongDayNames = {"Montag",     "Dienstag", "Mittwoch", "Donnerstag",
                                                      "Freitag",    "Samstag",  "Sonntag"};

vedrix::TVEDRIXEngineInstance& Engine() { return vedrix::TVEDRIXGlobals::Current().EngineInstance(); }

// An integer field of an open table; 0 when the table is closed or empty.
std::int32_t FieldOrZero(TZazoTable& table, const char* name) {
  // The Active check comes first so that a closed table is not asked for rows or fields. A null
  // field gives 0 as well, so callers cannot tell a stored 0 from no value.
  if (!table.Active() || table.IsEmpty()) return 0;
  const vedrix::TField& field = table.FieldByName(name);
  return field.IsNull() ? 0 : field.AsInteger();
}

// The federal state of the open year: from the connected settings row, or
// (while the year is not connected yet) from the folder's db table read by
// path, with the state of zazo.ini that the connect stores into an empty
// row. 0 only when none is known.
std::int32_t YearState(Tdm& dm) {
  if (dm.tblDB.Active()) return FieldOrZero(dm.tblDB, "BLand");
  const TApp& app = dm.Defs().App;
  // A negative TempBLand counts as not known and becomes 0, so a negative state does not reach the
  // holiday lookup from here.
  const std::int32_t fallback = app.TempBLand >= 0 ? app.TempBLand : 0;
  if (!FileExists(app.DirDB + "db" + DataExtension())) return fallback;
  vedrix::TVEDRIXTable db;
  db.SetSessionName(std::string(kSessionName));
  db.SetDatabaseName(app.DirDB);
  db.SetTableName("db");
  db.SetReadOnly(true);
  try {
    db.Open();
    // Uses FindField with a null check, so a settings table without the BLand column ends in the
    // fallback, just as an empty table or a null value does.
    const vedrix::TField* state = db.IsEmpty() ? nullptr : db.FindField("BLand");
    const std::int32_t result = state == nullptr || state->IsNull() ? fallback : state->AsInteger();
    db.Close();
    return result;
  } catch (const vedrix::Exception&) {
    // An unreadable settings row fails the connect later with its own
    // message; the template takes the state known so far.
    return fallback;
  }
}

}  // namespace

TSessionOptionsGuard::TSessionOptionsGuard(Tdm& dm) : dm_(dm) {
  dm_.DBSession.SetForceBufferFlush(false);
  dm_.DBSession.SetStrictChangeDetection(false);
}

// Exceptions are caught because one leaving a destructor, above all while another is already
// unwinding, would end the program.
TSessionOptionsGuard::~TSessionOptionsGuard() {
  try {
    dm_.ApplySessionOptions();
  } catch (const std::exception&) {
    // Only setters that compare run here; nothing is lost when one refuses.
  }
}

std::string DataExtension() { return Engine().TableDataExtension(); }
std::string IndexExtension() { return Engine().TableIndexExtension(); }
std::string BlobExtension() { return Engine().TableBlobExtension(); }

// Pads to at least five digits: 7 gives "Y00007". The buffer holds the longest 32-bit number: the
// letter, 11 characters and the terminating zero make 13 of 16.
std::string DayTableName(std::int32_t employee) {
  char name[16];
  std::snprintf(name, sizeof name, "Y%05d", static_cast<int>(employee));
  return name;
}

std::int32_t EmployeeOfDayTable(std::string_view name) {
  if (name.size() != 6 || (name[0] != 'Y' && name[0] != 'y')) return 0;
  std::int32_t number = 0;
  // Parsing has to use up all five characters. For "Y0_123", a possible name of a template under
  // construction, it stops at the underscore after reading 0, so the answer is 0. A minus sign
  // would parse, which is why numbers below 1 are refused too.
  const auto [end, error] = std::from_chars(name.data() + 1, name.data() + name.size(), number);
  if (error != std::errc() || end != name.data() + name.size() || number < 1) return 0;
  return number;
}

void CreateDayTableDefinition(vedrix::TVEDRIXTable& table) {
  // Cleared first, so definitions left in the table object are not added to the new table.
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
  for (const TDayField& f : kDayFields) {
    vedrix::TVEDRIXFieldDefValues values;
    values.Name = f.Name;
    values.DataType = f.Type;
    values.Size = f.Size;
    table.FieldDefs().Add(values);
  }
  using vedrix::TIndexCompression;
  table.IndexDefs().Add("", "TagID", vedrix::ixPrimary | vedrix::ixUnique, {}, TIndexCompression::icNone, false);
  // Unique, so a table takes only one row per date; filling the same year a second time would be
  // refused at the first Post.
  table.IndexDefs().Add("Datum_sx", "Datum", vedrix::ixUnique, {}, TIndexCompression::icDuplicateByte, false);
  table.IndexDefs().Add("Datum_KW_sx", "Datum;KW", 0, {}, TIndexCompression::icNone, false);
  table.IndexDefs().Add("KW_sx", "KW", 0, {}, TIndexCompression::icTrailingByte, false);
  table.IndexDefs().Add("TagKategorie_SX", "TagKategorie", 0, {}, TIndexCompression::icTrailingByte, false);
  vedrix::TVEDRIXTable::TTableOptions options;
  options.LocaleID = 1031;
  options.UserMajorVersion = 1;
  options.UserMinorVersion = 0;
  options.Encrypted = false;
  options.IndexPageSize = 4096;
  options.BlobBlockSize = 512;
  options.LastAutoIncValue = 0;
  table.CreateTable(options);
}

void FillCalendar(vedrix::TVEDRIXTable& table, int year, std::int32_t state, std::int32_t employee,
                  const TCompanyCalendar& company) {
  using namespace std::chrono;
  // The fields are looked up once and reused for each row, which spares a search by name for every
  // column on 365 or 366 days.
  vedrix::TField& datum = table.FieldByName("Datum");
  vedrix::TField& wt_kurz = table.FieldByName("WTKurz");
  vedrix::TField& wt_lang = table.FieldByName("WTLang");
  vedrix::TField& wt_nr = table.FieldByName("WTNr");
  vedrix::TField& kw = table.FieldByName("KW");
  vedrix::TField& monat = table.FieldByName("Monat");
  vedrix::TField& anrechnung = table.FieldByName("Anrechnung");
  vedrix::TField& saldo = table.FieldByName("SaldoArbeitszeit");
  vedrix::TField& abwesend = table.FieldByName("AbwesendArbeitszeit");
  vedrix::TField& ma_id = table.FieldByName("MaID");
  vedrix::TField& tag_art = table.FieldByName("TagArt");
  vedrix::TField& tag_name = table.FieldByName("TagName");
  const sys_days last{std::chrono::year{year} / December / 31};
  // Steps through real calendar days, so a leap year gets its 366th row without a special case.
  for (sys_days day{std::chrono::year{year} / January / 1}; day <= last; day += days{1}) {
    const TDate date{day};
    const double number = DateNumber(date);
    // ISO encoding runs from Monday 1 to Sunday 7. 1 January 2023 is a Sunday: weekday 7, index 6,
    // "So". Its ISO week is 52, belonging to the year before, while Monat is 1, so KW alone does
    // not place a row within the year.
    const int weekday = static_cast<int>(std::chrono::weekday{day}.iso_encoding());
    table.Append();
    datum.SetAsDateTime(number);
    wt_kurz.SetAsString(kShortDayNames[static_cast<std::size_t>(weekday - 1)]);
    wt_lang.SetAsString(kLongDayNames[static_cast<std::size_t>(weekday - 1)]);
    wt_nr.SetAsInteger(weekday);
    kw.SetAsInteger(vedrix::ISOWeekNumber(number));
    monat.SetAsInteger(static_cast<std::int32_t>(static_cast<unsigned>(date.month())));
    anrechnung.SetAsFloat(100);
    saldo.SetAsFloat(0);
    abwesend.SetAsBoolean(false);
    ma_id.SetAsInteger(employee);
    // Codes 1 to 19 are stored as "Feiertag", the company holiday and special day codes as
    // "Sondertag". With any other code TagArt and TagName are not set. The name is converted with
    // Ansi before it goes into the string field.
    const THolidayCode code = HolidayOfDate(state, date, company);
    if (code >= 1 && code <= 19) {
      tag_art.SetAsString("Feiertag");
      tag_name.SetAsString(Ansi(HolidayCodeName(code)));
    } else if (code == CompanyHolidayCode || code == SpecialDayCode) {
      tag_art.SetAsString("Sondertag");
      tag_name.SetAsString(Ansi(HolidayCodeName(code)));
    }
    table.Post();
  }
}

void CreateDayTable(Tdm& dm, const std::string& name) {
  // The year's folder by path, so that building a table never connects
  // "MainBase" with its handlers half-way through opening a year.
  vedrix::TVEDRIXTable table;
  table.SetSessionName(std::string(kSessionName));
  table.SetDatabaseName(dm.Defs().App.DirDB);
  table.SetTableName(name);
  // Exclusive is set before the table is created, so it is not shared with other programs while
  // its definition is written.
  table.SetExclusive(true);
  if (table.Exists()) return;
  CreateDayTableDefinition(table);
}

void MakeCalDB(Tdm& dm) {
  TDefs& defs = dm.Defs();
  // Testing the data file alone is enough, because it is moved into place after the index and BLOB
  // files.
  if (FileExists(defs.App.DirDB + "Y0" + DataExtension())) return;
  dm.TaskDialog(vedrix::qt::TTaskDialogIcon::tdiInformation, vedrix::qt::cbOK, "Jahrgang erstellen",
                "Morvane:Zazo erstellt nun einen neuen Jahrgang.", "");
  // Built under a name of this process and moved into place once complete:
  // another program that opens the year meanwhile finds no template yet
  // instead of copying a half-filled one into an employee's day table.
  const std::string building = "Y0_" + std::to_string(::getpid());
  const std::array<std::string, 3> extensions = {IndexExtension(), BlobExtension(), DataExtension()};
  const auto remove_building = [&] {
    for (const std::string& extension : extensions) vedrix::DeleteFileByName(defs.App.DirDB + building + extension);
  };
  try {
    CreateDayTable(dm, building);
    // Declared before the table, so on leaving the block the table is destroyed first and the
    // session options come back after it. On a failure both are gone before the catch block
    // deletes the files.
    TSessionOptionsGuard options(dm);
    vedrix::TVEDRIXTable table;
    table.SetSessionName(std::string(kSessionName));
    table.SetDatabaseName(defs.App.DirDB);
    table.SetTableName(building + DataExtension());
    table.Open();
    const std::int32_t state = YearState(dm);
    // May be 0 when no employee is there yet. That does no harm to the copies, since MakeUserDB
    // overwrites MaID in all rows.
    const std::int32_t employee = FieldOrZero(dm.tblMA, "MitarbeiterID");
    FillCalendar(table, std::stoi(defs.App.Jahrgang), state, employee, defs.Calendar);
    table.Close();
  } catch (...) {
    remove_building();
    throw;
  }
  // The data file last: once Y0's data file exists, the template is whole.
  // A rename never replaces: when another program placed its template
  // first, that one stays and this one goes.
  for (const std::string& extension : extensions) {
    if (!vedrix::RenameFileByName(defs.App.DirDB + building + extension, defs.App.DirDB + "Y0" + extension)) {
      remove_building();
      // Tells two causes of a refused rename apart: if the target name is taken, another template
      // is in place and is kept; if not, the move itself failed and is raised.
      if (FileExists(defs.App.DirDB + "Y0" + extension)) return;
      throw vedrix::Exception("Die Kalendervorlage Y0 konnte nicht angelegt werden.");
    }
  }
}

// Needs tblMA open on the employee's row. If his data file exists, it returns at once and tblCurr
// stays as it was.
void MakeUserDB(Tdm& dm) {
  const TApp& app = dm.Defs().App;
  const std::int32_t employee = dm.tblMA.FieldByName("MitarbeiterID").AsInteger();
  const std::string name = DayTableName(employee);
  if (FileExists(app.DirDB + name + DataExtension())) return;
  for (const std::string& extension : {IndexExtension(), DataExtension(), BlobExtension()}) {
    CopyFileTo(app.DirDB + "Y0" + extension, app.DirDB + name + extension);
  }
  // The copied rows still carry the number that was current when Y0 was filled, so it is replaced
  // before the table is shown.
  ExecGeneralQuery(dm, "UPDATE " + name + " SET MaID=" + std::to_string(employee));
  // Closed before the name changes, so that tblCurr lets go of the previous employee's table and
  // reopens on the new one.
  dm.tblCurr.Close();
  dm.tblCurr.SetTableName(name);
  dm.OpenTable(dm.tblCurr);
}

std::string SetDayTableAside(const std::string& year_folder, const std::string& name) {
  const std::string aside = year_folder + std::string(kOrphanDayTableFolder) + "/";
  std::error_code ec;
  // A folder that is already there is no error. If it cannot be created, ec is not looked at; the
  // first rename then fails and raises the message below.
  std::filesystem::create_directory(vedrix::AnsiToUtf8(vedrix::ResolveFileName(aside)), ec);
  const std::array<std::string, 3> extensions = {DataExtension(), IndexExtension(), BlobExtension()};
  // The first name none of whose files stands in the folder already.
  std::string target = name;
  for (int n = 2;; ++n) {
    bool free = true;
    // A name counts as free only if none of the three files has it, so files of different tables
    // do not mix. With "Y00007" and "Y00007_2" taken, the result is "Y00007_3".
    for (const std::string& extension : extensions) free = free && !FileExists(aside + target + extension);
    if (free) break;
    target = name + "_" + std::to_string(n);
  }
  std::vector<std::string> moved;
  for (const std::string& extension : extensions) {
    const std::string from = year_folder + name + extension;
    // A missing file is skipped and not recorded in moved, so the way back handles only files that
    // really went.
    if (!FileExists(from)) continue;
    if (!vedrix::RenameFileByName(from, aside + target + extension)) {
      // Nothing half moved: what went already comes back.
      for (const std::string& back : moved) vedrix::RenameFileByName(aside + target + back, year_folder + name + back);
      // The literal is split after \xF6 because the following "ff" would otherwise be read as more
      // hex digits of the escape.
      throw vedrix::Exception("Die Tagesdatei " + name + " konnte nicht nach \"" + aside +
                              "\" verschoben werden; wahrscheinlich ist sie auf einem anderen Computer ge\xF6" "ffnet.");
    }
    moved.push_back(extension);
  }
  return target;
}

std::vector<std::string> DayTablesWithoutEmployee(const std::string& year_folder) {
  std::set<std::int32_t> employees;
  try {
    vedrix::TVEDRIXTable ma;
    ma.SetSessionName(std::string(kSessionName));
    // The folder is part of the table name and no database is set, so any year folder can be
    // examined, not just the open one.
    ma.SetTableName(year_folder + "mitarbeiter");
    ma.SetReadOnly(true);
    ma.Open();
    for (ma.First(); !ma.Eof(); ma.Next()) employees.insert(ma.FieldByName("MitarbeiterID").AsInteger());
  } catch (const vedrix::Exception&) {
    return {};  // without the employees nobody can tell whose a table is
  }
  std::vector<std::string> files;
  ListFiles(year_folder, "Y*" + DataExtension(), files, {.NameOnly = true});
  std::vector<std::string> orphans;
  for (const std::string& name : files) {
    const std::int32_t number = EmployeeOfDayTable(name);
    // Comparing with DayTableName keeps only the exact spelling: "y00007" gives number 7 but is
    // not listed. An employee table that opens but has no rows makes every well-formed day table
    // an orphan.
    if (number != 0 && DayTableName(number) == name && employees.count(number) == 0) orphans.push_back(name);
  }
  std::sort(orphans.begin(), orphans.end());
  return orphans;
}

// Exactly one name selects the singular wording; two give "Die Tagesdateien Y00003, Y00007
// gehören". An empty list would produce a sentence without names, so call it with at least one.
// The escapes are Windows-1252 bytes, as in the other messages raised here.
std::string SetAsideText(const std::string& year_folder, const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += (list.empty() ? "" : ", ") + name;
  return (names.size() == 1 ? "Die Tagesdatei " + list + " geh\xF6rt" : "Die Tagesdateien " + list + " geh\xF6ren") +
         " zu keinem Mitarbeiter dieses Jahrgangs. Sie " + (names.size() == 1 ? "wurde" : "wurden") +
         " nicht gel\xF6scht, sondern mit allen Eintr\xE4gen in den Ordner \"" + year_folder +
         std::string(kOrphanDayTableFolder) + "\" verschoben.";
}

void OpenUserFile(Tdm& dm) {
  // The order is switched before the handler is attached, so scrolling caused by the switch does
  // not reach it. The explicit call at the end then brings the day table in line with the current
  // row. The handler holds dm by reference and must not run after dm is gone.
  dm.tblMA.SetIndexName("Name_sx");
  dm.tblMA.AfterScroll = [&dm](vedrix::TDataSet&) { EmployeeScrolled(dm); };
  EmployeeAfterScroll(dm);
}

}  // namespace zazo
