// The colours of the kinds of day, from the settings record: the legend,
// the year plan and its print paint with them.
#pragma once

#include <QColor>
#include <QString>
#include <array>

#include "apps/zazo/data/settings.h"
#include "apps/zazo/data/year_plan.h"

namespace zazo::ui {

// A colour of the settings record ($00BBGGRR); `fallback` for the default
// colour and the system colours.
QColor ToQColor(TColor color, const QColor& fallback);

// The colour of a kind of day; `normal` for an ordinary day.
QColor DayKindColor(const TApp& app, TDayKind kind, const QColor& normal);

// The legend: the six kinds with their captions, in the order shown.
struct TLegendEntry {
  TDayKind Kind;
  const char* Caption;
};
inline constexpr std::array<TLegendEntry, 6> kLegend = {{{TDayKind::Weekend, "Wochenende"},
                                                         {TDayKind::Tarifurlaub, "Tarifurlaub"},
                                                         {TDayKind::Krank, "Krank"},
                                                         {TDayKind::Feiertag, "Feiertag"},
                                                         {TDayKind::Sonderurlaub, "Sonderurlaub"},
                                                         {TDayKind::Sondertag, "Sondertag"}}};

// "Januar" .. "Dezember".
QString MonthName(int month);

}  // namespace zazo::ui
