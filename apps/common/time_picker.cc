#include "apps/common/time_picker.h"

#include <QKeyEvent>

#include "apps/common/german_locale.h"

namespace vedrix::qt {

namespace {

// The day the picker's times lie on; its empty value is midnight of the day
// before.
const QDate kValueDay(2000, 1, 1);

}  // namespace

TTimePicker::TTimePicker(QWidget* parent) : QDateTimeEdit(parent) {
  setLocale(GermanLocale());
  setDateTimeRange(QDateTime(kValueDay.addDays(-1), QTime(0, 0)), QDateTime(kValueDay, QTime(23, 59, 59)));
  setDisplayFormat(kGermanTimeFormat);
  setSpecialValueText(QStringLiteral(" "));
  setCurrentSection(QDateTimeEdit::HourSection);
  setDateTime(minimumDateTime());
}

void TTimePicker::Clear() {
  setDateTime(minimumDateTime());
  emit editingFinished();
}

void TTimePicker::SetTime(const QTime& time) { setDateTime(QDateTime(kValueDay, time)); }

void TTimePicker::focusInEvent(QFocusEvent* event) {
  if (IsEmpty() && !isReadOnly()) SetTime(QTime(12, 0));
  QDateTimeEdit::focusInEvent(event);
}

void TTimePicker::keyPressEvent(QKeyEvent* event) {
  if (event->text() == QStringLiteral(",")) {
    QKeyEvent colon(QEvent::KeyPress, Qt::Key_Colon, event->modifiers(), QStringLiteral(":"));
    QDateTimeEdit::keyPressEvent(&colon);
    return;
  }
  if (event->text().compare(QStringLiteral("x"), Qt::CaseInsensitive) == 0) {
    event->accept();
    if (!isReadOnly()) Clear();
    return;
  }
  QDateTimeEdit::keyPressEvent(event);
}

}  // namespace vedrix::qt
