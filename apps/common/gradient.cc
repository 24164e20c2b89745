/*
 * Turns a list of colours into blended one-pixel lines and paints them over a rectangle.
 * DrawMultiGradient resolves the colours against the palette, has ComputeMultiGradient work out
 * the lines without a painter, and fills them in the order given. TGradient takes no part in the
 * painting: it holds settings and reports changes through OnChange.
 */
#include "apps/common/gradient.h"

#include <QPainter>
#include <QPalette>
#include <cmath>

#include "platform/exceptions.h"

namespace vedrix::qt {

QColor ResolveColor(TColor color, const QPalette& palette) {
  // A zero high byte marks a plain colour with red in the lowest byte: 0x00FF0000 gives red 0,
  // green 0, blue 255.
  if ((color & 0xFF000000u) == 0) {
    return QColor(static_cast<int>(color & 0xFF), static_cast<int>((color >> 8) & 0xFF), static_cast<int>((color >> 16) & 0xFF));
  }
  switch (color) {
    case clHighlight: return palette.color(QPalette::Highlight);
    case clBtnFace: return palette.color(QPalette::Button);
    case clWindow: return palette.color(QPalette::Base);
    case clWindowText: return palette.color(QPalette::WindowText);
    case clInfoBk: return palette.color(QPalette::ToolTipBase);
    default: return QColor(Qt::black);
  }
}

namespace {

// Rounds to the nearest integer, halves to the even neighbour.
int RoundHalfEven(double value) {
  double floor = std::floor(value);
  double diff = value - floor;
  if (diff > 0.5) return static_cast<int>(floor) + 1;
  if (diff < 0.5) return static_cast<int>(floor);
  // Only an exact half gets here: 2.5 becomes 2 and 3.5 becomes 4.
  return static_cast<int>(floor) % 2 == 0 ? static_cast<int>(floor) : static_cast<int>(floor) + 1;
}

std::uint8_t Blend(std::uint8_t from, std::uint8_t to, double fraction) {
  return static_cast<std::uint8_t>(std::trunc(from + (to - from) * fraction));
}

}  // namespace

std::vector<TGradientLine> ComputeMultiGradient(int length, const std::vector<TRGB>& colors) {
  if (colors.size() < 2) throw EMathError("Es müssen mindestens zwei Farben angegeben werden.");
  std::vector<TGradientLine> lines;
  int segments = static_cast<int>(colors.size()) - 1;
  int step = RoundHalfEven(static_cast<double>(length) / segments);
  for (int j = 0; j < segments; ++j) {
    int last = j + 1 < segments ? step : length - j * step - 1;
    const TRGB& from = colors[static_cast<std::size_t>(j)];
    const TRGB& to = colors[static_cast<std::size_t>(j + 1)];
    for (int i = 0; i <= last; ++i) {
      int position = j * step + i;
      if (position < 0 || position >= length) continue;
      // A segment of a single line has last == 0; it takes its start colour instead of dividing by
      // zero.
      double fraction = last == 0 ? 0.0 : static_cast<double>(i) / last;
      lines.push_back({position, {Blend(from.Red, to.Red, fraction), Blend(from.Green, to.Green, fraction),
                                  Blend(from.Blue, to.Blue, fraction)}});
    }
  }
  return lines;
}

void DrawMultiGradient(QPainter& painter, const QRect& rect, bool horizontal, const std::vector<TColor>& colors,
                       const QPalette& palette) {
  std::vector<TRGB> rgb;
  for (TColor c : colors) {
    QColor q = ResolveColor(c, palette);
    rgb.push_back({static_cast<std::uint8_t>(q.red()), static_cast<std::uint8_t>(q.green()), static_cast<std::uint8_t>(q.blue())});
  }
  int length = horizontal ? rect.width() : rect.height();
  std::vector<TGradientLine> lines = ComputeMultiGradient(length, rgb);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (const TGradientLine& line : lines) {
    QColor color(line.Color.Red, line.Color.Green, line.Color.Blue);
    // A one-pixel line from edge to edge, the far end not painted.
    if (horizontal) {
      painter.fillRect(QRect(rect.left() + line.Position, rect.top(), 1, rect.height()), color);
    } else {
      painter.fillRect(QRect(rect.left(), rect.top() + line.Position, rect.width(), 1), color);
    }
  }
  painter.restore();
}

void TGradient::SetActive(bool value) {
  // The notice goes out even when the value is the same as before.
  active_ = value;
  Changed();
}

void TGradient::SetStartColor(TColor value) {
  start_color_ = value;
  Changed();
}

void TGradient::SetEndColor(TColor value) {
  end_color_ = value;
  Changed();
}

}  // namespace vedrix::qt
