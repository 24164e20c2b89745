// TEmployeesPage ("Mitarbeiter", administrators only): the employees in a
// grid with the quick finder above it, the shown employee's fields bound to
// the employee table, and the page's commands: Neu, Löschen, Passwort
// löschen, Bilddatei..., the pick lists of departments and workplaces, the
// working-time model chosen by name, the administrator check box. What a
// command stores runs through the employee table's handlers in the data
// layer (day table, the last administrator, picture and day table removal).
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <memory>

#include "apps/common/dataset_grid.h"
#include "apps/common/field_data_link.h"
#include "apps/common/navigator.h"
#include "apps/zazo/data/grid_view.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TEmployeesPage : public TZazoPage {
 public:
  explicit TEmployeesPage(TUiContext& context, QWidget* parent = nullptr);
  ~TEmployeesPage() override;

  void PageEnter() override;
  bool PageLeave() override;
  void Reset() override;

  // The commands, as their buttons run them.
  void NewEmployee();
  void DeleteEmployee();
  void ResetPassword();
  void ChoosePicture();
  void EditDepartments();
  void EditWorkplaces();
  // The quick finder: the employee table shows the employees whose name
  // contains `text` (any letter case); an empty text shows all.
  void FinderChange(const QString& text);

  vedrix::qt::TDBGrid* Grid() const { return grid_; }
  vedrix::qt::TDBNavigator* Navigator() const { return navigator_; }
  QLineEdit* Finder() const { return finder_; }
  QToolButton* NewButton() const { return new_; }
  QToolButton* DeleteButton() const { return delete_; }
  QToolButton* ResetPasswordButton() const { return reset_password_; }
  QPushButton* PictureButton() const { return picture_; }
  QToolButton* DepartmentsButton() const { return departments_button_; }
  QToolButton* WorkplacesButton() const { return workplaces_button_; }
  QComboBox* Salutation() const { return salutation_; }
  QLineEdit* NameEdit() const { return name_; }
  QLineEdit* FirstNameEdit() const { return first_name_; }
  QLineEdit* LoginNameEdit() const { return login_name_; }
  QDateEdit* EntryDate() const { return entry_date_; }
  QDoubleSpinBox* LeaveDays() const { return leave_days_; }
  QComboBox* Departments() const { return departments_; }
  QComboBox* Workplaces() const { return workplaces_; }
  QComboBox* Model() const { return model_; }
  QCheckBox* AdminBox() const { return admin_; }

 private:
  void BuildGrid();
  void DropGrid();
  void LoadPickLists();
  void LoadModels();
  void ShowModel();
  void ModelChosen(int index);
  bool Run(const std::function<void()>& command);

  vedrix::TDataSource source_;
  std::unique_ptr<TGridView> view_;
  std::unique_ptr<vedrix::qt::TDataSetTableModel> grid_model_;
  vedrix::qt::TFieldDataLink model_link_;
  vedrix::qt::TDBGrid* grid_;
  vedrix::qt::TDBNavigator* navigator_;
  QLineEdit* finder_;
  QToolButton* new_;
  QToolButton* delete_;
  QToolButton* reset_password_;
  QPushButton* picture_;
  QLineEdit* picture_name_;
  QToolButton* departments_button_;
  QToolButton* workplaces_button_;
  QComboBox* salutation_;
  QLineEdit* name_;
  QLineEdit* first_name_;
  QLineEdit* staff_number_;
  QLineEdit* login_name_;
  QDateEdit* entry_date_;
  QDateEdit* leave_date_;
  QDoubleSpinBox* leave_days_;
  QComboBox* departments_;
  QComboBox* workplaces_;
  QComboBox* model_;
  QCheckBox* admin_;
};

}  // namespace zazo::ui
