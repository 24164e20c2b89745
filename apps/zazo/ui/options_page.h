// TOptionsPage ("Optionen", administrators only): the settings row db of
// the open year: the six grid colours, the minimum password length, the
// federal state, and the export and login options. Entering the page shows
// them (ShowAppOptions), leaving it stores them into the settings record and
// the row (SaveAppOptions), changed or not.
//
// The year controls and the page's commands (backup, data folder, remote
// maintenance, service console) are placed by their own parts of the
// program into YearBox() and CommandRow(), which this page leaves empty.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QSpinBox>
#include <array>

#include "apps/zazo/data/record_store.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

// A colour box: the named colours with German names and a swatch; a colour
// without a name is added as its own entry when selected.
class TColorBox : public QComboBox {
 public:
  explicit TColorBox(QWidget* parent = nullptr);
  void SetSelected(TColor color);
  TColor Selected() const;
  // Never narrower than its longest colour name with its swatch, so no
  // name is cut.
  QSize minimumSizeHint() const override { return sizeHint(); }
};

class TOptionsPage : public TZazoPage {
 public:
  explicit TOptionsPage(TUiContext& context, QWidget* parent = nullptr);

  void PageEnter() override { ShowAppOptions(); }
  bool PageLeave() override { return SaveAppOptions(); }

  void ShowAppOptions();
  // False when the row could not be stored (the failure was shown).
  bool SaveAppOptions();

  // In order: Wochenende, Krankentage, TarifUrlaub, Sonderurlaub, Feiertage,
  // Sondertag.
  TColorBox* ColorBox(int index) const { return colors_.at(static_cast<std::size_t>(index)); }
  QSpinBox* MinPassLength() const { return min_pass_length_; }
  QComboBox* State() const { return state_; }
  QCheckBox* ExportAllowed() const { return export_allowed_; }
  QCheckBox* LoginSkip() const { return login_skip_; }
  QCheckBox* LoginSimple() const { return login_simple_; }
  // The places the year controls and the commands are put into.
  QGroupBox* YearBox() const { return year_box_; }
  QWidget* CommandRow() const { return command_row_; }

 private:
  // The settings row as the page showed it; leaving stores the page only
  // while the row is still so.
  TShownRecord shown_;
  std::array<TColorBox*, 6> colors_{};
  QSpinBox* min_pass_length_;
  QComboBox* state_;
  QCheckBox* export_allowed_;
  QCheckBox* login_skip_;
  QCheckBox* login_simple_;
  QGroupBox* year_box_;
  QWidget* command_row_;
};

}  // namespace zazo::ui
