// Comparisons per second over 1,000,000 random pairs of German surnames
// under locale 0 (bytes) and German (Germany) through ICU, case-sensitive and
// case-insensitive; and single-character comparison through the rank table
// against the same comparison as one-character texts through ICU.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/lib/text/collation.h"
#include "engine/lib/engine_base.h"

namespace vedrix {
namespace {

// Times the comparison calls over fixed sets of pairs and reports comparisons per second. Each set
// is built once, on first use, from a generator with a constant seed and then shared, so runs on
// the same set see the same data in the same order. The benchmarks fetch their set before the
// timed loop and keep a TDataEngineBase alive around the calls. One iteration walks a whole set,
// and the summed results go to DoNotOptimize so that the comparisons can't be dropped.
constexpr std::size_t kPairs = 1000000;

// Surnames in mixed case, some with umlauts or sharp s, some sharing long
// prefixes, so that comparisons reach past the first character.
const std::vector<std::pair<std::string, std::string>>& SurnamePairs() {
  static const std::vector<std::pair<std::string, std::string>> pairs = [] {
    // A hex escape takes in every hex digit that follows it, so a literal is split where the next
    // letter is one: unsplit, the f and e of "fer" would be read as part of \xe4.
    const char* stems[] = {"M\xfcller",   "Mueller",  "Muller",   "M\xdcLLER",  "Schmidt",   "Schmitt",
                           "Schneider",   "Fischer",  "Weber",    "Meyer",      "Meier",     "Wagner",
                           "Becker",      "Schulz",   "Hoffmann", "Sch\xe4" "fer", "Schaefer", "Koch",
                           "Bauer",       "Richter",  "Klein",    "Wolf",       "Schr\xf6" "der", "Neumann",
                           "Schwarz",     "Zimmermann", "Braun",  "Kr\xfc" "ger", "Hofmann", "Hartmann",
                           "Lange",       "Werner",   "Krause",   "Lehmann",    "Stra\xdf" "er", "Strasser",
                           "von Weizs\xe4" "cker", "O'Brien", "M\xfcller-L\xfc" "denscheidt", "Gro\xdf"};
    constexpr std::size_t kStems = sizeof stems / sizeof stems[0];
    std::mt19937 random(1031);
    auto name = [&] {
      std::string s = stems[random() % kStems];
      // Cases 2 and 3 both reach default, so about half the names stay as their stem.
      switch (random() % 4) {
        case 0:
          // Only a to z is raised, 'a' (97) to 'A' (65); an umlaut byte keeps its case, so
          // M\xfcller becomes M\xfcLLER.
          for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
          break;
        case 1:
          s.push_back(static_cast<char>('a' + random() % 26));
          break;
        default:
          break;
      }
      return s;
    };
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(kPairs);
    for (std::size_t i = 0; i < kPairs; ++i) out.emplace_back(name(), name());
    return out;
  }();
  return pairs;
}

void BM_CompareSurnames(benchmark::State& state) {
  TDataEngineBase engine;
  const auto locale = static_cast<std::int32_t>(state.range(0));
  const bool case_insensitive = state.range(1) != 0;
  const auto& pairs = SurnamePairs();
  CompareLocaleStrings(locale, "a", "b", case_insensitive);  // build the collators outside the timing
  for (auto _ : state) {
    int sum = 0;
    for (const auto& [a, b] : pairs) sum += CompareLocaleStrings(locale, a, b, case_insensitive);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
}
// An iteration is 1,000,000 comparisons, so one reported millisecond equals one nanosecond per
// comparison.
BENCHMARK(BM_CompareSurnames)
    ->ArgNames({"locale", "ci"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1031, 0})
    ->Args({1031, 1})
    ->Unit(benchmark::kMillisecond);

const std::vector<std::pair<char, char>>& CharPairs() {
  static const std::vector<std::pair<char, char>> pairs = [] {
    std::mt19937 random(7);
    std::vector<std::pair<char, char>> out(kPairs);
    for (auto& [a, b] : out) {
      // 32 plus 0 to 223 gives the bytes 32 to 255, leaving out the control codes below the space.
      a = static_cast<char>(32 + random() % 224);
      b = static_cast<char>(32 + random() % 224);
    }
    return out;
  }();
  return pairs;
}

void BM_CompareCharsRankTable(benchmark::State& state) {
  TDataEngineBase engine;
  const auto& pairs = CharPairs();
  // Takes any first-call work out of the timing.
  CompareLocaleChars(1031, 'a', 'b');
  for (auto _ : state) {
    int sum = 0;
    for (const auto& [a, b] : pairs) sum += CompareLocaleChars(1031, a, b);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_CompareCharsRankTable)->Unit(benchmark::kMillisecond);

// The same comparisons as one-character texts through the collator.
void BM_CompareCharsAsTexts(benchmark::State& state) {
  TDataEngineBase engine;
  const auto& pairs = CharPairs();
  for (auto _ : state) {
    int sum = 0;
    for (const auto& [a, b] : pairs) {
      // The views point at the chars inside the shared set, so no string is built within the
      // timing.
      sum += CompareLocaleStrings(1031, std::string_view(&a, 1), std::string_view(&b, 1), false);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * pairs.size()));
}
BENCHMARK(BM_CompareCharsAsTexts)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
