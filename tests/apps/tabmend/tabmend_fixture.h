// The fixture of Tabmend's tests: the process-wide objects, a scratch
// program folder, tables made there with SQL (one with memos and BLOBs and
// deleted records), and checks that read the tables back through their own
// components once Tabmend is done.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/common/scripted_prompt.h"
#include "apps/tabmend/tabmend_core.h"
#include "components/component_test_util.h"
#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/components/vedrix_engine.h"

namespace tabmend::testing {

using vedrix::testing_components::TScratchDir;

inline std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

// The memo of customer `id`: long enough to take several BLOB blocks.
inline std::string NoteOf(int id) { return "Notiz " + std::to_string(id) + " " + std::string(1500 + id, 'n'); }

// What the core showed: every log change and progress value, and how often
// it pumped events.
class TRecordingView : public ITabmendView {
 public:
  void LogCleared() override { Log.clear(); }
  void LogAdded(const QStringList& lines) override { Log += lines; }
  void ProgressChanged(int percent) override { Progress.push_back(percent); }
  void BusyChanged(bool busy) override { BusyChanges.push_back(busy); }
  void ProcessPendingEvents() override {
    ++Pumps;
    if (OnPump) OnPump();
  }

  QStringList Log;
  std::vector<int> Progress;
  std::vector<bool> BusyChanges;
  int Pumps = 0;
  std::function<void()> OnPump;
};

class TabmendTest : public ::testing::Test {
 protected:
  void SetUp() override { globals_.emplace(); }
  void TearDown() override { globals_.reset(); }

  // A component of its own on table `name` of `folder`.
  struct TCheck {
    explicit TCheck(const std::string& folder, const std::string& name) {
      db.SetDatabaseName("Check");
      db.SetDirectory(folder);
      table.SetDatabaseName("Check");
      table.SetTableName(name);
    }
    ~TCheck() {
      table.Close();
      db.Close();
    }
    vedrix::TVEDRIXDatabase db;
    vedrix::TVEDRIXTable table;
  };

  // Runs SQL on `folder` through a database component of its own.
  static void Sql(const std::string& folder, const std::vector<std::string>& statements) {
    vedrix::TVEDRIXDatabase db;
    db.SetDatabaseName("Setup");
    db.SetDirectory(folder);
    for (const std::string& statement : statements) db.Execute(statement);
    db.Close();
  }

  // "Kunden": 30 customers with memos and BLOBs, every third deleted.
  static void MakeCustomers(const std::string& folder) {
    std::vector<std::string> sql = {
        "CREATE TABLE Kunden (Id INTEGER, Name VARCHAR(30), Notiz MEMO, Bild BLOB, PRIMARY KEY (Id))",
        "CREATE INDEX Name_sx ON Kunden (Name)"};
    for (int id = 1; id <= 30; ++id) {
      sql.push_back("INSERT INTO Kunden (Id, Name, Notiz) VALUES (" + std::to_string(id) + ", 'Kunde " +
                    std::to_string(id) + "', '" + NoteOf(id) + "')");
    }
    Sql(folder, sql);
    {
      TCheck customers(folder, "Kunden");
      customers.table.Open();
      for (customers.table.First(); !customers.table.Eof(); customers.table.Next()) {
        customers.table.Edit();
        customers.table.FieldByName("Bild").SetAsString(std::string(700, 'b'));
        customers.table.Post();
      }
    }
    Sql(folder, {"DELETE FROM Kunden WHERE Id IN (3, 6, 9, 12, 15, 18, 21, 24, 27, 30)"});
  }

  // A plain table `name` with `rows` rows.
  static void MakePlain(const std::string& folder, const std::string& name, int rows) {
    std::vector<std::string> sql = {"CREATE TABLE " + name + " (Nr INTEGER, Zeile VARCHAR(20), PRIMARY KEY (Nr))"};
    for (int nr = 1; nr <= rows; ++nr) {
      sql.push_back("INSERT INTO " + name + " (Nr, Zeile) VALUES (" + std::to_string(nr) + ", 'Zeile " +
                    std::to_string(nr) + "')");
    }
    Sql(folder, sql);
  }

  // The program folder of the reorganisation tests: "Artikel", "Kunden",
  // "zeiten" and the user table "User.dat" (made as "Benutzer").
  void MakeProgramFolder() {
    MakePlain(dir_.Path(), "Artikel", 12);
    MakeCustomers(dir_.Path());
    MakePlain(dir_.Path(), "zeiten", 5);
    MakePlain(dir_.Path(), "Benutzer", 3);
    for (const char* extension : {".dat", ".idx"}) {
      std::filesystem::rename(dir_.File(std::string("Benutzer") + extension), dir_.File(std::string("User") + extension));
    }
  }

  static bool Verifies(const std::string& folder, const std::string& name) {
    TCheck check(folder, name);
    return check.table.VerifyTable();
  }

  // The customers' ids and memos in id order, as "id:memo matches".
  static std::vector<std::string> Customers(const std::string& folder) {
    TCheck check(folder, "Kunden");
    check.table.Open();
    std::vector<std::string> rows;
    for (check.table.First(); !check.table.Eof(); check.table.Next()) {
      const int id = check.table.FieldByName("Id").AsInteger();
      const bool note = check.table.FieldByName("Notiz").AsString() == NoteOf(id);
      const bool blob = check.table.FieldByName("Bild").AsString() == std::string(700, 'b');
      rows.push_back(std::to_string(id) + (note && blob ? ":ok" : ":damaged"));
    }
    return rows;
  }

  std::optional<vedrix::TVEDRIXGlobals> globals_;
  TScratchDir dir_;
  vedrix::qt::TScriptedPrompt prompt_;
  TRecordingView view_;
};

}  // namespace tabmend::testing
