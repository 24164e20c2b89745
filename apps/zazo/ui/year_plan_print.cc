/*
 * Draws a year plan on a single page, measured in the device's own dots so that the same code fits
 * different resolutions. PrepareYearPlanPrinter sets a printer up beforehand; PaintYearPlan then
 * works from top to bottom: two title lines, the grid, the date. The drawing keeps its own margins
 * and derives the cell and font sizes from the space left.
 */
#include "apps/zazo/ui/year_plan_print.h"

#include <QFont>
#include <QPageLayout>
#include <QPainter>

#include "apps/zazo/ui/day_colors.h"

namespace zazo::ui {

namespace {

// The page's layout in tenths of a millimetre: header and footer 25 mm,
// 15 mm between the title and the grid, 20 mm left and right.
constexpr double kHeaderSize = 250, kFooterSize = 250, kTitleSpacing = 150, kSideMargin = 200;

// An inch is 254 tenths of a millimetre: the side margin of 200 at 600 dpi gives 200 / 254 * 600,
// about 472 dots.
double Dots(double tenths_mm, int resolution) { return tenths_mm / 254.0 * resolution; }

}  // namespace

void PrepareYearPlanPrinter(QPrinter& printer) {
  printer.setDocName(QString::fromUtf8(kYearPlanJobName));
  printer.setPageSize(QPageSize(QPageSize::A4));
  printer.setPageOrientation(QPageLayout::Landscape);
  // PaintYearPlan leaves its own margins inside the device's width and height; page margins set
  // here would come on top of them.
  printer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
}

void PaintYearPlan(QPagedPaintDevice& device, const TYearPlan& plan, const TApp& app,
                   const TYearPlanPrintTexts& texts) {
  QPainter painter(&device);
  const int dpi = device.logicalDpiX();
  const QRect page(0, 0, device.width(), device.height());
  const double left = Dots(kSideMargin, dpi);
  const double width = page.width() - 2 * left;

  QFont header(QStringLiteral("Tahoma"));
  header.setPointSizeF(12);
  painter.setFont(header);
  painter.setPen(Qt::black);
  const double line = painter.fontMetrics().height();
  // Places the two title lines so that the second ends exactly at the 25 mm header edge.
  const double top = Dots(kHeaderSize, dpi) - 2 * line;
  painter.drawText(QRectF(left, top, width, line), Qt::AlignHCenter, texts.Title);
  painter.drawText(QRectF(left, top + line, width, line), Qt::AlignHCenter, texts.Year);

  // The grid: a column of month names and 31 day columns, grown to the
  // page's width; rows as high as the room allows, at most square.
  const double grid_top = top + 2 * line + Dots(kTitleSpacing, dpi) - line;
  const double grid_bottom = page.height() - Dots(kFooterSize, dpi);
  const double name_width = width * 0.1;
  const double cell_width = (width - name_width) / 31.0;
  // The 13 rows are the heading and the twelve months. On A4 landscape 257 mm remain between the
  // margins; less a tenth for the names, a day is about 7.5 mm wide. The height would allow over
  // 11 mm, so the width decides and the cells are square.
  const double cell_height = std::min(cell_width, (grid_bottom - grid_top) / 13.0);
  QFont cells(QStringLiteral("Tahoma"));
  // Dots / dpi * 72 is the height in points, of which the text takes 45 percent: a 7.5 mm cell is
  // about 21 points high and gets a font of about 9.5. Very small cells stop at 4 points.
  cells.setPointSizeF(std::max(4.0, cell_height / dpi * 72.0 * 0.45));
  painter.setFont(cells);
  QPen grid_pen(Qt::gray);
  // Scales the line with the resolution: 4 dots at 600 dpi, and never below one.
  grid_pen.setWidthF(std::max(1.0, dpi / 150.0));
  for (int row = 0; row <= 12; ++row) {
    for (int column = 0; column <= 31; ++column) {
      const double x = column == 0 ? left : left + name_width + (column - 1) * cell_width;
      const double w = column == 0 ? name_width : cell_width;
      const QRectF cell(x, grid_top + row * cell_height, w, cell_height);
      QString text;
      QColor fill = Qt::white;
      // The corner cell, row 0 and column 0, matches none of the branches and stays white and
      // empty.
      if (row == 0 && column > 0) {
        text = QString::number(column);
        fill = QColor(230, 230, 230);
      } else if (row > 0 && column == 0) {
        text = MonthName(row);
        fill = QColor(230, 230, 230);
      } else if (row > 0) {
        const TYearPlanCell& day = plan.Cells[static_cast<std::size_t>(row - 1)][static_cast<std::size_t>(column - 1)];
        text = QString::fromUtf8(day.WTKurz.c_str());
        // Cells without a day, such as 31 April, keep the white fill.
        if (day.TagID > 0) fill = DayKindColor(app, day.Kind, Qt::white);
      }
      // The fill comes first, because it would otherwise cover the cell's border and text.
      painter.fillRect(cell, fill);
      painter.setPen(grid_pen);
      painter.drawRect(cell);
      painter.setPen(Qt::black);
      painter.drawText(cell.adjusted(2, 0, -2, 0), (column == 0 ? Qt::AlignLeft : Qt::AlignHCenter) | Qt::AlignVCenter,
                       text);
    }
  }

  painter.setFont(header);
  // The date stands one line below the start of the 25 mm footer, clear of the grid, which ends
  // above that edge.
  const double footer_top = page.height() - Dots(kFooterSize, dpi) + line;
  painter.drawText(QRectF(left, footer_top, width, line), Qt::AlignRight, texts.Date);
}

}  // namespace zazo::ui
