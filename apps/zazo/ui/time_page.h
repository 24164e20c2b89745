// The time page ("Zeiten"): the shown employee's day table as a grid (read
// through the data module's second view, so painting never moves the day
// table) and the current day's fields as data-aware controls, the day
// commands (TTimeCommands), the balance captions, the navigator and, for
// administrators, the employee list a right-click on the grid opens.
//
// The day's controls start an edit of the row when the user changes one;
// the data module's dsCurr keeps its automatic edit off for everything
// else that shows the row.
#pragma once

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "apps/common/dataset_grid.h"
#include "apps/common/field_link.h"
#include "apps/common/navigator.h"
#include "apps/zazo/ui/time_commands.h"
#include "apps/zazo/ui/zazo_page.h"

class QFrame;

namespace zazo::ui {

class TTimePage : public TZazoPage {
 public:
  explicit TTimePage(TUiContext& context, QWidget* parent = nullptr);
  ~TTimePage() override;

  // Entering: the export button shown when exports are allowed, the credit
  // factor and the day's target editable only by administrators, the
  // employee's model read.
  void PageEnter() override;
  // Leaving: a pending edit of the day is posted; false when the rule
  // refused it.
  bool PageLeave() override;
  void Reset() override;
  void LoggedIn() override;
  void ShowAdmin(bool visible) override;

  vedrix::qt::TDBGrid* Grid() const { return grid_; }
  vedrix::qt::TDBNavigator* Navigator() const { return navigator_; }
  // The command buttons by their captions ("Heute", "Woche vor", ...).
  QPushButton* Command(const QString& caption) const;
  QTimeEdit* tpBeginn() const { return begin_; }
  QTimeEdit* tpEnde() const { return end_; }
  QTimeEdit* tpAbwesendBeginn() const { return absent_begin_; }
  QTimeEdit* tpAbwesendEnde() const { return absent_end_; }
  QSpinBox* sePause1() const { return pause1_; }
  QSpinBox* sePause2() const { return pause2_; }
  QLineEdit* edBemerkung() const { return remark_; }
  QCheckBox* cbAbwesendArbeit() const { return absent_work_; }
  QDoubleSpinBox* seAnrechnung() const { return credit_; }
  QDoubleSpinBox* seTagesSoll() const { return target_; }
  QPushButton* btnExport() const { return export_; }
  // The balance captions and figures by name: "Woche", "Monat", "Jahr",
  // "Arbeitstage", and the values "SaldoWoche", "SaldoMonat", "SaldoJahr",
  // "Krank", "JahrGesamt", and the model's "Wochenregelarbeitszeit" and
  // "Arbeitszeitmodell".
  QLabel* BalanceLabel(const std::string& name) const { return balance_labels_.at(name); }
  // The administrators' employee list (null until first opened).
  QFrame* EmployeePopup() const { return popup_; }
  vedrix::qt::TDBGrid* EmployeeList() const { return popup_grid_; }
  // Opens the employee list at `global` (administrators only).
  void ShowEmployeePopup(const QPoint& global);

  TTimeCommands& Commands() { return commands_; }
  // Runs the grid export; the button is enabled only when it is set.
  std::function<void()> OnExport;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class TCurrLink;
  class TBalanceLink;
  void BuildWidgets();
  QWidget* BuildDayBox();
  QWidget* BuildCommandBox();
  QWidget* BuildBalanceBox();
  void Follow();            // the day table opened, closed or changed
  void DayChanged();        // another row or field: enable rule and captions
  void ShowBalances();      // the balance figures and the model of the shown employee
  // The credit factor and the day's target: editable by administrators only.
  void ApplyAdminRule();
  void Run(void (TTimeCommands::*command)());
  void ShowError(const std::exception& error);
  // The employee list lets go of the employee table once its pop-up is
  // closed.
  void DropEmployeeList();

  TTimeCommands commands_;
  vedrix::TDataSource ds_edit_;  // the day's controls: automatic edit on
  vedrix::TDataSource ds_ma_;    // the employee list
  std::unique_ptr<TCurrLink> link_;
  std::vector<std::unique_ptr<TBalanceLink>> balance_links_;
  std::unique_ptr<TGridView> view_;
  std::unique_ptr<vedrix::qt::TDataSetTableModel> model_;
  std::unique_ptr<TGridView> ma_view_;
  std::unique_ptr<vedrix::qt::TDataSetTableModel> ma_model_;
  vedrix::qt::TDBGrid* grid_ = nullptr;
  vedrix::qt::TDBNavigator* navigator_ = nullptr;
  std::vector<QPushButton*> commands_buttons_;
  std::vector<QWidget*> category_free_;  // enabled only while the day has no category
  QTimeEdit *begin_ = nullptr, *end_ = nullptr, *absent_begin_ = nullptr, *absent_end_ = nullptr;
  QSpinBox *pause1_ = nullptr, *pause2_ = nullptr;
  QLineEdit* remark_ = nullptr;
  QCheckBox* absent_work_ = nullptr;
  QDoubleSpinBox *credit_ = nullptr, *target_ = nullptr;
  vedrix::qt::TFieldLink *credit_link_ = nullptr, *target_link_ = nullptr;
  QPushButton* export_ = nullptr;
  std::map<std::string, QLabel*> balance_labels_;
  QFrame* popup_ = nullptr;
  vedrix::qt::TDBGrid* popup_grid_ = nullptr;
  bool refit_pending_ = false;  // the grid's text columns are fitted once the current changes are in
};

}  // namespace zazo::ui
