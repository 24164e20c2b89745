// German whatever the host's locale: both programs install it at start, and
// the data-aware editors take it when they are bound. Dates read dd.MM.yyyy,
// times hh:mm, numbers use "," as decimal separator, and Qt's own buttons
// and dialogs speak German through Qt's German translations.
#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;
class QWidget;

namespace vedrix::qt {

// German as spoken in Germany.
QLocale GermanLocale();

// Makes German the default locale of every widget made afterwards and loads
// Qt's German translations ("qtbase_de") from Qt's translation folder into
// `app` (the translator belongs to `app`). Answers whether the translations
// were found; the locale is set either way.
bool InstallGerman(QCoreApplication& app);

inline const QString kGermanDateFormat = QStringLiteral("dd.MM.yyyy");
inline const QString kGermanTimeFormat = QStringLiteral("hh:mm");

// Gives `widget` the German locale and, for a date or time editor, the
// German display format of what it shows (dd.MM.yyyy, hh:mm or both; a
// time editor such as TTimePicker keeps showing the time alone).
void MakeGerman(QWidget* widget);
// MakeGerman for `root` and every widget below it; call it once a window's
// widgets exist.
void UseGermanFormats(QWidget* root);

}  // namespace vedrix::qt
