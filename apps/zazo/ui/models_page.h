// TModelsPage ("Modelle", administrators only): the working-time models in
// an overview grid, the shown model's name, credit factors and working days,
// a tab per weekday with begin and end (time pickers) and the two pauses,
// the commands Neu and Löschen and the navigator. The model table's rules
// (defaults, checks and sums before storing, the guard against deleting a
// model in use) run in the data layer.
#pragma once

#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <array>
#include <memory>

#include "apps/common/dataset_grid.h"
#include "apps/common/navigator.h"
#include "apps/common/time_picker.h"
#include "apps/zazo/data/grid_view.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TModelsPage : public TZazoPage {
 public:
  // The editors of one weekday's tab.
  struct TDayEditors {
    vedrix::qt::TTimePicker* Begin = nullptr;
    vedrix::qt::TTimePicker* End = nullptr;
    QSpinBox* Pause1 = nullptr;
    QSpinBox* Pause2 = nullptr;
    QLineEdit* Sum = nullptr;  // read only
  };

  explicit TModelsPage(TUiContext& context, QWidget* parent = nullptr);
  ~TModelsPage() override;

  void PageEnter() override;
  bool PageLeave() override;
  void Reset() override;

  void NewModel();
  void DeleteModel();

  vedrix::qt::TDBGrid* Grid() const { return grid_; }
  vedrix::qt::TDBNavigator* Navigator() const { return navigator_; }
  QToolButton* NewButton() const { return new_; }
  QToolButton* DeleteButton() const { return delete_; }
  QLineEdit* NameEdit() const { return name_; }
  QSpinBox* WorkingDays() const { return working_days_; }
  QLineEdit* WeekSum() const { return week_sum_; }
  QDoubleSpinBox* Factor(int index) const { return factors_.at(static_cast<std::size_t>(index)); }
  QTabWidget* DayTabs() const { return tabs_; }
  const TDayEditors& Day(int index) const { return days_.at(static_cast<std::size_t>(index)); }

 private:
  void BuildGrid();
  void DropGrid();
  void Report(const std::exception& error);

  vedrix::TDataSource source_;
  std::unique_ptr<TGridView> view_;
  std::unique_ptr<vedrix::qt::TDataSetTableModel> grid_model_;
  vedrix::qt::TDBGrid* grid_;
  vedrix::qt::TDBNavigator* navigator_;
  QToolButton* new_;
  QToolButton* delete_;
  QLineEdit* name_;
  QSpinBox* working_days_;
  QLineEdit* week_sum_;
  std::array<QDoubleSpinBox*, 5> factors_{};
  QTabWidget* tabs_;
  std::array<TDayEditors, 7> days_{};
};

}  // namespace zazo::ui
