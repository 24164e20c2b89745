// Verify and repair of a table of 100,000 records (VEDRIX_BENCH_RECORDS)
// with a memo BLOB of about 200 bytes each and three indexes, against
// SQLite 3's PRAGMA integrity_check over the same rows in one program.
//
// The table: Id (integer, unique primary index), Name (string 30, index
// ByName), Score (integer, index ByScore), Notes (memo). Verify reads every
// record, checks its hash, its three keys and its BLOB chain, and walks the
// three trees; repair does the same and writes its headers back. Both report
// records per second. A forced index rebuild (every tree started over from
// the records) runs against SQLite's REINDEX. SQLite's table has the same columns with an INTEGER
// PRIMARY KEY and two indexes; integrity_check walks every b-tree and checks
// every index entry against its row.
#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_setup.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {
namespace {

std::int32_t Records() { return bench::RecordTotal(100000); }

std::string NameOf(std::int32_t i) {
  return "Name" + std::to_string((static_cast<std::uint32_t>(i) * 2654435761u) % 1000003u);
}
std::int32_t ScoreOf(std::int32_t i) { return (i * 7919) % 10007; }
std::string NotesOf(std::int32_t i) {
  std::string notes;
  while (notes.size() < 200) notes += "note " + std::to_string(i) + " ";
  return notes;
}

struct TVedrixTable {
  TLocalDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  std::string folder;

  TVedrixTable() {
    folder = bench::FreshFolder("vedrix_repair_bench_", "vedrix");
    session = StartLocalDataSession(bench::SharedEngine());
    directory = session->OpenDataDirectory("bench", folder, false, false, false);
    TTableParams params;
    params.BlobBlockSize = 512;
    auto cursor = bench::CreateMemoTable(*directory, "t", "Notes", params);
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize());
    for (std::int32_t i = 1; i <= Records(); ++i) {
      bench::AppendMemoRecord(*cursor, record, i, NameOf(i), ScoreOf(i), NotesOf(i));
    }
    cursor->CloseCursor(false);
  }

  bool Run(bool verify_only, bool force_index_rebuild = false) {
    TLocalDataCursor cursor(*directory);
    cursor.SetTableName("t");
    cursor.SetExclusive(true);
    return cursor.RepairTable(verify_only, false, false, false, force_index_rebuild, false);
  }
};

TVedrixTable& Vedrix() {
  static TVedrixTable* table = new TVedrixTable;
  return *table;
}

struct TSqliteTable {
  sqlite3* db = nullptr;

  TSqliteTable() {
    const std::string folder = bench::FreshFolder("vedrix_repair_bench_", "sqlite");
    if (sqlite3_open((folder + "t.db").c_str(), &db) != SQLITE_OK) std::abort();
    bench::ExecOrAbort(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=MEMORY;");
    bench::ExecOrAbort(db,
                       "CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score INTEGER, notes BLOB);"
                       "CREATE INDEX by_name ON t(name); CREATE INDEX by_score ON t(score);");
    bench::ExecOrAbort(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES(?,?,?,?)", -1, &insert, nullptr);
    for (std::int32_t i = 1; i <= Records(); ++i) {
      const std::string name = NameOf(i);
      const std::string notes = NotesOf(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, ScoreOf(i));
      sqlite3_bind_blob(insert, 4, notes.data(), static_cast<int>(notes.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::ExecOrAbort(db, "COMMIT");
  }

  bool IntegrityCheck() {
    sqlite3_stmt* check = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr);
    bool ok = false;
    if (sqlite3_step(check) == SQLITE_ROW) {
      ok = std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
    }
    sqlite3_finalize(check);
    return ok;
  }
};

TSqliteTable& Sqlite() {
  static TSqliteTable* table = new TSqliteTable;
  return *table;
}

void BM_VedrixVerify(benchmark::State& state) {
  TVedrixTable& table = Vedrix();
  for (auto _ : state) {
    if (!table.Run(true)) state.SkipWithError("verify found faults");
  }
  state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_VedrixVerify)->Unit(benchmark::kMillisecond);

void BM_VedrixRepair(benchmark::State& state) {
  TVedrixTable& table = Vedrix();
  for (auto _ : state) {
    if (!table.Run(false)) state.SkipWithError("repair found faults");
  }
  state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_VedrixRepair)->Unit(benchmark::kMillisecond);

void BM_VedrixRepairRebuildingIndexes(benchmark::State& state) {
  TVedrixTable& table = Vedrix();
  for (auto _ : state) {
    if (!table.Run(false, true)) state.SkipWithError("repair found faults");
  }
  state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_VedrixRepairRebuildingIndexes)->Unit(benchmark::kMillisecond);

void BM_SqliteIntegrityCheck(benchmark::State& state) {
  TSqliteTable& table = Sqlite();
  for (auto _ : state) {
    if (!table.IntegrityCheck()) state.SkipWithError("integrity_check found faults");
  }
  state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_SqliteIntegrityCheck)->Unit(benchmark::kMillisecond);

void BM_SqliteReindex(benchmark::State& state) {
  TSqliteTable& table = Sqlite();
  for (auto _ : state) bench::ExecOrAbort(table.db, "REINDEX");
  state.SetItemsProcessed(state.iterations() * Records());
}
BENCHMARK(BM_SqliteReindex)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
