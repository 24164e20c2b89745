// TGridView: the second view of one of the data module's tables that a grid
// reads its rows through, so that painting never scrolls the table the
// program's handlers hang on. The view is a read-only table component on the
// same session, database, table and index; its fields outlive Close, so a
// grid's model can keep them while the view follows its table from one
// table name to the next (the shown day table changes with the employee).
// Made by Tdm::NewGridView.
#pragma once

#include "apps/zazo/data/mpv_table.h"

namespace zazo {

class TGridView {
 public:
  explicit TGridView(TMPVTable& table);
  TGridView(const TGridView&) = delete;
  TGridView& operator=(const TGridView&) = delete;

  TMPVTable& Table() const { return table_; }
  vedrix::TVEDRIXTable& View() { return view_; }
  // Brings the view in step with the table: closed while the table is
  // closed, else open on the table's name and index (reopened when either
  // changed). The first open makes the view's fields, with the display
  // labels of the table's fields.
  void Follow();

 private:
  TMPVTable& table_;
  vedrix::TVEDRIXTable view_;
};

}  // namespace zazo
