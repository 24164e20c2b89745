// The printer seam: the one way a page prints. The program installs the
// real one (the platform's print dialog over a QPrinter); tests install one
// that sends the printer to a PDF file without asking, so that no test
// opens a dialog or reaches a real printer.
#pragma once

#include <QPrinter>

namespace zazo::ui {

class IPrinterSeam {
 public:
  virtual ~IPrinterSeam() = default;
  // Lets the user choose the printer and its settings for `printer` (job
  // name and orientation already set); false when he cancelled.
  virtual bool ChoosePrinter(QPrinter& printer) = 0;
};

// The platform's print dialog.
class TDialogPrinterSeam : public IPrinterSeam {
 public:
  bool ChoosePrinter(QPrinter& printer) override;
};

// Prints into the PDF file `path` without a dialog; remembers the job name
// it was given.
class TPdfPrinterSeam : public IPrinterSeam {
 public:
  explicit TPdfPrinterSeam(QString path) : path_(std::move(path)) {}
  bool ChoosePrinter(QPrinter& printer) override;
  const QString& JobName() const { return job_name_; }
  int Jobs() const { return jobs_; }

 private:
  QString path_;
  QString job_name_;
  int jobs_ = 0;
};

}  // namespace zazo::ui
