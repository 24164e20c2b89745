// TWaitCursor: the application's pointer set to a waiting shape while the
// object lives, restored however the scope ends.
#pragma once

#include <QGuiApplication>

namespace vedrix::qt {

class TWaitCursor {
 public:
  explicit TWaitCursor(Qt::CursorShape shape = Qt::WaitCursor) { QGuiApplication::setOverrideCursor(shape); }
  ~TWaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  TWaitCursor(const TWaitCursor&) = delete;
  TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace vedrix::qt
