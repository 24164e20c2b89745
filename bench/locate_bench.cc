// Locate under German collation (1031) on 100k records: through an index
// against the same Locate over a scan, in one run. Both tables hold the same
// names (umlauts, "ß" and "SS", case variants, a number); "Indexed" has a
// case-sensitive and a case-insensitive index on Name, "Plain" none, so its
// Locate scans through a temporary filter.
//
// - Partial key: the first characters of an existing name (case-sensitive),
//   where the collation makes the key range inexact ("Ba" matches "Bar"
//   while "bär" sorts between).
// - Case-insensitive: an existing name in other letter case, "ß" for "SS".
//
// Goal: the index path at most 0.1 of the scan's time. VEDRIX_BENCH_RECORDS
// sets another record count.
#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_setup.h"
#include "engine/cursor/local_data_cursor.h"
#include "engine/lib/text/casing.h"

namespace vedrix {
namespace {

constexpr std::int32_t kGerman = 1031;
// Windows-1252 stems that collate alike in different ways.
const char* const kStems[] = {"b\xE4r", "Bar", "Gr\xF6\xDF" "e", "GR\xD6SSE", "M\xFCller", "Mueller", "stra\xDF" "e",
                              "Strasse"};

// The stem of record `n`: every stem in turn.
std::string StemOf(std::int32_t n) { return kStems[static_cast<std::size_t>(n) % std::size(kStems)]; }

std::string NameOf(std::int32_t n) { return StemOf(n) + std::to_string(n); }

class TLocateFixture {
 public:
  TLocateFixture() : database_("vedrix_locate_bench_"), records_(bench::RecordTotal(100000)) {
    indexed_ = MakeTable("Indexed");
    plain_ = MakeTable("Plain");
    TIndexDefinition by_name;
    by_name.IndexName = "ByName";
    by_name.KeyFields[0] = 1;
    indexed_->AddSecondaryIndex(by_name);
    TIndexDefinition by_name_ci = by_name;
    by_name_ci.IndexName = "ByNameCI";
    by_name_ci.KeyCaseInsensitive = true;
    indexed_->AddSecondaryIndex(by_name_ci);
  }

  std::int32_t Records() const { return records_; }
  TLocalDataCursor& Table(bool indexed) { return indexed ? *indexed_ : *plain_; }

 private:
  std::unique_ptr<TLocalDataCursor> MakeTable(const char* name) {
    {
      TLocalDataCursor creator(database_.Directory());
      creator.SetTableName(name);
      creator.SetExclusive(true);
      TTableParams params;
      params.LocaleID = kGerman;
      std::vector<TFieldDefinition> fields = {bench::FieldDef("Name", dtSTRING, 20, 1),
                                              bench::FieldDef("Number", dtINTEGER, 0, 2)};
      TIndexSlots indexes{};
      creator.CreateTable(params, fields, 0, indexes);
    }
    auto cursor = std::make_unique<TLocalDataCursor>(database_.Directory());
    cursor->SetTableName(name);
    cursor->SetExclusive(true);
    cursor->OpenCursor();
    std::vector<std::uint8_t> record(cursor->Layout().RecordSize(), 0);
    for (std::int32_t n = 1; n <= records_; ++n) {
      cursor->InitRecord(record.data());
      const std::string text = NameOf(n);
      cursor->Layout().PutField(1, record.data(), text.c_str());
      cursor->Layout().PutField(2, record.data(), &n);
      cursor->AppendRecord(record.data());
    }
    return cursor;
  }

  bench::TBenchDatabase database_;
  std::int32_t records_;
  std::unique_ptr<TLocalDataCursor> indexed_;
  std::unique_ptr<TLocalDataCursor> plain_;
};

TLocateFixture& Fixture() {
  static TLocateFixture fixture;
  return fixture;
}

// Locates random probes on table Indexed (state.range(0) == 1) or Plain:
// partial keys (range(1) == 0) or case-insensitive whole names.
void BM_Locate(benchmark::State& state) {
  TLocateFixture& fixture = Fixture();
  TLocalDataCursor& cursor = fixture.Table(state.range(0) == 1);
  const bool partial = state.range(1) == 0;
  std::mt19937 random(7);
  std::vector<std::uint8_t> probe(cursor.Layout().RecordSize(), 0);
  const std::uint16_t fields[] = {1};
  std::int64_t found = 0;
  for (auto _ : state) {
    const std::int32_t n = 1 + static_cast<std::int32_t>(random() % static_cast<unsigned>(fixture.Records()));
    std::string text = NameOf(n);
    std::uint16_t length = 0;
    if (partial) {
      // The stem and the first two digits: a few hundred matches at most.
      length = static_cast<std::uint16_t>(StemOf(n).size() + 2);
      text.resize(length);
    } else {
      LocaleUpperCase(kGerman, text);
    }
    cursor.InitRecord(probe.data());
    cursor.Layout().PutField(1, probe.data(), text.c_str());
    if (cursor.Locate(1, fields, probe.data(), !partial, length, nullptr)) ++found;
  }
  state.counters["found"] = benchmark::Counter(static_cast<double>(found) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_Locate)
    ->ArgNames({"indexed", "case_insensitive"})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Args({0, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
