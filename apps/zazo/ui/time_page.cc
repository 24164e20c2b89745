#include "apps/zazo/ui/time_page.h"

#include "apps/zazo/data/models.h"
#include "platform/exceptions.h"

namespace zazo::ui {

TTimePage::TTimePage(TUiContext& context, QWidget* parent) : TZazoPage(context, parent) {}

TTimePage::~TTimePage() = default;

void TTimePage::PageEnter() {
  Tdm& dm = Context().dm;
  if (dm.tblMA.Active() && !dm.tblMA.IsEmpty()) ModellzeitRead(dm);
}

bool TTimePage::PageLeave() {
  try {
    Context().dm.tblCurr.Browse(true);
  } catch (const vedrix::EAbort&) {
    return false;  // the day rule refused and said why
  }
  return true;
}

}  // namespace zazo::ui
