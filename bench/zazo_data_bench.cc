// zazo's data module against SQLite 3, side by side in one run.
//
// Balances: the five balance queries after a change of the current row of
// a 366-row day table (2024). Ours: the data module as the program runs it
// (the day table component moves one row, its data source re-runs the five
// prepared query components). SQLite: the same five statements, prepared
// once, run with the row's week and month on a copy of the same rows. p50
// and p95 per change.
//
// Making day tables: the day tables of 10 and of 100 employees for a year.
// Ours: the program's own routine, MakeUserDB for every employee of the
// employee table (copy of the calendar template Y0's three files, the
// UPDATE of the employee number through the general query, and opening the
// new table in the data module, which opens its five balance queries).
// SQLite: the template as a database file of its own (the same columns, the
// same five indexes, the same 366 rows); per employee the file is copied,
// opened, "UPDATE Y0 SET MaID=<n>" run and the file closed again.
//
// Start-up: from nothing to a logged-in employee on a data root of 100
// employees. Ours: creating the data module, StartProgram (data root,
// session, system table, the year with its settings, the list of employee
// names) and LoginEmployee (his day table opens with its five balance
// queries). SQLite, as the fair pair of the same reads: opening one
// database file holding the year's tables (db, mitarbeiter, modell and the
// 100 day tables), reading the settings row, the names in login order, the
// employee by login name and password and his model, then preparing and
// running the five balance queries for today in his day table. Closing is
// not timed on either side.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/scripted_prompt.h"
#include "apps/zazo/data/balances.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/data_root.h"
#include "apps/zazo/data/data_root_builder.h"
#include "apps/zazo/data/day_tables.h"
#include "apps/zazo/data/login.h"
#include "apps/zazo/data/startup.h"
#include "bench/day_change_timing.h"
#include "bench/program_bench_setup.h"
#include "bench/zazo_start_timing.h"
#include "bench/ratio_reporter.h"
#include "engine/components/vedrix_engine.h"

namespace {

using Clock = std::chrono::steady_clock;
using vedrix::bench::Globals;
using vedrix::bench::TScratchFolder;

void ExecOrAbort(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    std::fprintf(stderr, "zazo_data_bench: %s: %s\n", sql, sqlite3_errmsg(db));
    std::abort();
  }
}

// A balance query's text for SQLite: the lines joined, and the day of the
// month of :Datum (a day count from 30 December 1899, which is Julian day
// 2415018.5) in SQLite's words instead of EXTRACT.
std::string SqliteBalanceText(const std::vector<std::string>& lines) {
  std::string sql;
  for (const std::string& line : lines) sql += line + "\n";
  const std::string extract = "EXTRACT(DAY FROM :Datum)";
  const std::string sqlite = "CAST(strftime('%d', :Datum + 2415018.5) AS INTEGER)";
  for (std::size_t at = sql.find(extract); at != std::string::npos; at = sql.find(extract, at + sqlite.size())) {
    sql.replace(at, extract.size(), sqlite);
  }
  return sql;
}

// Binds :KW, :Monat and :Datum where the statement has them.
void BindBalanceParameters(sqlite3_stmt* s, int kw, int monat, double datum) {
  if (const int at = sqlite3_bind_parameter_index(s, ":KW"); at > 0) sqlite3_bind_int(s, at, kw);
  if (const int at = sqlite3_bind_parameter_index(s, ":Monat"); at > 0) sqlite3_bind_int(s, at, monat);
  if (const int at = sqlite3_bind_parameter_index(s, ":Datum"); at > 0) sqlite3_bind_double(s, at, datum);
}

// One row of the day table as both engines hold it.
struct TRow {
  int KW = 0, Monat = 0, WTNr = 0;
  int Datum = 0;  // the day number of the date
  bool Holiday = false;
  std::string Kategorie;
  bool Urlaub = false;
  double Saldo = 0;
};

class TZazoBenchFixture {
 public:
  TZazoBenchFixture() {
    folder_ = scratch_.Folder();
    Globals();
    zazo::BuildDataRoot({.Folder = folder_, .Year = 2024, .Employees = 1});
    FillDayTable();
    dm_ = std::make_unique<zazo::Tdm>(defs_, prompt_, clock_);
    if (zazo::StartProgram(*dm_, {folder_, temp_.Path()}) != zazo::TStartResult::Running) std::abort();
    zazo::OpenUserFile(*dm_);
    if (dm_->tblCurr.RecordCount() != 366 || !dm_->qryWoche.Active()) std::abort();
    MakeSqlite();
  }
  ~TZazoBenchFixture() {
    sqlite3_close(db_);
    dm_.reset();
  }

  zazo::Tdm& Dm() { return *dm_; }
  sqlite3* Db() { return db_; }
  const std::vector<TRow>& Rows() const { return rows_; }

 private:
  // Balances, leave and sick days spread over the year, as a year of entries.
  void FillDayTable() {
    vedrix::TVEDRIXTable table;
    table.SetDatabaseName(folder_ + "2024/");
    table.SetTableName("Y00001");
    table.Open();
    std::uint32_t state = 2024;
    static const char* const kinds[] = {"Tarifurlaub", "Krank", "Kind krank", "Sonderurlaub", "Kur"};
    for (table.First(); !table.Eof(); table.Next()) {
      TRow row;
      row.KW = table.FieldByName("KW").AsInteger();
      row.Datum = static_cast<int>(table.FieldByName("Datum").AsDateTime());
      row.Monat = table.FieldByName("Monat").AsInteger();
      row.WTNr = table.FieldByName("WTNr").AsInteger();
      row.Holiday = !table.FieldByName("TagArt").IsNull();
      state = state * 1103515245u + 12345u;
      const std::uint32_t draw = (state >> 16) % 40;
      table.Edit();
      if (row.WTNr <= 5 && !row.Holiday) {
        if (draw < 5) {
          row.Kategorie = kinds[draw];
          table.FieldByName("TagKategorie").SetAsString(row.Kategorie);
          if (draw == 0 || draw == 3) {
            row.Urlaub = true;
            table.FieldByName("Urlaubstag").SetAsInteger(draw == 0 ? 1 : 0);
          }
        } else {
          row.Saldo = static_cast<double>(static_cast<int>((state >> 8) % 401) - 200) / 100.0;
        }
      }
      table.FieldByName("SaldoArbeitszeit").SetAsFloat(row.Saldo);
      table.Post();
      rows_.push_back(row);
    }
  }

  void MakeSqlite() {
    if (sqlite3_open(":memory:", &db_) != SQLITE_OK) std::abort();
    ExecOrAbort(db_,
                       "CREATE TABLE Y00001 (TagID INTEGER PRIMARY KEY, Datum INTEGER, KW INTEGER, Monat INTEGER, "
                       "WTNr INTEGER, TagArt TEXT, TagKategorie TEXT, Urlaubstag INTEGER, SaldoArbeitszeit REAL)");
    ExecOrAbort(db_, "CREATE INDEX KW_sx ON Y00001 (KW)");
    ExecOrAbort(db_, "CREATE UNIQUE INDEX Datum_sx ON Y00001 (Datum)");
    ExecOrAbort(db_, "CREATE INDEX TagKategorie_SX ON Y00001 (TagKategorie)");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db_, "INSERT INTO Y00001 (KW, Monat, WTNr, TagArt, TagKategorie, Urlaubstag, "
                            "SaldoArbeitszeit, Datum) VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
    ExecOrAbort(db_, "BEGIN");
    for (const TRow& row : rows_) {
      sqlite3_bind_int(insert, 1, row.KW);
      sqlite3_bind_int(insert, 2, row.Monat);
      sqlite3_bind_int(insert, 3, row.WTNr);
      if (row.Holiday) sqlite3_bind_text(insert, 4, "Feiertag", -1, SQLITE_STATIC); else sqlite3_bind_null(insert, 4);
      if (row.Kategorie.empty()) sqlite3_bind_null(insert, 5);
      else sqlite3_bind_text(insert, 5, row.Kategorie.c_str(), -1, SQLITE_TRANSIENT);
      if (row.Urlaub) sqlite3_bind_int(insert, 6, 1); else sqlite3_bind_null(insert, 6);
      sqlite3_bind_double(insert, 7, row.Saldo);
      sqlite3_bind_int(insert, 8, row.Datum);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    ExecOrAbort(db_, "COMMIT");
    ExecOrAbort(db_, "ANALYZE");
  }

  TScratchFolder scratch_{"zazo_bench_"};
  std::string folder_;
  zazo::TFixedClock clock_{zazo::TDate{std::chrono::year{2024} / std::chrono::March / 15}};
  vedrix::qt::TScriptedPrompt prompt_;
  zazo::TPrivateTempFolder temp_;
  zazo::TDefs defs_;
  std::unique_ptr<zazo::Tdm> dm_;
  std::vector<TRow> rows_;
  sqlite3* db_ = nullptr;
};

// The balance fixture holds the data module's session "MainSession": it
// is released before a benchmark that starts a data module of its own.
std::unique_ptr<TZazoBenchFixture>& FixtureHolder() {
  static std::unique_ptr<TZazoBenchFixture> fixture;
  return fixture;
}
TZazoBenchFixture& Fixture() {
  if (!FixtureHolder()) FixtureHolder() = std::make_unique<TZazoBenchFixture>();
  return *FixtureHolder();
}

void BM_BalancesAfterRowChange_Ours(benchmark::State& state) {
  zazo::Tdm& dm = Fixture().Dm();
  dm.tblCurr.First();
  std::vector<double> micros;
  double sum = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (dm.tblCurr.MoveBy(1) == 0) dm.tblCurr.First();
    sum += vedrix::bench::ShownBalancesSum(dm);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  benchmark::DoNotOptimize(sum);
  vedrix::bench::ReportPercentiles(state, micros);
}

void BM_BalancesAfterRowChange_SQLite(benchmark::State& state) {
  sqlite3* db = Fixture().Db();
  const std::vector<TRow>& rows = Fixture().Rows();
  std::vector<sqlite3_stmt*> statements;
  for (const std::vector<std::string>& lines : zazo::BalanceQueryLines("Y00001", 5)) {
    const std::string sql = SqliteBalanceText(lines);
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) std::abort();
    statements.push_back(s);
  }
  std::vector<double> micros;
  std::size_t at = 0;
  double sum = 0;
  for (auto _ : state) {
    const TRow& row = rows[at++ % rows.size()];
    const Clock::time_point start = Clock::now();
    for (sqlite3_stmt* s : statements) BindBalanceParameters(s, row.KW, row.Monat, row.Datum);
    for (sqlite3_stmt* s : statements) {
      while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_double(s, sqlite3_column_count(s) - 1);
      sqlite3_reset(s);
    }
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  benchmark::DoNotOptimize(sum);
  for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
  vedrix::bench::ReportPercentiles(state, micros);
}

// ---- SQLite copies of the program's tables ------------------------------------------

// Copies the rows of the open `table` into a new SQLite table `name` of the
// same columns (TagID as its integer key); `indexes` follow.
void CopyToSqlite(sqlite3* db, vedrix::TVEDRIXTable& table, const std::string& name,
                  const std::vector<std::string>& indexes) {
  using F = vedrix::TFieldType;
  const vedrix::TFields& fields = table.Fields();
  std::string create = "CREATE TABLE " + name + " (";
  std::string insert = "INSERT INTO " + name + " VALUES (";
  for (int i = 0; i < fields.Count(); ++i) {
    const vedrix::TField& field = fields[i];
    const bool key = i == 0 && field.DataType() == F::ftAutoInc;
    create += (i > 0 ? ", \"" : "\"") + field.FieldName() + (key ? "\" INTEGER PRIMARY KEY" : "\"");
    insert += i > 0 ? ", ?" : "?";
  }
  ExecOrAbort(db, (create + ")").c_str());
  for (const std::string& index : indexes) ExecOrAbort(db, index.c_str());
  sqlite3_stmt* s = nullptr;
  PROGRAM_BENCH_CHECK(sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &s, nullptr) == SQLITE_OK);
  ExecOrAbort(db, "BEGIN");
  for (table.First(); !table.Eof(); table.Next()) {
    for (int i = 0; i < fields.Count(); ++i) {
      const vedrix::TField& field = fields[i];
      const int at = i + 1;
      if (field.IsNull()) {
        sqlite3_bind_null(s, at);
        continue;
      }
      switch (field.DataType()) {
        case F::ftString: case F::ftMemo:
          sqlite3_bind_text(s, at, field.AsString().c_str(), -1, SQLITE_TRANSIENT);
          break;
        case F::ftDate: case F::ftTime: case F::ftDateTime:
          sqlite3_bind_double(s, at, field.AsDateTime());
          break;
        case F::ftFloat:
          sqlite3_bind_double(s, at, field.AsFloat());
          break;
        case F::ftBoolean:
          sqlite3_bind_int(s, at, field.AsBoolean() ? 1 : 0);
          break;
        default:
          sqlite3_bind_int64(s, at, field.AsInteger());
      }
    }
    PROGRAM_BENCH_CHECK(sqlite3_step(s) == SQLITE_DONE);
    sqlite3_reset(s);
  }
  sqlite3_finalize(s);
  ExecOrAbort(db, "COMMIT");
}

// The day table's four named indexes in SQLite.
std::vector<std::string> DayTableIndexes(const std::string& table) {
  return {"CREATE UNIQUE INDEX " + table + "_Datum_sx ON " + table + " (Datum)",
          "CREATE INDEX " + table + "_Datum_KW_sx ON " + table + " (Datum, KW)",
          "CREATE INDEX " + table + "_KW_sx ON " + table + " (KW)",
          "CREATE INDEX " + table + "_TagKategorie_SX ON " + table + " (TagKategorie)"};
}

// A data module started on a data root.
struct TStarted {
  explicit TStarted(const std::string& root) {
    dm = std::make_unique<zazo::Tdm>(defs, prompt, clock);
    PROGRAM_BENCH_CHECK(zazo::StartProgram(*dm, {root, temp.Path()}) == zazo::TStartResult::Running);
  }
  zazo::TFixedClock clock{zazo::TDate{std::chrono::year{2024} / std::chrono::March / 15}};
  vedrix::qt::TScriptedPrompt prompt;
  zazo::TPrivateTempFolder temp;
  zazo::TDefs defs;
  std::unique_ptr<zazo::Tdm> dm;
};

// ---- making the day tables of N employees --------------------------------------------

void BM_MakeDayTables_Ours(benchmark::State& state) {
  FixtureHolder().reset();
  Globals();
  const int employees = static_cast<int>(state.range(0));
  TScratchFolder scratch{"zazo_bench_"};
  zazo::BuildDataRoot({.Folder = scratch.Folder(), .Year = 2024, .Employees = employees});
  TStarted started(scratch.Folder());
  zazo::Tdm& dm = *started.dm;
  for (auto _ : state) {
    state.PauseTiming();
    dm.tblCurr.Close();
    for (int i = 1; i <= employees; ++i) {
      vedrix::TVEDRIXTable table;
      table.SetSessionName(std::string(zazo::kSessionName));
      table.SetDatabaseName(std::string(zazo::kDatabaseName));
      table.SetTableName(zazo::DayTableName(i));
      table.DeleteTable();
    }
    state.ResumeTiming();
    for (dm.tblMA.First(); !dm.tblMA.Eof(); dm.tblMA.Next()) zazo::MakeUserDB(dm);
  }
  for (int i = 1; i <= employees; ++i) {
    PROGRAM_BENCH_CHECK(std::filesystem::exists(scratch.Folder() + "2024/" + zazo::DayTableName(i) + zazo::DataExtension()));
  }
  state.counters["tables"] = employees;
}

void BM_MakeDayTables_SQLite(benchmark::State& state) {
  FixtureHolder().reset();
  Globals();
  const int employees = static_cast<int>(state.range(0));
  TScratchFolder scratch{"zazo_bench_"};
  zazo::BuildDataRoot({.Folder = scratch.Folder(), .Year = 2024, .Employees = 0});
  const std::string year = scratch.Folder() + "2024/";
  const std::string templ = scratch.Folder() + "Y0.db";
  {
    sqlite3* db = nullptr;
    PROGRAM_BENCH_CHECK(sqlite3_open(templ.c_str(), &db) == SQLITE_OK);
    vedrix::TVEDRIXTable y0;
    y0.SetDatabaseName(year);
    y0.SetTableName("Y0");
    y0.Open();
    CopyToSqlite(db, y0, "Y0", DayTableIndexes("Y0"));
    sqlite3_close(db);
  }
  for (auto _ : state) {
    state.PauseTiming();
    for (int i = 1; i <= employees; ++i) std::filesystem::remove(year + zazo::DayTableName(i) + ".db");
    state.ResumeTiming();
    for (int i = 1; i <= employees; ++i) {
      const std::string file = year + zazo::DayTableName(i) + ".db";
      std::filesystem::copy_file(templ, file);
      sqlite3* db = nullptr;
      PROGRAM_BENCH_CHECK(sqlite3_open(file.c_str(), &db) == SQLITE_OK);
      ExecOrAbort(db, ("UPDATE Y0 SET MaID=" + std::to_string(i)).c_str());
      sqlite3_close(db);
    }
  }
  state.counters["tables"] = employees;
}

// ---- start-up to a logged-in employee --------------------------------------------------

constexpr int kStartEmployees = 100;
constexpr const char* kStartLogin = "ma50";
constexpr const char* kStartPassword = "geheim";

void BM_StartToLoggedIn_Ours(benchmark::State& state) {
  FixtureHolder().reset();
  Globals();
  TScratchFolder scratch{"zazo_bench_"};
  zazo::BuildDataRoot({.Folder = scratch.Folder(), .Year = 2024, .Employees = kStartEmployees});
  {
    TStarted started(scratch.Folder());
    zazo::TZazoTable& ma = started.dm->tblMA;
    PROGRAM_BENCH_CHECK(ma.Locate("LoginName", vedrix::TVariant(kStartLogin), 0));
    ma.Edit();
    ma.FieldByName("LoginPasswort").SetAsString(kStartPassword);
    ma.Post();
    zazo::ShutdownProgram(*started.dm);
  }
  zazo::TFixedClock clock{zazo::TDate{std::chrono::year{2024} / std::chrono::March / 15}};
  zazo::TPrivateTempFolder temp;
  vedrix::bench::TimeStartToLoggedIn(state, scratch.Folder(), temp.Path(), clock, kStartLogin, kStartPassword,
                                     kStartEmployees);
}

void BM_StartToLoggedIn_SQLite(benchmark::State& state) {
  FixtureHolder().reset();
  Globals();
  TScratchFolder scratch{"zazo_bench_"};
  zazo::BuildDataRoot({.Folder = scratch.Folder(), .Year = 2024, .Employees = kStartEmployees});
  const std::string file = scratch.Folder() + "year.db";
  {
    sqlite3* db = nullptr;
    PROGRAM_BENCH_CHECK(sqlite3_open(file.c_str(), &db) == SQLITE_OK);
    vedrix::TVEDRIXSession session("SQLiteCopySession");
    session.SetPrivateDir(scratch.Folder());
    session.Open();
    session.AddPassword(zazo::TablePassword());
    const auto copy = [&](const std::string& name, const std::vector<std::string>& indexes) {
      vedrix::TVEDRIXTable table;
      table.SetSessionName("SQLiteCopySession");
      table.SetDatabaseName(scratch.Folder() + "2024/");
      table.SetTableName(name);
      table.Open();
      CopyToSqlite(db, table, name, indexes);
    };
    copy("db", {});
    copy("mitarbeiter", {"CREATE UNIQUE INDEX LoginName_sx ON mitarbeiter (LoginName COLLATE NOCASE)",
                         "CREATE INDEX Name_sx ON mitarbeiter (Name COLLATE NOCASE)"});
    copy("modell", {"CREATE UNIQUE INDEX ModellName_sx ON modell (ModellName COLLATE NOCASE)"});
    for (int i = 1; i <= kStartEmployees; ++i) copy(zazo::DayTableName(i), DayTableIndexes(zazo::DayTableName(i)));
    ExecOrAbort(db, (std::string("UPDATE mitarbeiter SET LoginPasswort='") + kStartPassword + "' WHERE LoginName='" +
                     kStartLogin + "'").c_str());
    session.Close();
    sqlite3_close(db);
  }
  const double today = zazo::DateNumber(zazo::TDate{std::chrono::year{2024} / std::chrono::March / 15});
  std::vector<double> micros;
  double sum = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    sqlite3* db = nullptr;
    PROGRAM_BENCH_CHECK(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK);
    const auto query = [&](const std::string& sql, const std::vector<std::string>& texts, auto&& row) {
      sqlite3_stmt* s = nullptr;
      PROGRAM_BENCH_CHECK(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        sqlite3_bind_text(s, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_TRANSIENT);
      }
      while (sqlite3_step(s) == SQLITE_ROW) row(s);
      sqlite3_finalize(s);
    };
    query("SELECT * FROM db", {}, [&](sqlite3_stmt* s) { sum += sqlite3_column_int(s, 1); });
    std::vector<std::string> names;
    query("SELECT Name FROM mitarbeiter ORDER BY LoginName COLLATE NOCASE", {},
          [&](sqlite3_stmt* s) { names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0))); });
    int employee = 0, model = 0;
    query("SELECT MitarbeiterID, Zeitmodell, LoginPasswort FROM mitarbeiter WHERE LoginName = ?", {kStartLogin},
          [&](sqlite3_stmt* s) {
            const auto* password = reinterpret_cast<const char*>(sqlite3_column_text(s, 2));
            if (password != nullptr && std::string(password) == kStartPassword) {
              employee = sqlite3_column_int(s, 0);
              model = sqlite3_column_int(s, 1);
            }
          });
    PROGRAM_BENCH_CHECK(employee != 0 && names.size() == kStartEmployees);
    query("SELECT * FROM modell WHERE ModellID = " + std::to_string(model), {},
          [&](sqlite3_stmt* s) { sum += sqlite3_column_double(s, 2); });
    const std::string table = zazo::DayTableName(employee);
    int kw = 0, monat = 0;
    query("SELECT KW, Monat FROM " + table + " WHERE Datum = " + std::to_string(today), {}, [&](sqlite3_stmt* s) {
      kw = sqlite3_column_int(s, 0);
      monat = sqlite3_column_int(s, 1);
    });
    for (const std::vector<std::string>& lines : zazo::BalanceQueryLines(table, 5)) {
      const std::string sql = SqliteBalanceText(lines);
      sqlite3_stmt* s = nullptr;
      PROGRAM_BENCH_CHECK(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK);
      BindBalanceParameters(s, kw, monat, today);
      while (sqlite3_step(s) == SQLITE_ROW) sum += sqlite3_column_double(s, sqlite3_column_count(s) - 1);
      sqlite3_finalize(s);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
    sqlite3_close(db);
  }
  benchmark::DoNotOptimize(sum);
  vedrix::bench::ReportPercentiles(state, micros);
}

BENCHMARK(BM_BalancesAfterRowChange_Ours)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalancesAfterRowChange_SQLite)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MakeDayTables_Ours)->Arg(10)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MakeDayTables_SQLite)->Arg(10)->Arg(100)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToLoggedIn_Ours)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartToLoggedIn_SQLite)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vedrix::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
