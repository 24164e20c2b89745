// UPDATE and DELETE of 100,000 rows against SQLite 3 on the same rows, side
// by side in one run. Ours run in the statement's own transaction with the
// default commit interval, or with COMMIT FLUSH (the operating system's
// buffers forced to disk at every commit); SQLite runs each statement in
// one transaction, with synchronous=OFF and its rollback journal beside our
// default and in WAL mode with synchronous=FULL beside FLUSH. Tables: Id (primary key), Score (indexed),
// V, W, all integers.
#include <benchmark/benchmark.h>

#include "bench/bench_setup.h"
#include "engine/core/data_session.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"

namespace {

using namespace vedrix;

// Requested table size. The fixture passes it through bench::RecordTotal and keeps the result, so
// loops and row checks must use RowCount() rather than this constant.
constexpr std::int32_t kRows = 100000;

// Keeps two databases with the same three tables in one folder: ours opened on the folder itself,
// SQLite's in the file ref.db inside it. Table seed is the source that is copied from, u stays
// full and is updated in place, and d is empty between iterations of the delete benchmarks.
class TChangeFixture {
 public:
  TChangeFixture()
      : folder_(bench::FreshFolder("vedrix_change_", "data")),
        private_(bench::FreshFolder("vedrix_change_", "private")),
        rows_(bench::RecordTotal(kRows)) {
    // The private directory is set on the session before the data directory is opened, and both
    // folders exist by then because the initialiser list made them.
    session_ = StartLocalDataSession(bench::SharedEngine());
    session_->SetPrivateDirectory(private_);
    directory_ = session_->OpenDataDirectory("db", folder_, false, false, false);
    if (sqlite3_open((folder_ + "/ref.db").c_str(), &db_) != SQLITE_OK) std::abort();
    // Needs directory_ and db_ to be set, and must come before the INSERT ... SELECT statements
    // below, which read the table it creates.
    MakeSeed();
    for (const char* name : {"u", "d"}) {
      Ours(std::string("CREATE TABLE ") + name + " (Id INTEGER, Score INTEGER, V INTEGER, W INTEGER, PRIMARY KEY (Id))");
      Ours(std::string("CREATE INDEX ByScore ON ") + name + " (Score)");
      bench::ExecOrAbort(db_, (std::string("CREATE TABLE ") + name +
                               "(Id INTEGER PRIMARY KEY, Score INTEGER, V INTEGER, W INTEGER)").c_str());
      // SQLite keeps index names unique across a database, so the table name goes into them
      // (u_score, d_score); ours uses ByScore on both tables.
      bench::ExecOrAbort(db_, (std::string("CREATE INDEX ") + name + "_score ON " + name + "(Score)").c_str());
    }
    // Just u is filled here. The delete benchmarks fill d themselves and rely on finding it empty.
    Ours("INSERT INTO u SELECT * FROM seed");
    bench::ExecOrAbort(db_, "INSERT INTO u SELECT * FROM seed");
  }
  ~TChangeFixture() {
    sqlite3_close(db_);
    bench::SharedEngine().CloseDataSession(session_);
    // Both databases are closed before their folders go. The error_code overloads report a failed
    // removal in ec instead of throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
    std::filesystem::remove_all(private_, ec);
  }

  // Runs one statement of ours; RowsAffected.
  std::int32_t Ours(const std::string& sql) {
    // A new statement is built and prepared on each call, so the timed loops of our benchmarks
    // include the prepare as well as the execution. The result cursor is not handed on, which
    // suits statements that return no rows.
    TQueryStatement statement(*directory_, execution_);
    statement.PrepareStatement(sql);
    TDataCursorBase* result = nullptr;
    std::string plan;
    statement.ExecuteStatement(result, TStatementParameters{}, false, plan);
    return statement.RowsAffected();
  }
  sqlite3* Db() { return db_; }
  std::int32_t RowCount() const { return rows_; }

 private:
  // Table "seed" of ours and SQLite's: the rows every benchmark starts from.
  void MakeSeed() {
    auto cursor = bench::CreateScoreTable(*directory_,
                                          {bench::FieldDef("Id", dtINTEGER, 0, 1), bench::FieldDef("Score", dtINTEGER, 0, 2),
                                           bench::FieldDef("V", dtINTEGER, 0, 3), bench::FieldDef("W", dtINTEGER, 0, 4)},
                                          2, "seed");
    TDataTable& table = *cursor->DataTable();
    // The table stays write-locked over the whole load and is unlocked after the flush.
    table.Locks().WriteLockTable();
    {
      // The inner block ends the appender's life before FlushBuffers, so its destructor has run by
      // the time the table is flushed and unlocked.
      bench::TBulkAppender appender(*cursor);
      for (std::int32_t n = 1; n <= rows_; ++n) {
        std::uint8_t* buffer = appender.Clear();
        // Gives Scores 0 to 999: row 1 gets 1, row 999 gets 999, row 1000 gets 0. With 100,000
        // rows each Score occurs 100 times, and none is negative, which the WHERE of the delete
        // benchmarks depends on.
        const std::int32_t score = n % 1000;
        cursor->Layout().PutField(1, buffer, &n);
        cursor->Layout().PutField(2, buffer, &score);
        cursor->Layout().PutField(3, buffer, &n);
        cursor->Layout().PutField(4, buffer, &n);
        appender.Append();
      }
    }
    table.Blocks().FlushBuffers(TFlushOptions{.ForceDataHeader = true, .ForceIndexHeader = true});
    table.Locks().WriteUnlockTable();
    cursor.reset();
    bench::ExecOrAbort(db_, "CREATE TABLE seed(Id INTEGER PRIMARY KEY, Score INTEGER, V INTEGER, W INTEGER)");
    // One transaction around all inserts; without it SQLite would commit, with its journal work,
    // once per row.
    bench::ExecOrAbort(db_, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO seed VALUES(?, ?, ?, ?)", -1, &insert, nullptr);
    for (std::int32_t n = 1; n <= rows_; ++n) {
      sqlite3_bind_int(insert, 1, n);
      sqlite3_bind_int(insert, 2, n % 1000);
      sqlite3_bind_int(insert, 3, n);
      sqlite3_bind_int(insert, 4, n);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      // A stepped statement has to be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    bench::ExecOrAbort(db_, "COMMIT");
  }

  std::string folder_;
  std::string private_;
  std::int32_t rows_;
  // Obtained from the shared engine and given back through CloseDataSession, not deleted here.
  TLocalDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  // Shared by the statements that Ours creates one after the other.
  TLocalQueryExecution execution_;
  sqlite3* db_ = nullptr;
};

// Built on the first call, which the benchmarks make ahead of their timing loops, so seeding is
// not measured. All four benchmarks share the one instance and therefore the state of its tables.
TChangeFixture& Fixture() {
  static TChangeFixture* fixture = new TChangeFixture;
  return *fixture;
}

// state.range(0): 1 with COMMIT FLUSH (SQLite's durable mode: WAL with
// synchronous=FULL).
bool Flush(const benchmark::State& state) { return state.range(0) != 0; }

void SetSQLiteDurability(sqlite3* db, bool durable) {
  bench::ExecOrAbort(db, durable ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode=DELETE");
  bench::ExecOrAbort(db, durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
}

void BM_Update_Ours(benchmark::State& state) {
  TChangeFixture& fixture = Fixture();
  // Score is indexed, so each updated row also moves in ByScore. The increments add up over
  // iterations: row 1 starts with V = 1 and Score = 1 and has 4 in both after the first three.
  const std::string sql = std::string("UPDATE u SET V = V + 1, Score = Score + 1") + (Flush(state) ? " COMMIT FLUSH" : "");
  for (auto _ : state) {
    if (fixture.Ours(sql) != fixture.RowCount()) state.SkipWithError("not every row was updated");
  }
  state.SetItemsProcessed(state.iterations() * fixture.RowCount());
}

void BM_Update_SQLite(benchmark::State& state) {
  sqlite3* db = Fixture().Db();
  SetSQLiteDurability(db, Flush(state));
  for (auto _ : state) {
    // BEGIN and COMMIT lie inside the timed loop, so the cost of the commit is part of the result,
    // as it is for ours.
    bench::ExecOrAbort(db, "BEGIN");
    bench::ExecOrAbort(db, "UPDATE u SET V = V + 1, Score = Score + 1");
    bench::ExecOrAbort(db, "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * Fixture().RowCount());
}

// Every iteration deletes the rows refilled (untimed) from the seed; the
// WHERE keeps SQLite from truncating the table in one step.
void BM_Delete_Ours(benchmark::State& state) {
  TChangeFixture& fixture = Fixture();
  const std::string sql = std::string("DELETE FROM d WHERE Score >= 0") + (Flush(state) ? " COMMIT FLUSH" : "");
  for (auto _ : state) {
    state.PauseTiming();
    // Relies on the previous iteration having emptied d; rows left behind would collide with the
    // same Ids in the primary key.
    fixture.Ours("INSERT INTO d SELECT * FROM seed");
    state.ResumeTiming();
    if (fixture.Ours(sql) != fixture.RowCount()) state.SkipWithError("not every row was deleted");
  }
  state.SetItemsProcessed(state.iterations() * fixture.RowCount());
}

void BM_Delete_SQLite(benchmark::State& state) {
  sqlite3* db = Fixture().Db();
  SetSQLiteDurability(db, Flush(state));
  for (auto _ : state) {
    state.PauseTiming();
    // Runs outside an explicit transaction, so SQLite commits it by itself before timing resumes.
    bench::ExecOrAbort(db, "INSERT INTO d SELECT * FROM seed");
    state.ResumeTiming();
    bench::ExecOrAbort(db, "BEGIN");
    bench::ExecOrAbort(db, "DELETE FROM d WHERE Score >= 0");
    bench::ExecOrAbort(db, "COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * Fixture().RowCount());
}

// Arg(0) is the default commit and Arg(1) the flushed one. The iteration count is fixed because
// each iteration changes or refills the full table.
BENCHMARK(BM_Update_Ours)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Update_SQLite)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete_Ours)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delete_SQLite)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
