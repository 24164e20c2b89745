// "Datensicherung/Rücksicherung": the backup dialog's two pages, their
// start rules and the progress bar; the runs themselves are
// service::TBackup's.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <functional>

#include "apps/zazo/service/backup.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TfrmBackup : public QDialog {
 public:
  explicit TfrmBackup(TUiContext& context, QWidget* parent = nullptr);

  // After a restore wrote files: the options page shows them again.
  std::function<void()> OnRestored;

  QTabWidget* PageControl;
  QCheckBox *ckbDB, *ckbLklDB, *ckbReports;
  QLineEdit* Edit1;
  QPushButton *btnSelect, *btnStart;
  QCheckBox *ckbBackDB, *ckbBackListen, *ckbBackReports;
  QLineEdit* Edit2;
  QPushButton *btnBackSelect, *btnBackStart;
  QPushButton *btnClose, *btnHelp;
  QProgressBar* Bar;

 protected:
  void showEvent(QShowEvent* event) override;
  void done(int result) override;

 private:
  void UpdateBackupButton();
  void UpdateRestoreButton();
  void SelectFolder(QLineEdit* edit);
  void StartBackup();
  void StartRestore();
  // Wires the run's progress to the bar and the hourglass.
  void Attach(service::TBackup& run);

  TUiContext& context_;
};

}  // namespace zazo::ui
