// A component test with a database "Main" on a scratch folder, and reading
// a table's rows or a filter's matches through an engine cursor on the
// database's directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component_test_util.h"
#include "engine/components/database.h"
#include "engine/cursor/filter_expression.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/text/field_conversion.h"

namespace vedrix::testing_components {

class EngineTableTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    db_ = std::make_unique<TVEDRIXDatabase>();
    db_->SetDatabaseName("Main");
    db_->SetDirectory(dir_.Path());
    BeforeOpen();
    db_->Open();
  }
  // Runs before the database opens, while the engine is still inactive.
  virtual void BeforeOpen() {}
  void TearDown() override {
    db_.reset();
    ComponentTest::TearDown();
  }

  // A new cursor on `table`, owned by the caller; opened unless `open` is
  // false.
  std::unique_ptr<TLocalDataCursor> Cursor(const std::string& table, bool exclusive = false, bool open = true) {
    auto cursor = std::make_unique<TLocalDataCursor>(*db_->Handle());
    cursor->SetTableName(table);
    cursor->SetExclusive(exclusive);
    if (open) cursor->OpenCursor();
    return cursor;
  }

  // A field's value in the engine's text form; "NULL" for none.
  static std::string FieldText(TLocalDataCursor& cursor, std::int32_t pos, const std::uint8_t* record) {
    const TFieldDefinition& field = *cursor.Layout().GetFieldDefinitionByPos(pos);
    std::vector<std::uint8_t> value(kConvertBufferSize + 1024, 0);
    bool blank = false;
    cursor.Layout().GetField(pos, record, value.data(), blank);
    if (blank) return "NULL";
    if (field.DataType == dtBLOB) return "BLOB";  // its handle, not its bytes
    if (field.DataType != dtSTRING &&
        !ConvertFieldValue(field.DataType, field.DataSize, field.DataDecimals, dtSTRING, kConvertBufferSize, 0,
                           std::span<std::uint8_t>(value.data(), kConvertBufferSize)))
      return "?";
    return reinterpret_cast<const char*>(value.data());
  }

  // Every visible row of the cursor from its start, fields joined by "|".
  static std::vector<std::string> Rows(TLocalDataCursor& cursor) {
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    std::vector<std::string> rows;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::string line;
      for (std::int32_t pos = 1; pos <= cursor.Layout().FieldCount(); ++pos) {
        if (cursor.Layout().GetFieldDefinitionByPos(pos)->Hidden) continue;
        if (!line.empty()) line += "|";
        line += FieldText(cursor, pos, record.data());
      }
      rows.push_back(line);
    }
    return rows;
  }

  std::vector<std::string> Rows(const std::string& table) {
    auto cursor = Cursor(table);
    return Rows(*cursor);
  }

  // The rows of `table` that the filter expression keeps.
  std::vector<std::string> FilteredRows(const std::string& table, const std::string& expression) {
    auto cursor = Cursor(table);
    TAddFilterParams params;
    params.FilterExpr = expression;
    cursor->ActivateFilter(cursor->AddFilter(params));
    return Rows(*cursor);
  }

  TScratchDir dir_;
  std::unique_ptr<TVEDRIXDatabase> db_;
};

}  // namespace vedrix::testing_components
