// Helpers shared by every prompt: the common buttons' results, captions and
// order, and the conversion of file filters.
#include "apps/common/prompt.h"

namespace vedrix::qt {

int CommonButtonResult(TCommonButton button) {
  switch (button) {
    case cbOK: return mrOk;
    case cbYes: return mrYes;
    case cbNo: return mrNo;
    case cbCancel: return mrCancel;
    case cbRetry: return mrRetry;
    case cbClose: return mrClose;
  }
  return mrNone;
}

// The programs speak German: the common buttons carry German captions.
QString CommonButtonCaption(TCommonButton button) {
  switch (button) {
    case cbOK: return QStringLiteral("OK");
    case cbYes: return QStringLiteral("Ja");
    case cbNo: return QStringLiteral("Nein");
    case cbCancel: return QStringLiteral("Abbrechen");
    case cbRetry: return QStringLiteral("Wiederholen");
    case cbClose: return QString::fromUtf8("Schließen");
  }
  return {};
}

std::vector<TCommonButton> CommonButtonsInOrder(TCommonButtons buttons) {
  std::vector<TCommonButton> result;
  for (TCommonButton b : {cbOK, cbYes, cbNo, cbRetry, cbCancel, cbClose}) {
    if ((buttons & b) != 0) result.push_back(b);
  }
  return result;
}

QStringList FileFilterList(const QString& filter) {
  QStringList result;
  const QStringList parts = filter.split(QLatin1Char('|'));
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString description = parts[i].trimmed();
    QString patterns = parts[i + 1].trimmed();
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    if (description.contains(QLatin1Char('(')) && description.endsWith(QLatin1Char(')'))) {
      // "Text (*.txt)" already names its patterns: Qt reads them from the text.
      QString inner = description.mid(description.lastIndexOf(QLatin1Char('(')));
      if (inner == QLatin1Char('(') + patterns + QLatin1Char(')')) {
        result << description;
        continue;
      }
    }
    result << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
  }
  return result;
}

}  // namespace vedrix::qt
