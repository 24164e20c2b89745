// The render entry of the print windows builds each on a data root with the
// sample reports and hands it, shown, to the sink without asking anything.
#include <QPixmap>

#include "apps/zazo/reports/sample_reports.h"
#include "apps/zazo/ui/print_renders.h"
#include "pages_fixture.h"

namespace zazo::testing {
namespace {

class PrintRendersTest : public ZazoPagesTest {};

TEST_F(PrintRendersTest, PrintPageMailDialogAndDesignerReachTheSinkShown) {
  StartYear({.Employees = 3});
  ASSERT_TRUE(reports::InstallSampleReports(QString::fromStdString(root_ + "Reports")));
  std::vector<QString> names;
  ui::RenderPrintWindows(Context(), [&names](QWidget& widget, const QString& name) {
    EXPECT_TRUE(widget.isVisible()) << name.toStdString();
    EXPECT_FALSE(widget.grab().isNull()) << name.toStdString();
    names.push_back(name);
  });
  EXPECT_EQ(names, (std::vector<QString>{"zazo_print_page", "zazo_mail_dialog", "zazo_report_designer"}));
  EXPECT_TRUE(prompt_.Asked().empty());
}

}  // namespace
}  // namespace zazo::testing
