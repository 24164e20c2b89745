// LIKE '%ller%' over 100,000 surnames under locale 0 (byte order) and 1031
// (German, accents ignored), with a plain substring search over the same
// data as the reference, and the wildcard matcher on a star mask.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "engine/lib/engine_base.h"
#include "engine/lib/text/pattern_match.h"

namespace vedrix {
namespace {

constexpr std::size_t kRows = 100000;

// Surnames with and without "ller", some with umlauts, and a random tail so
// that rows differ.
const std::vector<std::string>& Surnames() {
  static const std::vector<std::string> rows = [] {
    const char* stems[] = {"M\xfcller", "Mueller", "Keller",  "Schmidt", "Schneider", "Fischer",
                           "Weber",     "Meyer",   "Wagner",  "Becker",  "Schulz",    "Hoffmann",
                           "Sch\xe4" "fer", "Koch", "Bauer", "Richter", "Klein",     "Wolf",
                           "Schr\xf6" "der", "Neumann", "Schwarz", "Zimmermann", "Braun", "Kr\xfc" "ger",
                           "Hofmann",   "Hartmann", "Lange",  "Schmitt", "Werner",    "Stoller"};
    std::mt19937 random(42);
    std::vector<std::string> out;
    out.reserve(kRows);
    for (std::size_t i = 0; i < kRows; ++i) {
      std::string name = stems[random() % (sizeof stems / sizeof stems[0])];
      const int tail = static_cast<int>(random() % 6);
      for (int k = 0; k < tail; ++k) name.push_back(static_cast<char>('a' + random() % 26));
      out.push_back(std::move(name));
    }
    return out;
  }();
  return rows;
}

void RunLike(benchmark::State& state, std::int32_t locale) {
  TDataEngineBase engine;
  const auto& rows = Surnames();
  MatchLike(locale, "warm", "%ller%", 0);  // builds the locale's tables outside the loop
  std::int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const std::string& row : rows) matches += MatchLike(locale, row, "%ller%", 0);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}

void BM_LikeLocale0(benchmark::State& state) { RunLike(state, 0); }
void BM_LikeLocale1031(benchmark::State& state) { RunLike(state, 0x0407); }

// Reference: the same question answered by a plain substring search.
void BM_SubstringFind(benchmark::State& state) {
  const auto& rows = Surnames();
  std::int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const std::string& row : rows) {
      matches += std::string_view(row).find("ller") != std::string_view::npos;
    }
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}

void BM_WildcardStarMask(benchmark::State& state) {
  TDataEngineBase engine;
  const auto& rows = Surnames();
  std::int64_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    for (const std::string& row : rows) matches += MatchWildcard(row, "*LLER*", false, false, 0);
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(rows.size()));
}

BENCHMARK(BM_LikeLocale0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LikeLocale1031)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SubstringFind)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WildcardStarMask)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
