// Record inserts, modifies and deletes through the cursor against SQLite 3
// in one program, on the same rows and indexes.
//
// Rows: Id (integer), five strings of 20 and five integers. "Indexes" are
// secondary indexes on the first N of those ten value fields (the table's
// automatic primary index on RecordID is always there; SQLite keys its rows
// by rowid). Each run inserts VEDRIX_BENCH_ROWS rows (default 100,000)
// either in one transaction or one by one (each insert its own change with
// its flush), then modifies and deletes 10 % of them (the counter tenth_ms
// times that part alone, the transaction's commit included; tenth_cpu_ms
// its CPU time, the steadier figure on a loaded machine); the engine's
// rows also report the heap allocations per insert (allocs_per_insert).
//
// SQLite: PRAGMA synchronous=OFF in its default rollback-journal mode, prepared
// statements; one by one means autocommit. The fsync pair runs 1,000
// single inserts with the session's ForceBufferFlush against WAL with
// synchronous=FULL. Last, AddSecondaryIndex over the rows against CREATE
// INDEX.
#include <sqlite3.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/allocation_counter.h"
#include "bench/bench_setup.h"
#include "engine/core/data_directory.h"
#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {
namespace {

// Row count for the change and index-build runs. atoi yields 0 for text that does not start with a
// number, so an unset variable, "abc", "0" and "-5" all end in the default of 100,000.
std::int32_t Rows() {
  const char* env = std::getenv("VEDRIX_BENCH_ROWS");
  const int value = env != nullptr ? std::atoi(env) : 0;
  return value > 0 ? value : 100000;
}

std::string Folder(const char* name) { return bench::FreshFolder("vedrix_rc_bench_", name); }

// The process's CPU time in milliseconds: on a loaded machine the wall time
// of a part also counts the time others' processes ran.
double CpuMs() {
  // This clock sums the CPU time of all threads of the process, so work done on a helper thread
  // would count too. Seconds and nanoseconds are joined into one figure: 2 s and 500,000,000 ns
  // give 2500 ms.
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

TDataEngine& Engine() { return bench::SharedEngine(); }

// Repeatable pseudo-random text, so both databases store and index the same strings. The
// multiplication wraps modulo 2^32 by unsigned arithmetic, and the last modulus keeps the number
// at seven digits or fewer, well inside the 20 characters of the field. For n = 1, field 0 gives
// 2654435761 % 1000003 = 427799, hence "v427799"; field 1 gives "v427896".
std::string Text(std::uint32_t n, int field) {
  return "v" + std::to_string((n * 2654435761u + static_cast<std::uint32_t>(field) * 97u) % 1000003u);
}

// One table with `indexes` secondary indexes in a fresh folder.
struct TVedrix {
  TLocalDataSession* session;
  TDataDirectory* directory;
  // Built on *directory, so it has to be gone before the directory is closed; the destructor
  // resets it by hand for that reason.
  std::unique_ptr<TLocalDataCursor> cursor;
  std::string folder;

  // Creates the table through one exclusive cursor and then opens it through a second,
  // non-exclusive one, which is the cursor the benchmarks work with.
  TVedrix(int indexes, bool force_flush) {
    folder = Folder("vedrix");
    session = StartLocalDataSession(Engine());
    session->SetForceBufferFlush(force_flush);
    directory = session->OpenDataDirectory("bench", folder, false, false, false);
    std::vector<TFieldDefinition> fields;
    auto add = [&](const std::string& name, TEngineDataType type, std::uint16_t length) {
      TFieldDefinition f;
      // Field numbers start at 1 and follow the order of the add calls: Id is 1, S1 to S5 are 2 to
      // 6, N1 to N5 are 7 to 11. Fill and the index keys use these numbers directly, so a field
      // added in between would shift them.
      f.FieldNum = static_cast<std::uint16_t>(fields.size() + 1);
      f.FieldName = name;
      f.DataType = type;
      f.Length = length;
      fields.push_back(f);
    };
    add("Id", dtINTEGER, 0);
    for (int i = 1; i <= 5; ++i) add("S" + std::to_string(i), dtSTRING, 20);
    for (int i = 1; i <= 5; ++i) add("N" + std::to_string(i), dtINTEGER, 0);
    // The secondary indexes fill the slots from 1 on; slot 0 is left at its default value.
    TIndexSlots slots{};
    for (int i = 1; i <= indexes; ++i) {
      slots[static_cast<std::size_t>(i)].IndexName = "I" + std::to_string(i);
      // Index i covers the single value field i, starting after Id: i = 1 gives field 2 (S1), i =
      // 10 gives field 11 (N5), and i = 11 would start again at S1. TSqlite picks its columns by
      // the same (i - 1) % 10, which keeps the index sets of both sides alike.
      slots[static_cast<std::size_t>(i)].KeyFields[0] = static_cast<std::uint16_t>(2 + (i - 1) % 10);
    }
    cursor = std::make_unique<TLocalDataCursor>(*directory);
    cursor->SetTableName("t");
    cursor->SetExclusive(true);
    cursor->CreateTable({}, fields, static_cast<std::uint8_t>(indexes), slots);
    // The assignment destroys the creating cursor, and with it the exclusive one, before
    // OpenCursor runs on the new one.
    cursor = std::make_unique<TLocalDataCursor>(*directory);
    cursor->SetTableName("t");
    cursor->OpenCursor();
  }
  // The order matters: the cursor goes first, then the directory it refers to, and the files are
  // removed once nothing of this object works on them.
  ~TVedrix() {
    cursor.reset();
    session->CloseDataDirectory(directory, false);
    std::filesystem::remove_all(folder);
  }
  // Builds the complete record for number n in r, which must hold at least Layout().RecordSize()
  // bytes. The same n gives the same values each time, so a modified record is made by passing
  // another n.
  void Fill(std::vector<std::uint8_t>& r, std::uint32_t n) {
    cursor->InitRecord(r.data());
    std::int32_t id = static_cast<std::int32_t>(n);
    cursor->Layout().PutField(1, r.data(), &id);
    for (int i = 0; i < 5; ++i) cursor->Layout().PutField(2 + i, r.data(), Text(n, i).c_str());
    for (int i = 0; i < 5; ++i) {
      // Five neighbouring integers below 100,000: n = 13 gives 102947 % 100000 = 2947, then 2948
      // and so on up to 2951. The bind lambda in BM_SqliteChanges repeats this formula, so a
      // change here has to be made there as well.
      std::int32_t v = static_cast<std::int32_t>((n * 7919u + static_cast<std::uint32_t>(i)) % 100000u);
      cursor->Layout().PutField(7 + i, r.data(), &v);
    }
  }
};

// The SQLite counterpart of TVedrix: the same eleven columns in the same order, with the same
// choice of indexed columns, in a folder that lives as long as the object.
struct TSqlite {
  sqlite3* db = nullptr;
  std::string folder;
  TSqlite(int indexes, bool full_sync) {
    folder = Folder("sqlite");
    // The file name is appended without a separator, so the path from Folder must end in one for
    // the database to lie inside the folder that the destructor removes.
    sqlite3_open((folder + "t.db").c_str(), &db);
    // The engine's journal is a rollback journal on disk: SQLite keeps its
    // default one beside it; the synced pair runs WAL with full syncs.
    if (full_sync) Exec("PRAGMA journal_mode=WAL");
    Exec(full_sync ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
    Exec("CREATE TABLE t(id INTEGER, s1 TEXT, s2 TEXT, s3 TEXT, s4 TEXT, s5 TEXT, "
         "n1 INTEGER, n2 INTEGER, n3 INTEGER, n4 INTEGER, n5 INTEGER)");
    const char* columns[] = {"s1", "s2", "s3", "s4", "s5", "n1", "n2", "n3", "n4", "n5"};
    for (int i = 1; i <= indexes; ++i) {
      Exec("CREATE INDEX i" + std::to_string(i) + " ON t(" + columns[(i - 1) % 10] + ")");
    }
  }
  // sqlite3_close refuses to close a connection that still has prepared statements, so callers
  // finalize theirs before this object is destroyed.
  ~TSqlite() {
    sqlite3_close(db);
    std::filesystem::remove_all(folder);
  }
  void Exec(const std::string& sql) { sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); }
};

// args: indexes, one transaction (1) or one by one (0).
void BM_VedrixChanges(benchmark::State& state) {
  const int indexes = static_cast<int>(state.range(0));
  const bool one_transaction = state.range(1) != 0;
  const std::int32_t rows = Rows();
  double tenth_ms = 0;
  double tenth_cpu_ms = 0;
  double insert_allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Held in an optional so that the table can be destroyed by reset() while the timer is paused,
    // instead of at the end of the loop body with the timer running.
    std::optional<TVedrix> table(std::in_place, indexes, false);
    TVedrix& v = *table;
    std::vector<std::uint8_t> r(v.cursor->Layout().RecordSize(), 0);
    state.ResumeTiming();
    // Counted from here to the end of the insert commit, so allocs_per_insert includes building
    // the records in Fill and, in one transaction, a share of the commit.
    const std::uint64_t allocations_before = bench::AllocationCount();
    if (one_transaction) v.directory->StartTransaction(false, nullptr);
    for (std::int32_t n = 1; n <= rows; ++n) {
      v.Fill(r, static_cast<std::uint32_t>(n));
      v.cursor->AppendRecord(r.data());
    }
    if (one_transaction) v.directory->CommitTransaction(false, true, false);
    insert_allocations += static_cast<double>(bench::AllocationCount() - allocations_before);
    // 10 % modified, then 10 % deleted (record numbers are insert order);
    // the counter tenth_ms times this part alone.
    const auto changes_start = std::chrono::steady_clock::now();
    const double changes_cpu_start = CpuMs();
    if (one_transaction) v.directory->StartTransaction(false, nullptr);
    // Every tenth record from 5 on: 5, 15, 25 and so on, up to 99995 with 100,000 rows, which
    // makes 10,000 changes.
    for (std::int32_t n = 5; n <= rows; n += 10) {
      v.cursor->SetCurrentRecordForChange(n);
      v.cursor->BeginEdit(r.data(), false);
      // Values of a number beyond the inserted range. With 100,000 rows record 5 takes those of
      // 100005: its Id and strings are derived anew, while the integers stay as they were, since 5
      // and 100005 times 7919 both end in 39595.
      v.Fill(r, static_cast<std::uint32_t>(n + rows));
      v.cursor->ModifyRecord(r.data());
    }
    // Starting at 7 keeps the deleted records apart from the modified ones, whose numbers all end
    // in 5, so no record is changed twice.
    for (std::int32_t n = 7; n <= rows; n += 10) {
      v.cursor->SetCurrentRecordForChange(n);
      v.cursor->BeginEdit(r.data(), false);
      v.cursor->DeleteRecord(r.data());
    }
    if (one_transaction) v.directory->CommitTransaction(false, true, false);
    tenth_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - changes_start).count();
    tenth_cpu_ms += CpuMs() - changes_cpu_start;
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
  state.counters["tenth_ms"] = tenth_ms / static_cast<double>(state.iterations());
  state.counters["tenth_cpu_ms"] = tenth_cpu_ms / static_cast<double>(state.iterations());
  // Divided by the iterations and then by the rows, in floating point, so that an average below
  // one allocation per insert still shows.
  state.counters["allocs_per_insert"] = insert_allocations / static_cast<double>(state.iterations()) / rows;
}

void BM_SqliteChanges(benchmark::State& state) {
  const int indexes = static_cast<int>(state.range(0));
  const bool one_transaction = state.range(1) != 0;
  const std::int32_t rows = Rows();
  double tenth_ms = 0;
  double tenth_cpu_ms = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TSqlite> database(std::in_place, indexes, false);
    TSqlite& s = *database;
    sqlite3_stmt* insert = nullptr;
    // The three statements are prepared while the timer is paused and reused for all rows, so
    // parsing the SQL is not part of the figures.
    sqlite3_prepare_v2(s.db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    sqlite3_stmt* update = nullptr;
    // The eleven new values take parameters 1 to 11 in table order, as in the INSERT, which lets
    // one bind lambda serve both; the rowid is parameter 12 and is bound separately.
    sqlite3_prepare_v2(s.db, "UPDATE t SET id=?, s1=?, s2=?, s3=?, s4=?, s5=?, n1=?, n2=?, n3=?, n4=?, n5=? "
                       "WHERE rowid=?", -1, &update, nullptr);
    sqlite3_stmt* remove = nullptr;
    sqlite3_prepare_v2(s.db, "DELETE FROM t WHERE rowid=?", -1, &remove, nullptr);
    auto bind = [](sqlite3_stmt* st, std::uint32_t n) {
      sqlite3_bind_int(st, 1, static_cast<int>(n));
      std::string texts[5];
      for (int i = 0; i < 5; ++i) {
        texts[i] = Text(n, i);
        // SQLITE_TRANSIENT makes SQLite copy the text at once. This is needed because texts ends
        // with the lambda, before sqlite3_step reads the parameters.
        sqlite3_bind_text(st, 2 + i, texts[i].c_str(), -1, SQLITE_TRANSIENT);
      }
      for (int i = 0; i < 5; ++i) {
        sqlite3_bind_int(st, 7 + i, static_cast<int>((n * 7919u + static_cast<std::uint32_t>(i)) % 100000u));
      }
    };
    state.ResumeTiming();
    if (one_transaction) s.Exec("BEGIN");
    for (std::int32_t n = 1; n <= rows; ++n) {
      bind(insert, static_cast<std::uint32_t>(n));
      sqlite3_step(insert);
      // A statement must be reset before it can be bound and stepped again for the next row.
      sqlite3_reset(insert);
    }
    if (one_transaction) s.Exec("COMMIT");
    const auto changes_start = std::chrono::steady_clock::now();
    const double changes_cpu_start = CpuMs();
    if (one_transaction) s.Exec("BEGIN");
    // The new table hands out rowids 1, 2, 3 in insert order, so rowid n is the row made from n,
    // and the same rows are modified and deleted as on the engine's side.
    for (std::int32_t n = 5; n <= rows; n += 10) {
      bind(update, static_cast<std::uint32_t>(n + rows));
      sqlite3_bind_int(update, 12, n);
      sqlite3_step(update);
      sqlite3_reset(update);
    }
    for (std::int32_t n = 7; n <= rows; n += 10) {
      sqlite3_bind_int(remove, 1, n);
      sqlite3_step(remove);
      sqlite3_reset(remove);
    }
    if (one_transaction) s.Exec("COMMIT");
    tenth_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - changes_start).count();
    tenth_cpu_ms += CpuMs() - changes_cpu_start;
    state.PauseTiming();
    // All statements are finalized before the reset, whose destructor closes the connection.
    sqlite3_finalize(insert);
    sqlite3_finalize(update);
    sqlite3_finalize(remove);
    database.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
  state.counters["tenth_ms"] = tenth_ms / static_cast<double>(state.iterations());
  state.counters["tenth_cpu_ms"] = tenth_cpu_ms / static_cast<double>(state.iterations());
}

// 1,000 single inserts forced to disk on both sides.
void BM_VedrixForcedInserts(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TVedrix> table(std::in_place, 3, true);
    TVedrix& v = *table;
    std::vector<std::uint8_t> r(v.cursor->Layout().RecordSize(), 0);
    state.ResumeTiming();
    // No transaction is started around the loop, so each AppendRecord is a change of its own. The
    // count is fixed and does not follow VEDRIX_BENCH_ROWS.
    for (std::uint32_t n = 1; n <= 1000; ++n) {
      v.Fill(r, n);
      v.cursor->AppendRecord(r.data());
    }
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
}

void BM_SqliteForcedInserts(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    // The true argument selects WAL with full syncs; without a BEGIN, each sqlite3_step below
    // commits its own row.
    std::optional<TSqlite> database(std::in_place, 3, true);
    TSqlite& s = *database;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(s.db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    state.ResumeTiming();
    for (std::uint32_t n = 1; n <= 1000; ++n) {
      sqlite3_bind_int(insert, 1, static_cast<int>(n));
      std::string texts[5];
      for (int i = 0; i < 5; ++i) {
        texts[i] = Text(n, i);
        sqlite3_bind_text(insert, 2 + i, texts[i].c_str(), -1, SQLITE_TRANSIENT);
      }
      for (int i = 0; i < 5; ++i) sqlite3_bind_int(insert, 7 + i, static_cast<int>(n + static_cast<std::uint32_t>(i)));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    state.PauseTiming();
    sqlite3_finalize(insert);
    database.reset();
    state.ResumeTiming();
  }
}

// Building a secondary index (string 20, not unique) over the rows.
void BM_VedrixAddSecondaryIndex(benchmark::State& state) {
  const std::int32_t rows = Rows();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TVedrix> table(std::in_place, 0, false);
    TVedrix& v = *table;
    std::vector<std::uint8_t> r(v.cursor->Layout().RecordSize(), 0);
    v.directory->StartTransaction(false, nullptr);
    for (std::int32_t n = 1; n <= rows; ++n) {
      v.Fill(r, static_cast<std::uint32_t>(n));
      v.cursor->AppendRecord(r.data());
    }
    v.directory->CommitTransaction(false, true, false);
    // The rows are already committed. The assignment destroys the cursor that loaded them, and the
    // new one then opens the table exclusively for the index build.
    v.cursor = std::make_unique<TLocalDataCursor>(*v.directory);
    v.cursor->SetTableName("t");
    v.cursor->SetExclusive(true);
    v.cursor->OpenCursor();
    TIndexDefinition index;
    index.IndexName = "ByS1";
    // Field 2 is S1, the column that BM_SqliteCreateIndex indexes as s1.
    index.KeyFields[0] = 2;
    state.ResumeTiming();
    // The only call inside the timed part; loading the rows before it and removing the table after
    // it run with the timer paused.
    v.cursor->AddSecondaryIndex(index);
    state.PauseTiming();
    table.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
}

void BM_SqliteCreateIndex(benchmark::State& state) {
  const std::int32_t rows = Rows();
  for (auto _ : state) {
    state.PauseTiming();
    std::optional<TSqlite> database(std::in_place, 0, false);
    TSqlite& s = *database;
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(s.db, "INSERT INTO t VALUES(?,?,?,?,?,?,?,?,?,?,?)", -1, &insert, nullptr);
    s.Exec("BEGIN");
    for (std::int32_t n = 1; n <= rows; ++n) {
      const auto u = static_cast<std::uint32_t>(n);
      sqlite3_bind_int(insert, 1, n);
      std::string texts[5];
      for (int i = 0; i < 5; ++i) {
        texts[i] = Text(u, i);
        sqlite3_bind_text(insert, 2 + i, texts[i].c_str(), -1, SQLITE_TRANSIENT);
      }
      for (int i = 0; i < 5; ++i) sqlite3_bind_int(insert, 7 + i, static_cast<int>((u * 7919u + static_cast<std::uint32_t>(i)) % 100000u));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    // Committing and finalizing the load first leaves the timed CREATE INDEX as a transaction of
    // its own, its commit included in the time.
    s.Exec("COMMIT");
    sqlite3_finalize(insert);
    state.ResumeTiming();
    s.Exec("CREATE INDEX bys1 ON t(s1)");
    state.PauseTiming();
    database.reset();
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
}

// Registers six runs per benchmark: 0, 3 and 10 indexes, each in one transaction and then one by
// one. The order of the arguments must match state.range(0) and state.range(1) in the two change
// benchmarks. One iteration is enough, as each builds and fills a whole table.
void ChangeArgs(benchmark::internal::Benchmark* b) {
  for (int indexes : {0, 3, 10}) {
    for (int one_transaction : {1, 0}) b->Args({indexes, one_transaction});
  }
  b->ArgNames({"indexes", "txn"})->Iterations(1)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_VedrixChanges)->Apply(ChangeArgs);
BENCHMARK(BM_SqliteChanges)->Apply(ChangeArgs);
BENCHMARK(BM_VedrixForcedInserts)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteForcedInserts)->Iterations(1)->Unit(benchmark::kMillisecond);
// The fixed single iteration also stops the library from repeating the long untimed load to
// collect enough measured time.
BENCHMARK(BM_VedrixAddSecondaryIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqliteCreateIndex)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
