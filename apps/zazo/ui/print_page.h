// The print page ("Drucken"): the report list of the data root's Reports
// folder, the period (free, a month, the whole year), the employees (the
// shown one or all), the comment, and the task items that print, preview,
// write a PDF or mail it. A right-click with Ctrl and Alt on the settings
// label reveals the designer button. What the page decides without widgets
// lives in apps/zazo/reports/print_source.h.
#pragma once

#include <QDate>
#include <QPointer>
#include <memory>

#include "apps/common/dataset_grid.h"
#include "apps/zazo/data/grid_view.h"
#include "apps/zazo/reports/mail_sender.h"
#include "apps/zazo/reports/print_source.h"
#include "apps/zazo/reports/report_designer.h"
#include "apps/zazo/reports/report_printer.h"
#include "apps/zazo/ui/zazo_page.h"

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace zazo::ui {

class TPrintPage : public TZazoPage {
  Q_OBJECT
 public:
  // Without a printer or an SMTP seam the page uses the real ones.
  TPrintPage(TUiContext& context, QWidget* parent = nullptr, reports::IReportPrinter* printer = nullptr,
             reports::ISmtpSender* smtp = nullptr);
  ~TPrintPage() override;

  void PageEnter() override;
  bool PageLeave() override;
  void Reset() override;
  void LoggedIn() override;
  // The administrator's controls: the employee choice and the employee list.
  void ShowAdmin(bool visible) override;

  // The task items.
  void PrintReport(bool with_dialog);
  void PreviewReport();
  // Writes the PDF; false when cancelled or failed.
  bool PrintPdf();
  void PrintPdfMail();
  // "Einzelner Mitarbeiter" / "Alle Mitarbeiter".
  void ChooseSingle();
  void ChooseAll();
  void OpenDesigner();

  QString SelectedReport() const;
  QDate From() const;
  QDate To() const;
  const QString& LastPdfFolder() const { return last_pdf_folder_; }
  reports::TReportDesigner* Designer() const { return designer_; }
  // The template a single click loaded.
  const reports::TReportTemplate* ClickedTemplate() const { return clicked_.get(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ListReports();
  void FillEmployeeGrid();
  void DropEmployeeGrid();
  void PeriodChanged();
  void DateChanged(QDateEdit* picker);
  // LoadReport with the hourglass; failures are shown. False on failure.
  bool Load();
  reports::TPreparedReport Prepare(const reports::TReportTemplate& report);
  // The shown employee's Name, or "Alle MA"/"Alle Mitarbeiter".
  QString Who(bool for_title) const;
  bool AllEmployees() const;
  int Year() const;
  void ShowError(const std::exception& error);
  // Writes the PDF to `path` with its document information (title, author,
  // subject) and a progress dialog; false with a message.
  bool WritePdfTo(const QString& path);

  reports::TNoPrinter no_printer_;
  reports::TNoSmtp no_smtp_;
  reports::IReportPrinter* printer_;
  reports::ISmtpSender* smtp_;
  reports::TLoadedReport loaded_;
  std::unique_ptr<reports::TReportTemplate> clicked_;
  QString last_pdf_folder_;
  QPointer<reports::TReportDesigner> designer_;
  bool checking_date_ = false;

  QLabel* settings_label_;
  QListWidget* reports_;
  QRadioButton* free_;
  QRadioButton* month_;
  QRadioButton* year_;
  QComboBox* months_;
  QDateEdit* from_;
  QDateEdit* to_;
  QLabel* employees_label_;
  vedrix::TDataSource ds_ma_;  // the employee list
  std::unique_ptr<TGridView> ma_view_;
  std::unique_ptr<vedrix::qt::TDataSetTableModel> ma_model_;
  vedrix::qt::TDBGrid* employees_grid_;
  QRadioButton* single_;
  QRadioButton* all_;
  QLineEdit* comment_;
  QPushButton* designer_button_;
};

}  // namespace zazo::ui
