// The export of the time page's grid: its export button opens a pop-up
// with "Export XLS" and "Export CSV" (ShowPopup, which the page calls); each asks for a file in DirAusgabe through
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
  // Shows its pop-up below `button` and reads `grid`'s model; both must
  // outlive this object, which the button owns.
  TGridExport(TUiContext& context, QAbstractButton& button, QAbstractItemView& grid);

  // The pop-up just below the button's left edge.
  void ShowPopup();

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

// Gives the time page's export button its pop-up; answers the page.
class TTimePage;
TTimePage* AttachGridExport(TUiContext& context, TTimePage& page);

}  // namespace zazo::ui
