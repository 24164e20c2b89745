/*
 * Text goes through UTF-16 in both directions, and a date-time number is split into whole days and
 * a day fraction. Both halves truncate toward zero, and DateTimeFromQt joins them by the same sign
 * rule.
 */
#include "apps/common/qt_text.h"

#include <cmath>

#include "platform/cp1252.h"

namespace vedrix::qt {

namespace {
const QDate kDateTimeZero(1899, 12, 30);
}

QString Utf8(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QString FromAnsi(std::string_view text) { return QString::fromStdU16String(Cp1252ToUtf16(text)); }

std::string ToAnsi(const QString& text) { return Utf16ToCp1252(text.toStdU16String()); }

// The whole days count from 30 December 1899; the fraction's sign does not
// follow the day's (-1.25 is 29 December 1899, 06:00).
QDate DateFromDateTime(double value) { return kDateTimeZero.addDays(static_cast<qint64>(std::trunc(value))); }

QTime TimeFromDateTime(double value) {
  double fraction = std::fabs(value - std::trunc(value));
  auto msecs = static_cast<int>(std::llround(fraction * 86400000.0));
  // Rounding can reach a full day: 0.999999999 gives 86400000, one past the last millisecond of a
  // day.
  if (msecs >= 86400000) msecs = 86400000 - 1;
  return QTime::fromMSecsSinceStartOfDay(msecs);
}

double DateTimeFromQt(const QDate& date, const QTime& time) {
  double days = date.isValid() ? static_cast<double>(kDateTimeZero.daysTo(date)) : 0.0;
  double fraction = time.isValid() ? time.msecsSinceStartOfDay() / 86400000.0 : 0.0;
  // Before day zero the fraction counts away from it: day -1 at 06:00 is -1 - 0.25 = -1.25.
  return days >= 0 ? days + fraction : days - fraction;
}

}  // namespace vedrix::qt
