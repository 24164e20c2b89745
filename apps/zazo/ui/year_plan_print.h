// The print of the year plan: landscape, the two title lines (name, first
// name; "Jahrgang" and the year) centred at the top in a 12-point header
// font, the grid of months and days with their colours fitted to the page
// width, the date at the bottom right. The same drawing goes to a printer or
// a PDF file.
#pragma once

#include <QPagedPaintDevice>
#include <QPrinter>
#include <QString>

#include "apps/zazo/data/settings.h"
#include "apps/zazo/data/year_plan.h"

namespace zazo::ui {

inline constexpr const char* kYearPlanJobName = "Morvane:Zazo Jahresplan";

struct TYearPlanPrintTexts {
  QString Title;  // "Name, Vorname"
  QString Year;   // "Jahrgang 2024"
  QString Date;   // "dd.mm.yyyy"
};

// Sets up `printer` for the year plan: job name, landscape, A4, margins.
void PrepareYearPlanPrinter(QPrinter& printer);
// Draws the plan on `device` (one page).
void PaintYearPlan(QPagedPaintDevice& device, const TYearPlan& plan, const TApp& app, const TYearPlanPrintTexts& texts);

}  // namespace zazo::ui
