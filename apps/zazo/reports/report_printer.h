// The printer seam of the reports: printing with and without the print
// dialog and the preview. The program installs TQtReportPrinter; tests
// install a recorder, so no test reaches a real printer.
#pragma once

#include <QString>

#include "apps/zazo/reports/report_engine.h"

class QWidget;

namespace zazo::reports {

class IReportPrinter {
 public:
  virtual ~IReportPrinter() = default;
  // Prints on the default printer, or on the one the user picks in the print
  // dialog; false when the user cancelled the dialog or printing failed.
  virtual bool Print(const TPreparedReport& report, const QString& job_name, bool with_dialog) = 0;
  // Shows the preview (its own print button prints).
  virtual void Preview(const TPreparedReport& report, const QString& job_name) = 0;
};

class TQtReportPrinter : public IReportPrinter {
 public:
  explicit TQtReportPrinter(QWidget* parent = nullptr) : parent_(parent) {}
  bool Print(const TPreparedReport& report, const QString& job_name, bool with_dialog) override;
  void Preview(const TPreparedReport& report, const QString& job_name) override;

 private:
  QWidget* parent_;
};

}  // namespace zazo::reports
