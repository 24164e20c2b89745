// The B-tree layer against SQLite 3 in one program.
//
// Descent (FindKeyPosition of a random existing key) and positioning by
// sequence number at 1k, 100k and 1M keys on 1024- and 4096-byte pages:
// time per operation, pages visited per operation (to compare with the
// tree height) and index pages read from disk per operation. The index
// cache gets 2 MiB, SQLite's default page cache (VEDRIX_BENCH_CACHE_MB sets
// another size for both).
//
// Inserts and deletes of 1M random rows: a key in a unique integer index
// and a key in a unique string(20) index per row (what a table with an
// INTEGER PRIMARY KEY and one indexed TEXT column costs SQLite).
//
// Building the string index of 100k rows from scratch: the keys inserted one
// by one in record order (the road index builds took before), against the
// keys sorted and the tree built bottom-up.
//
// SQLite: the same rows in `t(id INTEGER PRIMARY KEY, name TEXT)` with an
// index on name, PRAGMA synchronous=OFF, prepared statements; point lookups
// `SELECT name FROM t WHERE id = ?` and inserts in one transaction.
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_directory.h"
#include "engine/core/data_table.h"
#include "engine/core/engine.h"
#include "engine/btree/btree.h"
#include "engine/btree/btree_build.h"
#include "engine/btree/btree_key_sort.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {
namespace {

using bench::TBenchDirectory;

// The page cache of both engines in MiB: 2 (SQLite's default) unless
// VEDRIX_BENCH_CACHE_MB says otherwise.
std::int32_t CacheMiB() {
  const char* env = std::getenv("VEDRIX_BENCH_CACHE_MB");
  const int value = env != nullptr ? std::atoi(env) : 0;
  return value > 0 && value < 2048 ? value : 2;
}

TDataEngine& Engine() {
  static TDataEngine* engine = [] {
    auto* e = new TDataEngine;
    e->Initialize("vedrix.lck");
    e->ChangeSettings([&](TEngineSettings& s) {
      s.MaxIndexBufferSize = CacheMiB() * 1024 * 1024;
      s.MaxIndexBufferCount = 1 << 20;
    });
    return e;
  }();
  return *engine;
}

std::string MakeFolder(const char* tag) {
  Engine();  // the engine object exists before any table or lock file
  const char* env = std::getenv("TMPDIR");
  std::string pattern = std::string(env != nullptr && env[0] != '\0' ? env : "/tmp") + "/vedrix_" + tag + "_XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern + "/";
}

constexpr std::uint16_t kNameLength = 20;

std::string NameOf(std::int32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "N%09d", static_cast<int>((static_cast<std::uint32_t>(n) * 2654435761u) % 1000000007u));
  return text;
}

std::vector<std::uint8_t> NumberKey(std::int32_t n) {
  std::vector<std::uint8_t> key(5, 0);
  key[0] = 1;
  IntegerToKey(n, key.data() + 1);
  return key;
}

std::vector<std::uint8_t> NameKey(std::int32_t n) {
  std::vector<std::uint8_t> key(kNameLength + 2, 0);
  key[0] = 1;
  const std::string name = NameOf(n);
  std::memcpy(key.data() + 1, name.data(), name.size());
  return key;
}

// The record numbers the trees of the benchmarks use.
constexpr std::int32_t kCountedRecords = 1000000;

// Table "t": Number (integer) and Name (string 20); slot 1 a unique index
// on Number, slot 2 a unique index on Name.
struct TBenchTable {
  TBenchTable(std::int32_t page_size, const char* tag) : folder(MakeFolder(tag)), directory(folder) {
    TDataTableDescription d;
    TFieldDefinition number;
    number.FieldName = "Number";
    number.DataType = dtINTEGER;
    SetFieldDataSize(number);
    number.FieldNum = 1;
    number.Offset = kRecordPrefixSize;
    TFieldDefinition name;
    name.FieldName = "Name";
    name.DataType = dtSTRING;
    name.Length = kNameLength;
    SetFieldDataSize(name);
    name.FieldNum = 2;
    name.Offset = static_cast<std::uint16_t>(kRecordPrefixSize + 5);
    d.FieldDefinitions = {number, name};
    d.IndexPageSize = page_size;
    TIndexDefinition by_number;
    by_number.IndexName = "ByNumber";
    by_number.KeyFieldCount = 1;
    by_number.KeyFields[0] = 1;
    by_number.KeyUnique = true;
    by_number.KeySize = 5;
    TIndexDefinition by_name = by_number;
    by_name.IndexName = "ByName";
    by_name.KeyFields[0] = 2;
    by_name.KeySize = kNameLength + 2;
    d.SecondaryIndexes = {by_number, by_name};
    table = std::make_unique<TDataTable>(directory, "t", std::string(), true);
    table->CreateTable(d);
    // A leaf names records of the data file: it counts every number the
    // trees use, at most a million (the records themselves are never read).
    TDataHeader counters = table->DataFile().Header();
    counters.NextEndingRecord = kCountedRecords + 1;
    counters.IsDirty = true;
    table->DataFile().RestoreCounters(counters);
    numbers = std::make_unique<TIndexTree>(*table, 1);
    names = std::make_unique<TIndexTree>(*table, 2);
  }
  ~TBenchTable() {
    names.reset();
    numbers.reset();
    table.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  void Insert(std::int32_t n) {
    numbers->AddIndexKey(NumberKey(n).data(), n);
    names->AddIndexKey(NameKey(n).data(), n);
  }
  void Remove(std::int32_t n) {
    numbers->RemoveIndexKey(NumberKey(n).data());
    names->RemoveIndexKey(NameKey(n).data());
  }

  std::string folder;
  TBenchDirectory directory;
  std::unique_ptr<TDataTable> table;
  std::unique_ptr<TIndexTree> numbers;
  std::unique_ptr<TIndexTree> names;
};

std::vector<std::int32_t> Shuffled(std::int32_t count, unsigned seed) {
  std::vector<std::int32_t> v(static_cast<std::size_t>(count));
  std::iota(v.begin(), v.end(), 1);
  std::shuffle(v.begin(), v.end(), std::mt19937(seed));
  return v;
}

// One filled table per (keys, page size), kept for every benchmark of it.
TBenchTable& Filled(std::int32_t keys, std::int32_t page_size) {
  static std::map<std::pair<std::int32_t, std::int32_t>, std::unique_ptr<TBenchTable>> tables;
  auto& slot = tables[{keys, page_size}];
  if (!slot) {
    slot = std::make_unique<TBenchTable>(page_size, "btree");
    for (std::int32_t n : Shuffled(keys, 1)) slot->Insert(n);
    slot->table->Blocks().FlushBuffers();
  }
  return *slot;
}

// The tree height: pages one exact search visits.
std::int64_t Height(TIndexTree& tree) {
  const std::int64_t before = tree.PageVisits();
  tree.IndexKeyExists(NumberKey(1).data());
  return tree.PageVisits() - before;
}

void Report(benchmark::State& state, TBenchTable& t, TIndexTree& tree, std::int64_t visits, std::int64_t reads) {
  const double n = static_cast<double>(state.iterations());
  state.counters["height"] = static_cast<double>(Height(tree));
  state.counters["visits_per_op"] = static_cast<double>(visits) / n;
  state.counters["disk_reads_per_op"] = static_cast<double>(reads) / n;
  (void)t;
}

void BM_Descent(benchmark::State& state) {
  const auto keys = static_cast<std::int32_t>(state.range(0));
  TBenchTable& t = Filled(keys, static_cast<std::int32_t>(state.range(1)));
  std::mt19937 rng(3);
  std::vector<std::vector<std::uint8_t>> probes;
  for (int i = 0; i < 4096; ++i) probes.push_back(NumberKey(1 + static_cast<std::int32_t>(rng() % keys)));
  const std::int64_t visits = t.numbers->PageVisits();
  const std::int64_t reads = t.table->Headers().IndexReads();
  std::size_t i = 0;
  for (auto _ : state) {
    if (!t.numbers->FindKeyPosition(probes[i++ & 4095].data(), false)) state.SkipWithError("key not found");
  }
  Report(state, t, *t.numbers, t.numbers->PageVisits() - visits, t.table->Headers().IndexReads() - reads);
}

void BM_SequencePosition(benchmark::State& state) {
  const auto keys = static_cast<std::int32_t>(state.range(0));
  TBenchTable& t = Filled(keys, static_cast<std::int32_t>(state.range(1)));
  std::mt19937 rng(4);
  std::vector<std::int32_t> targets;
  for (int i = 0; i < 4096; ++i) targets.push_back(1 + static_cast<std::int32_t>(rng() % keys));
  const std::int64_t visits = t.numbers->PageVisits();
  const std::int64_t reads = t.table->Headers().IndexReads();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::int32_t target = targets[i++ & 4095];
    if (!t.numbers->SetToSequenceNumber(target) || t.numbers->CurrentRecordNumber() != target) {
      state.SkipWithError("wrong position");
    }
  }
  Report(state, t, *t.numbers, t.numbers->PageVisits() - visits, t.table->Headers().IndexReads() - reads);
}

void Sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t keys : {1000, 100000, 1000000}) {
    for (std::int64_t page : {1024, 4096}) b->Args({keys, page});
  }
}
BENCHMARK(BM_Descent)->Apply(Sizes);
BENCHMARK(BM_SequencePosition)->Apply(Sizes);

// ---- SQLite ---------------------------------------------------------------------

struct TSqlite {
  // `exclusive`: PRAGMA locking_mode=EXCLUSIVE, like the exclusively opened
  // table of this benchmark (no lock calls per statement).
  explicit TSqlite(bool exclusive = false) : folder(MakeFolder("sqlite")) {
    if (sqlite3_open((folder + "t.db").c_str(), &db) != SQLITE_OK) std::abort();
    Exec("PRAGMA synchronous=OFF");
    if (exclusive) Exec("PRAGMA locking_mode=EXCLUSIVE");
    Exec(("PRAGMA cache_size=-" + std::to_string(CacheMiB() * 1024)).c_str());
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT)");
    Exec("CREATE INDEX t_name ON t(name)");
    sqlite3_prepare_v2(db, "INSERT INTO t(id, name) VALUES(?, ?)", -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT name FROM t WHERE id = ?", -1, &select, nullptr);
    sqlite3_prepare_v2(db, "DELETE FROM t WHERE id = ?", -1, &remove, nullptr);
  }
  ~TSqlite() {
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_finalize(remove);
    sqlite3_close(db);
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  void Exec(const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  void Insert(std::int32_t n) {
    const std::string name = NameOf(n);
    sqlite3_bind_int(insert, 1, n);
    sqlite3_bind_text(insert, 2, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(insert);
  }
  void Remove(std::int32_t n) {
    sqlite3_bind_int(remove, 1, n);
    if (sqlite3_step(remove) != SQLITE_DONE) std::abort();
    sqlite3_reset(remove);
  }
  bool Lookup(std::int32_t n) {
    sqlite3_bind_int(select, 1, n);
    const bool found = sqlite3_step(select) == SQLITE_ROW;
    sqlite3_reset(select);
    return found;
  }
  std::string folder;
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
  sqlite3_stmt* remove = nullptr;
};

TSqlite& FilledSqlite(std::int32_t keys, bool exclusive) {
  static std::map<std::pair<std::int32_t, bool>, std::unique_ptr<TSqlite>> dbs;
  auto& slot = dbs[{keys, exclusive}];
  if (!slot) {
    slot = std::make_unique<TSqlite>(exclusive);
    slot->Exec("BEGIN");
    for (std::int32_t n : Shuffled(keys, 1)) slot->Insert(n);
    slot->Exec("COMMIT");
  }
  return *slot;
}

void BM_SqliteLookup(benchmark::State& state) {
  const auto keys = static_cast<std::int32_t>(state.range(0));
  TSqlite& s = FilledSqlite(keys, state.range(1) != 0);
  std::mt19937 rng(3);
  std::vector<std::int32_t> probes;
  for (int i = 0; i < 4096; ++i) probes.push_back(1 + static_cast<std::int32_t>(rng() % keys));
  std::size_t i = 0;
  for (auto _ : state) {
    if (!s.Lookup(probes[i++ & 4095])) state.SkipWithError("row not found");
  }
}
// Second argument 1: exclusive locking mode.
BENCHMARK(BM_SqliteLookup)->ArgsProduct({{1000, 100000, 1000000}, {0, 1}});

// ---- 1M inserts, then 1M deletes, both in random order ---------------------------

constexpr std::int32_t kChangeRows = 1000000;

void BM_InsertRandom(benchmark::State& state) {
  const auto order = Shuffled(kChangeRows, 5);
  for (auto _ : state) {
    TBenchTable t(static_cast<std::int32_t>(state.range(0)), "insert");
    for (std::int32_t n : order) t.Insert(n);
    t.table->Blocks().FlushBuffers();
  }
  state.SetItemsProcessed(state.iterations() * kChangeRows);
}
BENCHMARK(BM_InsertRandom)->Arg(1024)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_InsertThenDeleteRandom(benchmark::State& state) {
  const auto order = Shuffled(kChangeRows, 5);
  const auto removal = Shuffled(kChangeRows, 6);
  for (auto _ : state) {
    state.PauseTiming();
    TBenchTable t(static_cast<std::int32_t>(state.range(0)), "delete");
    for (std::int32_t n : order) t.Insert(n);
    state.ResumeTiming();
    for (std::int32_t n : removal) t.Remove(n);
    t.table->Blocks().FlushBuffers();
  }
  state.SetItemsProcessed(state.iterations() * kChangeRows);
}
BENCHMARK(BM_InsertThenDeleteRandom)->Arg(1024)->Arg(4096)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteInsertRandom(benchmark::State& state) {
  const auto order = Shuffled(kChangeRows, 5);
  for (auto _ : state) {
    TSqlite s(true);
    s.Exec("BEGIN");
    for (std::int32_t n : order) s.Insert(n);
    s.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kChangeRows);
}
BENCHMARK(BM_SqliteInsertRandom)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SqliteInsertThenDeleteRandom(benchmark::State& state) {
  const auto order = Shuffled(kChangeRows, 5);
  const auto removal = Shuffled(kChangeRows, 6);
  for (auto _ : state) {
    state.PauseTiming();
    TSqlite s(true);
    s.Exec("BEGIN");
    for (std::int32_t n : order) s.Insert(n);
    s.Exec("COMMIT");
    state.ResumeTiming();
    s.Exec("BEGIN");
    for (std::int32_t n : removal) s.Remove(n);
    s.Exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kChangeRows);
}
BENCHMARK(BM_SqliteInsertThenDeleteRandom)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

namespace vedrix {
namespace {

// ---- building the name index of 100k rows -------------------------------------------

constexpr std::int32_t kBuildRows = 100000;

void BM_NameIndexByInserts(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TBenchTable t(static_cast<std::int32_t>(state.range(0)), "build_insert");
    state.ResumeTiming();
    for (std::int32_t n = 1; n <= kBuildRows; ++n) t.names->AddIndexKey(NameKey(n).data(), n);
    t.table->Blocks().FlushBuffers();
  }
  state.SetItemsProcessed(state.iterations() * kBuildRows);
}
BENCHMARK(BM_NameIndexByInserts)->Arg(1024)->Arg(4096)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

void BM_NameIndexBottomUp(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    TBenchTable t(static_cast<std::int32_t>(state.range(0)), "build_sorted");
    state.ResumeTiming();
    TIndexKeySort keys(t.names->Comparer(), t.names->KeySize());
    keys.Reserve(kBuildRows);
    for (std::int32_t n = 1; n <= kBuildRows; ++n) keys.Add(NameKey(n).data(), n);
    keys.Sort();
    TIndexTreeBuilder builder(*t.table, 2);
    for (std::size_t i = 0; i < keys.Size(); ++i) {
      if (!builder.Add(keys.Key(i), keys.Record(i))) state.SkipWithError("keys out of order");
    }
    builder.Finish();
    t.table->Blocks().FlushBuffers();
  }
  state.SetItemsProcessed(state.iterations() * kBuildRows);
}
BENCHMARK(BM_NameIndexBottomUp)->Arg(1024)->Arg(4096)->Repetitions(3)->ReportAggregatesOnly()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
