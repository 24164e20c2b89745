#include "apps/zazo/ui/zazo_application.h"

#include "apps/zazo/ui/page_tools.h"
#include "platform/exceptions.h"

namespace zazo::ui {

bool TZazoApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const vedrix::EAbort&) {
    // Refused and explained already.
  } catch (const std::exception& error) {
    if (prompt_ == nullptr) {
      qWarning("%s", error.what());
    } else {
      // The message is a dialog of its own: its failure, too, must not end
      // the program.
      try {
        ShowError(*prompt_, error);
      } catch (const std::exception& shown) {
        qWarning("%s (%s)", error.what(), shown.what());
      }
    }
  }
  return false;
}

}  // namespace zazo::ui
