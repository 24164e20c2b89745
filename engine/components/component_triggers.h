// Triggers and record-operation errors as engine component events.
//
// The cursor calls the engine's trigger hook around every record insert,
// update and delete, and its error hook when one failed. The bridges here
// turn those calls into the engine instance's events (BeforeInsertTrigger ..
// AfterDeleteTrigger, OnInsertError, OnUpdateError, OnDeleteError): they
// find or create a session component for the engine session and a database
// component for the directory, keep them with those engine objects for the
// next call (the engine objects free them), and run the event with a
// TVEDRIXRecord bound to the record buffers of this call. The record's
// fields read and (in edit state) write the engine's buffer in place.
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
class TVEDRIXRecord;
class TVEDRIXSession;

using TTriggerEvent =
    std::function<void(TVEDRIXEngineInstance& sender, TVEDRIXSession& TriggerSession,
                       TVEDRIXDatabase& TriggerDatabase, const std::string& TableName,
                       TVEDRIXRecord& CurrentRecord)>;
using TErrorEvent =
    std::function<void(TVEDRIXEngineInstance& sender, TVEDRIXSession& ErrorSession,
                       TVEDRIXDatabase& ErrorDatabase, const std::string& TableName,
                       TVEDRIXRecord& CurrentRecord, const std::exception& E, TDataAction& Action)>;

// The engine hooks; the client data is the engine instance.
bool TriggerBridge(void* ClientData, std::uint8_t TriggerType, TDataSessionBase* DataSession,
                   TDataDirectory* DataDirectory, TDataCursor* DataCursor, std::int32_t RecordNumber,
                   std::uint8_t* RecordBuffer, std::uint8_t* OldRecordBuffer);
bool ErrorBridge(void* ClientData, std::uint8_t ErrorType, TDataSessionBase* DataSession,
                 TDataDirectory* DataDirectory, TDataCursor* DataCursor, std::int32_t RecordNumber,
                 std::uint8_t* RecordBuffer, const std::exception& E, std::uint8_t& Response);

// The session component that stands for an engine session of a local
// engine: found with the engine session, or created for it (bound with
// AttachHandle) and kept with it from then on. Raises EDatabaseError for a
// session that is not a local engine session.
TVEDRIXSession& SessionComponentFor(TDataSessionBase* data_session);

}  // namespace vedrix
