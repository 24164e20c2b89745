// The year plan page ("Jahresplan"): the shown employee's year as 12 months
// of days, each cell with its short weekday name and coloured by the kind
// of day, with the legend above. A click positions the day table on that
// day, a double-click toggles leave on it, an administrator's right-click
// opens the employee pop-up; "Drucken" prints the plan.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <array>
#include <functional>
#include <memory>

#include "apps/zazo/data/year_plan.h"
#include "apps/zazo/reports/report_printer.h"
#include "apps/zazo/ui/year_plan_print.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TYearPage : public TZazoPage {
 public:
  // Prints through `printer` (not owned); without one through the
  // platform's print dialog.
  explicit TYearPage(TUiContext& context, reports::IReportPrinter* printer = nullptr, QWidget* parent = nullptr);

  ~TYearPage() override;

  void PageEnter() override { FillTimeGrid(); }
  void Reset() override;

  // Fills the grid from the shown day table (the page's entry step).
  void FillTimeGrid();
  // Prints the plan; false when the user cancelled the print dialog.
  bool Print();

  // The administrators' employee pop-up, at a global position; the main
  // window connects the time page's one. Unset: no pop-up.
  std::function<void(const QPoint& global_position)> EmployeePopup;

  QTableWidget* Grid() const { return grid_; }
  QLabel* Legend(std::size_t index) const { return legend_[index]; }
  QPushButton* PrintButton() const { return print_button_; }
  const TYearPlan& Plan() const { return plan_; }
  // The texts above and below the printed plan.
  TYearPlanPrintTexts PrintTexts() const;

 private:
  class TDayTableLink;
  // Another day table is shown (the employee switch) or none: the plan of
  // the former one goes at once, and a shown page fills the new one.
  void DayTableChanged();
  void CellClicked(int row, int column);
  void CellDoubleClicked(int row, int column);
  void ShowPopup(const QPoint& position);
  void PaintCell(int month, int day);
  std::int32_t TagIdAt(int row, int column) const;

  reports::TNoPrinter no_printer_;
  reports::IReportPrinter* printer_;
  std::array<QLabel*, 6> legend_{};
  QTableWidget* grid_ = nullptr;
  QPushButton* print_button_ = nullptr;
  TYearPlan plan_;
  std::unique_ptr<TDayTableLink> link_;
  bool refill_pending_ = false;
};

}  // namespace zazo::ui
