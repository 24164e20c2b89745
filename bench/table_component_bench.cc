// Reorganising a table of 100,000 records, in one run: OptimizeTable through
// the table component against OptimizeTable on an engine cursor directly,
// and against SQLite's VACUUM of the same rows (one integer key, a 30-byte
// name, an integer score; a secondary index on the score on both sides).
// The component adds a temporary cursor and a database flag around the same
// engine call, so its time should stay within a few percent of the cursor's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/components/database.h"
#include "engine/components/table.h"
#include "engine/components/vedrix_engine.h"
#include "engine/cursor/local_data_cursor.h"

namespace vedrix {
namespace {

// Also the modulus that scatters the keys below. It must not be a multiple of the prime 7919, or
// Ids would repeat and break the primary key.
constexpr int kRows = 100000;

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// The longest result, for 99999, has 26 characters and fits the 30 of the Name field.
std::string NameOf(int i) { return "customer name number " + std::to_string(i); }

// Sets up one temporary folder with the same rows in our table Rows and in SQLite's ref.db. The
// benchmarks then reorganise these tables repeatedly without changing their contents, so the three
// can share one instance.
class TWorld {
 public:
  TWorld() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vedrix_tblbench_XXXXXX").string();
    // mkdtemp writes the final name into the pattern itself, so folder_ is taken from it after the
    // call.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    // Created before the database component and, in the destructor, released after it.
    globals_ = std::make_unique<TVEDRIXGlobals>();
    db_ = std::make_unique<TVEDRIXDatabase>();
    // Table components find the database by this name, here and in BM_OptimizeThroughTable.
    db_->SetDatabaseName("Bench");
    db_->SetDirectory(folder_);
    db_->Open();

    TVEDRIXTable table;
    table.SetDatabaseName("Bench");
    table.SetTableName("Rows");
    table.FieldDefs().Add({.Name = "Id", .DataType = TFieldType::ftInteger});
    table.FieldDefs().Add({.Name = "Name", .DataType = TFieldType::ftString, .Size = 30});
    table.FieldDefs().Add({.Name = "Score", .DataType = TFieldType::ftInteger});
    table.IndexDefs().Add("", "Id", ixPrimary | ixUnique);
    table.IndexDefs().Add("ByScore", "Score", 0);
    table.CreateTable({});

    TLocalDataCursor cursor(*db_->Handle());
    cursor.SetTableName("Rows");
    // Has to be set before OpenCursor for the open to be exclusive.
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    // Keys in a scattered order, so that the reorganisation has work to do.
    for (int n = 0; n < kRows; ++n) {
      // Steps through the Ids in jumps of 7919: 0, 7919, 15838 and so on, with n = 13 wrapping to
      // 2947. Each Id from 0 to 99,999 comes up exactly once.
      const std::int32_t id = static_cast<std::int32_t>((static_cast<std::int64_t>(n) * 7919) % kRows);
      const std::int32_t score = id % 1000;
      const std::string name = NameOf(id);
      // The buffer is reused for all rows, so it is initialised again before the fields are
      // written.
      cursor.InitRecord(record.data());
      cursor.Layout().PutField(1, record.data(), &id);
      cursor.Layout().PutField(2, record.data(), name.c_str());
      cursor.Layout().PutField(3, record.data(), &score);
      cursor.AppendRecord(record.data());
    }
    // Ends the exclusive use of the table, which the benchmarks need to open again.
    cursor.CloseCursor(false);

    if (sqlite3_open((folder_ + "/ref.db").c_str(), &sqlite_) != SQLITE_OK) std::abort();
    // Holds for the whole connection, so the later VACUUM also runs without waiting for the disk.
    Exec(sqlite_, "PRAGMA synchronous=OFF");
    Exec(sqlite_, "CREATE TABLE rows (id INTEGER PRIMARY KEY, name TEXT, score INTEGER)");
    Exec(sqlite_, "CREATE INDEX rows_score ON rows (score)");
    Exec(sqlite_, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sqlite_, "INSERT INTO rows VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int n = 0; n < kRows; ++n) {
      // Same key sequence as in our table, so both sides receive the rows in the same order.
      const int id = static_cast<int>((static_cast<std::int64_t>(n) * 7919) % kRows);
      const std::string name = NameOf(id);
      sqlite3_bind_int(insert, 1, id);
      // SQLITE_TRANSIENT makes SQLite copy the text, as name is gone at the end of the iteration.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, id % 1000);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    // VACUUM is refused inside an open transaction or while statements are running, so the load is
    // finalised and committed first.
    Exec(sqlite_, "COMMIT");
  }
  ~TWorld() {
    sqlite3_close(sqlite_);
    // The explicit resets close the database before remove_all; left to the members' own
    // destruction, that would happen after the folder was deleted.
    db_.reset();
    globals_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  sqlite3* Sqlite() const { return sqlite_; }
  TVEDRIXDatabase& Database() const { return *db_; }

 private:
  std::string folder_;
  std::unique_ptr<TVEDRIXGlobals> globals_;
  std::unique_ptr<TVEDRIXDatabase> db_;
  sqlite3* sqlite_ = nullptr;
};

TWorld& World() {
  static TWorld world;
  return world;
}

void BM_OptimizeThroughTable(benchmark::State& state) {
  // Called for its side effect: the component looks up "Bench" by name, so the database must exist
  // before the loop.
  TWorld& world = World();
  TVEDRIXTable table;
  table.SetDatabaseName("Bench");
  table.SetTableName("Rows");
  for (auto _ : state) table.OptimizeTable("", true);
  state.SetItemsProcessed(state.iterations() * kRows);
  (void)world;
}
BENCHMARK(BM_OptimizeThroughTable)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OptimizeOnCursor(benchmark::State& state) {
  TWorld& world = World();
  for (auto _ : state) {
    // A new cursor per iteration, so its construction and destruction are timed too. It gets the
    // table name and exclusive mode but no OpenCursor call before OptimizeTable.
    TLocalDataCursor cursor(*world.Database().Handle());
    cursor.SetTableName("Rows");
    cursor.SetExclusive(true);
    benchmark::DoNotOptimize(cursor.OptimizeTable("", true));
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_OptimizeOnCursor)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SqliteVacuum(benchmark::State& state) {
  TWorld& world = World();
  // Rewrites the whole file, which holds nothing but this table and its index.
  for (auto _ : state) Exec(world.Sqlite(), "VACUUM");
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_SqliteVacuum)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
