// The dataset framework's cost: scrolling 100,000 in-memory rows with two
// linked controls of 30 visible rows against walking the same row list
// directly, and one field read through AsInteger / AsString against reading
// the stored value directly.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "platform/db/data_link.h"
#include "tests/platform/db/memory_dataset.h"

namespace vedrix {
namespace {

constexpr int kRows = 100000;

std::unique_ptr<testing::TMemoryDataSet> MakeRows() {
  auto data = std::make_unique<testing::TMemoryDataSet>(std::vector<testing::TMemoryColumn>{
      {"Id", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}, {"Hours", TFieldType::ftFloat}});
  for (int i = 0; i < kRows; ++i) data->AddRow({i, "employee " + std::to_string(i), i * 0.25});
  return data;
}

// A control showing 30 rows; on every notification it reads the active
// record's key, as a grid repainting its current row would.
class GridLink : public TDataLink {
 public:
  explicit GridLink(TField** id) : id_(id) { SetBufferCount(30); }
  std::int64_t sum = 0;

 protected:
  void DataSetScrolled(int) override { sum += (*id_)->AsInteger(); }
  void DataSetChanged() override { sum += (*id_)->AsInteger(); }

 private:
  TField** id_;
};

void BM_ScrollDatasetWithTwoGrids(benchmark::State& state) {
  auto data = MakeRows();
  TField* id = nullptr;
  TDataSource source(data.get());
  GridLink a(&id), b(&id);
  a.SetDataSource(&source);
  b.SetDataSource(&source);
  data->Open();
  id = &data->FieldByName("Id");
  for (auto _ : state) {
    data->First();
    while (!data->Eof()) data->Next();
    benchmark::DoNotOptimize(a.sum + b.sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ScrollDatasetWithTwoGrids)->Unit(benchmark::kMillisecond);

void BM_ScrollRowListDirectly(benchmark::State& state) {
  auto data = MakeRows();
  const std::vector<testing::TMemoryRow>& rows = data->Rows();
  for (auto _ : state) {
    std::int64_t sum = 0;
    // The same work per row: copy the row (as a fetch does) and read its key
    // twice (as the two controls do).
    std::vector<std::uint8_t> buffer(rows[0].Data.size());
    for (const testing::TMemoryRow& row : rows) {
      std::memcpy(buffer.data(), row.Data.data(), buffer.size());
      std::int32_t v;
      std::memcpy(&v, buffer.data() + 1, 4);
      sum += 2 * static_cast<std::int64_t>(v);
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ScrollRowListDirectly)->Unit(benchmark::kMillisecond);

void BM_FieldAsInteger(benchmark::State& state) {
  auto data = MakeRows();
  data->Open();
  TField& id = data->FieldByName("Id");
  for (auto _ : state) benchmark::DoNotOptimize(id.AsInteger());
}
BENCHMARK(BM_FieldAsInteger);

void BM_FieldAsString(benchmark::State& state) {
  auto data = MakeRows();
  data->Open();
  TField& name = data->FieldByName("Name");
  for (auto _ : state) benchmark::DoNotOptimize(name.AsString());
}
BENCHMARK(BM_FieldAsString);

// The stored values read straight from the row, with the null flag test.
void BM_DirectInteger(benchmark::State& state) {
  auto data = MakeRows();
  const std::uint8_t* row = data->Rows()[0].Data.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(row);
    std::int32_t v = 0;
    if (row[0] != 0) std::memcpy(&v, row + 1, 4);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_DirectInteger);

void BM_DirectString(benchmark::State& state) {
  auto data = MakeRows();
  const std::uint8_t* row = data->Rows()[0].Data.data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(row);
    const char* text = reinterpret_cast<const char*>(row + 5 + 1);
    std::string value = row[5] != 0 ? std::string(text, strnlen(text, 21)) : std::string();
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_DirectString);

}  // namespace
}  // namespace vedrix

BENCHMARK_MAIN();
