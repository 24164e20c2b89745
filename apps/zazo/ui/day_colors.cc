/*
 * Maps a kind of day to its settings colour and unpacks that number for Qt, and gives the German
 * month names.
 */
#include "apps/zazo/ui/day_colors.h"

namespace zazo::ui {

QColor ToQColor(TColor color, const QColor& fallback) {
  // A set top byte means the number holds no plain RGB value. Otherwise red is the lowest byte:
  // 0x000080FF becomes red 255, green 128, blue 0.
  if ((color & 0xFF000000u) != 0) return fallback;
  return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF),
                static_cast<int>((color >> 16) & 0xFF));
}

QColor DayKindColor(const TApp& app, TDayKind kind, const QColor& normal) {
  switch (kind) {
    case TDayKind::Normal:
      return normal;
    case TDayKind::Weekend:
      return ToQColor(app.ColorWE, normal);
    case TDayKind::Feiertag:
      return ToQColor(app.ColorFeiertag, normal);
    case TDayKind::Tarifurlaub:
      return ToQColor(app.ColorUrlaub, normal);
    case TDayKind::Sonderurlaub:
      return ToQColor(app.ColorSonderurlaub, normal);
    case TDayKind::Krank:
      return ToQColor(app.ColorKrank, normal);
    case TDayKind::Sondertag:
      return ToQColor(app.ColorSondertag, normal);
  }
  return normal;
}

QString MonthName(int month) {
  static const char* const kNames[] = {"Januar", "Februar", "März",      "April",   "Mai",      "Juni",
                                       "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  // Month 1 reads index 0 and month 12 index 11; a number outside that range gives an empty
  // string.
  return month >= 1 && month <= 12 ? QString::fromUtf8(kNames[month - 1]) : QString();
}

}  // namespace zazo::ui
