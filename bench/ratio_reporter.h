// The ratio lines of a benchmark program that runs its workloads in pairs,
// the engine's side named "..._Ours..." and SQLite's "..._SQLite..." with
// the same rest of the name: after the usual console table, one line per
// pair with engine / SQLite for the time per iteration and, where both
// sides report them, for the p50_us and p95_us counters. A side that ran
// under several names of one pair (variants such as "Strict" or "Flush")
// is matched by what follows "_Ours" or "_SQLite", so that a variant's
// line names its SQLite partner: BM_BalanceQueriesStrict_Ours/budget:0 is
// compared with BM_BalanceQueries_SQLite/budget:0.
//
// Other pairs name their sides by other tags (TRatioTags): the remote
// cursor's benchmarks compare "_Remote" with "_Local". The p99_us counter
// is compared as well where both sides report it.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vedrix::bench {

// The tags of the two sides of a pair and the heading of the ratio lines.
struct TRatioTags {
  std::string Ours = "_Ours";
  std::string Base = "_SQLite";
  std::string Heading = "Ratios engine / SQLite (one run, same machine):";
  // Further pairs by name prefix (what follows the prefix must match), such
  // as a remote variant against the local run of the engine.
  std::vector<std::pair<std::string, std::string>> Pairs{};
};

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // `partners`: names of engine-side variants and the SQLite base name
  // they are compared with ("BM_BalanceQueriesStrict" -> "BM_BalanceQueries").
  explicit TRatioReporter(std::map<std::string, std::string> partners = {}, TRatioTags tags = {})
      : partners_(std::move(partners)), tags_(std::move(tags)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      TFigures f;
      f.Time = run.GetAdjustedRealTime();
      f.Unit = benchmark::GetTimeUnitString(run.time_unit);
      if (auto it = run.counters.find("p50_us"); it != run.counters.end()) f.P50 = it->second.value;
      if (auto it = run.counters.find("p95_us"); it != run.counters.end()) f.P95 = it->second.value;
      if (auto it = run.counters.find("p99_us"); it != run.counters.end()) f.P99 = it->second.value;
      const std::string name = run.benchmark_name();
      order_.push_back(name);
      figures_[name] = f;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%s\n", tags_.Heading.c_str());
    for (const std::string& ours : order_) {
      const std::size_t at = ours.find(tags_.Ours);
      if (at == std::string::npos) continue;
      std::string base = ours.substr(0, at);
      if (auto it = partners_.find(base); it != partners_.end()) base = it->second;
      PrintRatio(ours, base + tags_.Base + ours.substr(at + tags_.Ours.size()));
    }
    for (const auto& [first, second] : tags_.Pairs) {
      for (const std::string& name : order_) {
        if (name.rfind(first, 0) == 0) PrintRatio(name, second + name.substr(first.size()));
      }
    }
    std::fflush(stdout);
  }

 private:
  void PrintRatio(const std::string& ours, const std::string& base) {
    const auto found = figures_.find(base);
    if (found == figures_.end()) return;
    const TFigures& a = figures_[ours];
    const TFigures& b = found->second;
    std::printf("RATIO %s vs %s: time %.2f (%.1f / %.1f %s)", ours.c_str(), base.c_str(), a.Time / b.Time, a.Time,
                b.Time, a.Unit.c_str());
    if (a.P50 > 0 && b.P50 > 0) std::printf(", p50 %.2f (%.1f / %.1f us)", a.P50 / b.P50, a.P50, b.P50);
    if (a.P95 > 0 && b.P95 > 0) std::printf(", p95 %.2f (%.1f / %.1f us)", a.P95 / b.P95, a.P95, b.P95);
    if (a.P99 > 0 && b.P99 > 0) std::printf(", p99 %.2f (%.1f / %.1f us)", a.P99 / b.P99, a.P99, b.P99);
    std::printf("\n");
  }

  struct TFigures {
    double Time = 0, P50 = 0, P95 = 0, P99 = 0;
    std::string Unit;
  };
  std::map<std::string, std::string> partners_;
  TRatioTags tags_;
  std::vector<std::string> order_;
  std::map<std::string, TFigures> figures_;
};

}  // namespace vedrix::bench
