/*
 * Gives the day table its look: field formats, column widths, cell texts and colours.
 * PrepareTimeGridFields sets labels and formats on the data fields, while the delegate rewrites a
 * cell's text and style as it is drawn, without touching the model. Widths come from the
 * configured values and the header words first and are then widened for the contents of three text
 * columns.
 */
#include "apps/zazo/ui/time_grid.h"

#include <QDate>
#include <QHeaderView>
#include <QStyle>
#include <algorithm>

#include "apps/common/german.h"
#include "apps/common/gradient.h"
#include "apps/zazo/data/data_module.h"
#include "platform/db/field.h"
#include "platform/db/typed_fields.h"

namespace zazo::ui {

namespace {

// Positions in kTimeGridColumns, used as model columns too, so a column inserted or moved there
// shifts these numbers. Columns 2, 7 and 8 get no cell text or style of their own.
enum : int {
  kTag = 0,
  kDatum = 1,
  kTagArt = 3,
  kTagName = 4,
  kKategorie = 5,
  kBeginn = 6,
  kAbwesendBeginn = 9,
  kAbwesendEnde = 10,
  kAbwesendArbeit = 11,
  kEnde = 12,
  kIst = 13,
  kSoll = 14,
  kSaldo = 15,
  kAnrechnung = 16,
};

bool Same(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }

}  // namespace

std::vector<std::string> TimeGridFields() {
  std::vector<std::string> fields;
  for (const TTimeGridColumn& column : kTimeGridColumns) fields.emplace_back(column.Field);
  return fields;
}

void SizeTimeGridColumns(QTableView& grid) {
  const QHeaderView& header = *grid.horizontalHeader();
  // The sections of the current row's cells are drawn bold.
  QFont bold = header.font();
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  // The header draws its text inside a margin on either side, and the
  // section's grid line takes a pixel.
  const int margins = 2 * header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header) + 2;
  for (std::size_t i = 0; i < kTimeGridColumns.size(); ++i) {
    int width = kTimeGridColumns[i].Width;
    // The header is measured word by word, so only its widest word has to fit; the configured
    // width remains the minimum.
    for (const QString& word : QString::fromUtf8(kTimeGridColumns[i].Header).split(QLatin1Char(' '))) {
      width = std::max(width, metrics.horizontalAdvance(word) + margins);
    }
    grid.setColumnWidth(static_cast<int>(i), width);
  }
  FitTimeGridContents(grid);
}

// Only widens, so calling it again never shrinks a column. Without a model there are no cells to
// measure.
void FitTimeGridContents(QTableView& grid) {
  if (grid.model() == nullptr) return;
  for (int column : {kTagArt, kTagName, kKategorie}) {
    // (public as an item view's: the widest cell of the column, all rows)
    const int needed = static_cast<const QAbstractItemView&>(grid).sizeHintForColumn(column);
    if (needed > grid.columnWidth(column)) grid.setColumnWidth(column, needed);
  }
}

// Finds the first and last row of the Monday-to-Sunday week around `row` by counting rows as days,
// so the model must hold one row per day in date order. A Wednesday in row 10 gives 10 - 2 = 8 to
// 10 + 4 = 14; at the table's ends the range is cut to the existing rows. A date that does not
// parse gives the row alone.
std::pair<int, int> WeekRows(const QAbstractItemModel& model, int row) {
  const QDate date = QDate::fromString(model.index(row, kDatum).data().toString(), vedrix::qt::kGermanDateFormat);
  if (!date.isValid()) return {row, row};
  const int weekday = date.dayOfWeek();  // 1 Monday .. 7 Sunday
  return {std::max(0, row - (weekday - 1)), std::min(model.rowCount() - 1, row + (7 - weekday))};
}

void PrepareTimeGridFields(vedrix::TVEDRIXTable& view) {
  for (const TTimeGridColumn& column : kTimeGridColumns) {
    vedrix::TField& field = view.FieldByName(column.Field);
    field.SetDisplayLabel(Ansi(column.Header));
    switch (field.DataType()) {
      case vedrix::TFieldType::ftTime: field.SetDisplayFormat("hh:nn"); break;
      case vedrix::TFieldType::ftFloat:
        // Anrechnung is the one float column formatted as a percentage; the others show two
        // decimals.
        field.SetDisplayFormat(std::string_view(column.Field) == "Anrechnung" ? "0 %" : "0.00");
        break;
      case vedrix::TFieldType::ftBoolean:
        static_cast<vedrix::TBooleanField&>(field).SetDisplayValues("ja;nein");
        break;
      default: break;
    }
  }
}

QString TimeGridCellText(int column, const QString& text) {
  switch (column) {
    case kBeginn:
    case kAbwesendBeginn:
    case kAbwesendEnde:
    case kEnde:
      // "08:00:00" -> "08:00"
      if (text.size() == 8 && text[2] == ':' && text[5] == ':') return text.left(5);
      return text;
    case kIst:
    case kSoll:
    // "7,5" becomes "7,50"; text that does not parse as a German number, such as an empty cell, is
    // returned unchanged.
    case kSaldo: {
      bool ok = false;
      const QLocale german = vedrix::qt::GermanLocale();
      const double value = german.toDouble(text, &ok);
      return ok ? german.toString(value, 'f', 2) : text;
    }
    case kAnrechnung: {
      // "100" -> "100 %"
      bool ok = false;
      const QLocale german = vedrix::qt::GermanLocale();
      const double value = german.toDouble(text, &ok);
      return ok ? german.toString(value, 'f', 0) + QStringLiteral(" %") : text;
    }
    case kAbwesendArbeit:
      // The field's own texts "Wahr" and "Falsch" -> "ja" and "nein".
      if (Same(text, "Wahr") || Same(text, "True")) return QStringLiteral("ja");
      if (Same(text, "Falsch") || Same(text, "False")) return QStringLiteral("nein");
      return text;
    default: return text;
  }
}

// `tag` is the weekday text of the same row, so the date cell takes the weekend colour along with
// the weekday cell. `text` is the model's own text, not the rewritten one. An unset Font leaves
// the palette's colour in place.
TTimeGridCellStyle TimeGridCellStyle(const TApp& app, int column, const QString& tag, const QString& text) {
  TTimeGridCellStyle style;
  switch (column) {
    case kBeginn:
    case kEnde: style.InfoBackground = true; break;
    case kTag:
    case kDatum:
      if (Same(tag, "Sa") || Same(tag, "So")) style.Font = app.ColorWE;
      break;
    case kTagArt:
      if (Same(text, "Feiertag")) style.Font = app.ColorFeiertag;
      if (Same(text, "Sondertag")) style.Font = app.ColorSondertag;
      break;
    case kKategorie:
      if (Same(text, "Tarifurlaub")) style.Font = app.ColorUrlaub;
      if (Same(text, "Krank")) style.Font = app.ColorKrank;
      break;
    default: break;
  }
  return style;
}

void TTimeGridDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  // The base class fills option->text from the model, so it must run before the text is rewritten.
  QStyledItemDelegate::initStyleOption(option, index);
  option->text = TimeGridCellText(index.column(), option->text);
  const TTimeGridCellStyle style = TimeGridCellStyle(app_, index.column(), index.siblingAtColumn(kTag).data().toString(),
                                                     index.data().toString());
  if (style.InfoBackground) option->backgroundBrush = option->palette.brush(QPalette::ToolTipBase);
  if (style.Font) {
    const QColor color = vedrix::qt::ResolveColor(*style.Font, option->palette);
    option->palette.setColor(QPalette::Text, color);
    // Set for the highlighted role as well, so the colour stays when the cell is selected.
    option->palette.setColor(QPalette::HighlightedText, color);
  }
}

}  // namespace zazo::ui
