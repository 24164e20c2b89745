// The fixture of the engine dataset tests: the process-wide objects, a
// database "Main" on a scratch folder, the table People made with SQL, and
// the rows it holds as the tests compute their expectations from them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "component_test_util.h"
#include "remote_folder.h"
#include "engine/components/table.h"
#include "engine/components/database.h"
#include "engine_test_table.h"
#include "engine/lib/engine_error.h"

namespace vedrix::testing_components {

struct TPerson {
  int Id;
  std::string Name;  // empty: NULL
  int Score;
};

// Names with duplicates, letter case differences and prefixes of each other.
inline std::vector<TPerson> PeopleRows(int count) {
  static const char* const kNames[] = {"Anna", "anna", "Annabel", "Bert", "bert", "Carl", "Dora", "",
                                       "Emil", "Fritz", "Gina", "Hans", "Ida"};
  std::vector<TPerson> rows;
  for (int i = 1; i <= count; ++i) {
    rows.push_back({i * 3, kNames[(i * 7) % 13], (i * 37) % 50});
  }
  return rows;
}

class EngineDataSetTest : public ComponentTest {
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

  // People (Id primary key, Name with a case-insensitive index ByName,
  // Score with the index ByScore, Notes a memo) filled with `rows`.
  void CreatePeople(const std::vector<TPerson>& rows) {
    db_->Execute("CREATE TABLE People (Id INTEGER, Name VARCHAR(20), Score INTEGER, Notes MEMO, PRIMARY KEY (Id))");
    db_->Execute("CREATE NOCASE INDEX ByName ON People (Name)");
    db_->Execute("CREATE INDEX ByScore ON People (Score)");
    for (const TPerson& p : rows) {
      std::string name = p.Name.empty() ? "NULL" : "'" + p.Name + "'";
      db_->Execute("INSERT INTO People (Id, Name, Score) VALUES (" + std::to_string(p.Id) + ", " + name + ", " +
                   std::to_string(p.Score) + ")");
    }
    rows_ = rows;
  }

  // A table dataset on `name` of database Main (closed).
  TVEDRIXTable& NewTable(const std::string& name, const std::string& index = {}) {
    tables_.push_back(std::make_unique<TVEDRIXTable>());
    TVEDRIXTable& table = *tables_.back();
    table.SetDatabaseName("Main");
    table.SetTableName(name);
    if (!index.empty()) table.SetIndexName(index);
    return table;
  }

  // The Id values of the rows of a dataset, from its first row.
  static std::vector<int> Ids(TDataSet& data) {
    std::vector<int> ids;
    for (data.First(); !data.Eof(); data.Next()) ids.push_back(data.FieldByName("Id").AsInteger());
    return ids;
  }

  TScratchDir dir_;
  std::unique_ptr<TVEDRIXDatabase> db_;
  TRemoteFolder remote_;  // the remote run's server
  std::vector<TPerson> rows_;
  std::vector<std::unique_ptr<TVEDRIXTable>> tables_;
};

}  // namespace vedrix::testing_components
