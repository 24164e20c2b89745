// Fills a folder with a few example tables for Tabmend to work on: some
// with deleted records and memos and BLOBs (so that a reorganisation has
// something to reclaim), a plain one, and the user table "USER.DAT" that a
// reorganisation leaves alone. An existing table of the same name is
// replaced.
//
//   example_tables <folder>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/components/vedrix_engine.h"

using namespace vedrix;

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void MakeTables(TVEDRIXDatabase& db, const std::string& folder) {
  for (const char* name : {"Kunden", "Artikel", "Zeiten", "Benutzer", "USER"}) {
    const std::string base = folder + "/" + name;
    for (const char* extension : {".dat", ".idx", ".blb"}) std::filesystem::remove(base + extension);
  }
  db.Execute("CREATE TABLE Kunden (Id INTEGER, Name VARCHAR(30), Notiz MEMO, Bild BLOB, PRIMARY KEY (Id))");
  db.Execute("CREATE INDEX Name_sx ON Kunden (Name)");
  for (int id = 1; id <= 500; ++id) {
    const std::string note = "Notiz zu Kunde " + std::to_string(id) + ": " + std::string(200 + id % 700, 'x');
    db.Execute("INSERT INTO Kunden (Id, Name, Notiz) VALUES (" + std::to_string(id) + ", " +
               Quoted("Kunde " + std::to_string(id)) + ", " + Quoted(note) + ")");
  }
  {
    // The BLOBs go in through a table component (SQL takes no binary text).
    TVEDRIXTable customers;
    customers.SetDatabaseName("Example");
    customers.SetTableName("Kunden");
    customers.Open();
    for (customers.First(); !customers.Eof(); customers.Next()) {
      customers.Edit();
      customers.FieldByName("Bild").SetAsString(std::string(900 + customers.FieldByName("Id").AsInteger(), 'b'));
      customers.Post();
    }
    customers.Close();
  }
  db.Execute("DELETE FROM Kunden WHERE Id > 100 AND Id <= 350");

  db.Execute("CREATE TABLE Artikel (Nr INTEGER, Bezeichnung VARCHAR(40), Preis NUMERIC(10,2), PRIMARY KEY (Nr))");
  for (int nr = 1; nr <= 300; ++nr) {
    db.Execute("INSERT INTO Artikel (Nr, Bezeichnung, Preis) VALUES (" + std::to_string(nr) + ", " +
               Quoted("Artikel " + std::to_string(nr)) + ", " + std::to_string(nr % 90 + 1) + ".50)");
  }
  db.Execute("DELETE FROM Artikel WHERE Nr > 200");

  db.Execute("CREATE TABLE Zeiten (Nr INTEGER, Datum DATE, Stunden NUMERIC(5,2), PRIMARY KEY (Nr))");
  for (int nr = 1; nr <= 60; ++nr) {
    db.Execute("INSERT INTO Zeiten (Nr, Datum, Stunden) VALUES (" + std::to_string(nr) + ", '2026-01-" +
               (nr % 28 + 1 < 10 ? "0" : "") + std::to_string(nr % 28 + 1) + "', 7.5)");
  }

  db.Execute("CREATE TABLE Benutzer (Nr INTEGER, Name VARCHAR(20), PRIMARY KEY (Nr))");
  db.Execute("INSERT INTO Benutzer (Nr, Name) VALUES (1, 'Admin')");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  try {
    std::filesystem::create_directories(argv[1]);
    const std::string folder = std::filesystem::absolute(argv[1]).string();
    {
      TVEDRIXGlobals globals;
      TVEDRIXDatabase db;
      db.SetDatabaseName("Example");
      db.SetDirectory(folder);
      MakeTables(db, folder);
      db.Close();
    }
    // The user table keeps its usual name.
    for (const char* extension : {".dat", ".idx"}) {
      std::filesystem::rename(folder + "/Benutzer" + extension, folder + "/USER" + extension);
    }
    // The tables now in the folder, in the order Tabmend lists them.
    std::vector<std::string> tables;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".dat") == 0) tables.push_back(name);
    }
    std::sort(tables.begin(), tables.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });
    for (const std::string& table : tables) std::printf("%s ", table.c_str());
    std::printf("in %s\n", folder.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "example_tables: %s\n", error.what());
    return 1;
  }
  return 0;
}
