// The frame of zazo's main window, which has none of the system's: its own
// title bar, the borderless shape and the date in its status line.
#pragma once

#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <functional>

#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

// The title bar: the product name (a click opens the maker's web page
// through the launcher), the logged-in user ("Benutzer:", "-" while nobody
// is logged in) and the buttons that minimise and close the window.
class TTitleBar : public QWidget {
 public:
  explicit TTitleBar(TUiContext& context, QWidget* parent = nullptr);

  QLabel* ProductLabel() const { return product_label_; }
  QLabel* UserLabel() const { return user_label_; }
  QToolButton* CloseButton() const { return close_button_; }
  QToolButton* MinimiseButton() const { return minimise_button_; }

  std::function<void()> OnClose;
  std::function<void()> OnMinimise;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TUiContext& context_;
  QLabel* product_label_;
  QLabel* user_label_;
  QToolButton* minimise_button_;
  QToolButton* close_button_;
};

// A window without the system's frame: its background drags it, and on a
// real screen it has rounded corners.
class TBorderlessWindow : public QWidget {
 public:
  explicit TBorderlessWindow(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
};

// Today's date (dd.MM.yyyy) from the clock, shown again every ten seconds
// until Stop.
class TDateLabel : public QLabel {
 public:
  explicit TDateLabel(const IClock& clock, QWidget* parent = nullptr);

  void Update();
  void Stop() { timer_.stop(); }

 private:
  const IClock& clock_;
  QTimer timer_;
};

}  // namespace zazo::ui
