// TDataEngineBase: the part of the process-wide engine object that the engine
// library needs below the storage core: the last-error record with its lock,
// RaiseError and the error translations. TDataEngine (engine/core/engine.h)
// derives from it and adds settings, sessions, files and hooks. Exactly one
// engine object exists at a time; it registers itself on construction.
#pragma once

#include <cstdint>
#include <exception>
#include <mutex>
#include <string>

#include "engine/lib/engine_error.h"

namespace vedrix {

class TDataEngineBase {
 public:
  TDataEngineBase();
  virtual ~TDataEngineBase();
  TDataEngineBase(const TDataEngineBase&) = delete;
  TDataEngineBase& operator=(const TDataEngineBase&) = delete;

  // Records `context` with the pending OS and socket error numbers in the
  // last-error record and throws EVEDRIXEngineError built from it while the
  // record is still locked. Never returns.
  [[noreturn]] void RaiseError(TEngineErrorCode code, const TErrorContext& context = {});

  // The filled message of `code` from the last-error record, cut to 254
  // characters. Reads the record without taking the lock.
  std::string GetErrorString(TEngineErrorCode code) const;

  // Takes the calling thread's last OS error, keeps it pending for the next
  // RaiseError and returns the engine code it maps to.
  std::int32_t OSError();

  static TEngineErrorCode ConvertExceptionToCode(const std::exception& e);
  static std::string TranslateErrorConstant(std::uint16_t value);
  static std::string TranslateRequestConstant(std::uint16_t value);

  void LockLastError();
  void UnlockLastError();
  void ClearLastError();
  void SetLastError(TEngineErrorCode code, std::int32_t os_error, std::int32_t socket_error,
                    const TErrorContext& context);

  // Pending socket error, taken over by the next RaiseError.
  void SetSocketErrorNumber(std::int32_t value);

  // The calling thread's pending OS and socket error numbers (0 when none).
  // They are per thread: RaiseError on one thread never reports the pending
  // number of another thread's failure.
  std::int32_t PendingOSErrorNumber() const;
  std::int32_t PendingSocketErrorNumber() const;

  TEngineErrorCode LastErrorNumber() const { return last_error_number_; }
  std::int32_t LastOSErrorNumber() const { return last_os_error_number_; }
  std::int32_t LastSocketErrorNumber() const { return last_socket_error_number_; }
  const TErrorContext& LastErrorContext() const { return last_error_; }

 private:
  std::recursive_mutex error_section_;
  TEngineErrorCode last_error_number_ = 0;
  std::int32_t last_os_error_number_ = 0;
  std::int32_t last_socket_error_number_ = 0;
  TErrorContext last_error_;
};

// The live engine object. REQUIRES: one exists (construct a TDataEngine, or a
// TDataEngineBase in library tests).
TDataEngineBase& GetEngineBase();

// Maps the calling thread's last OS error to an engine code.
TEngineErrorCode OSErrorToEngineError();

}  // namespace vedrix
