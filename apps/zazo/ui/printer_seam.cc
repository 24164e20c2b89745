/*
 * Sets up a QPrinter either through the modal print dialog, where anything but Accepted counts as
 * cancelled, or by directing it to a PDF file unasked.
 */
#include "apps/zazo/ui/printer_seam.h"

#include <QPrintDialog>

namespace zazo::ui {

bool TDialogPrinterSeam::ChoosePrinter(QPrinter& printer) {
  QPrintDialog dialog(&printer);
  return dialog.exec() == QDialog::Accepted;
}

bool TPdfPrinterSeam::ChoosePrinter(QPrinter& printer) {
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(path_);
  job_name_ = printer.docName();
  ++jobs_;
  return true;
}

}  // namespace zazo::ui
