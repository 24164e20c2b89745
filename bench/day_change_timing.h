// Timing of the five balance queries the time-recording program runs on
// every change of the current day, shared by the benchmarks that run them on
// the engine and on SQLite: per-change percentiles and the SQLite side.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/sql/day_table_fixture.h"

namespace vedrix::bench {

// Sets the p50_us and p95_us counters from per-iteration times.
inline void ReportPercentiles(benchmark::State& state, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  state.counters["p50_us"] = micros[micros.size() / 2];
  state.counters["p95_us"] = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
}

// The parameter values of a balance query for a day: week, month or none.
inline std::vector<std::int32_t> BalanceParameters(std::size_t query, const vedrix::day_table::TDay& day) {
  switch (query) {
    case 0: return {day.KW};
    case 1: case 4: return {day.Monat};
    default: return {};
  }
}

// Times `run_day` (which answers the rows it read) once per iteration, each
// iteration the next day of `days`; with `warm_up` the first day runs once
// untimed before.
template <class RunDay>
void TimeDayChanges(benchmark::State& state, const std::vector<vedrix::day_table::TDay>& days, RunDay run_day,
                    bool warm_up) {
  using Clock = std::chrono::steady_clock;
  if (warm_up) run_day(days[0]);
  std::vector<double> micros;
  std::size_t day = 0;
  std::int64_t rows = 0;
  for (auto _ : state) {
    const vedrix::day_table::TDay& d = days[day++ % days.size()];
    const Clock::time_point start = Clock::now();
    rows += run_day(d);
    micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.counters["rows_per_change"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
  ReportPercentiles(state, micros);
}

// The five balance queries prepared once on `db` and run per day change.
inline void RunSqliteBalanceQueries(benchmark::State& state, sqlite3* db,
                                    const std::vector<vedrix::day_table::TDay>& days, bool warm_up) {
  std::vector<sqlite3_stmt*> statements;
  for (const std::string& sql : vedrix::day_table::BalanceQueries("Y00001", 5)) {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) std::abort();
    statements.push_back(s);
  }
  TimeDayChanges(
      state, days,
      [&](const vedrix::day_table::TDay& d) {
        std::int64_t rows = 0;
        for (std::size_t q = 0; q < statements.size(); ++q) {
          const std::vector<std::int32_t> values = BalanceParameters(q, d);
          if (!values.empty()) sqlite3_bind_int(statements[q], 1, values[0]);
          while (sqlite3_step(statements[q]) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_double(statements[q], 0));
            ++rows;
          }
          sqlite3_reset(statements[q]);
        }
        return rows;
      },
      warm_up);
  for (sqlite3_stmt* s : statements) sqlite3_finalize(s);
}

}  // namespace vedrix::bench
