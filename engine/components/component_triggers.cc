#include "engine/components/component_triggers.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/components/custom_functions.h"
#include "engine/components/database.h"
#include "engine/components/engine_instance.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_params.h"
#include "engine/core/data_directory.h"
#include "engine/cursor/data_cursor.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

namespace {

constexpr std::string_view SFieldValueInvalid = "Invalid value for field '%s'";

// Keeps a component with the engine object it stands for.
template <typename T>
class TComponentHolder : public TCallbackObject {
 public:
  explicit TComponentHolder(std::unique_ptr<T> component) : component_(std::move(component)) {}
  T& Component() { return *component_; }

 private:
  std::unique_ptr<T> component_;
};

struct TWrappers {
  TVEDRIXSession* Session = nullptr;
  TVEDRIXDatabase* Database = nullptr;
};

// Finds or creates the session component of the engine session and the
// database component of the directory.
TWrappers FindOrCreateWrappers(TDataSessionBase* data_session, TDataDirectory* directory, TDataCursor* cursor) {
  auto* local_session = dynamic_cast<TLocalDataSession*>(data_session);
  if (local_session == nullptr || directory == nullptr || cursor == nullptr)
    throw EDatabaseError("A trigger was called without its session, database or table");
  TWrappers wrappers;
  auto* session_holder = dynamic_cast<TComponentHolder<TVEDRIXSession>*>(local_session->CallbackSessionObject.get());
  if (session_holder == nullptr) {
    auto session = std::make_unique<TVEDRIXSession>();
    session->AttachHandle(local_session);
    auto holder = std::make_unique<TComponentHolder<TVEDRIXSession>>(std::move(session));
    session_holder = holder.get();
    local_session->CallbackSessionObject = std::move(holder);
  }
  wrappers.Session = &session_holder->Component();

  auto* database_holder = dynamic_cast<TComponentHolder<TVEDRIXDatabase>*>(directory->CallbackDatabaseObject.get());
  if (database_holder == nullptr) {
    auto database = std::make_unique<TVEDRIXDatabase>(wrappers.Session);
    database->AttachHandle(directory);
    auto holder = std::make_unique<TComponentHolder<TVEDRIXDatabase>>(std::move(database));
    database_holder = holder.get();
    directory->CallbackDatabaseObject = std::move(holder);
  }
  wrappers.Database = &database_holder->Component();
  return wrappers;
}

// Runs a handler; an exception that is not the engine's becomes 11314.
template <typename Run>
void RunHandler(TVEDRIXEngineInstance& instance, const std::string& table_name, Run run) {
  try {
    run();
  } catch (const EVEDRIXEngineError&) {
    throw;
  } catch (const std::exception& e) {
    instance.Handle().RaiseError(VEDRIX_TRIGGERERROR, {.TableName = table_name, .Message = e.what()});
  }
}

}  // namespace

// ---- TTriggerRecord -----------------------------------------------------------------

void TTriggerRecord::Bind(std::int32_t record_number, std::uint8_t* buffer, const std::uint8_t* old_buffer) {
  record_number_ = record_number;
  buffer_ = buffer;
  old_buffer_ = old_buffer;
}

void TTriggerRecord::Unbind() {
  editing_ = false;
  modified_ = false;
  buffer_ = nullptr;
  old_buffer_ = nullptr;
  record_number_ = -1;
}

const std::string& TTriggerRecord::TableName() const { return cursor_->ProperTableName(); }

int TTriggerRecord::FieldCount() const { return cursor_->FieldCount(); }

std::string TTriggerRecord::FieldName(int index) const {
  return cursor_->GetFieldDefinitionByPos(index + 1)->FieldName;
}

TFieldDefinition& TTriggerRecord::Definition(const std::string& field_name) const {
  return *cursor_->GetFieldDefinitionByName(field_name);
}

TVariant TTriggerRecord::ReadValue(const std::string& field_name, const std::uint8_t* buffer) const {
  const TFieldDefinition& def = Definition(field_name);
  if (buffer == nullptr || def.DataType == dtBLOB) return TVariant();
  std::vector<std::uint8_t> value(std::max<std::size_t>(def.DataSize, 8) + 1, 0);
  bool blank = true;
  cursor_->GetField(def.FieldNum, buffer, value.data(), blank);
  if (blank) return TVariant();
  return EngineValueToVariant(def, value.data(), def.DataSize);
}

TVariant TTriggerRecord::FieldValue(const std::string& field_name) const { return ReadValue(field_name, buffer_); }

TVariant TTriggerRecord::OldFieldValue(const std::string& field_name) const {
  return ReadValue(field_name, old_buffer_);
}

void TTriggerRecord::SetFieldValue(const std::string& field_name, const TVariant& value) {
  if (!editing_ || buffer_ == nullptr) DatabaseError(db_messages::SNotEditing);
  const TFieldDefinition& def = Definition(field_name);
  if (def.DataType == dtBLOB) DatabaseError(SFieldValueInvalid, {def.FieldName});
  if (value.IsNull()) {
    cursor_->PutField(def.FieldNum, buffer_, nullptr);
    modified_ = true;
    return;
  }
  const auto bytes = CustomFunctionResult(value, def.DataType, def.SubType);
  if (!bytes.has_value()) DatabaseError(SFieldValueInvalid, {def.FieldName});
  std::vector<std::uint8_t> field(std::max<std::size_t>(def.DataSize, bytes->size()) + 1, 0);
  std::copy(bytes->begin(), bytes->end(), field.begin());
  // A text longer than the field keeps what fits.
  if (def.DataType == dtSTRING && def.DataSize > 0) field[def.DataSize - 1u] = 0;
  cursor_->PutField(def.FieldNum, buffer_, field.data());
  modified_ = true;
}

void TTriggerRecord::Edit() {
  editing_ = true;
  modified_ = false;
}

void TTriggerRecord::FinishEdit() {
  // The changes went straight into the engine's buffer: posting keeps them
  // there, and an unmodified record has nothing to cancel.
  editing_ = false;
  modified_ = false;
}

// ---- bridges ------------------------------------------------------------------------------

bool TriggerBridge(void* ClientData, std::uint8_t TriggerType, TDataSessionBase* DataSession,
                   TDataDirectory* DataDirectory, TDataCursor* DataCursor, std::int32_t RecordNumber,
                   std::uint8_t* RecordBuffer, std::uint8_t* OldRecordBuffer) {
  auto& instance = *static_cast<TVEDRIXEngineInstance*>(ClientData);
  const TTriggerEvent* events[6] = {&instance.BeforeInsertTrigger, &instance.AfterInsertTrigger,
                                    &instance.BeforeUpdateTrigger, &instance.AfterUpdateTrigger,
                                    &instance.BeforeDeleteTrigger, &instance.AfterDeleteTrigger};
  if (TriggerType > kTriggerAfterDelete) return true;
  const TTriggerEvent& event = *events[TriggerType];
  const bool before = TriggerType % 2 == 0;
  if (!event) return true;
  const std::string table_name = DataCursor != nullptr ? DataCursor->ProperTableName() : std::string();
  TWrappers w;
  RunHandler(instance, table_name, [&] { w = FindOrCreateWrappers(DataSession, DataDirectory, DataCursor); });
  // The record lives for this call: its field changes go straight into the
  // engine's buffer, so nothing of it is needed afterwards.
  TTriggerRecord record(*DataCursor);
  record.Bind(RecordNumber, RecordBuffer, OldRecordBuffer);
  if (before) {
    record.Edit();
    RunHandler(instance, table_name, [&] { event(instance, *w.Session, *w.Database, table_name, record); });
    record.FinishEdit();
    return true;
  }
  RunHandler(instance, table_name, [&] { event(instance, *w.Session, *w.Database, table_name, record); });
  return true;
}

bool ErrorBridge(void* ClientData, std::uint8_t ErrorType, TDataSessionBase* DataSession,
                 TDataDirectory* DataDirectory, TDataCursor* DataCursor, std::int32_t RecordNumber,
                 std::uint8_t* RecordBuffer, const std::exception& E, std::uint8_t& Response) {
  auto& instance = *static_cast<TVEDRIXEngineInstance*>(ClientData);
  TDataAction action = TDataAction::daFail;
  const TErrorEvent* event = ErrorType == kErrorInsert   ? &instance.OnInsertError
                             : ErrorType == kErrorUpdate ? &instance.OnUpdateError
                             : ErrorType == kErrorDelete ? &instance.OnDeleteError
                                                         : nullptr;
  if (event == nullptr || !*event) {
    Response = kErrorResponseFail;
    return true;
  }
  const std::string table_name = DataCursor != nullptr ? DataCursor->ProperTableName() : std::string();
  TWrappers w;
  RunHandler(instance, table_name, [&] { w = FindOrCreateWrappers(DataSession, DataDirectory, DataCursor); });
  TTriggerRecord record(*DataCursor);
  record.Bind(RecordNumber, RecordBuffer, nullptr);
  record.Edit();
  RunHandler(instance, table_name, [&] { (*event)(instance, *w.Session, *w.Database, table_name, record, E, action); });
  // With a retry the handler's changes are in the buffer the operation runs
  // with again.
  Response = static_cast<std::uint8_t>(action);
  record.FinishEdit();
  return true;
}

}  // namespace vedrix
