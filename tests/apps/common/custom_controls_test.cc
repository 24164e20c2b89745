// The gradient rule, the gradient panel's pixels and the speed button's
// events.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include "apps/common/custom_controls.h"
#include "apps/common/gradient.h"
#include "platform/exceptions.h"
#include "qt_test_app.h"

namespace vedrix::qt {
namespace {

// Checks the gradient code at three levels: the lines ComputeMultiGradient yields, the pixels
// DrawMultiGradient and TGradPanel paint, and the callbacks of TGradient and TMySpeedButton. The
// pixel tests paint into an off-screen image first filled with magenta, so a pixel left unpainted
// shows up as a wrong colour; PaintPanel does this for a panel it first resizes. Colours given to
// the code under test carry red in the lowest byte, while expected pixels are written as red,
// green, blue through Rgb. The button tests deliver events themselves and then inspect what the
// callbacks recorded.
QImage PaintPanel(TGradPanel& panel, int width, int height) {
  panel.resize(width, height);
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  panel.render(&image);
  return image;
}

QRgb Rgb(int r, int g, int b) { return qRgb(r, g, b); }

// Red -> green -> blue over 100 rows: step 50, the first segment covers
// rows 0-50 (row i: fraction i/50), the second rows 50-99 (fraction (i-50)/49).
TEST(GradPanel, ThreeColoursOverHundredPixelsArePixelExact) {
  QImage image(10, 100, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  {
    QPainter painter(&image);
    DrawMultiGradient(painter, image.rect(), false, {clRed, 0x0000FF00, clBlue}, QApplication::palette());
  }
  struct Case {
    int Row;
    QRgb Expected;
  };
  const Case cases[] = {
      {0, Rgb(255, 0, 0)},
      {1, Rgb(249, 5, 0)},      // 255 - 255/50 = 249.9 -> 249; 5.1 -> 5
      {25, Rgb(127, 127, 0)},   // halfway: 127.5 truncated
      {49, Rgb(5, 249, 0)},
      {50, Rgb(0, 255, 0)},     // drawn again as the second segment's start
      {51, Rgb(0, 249, 5)},     // 255 - 255/49 = 249.8; 5.2
      {99, Rgb(0, 0, 255)},
  };
  for (const Case& c : cases) {
    // Both edge columns are sampled, so a row that does not span the full width fails.
    for (int x : {0, 9}) EXPECT_EQ(image.pixel(x, c.Row), c.Expected) << "row " << c.Row << " x " << x;
  }
  // Every row is filled, and colours move monotonically within a segment.
  for (int y = 1; y <= 50; ++y) EXPECT_LE(qRed(image.pixel(0, y)), qRed(image.pixel(0, y - 1))) << y;
  // Red falls in the first segment and green in the second. Row 51 is compared with row 50, which
  // holds the full green both segments share.
  for (int y = 51; y < 100; ++y) EXPECT_LE(qGreen(image.pixel(0, y)), qGreen(image.pixel(0, y - 1))) << y;
}

TEST(GradPanel, HorizontalGradientRunsLeftToRightInsideItsRectangle) {
  QImage image(40, 6, QImage::Format_RGB32);
  image.fill(Qt::magenta);
  {
    QPainter painter(&image);
    // The rectangle covers columns 10 to 30 and rows 1 to 4, which leaves a margin on all four
    // sides of the image.
    DrawMultiGradient(painter, QRect(10, 1, 21, 4), true, {clBlack, clWhite}, QApplication::palette());
  }
  // 21 columns, one segment: e = 20, column i gets 255*i/20 truncated.
  EXPECT_EQ(image.pixel(10, 1), Rgb(0, 0, 0));
  // Column 15 is offset 5: 255 * 5 / 20 = 63.75, truncated to 63.
  EXPECT_EQ(image.pixel(15, 4), Rgb(63, 63, 63));
  // Column 30 is offset 20, the last one, and must reach the end colour exactly.
  EXPECT_EQ(image.pixel(30, 2), Rgb(255, 255, 255));
  // Nothing outside the rectangle.
  for (QPoint outside : {QPoint(9, 2), QPoint(31, 2), QPoint(15, 0), QPoint(15, 5)}) {
    // The points lie one pixel beyond the left, right, top and bottom edges and must keep the
    // magenta fill.
    EXPECT_EQ(image.pixel(outside), QColor(Qt::magenta).rgb()) << outside.x() << "," << outside.y();
  }
}

TEST(GradPanel, OnePixelPanelPaintsOneLineInTheStartColour) {
  TGradPanel panel;
  panel.Gradient().SetStartColor(clRed);
  panel.Gradient().SetEndColor(clBlue);
  panel.Gradient().SetActive(true);
  // The direction stays at its default. With 30 columns and a single row, an all-red result means
  // the gradient runs down the height, and its only row takes the start colour.
  QImage image = PaintPanel(panel, 30, 1);
  for (int x = 0; x < 30; ++x) EXPECT_EQ(image.pixel(x, 0), Rgb(255, 0, 0)) << x;
}

TEST(GradPanel, EqualColoursGiveAPlainFill) {
  TGradPanel panel;
  // Red 0x99 is in the lowest byte and blue 0x33 in the third, hence the reversed order in the
  // expected pixel.
  panel.Gradient().SetStartColor(0x00336699);
  panel.Gradient().SetEndColor(0x00336699);
  panel.Gradient().SetActive(true);
  QImage image = PaintPanel(panel, 17, 23);
  for (int y = 0; y < 23; ++y) {
    // ASSERT ends the test at the first wrong pixel instead of reporting up to 391 of them.
    for (int x = 0; x < 17; ++x) ASSERT_EQ(image.pixel(x, y), Rgb(0x99, 0x66, 0x33)) << x << "," << y;
  }
}

TEST(GradPanel, InactiveGradientFillsWithThePanelColourOverTheFrame) {
  TGradPanel panel;
  panel.setFrameStyle(QFrame::Box | QFrame::Plain);
  panel.SetColor(0x0000FF00);
  QImage image = PaintPanel(panel, 12, 8);
  // (0, 0) and (11, 7) are corners, where the box frame would show. Finding the panel colour there
  // means the fill covers the frame.
  EXPECT_EQ(image.pixel(0, 0), Rgb(0, 255, 0));
  EXPECT_EQ(image.pixel(6, 4), Rgb(0, 255, 0));
  EXPECT_EQ(image.pixel(11, 7), Rgb(0, 255, 0));
}

TEST(GradientRule, FewerThanTwoColoursRaiseTheMathError) {
  // Caught by hand because the message is compared too; FAIL handles the case that nothing is
  // thrown.
  try {
    ComputeMultiGradient(10, {TRGB{1, 2, 3}});
    FAIL() << "no error";
  } catch (const EMathError& error) {
    EXPECT_STREQ(error.what(), "Es müssen mindestens zwei Farben angegeben werden.");
  }
  EXPECT_THROW(ComputeMultiGradient(10, {}), EMathError);
}

// Many colours over a short length round the step up; the last segments
// would then reach beyond the rectangle. Every line stays inside it, and
// every offset of the rectangle is painted.
TEST(GradientRule, ShortLengthsStayInsideTheRectangle) {
  struct Case {
    int Length;
    int Colours;
  };
  // With 8 lines and 6 colours there are five segments: 8 / 5 = 1.6 rounds up to a step of 2, so
  // the fifth would start at 8, just past the last line. Length 0 must yield no lines, since no
  // position could pass the checks below.
  for (Case c : {Case{8, 6}, Case{4, 10}, Case{2, 4}, Case{1, 2}, Case{0, 3}, Case{5, 3}, Case{100, 3}}) {
    std::vector<TRGB> colours;
    // Ten colours at most, so the largest red value is 180 and fits the byte.
    for (int i = 0; i < c.Colours; ++i) colours.push_back({static_cast<std::uint8_t>(i * 20), 0, 0});
    std::vector<bool> painted(static_cast<std::size_t>(c.Length), false);
    for (const TGradientLine& line : ComputeMultiGradient(c.Length, colours)) {
      // Both bounds checks must come before the write to painted, which would otherwise index
      // outside the vector.
      ASSERT_GE(line.Position, 0) << c.Length << "/" << c.Colours;
      ASSERT_LT(line.Position, c.Length) << c.Length << "/" << c.Colours;
      painted[static_cast<std::size_t>(line.Position)] = true;
    }
    // A position may occur more than once, as where segments meet, but a gap fails here.
    for (int p = 0; p < c.Length; ++p) EXPECT_TRUE(painted[static_cast<std::size_t>(p)]) << c.Length << "/" << c.Colours << " @" << p;
  }
}

TEST(Gradient, SettersNotifyExceptTheDirection) {
  TGradient gradient;
  EXPECT_FALSE(gradient.Active());
  EXPECT_EQ(gradient.StartColor(), 0x00FFFFFFu);
  // With red in the lowest byte, 0x00FF0000 is pure blue, which the ResolveColor check confirms.
  EXPECT_EQ(gradient.EndColor(), 0x00FF0000u);
  EXPECT_EQ(ResolveColor(gradient.EndColor(), QApplication::palette()), QColor(0, 0, 255));
  int changes = 0;
  gradient.OnChange = [&] { ++changes; };
  gradient.SetActive(true);
  gradient.SetStartColor(clRed);
  gradient.SetEndColor(clRed);  // stored and notified even when equal
  EXPECT_EQ(changes, 3);
  gradient.SetGradHorizontal(true);
  // The new direction is stored, yet the count stays at 3 because this setter does not call
  // OnChange.
  EXPECT_EQ(changes, 3);
  EXPECT_TRUE(gradient.GradHorizontal());
}

TEST(SpeedButton, EnterAndLeaveFireOnlyWhileEnabled) {
  TMySpeedButton button;
  std::vector<std::string> log;
  button.OnMouseEnter = [&](TMySpeedButton&) { log.push_back("enter"); };
  button.OnMouseExit = [&](TMySpeedButton&) { log.push_back("exit"); };
  button.resize(30, 20);
  button.show();
  // sendEvent delivers synchronously and does not take ownership, so these local events can be
  // sent twice and the log can be read straight after each call.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&button, &enter);
  QApplication::sendEvent(&button, &leave);
  EXPECT_EQ(log, (std::vector<std::string>{"enter", "exit"}));
  button.setEnabled(false);
  QApplication::sendEvent(&button, &enter);
  QApplication::sendEvent(&button, &leave);
  // Still the two entries from before: the disabled button added none.
  EXPECT_EQ(log.size(), 2u);
}

TEST(SpeedButton, ClickOpensThePopupMenuAtTheBottomLeftCorner) {
  QWidget window;
  window.resize(200, 100);
  // The window is the parent and deletes the button.
  auto* button = new TMySpeedButton(&window);
  button->setGeometry(40, 10, 60, 24);
  window.show();
  // Showing a window is asynchronous, and the clicks and global positions below need it on screen.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  int clicks = 0;
  button->OnClick = [&](TMySpeedButton&) { ++clicks; };

  // Without a menu a click is a plain click.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

  QMenu menu;
  menu.addAction(QStringLiteral("Ausführen"));
  button->SetPopupMenu(&menu);
  QTest::mouseClick(button, Qt::LeftButton);
  // The menu comes in addition to OnClick, not instead of it.
  EXPECT_EQ(clicks, 2);
  // The click has returned while the menu is still open, so opening it must not block until it
  // closes.
  EXPECT_TRUE(menu.isVisible());
  // The button is 24 pixels high, so local (0, 24) is the point directly below its left edge.
  EXPECT_EQ(button->PopupPosition(), button->mapToGlobal(QPoint(0, 24)));
  EXPECT_EQ(menu.pos(), button->PopupPosition());
  menu.close();
}

}  // namespace
}  // namespace vedrix::qt
