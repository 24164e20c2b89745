// Builders of the engine definitions and tables the component tests and
// benchmarks create directly through a cursor, below the table component.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/core/data_directory.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/table_definitions.h"
#include "engine/lib/field_types.h"

namespace vedrix::testing_components {

inline TFieldDefinition EngineField(const std::string& name, TEngineDataType type, std::uint16_t length = 0,
                                    TEngineSubType sub_type = stNONE) {
  TFieldDefinition f;
  f.FieldName = name;
  f.DataType = type;
  f.SubType = sub_type;
  f.Length = length;
  return f;
}

inline TIndexDefinition EngineIndex(const std::string& name, std::vector<std::uint16_t> fields, bool unique = false,
                                    bool case_insensitive = false) {
  TIndexDefinition d;
  d.IndexName = name;
  d.KeyUnique = unique;
  d.KeyCaseInsensitive = case_insensitive;
  for (std::size_t i = 0; i < fields.size(); ++i) d.KeyFields[i] = fields[i];
  return d;
}

// Creates `name` in the database's folder; the fields are numbered 1, 2, ...
inline void CreateEngineTable(TVEDRIXDatabase& database, const std::string& name, std::vector<TFieldDefinition> fields,
                              std::uint8_t index_count = 0, TIndexSlots indexes = {}, TTableParams params = {}) {
  for (std::size_t i = 0; i < fields.size(); ++i) fields[i].FieldNum = static_cast<std::uint16_t>(i + 1);
  database.Open();
  TLocalDataCursor cursor(*database.Handle());
  cursor.SetTableName(name);
  cursor.SetExclusive(true);
  cursor.CreateTable(params, fields, index_count, indexes);
}

}  // namespace vedrix::testing_components
