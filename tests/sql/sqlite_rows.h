// The rows of a query on the SQLite oracle as text: each row's values joined
// by a separator, "NULL" for a null value; integer columns may be read as
// integers so that their text matches the engine's.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace vedrix::sql_testing {

inline std::vector<std::string> SqliteRows(sqlite3* db, const std::string& sql,
                                           const char* separator, bool as_integers = false) {
  std::vector<std::string> rows;
  sqlite3_stmt* st = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
  while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
    std::string row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      if (c > 0) row += separator;
      if (sqlite3_column_type(st, c) == SQLITE_NULL)
        row += "NULL";
      else if (as_integers)
        row += std::to_string(sqlite3_column_int64(st, c));
      else
        row += reinterpret_cast<const char*>(sqlite3_column_text(st, c));
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return rows;
}

}  // namespace vedrix::sql_testing
