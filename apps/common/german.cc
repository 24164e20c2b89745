/*
 * Switches a whole program to German at start, and single widgets or whole windows later on. A
 * window is handled by passing it and each widget below it to MakeGerman, which picks the display
 * format from the sections an editor already shows. An editor thus changes its notation but not
 * its kind: one with hh:mm:ss goes to hh:mm and gains no date.
 */
#include "apps/common/german.h"

#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QLibraryInfo>
#include <QTimeEdit>
#include <QTranslator>
#include <QWidget>

namespace vedrix::qt {

QLocale GermanLocale() { return QLocale(QLocale::German, QLocale::Germany); }

bool InstallGerman(QCoreApplication& app) {
  QLocale::setDefault(GermanLocale());
  auto* translator = new QTranslator(&app);
  if (!translator->load(GermanLocale(), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    // The translator is already a child of the application and would stay with it unused until the
    // end, so a failed load deletes it at once.
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

namespace {

void SetFormat(QDateTimeEdit* edit, const QString& format) {
  // Setting a format, even the same, moves a time editor's range to the day
  // of its current value: only a different one is set.
  if (edit->displayFormat() != format) edit->setDisplayFormat(format);
}

}  // namespace

void MakeGerman(QWidget* widget) {
  if (widget == nullptr) return;
  widget->setLocale(GermanLocale());
  auto* edit = qobject_cast<QDateTimeEdit*>(widget);
  if (edit == nullptr) return;
  const QDateTimeEdit::Sections sections = edit->displayedSections();
  const bool has_date = (sections & QDateTimeEdit::DateSections_Mask) != 0;
  const bool has_time = (sections & QDateTimeEdit::TimeSections_Mask) != 0;
  if (has_date && has_time) SetFormat(edit, kGermanDateFormat + QStringLiteral(" ") + kGermanTimeFormat);
  else if (has_date) SetFormat(edit, kGermanDateFormat);
  else if (has_time) SetFormat(edit, kGermanTimeFormat);
}

void UseGermanFormats(QWidget* root) {
  if (root == nullptr) return;
  MakeGerman(root);
  for (QWidget* widget : root->findChildren<QWidget*>()) MakeGerman(widget);
}

}  // namespace vedrix::qt
