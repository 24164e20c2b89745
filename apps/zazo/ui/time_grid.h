// The grid of the time page: its 17 columns over the day table with their
// headers, their display formats, and the colouring of its cells by the
// settings' colours.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <array>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "apps/zazo/data/settings.h"
#include "engine/components/table.h"

namespace zazo::ui {

struct TTimeGridColumn {
  const char* Field;
  const char* Header;  // UTF-8
  int Width;           // pixels
};
inline constexpr std::array<TTimeGridColumn, 17> kTimeGridColumns = {{
    {"WTKurz", "Tag", 28},
    {"Datum", "Datum", 80},
    {"KW", "KW", 28},
    {"TagArt", "Feiertag Sondertag", 72},
    {"TagName", "Tag Bezeichnung", 84},
    {"TagKategorie", "Urlaubs-/ Krankentage", 84},
    {"Arbeitsbeginn", "Arbeits Beginn", 58},
    {"Pause1", "1. Pause", 42},
    {"Pause2", "2. Pause", 42},
    {"AbwesendBeginn", "Abwesend Beginn", 70},
    {"AbwesendEnde", "Abwesend Ende", 70},
    {"AbwesendArbeitszeit", "Abwesend Arbeit", 70},
    {"Arbeitsende", "Arbeits Ende", 58},
    {"IstArbeitszeit", "Tages Arbeit", 52},
    {"SollArbeitszeit", "Tages Soll", 52},
    {"SaldoArbeitszeit", "Tages Saldo", 52},
    {"Anrechnung", "Anrechnung", 80},
}};

// The field names of the columns, in order.
std::vector<std::string> TimeGridFields();

// The columns that stay in view when the grid scrolls right: "Tag" and
// "Datum".
inline constexpr int kTimeGridFixedColumns = 2;

// Gives the grid's columns their widths: each column's own, or more where
// the longest word of its header (headers wrap between words) needs more
// in the header's bold font, or where the texts of the day's type, name
// and category need more (FitTimeGridContents).
void SizeTimeGridColumns(QTableView& grid);
// Widens the columns of the day's type, name and category to their
// longest text (a holiday's name, "Sonderurlaub"); never narrows them.
void FitTimeGridContents(QTableView& grid);

// The rows of the week of day row `row` (Monday to Sunday, within the
// model's rows), read from the row's date; the row alone when it has none.
std::pair<int, int> WeekRows(const QAbstractItemModel& model, int row);

// Gives the view's fields of the columns their headers as display labels
// and German display formats (times hh:mm, hours with two decimals, the
// credit factor as a whole number with " %", the absence flag as "ja" and
// "nein").
void PrepareTimeGridFields(vedrix::TVEDRIXTable& view);

// The text a cell shows: the row being edited comes from the day table's
// own fields, whose forms are the program's defaults, so times lose their
// seconds ("08:00:00" -> "08:00"), hours get two decimals ("8" -> "8,00"),
// the credit factor its " %" ("100" -> "100 %") and the absence flag its
// "ja" or "nein" ("Falsch" -> "nein"); every other text stays.
QString TimeGridCellText(int column, const QString& text);

// How one cell is drawn: its font colour (none: the grid's) and whether it
// has the tooltip background.
struct TTimeGridCellStyle {
  std::optional<TColor> Font;
  bool InfoBackground = false;
};
// The style of the cell of `column` in a row whose "Tag" text is `tag`;
// `text` is the cell's own text.
TTimeGridCellStyle TimeGridCellStyle(const TApp& app, int column, const QString& tag, const QString& text);

// Draws the cells with TimeGridCellStyle.
class TTimeGridDelegate : public QStyledItemDelegate {
 public:
  TTimeGridDelegate(const TApp& app, QObject* parent) : QStyledItemDelegate(parent), app_(app) {}

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  const TApp& app_;
};

}  // namespace zazo::ui
