// The engine's one exception, EVEDRIXEngineError, and the context that every
// raised engine error carries. Errors are raised through
// TDataEngineBase::RaiseError (engine_base.h), which records the context in the
// engine's last-error record and builds the exception from it under the
// engine's error lock.
#pragma once

#include <cstdint>
#include <string>

#include "engine/lib/error_codes.h"
#include "platform/exceptions.h"

namespace vedrix {

// Context names, line and column of one failure. Callers fill what applies,
// e.g. RaiseError(VEDRIX_KEYVIOL, {.TableName = t, .IndexName = i}).
struct TErrorContext {
  // Every member has a default initialiser, so a designated initialiser may
  // name only the items that apply.
  std::string RemoteName{};     // database server host or address of a remote session
  std::string UserName{};
  std::string DatabaseName{};   // database name or directory
  std::string TableName{};      // table name (or backup file name)
  std::string FieldName{};
  std::string IndexName{};
  std::string Message{};        // free message text (parser, execution, import ...)
  std::string ProcedureName{};
  std::string EventName{};      // scheduled event name
  std::int32_t Line = 0;        // line of a parse error, 0 when none
  std::int32_t Column = 0;      // column of a parse error, 0 when none
};

class EVEDRIXEngineError : public EDatabaseError {
 public:
  // Builds the exception from the process-wide engine's current last-error
  // record. REQUIRES: the caller holds the engine's error lock (RaiseError does).
  explicit EVEDRIXEngineError(TEngineErrorCode code);

  TEngineErrorCode ErrorCode() const { return error_code_; }
  std::int32_t OSErrorCode() const { return os_error_code_; }
  std::int32_t SocketErrorCode() const { return socket_error_code_; }
  const std::string& ErrorRemoteName() const { return context_.RemoteName; }
  const std::string& ErrorUserName() const { return context_.UserName; }
  const std::string& ErrorDatabaseName() const { return context_.DatabaseName; }
  const std::string& ErrorTableName() const { return context_.TableName; }
  const std::string& ErrorFieldName() const { return context_.FieldName; }
  const std::string& ErrorIndexName() const { return context_.IndexName; }
  const std::string& ErrorMessage() const { return context_.Message; }
  const std::string& ErrorProcedureName() const { return context_.ProcedureName; }
  const std::string& ErrorEventName() const { return context_.EventName; }
  std::int32_t ErrorLine() const { return context_.Line; }
  std::int32_t ErrorColumn() const { return context_.Column; }

 private:
  TEngineErrorCode error_code_;
  std::int32_t os_error_code_ = 0;
  std::int32_t socket_error_code_ = 0;
  TErrorContext context_;
};

// The component layer's raise routine: builds EVEDRIXEngineError for `code`
// from the last-error record and throws it. Only RaiseError calls it.
[[noreturn]] void RaiseEngineError(TEngineErrorCode code);

}  // namespace vedrix
