// The programs' own controls: TMySpeedButton, a flat tool button with
// mouse-enter and mouse-leave events and an optional drop-down menu, and
// TGradPanel, a panel painted with a colour gradient.
#pragma once

#include <QFrame>
#include <QMenu>
#include <QPointer>
#include <QToolButton>
#include <functional>

#include "apps/common/gradient.h"


namespace vedrix::qt {

class TMySpeedButton : public QToolButton {
 public:
  explicit TMySpeedButton(QWidget* parent = nullptr);

  // Fired after the mouse entered or left the enabled button.
  std::function<void(TMySpeedButton& sender)> OnMouseEnter;
  std::function<void(TMySpeedButton& sender)> OnMouseExit;
  // Fired on a click, before the pop-up menu opens.
  std::function<void(TMySpeedButton& sender)> OnClick;
  // The menu a click opens below the button's bottom-left corner; none by
  // default. The button does not own it.
  void SetPopupMenu(QMenu* menu) { popup_menu_ = menu; }
  QMenu* PopupMenu() const { return popup_menu_; }
  // Where a click opens the menu: the button's bottom-left corner on screen.
  QPoint PopupPosition() const;

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void Clicked();

  QPointer<QMenu> popup_menu_;
};

// A panel whose client area is the gradient when Gradient().Active(), else
// the panel's colour. A change of the gradient repaints the panel.
class TGradPanel : public QFrame {
 public:
  explicit TGradPanel(QWidget* parent = nullptr);
  TGradient& Gradient() { return gradient_; }
  // The panel's colour when the gradient is off (default the button face).
  TColor Color() const { return color_; }
  void SetColor(TColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TGradient gradient_;
  TColor color_ = clBtnFace;
};

}  // namespace vedrix::qt
