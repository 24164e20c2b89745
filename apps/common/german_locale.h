// German formats for the programs' editors, whatever the host's locale: the
// German locale ("," as decimal separator, German month and day names) and
// the display formats dd.MM.yyyy for dates and hh:mm for times.
#pragma once

#include <QLocale>
#include <QString>

class QWidget;

namespace vedrix::qt {

inline const QString kGermanDateFormat = QStringLiteral("dd.MM.yyyy");
inline const QString kGermanTimeFormat = QStringLiteral("hh:mm");

QLocale GermanLocale();

// Gives `root` and every widget below it the German locale, every date
// editor the format dd.MM.yyyy, every time editor hh:mm and every date-time
// editor both (editors that show a time only, such as TTimePicker, keep
// their format). Call it once a window's widgets exist.
void UseGermanFormats(QWidget* root);

}  // namespace vedrix::qt
