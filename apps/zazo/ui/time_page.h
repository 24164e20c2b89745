// The time page ("Zeiten"): the shown employee's day table as a grid and the
// current day's fields as data-aware controls, with the day commands.
#pragma once

#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TTimePage : public TZazoPage {
 public:
  explicit TTimePage(TUiContext& context, QWidget* parent = nullptr);
  ~TTimePage() override;

  void PageEnter() override;
  bool PageLeave() override;
};

}  // namespace zazo::ui
