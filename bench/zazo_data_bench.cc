// zazo's data module against SQLite 3, side by side in one run: the five
// balance queries after a change of the current row of a 366-row day table
// (2024). Ours: the data module as the program runs it (the day table
// component moves one row, its data source re-runs the five prepared query
// components). SQLite: the same five statements, prepared once, run with
// the row's week and month on a copy of the same rows. p50 and p95 per
// change.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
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
#include "apps/zazo/data/startup.h"
#include "bench/day_change_timing.h"
#include "engine/components/vedrix_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

void ExecOrAbort(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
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
    std::string pattern = (std::filesystem::temp_directory_path() / "zazo_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    folder_ = pattern + "/";
    globals_ = std::make_unique<vedrix::TVEDRIXGlobals>();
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
    globals_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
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

  std::string folder_;
  std::unique_ptr<vedrix::TVEDRIXGlobals> globals_;
  zazo::TFixedClock clock_{zazo::TDate{std::chrono::year{2024} / std::chrono::March / 15}};
  vedrix::qt::TScriptedPrompt prompt_;
  zazo::TPrivateTempFolder temp_;
  zazo::TDefs defs_;
  std::unique_ptr<zazo::Tdm> dm_;
  std::vector<TRow> rows_;
  sqlite3* db_ = nullptr;
};

TZazoBenchFixture& Fixture() {
  static TZazoBenchFixture fixture;
  return fixture;
}

void BM_BalancesAfterRowChange_Ours(benchmark::State& state) {
  zazo::Tdm& dm = Fixture().Dm();
  dm.tblCurr.First();
  std::vector<double> micros;
  double sum = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    if (dm.tblCurr.MoveBy(1) == 0) dm.tblCurr.First();
    sum += dm.qryWoche.FieldByName("SaldoWoche").AsFloat() + dm.qryMonat.FieldByName("SaldoMonat").AsFloat() +
           dm.qryJahr.FieldByName("SaldoJahr").AsFloat() + dm.qryKrank.FieldByName("SaldoKrank").AsFloat() +
           dm.qryArbeitstage.FieldByName("Arbeitstage").AsFloat();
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
    std::string sql;
    for (const std::string& line : lines) sql += line + "\n";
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
    sqlite3_bind_int(statements[0], 1, row.KW);
    sqlite3_bind_int(statements[0], 2, row.Datum);  // :Datum, both uses
    sqlite3_bind_int(statements[1], 1, row.Monat);
    sqlite3_bind_int(statements[4], 1, row.Monat);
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

BENCHMARK(BM_BalancesAfterRowChange_Ours)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BalancesAfterRowChange_SQLite)->Iterations(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
