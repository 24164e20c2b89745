#include "apps/zazo/data/record_store.h"

#include "apps/common/qt_text.h"
#include "apps/zazo/data/mpv_table_messages.h"
#include "platform/db/field.h"
#include "platform/exceptions.h"

namespace zazo {

TShownRecord::TValue ShownValue(const vedrix::TField& field) {
  if (field.IsNull()) return std::nullopt;
  return field.AsString();
}

TShownRecord TShownRecord::Of(const vedrix::TDataSet& table) {
  TShownRecord shown;
  if (!table.Active() || table.IsEmpty()) return shown;
  const vedrix::TFields& fields = table.Fields();
  for (int i = 0; i < fields.Count(); ++i) shown.Add(fields[i].FieldName(), ShownValue(fields[i]));
  return shown;
}

TShownRecord TShownRecord::Of(const vedrix::TDataSet& table, const std::vector<std::string>& fields) {
  TShownRecord shown;
  if (!table.Active() || table.IsEmpty()) return shown;
  for (const std::string& name : fields) shown.Add(name, ShownValue(table.FieldByName(name)));
  return shown;
}

bool TShownRecord::SameAs(const vedrix::TDataSet& table) const {
  for (const auto& [name, value] : values_) {
    const vedrix::TField* field = table.FindField(name);
    if (field == nullptr || ShownValue(*field) != value) return false;
  }
  return true;
}

TStoreResult StoreRecord(TMPVTable& table, const TShownRecord& shown, const std::function<void(TMPVTable&)>& change,
                         bool cancel_refused) {
  if (!table.Active() || table.IsEmpty()) return TStoreResult::Refused;
  const bool was_editing = table.State() == vedrix::TDataSetState::dsEdit;
  const int told = table.ChangesTold();
  try {
    table.Edit();
  } catch (const vedrix::EAbort&) {
    // Refused and explained (locked and given up, deleted meanwhile).
    return table.ChangesTold() != told ? TStoreResult::Changed : TStoreResult::Refused;
  }
  // The edit read the record as stored now: the action was decided on what
  // the page showed, so any difference ends it.
  if (!was_editing && !shown.SameAs(table)) {
    table.Cancel();
    if (table.ChangesTold() == told) {
      // Not told yet (a field the engine does not compare, or a value the
      // page read before the table was read again).
      if (table.Prompt() != nullptr) {
        table.Prompt()->Message(vedrix::qt::TMessageKind::mkWarning, vedrix::qt::Utf8(SEditRecordChanged));
      }
      table.Refresh();
    }
    return TStoreResult::Changed;
  }
  try {
    change(table);
    table.Post();
  } catch (const vedrix::EAbort&) {
    if (cancel_refused && table.State() != vedrix::TDataSetState::dsBrowse) table.Cancel();
    return TStoreResult::Refused;
  } catch (...) {
    if (table.State() != vedrix::TDataSetState::dsBrowse) table.Cancel();
    throw;
  }
  return TStoreResult::Stored;
}

}  // namespace zazo
