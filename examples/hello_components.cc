// The engine through its component layer, the way the programs use it: a
// database component on a folder, a table component that creates a table
// and appends rows, a memo (BLOB) written and read back through a BLOB
// stream, a query with parameters, and a transaction that is rolled back
// and one that is committed.
//
//   hello_components <folder>
//
// Build it against the `vedrix::engine` CMake target.
#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/vedrix_engine.h"
#include "engine/lib/engine_error.h"
#include "platform/db/db_stream.h"
#include "platform/db/field.h"

using namespace vedrix;

namespace {

// The rows of an open query, one line each: its fields separated by " | ".
void PrintRows(TVEDRIXQuery& query) {
  for (query.First(); !query.Eof(); query.Next()) {
    std::string line;
    for (int i = 0; i < query.Fields().Count(); ++i) {
      if (!line.empty()) line += " | ";
      line += query.Fields()[i].AsString();
    }
    std::printf("%s\n", line.c_str());
  }
}

void Run(const std::string& folder) {
  // The engine component the layer runs on lives as long as this object.
  TVEDRIXGlobals globals;
  TVEDRIXDatabase database;
  database.SetDatabaseName("Hello");
  database.SetDirectory(folder);
  database.Open();

  // A table created through the table component's definitions.
  TVEDRIXTable table;
  table.SetDatabaseName("Hello");
  table.SetTableName("Notes");
  TVEDRIXFieldDefValues id{.Name = "Id", .DataType = TFieldType::ftInteger};
  TVEDRIXFieldDefValues title{.Name = "Title", .DataType = TFieldType::ftString, .Size = 30};
  TVEDRIXFieldDefValues body{.Name = "Body", .DataType = TFieldType::ftMemo};
  table.FieldDefs().Add(id);
  table.FieldDefs().Add(title);
  table.FieldDefs().Add(body);
  table.IndexDefs().Add("", "Id", ixPrimary);
  table.CreateTable(TVEDRIXTable::TTableOptions{});
  table.Open();

  // Rows appended through the fields; the memo goes in through a BLOB stream.
  const char* titles[] = {"Einkauf", "Urlaub", "Termine"};
  const char* bodies[] = {"Brot, Milch", "Juli an der See", "Zahnarzt am Montag"};
  for (int i = 0; i < 3; ++i) {
    table.Append();
    table.FieldByName("Id").SetAsInteger(i + 1);
    table.FieldByName("Title").SetAsString(titles[i]);
    const std::string text = bodies[i];
    table.CreateBlobStream(table.FieldByName("Body"), TBlobStreamMode::bmWrite)->Write(text.data(), text.size());
    table.Post();
  }
  // The memo of row 2 read back through a BLOB stream.
  table.Locate("Id", TVariant(2), TLocateOptions{});
  {
    auto stream = table.CreateBlobStream(table.FieldByName("Body"), TBlobStreamMode::bmRead);
    std::string text(64, '\0');
    text.resize(stream->Read(text.data(), text.size()));
    std::printf("memo of 2: %s\n", text.c_str());
  }
  table.Close();

  // A transaction rolled back leaves nothing; one committed keeps its change.
  database.StartTransaction();
  database.Execute("DELETE FROM Notes WHERE Id = 1");
  database.Rollback();
  database.StartTransaction();
  database.Execute("UPDATE Notes SET Title = 'Arzt' WHERE Id = 3");
  database.Commit();

  // A query with parameters, bound by name.
  TVEDRIXQuery query;
  query.SetDatabaseName("Hello");
  query.SetSQL("SELECT Id, Title FROM Notes WHERE Id >= :first AND Title <> :skip ORDER BY Id");
  query.ParamByName("first").SetAsInteger(1);
  query.ParamByName("skip").SetAsString("Urlaub");
  query.Open();
  PrintRows(query);
  query.Close();
  database.Close();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  try {
    Run(folder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
