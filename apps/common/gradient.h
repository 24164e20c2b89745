// The multi-colour gradient of the programs' panels, and the colour values
// the panels are configured with.
//
// TColor is the platform's colour encoding: $00BBGGRR for a plain colour
// (so $FF0000 is blue), or a system colour with the high byte $FF and the
// system colour index in the low byte (resolved to the current palette when
// painted).
//
// ComputeMultiGradient is the whole rule without a canvas: the lines to
// draw, in drawing order, each an offset along the gradient and a colour.
// DrawMultiGradient draws them one pixel wide across the rectangle.
#pragma once

#include <QColor>
#include <QRect>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;
class QPalette;

namespace vedrix::qt {

using TColor = std::uint32_t;

inline constexpr TColor clWhite = 0x00FFFFFF;
inline constexpr TColor clBlue = 0x00FF0000;
inline constexpr TColor clRed = 0x000000FF;
inline constexpr TColor clBlack = 0x00000000;
inline constexpr TColor clSystemColor = 0xFF000000;
inline constexpr TColor clHighlight = clSystemColor | 13;
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clWindow = clSystemColor | 5;
inline constexpr TColor clWindowText = clSystemColor | 8;
inline constexpr TColor clInfoBk = clSystemColor | 24;

// The colour of `color` now: plain colours as they are, system colours from
// `palette` (an unknown system colour is black).
QColor ResolveColor(TColor color, const QPalette& palette);

struct TRGB {
  std::uint8_t Red = 0, Green = 0, Blue = 0;
  bool operator==(const TRGB&) const = default;
};

struct TGradientLine {
  int Position;  // offset from the rectangle's left (horizontal) or top edge
  TRGB Color;
};

// Raises the math error "Es müssen mindestens zwei Farben angegeben werden."
// for fewer than two colours. Lines whose offset falls outside 0 .. length-1
// (many colours over a short length round the segment step up) are left
// out, so nothing is drawn outside the rectangle.
std::vector<TGradientLine> ComputeMultiGradient(int length, const std::vector<TRGB>& colors);

// Draws the gradient over `rect` (QRect: its width and height are the
// rectangle's): with `horizontal` one vertical line per column from left to
// right, else one horizontal line per row from top to bottom. The painter's
// pen is as before afterwards.
void DrawMultiGradient(QPainter& painter, const QRect& rect, bool horizontal, const std::vector<TColor>& colors,
                       const QPalette& palette);

// The settings of a gradient panel: active, start and end colour, and the
// direction. Setting Active, StartColor or EndColor stores the value and
// calls OnChange; GradHorizontal changes without notice.
class TGradient {
 public:
  bool Active() const { return active_; }
  void SetActive(bool value);
  TColor StartColor() const { return start_color_; }
  void SetStartColor(TColor value);
  TColor EndColor() const { return end_color_; }
  void SetEndColor(TColor value);
  bool GradHorizontal() const { return grad_horizontal_; }
  void SetGradHorizontal(bool value) { grad_horizontal_ = value; }

  std::function<void()> OnChange;

 private:
  void Changed() {
    if (OnChange) OnChange();
  }
  bool active_ = false;
  TColor start_color_ = clWhite;
  TColor end_color_ = clBlue;
  bool grad_horizontal_ = false;
};

}  // namespace vedrix::qt
