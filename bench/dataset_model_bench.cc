// The dataset grid's cost: a grid over a 10,000-row table scrolled page by
// page, each page painted once (one frame), through the dataset table model
// (rows read through its own view of the table) against the same grid over
// a plain Qt model that holds the texts in memory (the floor: what Qt's
// painting costs by itself). Counters per frame: rows_shown (rows in the
// viewport), rows_read (rows the model read from its view into its cache)
// and rows_stepped (records the view stepped over to get there).
#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/dataset_grid.h"
#include "apps/common/dataset_model.h"
#include "bench/offscreen_app.h"
#include "tests/platform/db/memory_dataset.h"

namespace vedrix::qt {
namespace {

constexpr int kRows = 10000;

std::string NameOf(int row) { return "Mitarbeiter " + std::to_string(row); }

// The reference: every text already in memory.
class TPlainModel : public QAbstractTableModel {
 public:
  TPlainModel() {
    for (int i = 0; i < kRows; ++i) {
      rows_.push_back({QString::number(i), QString::fromStdString(NameOf(i)), QString::number(i * 0.25, 'f', 2)});
    }
  }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : kRows; }
  int columnCount(const QModelIndex& parent = QModelIndex()) const override { return parent.isValid() ? 0 : 3; }
  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole) return {};
    return rows_[static_cast<std::size_t>(index.row())][static_cast<std::size_t>(index.column())];
  }

 private:
  std::vector<std::array<QString, 3>> rows_;
};

// Scrolls one page per iteration (back to the top after the last page) and
// paints the grid.
void ScrollPageByPage(benchmark::State& state, QTableView& grid, const std::function<std::int64_t()>& rows_read,
                      const std::function<std::int64_t()>& rows_stepped) {
  grid.resize(800, 600);
  grid.show();
  QApplication::processEvents();
  QScrollBar* bar = grid.verticalScrollBar();
  bar->setValue(0);
  grid.grab();
  std::int64_t read_before = rows_read();
  std::int64_t stepped_before = rows_stepped();
  int shown = grid.viewport()->height() / grid.verticalHeader()->defaultSectionSize();
  for (auto _ : state) {
    int next = bar->value() + bar->pageStep();
    bar->setValue(bar->value() >= bar->maximum() ? 0 : std::min(next, bar->maximum()));
    QPixmap frame = grid.grab();
    benchmark::DoNotOptimize(frame);
  }
  double frames = static_cast<double>(state.iterations());
  state.counters["frames_per_second"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);  // per real second
  state.counters["rows_shown"] = shown;
  state.counters["rows_read"] = static_cast<double>(rows_read() - read_before) / frames;
  state.counters["rows_stepped"] = static_cast<double>(rows_stepped() - stepped_before) / frames;
  state.SetItemsProcessed(state.iterations());
}

void BM_GridScrollDatasetModel(benchmark::State& state) {
  using vedrix::testing::TMemoryDataSet;
  TMemoryDataSet table({{"Nr", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 24}, {"Stunden", TFieldType::ftFloat}});
  for (int i = 0; i < kRows; ++i) table.AddRow({i, NameOf(i), i * 0.25});
  TMemoryDataSet view(table);
  table.Open();
  view.Open();
  TDataSource source(&table);
  int scrolls = 0;
  table.AfterScroll = [&](TDataSet&) { ++scrolls; };
  TDataSetTableModel model(source, view);
  TDBGrid grid;
  grid.SetDataSetModel(&model);
  ScrollPageByPage(
      state, grid, [&] { return model.Cache().RowsRead(); }, [&] { return model.Cache().RowsStepped(); });
  if (scrolls != 0) state.SkipWithError("painting scrolled the application's dataset");
}
BENCHMARK(BM_GridScrollDatasetModel)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_GridScrollPlainModel(benchmark::State& state) {
  TPlainModel model;
  QTableView grid;
  grid.verticalHeader()->setDefaultSectionSize(20);
  grid.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  grid.setModel(&model);
  ScrollPageByPage(
      state, grid, [] { return std::int64_t{0}; }, [] { return std::int64_t{0}; });
}
BENCHMARK(BM_GridScrollPlainModel)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace vedrix::qt

int main(int argc, char** argv) {
  vedrix::bench::TOffscreenApp app(argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
