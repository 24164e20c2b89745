// Triggers and record-operation errors as engine component events.
//
// The cursor calls the engine's trigger hook around every record insert,
// update and delete, and its error hook when one failed. The bridges here
// turn those calls into the engine instance's events (BeforeInsertTrigger ..
// AfterDeleteTrigger, OnInsertError, OnUpdateError, OnDeleteError): they
// find or create a session component for the engine session and a database
// component for the directory, keep them with those engine objects for the
// next call (the engine objects free them), and run the event with a
// TTriggerRecord bound to the record buffers of this call.
//
// - A before event puts the record into edit state bound to the record
//   buffer the engine is about to store, so a handler's field changes are
//   part of the stored record.
// - An after event runs with the record bound but not in edit state.
// - A handler's EVEDRIXEngineError passes on unchanged; any other exception
//   becomes engine error 11314 naming the table and the handler's message.
// - An error event answers daFail (raise the error again), daAbort (end
//   silently) or daRetry (run the operation again with the handler's
//   changes, which are in the record buffer).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/db_types.h"
#include "platform/db/variant.h"

namespace vedrix {

class TDataCursor;
class TDataDirectory;
class TDataSessionBase;
class TVEDRIXDatabase;
class TVEDRIXEngineInstance;
class TVEDRIXSession;
struct TFieldDefinition;

// The record of a trigger: the fields of the record buffer the engine
// hands over, read and (in edit state) written in place. BLOB fields are
// not accessible through it.
class TTriggerRecord {
 public:
  explicit TTriggerRecord(TDataCursor& cursor) : cursor_(&cursor) {}

  // Binds the record buffers; `old_buffer` may be null (an insert).
  void Bind(std::int32_t record_number, std::uint8_t* buffer, const std::uint8_t* old_buffer);
  void Unbind();

  const std::string& TableName() const;
  // -1 for a record not stored yet.
  std::int32_t RecordNumber() const { return record_number_; }
  int FieldCount() const;
  std::string FieldName(int index) const;  // index from 0

  // The value in the record buffer; Null for a blank field. An unknown
  // name raises the engine's 9985.
  TVariant FieldValue(const std::string& field_name) const;
  // The value before the change; Null when the operation has no old record.
  TVariant OldFieldValue(const std::string& field_name) const;
  // Writes the value converted to the field's type (Null blanks it). Only in
  // edit state, else the framework's not-editing EDatabaseError; a
  // value that does not convert raises EDatabaseError naming the field.
  void SetFieldValue(const std::string& field_name, const TVariant& value);

  bool Editing() const { return editing_; }
  bool Modified() const { return modified_; }
  void Edit();
  // Posts when modified, cancels otherwise; the values are in the buffer
  // either way. Leaves edit state.
  void FinishEdit();

 private:
  TFieldDefinition& Definition(const std::string& field_name) const;
  TVariant ReadValue(const std::string& field_name, const std::uint8_t* buffer) const;

  TDataCursor* cursor_;
  std::int32_t record_number_ = -1;
  std::uint8_t* buffer_ = nullptr;
  const std::uint8_t* old_buffer_ = nullptr;
  bool editing_ = false;
  bool modified_ = false;
};

using TTriggerEvent =
    std::function<void(TVEDRIXEngineInstance& sender, TVEDRIXSession& TriggerSession,
                       TVEDRIXDatabase& TriggerDatabase, const std::string& TableName,
                       TTriggerRecord& CurrentRecord)>;
using TErrorEvent =
    std::function<void(TVEDRIXEngineInstance& sender, TVEDRIXSession& ErrorSession,
                       TVEDRIXDatabase& ErrorDatabase, const std::string& TableName,
                       TTriggerRecord& CurrentRecord, const std::exception& E, TDataAction& Action)>;

// The engine hooks; the client data is the engine instance.
bool TriggerBridge(void* ClientData, std::uint8_t TriggerType, TDataSessionBase* DataSession,
                   TDataDirectory* DataDirectory, TDataCursor* DataCursor, std::int32_t RecordNumber,
                   std::uint8_t* RecordBuffer, std::uint8_t* OldRecordBuffer);
bool ErrorBridge(void* ClientData, std::uint8_t ErrorType, TDataSessionBase* DataSession,
                 TDataDirectory* DataDirectory, TDataCursor* DataCursor, std::int32_t RecordNumber,
                 std::uint8_t* RecordBuffer, const std::exception& E, std::uint8_t& Response);

}  // namespace vedrix
