#include "apps/zazo/data/mpv_table.h"

#include <cstring>
#include <memory>
#include <optional>

#include "apps/common/qt_text.h"
#include "apps/zazo/data/mpv_table_messages.h"
#include "engine/components/database.h"
#include "engine/components/query.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/cursor/record_layout.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "platform/ansi_text.h"
#include "platform/db/db_error.h"

namespace zazo {

using vedrix::EDatabaseError;
using vedrix::EVEDRIXEngineError;
using vedrix::Exception;
using vedrix::TDataAction;
using vedrix::TDataSet;
using vedrix::TDataSetState;
using vedrix::TField;
using vedrix::TFields;
using vedrix::TFieldType;
using vedrix::TVEDRIXDatabase;
using vedrix::TVEDRIXQuery;
namespace qt = vedrix::qt;

namespace {

using vedrix::qt::Utf8;

// The engine error code of `error`, 0 for an error that is not the engine's.
int EngineCode(const std::exception& error) {
  const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&error);
  return engine_error != nullptr ? engine_error->ErrorCode() : 0;
}

// The engine's RecordID of the current record of `dataset` (unique in its
// table and never handed out again); 0 when there is none or the dataset is
// not the engine's.
std::int32_t RecordIDOf(const TDataSet& dataset) {
  const auto* engine_dataset = dynamic_cast<const vedrix::TVEDRIXDataSet*>(&dataset);
  if (engine_dataset == nullptr || !engine_dataset->Active() || engine_dataset->IsEmpty()) return 0;
  return engine_dataset->RecordID();
}

// The values of the current record of `dataset` (nullopt for null).
std::vector<std::optional<std::string>> ValuesOf(const TDataSet& dataset) {
  std::vector<std::optional<std::string>> values;
  if (!dataset.Active() || dataset.IsEmpty()) return values;
  const TFields& fields = dataset.Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    if (fields[i].IsNull()) {
      values.emplace_back();
    } else {
      values.emplace_back(fields[i].AsString());
    }
  }
  return values;
}

}  // namespace

void TMPVTable::ShowError(const std::string& utf8_text) {
  if (prompt_ != nullptr) prompt_->Message(qt::TMessageKind::mkError, Utf8(utf8_text));
}

void TMPVTable::ShowWarning(const std::string& utf8_text) {
  if (prompt_ != nullptr) prompt_->Message(qt::TMessageKind::mkWarning, Utf8(utf8_text));
}

void TMPVTable::ShowExceptionMessage(const std::exception& error) {
  if (prompt_ != nullptr) prompt_->Message(qt::TMessageKind::mkError, qt::FromAnsi(error.what()));
}

bool TMPVTable::AskRetry(const std::string& utf8_text) {
  if (prompt_ == nullptr) return false;
  return prompt_->Confirm(qt::TMessageKind::mkWarning, Utf8(utf8_text), qt::cbYes | qt::cbNo) == qt::mrYes;
}

void TMPVTable::OpenTable() {
  bool exists = false;
  try {
    exists = Exists();
  } catch (const Exception& error) {
    // An unknown database or session: nothing to open.
    ShowExceptionMessage(error);
    return;
  }
  if (!exists) {
    // The name is the engine's Windows-1252 text; the sentence is UTF-8.
    const std::string_view text = STableNotFound;
    const std::size_t hole = text.find("%s");
    if (prompt_ != nullptr) {
      prompt_->Message(qt::TMessageKind::mkError,
                       Utf8(text.substr(0, hole)) + qt::FromAnsi(TableName()) + Utf8(text.substr(hole + 2)));
    }
    return;
  }
  try {
    Open();
  } catch (const Exception& error) {
    ShowExceptionMessage(error);
  }
  if (!OnEditError) {
    OnEditError = [this](TDataSet& dataset, EDatabaseError& error, TDataAction& action) {
      DefaultEditError(dataset, error, action);
    };
  }
  if (!OnPostError) {
    OnPostError = [this](TDataSet& dataset, EDatabaseError& error, TDataAction& action) {
      DefaultPostError(dataset, error, action);
    };
  }
  if (!OnDeleteError) {
    OnDeleteError = [this](TDataSet& dataset, EDatabaseError& error, TDataAction& action) {
      DefaultDeleteError(dataset, error, action);
    };
  }
}

void TMPVTable::Browse(bool post_changes) {
  const TDataSetState state = State();
  if (state != TDataSetState::dsEdit && state != TDataSetState::dsInsert) return;
  if (post_changes) {
    Post();
  } else {
    Cancel();
  }
}

std::string TMPVTable::DisplayLabel(const std::string& field_name) const {
  const TFields& fields = Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    if (vedrix::AnsiSameText(fields[i].FieldName(), field_name)) return fields[i].DisplayLabel();
  }
  return {};
}

void TMPVTable::SetDisplayLabels(std::initializer_list<std::pair<std::string_view, std::string_view>> labels) {
  TFields& fields = Fields();
  for (const auto& [name, label] : labels) {
    for (int i = 0; i < fields.Count(); ++i) {
      if (vedrix::AnsiSameText(fields[i].FieldName(), name)) fields[i].SetDisplayLabel(std::string(label));
    }
  }
}

std::string TMPVTable::DisplayField(const std::string& display_label) const {
  const TFields& fields = Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    if (vedrix::AnsiSameText(fields[i].DisplayLabel(), display_label)) return fields[i].FieldName();
  }
  return {};
}

void TMPVTable::EmptyRecord() {
  Edit();
  TFields& fields = Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    if (fields[i].DataType() != TFieldType::ftAutoInc) fields[i].Clear();
  }
  Post();
}

bool TMPVTable::IsNotExclusive(bool show_message) {
  bool held_elsewhere = false;
  Close();
  SetExclusive(true);
  try {
    Open();
  } catch (const EVEDRIXEngineError& error) {
    if (error.ErrorCode() == vedrix::VEDRIX_OSEACCES) {
      held_elsewhere = true;
      if (show_message && prompt_ != nullptr) {
        prompt_->Message(qt::TMessageKind::mkError,
                         Utf8(SNotExclusiveBefore) + qt::FromAnsi(TableName()) + Utf8(SNotExclusiveAfter));
      }
    }
  } catch (const Exception&) {
    // Any other reason the table does not open is not a competing program.
  }
  Close();
  SetExclusive(false);
  return held_elsewhere;
}

std::string TMPVTable::RecordIdentLabel(const std::vector<std::string>& field_names, const std::string& prefix,
                                        const std::string& separator) const {
  std::string label = prefix;
  bool first = true;
  for (const std::string& name : field_names) {
    const TField* field = FindField(name);
    if (field == nullptr) continue;
    if (!first) label += separator;
    label += field->AsString();
    first = false;
  }
  return label;
}

void TMPVTable::DeleteAllRecords() {
  TVEDRIXDatabase* database = Database();
  // A transaction the caller runs stays the caller's: it is neither
  // committed nor rolled back here, and a failure passes on to the caller.
  bool own_transaction = false;
  try {
    First();
    if (database == nullptr) vedrix::DatabaseError("Database not open");
    if (!database->InTransaction()) {
      database->StartTransaction();
      own_transaction = true;
    }
    while (!IsEmpty()) Delete();
    if (own_transaction) database->Commit(true);
  } catch (const Exception&) {
    if (database != nullptr && !own_transaction && database->InTransaction()) throw;
    ShowWarning(std::string(SDeleteAllFailed));
    if (own_transaction && database->InTransaction()) database->Rollback();
    // The records come back with the rollback; show them again.
    if (Active()) Refresh();
  }
}

std::int32_t TMPVTable::DeleteDetails(const std::string& detail_table, const std::string& key_field,
                                      std::int32_t key) {
  auto query = std::make_unique<TVEDRIXQuery>();
  std::int32_t result = 0;
  try {
    query->SetSessionName(SessionName());
    query->SetDatabaseName(DatabaseName());
    query->SetSQL("DELETE FROM " + detail_table + " WHERE " + key_field + " = " + std::to_string(key));
    query->Prepare();
    query->ExecSQL();
  } catch (const EVEDRIXEngineError& error) {
    ShowWarning(std::string(error.ErrorCode() == vedrix::VEDRIX_RECLOCKFAILED ? SDeleteDetailsLocked
                                                                      : SDeleteDetailsUnknown));
    result = -1;
  } catch (const Exception& error) {
    ShowExceptionMessage(error);
    result = -1;
  }
  query->Close();
  if (query->Prepared()) query->UnPrepare();
  return result;
}

void TMPVTable::InternalEdit() {
  const vedrix::TRecordBuffer record = ActiveBuffer();
  const std::size_t size = record != nullptr && RecordSize() > 0 ? static_cast<std::size_t>(RecordSize()) : 0;
  const std::vector<std::uint8_t> shown(record, record + size);
  vedrix::TVEDRIXTable::InternalEdit();
  vedrix::TCursorInterface* cursor = Handle();
  if (cursor == nullptr || size == 0) return;
  // A BLOB's slot holds its null flag, first block and signature; every
  // write of a BLOB gives it a new signature.
  vedrix::TRecordLayout& layout = cursor->Layout();
  for (int i = 1; i <= layout.FieldCount(); ++i) {
    const vedrix::TFieldDefinition* def = layout.GetFieldDefinitionByPos(i);
    if (def == nullptr || def->DataType != vedrix::dtBLOB) continue;
    const std::size_t flag = def->Offset;
    const std::size_t signature = flag + 5;
    if (signature + 4 > size) continue;
    if (shown[flag] != record[flag] || std::memcmp(&shown[signature], record + signature, 4) != 0) {
      cursor->CancelRecord();
      RaiseCursorError(vedrix::VEDRIX_KEYORRECDELETED);
    }
  }
}

void TMPVTable::DefaultEditError(TDataSet& dataset, EDatabaseError& error, TDataAction& action) {
  action = TDataAction::daAbort;
  switch (EngineCode(error)) {
    case vedrix::VEDRIX_RECLOCKFAILED:
    case vedrix::VEDRIX_LOCKED: {
      const bool record = EngineCode(error) == vedrix::VEDRIX_RECLOCKFAILED;
      if (!AskRetry(std::string(record ? SEditRecordLocked : STableLocked))) break;
      // Whatever the other program did while the user was asked, the edit
      // goes on with the record as stored now, and what was begun before
      // the question (a picker's start value) is not taken.
      const std::int32_t began_with = RecordIDOf(dataset);
      const std::vector<std::optional<std::string>> before = ValuesOf(dataset);
      dataset.Refresh();
      if (ValuesOf(dataset) != before) {
        ShowWarning(std::string(SEditRecordChanged));
        ++changes_told_;
      }
      if (began_with == 0 || (!dataset.IsEmpty() && RecordIDOf(dataset) == began_with)) {
        action = TDataAction::daRetry;
      }
      break;
    }
    case vedrix::VEDRIX_KEYORRECDELETED: {
      ShowWarning(std::string(SEditRecordChanged));
      ++changes_told_;
      // The edit is tried again only on the record the user began with.
      // When another program deleted it, the refresh stands on a neighbour,
      // and what the user types next must never land there: the edit ends,
      // and the refreshed rows show what is there now.
      const std::int32_t began_with = RecordIDOf(dataset);
      dataset.Refresh();
      if (began_with != 0 && !dataset.IsEmpty() && RecordIDOf(dataset) == began_with) {
        action = TDataAction::daRetry;
      }
      break;
    }
    default:
      ShowExceptionMessage(error);
      break;
  }
}

void TMPVTable::DefaultDeleteError(TDataSet& dataset, EDatabaseError& error, TDataAction& action) {
  action = TDataAction::daAbort;
  switch (EngineCode(error)) {
    case vedrix::VEDRIX_RECLOCKFAILED:
      if (AskRetry(std::string(SDeleteRecordLocked))) action = TDataAction::daRetry;
      break;
    case vedrix::VEDRIX_LOCKED:
      if (AskRetry(std::string(STableLocked))) action = TDataAction::daRetry;
      break;
    case vedrix::VEDRIX_KEYORRECDELETED:
      ShowWarning(std::string(SDeleteRecordChanged));
      dataset.Refresh();
      break;
    default:
      ShowExceptionMessage(error);
      break;
  }
}

bool TMPVTable::ExplainRequiredField(const EDatabaseError& error) {
  // The dataset finds an empty required field before the engine would; both
  // are told in the same words.
  std::string field_name;
  if (const auto* empty = dynamic_cast<const vedrix::EFieldRequired*>(&error)) {
    field_name = empty->FieldName();
  } else if (const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&error);
             engine_error != nullptr && engine_error->ErrorCode() == vedrix::VEDRIX_REQDERR) {
    field_name = engine_error->ErrorFieldName();
  } else {
    return false;
  }
  // The label is Windows-1252 like every field property; the sentence
  // around it is UTF-8.
  if (prompt_ != nullptr) {
    prompt_->Message(qt::TMessageKind::mkError,
                     Utf8(SPostRequiredBefore) + qt::FromAnsi(DisplayLabel(field_name)) + Utf8(SPostRequiredAfter));
  }
  return true;
}

void TMPVTable::DefaultPostError(TDataSet& /*dataset*/, EDatabaseError& error, TDataAction& action) {
  action = TDataAction::daAbort;
  if (ExplainRequiredField(error)) return;
  const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&error);
  if (engine_error == nullptr) {
    ShowExceptionMessage(error);
    return;
  }
  const QString label = qt::FromAnsi(DisplayLabel(engine_error->ErrorFieldName()));
  switch (engine_error->ErrorCode()) {
    case vedrix::VEDRIX_KEYVIOL:
      ShowError(std::string(SPostKeyViolation));
      break;
    case vedrix::VEDRIX_REQDERR:  // told above
      break;
    case vedrix::VEDRIX_MINVALERR:
    case vedrix::VEDRIX_MAXVALERR:
      if (prompt_ != nullptr) {
        prompt_->Message(qt::TMessageKind::mkError, Utf8(SPostRangeBefore) + label + Utf8(SPostRangeAfter));
      }
      break;
    case vedrix::VEDRIX_LOCKED:
      if (AskRetry(std::string(SPostTableLocked))) action = TDataAction::daRetry;
      break;
    case vedrix::VEDRIX_KEYORRECDELETED:
      ShowWarning(std::string(SPostRecordChanged));
      break;
    default:
      ShowExceptionMessage(error);
      break;
  }
}

}  // namespace zazo
