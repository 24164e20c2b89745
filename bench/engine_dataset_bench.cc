// Engine datasets against the cursor beneath them and against SQLite 3, in
// one run: scrolling 100,000 records through a dataset with a linked control
// of 30 rows against the cursor's GetNextRecord; posting one record into a
// table with 2 indexes through a dataset against the cursor's AppendRecord
// and SQLite's one-row INSERT (prepared; synchronous OFF, journal in
// memory); Locate on an indexed and on an unindexed field of 100,000
// records against SQLite's SELECT ... WHERE ... LIMIT 1 (index on the same
// field). Goal: the dataset below 1.3x the cursor for scroll and post.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/components/table.h"
#include "engine/components/database.h"
#include "engine/components/vedrix_engine.h"
#include "engine/cursor/record_layout.h"
#include "platform/db/data_link.h"
#include "tests/components/engine_test_table.h"

namespace vedrix {
namespace {

// Measures scrolling, posting and searching at up to three levels: dataset, engine cursor and
// SQLite. All benchmarks share one lazily built world, a temporary folder holding an engine
// database and an SQLite file with equal rows. The scroll and search benchmarks leave Rows
// unchanged, while the posting ones keep adding to the posts tables and draw their keys from one
// shared counter. Setup calls abort the process on the failures they check, so a broken world
// gives no figures.
constexpr int kRows = 100000;

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// Names "name <i>" and scores i % 1000, in the engine table Rows and the
// SQLite table rows; the table Posts (primary key and a score index) takes
// the posts.
class TWorld {
 public:
  // Builds both databases in a fixed order: folder, globals, engine database, engine tables,
  // engine rows, then the SQLite side with the same values. Rows is filled through a cursor rather
  // than a dataset.
  TWorld() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vedrix_dsbench_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the writable string and not a
    // literal; the finished path is read back from it.
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern;
    globals_ = std::make_unique<TVEDRIXGlobals>();
    db_ = std::make_unique<TVEDRIXDatabase>();
    // OpenTable refers to the database by this name, so both places must change together.
    db_->SetDatabaseName("Bench");
    db_->SetDirectory(folder_);
    // Both tables get the same three columns in the same order, which lets FillRecord serve either
    // one.
    for (const char* table : {"Rows", "Posts"}) {
      db_->Execute(std::string("CREATE TABLE ") + table +
                   " (Id INTEGER, Name VARCHAR(20), Score INTEGER, PRIMARY KEY (Id))");
      db_->Execute(std::string("CREATE INDEX ByScore ON ") + table + " (Score)");
    }
    TLocalDataCursor cursor(*db_->Handle());
    cursor.SetTableName("Rows");
    // Exclusive access is requested before the open and only for this load; the benchmarks open
    // the table again without it.
    cursor.SetExclusive(true);
    cursor.OpenCursor();
    std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
    for (int i = 0; i < kRows; ++i) FillRecord(cursor, record.data(), i);
    cursor.CloseCursor(false);

    if (sqlite3_open((folder_ + "/ref.db").c_str(), &sqlite_) != SQLITE_OK) std::abort();
    Exec(sqlite_, "PRAGMA synchronous=OFF");
    Exec(sqlite_, "PRAGMA journal_mode=MEMORY");
    for (const char* table : {"rows", "posts"}) {
      // In SQLite an INTEGER PRIMARY KEY is the row id itself, so only the score index is a
      // separate tree.
      Exec(sqlite_, std::string("CREATE TABLE ") + table + " (id INTEGER PRIMARY KEY, name TEXT, score INTEGER)");
      // SQLite index names are unique per database, not per table, hence rows_score and
      // posts_score where the engine tables both use ByScore.
      Exec(sqlite_, std::string("CREATE INDEX ") + table + "_score ON " + table + " (score)");
    }
    // One transaction around all 100,000 inserts; otherwise SQLite would commit after each row and
    // setup would take far longer.
    Exec(sqlite_, "BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(sqlite_, "INSERT INTO rows VALUES (?, ?, ?)", -1, &insert, nullptr);
    for (int i = 0; i < kRows; ++i) {
      std::string name = "name " + std::to_string(i);
      sqlite3_bind_int(insert, 1, i);
      // SQLITE_TRANSIENT makes SQLite copy the text, as the string dies at the end of each pass
      // while the binding outlives the reset.
      sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 3, i % 1000);
      sqlite3_step(insert);
      // A stepped statement must be reset before new values can be bound to it.
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec(sqlite_, "COMMIT");
  }
  // Closes SQLite and then the engine database before the globals, the reverse of their creation,
  // and deletes the folder last because both databases keep their files in it. The error_code
  // overload keeps a failed removal from throwing out of the destructor.
  ~TWorld() {
    sqlite3_close(sqlite_);
    db_.reset();
    globals_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  // Encodes row i and also appends it. Field numbers start at 1 and follow the CREATE TABLE order,
  // so i = 12345 stores Id 12345, Name "name 12345" and Score 345. The buffer is reused between
  // calls, which is why it is initialised first.
  static void FillRecord(TLocalDataCursor& cursor, std::uint8_t* record, int i) {
    cursor.InitRecord(record);
    std::string name = "name " + std::to_string(i);
    std::int32_t id = i, score = i % 1000;
    cursor.Layout().PutField(1, record, &id);
    cursor.Layout().PutField(2, record, name.c_str());
    cursor.Layout().PutField(3, record, &score);
    cursor.AppendRecord(record);
  }

  sqlite3* Sqlite() const { return sqlite_; }
  TVEDRIXDatabase& Database() const { return *db_; }
  // Hands out 1, 2, 3 and so on to all three posting benchmarks. The library may call a benchmark
  // function several times while the tables keep their rows, so a counter restarting at each call
  // would repeat primary keys.
  int NextPostId() { return next_post_id_++; }

 private:
  std::string folder_;
  std::unique_ptr<TVEDRIXGlobals> globals_;
  std::unique_ptr<TVEDRIXDatabase> db_;
  sqlite3* sqlite_ = nullptr;
  int next_post_id_ = 1;
};

TWorld& World() {
  // Built on the first call and destroyed at program exit. Each benchmark reaches it before its
  // timed loop, so the loading is not measured.
  static TWorld world;
  return world;
}

// A grid of 30 rows that reads the current record's key on each move.
class GridLink : public TDataLink {
 public:
  // Takes the address of the caller's pointer because the link is created before the table is open
  // and the field can be looked up.
  explicit GridLink(TField** id) : id_(id) { SetBufferCount(30); }
  std::int64_t sum = 0;

 protected:
  void DataSetScrolled(int) override { sum += (*id_)->AsInteger(); }
  void DataSetChanged() override { sum += (*id_)->AsInteger(); }

 private:
  TField** id_;
};

// Returns the table still closed, despite the name, so that a caller can attach links before
// calling Open.
std::unique_ptr<TVEDRIXTable> OpenTable(const char* name) {
  // Called for its side effect: the "Bench" database must exist before a table refers to it.
  World();
  auto table = std::make_unique<TVEDRIXTable>();
  table->SetDatabaseName("Bench");
  table->SetTableName(name);
  return table;
}

void BM_ScrollDatasetWithGrid(benchmark::State& state) {
  auto table = OpenTable("Rows");
  TField* id = nullptr;
  TDataSource source(table.get());
  GridLink grid(&id);
  grid.SetDataSource(&source);
  table->Open();
  id = &table->FieldByName("Id");
  for (auto _ : state) {
    table->First();
    while (!table->Eof()) table->Next();
    benchmark::DoNotOptimize(grid.sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  // Detaches the link while the source and the table still exist.
  grid.SetDataSource(nullptr);
}
BENCHMARK(BM_ScrollDatasetWithGrid)->Unit(benchmark::kMillisecond);

void BM_ScrollCursor(benchmark::State& state) {
  TLocalDataCursor cursor(*World().Database().Handle());
  cursor.SetTableName("Rows");
  cursor.OpenCursor();
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  std::int64_t sum = 0;
  for (auto _ : state) {
    cursor.SetToBegin();
    // A result of 0 means a record was read; anything else ends the pass. Reading field 1 matches
    // the key read the linked grid does.
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::int32_t id = 0;
      bool blank = true;
      cursor.Layout().GetField(1, record.data(), &id, blank);
      sum += id;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  cursor.CloseCursor(false);
}
BENCHMARK(BM_ScrollCursor)->Unit(benchmark::kMillisecond);

void BM_PostDataset(benchmark::State& state) {
  auto table = OpenTable("Posts");
  table->Open();
  // The fields are looked up once here, which keeps the search by name out of the measured post.
  TField& id = table->FieldByName("Id");
  TField& name = table->FieldByName("Name");
  TField& score = table->FieldByName("Score");
  for (auto _ : state) {
    int n = World().NextPostId();
    table->Append();
    id.SetAsInteger(n);
    name.SetAsString("post");
    score.SetAsInteger(n % 1000);
    table->Post();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PostDataset);

void BM_AppendCursor(benchmark::State& state) {
  TLocalDataCursor cursor(*World().Database().Handle());
  cursor.SetTableName("Posts");
  cursor.OpenCursor();
  std::vector<std::uint8_t> record(cursor.Layout().RecordSize());
  // Each iteration covers building the name and encoding the record as well as the append itself.
  for (auto _ : state) TWorld::FillRecord(cursor, record.data(), World().NextPostId());
  state.SetItemsProcessed(state.iterations());
  cursor.CloseCursor(false);
}
BENCHMARK(BM_AppendCursor);

void BM_InsertSqlite(benchmark::State& state) {
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(World().Sqlite(), "INSERT INTO posts VALUES (?, 'post', ?)", -1, &insert, nullptr);
  for (auto _ : state) {
    int n = World().NextPostId();
    sqlite3_bind_int(insert, 1, n);
    sqlite3_bind_int(insert, 2, n % 1000);
    // No transaction is open here, so every insert commits by itself, like a single post.
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertSqlite);

// Locate of a score (indexed) or a name (not indexed); the names searched
// lie spread over the table, so an unindexed search reads half of it on
// average.
void BM_LocateDataset(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  auto table = OpenTable("Rows");
  table->Open();
  int i = 0;
  for (auto _ : state) {
    // Steps through the rows as 7919, 15838, 23757 and wraps after the twelfth, 95028, to 2947. As
    // 7919 shares no factor with 100,000, every row number comes up once before any repeats.
    i = (i + 7919) % kRows;
    // Row 7919 is searched as score 919, which 100 rows share, or as "name 7919", which only one
    // row has.
    bool found = indexed ? table->Locate("Score", i % 1000, 0)
                         : table->Locate("Name", TVariant("name " + std::to_string(i)), 0);
    if (!found) std::abort();
  }
  state.SetItemsProcessed(state.iterations());
}
// Runs the function twice, reported with indexed:1 for the score search and indexed:0 for the name
// search.
BENCHMARK(BM_LocateDataset)->Arg(1)->Arg(0)->ArgNames({"indexed"});

void BM_SelectSqlite(benchmark::State& state) {
  const bool indexed = state.range(0) != 0;
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(World().Sqlite(),
                     indexed ? "SELECT id FROM rows WHERE score = ? LIMIT 1" : "SELECT id FROM rows WHERE name = ? LIMIT 1",
                     -1, &select, nullptr);
  int i = 0;
  for (auto _ : state) {
    // The same sequence as in the dataset search, so both sides look for the same values in the
    // same order.
    i = (i + 7919) % kRows;
    std::string name = "name " + std::to_string(i);
    if (indexed) sqlite3_bind_int(select, 1, i % 1000);
    else sqlite3_bind_text(select, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(select) != SQLITE_ROW) std::abort();
    sqlite3_reset(select);
  }
  sqlite3_finalize(select);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SelectSqlite)->Arg(1)->Arg(0)->ArgNames({"indexed"});

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
