// The rows of the table maintenance benchmarks, written the same way into
// an engine table and into SQLite: table t with Id (unique primary key),
// Name and Score (each indexed) and a memo Body of 150 to 450 bytes; every
// tenth record deleted again, so that a reorganisation has gaps to close.
// Rows: VEDRIX_BENCH_RECORDS, else 100,000.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_setup.h"

namespace vedrix::bench {

inline std::int32_t MaintenanceRows() { return RecordTotal(100000); }

inline std::string MaintenanceName(std::uint32_t n) { return "name " + std::to_string((n * 2654435761u) % 1000003u); }
inline std::int32_t MaintenanceScore(std::uint32_t n) { return static_cast<std::int32_t>((n * 7919u) % 100000u); }
inline std::string MaintenanceBody(std::uint32_t n) {
  return std::string(150 + (n * 37u) % 300u, static_cast<char>('a' + n % 26));
}

// Creates and fills table t in `directory`.
inline void FillMaintenanceTable(TDataDirectory& directory) {
  auto cursor = CreateMemoTable(directory, "t", "Body");
  std::vector<std::uint8_t> r(cursor->Layout().RecordSize(), 0);
  const std::int32_t rows = MaintenanceRows();
  for (std::int32_t n = 1; n <= rows; ++n) {
    const auto u = static_cast<std::uint32_t>(n);
    AppendMemoRecord(*cursor, r, n, MaintenanceName(u), MaintenanceScore(u), MaintenanceBody(u));
  }
  for (std::int32_t n = 10; n <= rows; n += 10) {
    cursor->SetCurrentRecordForChange(n);
    cursor->BeginEdit(r.data(), false);
    cursor->DeleteRecord(r.data());
  }
}

// Creates and fills table t in the SQLite database `db` (journal in memory,
// no syncs).
inline void FillSqliteMaintenanceTable(sqlite3* db) {
  ExecOrAbort(db, "PRAGMA synchronous=OFF");
  ExecOrAbort(db, "PRAGMA journal_mode=MEMORY");
  ExecOrAbort(db, "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score INTEGER, body TEXT)");
  ExecOrAbort(db, "CREATE INDEX byname ON t(name)");
  ExecOrAbort(db, "CREATE INDEX byscore ON t(score)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
  ExecOrAbort(db, "BEGIN");
  const std::int32_t rows = MaintenanceRows();
  for (std::int32_t n = 1; n <= rows; ++n) {
    const auto u = static_cast<std::uint32_t>(n);
    const std::string name = MaintenanceName(u);
    const std::string body = MaintenanceBody(u);
    sqlite3_bind_int(insert, 1, n);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 3, MaintenanceScore(u));
    sqlite3_bind_text(insert, 4, body.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ExecOrAbort(db, "DELETE FROM t WHERE id % 10 = 0");
  ExecOrAbort(db, "COMMIT");
}

}  // namespace vedrix::bench
