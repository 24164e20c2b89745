/*
 * Turns the model behind a grid view into a sheet of text cells and writes that sheet as CSV or
 * XLS to a file the user picks. Both menu actions end in Export, which asks for the file first and
 * calls Sheet only once it has a name. The sheet is read at that moment, so it holds what the
 * model displays then.
 */
#include "apps/zazo/ui/grid_export.h"

#include <QAbstractItemModel>

#include "apps/zazo/export/csv_writer.h"
#include "apps/zazo/export/xls_writer.h"
#include "apps/zazo/ui/time_page.h"
#include "platform/cp1252.h"

namespace zazo::ui {

TGridExport::TGridExport(TUiContext& context, QAbstractButton& button, QAbstractItemView& grid)
    : QObject(&button), context_(context), button_(button), grid_(grid) {
  popup_.addAction(QStringLiteral("Export XLS"), [this] { ExportXls(); });
  popup_.addAction(QStringLiteral("Export CSV"), [this] { ExportCsv(); });
}

void TGridExport::ShowPopup() { popup_.popup(button_.mapToGlobal(QPoint(0, button_.height()))); }

exporting::TExportSheet TGridExport::Sheet() const {
  exporting::TExportSheet sheet;
  const QAbstractItemModel* model = grid_.model();
  // A view without a model gives a sheet with no rows, not even a header; Export still writes it.
  if (model == nullptr) return sheet;
  const int columns = model->columnCount();
  exporting::TExportRow header;
  for (int column = 0; column < columns; ++column) {
    exporting::TExportCell cell;
    cell.Text = model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString();
    // A heading is Text even when it looks like a number, while body cells get their kind from
    // ClassifyDisplayText.
    cell.Kind = cell.Text.empty() ? exporting::TCellKind::Empty : exporting::TCellKind::Text;
    header.push_back(cell);
  }
  sheet.Rows.push_back(std::move(header));
  for (int row = 0; row < model->rowCount(); ++row) {
    exporting::TExportRow cells;
    for (int column = 0; column < columns; ++column) {
      // data() without a role asks for the display text, so formatted values are exported, not raw
      // ones.
      cells.push_back(exporting::ClassifyDisplayText(model->index(row, column).data().toString().toStdString()));
    }
    sheet.Rows.push_back(std::move(cells));
  }
  return sheet;
}

bool TGridExport::Export(const char* extension, const char* filter, bool excel) {
  vedrix::qt::TFileRequest request;
  request.Title = QStringLiteral("Datei speichern");
  request.Filter = QString::fromUtf8(filter);
  request.DefaultExtension = QString::fromUtf8(extension);
  request.InitialFolder = QString::fromStdString(vedrix::Cp1252ToUtf8(context_.dm.Defs().App.DirAusgabe));
  // The file is replaced without the dialog's question, as the export
  // always did.
  request.ConfirmOverwrite = false;
  const QString file = context_.prompt.SaveFile(request);
  if (file.isEmpty()) return false;
  try {
    const exporting::TExportSheet sheet = Sheet();
    const std::string bytes = excel ? exporting::XlsBytes(sheet) : exporting::CsvBytes(sheet);
    // The bytes are complete before the file is touched, so an error in building them leaves an
    // existing file as it was.
    exporting::WriteFileReplacing(file.toStdString(), bytes);
  } catch (const exporting::EExportError& error) {
    context_.prompt.Message(vedrix::qt::TMessageKind::mkError, QString::fromUtf8(error.what()));
    return false;
  }
  return true;
}

TTimePage* AttachGridExport(TUiContext& context, TTimePage& page) {
  // The button is the exporter's parent and deletes it, so the raw pointer in OnExport is good
  // only while the button lives.
  auto* exporter = new TGridExport(context, *page.btnExport(), *page.Grid());
  page.OnExport = [exporter] { exporter->ShowPopup(); };
  return &page;
}

bool TGridExport::ExportCsv() { return Export("csv", "CSV Dateien (*.csv)|*.csv", false); }

bool TGridExport::ExportXls() { return Export("xls", "Excel Dateien (*.xls)|*.xls", true); }

}  // namespace zazo::ui
