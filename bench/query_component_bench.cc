// The query component against the statement object it wraps and against
// SQLite 3, side by side in one run:
// - the five balance queries of the time recording per change of the
//   current day of a 366-row day table (p50 and p95 per change): through
//   five query components whose :KW and :Monat come from the day table
//   through a data source (one scroll of the day table runs them all and
//   the result fields are read), through five statements prepared once and
//   executed with the parameter bound directly (every result row read),
//   and through SQLite with the same five queries prepared once;
// - a script of 10,000 parameterised INSERTs (in one transaction on both
//   sides): ExecSQL of the script, whose parameters an OnGetParams handler
//   sets per statement, against SQLite preparing, binding and stepping the
//   same script's statements one after another.
// Both sides write without forced flushes (SQLite with synchronous OFF).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/day_change_timing.h"
#include "bench/sql_bench_setup.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/components/table.h"
#include "engine/components/vedrix_engine.h"
#include "engine/lib/fixed_codec.h"
#include "engine/sql/local_query_execution.h"
#include "engine/sql/query_statement.h"
#include "tests/components/engine_test_table.h"
#include "tests/sql/day_table_fixture.h"

namespace vedrix {
namespace {

namespace dt = vedrix::day_table;

constexpr int kModellWTage = 5;
constexpr int kScriptStatements = 10000;

// The day table's year with August too: 366 rows (2024 is a leap year).
std::vector<dt::TDay> FullYear() {
  using namespace std::chrono;
  std::vector<dt::TDay> days = dt::MakeYear();
  for (sys_days d = sys_days{2024y / August / 1}; d <= sys_days{2024y / August / 31}; d += std::chrono::days{1}) {
    const year_month_day ymd{d};
    dt::TDay day;
    char text[16];
    std::snprintf(text, sizeof text, "2024-08-%02u", static_cast<unsigned>(ymd.day()));
    day.Date = text;
    day.Monat = 8;
    day.WTNr = static_cast<std::int32_t>(weekday{d}.iso_encoding());
    const sys_days thursday = d - std::chrono::days{day.WTNr - 1} + std::chrono::days{3};
    day.KW = static_cast<std::int32_t>((thursday - sys_days{year_month_day{thursday}.year() / January / 1}).count() / 7 + 1);
    if (day.WTNr <= 5) day.Saldo = static_cast<double>(static_cast<unsigned>(ymd.day()) % 7) / 4.0 - 0.5;
    days.push_back(day);
  }
  std::sort(days.begin(), days.end(), [](const dt::TDay& a, const dt::TDay& b) { return a.Date < b.Date; });
  return days;
}

void SqliteExec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// The process-wide objects, the database "Bench" with the day table, and
// the same table in SQLite; all removed at the end.
class TQueryBench {
 public:
  TQueryBench()
      : folder_((std::filesystem::temp_directory_path() / "vedrix_query_bench").string()), days_(FullYear()) {
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    globals_ = std::make_unique<TVEDRIXGlobals>();
    db_ = std::make_unique<TVEDRIXDatabase>();
    db_->SetDatabaseName("Bench");
    db_->SetDirectory(folder_);
    if (sqlite3_open((folder_ + "/reference.db").c_str(), &sqlite_) != SQLITE_OK) std::abort();
    SqliteExec(sqlite_, "PRAGMA synchronous=OFF");
    std::vector<std::string> sql{dt::CreateTableSql("Y00001")};
    for (const std::string& s : dt::CreateIndexSql("Y00001")) sql.push_back(s);
    for (const dt::TDay& d : days_) sql.push_back(dt::InsertSql("Y00001", d));
    SqliteExec(sqlite_, "BEGIN");
    for (const std::string& s : sql) {
      db_->Execute(s);
      SqliteExec(sqlite_, s);
    }
    SqliteExec(sqlite_, "COMMIT");
    SqliteExec(sqlite_, "ANALYZE");
  }
  ~TQueryBench() {
    sqlite3_close(sqlite_);
    db_.reset();
    globals_.reset();
    std::filesystem::remove_all(folder_);
  }
  TVEDRIXDatabase& Db() { return *db_; }
  sqlite3* Sqlite() { return sqlite_; }
  const std::vector<dt::TDay>& Days() const { return days_; }

 private:
  std::string folder_;
  std::vector<dt::TDay> days_;
  std::unique_ptr<TVEDRIXGlobals> globals_;
  std::unique_ptr<TVEDRIXDatabase> db_;
  sqlite3* sqlite_ = nullptr;
};

TQueryBench& Bench() {
  static TQueryBench bench;
  return bench;
}

// ---- the five balance queries per day change ----------------------------------------

void BM_BalanceScroll_QueryComponents(benchmark::State& state) {
  TQueryBench& bench = Bench();
  TVEDRIXTable day_table;
  day_table.SetDatabaseName("Bench");
  day_table.SetTableName("Y00001");
  day_table.SetIndexName("Datum_sx");
  TDataSource source(&day_table);
  day_table.Open();
  std::vector<std::unique_ptr<TVEDRIXQuery>> queries;
  for (const std::string& sql : dt::BalanceQueries("Y00001", kModellWTage)) {
    auto query = std::make_unique<TVEDRIXQuery>();
    query->SetDatabaseName("Bench");
    query->SetSQL(sql);
    query->SetDataSource(&source);
    query->Prepare();
    query->Open();
    queries.push_back(std::move(query));
  }
  const char* const kResult[] = {"SaldoWoche", "SaldoMonat", "SaldoJahr", "SaldoKrank", "Arbeitstage"};
  bench::TimeDayChanges(
      state, bench.Days(),
      [&](const dt::TDay&) {
        // One row on (back to the first after the last): the data source
        // runs the five queries again.
        day_table.Next();
        if (day_table.Eof()) day_table.First();
        std::int64_t rows = 0;
        for (std::size_t q = 0; q < queries.size(); ++q) {
          benchmark::DoNotOptimize(queries[q]->FieldByName(kResult[q]).AsFloat());
          rows += queries[q]->RecordCount();
        }
        return rows;
      },
      true);
  for (auto& query : queries) {
    query->Close();
    query->UnPrepare();
  }
}

void BM_BalanceScroll_Statements(benchmark::State& state) {
  TQueryBench& bench = Bench();
  bench.Db().Open();
  TLocalQueryExecution execution;
  std::vector<std::unique_ptr<TQueryStatement>> statements;
  for (const std::string& sql : dt::BalanceQueries("Y00001", kModellWTage)) {
    statements.push_back(std::make_unique<TQueryStatement>(*bench.Db().Handle(), execution));
    statements.back()->PrepareStatement(dt::EngineText(sql));
  }
  TFieldDefinition definition;
  definition.DataType = dtINTEGER;
  definition.DataSize = 4;
  std::uint8_t buffer[5] = {1, 0, 0, 0, 0};
  bench::TimeDayChanges(
      state, bench.Days(),
      [&](const dt::TDay& d) {
        std::int64_t rows = 0;
        for (std::size_t q = 0; q < statements.size(); ++q) {
          const std::vector<std::int32_t> values = bench::BalanceParameters(q, d);
          TStatementParameters parameters;
          if (!values.empty()) {
            EncodeInt32(buffer + 1, values[0]);
            parameters.Count = 1;
            parameters.Params = std::span<const TFieldDefinition>(&definition, 1);
            parameters.Buffer = buffer;
          }
          TDataCursorBase* result = nullptr;
          std::string plan;
          statements[q]->ExecuteStatement(result, parameters, false, plan);
          rows += bench::ReadAllRows(result);
        }
        return rows;
      },
      true);
}

void BM_BalanceScroll_SQLite(benchmark::State& state) {
  bench::RunSqliteBalanceQueries(state, Bench().Sqlite(), Bench().Days(), true);
}

BENCHMARK(BM_BalanceScroll_QueryComponents)->Iterations(732)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceScroll_Statements)->Iterations(732)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalanceScroll_SQLite)->Iterations(732)->Unit(benchmark::kMicrosecond);

// ---- a script of 10,000 parameterised INSERTs ------------------------------------------

std::string InsertScript() {
  std::string script = "START TRANSACTION;\n";
  for (int i = 0; i < kScriptStatements; ++i) script += "INSERT INTO S (Id, Name) VALUES (:id, :name);\n";
  return script + "COMMIT";
}

void BM_InsertScript10000_QueryComponent(benchmark::State& state) {
  TQueryBench& bench = Bench();
  const std::string script = InsertScript();
  std::int32_t next_id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    bench.Db().Execute("CREATE TABLE S (Id INTEGER, Name VARCHAR(20))");
    TVEDRIXQuery query;
    query.SetDatabaseName("Bench");
    query.OnGetParams = [&next_id](TVEDRIXQuery& q) {
      q.ParamByName("id").SetAsInteger(++next_id);
      q.ParamByName("name").SetAsString("row " + std::to_string(next_id));
    };
    state.ResumeTiming();
    query.SetSQL(script);
    query.ExecSQL();
    state.PauseTiming();
    if (query.RowsAffected() != kScriptStatements) std::abort();
    bench.Db().Execute("DROP TABLE S");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kScriptStatements);
}

void BM_InsertScript10000_SQLite(benchmark::State& state) {
  sqlite3* db = Bench().Sqlite();
  const std::string script = InsertScript();
  std::int32_t next_id = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SqliteExec(db, "CREATE TABLE S (Id INTEGER, Name VARCHAR(20))");
    state.ResumeTiming();
    // SQLite's own words for the transaction; the statements are the same.
    SqliteExec(db, "BEGIN");
    const char* tail = script.c_str() + std::string("START TRANSACTION;\n").size();
    int inserted = 0;
    while (*tail != '\0' && std::string_view(tail).rfind("COMMIT", 0) != 0) {
      sqlite3_stmt* statement = nullptr;
      if (sqlite3_prepare_v2(db, tail, -1, &statement, &tail) != SQLITE_OK) std::abort();
      if (statement == nullptr) break;
      ++next_id;
      const std::string name = "row " + std::to_string(next_id);
      sqlite3_bind_int(statement, sqlite3_bind_parameter_index(statement, ":id"), next_id);
      sqlite3_bind_text(statement, sqlite3_bind_parameter_index(statement, ":name"), name.c_str(),
                        static_cast<int>(name.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(statement) != SQLITE_DONE) std::abort();
      sqlite3_finalize(statement);
      ++inserted;
      while (*tail == '\n' || *tail == ' ') ++tail;
    }
    SqliteExec(db, "COMMIT");
    state.PauseTiming();
    if (inserted != kScriptStatements) std::abort();
    SqliteExec(db, "DROP TABLE S");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kScriptStatements);
}

BENCHMARK(BM_InsertScript10000_QueryComponent)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertScript10000_SQLite)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
