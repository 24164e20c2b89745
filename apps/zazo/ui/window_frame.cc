/*
 * Provides a title bar widget, a frameless base window and a date label. The title bar does not
 * close or minimise anything itself: its buttons call OnClose and OnMinimise, which the owner
 * sets, while clicks on the product label arrive through an event filter and go to the launcher.
 * The base window leaves dragging to the window system and cuts its shape anew after a resize. The
 * date label asks its clock again on a timer.
 */
#include "apps/zazo/ui/window_frame.h"

#include <QDate>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainterPath>
#include <QRegion>
#include <QStyle>
#include <QWindow>

#include "apps/common/german.h"
#include "apps/zazo/service/launcher.h"
#include "apps/zazo/ui/about_box.h"

namespace zazo::ui {

TTitleBar::TTitleBar(TUiContext& context, QWidget* parent) : QWidget(parent), context_(context) {
  product_label_ = new QLabel(QStringLiteral("Morvane:Zazo"), this);
  product_label_->setObjectName(QStringLiteral("Label1"));
  QFont big = product_label_->font();
  big.setPointSize(big.pointSize() + 6);
  big.setBold(true);
  product_label_->setFont(big);
  // A click on the product label opens the maker's web page (eventFilter).
  product_label_->setCursor(Qt::PointingHandCursor);
  // A QLabel has no clicked signal, so the title bar watches the label's events itself.
  product_label_->installEventFilter(this);
  user_label_ = new QLabel(QStringLiteral("-"), this);
  user_label_->setObjectName(QStringLiteral("lblUser"));
  minimise_button_ = new QToolButton(this);
  minimise_button_->setObjectName(QStringLiteral("AdvGlowButton2"));
  minimise_button_->setIcon(style()->standardIcon(QStyle::SP_TitleBarMinButton));
  minimise_button_->setToolTip(QStringLiteral("Minimieren"));
  close_button_ = new QToolButton(this);
  close_button_->setObjectName(QStringLiteral("AdvGlowButton1"));
  close_button_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_button_->setToolTip(QString::fromUtf8("Schließen"));
  // OnClose is looked up when the button is clicked, so the owner may set it after construction;
  // while it is unset the click does nothing.
  connect(close_button_, &QToolButton::clicked, this, [this] {
    if (OnClose) OnClose();
  });
  connect(minimise_button_, &QToolButton::clicked, this, [this] {
    if (OnMinimise) OnMinimise();
  });

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(product_label_);
  layout->addSpacing(24);
  layout->addWidget(new QLabel(QStringLiteral("Benutzer:"), this));
  layout->addWidget(user_label_);
  layout->addStretch();
  layout->addWidget(minimise_button_);
  layout->addWidget(close_button_);
}

bool TTitleBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == product_label_ && event->type() == QEvent::MouseButtonRelease &&
      static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
    if (context_.launcher != nullptr) context_.launcher->Open(std::string(kMakerPage));
    // True ends the event here, so the label does not see the release; other events go on to the
    // base class.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

TBorderlessWindow::TBorderlessWindow(QWidget* parent) : QWidget(parent) {
  setWindowFlags(Qt::FramelessWindowHint | Qt::Window);
}

// Runs for presses that no child widget has accepted. windowHandle() is null until the native
// window exists, and then there is nothing to move.
void TBorderlessWindow::mousePressEvent(QMouseEvent* event) {
  // The window has no frame: its background drags it.
  if (event->button() == Qt::LeftButton && windowHandle() != nullptr) windowHandle()->startSystemMove();
  QWidget::mousePressEvent(event);
}

void TBorderlessWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (QGuiApplication::platformName() == QStringLiteral("offscreen")) return;  // draws no windows
  // Rounded corners (a 5 by 5 corner ellipse) over the client area.
  QPainterPath outline;
  // The call takes radii, so an ellipse 5 wide and 5 high is given as 2.5 and 2.5.
  outline.addRoundedRect(QRectF(rect()), 2.5, 2.5);
  setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

// The clock is kept by reference and must outlive the label. The first timeout comes ten seconds
// after construction, so the label stays empty until then unless the owner calls Update. After
// midnight the old date can stand for about ten seconds.
TDateLabel::TDateLabel(const IClock& clock, QWidget* parent) : QLabel(parent), clock_(clock) {
  setObjectName(QStringLiteral("lblDatum"));
  connect(&timer_, &QTimer::timeout, this, [this] { Update(); });
  timer_.start(10000);
}

void TDateLabel::Update() {
  const TDate today = clock_.Today();
  const QDate date(static_cast<int>(today.year()), static_cast<int>(static_cast<unsigned>(today.month())),
                   static_cast<int>(static_cast<unsigned>(today.day())));
  setText(date.toString(vedrix::qt::kGermanDateFormat));
}

}  // namespace zazo::ui
