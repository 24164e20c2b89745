// Throughput of the value conversions on the import/export and expression
// paths: general float text written and read (beside the C library's
// locale-dependent %.15g / strtod as a yardstick), exact currency parsing,
// canonical dates, and ConvertFieldValue for typical pairs.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/date_utils.h"
#include "engine/lib/text/field_conversion.h"
#include "platform/float_text.h"
#include "platform/canonical_text.h"

namespace vedrix {
namespace {

// Measures one conversion per iteration, with inputs prepared before the timed loop wherever they
// come from a sample set. Those sets hold 4096 values drawn with constant seeds, and a running
// counter masked with 4095 cycles through them. The float readers parse text that
// FloatToGeneralText wrote from the same samples, so both get identical strings. The date and
// field benchmarks instead produce their input inside the loop, and its small cost is part of
// their time.
std::vector<double> SampleFloats() {
  std::mt19937_64 rng(5);
  std::uniform_real_distribution<double> mantissa(-1000, 1000);
  std::uniform_int_distribution<int> scale(-6, 12);
  std::vector<double> out(4096);
  // Magnitudes reach up to about 1e15 (1000 times 10^12), while 12.5 at scale -6 gives 0.0000125,
  // so both large and small values occur.
  for (double& v : out) v = mantissa(rng) * std::pow(10.0, scale(rng));
  return out;
}

void BM_FloatToGeneralText(benchmark::State& state) {
  const auto values = SampleFloats();
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask works as a wrap because 4096 is a power of two: 4096 & 4095 is 0 again.
    benchmark::DoNotOptimize(FloatToGeneralText(values[i++ & 4095]));
  }
}
BENCHMARK(BM_FloatToGeneralText);

void BM_SnprintfG15(benchmark::State& state) {
  const auto values = SampleFloats();
  std::size_t i = 0;
  char buf[64];
  for (auto _ : state) {
    std::snprintf(buf, sizeof buf, "%.15g", values[i++ & 4095]);
    // Building the string is timed too, so the yardstick also pays for an owned result.
    benchmark::DoNotOptimize(std::string(buf));
  }
}
BENCHMARK(BM_SnprintfG15);

void BM_TryTextToFloat(benchmark::State& state) {
  std::vector<std::string> texts;
  for (double v : SampleFloats()) texts.push_back(FloatToGeneralText(v));
  std::size_t i = 0;
  double value;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TryTextToFloat(texts[i++ & 4095], '.', value));
  }
}
BENCHMARK(BM_TryTextToFloat);

void BM_Strtod(benchmark::State& state) {
  std::vector<std::string> texts;
  for (double v : SampleFloats()) texts.push_back(FloatToGeneralText(v));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::strtod(texts[i++ & 4095].c_str(), nullptr));
  }
}
BENCHMARK(BM_Strtod);

void BM_TryTextToCurr(benchmark::State& state) {
  std::vector<std::string> texts;
  std::mt19937_64 rng(6);
  // The raw values run from 0 to 99,999,999,999; none is negative.
  for (int i = 0; i < 4096; ++i) texts.push_back(CurrToGeneralText(static_cast<Currency>(rng() % 100000000000)));
  std::size_t i = 0;
  Currency value;
  for (auto _ : state) {
    benchmark::DoNotOptimize(TryTextToCurr(texts[i++ & 4095], '.', value));
  }
}
BENCHMARK(BM_TryTextToCurr);

void BM_CanonicalDateRoundTrip(benchmark::State& state) {
  std::int32_t date = 1;
  std::int32_t back;
  for (auto _ : state) {
    // Keeps the date within 1 to kMaxDate: the remainder plus 7919 can pass the end by at most
    // 7918, which the next line takes back. From 1 the steps go to 7920, then 15839, so
    // neighbouring iterations get distant dates.
    date = date % kMaxDate + 7919;
    if (date > kMaxDate) date -= kMaxDate;
    benchmark::DoNotOptimize(TryCanonicalToDate(DateToCanonical(date), back));
  }
}
BENCHMARK(BM_CanonicalDateRoundTrip);

void BM_ConvertStringToInteger(benchmark::State& state) {
  std::array<std::uint8_t, kConvertBufferSize> buffer{};
  for (auto _ : state) {
    // Copies seven digits and the terminating zero. The text is written afresh each time because
    // this buffer is the only storage the call is given, so the previous result may have replaced
    // it.
    std::memcpy(buffer.data(), "1234567", 8);
    benchmark::DoNotOptimize(ConvertFieldValue(dtSTRING, 8, 0, dtINTEGER, 4, 0, buffer));
  }
}
BENCHMARK(BM_ConvertStringToInteger);

void BM_ConvertFloatToBcd(benchmark::State& state) {
  std::array<std::uint8_t, kConvertBufferSize> buffer{};
  const double value = 12345.6789;
  for (auto _ : state) {
    std::memcpy(buffer.data(), &value, 8);
    benchmark::DoNotOptimize(ConvertFieldValue(dtFLOAT, 8, 0, dtBCD, 34, 2, buffer));
  }
}
BENCHMARK(BM_ConvertFloatToBcd);

}  // namespace
}  // namespace vedrix
BENCHMARK_MAIN();
