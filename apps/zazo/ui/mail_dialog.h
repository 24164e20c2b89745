// "Drucken PDF + Email": the dialog that asks for recipient, sender, mail
// server and credentials (kept in the mail INI file beside zazo.ini), then
// sends the PDF on a worker thread while a progress bar runs and the window
// stays responsive.
#pragma once

#include <QDialog>

#include "apps/zazo/reports/mail_sender.h"

class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QLabel;

namespace zazo::ui {

class TMailDialog : public QDialog {
  Q_OBJECT
 public:
  TMailDialog(reports::ISmtpSender& sender, const QString& ini_path, reports::TMailMessage message,
              QWidget* parent = nullptr);
  // The settings as entered.
  reports::TMailSettings Settings() const;
  // Empty after a successful sending, else the German error text.
  const QString& Error() const { return error_; }
  bool Sent() const { return sent_; }

 private:
  void Send();
  void Done(const QString& error);

  reports::TMailWorker worker_;
  QString ini_path_;
  reports::TMailMessage message_;
  QLineEdit* recipient_;
  QLineEdit* sender_;
  QLineEdit* server_;
  QSpinBox* port_;
  QLineEdit* user_;
  QLineEdit* password_;
  QProgressBar* progress_;
  QLabel* state_;
  QPushButton* send_;
  QPushButton* cancel_;
  QString error_;
  bool sent_ = false;
};

}  // namespace zazo::ui
