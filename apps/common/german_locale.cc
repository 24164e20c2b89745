/*
 * Applies German number and date notation to a finished window in one pass over its widgets. Each
 * one gets the locale, and date or time editors also get a display format chosen from the sections
 * they show. Widgets added later are not reached.
 */
#include "apps/common/german_locale.h"

#include <QAbstractSpinBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QTimeEdit>
#include <QWidget>

namespace vedrix::qt {

QLocale GermanLocale() { return QLocale(QLocale::German, QLocale::Germany); }

namespace {

void SetFormat(QDateTimeEdit* edit, const QString& format) {
  // Setting a format, even the same, narrows a time editor's range to one
  // day.
  if (edit->displayFormat() != format) edit->setDisplayFormat(format);
}

void Format(QDateTimeEdit* edit) {
  const QDateTimeEdit::Sections sections = edit->displayedSections();
  const bool has_date = (sections & QDateTimeEdit::DateSections_Mask) != 0;
  const bool has_time = (sections & QDateTimeEdit::TimeSections_Mask) != 0;
  if (has_date && has_time) SetFormat(edit, kGermanDateFormat + QStringLiteral(" ") + kGermanTimeFormat);
  else if (has_date) SetFormat(edit, kGermanDateFormat);
  else if (has_time) SetFormat(edit, kGermanTimeFormat);
}

}  // namespace

void UseGermanFormats(QWidget* root) {
  if (root == nullptr) return;
  const QLocale german = GermanLocale();
  root->setLocale(german);
  QList<QWidget*> widgets = root->findChildren<QWidget*>();
  widgets.prepend(root);
  for (QWidget* widget : widgets) {
    // A locale set on the root passes down only to widgets without one of their own, so each is
    // set explicitly. findChildren leaves out the root, hence the prepend.
    widget->setLocale(german);
    if (auto* edit = qobject_cast<QDateTimeEdit*>(widget)) Format(edit);
  }
}

}  // namespace vedrix::qt
