// The smallest program on the engine: it opens a folder as a database,
// creates a table with SQL, fills it, and prints the rows of a query.
//
//   hello_sql <folder>
//
// Build it against the `vedrix::engine` CMake target, which links every
// engine library in the right order with their dependencies.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/text/field_conversion.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"

using namespace vedrix;

namespace {

// Runs one statement without parameters; returns the result cursor of a
// SELECT (owned by the statement) or null.
TDataCursorBase* Run(TQueryStatement& statement, const std::string& sql) {
  statement.PrepareStatement(sql);
  TDataCursorBase* result = nullptr;
  std::string plan;
  statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
  return result;
}

// A field's value as text (the engine's own text form), "NULL" for none.
std::string FieldText(TLocalDataCursor& cursor, std::int32_t pos, const std::uint8_t* record) {
  const TFieldDefinition& field = *cursor.Layout().GetFieldDefinitionByPos(pos);
  std::vector<std::uint8_t> value(kConvertBufferSize + 64, 0);
  bool blank = false;
  cursor.Layout().GetField(pos, record, value.data(), blank);
  if (blank) return "NULL";
  if (field.DataType != dtSTRING &&
      !ConvertFieldValue(field.DataType, field.DataSize, field.DataDecimals, dtSTRING,
                         kConvertBufferSize, 0,
                         std::span<std::uint8_t>(value.data(), kConvertBufferSize)))
    return "?";
  return reinterpret_cast<const char*>(value.data());
}

void PrintRows(TDataCursorBase* result) {
  // A local session's result sets are local cursors.
  auto& cursor = dynamic_cast<TLocalDataCursor&>(*result);
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  cursor.SetToBegin();
  while (cursor.GetNextRecord(record.data()) == 0) {
    std::string line;
    for (std::int32_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
      if (cursor.Layout().GetFieldDefinitionByPos(pos)->Hidden) continue;
      if (!line.empty()) line += " | ";
      line += FieldText(cursor, pos, record.data());
    }
    std::printf("%s\n", line.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  std::filesystem::create_directories(argv[1]);
  try {
    TDataEngine engine;
    engine.Initialize("vedrix.lck");
    TLocalDataSession* session = StartLocalDataSession(engine);
    TDataDirectory* directory = session->OpenDataDirectory("db", argv[1], false, false, false);
    TLocalQueryExecution execution;
    {
      TQueryStatement statement(*directory, execution);
      Run(statement, "DROP TABLE IF EXISTS staff");
      Run(statement,
          "CREATE TABLE staff (id AUTOINC, name VARCHAR(40), hired DATE, hours NUMERIC(6,2), "
          "PRIMARY KEY (id))");
      // Dates are quoted text in ISO form.
      const char* const inserts[] = {
          "INSERT INTO staff (name, hired, hours) VALUES ('Anna', '2024-03-01', 38.5)",
          "INSERT INTO staff (name, hired, hours) VALUES ('Bernd', '2021-11-15', 40)",
          "INSERT INTO staff (name, hired, hours) VALUES ('Clara', '2025-01-07', 20)",
      };
      for (const char* sql : inserts) Run(statement, sql);
      TDataCursorBase* rows = Run(statement,
                                  "SELECT id, name, hired, hours FROM staff "
                                  "WHERE hours >= 30 ORDER BY name");
      PrintRows(rows);
    }
    engine.CloseDataSession(session);
  } catch (const EVEDRIXEngineError& e) {
    // ErrorMessage() is the bare text; what() is the full text with the
    // error code (and, for SQL, line and column).
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
