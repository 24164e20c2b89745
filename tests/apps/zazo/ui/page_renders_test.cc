// The render entries build every page and dialog of theirs on a fixture and
// hand each, shown, to the sink.
#include <QPixmap>

#include "apps/zazo/ui/page_renders.h"
#include "pages_fixture.h"

namespace zazo::testing {
namespace {

// Calls both render entries with a sink that records names, then compares the list in order, so a
// missing, extra, repeated or reordered widget fails.
class PageRendersTest : public ZazoPagesTest {};

TEST_F(PageRendersTest, EveryPageAndDialogReachesTheSinkShown) {
  // Comes before Context(), which takes Dm() at its first call and keeps that context until
  // TearDown.
  StartYear({.Employees = 3});
  std::vector<QString> names;
  ui::RenderUiPages(Context(), [&names](QWidget& widget, const QString& name) {
    // Checked inside the sink, while the widget is at hand; only its name outlives the call.
    EXPECT_TRUE(widget.isVisible()) << name.toStdString();
    EXPECT_FALSE(widget.grab().isNull()) << name.toStdString();
    names.push_back(name);
  });
  EXPECT_EQ(names, (std::vector<QString>{"zazo_employees_page", "zazo_models_page", "zazo_options_page",
                                         "zazo_employee_header", "zazo_employee_switch", "zazo_pick_list_dialog",
                                         "zazo_password_dialog"}));
  EXPECT_TRUE(prompt_.Asked().empty());
}

TEST_F(PageRendersTest, TheStartupDialogsAreRenderedFromWhatStartupAsks) {
  std::vector<QString> names;
  // Takes the definitions, clock and folders directly, so neither StartYear nor Context() is
  // needed.
  ui::RenderStartupDialogs(defs_, clock_, home_, temp_.Path(), [&names](QWidget& widget, const QString& name) {
    EXPECT_TRUE(widget.isVisible());
    names.push_back(name);
    // Were this name never delivered, the title check would be skipped silently; the list
    // comparison below catches that.
    if (name == "zazo_startup_no_system_table") {
      EXPECT_EQ(widget.windowTitle(), "Steuerdatei nicht gefunden");
    }
  });
  EXPECT_EQ(names, (std::vector<QString>{"zazo_startup_no_system_table", "zazo_startup_find_system_table"}));
}

}  // namespace
}  // namespace zazo::testing
