/*
 * Draws the print page, the mail dialog and, when a report is selected, the report designer,
 * passing each window to the sink while it is shown. One pair of do-nothing seams serves the whole
 * run. PageEnter comes before the first picture, and PageLeave follows once the designer has been
 * closed.
 */
#include "apps/zazo/ui/print_renders.h"

#include <QTemporaryDir>

#include "apps/zazo/ui/mail_dialog.h"
#include "apps/zazo/ui/print_page.h"

namespace zazo::ui {

namespace {

// Renders never send or print.
class TNoPrinter : public reports::IReportPrinter {
 public:
  bool Print(const reports::TPreparedReport&, const QString&, bool) override { return false; }
  void Preview(const reports::TPreparedReport&, const QString&) override {}
  bool ChoosePrinter(QPrinter&) override { return false; }
};

class TNoSmtp : public reports::ISmtpSender {
 public:
  void Send(const reports::TMailSettings&, const reports::TMailMessage&, const reports::TMailProgress&) override {}
};

}  // namespace

void RenderPrintWindows(TUiContext& context, const TRenderSink& sink) {
  // Declared before the page, which keeps raw pointers to both: locals are destroyed in reverse
  // order, so the seams outlive it.
  TNoPrinter printer;
  TNoSmtp smtp;
  TPrintPage page(context, nullptr, &printer, &smtp);
  page.resize(900, 640);
  page.ShowAdmin(context.dm.Defs().User.UserIsAdmin);
  page.show();
  page.PageEnter();
  sink(page, QStringLiteral("zazo_print_page"));
  {
    // The settings of a scratch file, so that the render shows empty fields.
    QTemporaryDir scratch;
    TMailDialog dialog(smtp, scratch.filePath(QString::fromLatin1(reports::kMailIniName)),
                       {reports::ReportSubject(QStringLiteral("Monatsbericht")), {}, {}});
    dialog.show();
    sink(dialog, QStringLiteral("zazo_mail_dialog"));
  }
  if (!page.SelectedReport().isEmpty()) {
    page.OpenDesigner();
    // The page holds the designer in a QPointer, which is null if no window was opened or it is
    // already destroyed.
    if (page.Designer() != nullptr) {
      page.Designer()->resize(1200, 800);
      sink(*page.Designer(), QStringLiteral("zazo_report_designer"));
      page.Designer()->close();
    }
  }
  page.PageLeave();
}

}  // namespace zazo::ui
