// The dataset table model and the grid over it: rows are read through the
// model's own view, never by scrolling the application's dataset, and the
// grid and the dataset follow each other's current record.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>
#include <random>

#include "apps/common/dataset_grid.h"
#include "apps/common/dataset_model.h"
#include "apps/common/row_cache.h"
#include "platform/db/data_link.h"
#include "platform/db/memory_dataset.h"
#include "qt_test_app.h"

namespace vedrix::qt {
namespace {

using vedrix::testing::TMemoryDataSet;

constexpr int kRows = 10000;

std::string NameOf(int row) {
  std::string digits = std::to_string(row);
  return "Zeile " + std::string(5 - digits.size(), '0') + digits;
}

// The application's dataset with a counter on every scroll event and on the
// scroll notifications its data links receive, and the view the model reads.
class TenThousandRows : public ::testing::Test {
 protected:
  TenThousandRows()
      : app_({{"Nr", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}, {"Betrag", TFieldType::ftFloat}}),
        view_(app_),
        source_(&app_) {
    for (int i = 0; i < kRows; ++i) app_.AddRow({i, NameOf(i), i * 0.5});
    app_.Open();
    view_.Open();
    view_.FieldByName("Name").SetDisplayLabel("Bezeichnung");
    app_.BeforeScroll = [this](TDataSet&) { ++before_scrolls_; };
    app_.AfterScroll = [this](TDataSet&) { ++after_scrolls_; };
  }

  TMemoryDataSet app_;
  TMemoryDataSet view_;
  TDataSource source_;
  int before_scrolls_ = 0;
  int after_scrolls_ = 0;
};

QString Text(const TDataSetTableModel& model, int row, int column) {
  return model.data(model.index(row, column)).toString();
}

TEST_F(TenThousandRows, PaintingEveryPageNeverScrollsTheApplicationDataset) {
  app_.MoveBy(4321);
  before_scrolls_ = after_scrolls_ = 0;
  TDataSetTableModel model(source_, view_);
  TDBGrid grid;
  grid.SetDataSetModel(&model);
  grid.resize(500, 400);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));

  QScrollBar* bar = grid.verticalScrollBar();
  bar->setValue(0);
  grid.grab();
  std::int64_t first_screen = model.Cache().RowsRead();
  EXPECT_GT(first_screen, 0);
  EXPECT_LE(first_screen, 2 * model.Cache().PageSize()) << "the first screen reads only the pages it shows";

  int pages = 0;
  for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
    bar->setValue(value);
    grid.grab();
    ++pages;
  }
  bar->setValue(bar->maximum());
  grid.grab();
  EXPECT_GT(pages, 100);

  EXPECT_EQ(before_scrolls_, 0);
  EXPECT_EQ(after_scrolls_, 0);
  EXPECT_EQ(app_.RecNo(), 4322);
  EXPECT_EQ(app_.FieldByName("Name").AsString(), NameOf(4321));
  // The grid selects the application's record and shows the right texts.
  EXPECT_EQ(grid.currentIndex().row(), 4321);
  EXPECT_EQ(Text(model, kRows - 1, 1), QString::fromStdString(NameOf(kRows - 1)));
  EXPECT_EQ(Text(model, 0, 2), QStringLiteral("0"));
  EXPECT_EQ(Text(model, 3, 2), QStringLiteral("1,5"));
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Bezeichnung"));
  EXPECT_EQ(model.data(model.index(0, 0), Qt::TextAlignmentRole).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));
}

TEST_F(TenThousandRows, TheApplicationsDatasetCannotBeTheView) {
  EXPECT_THROW(TDataSetTableModel(source_, app_), std::invalid_argument);
}

TEST_F(TenThousandRows, RandomReadsFromTheCacheMatchTheRows) {
  // Two pages cached at most: nearly every read positions the view anew,
  // from where it stands, from the first record or from the last.
  TRowCache cache(view_, {"Nr", "Name"}, 16, 2);
  ASSERT_EQ(cache.RowCount(), kRows);
  std::mt19937 random(7);
  std::uniform_int_distribution<int> pick(0, kRows - 1);
  for (int n = 0; n < 300; ++n) {
    int row = n % 3 == 0 ? kRows - 1 - (n % 40) : pick(random);
    const TCachedRow& cached = cache.Row(row);
    ASSERT_EQ(cached.Texts.at(1), NameOf(row)) << "row " << row;
    ASSERT_EQ(cache.RowOf(cached.Bookmark), row);
  }
  EXPECT_THROW(cache.Row(kRows), std::out_of_range);
  EXPECT_EQ(cache.RowOf({}), -1);
}

TEST_F(TenThousandRows, GridAndDatasetFollowEachOther) {
  TDataSetTableModel model(source_, view_);
  TDBGrid grid;
  grid.SetDataSetModel(&model);
  grid.resize(500, 300);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  EXPECT_EQ(grid.currentIndex().row(), 0);

  // The dataset moves: the grid selects its row.
  app_.MoveBy(250);
  EXPECT_EQ(model.CurrentRow(), 250);
  EXPECT_EQ(grid.currentIndex().row(), 250);
  app_.Last();
  EXPECT_EQ(grid.currentIndex().row(), kRows - 1);

  // The user picks a row: the dataset goes there, with one scroll.
  before_scrolls_ = after_scrolls_ = 0;
  grid.setCurrentIndex(model.index(77, 1));
  EXPECT_EQ(app_.FieldByName("Nr").AsInteger(), 77);
  EXPECT_EQ(before_scrolls_, 1);
  EXPECT_EQ(after_scrolls_, 1);

  // A scroll handler that refuses: the dataset stays and so does the grid.
  app_.BeforeScroll = [](TDataSet&) { throw EAbort(); };
  grid.setCurrentIndex(model.index(500, 1));
  EXPECT_EQ(app_.FieldByName("Nr").AsInteger(), 77);
  EXPECT_EQ(grid.currentIndex().row(), 77);
}

TEST_F(TenThousandRows, ChangesOfTheDatasetReachTheGrid) {
  TDataSetTableModel model(source_, view_);
  int resets = 0;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
  app_.MoveBy(10);

  // While editing, the current row shows the edit buffer; the post puts
  // the value into the rows read through the view.
  app_.Edit();
  app_.FieldByName("Name").SetAsString("Bearbeitet");
  EXPECT_EQ(Text(model, 10, 1), QStringLiteral("Bearbeitet"));
  EXPECT_EQ(Text(model, 11, 1), QString::fromStdString(NameOf(11)));
  app_.Post();
  EXPECT_EQ(Text(model, 10, 1), QStringLiteral("Bearbeitet"));

  // A cancelled edit shows the stored value again.
  app_.Edit();
  app_.FieldByName("Name").SetAsString("Verworfen");
  app_.Cancel();
  EXPECT_EQ(Text(model, 10, 1), QStringLiteral("Bearbeitet"));

  // Deleting and inserting change the row count; the current row follows.
  app_.Delete();
  EXPECT_EQ(model.rowCount(), kRows - 1);
  EXPECT_EQ(Text(model, 10, 1), QString::fromStdString(NameOf(11)));
  EXPECT_EQ(model.CurrentRow(), 10);
  app_.Insert();
  EXPECT_EQ(model.CurrentRow(), -1) << "a record being inserted has no row yet";
  app_.FieldByName("Nr").SetAsInteger(-1);
  app_.FieldByName("Name").SetAsString("Neu");
  app_.Post();
  EXPECT_EQ(model.rowCount(), kRows);
  EXPECT_EQ(Text(model, model.CurrentRow(), 1), QStringLiteral("Neu"));

  // Closing and opening the dataset empties and refills the model.
  app_.Close();
  EXPECT_EQ(model.rowCount(), 0);
  app_.Open();
  EXPECT_EQ(model.rowCount(), kRows);
  EXPECT_EQ(resets, 2);
}

// A result read through the application's dataset itself (one that cannot
// be opened twice): reading any row leaves the dataset on its record, its
// other links see no scroll, and an edit in progress is never posted by a
// read.
class SharedRows : public ::testing::Test {
 protected:
  class TCountingLink : public TDataLink {
   public:
    int Scrolls = 0;

   protected:
    void DataSetScrolled(int) override { ++Scrolls; }
  };

  SharedRows() : app_({{"Nr", TFieldType::ftInteger}, {"Name", TFieldType::ftString, 20}}), source_(&app_) {
    for (int i = 0; i < 1000; ++i) app_.AddRow({i, NameOf(i)});
    app_.Open();
    navigator_.SetDataSource(&source_);
  }
  ~SharedRows() override { navigator_.SetDataSource(nullptr); }

  TMemoryDataSet app_;
  TDataSource source_;
  TCountingLink navigator_;  // another control on the same source
};

TEST_F(SharedRows, ReadingRowsLeavesTheDatasetOnItsRecord) {
  app_.MoveBy(321);
  navigator_.Scrolls = 0;
  TDataSetTableModel model(source_, {"Nr", "Name"}, nullptr, 16);
  TDBGrid grid;
  grid.SetDataSetModel(&model);
  grid.resize(400, 300);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  EXPECT_EQ(grid.currentIndex().row(), 321);

  ASSERT_EQ(model.rowCount(), 1000);
  for (int row : {0, 999, 500, 17, 321, 640}) {
    EXPECT_EQ(Text(model, row, 1), QString::fromStdString(NameOf(row))) << "row " << row;
    EXPECT_EQ(app_.FieldByName("Nr").AsInteger(), 321) << "after reading row " << row;
  }
  QScrollBar* bar = grid.verticalScrollBar();
  for (int value = 0; value <= bar->maximum(); value += bar->pageStep()) {
    bar->setValue(value);
    grid.grab();
  }
  EXPECT_EQ(app_.FieldByName("Nr").AsInteger(), 321);
  EXPECT_EQ(navigator_.Scrolls, 0) << "the other controls saw no scroll";

  // The user chooses a row: the dataset goes there and the grid follows.
  grid.setCurrentIndex(model.index(77, 0));
  EXPECT_EQ(app_.FieldByName("Nr").AsInteger(), 77);
  app_.MoveBy(3);
  EXPECT_EQ(grid.currentIndex().row(), 80);
}

TEST_F(SharedRows, AnEditIsNeverPostedByARead) {
  TDataSetTableModel model(source_, {"Nr", "Name"}, nullptr, 16);
  EXPECT_EQ(Text(model, 5, 1), QString::fromStdString(NameOf(5)));
  app_.MoveBy(5);
  app_.Edit();
  app_.FieldByName("Name").SetAsString("Bearbeitet");
  EXPECT_EQ(Text(model, 5, 1), QStringLiteral("Bearbeitet"));
  EXPECT_EQ(Text(model, 6, 1), QString::fromStdString(NameOf(6))) << "a cached row still shows";
  EXPECT_EQ(Text(model, 900, 1), QString()) << "a row not read yet waits for the edit to end";
  EXPECT_EQ(app_.State(), TDataSetState::dsEdit);
  app_.Post();
  EXPECT_EQ(Text(model, 900, 1), QString::fromStdString(NameOf(900)));
  EXPECT_EQ(Text(model, 5, 1), QStringLiteral("Bearbeitet"));
  EXPECT_EQ(app_.FieldByName("Nr").AsInteger(), 5);

  // Deleting changes the count; closing empties the model.
  app_.Delete();
  EXPECT_EQ(model.rowCount(), 999);
  EXPECT_EQ(Text(model, 5, 1), QString::fromStdString(NameOf(6)));
  app_.Close();
  EXPECT_EQ(model.rowCount(), 0);
}

TEST_F(SharedRows, ADatasetWithScrollHandlersNeedsAViewOfItsOwn) {
  app_.AfterScroll = [](TDataSet&) {};
  EXPECT_THROW(TDataSetTableModel(source_, {"Nr"}), std::invalid_argument);
  TDataSource empty;
  EXPECT_THROW(TDataSetTableModel(empty, {"Nr"}), std::invalid_argument);
}

}  // namespace
}  // namespace vedrix::qt
