// The binary table stream against SQLite 3 in one program, on the same rows.
//
// Rows (VEDRIX_BENCH_RECORDS, default 100,000): Id integer (primary key),
// Name string 30, Score integer (index ByScore), Amount float.
// - Save: our cursor writes the whole table into a memory buffer (mode 0,
//   and mode 1 with record identities); SQLite copies the table into an
//   attached in-memory database (INSERT INTO mem.t SELECT * FROM t).
// - Load: our stream (mode 0) is appended to an emptied table with the same
//   two indexes through an exclusive cursor; SQLite copies the in-memory
//   rows into an emptied file table with the same key and index, in one
//   transaction. Emptying is outside the timing on both sides.
// Throughput is records per second; compare the rows of one run
// (ours/SQLite).
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_setup.h"
#include "engine/core/data_session.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {
namespace {

using bench::FieldDef;

std::vector<TFieldDefinition> Fields() {
  return {FieldDef("Id", dtINTEGER, 0, 1), FieldDef("Name", dtSTRING, 30, 2),
          FieldDef("Score", dtINTEGER, 0, 3), FieldDef("Amount", dtFLOAT, 0, 4)};
}

std::string NameOf(std::int32_t i) { return "name " + std::to_string(i * 7919 % 100003); }

// Our side: table "t" filled once, the load's target "t" in a folder of its
// own, and the mode-0 stream of the first.
struct TOurs {
  TOurs() {
    folder = bench::FreshFolder("vedrix_stream_", "ours");
    std::filesystem::create_directories(folder + "target");
    session = StartLocalDataSession(bench::SharedEngine());
    directory = session->OpenDataDirectory("bench", folder, false, false, false);
    source = bench::CreateScoreTable(*directory, Fields(), 3);
    source->WriteLockTable();
    {
      bench::TBulkAppender appender(*source);
      for (std::int32_t i = 1; i <= count; ++i) {
        std::uint8_t* record = appender.Clear();
        const std::string name = NameOf(i);
        const std::int32_t score = i % 1000;
        const double amount = i * 0.25;
        source->Layout().PutField(1, record, &i);
        source->Layout().PutField(2, record, name.c_str());
        source->Layout().PutField(3, record, &score);
        source->Layout().PutField(4, record, &amount);
        const TMD5Digest hash = source->CalcRecordHash(record);
        std::memcpy(record + kRecordHashOffset, hash.data(), kMD5DigestSize);
        appender.Append();
      }
    }
    source->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                             .ForceDataHeader = true,
                                             .ForceIndexHeader = true});
    source->WriteUnlockTable();
    source->SetIndexPos(0);
    source->ForceRefresh();
    if (source->RecordCount() != count) std::abort();
    source->SaveToStream(stream, 0, false);

    // The load's target: the same structure in a folder of its own.
    target_directory = session->OpenDataDirectory("target", folder + "target/", false, false, false);
    bench::CreateScoreTable(*target_directory, Fields(), 3).reset();
    target = std::make_unique<TLocalDataCursor>(*target_directory);
    target->SetTableName("t");
    target->SetExclusive(true);
    target->OpenCursor();
  }

  std::int32_t count = bench::RecordTotal(100000);
  std::string folder;
  TLocalDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  TDataDirectory* target_directory = nullptr;
  std::unique_ptr<TLocalDataCursor> source;
  std::unique_ptr<TLocalDataCursor> target;
  std::vector<std::uint8_t> stream;
};

TOurs& Ours() {
  static TOurs* ours = new TOurs;
  return *ours;
}

// SQLite's side: the file database with "t" and "u", and "mem" attached.
struct TSqlite {
  TSqlite() {
    folder = bench::FreshFolder("vedrix_stream_", "sqlite");
    if (sqlite3_open((folder + "bench.db").c_str(), &db) != SQLITE_OK) std::abort();
    const char* schema =
        "CREATE TABLE %s (Id INTEGER PRIMARY KEY, Name TEXT, Score INTEGER, Amount REAL);"
        "CREATE INDEX %s_ByScore ON %s (Score);";
    for (const char* table : {"t", "u"}) {
      char sql[512];
      std::snprintf(sql, sizeof sql, schema, table, table, table);
      bench::ExecOrAbort(db, sql);
    }
    bench::ExecOrAbort(db, "ATTACH DATABASE ':memory:' AS mem");
    bench::ExecOrAbort(db, "CREATE TABLE mem.t (Id INTEGER PRIMARY KEY, Name TEXT, Score INTEGER, Amount REAL)");
    bench::ExecOrAbort(db, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?, ?, ?, ?)", -1, &insert, nullptr);
    for (std::int32_t i = 1; i <= count; ++i) {
      const std::string name = NameOf(i);
      sqlite3_bind_int(insert, 1, i);
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, i % 1000);
      sqlite3_bind_double(insert, 4, i * 0.25);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::ExecOrAbort(db, "COMMIT");
    bench::ExecOrAbort(db, "INSERT INTO mem.t SELECT * FROM t");
  }

  std::int32_t count = bench::RecordTotal(100000);
  std::string folder;
  sqlite3* db = nullptr;
};

TSqlite& Sqlite() {
  static TSqlite* sqlite = new TSqlite;
  return *sqlite;
}

void BM_StreamSave(benchmark::State& state) {
  TOurs& ours = Ours();
  const auto mode = static_cast<std::uint8_t>(state.range(0));
  std::vector<std::uint8_t> stream;
  for (auto _ : state) {
    ours.source->SaveToStream(stream, mode, false);
    benchmark::DoNotOptimize(stream.data());
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(ours.count), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["bytes"] = static_cast<double>(stream.size());
}
BENCHMARK(BM_StreamSave)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteSaveToMemory(benchmark::State& state) {
  TSqlite& sqlite = Sqlite();
  for (auto _ : state) {
    state.PauseTiming();
    bench::ExecOrAbort(sqlite.db, "DELETE FROM mem.t");
    state.ResumeTiming();
    bench::ExecOrAbort(sqlite.db, "INSERT INTO mem.t SELECT * FROM t");
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(sqlite.count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SqliteSaveToMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_StreamLoad(benchmark::State& state) {
  TOurs& ours = Ours();
  for (auto _ : state) {
    state.PauseTiming();
    ours.target->EmptyTable();
    state.ResumeTiming();
    ours.target->LoadFromStream(ours.stream.data(), static_cast<std::int32_t>(ours.stream.size()), 0,
                                false, false);
  }
  if (ours.target->TotalRecordCount() != ours.count) state.SkipWithError("records lost");
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(ours.count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_StreamLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteLoadFromMemory(benchmark::State& state) {
  TSqlite& sqlite = Sqlite();
  for (auto _ : state) {
    state.PauseTiming();
    bench::ExecOrAbort(sqlite.db, "DELETE FROM u");
    state.ResumeTiming();
    bench::ExecOrAbort(sqlite.db, "BEGIN; INSERT INTO u SELECT * FROM mem.t; COMMIT");
  }
  state.counters["records/s"] =
      benchmark::Counter(static_cast<double>(sqlite.count), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SqliteLoadFromMemory)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
