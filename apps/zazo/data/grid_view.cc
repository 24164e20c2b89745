/*
 * Keeps a second, read-only table component on the same data as a given table: Follow compares the
 * two and closes, repoints and reopens the view only when they differ.
 */
#include "apps/zazo/data/grid_view.h"

#include "platform/db/typed_fields.h"

namespace zazo {

TGridView::TGridView(TMPVTable& table) : table_(table) {
  view_.SetSessionName(table.SessionName());
  view_.SetDatabaseName(table.DatabaseName());
  view_.SetReadOnly(true);
}

void TGridView::Follow() {
  if (!table_.Active()) {
    view_.Close();
    return;
  }
  if (view_.Active() && view_.TableName() == table_.TableName() && view_.IndexName() == table_.IndexName() &&
      view_.DatabaseName() == table_.DatabaseName()) {
    return;
  }
  view_.Close();
  view_.SetDatabaseName(table_.DatabaseName());
  view_.SetTableName(table_.TableName());
  view_.SetIndexName(table_.IndexName());
  // Made once, before the first open; later tables reuse these fields, so they need the same
  // columns.
  if (view_.Fields().Count() == 0) {
    for (int i = 0; i < table_.Fields().Count(); ++i) {
      const vedrix::TField& field = table_.Fields()[i];
      vedrix::TField& own = view_.AddField(vedrix::CreateField(field.DataType(), field.FieldName(), field.Size()));
      own.SetDisplayLabel(field.DisplayLabel());
    }
  }
  view_.Open();
}

}  // namespace zazo
