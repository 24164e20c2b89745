// The fixture of the table component tests: the process-wide objects, a
// database "Main" on a scratch folder, table components on it, and the day
// table of the time-recording program (24 fields, five indexes with their
// key compression) as a realistic structure to create and read back.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component_test_util.h"
#include "remote_folder.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/lib/engine_error.h"

namespace vedrix::testing_components {

struct TDayField {
  const char* Name;
  TFieldType Type;
  int Size;
};

inline const std::vector<TDayField>& DayFields() {
  using F = TFieldType;
  static const std::vector<TDayField> fields = {
      {"TagID", F::ftAutoInc, 0},         {"Datum", F::ftDate, 0},
      {"KW", F::ftInteger, 0},            {"Monat", F::ftInteger, 0},
      {"WTKurz", F::ftString, 2},         {"WTLang", F::ftString, 10},
      {"WTNr", F::ftInteger, 0},          {"TagArt", F::ftString, 10},
      {"TagName", F::ftString, 20},       {"TagKategorie", F::ftString, 20},
      {"Anrechnung", F::ftFloat, 0},      {"Urlaubstag", F::ftInteger, 0},
      {"Arbeitsbeginn", F::ftTime, 0},    {"Arbeitsende", F::ftTime, 0},
      {"Pause1", F::ftInteger, 0},        {"Pause2", F::ftInteger, 0},
      {"SollArbeitszeit", F::ftFloat, 0}, {"IstArbeitszeit", F::ftFloat, 0},
      {"SaldoArbeitszeit", F::ftFloat, 0}, {"AbwesendBeginn", F::ftTime, 0},
      {"AbwesendEnde", F::ftTime, 0},     {"AbwesendArbeitszeit", F::ftBoolean, 0},
      {"TagBemerkung", F::ftMemo, 0},     {"MaID", F::ftInteger, 0},
  };
  return fields;
}

struct TDayIndex {
  const char* Name;
  const char* Fields;
  TIndexOptions Options;
  TIndexCompression Compression;
};

inline const std::vector<TDayIndex>& DayIndexes() {
  static const std::vector<TDayIndex> indexes = {
      {"", "TagID", ixPrimary | ixUnique, TIndexCompression::icNone},
      {"Datum_sx", "Datum", ixUnique, TIndexCompression::icDuplicateByte},
      {"Datum_KW_sx", "Datum;KW", 0, TIndexCompression::icNone},
      {"KW_sx", "KW", 0, TIndexCompression::icTrailingByte},
      {"TagKategorie_SX", "TagKategorie", 0, TIndexCompression::icTrailingByte},
  };
  return indexes;
}

inline TVEDRIXTable::TTableOptions DayTableOptions() {
  TVEDRIXTable::TTableOptions options;
  options.LocaleID = 1031;
  options.UserMajorVersion = 1;
  options.UserMinorVersion = 0;
  options.IndexPageSize = 4096;
  options.BlobBlockSize = 512;
  options.LastAutoIncValue = 0;
  return options;
}

class TableTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    db_ = std::make_unique<TVEDRIXDatabase>();
    db_->SetDatabaseName("Main");
    remote_.Attach(Globals(), *db_, dir_.Path());
  }
  void TearDown() override {
    tables_.clear();
    db_.reset();
    remote_.Release(Globals());
    ComponentTest::TearDown();
  }

  // A table component on `name` of database Main (closed), owned by the
  // fixture.
  TVEDRIXTable& NewTable(const std::string& name) {
    tables_.push_back(std::make_unique<TVEDRIXTable>());
    TVEDRIXTable& table = *tables_.back();
    table.SetDatabaseName("Main");
    table.SetTableName(name);
    return table;
  }

  // Fills the table's definitions with the day table's and creates it.
  static void DefineDayTable(TVEDRIXTable& table) {
    table.FieldDefs().Clear();
    table.IndexDefs().Clear();
    for (const TDayField& f : DayFields()) {
      TVEDRIXFieldDefValues values;
      values.Name = f.Name;
      values.DataType = f.Type;
      values.Size = f.Size;
      table.FieldDefs().Add(values);
    }
    for (const TDayIndex& i : DayIndexes()) {
      table.IndexDefs().Add(i.Name, i.Fields, i.Options, {}, i.Compression, false);
    }
  }

  TVEDRIXTable& CreateDayTable(const std::string& name) {
    TVEDRIXTable& table = NewTable(name);
    DefineDayTable(table);
    table.CreateTable(DayTableOptions());
    return table;
  }

  // Appends `days` rows to an open day table: Datum from 2026-01-01, KW and
  // Monat computed simply, TagKategorie cycling through three values.
  static void FillDays(TVEDRIXTable& table, int days) {
    static const char* const kinds[] = {"", "Krank", "Tarifurlaub"};
    for (int day = 0; day < days; ++day) {
      table.Append();
      table.FieldByName("Datum").SetAsDateTime(46023.0 + day);
      table.FieldByName("KW").SetAsInteger(day / 7 + 1);
      table.FieldByName("Monat").SetAsInteger(day / 31 + 1);
      table.FieldByName("WTKurz").SetAsString("Mo");
      if (kinds[day % 3][0] != 0) table.FieldByName("TagKategorie").SetAsString(kinds[day % 3]);
      table.FieldByName("Anrechnung").SetAsFloat(100);
      table.FieldByName("MaID").SetAsInteger(7);
      table.Post();
    }
  }

  TScratchDir dir_;
  std::unique_ptr<TVEDRIXDatabase> db_;
  TRemoteFolder remote_;  // the remote run's server
  std::vector<std::unique_ptr<TVEDRIXTable>> tables_;
};

}  // namespace vedrix::testing_components
