#include "apps/common/time_picker.h"

#include <QKeyEvent>

#include "apps/common/german.h"

namespace vedrix::qt {

TTimePicker::TTimePicker(QWidget* parent) : QDateTimeEdit(parent) {
  setLocale(GermanLocale());
  setDisplayFormat(kGermanTimeFormat);
  setSpecialValueText(QStringLiteral(" "));
  setCurrentSection(QDateTimeEdit::HourSection);
  setDateTime(minimumDateTime());
}

void TTimePicker::Clear() {
  setDateTime(minimumDateTime());
  emit editingFinished();
}

void TTimePicker::SetTime(const QTime& time) {
  // As the field link shows a time: one millisecond into its second.
  setTime(QTime(time.hour(), time.minute(), time.second(), 1));
}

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
