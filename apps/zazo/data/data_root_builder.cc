/*
 * Builds a complete data root from a plan: folders first, then the tables with their first rows,
 * then the day tables. BuildDataRoot opens a session of its own, has CreateYearTables define the
 * three empty year tables, and reopens each to fill it. The rows depend on each other by number:
 * employees refer to the first model, and day tables are named after employee numbers. The
 * calendar is computed once in Y0 and its files are copied for each employee, so Y0 must be filled
 * and closed before the copying starts.
 */
#include "apps/zazo/data/data_root_builder.h"

#include <filesystem>
#include <memory>
#include <vector>

#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/models.h"
#include "apps/zazo/data/settings.h"
#include "apps/zazo/rules/file_helpers.h"
#include "engine/components/database.h"
#include "engine/components/session.h"
#include "engine/components/table.h"
#include "platform/cp1252.h"

namespace zazo {

namespace {

using vedrix::TFieldType;
using F = vedrix::TFieldType;

// Table() attaches its tables to the session by this name, so the session in BuildDataRoot must
// carry the same one.
constexpr const char* kBuilderSession = "DataRootBuilder";

// Size is given for text fields only and stays 0 for the other types. Required marks fields that a
// row must fill before it is posted.
struct TFieldSpec {
  std::string Name;
  TFieldType Type;
  int Size = 0;
  bool Required = false;
};

// Shared by the three year tables so that one password opens them all. The system table is created
// without these options.
vedrix::TVEDRIXTable::TTableOptions Enciphered() {
  vedrix::TVEDRIXTable::TTableOptions options;
  options.LocaleID = 1031;
  options.Encrypted = true;
  options.Password = TablePassword();
  return options;
}

// Each index entry is its name, then its fields and options; the primary index has an empty name.
// The definitions are cleared first, so the table gets exactly the fields and indexes passed in.
void Create(vedrix::TVEDRIXTable& table, const std::vector<TFieldSpec>& fields,
            const std::vector<std::pair<std::string, std::pair<std::string, vedrix::TIndexOptions>>>& indexes,
            const vedrix::TVEDRIXTable::TTableOptions& options) {
  table.FieldDefs().Clear();
  table.IndexDefs().Clear();
  for (const TFieldSpec& f : fields) {
    vedrix::TVEDRIXFieldDefValues values;
    values.Name = f.Name;
    values.DataType = f.Type;
    values.Size = f.Size;
    values.Required = f.Required;
    table.FieldDefs().Add(values);
  }
  for (const auto& [name, index] : indexes) {
    table.IndexDefs().Add(name, index.first, index.second, {}, vedrix::TIndexCompression::icNone, false);
  }
  table.CreateTable(options);
}

std::vector<TFieldSpec> ModelFields() {
  std::vector<TFieldSpec> fields = {{"ModellID", F::ftAutoInc},
                                    {"ModellName", F::ftString, 40, true},
                                    {"WochenSumme", F::ftFloat},
                                    {"WocheTage", F::ftInteger, 0, true}};
  // Five columns for each day prefix. BuildDataRoot puts the same names together when it fills the
  // model, so a changed suffix must be changed there too.
  for (std::string_view p : DayPrefixes) {
    const std::string prefix(p);
    fields.push_back({prefix + "Begin", F::ftTime});
    fields.push_back({prefix + "End", F::ftTime});
    fields.push_back({prefix + "Pause1", F::ftInteger});
    fields.push_back({prefix + "Pause2", F::ftInteger});
    fields.push_back({prefix + "Summe", F::ftFloat});
  }
  for (const char* name : {"AnrUrlaub", "AnrSamstag", "AnrSonntag", "AnrFeiertag", "AnrSondertag"}) {
    fields.push_back({name, F::ftFloat});
  }
  return fields;
}

// The vector owns the tables through pointers, so a returned reference stays valid when later
// calls make the vector grow. It ends when the vector goes.
vedrix::TVEDRIXTable& Table(std::vector<std::unique_ptr<vedrix::TVEDRIXTable>>& tables, const std::string& folder,
                            const std::string& name) {
  tables.push_back(std::make_unique<vedrix::TVEDRIXTable>());
  vedrix::TVEDRIXTable& table = *tables.back();
  table.SetSessionName(kBuilderSession);
  table.SetDatabaseName(folder);
  table.SetTableName(name);
  return table;
}

void MakeFolder(const std::string& ansi) {
  std::filesystem::create_directories(vedrix::Cp1252ToUtf8(ansi));
}

}  // namespace

// Each table object is a temporary that goes at the end of its Create statement, so callers open
// the finished tables through objects of their own. The named session must exist for the tables to
// attach to.
void CreateYearTables(const std::string& year_folder, const std::string& session_name) {
  auto table = [&](const std::string& name) {
    auto t = std::make_unique<vedrix::TVEDRIXTable>();
    t->SetSessionName(session_name);
    t->SetDatabaseName(year_folder);
    t->SetTableName(name);
    return t;
  };
  std::vector<TFieldSpec> db_fields = {{"id", F::ftAutoInc},          {"DBVersion", F::ftInteger},
                                       {"MinPassLength", F::ftInteger}, {"BLand", F::ftInteger},
                                       {"ExportAllowed", F::ftBoolean}, {"LoginSkip", F::ftBoolean},
                                       {"LoginSimple", F::ftBoolean}};
  for (const char* name :
       {"ColorWE", "ColorKrank", "ColorUrlaub", "ColorSonderurlaub", "ColorFeiertag", "ColorSondertag"}) {
    db_fields.push_back({name, F::ftString, 25});
  }
  db_fields.push_back({"ChangeDetection", F::ftBoolean});
  db_fields.push_back({"BufferFlush", F::ftBoolean});
  Create(*table("db"), db_fields, {{"", {"id", vedrix::ixPrimary | vedrix::ixUnique}}}, Enciphered());

  // Login names are unique without regard to case, so "ma1" and "MA1" cannot both exist. The index
  // on Name is not unique, so employees may share a surname.
  Create(*table("mitarbeiter"),
         {{"MitarbeiterID", F::ftAutoInc},
          {"Name", F::ftString, 25, true},
          {"Vorname", F::ftString, 20},
          {"Personal-Nr", F::ftString, 15},
          {"LoginName", F::ftString, 40, true},
          {"LoginPasswort", F::ftString, 15},
          {"Eintrittsdatum", F::ftDate, 0, true},
          {"Austrittsdatum", F::ftDate},
          {"Urlaubstage", F::ftFloat, 0, true},
          {"Arbeitsplatz", F::ftString, 20},
          {"Abteilung", F::ftString, 20},
          {"Zeitmodell", F::ftInteger, 0, true},
          {"Bilddatei", F::ftString, 50},
          {"IstAdmin", F::ftBoolean},
          {"Anrede", F::ftString, 10}},
         {{"", {"MitarbeiterID", vedrix::ixPrimary | vedrix::ixUnique}},
          {"LoginName_sx", {"LoginName", vedrix::ixUnique | vedrix::ixCaseInsensitive}},
          {"Name_sx", {"Name", vedrix::ixCaseInsensitive}}},
         Enciphered());

  Create(*table("modell"), ModelFields(),
         {{"", {"ModellID", vedrix::ixPrimary | vedrix::ixUnique}},
          {"ModellName_sx", {"ModellName", vedrix::ixUnique | vedrix::ixCaseInsensitive}}},
         Enciphered());
}

void BuildDataRoot(const TDataRootPlan& plan) {
  const std::string root = WithDelimiter(plan.Folder);
  const std::string year = root + std::to_string(plan.Year) + "/";
  for (const char* folder : {"Reports", "Ausgabe", "Listen", "Service"}) MakeFolder(root + folder);
  // Creates the year folder on the way, which the tables below need as their database folder.
  MakeFolder(year + "Bilder");

  // Declared before the session, so it is destroyed after it: the folder must outlast the session
  // that uses it as its private directory.
  TPrivateTempFolder private_folder;
  vedrix::TVEDRIXSession session(kBuilderSession);
  session.SetPrivateDir(private_folder.Path());
  session.Open();
  // The year tables are enciphered, and reopening them below relies on the session knowing their
  // password.
  session.AddPassword(TablePassword());
  {
    // This block ends the table objects and the database before the session they belong to is
    // closed.
    std::vector<std::unique_ptr<vedrix::TVEDRIXTable>> tables;
    // The marker: the system table of the data root.
    vedrix::TVEDRIXTable& sys = Table(tables, root, std::string(kSystemTableName));
    Create(sys, {{"id", F::ftAutoInc}, {"Schluessel", F::ftString, 40}, {"Wert", F::ftString, 80}},
           {{"", {"id", vedrix::ixPrimary | vedrix::ixUnique}}}, {});

    CreateYearTables(year, kBuilderSession);

    vedrix::TVEDRIXTable& db = Table(tables, year, "db");
    db.Open();
    db.Append();
    db.FieldByName("DBVersion").SetAsInteger(plan.DBVersion);
    db.FieldByName("MinPassLength").SetAsInteger(0);
    // Without a federal state the field stays null, while the calendar further down is filled with
    // 0 in its place.
    if (plan.BLand) db.FieldByName("BLand").SetAsInteger(*plan.BLand);
    db.FieldByName("ExportAllowed").SetAsBoolean(true);
    db.FieldByName("LoginSkip").SetAsBoolean(false);
    db.FieldByName("LoginSimple").SetAsBoolean(false);
    db.FieldByName("ColorWE").SetAsString(plan.ColorWE);
    db.FieldByName("ColorKrank").SetAsString(plan.ColorKrank);
    db.FieldByName("ColorUrlaub").SetAsString(plan.ColorUrlaub);
    db.FieldByName("ColorSonderurlaub").SetAsString(plan.ColorSonderurlaub);
    db.FieldByName("ColorFeiertag").SetAsString(plan.ColorFeiertag);
    db.FieldByName("ColorSondertag").SetAsString(plan.ColorSondertag);
    db.FieldByName("ChangeDetection").SetAsBoolean(false);
    db.FieldByName("BufferFlush").SetAsBoolean(false);
    db.Post();
    db.Close();

    vedrix::TVEDRIXTable& model = Table(tables, year, "modell");
    model.Open();
    model.Append();
    model.FieldByName("ModellName").SetAsString("Vollzeit");
    model.FieldByName("WocheTage").SetAsInteger(5);
    double week = 0;
    for (std::size_t i = 0; i < DayPrefixes.size(); ++i) {
      const std::string p(DayPrefixes[i]);
      // The first five prefixes count as working days, which relies on DayPrefixes starting with
      // Monday.
      const bool workday = i < 5;
      // Times are fractions of a day: 8.0 / 24.0 is 08:00 and 16.5 / 24.0 = 0.6875 is 16:30. The
      // 8.5 hours between them less the 30 minutes of pause give the 8 hours stored as the day's
      // sum, so these values must change together.
      model.FieldByName(p + "Begin").SetAsDateTime(workday ? 8.0 / 24.0 : 0.0);
      model.FieldByName(p + "End").SetAsDateTime(workday ? 16.5 / 24.0 : 0.0);
      model.FieldByName(p + "Pause1").SetAsInteger(workday ? 30 : 0);
      model.FieldByName(p + "Pause2").SetAsInteger(0);
      model.FieldByName(p + "Summe").SetAsFloat(workday ? kBuiltModelDayHours : 0.0);
      week += workday ? kBuiltModelDayHours : 0.0;
    }
    // Added up in the loop rather than fixed, so it agrees with the day sums: 5 times 8 gives 40.
    model.FieldByName("WochenSumme").SetAsFloat(week);
    for (const char* name : {"AnrUrlaub", "AnrSamstag", "AnrSonntag", "AnrFeiertag", "AnrSondertag"}) {
      model.FieldByName(name).SetAsFloat(100);
    }
    model.Post();
    model.Close();

    vedrix::TVEDRIXTable& ma = Table(tables, year, "mitarbeiter");
    ma.Open();
    // Everyone joins on 1 January of the plan's year, stored as a day number; for 2024 that is
    // 45292.
    const double entry = DateNumber(TDate{std::chrono::year{plan.Year} / std::chrono::January / 1});
    // The employee number is not written but assigned by the table. In a new table it counts up
    // from 1 in the order of appending, and the day tables below rely on it being equal to i.
    for (int i = 1; i <= plan.Employees; ++i) {
      const std::string number = std::to_string(i);
      ma.Append();
      ma.FieldByName("Name").SetAsString("Mitarbeiter " + number);
      ma.FieldByName("Vorname").SetAsString("Vorname " + number);
      ma.FieldByName("LoginName").SetAsString("ma" + number);
      ma.FieldByName("Eintrittsdatum").SetAsDateTime(entry);
      ma.FieldByName("Urlaubstage").SetAsFloat(30);
      // Refers to the model appended above, the first row of its table and so number 1.
      ma.FieldByName("Zeitmodell").SetAsInteger(1);
      ma.FieldByName("IstAdmin").SetAsBoolean(i == 1);
      ma.FieldByName("Anrede").SetAsString("Herr");
      ma.Post();
    }
    ma.Close();

    if (plan.DayTables) {
      vedrix::TVEDRIXTable& y0 = Table(tables, year, "Y0");
      CreateDayTableDefinition(y0);
      y0.Open();
      FillCalendar(y0, plan.Year, plan.BLand.value_or(0), 0, {});
      // Closed before the copying, so that the files on disk hold the whole calendar.
      y0.Close();
      vedrix::TVEDRIXDatabase database(&session);
      database.SetDatabaseName("DataRootBuilderYear");
      // Points the database at the year folder, so that the statements below can use bare table
      // names.
      database.SetDirectory(year);
      for (int i = 1; i <= plan.Employees; ++i) {
        const std::string name = DayTableName(i);
        // A table is copied as its index, data and blob files together; the index must match the
        // data it was built from.
        for (const std::string& extension : {IndexExtension(), DataExtension(), BlobExtension()}) {
          CopyFileTo(year + "Y0" + extension, year + name + extension);
        }
        // The copies still carry the template's MaID, so every row is given the number of its
        // employee.
        database.Execute("UPDATE " + name + " SET MaID=" + std::to_string(i));
      }
      database.Close();
    }
  }
  session.Close();
}

}  // namespace zazo
