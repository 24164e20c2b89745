// The pages of the main window by index, their captions, and where each page
// and each dialog the main window opens is made. Mounting a page of its own
// file is a one-line change in page_table.cc.
#pragma once

#include <QString>

#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

enum TPageIndex : int {
  tabLogin = 0,
  tabZeiten = 1,
  tabYear = 2,
  tabPrint = 3,
  tabMA = 4,
  tabModelle = 5,
  tabOptions = 6,
};
inline constexpr int kPageCount = 7;

// "Anmelden", "Zeiten", "Jahresplan", "Drucken", "Mitarbeiter", "Modelle",
// "Optionen".
QString PageCaption(int index);

// Makes page `index` (1..6; the login page belongs to the main window).
TZazoPage* MakePage(int index, TUiContext& context);

// Opens the password change for the employee table's current row.
void ShowPasswordChange(TUiContext& context, QWidget* parent);

}  // namespace zazo::ui
