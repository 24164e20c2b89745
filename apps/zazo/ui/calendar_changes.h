// The calendar-change grid of the options page: date, day type, name,
// category and credit factor per row, edited with a date picker held to the
// open year, two lists, free text and a spin edit; the day type and the
// category exclude each other, a double-click empties a cell, and a row
// edited without date asks for one. "Änderungen eintragen" writes the dated
// rows into the year's calendar and every employee's day table.
#pragma once

#include <QDate>
#include <QPushButton>
#include <QTableWidget>
#include <vector>

#include "apps/zazo/data/calendar_changes.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TCalendarChangeGrid : public QWidget {
 public:
  static constexpr int kRows = 20;

  explicit TCalendarChangeGrid(TUiContext& context, QWidget* parent = nullptr);

  // The grid's rows as the command reads them (UTF-8 texts).
  std::vector<TCalendarChange> Rows() const;
  // "Änderungen eintragen".
  TCalendarChangeReport ApplyChanges();

  QTableWidget* Grid() const { return grid_; }
  QPushButton* ApplyButton() const { return apply_; }

  // ---- the editors' rules (the delegate and the tests use them) ------------------
  // Whether cell (row, column) may be edited now.
  bool CellEditable(int row, int column) const;
  // Stores a date picked for `row`: a date outside the open year is moved to
  // the nearer bound with a warning.
  void StoreDate(int row, const QDate& date);
  // The year the picker is held to.
  int Year() const;
  // The date the picker opens on for an empty cell: 30 June of the year.
  QDate PickerStart() const { return QDate(Year(), 6, 30); }
  // Shows a warning (UTF-8 or text).
  void Warn(const char* utf8);
  void Warn(const QString& text);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CellChanged(int row, int column);
  // Every column is as wide as its header in the bold font of the current
  // column's header and as its editor needs.
  void SizeColumns();

  TUiContext& context_;
  QTableWidget* grid_ = nullptr;
  QPushButton* apply_ = nullptr;
  bool storing_ = false;  // a change made by the grid itself
};

}  // namespace zazo::ui
