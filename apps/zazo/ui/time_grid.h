// The grid of the time page: its 17 columns over the day table with their
// headers, their display formats, and the colouring of its cells by the
// settings' colours.
#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QStyledItemDelegate>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include "apps/zazo/data/settings.h"
#include "engine/components/table.h"

namespace zazo::ui {

struct TTimeGridColumn {
  const char* Field;
  const char* Header;  // UTF-8
};
inline constexpr std::array<TTimeGridColumn, 17> kTimeGridColumns = {{
    {"WTKurz", "Tag"},
    {"Datum", "Datum"},
    {"KW", "KW"},
    {"TagArt", "Feiertag Sondertag"},
    {"TagName", "Tag Bezeichnung"},
    {"TagKategorie", "Urlaubs-/ Krankentage"},
    {"Arbeitsbeginn", "Arbeits Beginn"},
    {"Pause1", "1. Pause"},
    {"Pause2", "2. Pause"},
    {"AbwesendBeginn", "Abwesend Beginn"},
    {"AbwesendEnde", "Abwesend Ende"},
    {"AbwesendArbeitszeit", "Abwesend Arbeit"},
    {"Arbeitsende", "Arbeits Ende"},
    {"IstArbeitszeit", "Tages Arbeit"},
    {"SollArbeitszeit", "Tages Soll"},
    {"SaldoArbeitszeit", "Tages Saldo"},
    {"Anrechnung", "Anrechnung"},
}};

// The field names of the columns, in order.
std::vector<std::string> TimeGridFields();

// Gives the view's fields of the columns their headers as display labels
// and German display formats (times hh:mm, hours with two decimals).
void PrepareTimeGridFields(vedrix::TVEDRIXTable& view);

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
