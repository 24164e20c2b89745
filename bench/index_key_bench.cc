// Key building and comparison over 1,000,000 rows of mixed fields (integer,
// float, 20-character string, largeint, BCD) in a non-unique index: every
// row's key is encoded from its stored values and compared with memcmp to
// the previous one. The memcmp-only run over the same keys, encoded in
// advance, shows what the encoding itself costs; the run without the BCD
// field shows how much of it is the BCD record's decoding.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "platform/bcd.h"
#include "engine/lib/engine_base.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {
namespace {

constexpr std::size_t kRows = 1000000;

struct Layout {
  TKeyFieldDefinition Fields[5];
  std::size_t RecordSize = 0;
  std::size_t KeySize = 0;
  std::size_t Offsets[5] = {};

  Layout() {
    Fields[0] = {.DataType = dtINTEGER};
    Fields[1] = {.DataType = dtFLOAT};
    Fields[2] = {.DataType = dtSTRING, .Length = 20};
    Fields[3] = {.DataType = dtLARGEINT};
    Fields[4] = {.DataType = dtBCD, .Decimals = 2};
    for (int i = 0; i < 5; ++i) {
      SetFieldDataSize(Fields[i]);
      Offsets[i] = RecordSize;
      RecordSize += Fields[i].DataSize;
      KeySize += 1 + GetFieldKeySize(Fields[i]);
    }
    KeySize += 4;  // RecordID
  }
};

const Layout& TheLayout() {
  static const Layout layout;
  return layout;
}

const std::vector<std::uint8_t>& Records() {
  static const std::vector<std::uint8_t> records = [] {
    const Layout& l = TheLayout();
    std::vector<std::uint8_t> out(kRows * l.RecordSize, 0);
    std::mt19937_64 random(99);
    for (std::size_t r = 0; r < kRows; ++r) {
      std::uint8_t* rec = &out[r * l.RecordSize];
      const std::uint64_t bits = random();
      const auto i32 = static_cast<std::uint32_t>(bits % 1000);
      std::memcpy(rec + l.Offsets[0], &i32, 4);  // little-endian host
      const double d = static_cast<double>(static_cast<std::int64_t>(bits)) / 1e9;
      std::memcpy(rec + l.Offsets[1], &d, 8);
      const int length = 5 + static_cast<int>(bits % 15);
      for (int k = 0; k < length; ++k) rec[l.Offsets[2] + k] = static_cast<std::uint8_t>('a' + (random() % 26));
      const auto i64 = static_cast<std::int64_t>(random());
      std::memcpy(rec + l.Offsets[3], &i64, 8);
      CurrToBCDValue(2, static_cast<std::int64_t>(bits % 100000000) * 100, rec + l.Offsets[4]);
    }
    return out;
  }();
  return records;
}

// Without BCD the last field's key stays zero (as for a NULL value), which
// separates the cost of the BCD decoding from that of the other encoders.
void BuildKey(const std::uint8_t* record, std::int32_t record_id, std::uint8_t* key, bool case_insensitive,
              bool with_bcd = true) {
  const Layout& l = TheLayout();
  std::memset(key, 0, l.KeySize);
  std::uint8_t* p = key;
  for (int i = 0; i < 5; ++i) {
    if (i == 4 && !with_bcd) {
      p += 1 + GetFieldKeySize(l.Fields[i]);
      continue;
    }
    p[0] = 1;
    PutFieldKeyValue(l.Fields[i], record + l.Offsets[i], p, 0, case_insensitive);
    p += 1 + GetFieldKeySize(l.Fields[i]);
  }
  IntegerToKey(record_id, p);
}

void BM_EncodeAndCompareKeys(benchmark::State& state) {
  TDataEngineBase engine;
  const Layout& l = TheLayout();
  const auto& records = Records();
  const bool case_insensitive = state.range(0) != 0;
  const bool with_bcd = state.range(1) != 0;
  std::vector<std::uint8_t> previous(l.KeySize, 0), current(l.KeySize, 0);
  for (auto _ : state) {
    int sum = 0;
    for (std::size_t r = 0; r < kRows; ++r) {
      BuildKey(&records[r * l.RecordSize], static_cast<std::int32_t>(r), current.data(), case_insensitive,
               with_bcd);
      sum += std::memcmp(previous.data(), current.data(), l.KeySize) < 0;
      std::swap(previous, current);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_EncodeAndCompareKeys)
    ->ArgNames({"ci", "bcd"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Unit(benchmark::kMillisecond);

void BM_CompareEncodedKeys(benchmark::State& state) {
  TDataEngineBase engine;
  const Layout& l = TheLayout();
  const auto& records = Records();
  std::vector<std::uint8_t> keys(kRows * l.KeySize);
  for (std::size_t r = 0; r < kRows; ++r) {
    BuildKey(&records[r * l.RecordSize], static_cast<std::int32_t>(r), &keys[r * l.KeySize], false);
  }
  for (auto _ : state) {
    int sum = 0;
    for (std::size_t r = 1; r < kRows; ++r) {
      sum += std::memcmp(&keys[(r - 1) * l.KeySize], &keys[r * l.KeySize], l.KeySize) < 0;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kRows));
}
BENCHMARK(BM_CompareEncodedKeys)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
