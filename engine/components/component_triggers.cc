#include "engine/components/component_triggers.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/components/custom_functions.h"
#include "engine/components/database.h"
#include "engine/components/engine_instance.h"
#include "engine/components/record_dataset.h"
#include "engine/components/session.h"
#include "engine/components/vedrix_params.h"
#include "engine/core/data_directory.h"
#include "engine/cursor/data_cursor.h"
#include "engine/cursor/cursor_interface.h"
#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"
#include "platform/db/db_error.h"
#include "platform/db/db_messages.h"

namespace vedrix {

namespace {

// Keeps a component with the engine object it stands for.
template <typename T>
class TComponentHolder : public TCallbackObject {
 public:
  explicit TComponentHolder(std::unique_ptr<T> component) : component_(std::move(component)) {}
  T& Component() { return *component_; }

 private:
  std::unique_ptr<T> component_;
};

}  // namespace

TVEDRIXSession& SessionComponentFor(TDataSessionBase* data_session) {
  auto* local_session = dynamic_cast<TLocalDataSession*>(data_session);
  if (local_session == nullptr) throw EDatabaseError("An engine event was called without its session");
  auto* session_holder = dynamic_cast<TComponentHolder<TVEDRIXSession>*>(local_session->CallbackSessionObject.get());
  if (session_holder == nullptr) {
    auto session = std::make_unique<TVEDRIXSession>();
    session->AttachHandle(local_session);
    auto holder = std::make_unique<TComponentHolder<TVEDRIXSession>>(std::move(session));
    session_holder = holder.get();
    local_session->CallbackSessionObject = std::move(holder);
  }
  return session_holder->Component();
}

namespace {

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
  wrappers.Session = &SessionComponentFor(local_session);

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

// The cursor a record wrapper reads its fields through: the engine hands
// a trigger the cursor it runs on by its base class.
TCursorInterface* TriggerCursor(TDataCursor* cursor) {
  auto* found = dynamic_cast<TCursorInterface*>(cursor);
  if (found == nullptr) throw EDatabaseError("A trigger was called without its table");
  return found;
}

// Runs a handler with the record in edit state; when it raises, the edit
// is finished before the exception goes on.
template <typename Run>
void RunInEdit(TVEDRIXRecord& record, Run run) {
  try {
    run();
  } catch (...) {
    try {
      if (record.IsEditingRecord()) record.EndRecordEdit();
    } catch (...) {
      // The handler's exception is the one to report.
    }
    throw;
  }
}

}  // namespace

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
  // engine's buffer, so nothing of it is needed afterwards (a wrapper kept
  // between calls could stay bound to a buffer the engine has freed).
  TVEDRIXRecord record;
  record.LoadRecord(TriggerCursor(DataCursor), RecordNumber, RecordBuffer, OldRecordBuffer, false);
  if (before) {
    record.BeginRecordEdit();
    RunInEdit(record, [&] {
      RunHandler(instance, table_name, [&] { event(instance, *w.Session, *w.Database, table_name, record); });
    });
    record.EndRecordEdit();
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
  TVEDRIXRecord record;
  record.LoadRecord(TriggerCursor(DataCursor), RecordNumber, RecordBuffer, nullptr, false);
  record.BeginRecordEdit();
  RunInEdit(record, [&] {
    RunHandler(instance, table_name,
               [&] { (*event)(instance, *w.Session, *w.Database, table_name, record, E, action); });
  });
  // With a retry the handler's changes are in the buffer the operation runs
  // with again.
  Response = static_cast<std::uint8_t>(action);
  record.EndRecordEdit();
  return true;
}

}  // namespace vedrix
