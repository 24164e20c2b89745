/*
 * Turns exceptions of page commands into messages, fills combo boxes from table rows and fits
 * pictures into labels.
 */
#include "apps/zazo/ui/page_tools.h"

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <memory>

#include "apps/common/qt_text.h"
#include "platform/exceptions.h"

namespace zazo::ui {

void ShowError(vedrix::qt::IPrompt& prompt, const std::exception& error) {
  prompt.Message(vedrix::qt::TMessageKind::mkError, vedrix::qt::FromAnsi(error.what()));
}

// False covers both the silent abort and the failure shown, so callers cannot tell them apart.
// What the command did before it threw is not undone; the caller cleans up.
bool RunCommand(vedrix::qt::IPrompt& prompt, const std::function<void()>& command) {
  try {
    command();
    return true;
  } catch (const vedrix::EAbort&) {
  } catch (const std::exception& error) {
    ShowError(prompt, error);
  }
  return false;
}

void AddRowChoices(Tdm& dm, TZazoTable& table, QComboBox& box, const char* name_field, const char* id_field) {
  // Walking a separate view leaves the table's own current row where it was.
  std::unique_ptr<TGridView> grid_view = dm.NewGridView(table);
  grid_view->Follow();
  vedrix::TVEDRIXTable& view = grid_view->View();
  for (view.First(); !view.Eof(); view.Next()) {
    box.addItem(vedrix::qt::FromAnsi(view.FieldByName(name_field).AsString()), view.FieldByName(id_field).AsInteger());
  }
}

void ShowScaledPicture(QLabel& label, const QPixmap& picture) {
  if (picture.isNull()) {
    label.clear();
  } else {
    label.setPixmap(picture.scaled(label.size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
}

}  // namespace zazo::ui
