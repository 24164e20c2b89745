// Timing of zazo's start through its data layer alone: a new data module
// per iteration starts on a data root and logs an employee in, as the
// program does before it shows the time page.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/scripted_prompt.h"
#include "apps/zazo/data/clock.h"
#include "apps/zazo/data/data_module.h"
#include "apps/zazo/data/login.h"
#include "apps/zazo/data/startup.h"
#include "bench/day_change_timing.h"
#include "bench/program_bench_setup.h"

namespace vedrix::bench {

// The sum of the five balances the time page shows, read so that the
// queries behind them cannot be optimised away.
inline double ShownBalancesSum(zazo::Tdm& dm) {
  return dm.qryWoche.FieldByName("SaldoWoche").AsFloat() + dm.qryMonat.FieldByName("SaldoMonat").AsFloat() +
         dm.qryJahr.FieldByName("SaldoJahr").AsFloat() + dm.qryKrank.FieldByName("SaldoKrank").AsFloat() +
         dm.qryArbeitstage.FieldByName("Arbeitstage").AsFloat();
}

// Times start and login of `login` with `password` on the data root
// `folder` (program folder `temp`) per iteration and sets the p50_us and
// p95_us counters. Checks that the start listed `employees` employees.
inline void TimeStartToLoggedIn(benchmark::State& state, const std::string& folder, const std::string& temp,
                                const zazo::IClock& clock, const char* login, const char* password,
                                std::size_t employees) {
  using Clock = std::chrono::steady_clock;
  std::vector<double> micros;
  for (auto _ : state) {
    vedrix::qt::TScriptedPrompt prompt;
    zazo::TDefs defs;
    const Clock::time_point start = Clock::now();
    auto dm = std::make_unique<zazo::Tdm>(defs, prompt, clock);
    std::vector<std::string> names;
    PROGRAM_BENCH_CHECK(zazo::StartProgram(*dm, {folder, temp}, &names) == zazo::TStartResult::Running);
    PROGRAM_BENCH_CHECK(zazo::LoginEmployee(*dm, login, password) == zazo::TLoginResult::LoggedIn);
    benchmark::DoNotOptimize(dm->qryJahr.FieldByName("SaldoJahr").AsFloat());
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    micros.push_back(elapsed * 1e6);
    PROGRAM_BENCH_CHECK(names.size() == employees);
    dm.reset();
  }
  ReportPercentiles(state, micros);
}

}  // namespace vedrix::bench
