// The export of the time page's grid: its button opens a pop-up with
// "Export XLS" and "Export CSV"; each asks for a file in DirAusgabe through
// the save dialog and writes the grid's displayed texts with the header
// row, an existing file replaced. A file that cannot be written is reported
// and nothing half-written stays under its name.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QMenu>
#include <QObject>
#include <QString>

#include "apps/zazo/export/export_sheet.h"
#include "apps/zazo/ui/zazo_page.h"

namespace zazo::ui {

class TGridExport : public QObject {
 public:
  // Attaches to `button` (its click shows the pop-up) and reads `grid`'s
  // model; both must outlive this object.
  TGridExport(TUiContext& context, QAbstractButton& button, QAbstractItemView& grid);

  // "Export CSV" / "Export XLS": true when a file was written.
  bool ExportCsv();
  bool ExportXls();

  // The grid as the exports write it: the header texts, then every row's
  // displayed texts.
  exporting::TExportSheet Sheet() const;
  QMenu& Popup() { return popup_; }

 private:
  bool Export(const char* extension, const char* filter, bool excel);

  TUiContext& context_;
  QAbstractButton& button_;
  QAbstractItemView& grid_;
  QMenu popup_;
};

}  // namespace zazo::ui
