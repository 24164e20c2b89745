// Index page packing and expanding per compression type: one full 4,096-byte
// leaf of sorted 26-byte non-unique keys (a CHAR(20) field and the record
// ID), packed and expanded again, counted in keys and pages per second, and
// the same through a page buffer of an index file (header, bounds checks
// and, for one run, the table cipher).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/core/data_file.h"
#include "engine/core/engine.h"
#include "engine/core/index_file.h"
#include "engine/core/index_page.h"
#include "engine/core/table_password.h"
#include "engine/lib/text/index_key.h"

namespace vedrix {
namespace {

constexpr std::int32_t kPageSize = 4096;
constexpr std::uint16_t kKeySize = 26;

TPageKeyFormat BenchFormat(std::uint8_t compression) {
  TPageKeyFormat f;
  f.KeySize = kKeySize;
  f.KeyUnique = false;
  f.KeyCompressionType = compression;
  return f;
}

// Sorted keys that look like names: a flag byte, 4 to 14 letters from a
// small alphabet (long shared prefixes), zero padding, the record ID.
std::vector<std::vector<std::uint8_t>> NameKeys(std::size_t count) {
  std::mt19937 rng(7);
  std::set<std::vector<std::uint8_t>> keys;
  std::int32_t id = 1;
  while (keys.size() < count) {
    std::vector<std::uint8_t> k(kKeySize, 0);
    k[0] = 1;
    const int length = 4 + static_cast<int>(rng() % 11);
    for (int i = 0; i < length; ++i) k[static_cast<std::size_t>(1 + i)] = static_cast<std::uint8_t>('A' + rng() % 6);
    IntegerToKey(id++, k.data() + kKeySize - 4);
    keys.insert(k);
  }
  return {keys.begin(), keys.end()};
}

// In-memory entries of as many keys as one page holds in this compression.
std::vector<std::uint8_t> FullPage(const TPageKeyFormat& f, std::int32_t& count) {
  const auto keys = NameKeys(2000);
  const std::size_t es = static_cast<std::size_t>(f.EntrySize());
  std::vector<std::uint8_t> entries(keys.size() * es, 0);
  for (std::size_t i = 0; i < keys.size(); ++i) std::memcpy(entries.data() + i * es, keys[i].data(), kKeySize);
  std::vector<std::uint8_t> out(kPageSize - kPageHeaderSize);
  count = static_cast<std::int32_t>(keys.size());
  while (PackEntries(f, kPageLeaf, count, entries.data(), out.data(), out.size()) < 0) --count;
  entries.resize(static_cast<std::size_t>(count) * es);
  return entries;
}

void BM_PackLeaf(benchmark::State& state) {
  const TPageKeyFormat f = BenchFormat(static_cast<std::uint8_t>(state.range(0)));
  std::int32_t count = 0;
  std::vector<std::uint8_t> entries = FullPage(f, count);
  std::vector<std::uint8_t> out(kPageSize - kPageHeaderSize);
  for (auto _ : state) {
    benchmark::DoNotOptimize(PackEntries(f, kPageLeaf, count, entries.data(), out.data(), out.size()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["keys_per_page"] = count;
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_UnpackLeaf(benchmark::State& state) {
  const TPageKeyFormat f = BenchFormat(static_cast<std::uint8_t>(state.range(0)));
  std::int32_t count = 0;
  std::vector<std::uint8_t> entries = FullPage(f, count);
  std::vector<std::uint8_t> packed(kPageSize - kPageHeaderSize);
  PackEntries(f, kPageLeaf, count, entries.data(), packed.data(), packed.size());
  std::vector<std::uint8_t> back(entries.size());
  for (auto _ : state) {
    std::int32_t size = 0;
    benchmark::DoNotOptimize(UnpackEntries(f, kPageLeaf, count, packed.data(), packed.size(), back.data(), size));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["keys_per_page"] = count;
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PackLeaf)->DenseRange(0, 3)->ArgName("compression");
BENCHMARK(BM_UnpackLeaf)->DenseRange(0, 3)->ArgName("compression");

// ---- through the page buffer of an index file --------------------------------

class TBenchTable : public TDataTableFiles {
 public:
  std::string TableName() const override { return "bench"; }
  std::string ProperDataDirectoryName() const override { return "bench"; }
  bool InTransaction() const override { return false; }
  bool WrittenTo() const override { return false; }
  void MarkWrittenTo() override {}
  bool ForceFlush() const override { return false; }
  bool StrictChangeDetection() const override { return true; }
  TDataPassword& VerifyDigest(const TMD5Digest&) override { return password; }
  // The engine's settings in force at each call, so that a test's change
  // between steps reaches the files; the value read last stays alive here.
  const TEngineSettings& EngineSettings() const override {
    settings = GetDataEngine().Settings();
    return *settings;
  }
  mutable TEngineSettingsPtr settings;
  TEngineSettingsPtr CurrentEngineSettings() const override { return GetDataEngine().Settings(); }
  TDataPassword password;
};

// Page Write then Read of one full leaf; range(0) the compression, range(1)
// 1 for an enciphered table.
void BM_PageWriteRead(benchmark::State& state) {
  static TDataEngine engine;
  const auto compression = static_cast<std::uint8_t>(state.range(0));
  const bool enciphered = state.range(1) != 0;
  TBenchTable table;
  TDataFile data_file(&table);
  TMD5Digest digest{};
  if (enciphered) {
    table.password.Initialize("bench password");
    digest = table.password.EncipheredDigest();
    data_file.SetTablePassword(&table.password);
  }
  data_file.UpdateHeader(0, 0, 0, enciphered, digest, "", kPageSize, 512, 0);
  TIndexFile index_file(&table, data_file);
  TIndexDefinition& d = index_file.GetIndexDefinition(1);
  d.KeySize = kKeySize;
  d.KeyCompressionType = compression;

  std::int32_t count = 0;
  const std::vector<std::uint8_t> entries = FullPage(BenchFormat(compression), count);
  TPage page(index_file);
  page.Initialize(1);
  page.SetPageType(kPageLeaf);
  std::int32_t at = 0;
  const std::size_t es = static_cast<std::size_t>(kKeySize + kEntryOverhead);
  for (std::int32_t i = 0; i < count; ++i) page.InsertKey(entries.data() + static_cast<std::size_t>(i) * es, at);
  TPage reader(index_file);
  reader.Initialize(1);
  std::vector<std::uint8_t> image(kPageSize);
  for (auto _ : state) {
    page.Write(image.data());
    reader.Read(image.data());
    benchmark::DoNotOptimize(reader.NumberOfKeys());
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.counters["pages_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PageWriteRead)
    ->ArgsProduct({{0, 1, 2, 3}, {0}})
    ->Args({3, 1})
    ->ArgNames({"compression", "enciphered"});

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
