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
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

void MakeGerman(QWidget* widget) {
  if (widget == nullptr) return;
  widget->setLocale(GermanLocale());
  if (qobject_cast<QTimeEdit*>(widget) != nullptr) {
    static_cast<QDateTimeEdit*>(widget)->setDisplayFormat(QStringLiteral("hh:mm"));
  } else if (qobject_cast<QDateEdit*>(widget) != nullptr) {
    static_cast<QDateTimeEdit*>(widget)->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
  } else if (auto* edit = qobject_cast<QDateTimeEdit*>(widget)) {
    edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy hh:mm"));
  }
}

}  // namespace vedrix::qt
