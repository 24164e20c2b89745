// "Service-Schnittstelle": the SQL service console. The statement page runs
// the memo's text through service::TConsole; a SELECT shows on the grid
// page, limited to the row count typed; the result goes into a table or a
// delimited text file; statements are kept in scrambled ".SVC" files. The
// reference window and the field chooser help to write and read them.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <memory>

#include "apps/common/dataset_grid.h"
#include "apps/common/navigator.h"
#include "apps/zazo/service/console.h"
#include "apps/zazo/ui/console_reference.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TfrmSQL : public QDialog {
 public:
  explicit TfrmSQL(TUiContext& context, QWidget* parent = nullptr);
  ~TfrmSQL() override;

  service::TConsole& Console() { return console_; }
  // The reference window while one is open.
  TfrmSQLReferenz* Reference() const { return reference_; }

  QTabWidget* PageControl;
  QWidget *tabSQL, *tabGrid, *tabScript;
  QLineEdit* txtRowCount;
  QLabel *Label1, *Label2, *Label17;
  vedrix::qt::TDBNavigator* Navigator;
  TStatementMemo *SQLMemo, *ScriptMemo;
  QPushButton *sbPrint, *btnOpenSQL, *btnSaveSQL, *btnRun, *btnSQLRef1, *btnVisibleFields, *btnSaveToTable,
      *btnExport, *btnOpenScript, *btnSaveScript, *btnRunScript, *btnSQLRef2, *btnSchliessen, *btnHilfe;
  vedrix::qt::TDBGrid* Grid;

  void btnRunClick();
  void btnSQLRef1Click();
  void btnVisibleFieldsClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void PageControlChange();
  void btnOpenSQLClick();
  void btnSaveSQLClick();
  void btnSaveToTableClick();
  void btnExportClick();
  void btnOpenScriptClick();
  void btnSaveScriptClick();
  void btnRunScriptClick();
  // The grid shows the open result; it reads the rows through the
  // console's query itself, so the statement runs once.
  void ShowResult();
  void HideResult();
  // A failure of a command, shown as the platform's error display does.
  void ShowError(const std::exception& error);

  TUiContext& context_;
  service::TConsole console_;
  vedrix::TDataSource dsQuery;
  std::unique_ptr<vedrix::qt::TDataSetTableModel> model_;
  QPointer<TfrmSQLReferenz> reference_;
};

}  // namespace zazo::ui
