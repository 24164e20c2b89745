// The full-text index against SQLite 3's full-text tables in one program.
//
// Table: Id (integer, unique primary key), Body (string 120) with the
// full-text index on Body; each record holds 8 words drawn from 5,000
// ("w0" .. "w4999", deterministic). SQLite: an FTS5 table `f(body)` (FTS4
// when FTS5 is not compiled in) with the same texts, PRAGMA
// synchronous=OFF.
//
// - Word search: a filter TEXTSEARCH('w1234' IN Body) activated, counted
//   and deactivated, against SELECT COUNT(*) FROM f WHERE f MATCH 'w1234'.
// - Prefix search: 'w123*' (about 11 words) the same way.
// - Two words: 'w12 w34*'.
// - Insert: AppendRecord of one record with its 8 word keys (exclusive
//   cursor, so the changes stay in the cache as SQLite's stay in its
//   transaction) against one INSERT into f inside a transaction.
// Items are records per activation (searches) or records inserted.
//
// Cache budgets (the argument of each pair): 0 the engine's default caches
// (32 KiB data, 64 KiB index, 32 KiB BLOB per table) against SQLite's
// default 2,000 KiB; 1 equal budgets of 2 MiB (1 MiB data, 768 KiB index,
// 256 KiB BLOB against cache_size -2048); 2 equal budgets of 64 MiB (32, 24
// and 8 MiB against -65536). The engine's table is closed and opened again
// under each budget, so its cache holds what the budget allows.
//
// VEDRIX_BENCH_RECORDS sets another record count (default 100,000).
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_setup.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {
namespace {

std::int32_t RecordTotal() { return bench::RecordTotal(100000); }

struct TBudget {
  std::int32_t Data, Index, Blob;  // bytes per table; 0: the engine's default
  std::int32_t SQLiteKiB;
};

constexpr TBudget kBudgets[] = {
    {0, 0, 0, 2000},
    {1024 * 1024, 768 * 1024, 256 * 1024, 2048},
    {32 * 1024 * 1024, 24 * 1024 * 1024, 8 * 1024 * 1024, 65536},
};

// The 8 words of record n.
std::string BodyOf(std::int64_t n) {
  std::string body;
  std::uint64_t x = static_cast<std::uint64_t>(n) * 2654435761u + 12345;
  for (int i = 0; i < 8; ++i) {
    x = x * 6364136223846793005ull + 1442695040888963407ull;
    if (i > 0) body += ' ';
    body += "w" + std::to_string((x >> 33) % 5000);
  }
  return body;
}

class TTextFixture {
 public:
  TTextFixture() : database_("vedrix_text_bench_"), records_(RecordTotal()) {
    MakeTable();
    MakeSQLite();
  }
  ~TTextFixture() {
    sqlite3_close(db_);
    cursor_.reset();
  }

  TLocalDataCursor& Cursor() { return *cursor_; }

  // Puts budget `index` of kBudgets in force on both sides (the engine's
  // table is opened again under it); nothing when it already is.
  void ApplyBudget(std::size_t index) {
    if (budget_ == index) return;
    const TBudget& budget = kBudgets[index];
    cursor_.reset();
    TDataEngine& engine = GetDataEngine();
    engine.ChangeSettings([&](TEngineSettings& s) {
      s.MaxDataBufferSize = budget.Data != 0 ? budget.Data : 32768;
      s.MaxIndexBufferSize = budget.Index != 0 ? budget.Index : 65536;
      s.MaxBlobBufferSize = budget.Blob != 0 ? budget.Blob : 32768;
    });
    // The counts must not cap a large budget of small records.
    const std::int32_t count = budget.Data != 0 ? 1 << 22 : 8192;
    engine.ChangeSettings([&](TEngineSettings& s) {
      s.MaxDataBufferCount = s.MaxIndexBufferCount = s.MaxBlobBufferCount = count;
    });
    OpenCursor();
    bench::ExecOrAbort(db_, ("PRAGMA cache_size=-" + std::to_string(budget.SQLiteKiB)).c_str());
    budget_ = index;
  }
  std::int32_t Records() const { return records_; }
  sqlite3* Db() { return db_; }
  std::int64_t NextId() { return ++next_id_; }

 private:
  void MakeTable() {
    {
      TLocalDataCursor creator(database_.Directory());
      creator.SetTableName("t");
      creator.SetExclusive(true);
      std::vector<TFieldDefinition> fields = {bench::FieldDef("Id", dtINTEGER, 0, 1),
                                              bench::FieldDef("Body", dtSTRING, 120, 2)};
      TIndexSlots slots;
      slots[0].KeyFields[0] = 1;
      slots[0].KeyUnique = true;
      slots[kTextIndexSlot].KeyFields[0] = 2;
      creator.CreateTable(TTableParams{}, fields, 0, slots);
    }
    OpenCursor();
    std::vector<std::uint8_t> record(cursor_->Layout().RecordSize());
    for (std::int32_t n = 1; n <= records_; ++n) {
      cursor_->ClearRecord(record.data());
      const std::string body = BodyOf(n);
      cursor_->Layout().PutField(1, record.data(), &n);
      cursor_->Layout().PutField(2, record.data(), body.c_str());
      cursor_->AppendRecord(record.data());
    }
    cursor_->FlushBuffers(TCursorFlushOptions{.ForceFlush = true,
                                              .ForceDataHeader = true,
                                              .ForceIndexHeader = true});
    next_id_ = records_;
  }

  void OpenCursor() {
    cursor_ = std::make_unique<TLocalDataCursor>(database_.Directory());
    cursor_->SetTableName("t");
    cursor_->SetExclusive(true);
    cursor_->OpenCursor();
  }

  void MakeSQLite() {
    if (sqlite3_open((database_.Folder() + "/t.db").c_str(), &db_) != SQLITE_OK) std::abort();
    bench::ExecOrAbort(db_, "PRAGMA synchronous=OFF");
    if (sqlite3_exec(db_, "CREATE VIRTUAL TABLE f USING fts5(body)", nullptr, nullptr, nullptr) != SQLITE_OK) {
      bench::ExecOrAbort(db_, "CREATE VIRTUAL TABLE f USING fts4(body)");
    }
    bench::ExecOrAbort(db_, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO f(rowid, body) VALUES(?, ?)", -1, &insert, nullptr);
    for (std::int32_t n = 1; n <= records_; ++n) {
      const std::string body = BodyOf(n);
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::ExecOrAbort(db_, "COMMIT");
  }

  bench::TBenchDatabase database_;
  std::int32_t records_;
  std::int64_t next_id_ = 0;
  std::size_t budget_ = 0;
  std::unique_ptr<TLocalDataCursor> cursor_;
  sqlite3* db_ = nullptr;
};

TTextFixture& Fixture() {
  static TTextFixture fixture;
  return fixture;
}

void RunSearch(benchmark::State& state, const char* words) {
  TTextFixture& f = Fixture();
  f.ApplyBudget(static_cast<std::size_t>(state.range(0)));
  TLocalDataCursor& cursor = f.Cursor();
  TAddFilterParams params;
  params.FilterExpr = std::string("TEXTSEARCH('") + words + "' IN Body)";
  TFilter* filter = cursor.AddFilter(params);
  std::int64_t counted = 0;
  for (auto _ : state) {
    cursor.ActivateFilter(filter);
    counted += cursor.RecordCount();
    cursor.DeactivateFilter(filter);
  }
  state.counters["level"] = filter->OptimizeLevel();
  state.counters["rows"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * f.Records());
  cursor.DropFilter(filter);
}

void RunMatch(benchmark::State& state, const char* words) {
  TTextFixture& f = Fixture();
  f.ApplyBudget(static_cast<std::size_t>(state.range(0)));
  sqlite3_stmt* count = nullptr;
  if (sqlite3_prepare_v2(f.Db(), "SELECT COUNT(*) FROM f WHERE f MATCH ?", -1, &count, nullptr) != SQLITE_OK) {
    std::abort();
  }
  sqlite3_bind_text(count, 1, words, -1, SQLITE_STATIC);
  std::int64_t counted = 0;
  for (auto _ : state) {
    if (sqlite3_step(count) != SQLITE_ROW) state.SkipWithError("no count");
    counted += sqlite3_column_int(count, 0);
    sqlite3_reset(count);
  }
  sqlite3_finalize(count);
  state.counters["rows"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * f.Records());
}

void BM_TextSearchWord(benchmark::State& s) { RunSearch(s, "w1234"); }
void BM_SQLiteMatchWord(benchmark::State& s) { RunMatch(s, "w1234"); }
void BM_TextSearchPrefix(benchmark::State& s) { RunSearch(s, "w123*"); }
void BM_SQLiteMatchPrefix(benchmark::State& s) { RunMatch(s, "w123*"); }
void BM_TextSearchTwoWords(benchmark::State& s) { RunSearch(s, "w12 w34*"); }
void BM_SQLiteMatchTwoWords(benchmark::State& s) { RunMatch(s, "w12 w34*"); }

void BM_TextIndexInsert(benchmark::State& state) {
  TTextFixture& f = Fixture();
  f.ApplyBudget(static_cast<std::size_t>(state.range(0)));
  TLocalDataCursor& cursor = f.Cursor();
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  for (auto _ : state) {
    const std::int64_t id = f.NextId();
    const std::int32_t id32 = static_cast<std::int32_t>(id);
    const std::string body = BodyOf(id);
    cursor.ClearRecord(record.data());
    cursor.Layout().PutField(1, record.data(), &id32);
    cursor.Layout().PutField(2, record.data(), body.c_str());
    cursor.AppendRecord(record.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SQLiteFtsInsert(benchmark::State& state) {
  TTextFixture& f = Fixture();
  f.ApplyBudget(static_cast<std::size_t>(state.range(0)));
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(f.Db(), "INSERT INTO f(rowid, body) VALUES(?, ?)", -1, &insert, nullptr);
  bench::ExecOrAbort(f.Db(), "BEGIN");
  for (auto _ : state) {
    const std::int64_t id = f.NextId();
    const std::string body = BodyOf(id);
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_text(insert, 2, body.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
  }
  bench::ExecOrAbort(f.Db(), "COMMIT");
  sqlite3_finalize(insert);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_TextSearchWord)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteMatchWord)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextSearchPrefix)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteMatchPrefix)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextSearchTwoWords)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteMatchTwoWords)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TextIndexInsert)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SQLiteFtsInsert)->DenseRange(0, 2)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
