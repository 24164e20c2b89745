// The printer seam of the reports and of every page that prints: printing
// with and without the print dialog, the preview, and the print dialog alone
// for a page that paints its own pages (the year plan). The program installs
// TQtReportPrinter; tests install a recorder or send the printer to a PDF
// file, so no test opens a dialog or reaches a real printer.
#pragma once

#include <QString>

#include "apps/zazo/reports/report_engine.h"

class QPrinter;
class QWidget;

namespace zazo::reports {

inline const QString SNoPrinter = QStringLiteral(
    "Es ist kein Drucker eingerichtet. Richten Sie einen Drucker ein oder speichern Sie den Bericht mit "
    "\"Drucken PDF\".");

class IReportPrinter {
 public:
  virtual ~IReportPrinter() = default;
  // Prints on the default printer, or on the one the user picks in the print
  // dialog; false when the user cancelled the dialog or printing failed.
  virtual bool Print(const TPreparedReport& report, const QString& job_name, bool with_dialog) = 0;
  // Shows the preview (its own print button prints).
  virtual void Preview(const TPreparedReport& report, const QString& job_name) = 0;
  // Lets the user choose the printer and its settings for `printer` (job
  // name and orientation already set); false when he cancelled.
  virtual bool ChoosePrinter(QPrinter& printer) = 0;
  // Why the last Print failed, in German ("Es ist kein Drucker
  // eingerichtet."); empty when it did not say.
  virtual QString LastError() const { return {}; }
};

// Where no printer seam is installed: nothing is printed, and the user is
// told so.
class TNoPrinter : public IReportPrinter {
 public:
  bool Print(const TPreparedReport&, const QString&, bool) override { return false; }
  void Preview(const TPreparedReport&, const QString&) override {}
  bool ChoosePrinter(QPrinter&) override { return false; }
  QString LastError() const override { return SNoPrinter; }
};

class TQtReportPrinter : public IReportPrinter {
 public:
  explicit TQtReportPrinter(QWidget* parent = nullptr) : parent_(parent) {}
  bool Print(const TPreparedReport& report, const QString& job_name, bool with_dialog) override;
  void Preview(const TPreparedReport& report, const QString& job_name) override;
  bool ChoosePrinter(QPrinter& printer) override;
  QString LastError() const override { return error_; }

 private:
  QWidget* parent_;
  QString error_;
};

}  // namespace zazo::reports
