// Prepare cost of SQL statements: the SQL front end (tokenizer, statement
// grammar, query model; the execution engine's table checks are not part of
// it) against SQLite's sqlite3_prepare_v2 of equivalent statements, side by
// side in one run. Statements: the time-recording program's five balance
// queries over a day table, and one 40-line SELECT.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/data_session.h"
#include "engine/core/engine.h"
#include "engine/sql/query_statement.h"

namespace {

using namespace vedrix;

// The balance queries, with "?" where the program binds the current day's
// week and month, and a five-day week.
const std::vector<std::string> kBalanceQueries = {
    "SELECT KW, ROUND(Sum(SaldoArbeitszeit),2) AS SaldoWoche\r\nFROM Y00001\r\nWHERE KW=?\r\n"
    "GROUP BY KW",
    "SELECT Monat, ROUND(Sum(SaldoArbeitszeit),2) AS SaldoMonat\r\nFROM Y00001\r\nWHERE Monat=?\r\n"
    "GROUP BY Monat",
    "SELECT ROUND(SUM(SaldoArbeitszeit),2) AS SaldoJahr,\r\nCOUNT(Urlaubstag) AS SaldoUrlaub\r\n"
    "FROM Y00001",
    "SELECT COUNT(TagKategorie) AS SaldoKrank\r\nFROM Y00001\r\n"
    "WHERE UPPER(Tagkategorie) LIKE UPPER('%Krank%')",
    "SELECT Count(WTNr) AS Arbeitstage\r\nFROM Y00001\r\n"
    "WHERE (TagArt IS NULL) AND (Monat=?) AND (WTNr <= 5)",
};

// Forty lines: a report over the day table joined with the employees and
// models, with computed columns, conditions, grouping and order.
const std::string kLongStatement =
    "SELECT\n"
    "  d.KW,\n"
    "  d.Monat,\n"
    "  m.Name AS Mitarbeiter,\n"
    "  m.Abteilung,\n"
    "  o.Bezeichnung AS Modell,\n"
    "  COUNT(*) AS Tage,\n"
    "  SUM(d.SaldoArbeitszeit) AS Saldo,\n"
    "  SUM(d.IstStunden) AS Ist,\n"
    "  SUM(d.SollStunden) AS Soll,\n"
    "  MIN(d.Beginn) AS FruehesterBeginn,\n"
    "  MAX(d.Ende) AS SpaetestesEnde,\n"
    "  AVG(d.Pause) AS MittlerePause,\n"
    "  COUNT(d.Urlaubstag) AS Urlaub,\n"
    "  SUM(d.IstStunden - d.SollStunden) AS Differenz\n"
    "FROM Y00001 d\n"
    "  INNER JOIN mitarbeiter m ON m.Nummer = d.MitarbeiterNr\n"
    "  LEFT OUTER JOIN modell o ON o.Nummer = m.ModellNr\n"
    "WHERE d.Monat BETWEEN ? AND ?\n"
    "  AND d.KW >= 1\n"
    "  AND (d.TagArt IS NULL OR d.TagArt <> 'F')\n"
    "  AND UPPER(d.TagKategorie) NOT LIKE '%KRANK%'\n"
    "  AND d.Beginn IS NOT NULL\n"
    "  AND d.Ende > d.Beginn\n"
    "  AND m.Aktiv = TRUE\n"
    "  AND m.Abteilung IN ('Verwaltung', 'Lager', 'Versand', 'Technik')\n"
    "  AND (o.WTage = 5 OR o.WTage = 6)\n"
    "  AND d.SaldoArbeitszeit BETWEEN -24 AND 24\n"
    "  AND d.WTNr <= ?\n"
    "GROUP BY\n"
    "  d.KW,\n"
    "  d.Monat,\n"
    "  m.Name,\n"
    "  m.Abteilung,\n"
    "  o.Bezeichnung\n"
    "HAVING SUM(d.SaldoArbeitszeit) <> 0\n"
    "ORDER BY\n"
    "  d.Monat,\n"
    "  d.KW DESC,\n"
    "  m.Name";

// The same statements as SQLite reads them (it knows no NOT LIKE spelling
// differences; TRUE is 1).
const std::string kSqliteSchema =
    "CREATE TABLE Y00001 (KW INTEGER, Monat INTEGER, SaldoArbeitszeit REAL, Urlaubstag INTEGER, "
    "TagKategorie TEXT, TagArt TEXT, WTNr INTEGER, MitarbeiterNr INTEGER, IstStunden REAL, "
    "SollStunden REAL, Beginn TEXT, Ende TEXT, Pause REAL);"
    "CREATE TABLE mitarbeiter (Nummer INTEGER, Name TEXT, Abteilung TEXT, ModellNr INTEGER, "
    "Aktiv INTEGER);"
    "CREATE TABLE modell (Nummer INTEGER, Bezeichnung TEXT, WTage INTEGER);";

// Prepares nothing beyond the front end: the table checks of the execution
// engine are left out of this measurement.
class TFrontEndOnly : public TQueryExecution {
 public:
  void PrepareQuery(TDataQuery&) override {}
  bool ExecuteQuery(TDataQuery&, TDataCursorBase*& result) override {
    result = nullptr;
    return true;
  }
  void SaveResultToTable(TDataQuery&, const std::string&, const std::string&) override {}
};

struct TEngineSetup {
  TEngineSetup() {
    std::string pattern = (std::filesystem::temp_directory_path() / "vedrix_bench_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) folder = pattern;
    engine.Initialize("vedrix.lck");
    session = StartLocalDataSession(engine);
    directory = session->OpenDataDirectory("bench", folder, false, false, false);
    statement = std::make_unique<TQueryStatement>(*directory, execution);
  }
  ~TEngineSetup() {
    statement.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::string folder;
  TDataEngine engine;
  TLocalDataSession* session = nullptr;
  TDataDirectory* directory = nullptr;
  TFrontEndOnly execution;
  std::unique_ptr<TQueryStatement> statement;
};

TEngineSetup& Engine() {
  static TEngineSetup setup;
  return setup;
}

struct TSqliteSetup {
  TSqliteSetup() {
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, kSqliteSchema.c_str(), nullptr, nullptr, nullptr);
  }
  ~TSqliteSetup() { sqlite3_close(db); }
  sqlite3* db = nullptr;
};

TSqliteSetup& Sqlite() {
  static TSqliteSetup setup;
  return setup;
}

std::string SqliteText(std::string text) {
  for (std::size_t p = text.find("= TRUE"); p != std::string::npos; p = text.find("= TRUE"))
    text.replace(p, 6, "= 1");
  return text;
}

void PrepareVedrix(benchmark::State& state, const std::vector<std::string>& texts) {
  TQueryStatement& statement = *Engine().statement;
  for (auto _ : state) {
    for (const std::string& text : texts) statement.PrepareStatement(text);
    benchmark::DoNotOptimize(statement.DataQuery());
  }
  // Seconds per statement ("u" is microseconds).
  state.counters["per_prepare"] = benchmark::Counter(
      static_cast<double>(texts.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void PrepareSqlite(benchmark::State& state, const std::vector<std::string>& texts) {
  sqlite3* db = Sqlite().db;
  std::vector<std::string> sqlite_texts;
  for (const std::string& text : texts) sqlite_texts.push_back(SqliteText(text));
  for (auto _ : state) {
    for (const std::string& text : sqlite_texts) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, text.c_str(), static_cast<int>(text.size()), &stmt, nullptr) !=
          SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(db));
        return;
      }
      sqlite3_finalize(stmt);
    }
  }
  // Seconds per statement ("u" is microseconds).
  state.counters["per_prepare"] = benchmark::Counter(
      static_cast<double>(texts.size()),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Vedrix_BalanceQueries(benchmark::State& state) { PrepareVedrix(state, kBalanceQueries); }
void BM_Sqlite_BalanceQueries(benchmark::State& state) { PrepareSqlite(state, kBalanceQueries); }
void BM_Vedrix_FortyLines(benchmark::State& state) { PrepareVedrix(state, {kLongStatement}); }
void BM_Sqlite_FortyLines(benchmark::State& state) { PrepareSqlite(state, {kLongStatement}); }

BENCHMARK(BM_Vedrix_BalanceQueries);
BENCHMARK(BM_Sqlite_BalanceQueries);
BENCHMARK(BM_Vedrix_FortyLines);
BENCHMARK(BM_Sqlite_FortyLines);

}  // namespace

BENCHMARK_MAIN();
