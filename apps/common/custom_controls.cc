/*
 * Turns Qt's mouse, click and paint events into the callbacks and drawing of two small widgets.
 * For mouse enter and leave the base class's handler runs first, then the callback if one is set
 * and the button is enabled. The panel asks for a repaint when its gradient or colour changes and
 * picks gradient or plain fill at paint time.
 */
#include "apps/common/custom_controls.h"

#include <QEnterEvent>
#include <QMenu>
#include <QPainter>

namespace vedrix::qt {

TMySpeedButton::TMySpeedButton(QWidget* parent) : QToolButton(parent) {
  setAutoRaise(true);
  connect(this, &QToolButton::clicked, this, [this] { Clicked(); });
}

void TMySpeedButton::enterEvent(QEnterEvent* event) {
  QToolButton::enterEvent(event);
  if (isEnabled() && OnMouseEnter) OnMouseEnter(*this);
}

void TMySpeedButton::leaveEvent(QEvent* event) {
  QToolButton::leaveEvent(event);
  if (isEnabled() && OnMouseExit) OnMouseExit(*this);
}

QPoint TMySpeedButton::PopupPosition() const { return mapToGlobal(QPoint(0, height())); }

void TMySpeedButton::Clicked() {
  if (OnClick) OnClick(*this);
  // Read after OnClick, so a handler can still swap the menu; the QPointer is null once the menu
  // is deleted.
  if (popup_menu_ != nullptr) popup_menu_->popup(PopupPosition());
}

TGradPanel::TGradPanel(QWidget* parent) : QFrame(parent) {
  gradient_.OnChange = [this] { update(); };
}

void TGradPanel::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  update();
}

void TGradPanel::paintEvent(QPaintEvent* event) {
  QFrame::paintEvent(event);
  QPainter painter(this);
  if (gradient_.Active()) {
    DrawMultiGradient(painter, rect(), gradient_.GradHorizontal(), {gradient_.StartColor(), gradient_.EndColor()},
                      palette());
  } else {
    painter.fillRect(rect(), ResolveColor(color_, palette()));
  }
}

}  // namespace vedrix::qt
