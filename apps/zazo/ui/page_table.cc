// Where the pages and dialogs of the main window are made: each page of its
// own file in MakePage, the password dialog in ShowPasswordChange.
#include "apps/zazo/ui/page_table.h"

#include <array>

#include "apps/zazo/ui/employees_page.h"
#include "apps/zazo/ui/grid_export.h"
#include "apps/zazo/ui/models_page.h"
#include "apps/zazo/ui/options_page.h"
#include "apps/zazo/ui/password_dialog.h"
#include "apps/zazo/ui/print_page.h"
#include "apps/zazo/ui/time_page.h"
#include "apps/zazo/ui/year_controls.h"
#include "apps/zazo/ui/year_page.h"

namespace zazo::ui {

// The captions stand in the order of TPageIndex, so index 4, tabMA, gives "Mitarbeiter". An index
// outside the range, such as -1 or 7, gives an empty text.
QString PageCaption(int index) {
  static const std::array<const char*, kPageCount> kCaptions = {"Anmelden",    "Zeiten",  "Jahresplan", "Drucken",
                                                                "Mitarbeiter", "Modelle", "Optionen"};
  if (index < 0 || index >= kPageCount) return {};
  return QString::fromUtf8(kCaptions[static_cast<std::size_t>(index)]);
}

// The pages are made without a parent, so the caller must take ownership. An index without a case
// of its own, tabLogin included, gets a plain TZazoPage.
TZazoPage* MakePage(int index, TUiContext& context) {
  switch (index) {
    // The helper takes the new page by reference and returns the pointer handed on here;
    // tabOptions works the same way.
    case tabZeiten: return AttachGridExport(context, *new TTimePage(context));
    case tabYear: return new TYearPage(context);
    case tabPrint: return new TPrintPage(context);
    case tabMA: return new TEmployeesPage(context);
    case tabModelle: return new TModelsPage(context);
    case tabOptions: return MountYearControls(context, *new TOptionsPage(context));
    default: return new TZazoPage(context);
  }
}

void ShowPasswordChange(TUiContext& context, QWidget* parent) { ChangePassword(context, parent); }

}  // namespace zazo::ui
