#include "apps/zazo/reports/report_printer.h"

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QPrinterInfo>

#include "apps/zazo/reports/print_source.h"
#include "apps/zazo/reports/report_output.h"

namespace zazo::reports {

bool TQtReportPrinter::Print(const TPreparedReport& report, const QString& job_name, bool with_dialog) {
  error_.clear();
  // Without the dialog the report goes to the default printer; a machine
  // without any printer would otherwise fail without a word.
  if (!with_dialog && QPrinterInfo::availablePrinterNames().isEmpty()) {
    error_ = SNoPrinter;
    return false;
  }
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(job_name);
  printer.setFullPage(true);
  if (with_dialog && !ChoosePrinter(printer)) return false;
  if (!printer.isValid()) {
    error_ = SNoPrinter;
    return false;
  }
  if (!PaintReport(report, printer)) {
    error_ = QStringLiteral("Der Drucker \"%1\" hat den Auftrag nicht angenommen.").arg(printer.printerName());
    return false;
  }
  return true;
}

bool TQtReportPrinter::ChoosePrinter(QPrinter& printer) {
  // The dialog proposes "<document name>.pdf" for printing to a file: a
  // name that a file can hold while it is open; the job keeps its name.
  const QString job = printer.docName();
  printer.setDocName(FileNameSafe(job));
  QPrintDialog dialog(&printer, parent_);
  dialog.setWindowTitle(QStringLiteral("Drucken"));
  const bool chosen = dialog.exec() == QDialog::Accepted;
  printer.setDocName(job);
  return chosen;
}

void TQtReportPrinter::Preview(const TPreparedReport& report, const QString& job_name) {
  QPrinter printer(QPrinter::HighResolution);
  printer.setDocName(job_name);
  printer.setFullPage(true);
  QPrintPreviewDialog dialog(&printer, parent_);
  dialog.setWindowTitle(QStringLiteral("Druckvorschau: ") + job_name);
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested,
                   [&report](QPrinter* target) { PaintReport(report, *target); });
  dialog.resize(900, 1000);
  dialog.exec();
}

}  // namespace zazo::reports
