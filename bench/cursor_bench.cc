// The cursor's read path against SQLite 3 in one program, on 100k records.
//
// Table: Id (integer, unique primary key), Name (string 20), Score
// (integer, secondary index). SQLite: `t(id INTEGER PRIMARY KEY, name TEXT,
// score INTEGER)` with an index on score, PRAGMA synchronous=OFF, prepared
// statements, the same rows.
//
// - Full scans in index order (primary key) and in physical order: records
//   per second (items) and index pages visited per record.
// - Keyed point lookups: Find of a random existing Id through the cursor
//   against `SELECT name FROM t WHERE id = ?`.
// - Range count over 10 % of the table: SetRange on Score and RecordCount
//   against `SELECT COUNT(*) FROM t WHERE score BETWEEN ? AND ?`.
// - Range walk over 10 % of the table, counting the rows and summing the
//   lengths of their names (every row read, in Score order) against
//   `SELECT COUNT(*), SUM(length(name)) ... WHERE score BETWEEN ? AND ?`.
// - Unindexed count: a walk in physical order counting the rows with
//   Score below 250 against `SELECT COUNT(*) FROM t WHERE score + 0 < 250`
//   (a full scan on both sides).
// The walks report the system calls per row the engine made (positioned
// reads, and byte-range locks and unlocks, counted in the file layer).
//
// VEDRIX_BENCH_RECORDS sets another record count; VEDRIX_BENCH_SQLITE_CACHE_MB
// gives SQLite a page cache of that size instead of its default (2 MiB).
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_setup.h"
#include "engine/core/data_session.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/core/record_buffer.h"
#include "engine/btree/btree.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/cursor/record_layout.h"
#include "platform/file_ops.h"

namespace vedrix {
namespace {

// The fallback of 100,000 gives each score 100 rows, so a window of 100 scores holds 10,000 of
// them.
std::int32_t RecordTotal() { return bench::RecordTotal(100000); }

// The product is taken in 64 bits because n * 7919 passes the 32-bit limit from n = 271,182 on.
// The modulus is prime, so ids stay distinct for n up to 1,000,002. They are not in insertion
// order: n = 126 gives 997794 and n = 127 gives 5710, so keys land all over the primary index
// instead of at its end.
std::int32_t IdOf(std::int32_t n) { return static_cast<std::int32_t>((std::int64_t{n} * 7919) % 1000003); }
// 37 shares no factor with 1000, so any 1000 consecutive n yield each score 0..999 once: n = 27
// gives 999, n = 28 gives 36. The range and unindexed counts rely on this even spread.
std::int32_t ScoreOf(std::int32_t n) { return (n * 37) % 1000; }
// Five to eight characters, "name0" to "name9972", well within the 20 of the Name field. They are
// plain ASCII, so strlen on the engine's side and length() in SQLite agree.
std::string NameOf(std::int32_t n) { return "name" + std::to_string(n % 9973); }

using bench::FieldDef;

// Counts the file layer's reads and byte-range lock calls of the process.
class TCountingCalls : public TFileOperationsWrapper {
 public:
  TCountingCalls() : TFileOperationsWrapper(PosixFileOperations()) {}
  // Each override counts before it forwards, so a call that fails is counted too. Sequential and
  // positioned reads share one counter.
  std::int32_t ReadFileHandle(TOSHandle Handle, void* Buffer, std::int32_t Count) override {
    ++reads;
    return inner_.ReadFileHandle(Handle, Buffer, Count);
  }
  std::int32_t ReadFileHandleAt(TOSHandle Handle, std::int64_t Offset, void* Buffer,
                                std::int32_t Count) override {
    ++reads;
    return inner_.ReadFileHandleAt(Handle, Offset, Buffer, Count);
  }
  // A lock and its unlock are two calls in the same counter: a row that is locked and released
  // once adds 2.
  bool LockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override {
    ++lock_calls;
    return inner_.LockFileRegion(Handle, Offset, Length);
  }
  bool UnlockFileRegion(TOSHandle Handle, std::int64_t Offset, std::int64_t Length) override {
    ++lock_calls;
    return inner_.UnlockFileRegion(Handle, Offset, Length);
  }
  // Plain integers that are never reset: a benchmark takes their values before its loop and
  // reports the difference. The counts hold as long as one thread at a time does file work.
  std::int64_t reads = 0;
  std::int64_t lock_calls = 0;
};

// The order of the two statics matters: the installer refers to `calls`, and statics are destroyed
// in reverse order, so the counter outlives its installation.
TCountingCalls& Calls() {
  static TCountingCalls calls;
  static TScopedFileOperations installed(calls);
  return calls;
}

// Reads and lock calls per row since `reads` and `locks` were taken.
void ReportCalls(benchmark::State& state, std::int64_t rows, std::int64_t reads, std::int64_t locks) {
  // At least 1, so that a run without rows reports a finite number instead of dividing by zero.
  const double n = static_cast<double>(std::max<std::int64_t>(1, rows));
  state.counters["preads_per_row"] = static_cast<double>(Calls().reads - reads) / n;
  state.counters["lock_calls_per_row"] = static_cast<double>(Calls().lock_calls - locks) / n;
}

// Holds the same generated rows twice, as an engine table behind one open cursor and as an SQLite
// database with its prepared statements. The cursor is shared and keeps its index position and
// range between benchmarks, so each benchmark selects the index it needs, and those that set a
// range or another index undo it.
class TCursorFixture {
 public:
  // records_ is initialised before the body runs, and both build steps loop to it, so the two
  // sides get equal row counts.
  TCursorFixture() : database_("vedrix_cursor_bench_"), records_(RecordTotal()) {
    MakeTable();
    MakeSQLite();
  }
  // Statements go first, because sqlite3_close refuses a connection that still has unfinalized
  // ones. The body runs before the members are destroyed, and database_, declared first, is
  // destroyed last, so both tables are closed while it still exists.
  ~TCursorFixture() {
    sqlite3_finalize(lookup_);
    sqlite3_finalize(count_);
    sqlite3_finalize(walk_);
    sqlite3_finalize(unindexed_);
    sqlite3_close(db_);
    cursor_.reset();
  }

  TLocalDataCursor& Cursor() { return *cursor_; }
  std::int32_t Records() const { return records_; }
  sqlite3_stmt* Lookup() { return lookup_; }
  sqlite3_stmt* Count() { return count_; }
  sqlite3_stmt* Walk() { return walk_; }
  sqlite3_stmt* Unindexed() { return unindexed_; }
  // Builds a search key in the form of a whole record: zeroed, with just field 1 (Id) filled in. n
  // must lie in 1..Records() for the key to exist in the table.
  std::vector<std::uint8_t> ProbeFor(std::int32_t n) {
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
    const std::int32_t id = IdOf(n);
    cursor_->Layout().PutField(1, buffer.data(), &id);
    return buffer;
  }
  // The same for field 3 (Score), used as either end of a range.
  std::vector<std::uint8_t> ScoreProbe(std::int32_t score) {
    std::vector<std::uint8_t> buffer(cursor_->Layout().RecordSize(), 0);
    cursor_->Layout().PutField(3, buffer.data(), &score);
    return buffer;
  }

 private:
  void MakeTable() {
    cursor_ = bench::CreateScoreTable(database_.Directory(),
                                      {FieldDef("Id", dtINTEGER, 0, 1), FieldDef("Name", dtSTRING, 20, 2),
                                       FieldDef("Score", dtINTEGER, 0, 3)},
                                      3);
    TDataTable& table = *cursor_->DataTable();
    // One table write lock spans the whole load and the flush after it, and is released once the
    // blocks have been flushed.
    table.Locks().WriteLockTable();
    {
      // The inner scope ends the appender's life before the flush below, while the table is still
      // locked.
      bench::TBulkAppender appender(*cursor_);
      for (std::int32_t n = 1; n <= records_; ++n) {
        std::uint8_t* buffer = appender.Clear();
        const std::int32_t id = IdOf(n), score = ScoreOf(n);
        const std::string name = NameOf(n);
        cursor_->Layout().PutField(1, buffer, &id);
        cursor_->Layout().PutField(2, buffer, name.c_str());
        cursor_->Layout().PutField(3, buffer, &score);
        appender.Append();
      }
    }
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    table.Locks().WriteUnlockTable();
    cursor_->ForceRefresh();
  }

  // Runs after MakeTable and inserts the same n in the same order, so that neither side gains from
  // a kinder key sequence.
  void MakeSQLite() {
    if (sqlite3_open((database_.Folder() + "/t.db").c_str(), &db_) != SQLITE_OK) std::abort();
    // Set before BEGIN, since SQLite does not change this setting inside a transaction.
    Exec("PRAGMA synchronous=OFF");
    if (const char* mb = std::getenv("VEDRIX_BENCH_SQLITE_CACHE_MB")) {
      // A negative cache_size is a size in KiB, a positive one a number of pages: 64 becomes
      // -65536, which is 64 MiB. Text that atoi reads as 0 is raised to 1 MiB.
      const std::string pragma = "PRAGMA cache_size=-" + std::to_string(std::max(1, std::atoi(mb)) * 1024);
      Exec(pragma.c_str());
    }
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT, score INTEGER)");
    Exec("CREATE INDEX t_score ON t(score)");
    // One transaction for the whole load; otherwise every INSERT would commit on its own.
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO t VALUES(?, ?, ?)", -1, &insert, nullptr);
    for (std::int32_t n = 1; n <= records_; ++n) {
      const std::string name = NameOf(n);
      sqlite3_bind_int(insert, 1, IdOf(n));
      sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, ScoreOf(n));
      // A failed insert, a repeated id among them, ends the program, since the comparison needs
      // the same rows on both sides.
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // A stepped statement must be reset before it can take new bindings.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    sqlite3_prepare_v2(db_, "SELECT name FROM t WHERE id = ?", -1, &lookup_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM t WHERE score BETWEEN ? AND ?", -1, &count_, nullptr);
    sqlite3_prepare_v2(db_, "SELECT COUNT(*), SUM(length(name)) FROM t WHERE score BETWEEN ? AND ?", -1,
                       &walk_, nullptr);
    // The `+ 0` turns the column into an expression, which keeps SQLite from seeking in t_score by
    // range: it has to test every row, as the cursor's walk does.
    sqlite3_prepare_v2(db_, "SELECT COUNT(*) FROM t WHERE score + 0 < 250", -1, &unindexed_, nullptr);
  }

  void Exec(const char* sql) { bench::ExecOrAbort(db_, sql); }

  bench::TBenchDatabase database_;
  std::int32_t records_;
  std::unique_ptr<TLocalDataCursor> cursor_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
  sqlite3_stmt* count_ = nullptr;
  sqlite3_stmt* walk_ = nullptr;
  sqlite3_stmt* unindexed_ = nullptr;
};

// Built on the first call and shared afterwards. Benchmarks call it ahead of their timed loops, so
// the load is not measured. Calls() runs first so that the counting layer is in place before a
// file is opened and, being the older static, is destroyed after the fixture.
TCursorFixture& Fixture() {
  (void)Calls();
  static TCursorFixture fixture;
  return fixture;
}

void ReportPages(benchmark::State& state, std::int64_t records, std::int64_t page_visits) {
  const double n = static_cast<double>(std::max<std::int64_t>(1, records));
  state.counters["pages_per_rec"] = static_cast<double>(page_visits) / n;
}

// GetNextRecord returns 0 for as long as it delivers a record, so each iteration walks from the
// first record to the end. Page visits are taken as a difference around all iterations and divided
// by all records read, which makes the figure independent of the iteration count.
void BM_ScanIndexOrder(benchmark::State& state) {
  TLocalDataCursor& cursor = Fixture().Cursor();
  cursor.SetIndexPos(0);
  std::vector<std::uint8_t> buffer(cursor.Layout().RecordSize());
  const std::int64_t page_visits = cursor.IndexPageVisits();
  std::int64_t records = 0;
  for (auto _ : state) {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) ++records;
  }
  ReportPages(state, records, cursor.IndexPageVisits() - page_visits);
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_ScanIndexOrder)->Unit(benchmark::kMillisecond);

void BM_ScanPhysicalOrder(benchmark::State& state) {
  TLocalDataCursor& cursor = Fixture().Cursor();
  cursor.SetIndexPos(kPhysicalOrder);
  std::vector<std::uint8_t> buffer(cursor.Layout().RecordSize());
  const std::int64_t page_visits = cursor.IndexPageVisits();
  std::int64_t records = 0;
  for (auto _ : state) {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) ++records;
  }
  ReportPages(state, records, cursor.IndexPageVisits() - page_visits);
  state.SetItemsProcessed(records);
  // Puts the shared cursor back on the primary index.
  cursor.SetIndexPos(0);
}
BENCHMARK(BM_ScanPhysicalOrder)->Unit(benchmark::kMillisecond);

void BM_SQLiteScan(benchmark::State& state) {
  (void)Fixture();
  sqlite3* db = nullptr;
  sqlite3_stmt* scan = nullptr;
  std::int64_t records = 0;
  for (auto _ : state) {
    // The statement is prepared once, in the first iteration, with the clock stopped; later
    // iterations reuse it after the reset.
    state.PauseTiming();
    if (scan == nullptr) {
      db = sqlite3_db_handle(Fixture().Lookup());
      // id is an INTEGER PRIMARY KEY and so the table's own key: ORDER BY id follows the stored
      // order and needs no sort.
      sqlite3_prepare_v2(db, "SELECT id, name, score FROM t ORDER BY id", -1, &scan, nullptr);
    }
    state.ResumeTiming();
    while (sqlite3_step(scan) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(scan, 1));
      ++records;
    }
    sqlite3_reset(scan);
  }
  // Must happen here: the fixture does not know this statement, and one left open would keep its
  // sqlite3_close from succeeding.
  sqlite3_finalize(scan);
  state.SetItemsProcessed(records);
}
BENCHMARK(BM_SQLiteScan)->Unit(benchmark::kMillisecond);

void BM_CursorPointLookup(benchmark::State& state) {
  TCursorFixture& f = Fixture();
  TLocalDataCursor& cursor = f.Cursor();
  cursor.SetIndexPos(0);
  std::mt19937 random(7);
  std::vector<std::vector<std::uint8_t>> probes;
  // Keys are drawn and encoded before the loop, so neither is timed. Seed 7 and the same formula
  // in the SQLite benchmark give both sides the same ids in the same order.
  for (int i = 0; i < 4096; ++i) probes.push_back(f.ProbeFor(1 + static_cast<std::int32_t>(random() % f.Records())));
  std::vector<std::uint8_t> buffer(cursor.Layout().RecordSize());
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask works as a modulo because 4096 is a power of two: lookup 4096 starts again at probe
    // 0.
    const bool found = cursor.Find(false, probes[i++ & 4095].data(), 0, false, 0, buffer.data());
    if (!found) state.SkipWithError("a key was not found");
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CursorPointLookup);

void BM_SQLitePointLookup(benchmark::State& state) {
  TCursorFixture& f = Fixture();
  sqlite3_stmt* lookup = f.Lookup();
  std::mt19937 random(7);
  std::vector<std::int32_t> ids;
  for (int i = 0; i < 4096; ++i) ids.push_back(IdOf(1 + static_cast<std::int32_t>(random() % f.Records())));
  std::size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int(lookup, 1, ids[i++ & 4095]);
    if (sqlite3_step(lookup) != SQLITE_ROW) state.SkipWithError("a key was not found");
    // The text pointer is valid until the statement is reset, so the column is read before that.
    benchmark::DoNotOptimize(sqlite3_column_text(lookup, 0));
    sqlite3_reset(lookup);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SQLitePointLookup);

// Scores run 0..999, evenly: 100 values are 10 % of the table.
void BM_CursorRangeCount(benchmark::State& state) {
  TCursorFixture& f = Fixture();
  TLocalDataCursor& cursor = f.Cursor();
  // Position 1 is the index on Score, position 0 the primary key.
  cursor.SetIndexPos(1);
  std::int32_t low = 0;
  std::int64_t counted = 0;
  for (auto _ : state) {
    // Both ends are inclusive, hence + 99 for 100 scores. Encoding the two probes is part of the
    // measured time.
    const std::vector<std::uint8_t> begin = f.ScoreProbe(low), end = f.ScoreProbe(low + 99);
    cursor.SetRange(false, begin.data(), 1, end.data(), 1);
    counted += cursor.RecordCount();
    // Cycles through nine windows: 0, 100, ... 800, then (800 + 100) % 900 = 0. Scores 900..999
    // are never visited; the SQLite side steps in the same way.
    low = (low + 100) % 900;
  }
  // The range goes before the index is switched back, so that later benchmarks see the whole table
  // in primary key order.
  cursor.ResetRange();
  cursor.SetIndexPos(0);
  // kAvgIterations divides the total by the iterations, giving rows per window: 10,000 of 100,000
  // records. The same figure on the SQLite side shows that both counted alike.
  state.counters["rows"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CursorRangeCount);

void BM_SQLiteRangeCount(benchmark::State& state) {
  sqlite3_stmt* count = Fixture().Count();
  std::int32_t low = 0;
  std::int64_t counted = 0;
  for (auto _ : state) {
    sqlite3_bind_int(count, 1, low);
    sqlite3_bind_int(count, 2, low + 99);
    if (sqlite3_step(count) != SQLITE_ROW) state.SkipWithError("no count");
    counted += sqlite3_column_int(count, 0);
    sqlite3_reset(count);
    low = (low + 100) % 900;
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SQLiteRangeCount);

// Every row of the range read in Score order: the rows of one score lie a
// thousand records apart, so the data cache (32 KB by default) holds few
// of them.
void BM_CursorRangeWalk(benchmark::State& state) {
  TCursorFixture& f = Fixture();
  TLocalDataCursor& cursor = f.Cursor();
  cursor.SetIndexPos(1);
  std::vector<std::uint8_t> buffer(cursor.Layout().RecordSize());
  // Room for the 20 characters of Name and a terminator.
  char name[32];
  std::int32_t low = 0;
  std::int64_t rows = 0, sum = 0;
  // Taken after the fixture is built, so the load's own calls stay out of the figures.
  const std::int64_t reads = Calls().reads, locks = Calls().lock_calls;
  for (auto _ : state) {
    const std::vector<std::uint8_t> begin = f.ScoreProbe(low), end = f.ScoreProbe(low + 99);
    cursor.SetRange(false, begin.data(), 1, end.data(), 1);
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      bool blank = true;
      cursor.Layout().GetField(2, buffer.data(), name, blank);
      // Uses the name of each row, so that the walk does the work of SUM(length(name)). A blank
      // field adds nothing, as SUM skips NULL.
      if (!blank) sum += static_cast<std::int64_t>(std::strlen(name));
      ++rows;
    }
    low = (low + 100) % 900;
  }
  // Reported before the range and index are reset, so that calls made by the clean-up are not
  // charged to the rows.
  ReportCalls(state, rows, reads, locks);
  benchmark::DoNotOptimize(sum);
  cursor.ResetRange();
  cursor.SetIndexPos(0);
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CursorRangeWalk)->Unit(benchmark::kMicrosecond);

void BM_SQLiteRangeWalk(benchmark::State& state) {
  sqlite3_stmt* walk = Fixture().Walk();
  std::int32_t low = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    sqlite3_bind_int(walk, 1, low);
    sqlite3_bind_int(walk, 2, low + 99);
    // The aggregate yields a single row, so this one step does the entire walk inside SQLite,
    // while the cursor side makes a call per row.
    if (sqlite3_step(walk) != SQLITE_ROW) state.SkipWithError("no count");
    rows += sqlite3_column_int(walk, 0);
    benchmark::DoNotOptimize(sqlite3_column_int64(walk, 1));
    sqlite3_reset(walk);
    low = (low + 100) % 900;
  }
  state.counters["rows"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SQLiteRangeWalk)->Unit(benchmark::kMicrosecond);

void BM_CursorUnindexedCount(benchmark::State& state) {
  TLocalDataCursor& cursor = Fixture().Cursor();
  cursor.SetIndexPos(kPhysicalOrder);
  std::vector<std::uint8_t> buffer(cursor.Layout().RecordSize());
  std::int64_t rows = 0, counted = 0;
  const std::int64_t reads = Calls().reads, locks = Calls().lock_calls;
  for (auto _ : state) {
    cursor.SetToBegin();
    while (cursor.GetNextRecord(buffer.data()) == 0) {
      std::int32_t score = 0;
      bool blank = true;
      cursor.Layout().GetField(3, buffer.data(), &score, blank);
      // Keeps scores 0..249, a quarter of the table: 25,000 of 100,000, the number the SQLite
      // query should report too.
      if (!blank && score < 250) ++counted;
      // Counts rows read, not rows kept, because the calls per row are spread over the whole scan.
      ++rows;
    }
  }
  ReportCalls(state, rows, reads, locks);
  cursor.SetIndexPos(0);
  state.counters["counted"] =
      benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_CursorUnindexedCount)->Unit(benchmark::kMillisecond);

void BM_SQLiteUnindexedCount(benchmark::State& state) {
  sqlite3_stmt* count = Fixture().Unindexed();
  std::int64_t counted = 0;
  for (auto _ : state) {
    // The statement has no parameters, so the reset below is all it needs before the next run.
    if (sqlite3_step(count) != SQLITE_ROW) state.SkipWithError("no count");
    counted += sqlite3_column_int(count, 0);
    sqlite3_reset(count);
  }
  state.counters["counted"] =
      benchmark::Counter(static_cast<double>(counted), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_SQLiteUnindexedCount)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

// Each cursor benchmark selects its own index before reading, so a filter on the command line can
// pick any of them alone.
BENCHMARK_MAIN();
