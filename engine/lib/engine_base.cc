// The engine object's error half: registration of the one live engine object,
// the last-error record with its lock, RaiseError and the translations of
// codes and exceptions.
//
// The pending operating-system and socket error numbers belong to the thread
// whose call failed: a failure on one thread can never be reported with the
// error number of another thread's failure.
#include "engine/lib/engine_base.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "engine/lib/error_messages.h"
#include "engine/lib/request_codes.h"
#include "platform/os_error.h"

namespace vedrix {
namespace {

std::atomic<TDataEngineBase*> g_engine{nullptr};

// Pending numbers of the calling thread, taken over and cleared by the next
// RaiseError on that thread.
thread_local std::int32_t t_pending_os_error = 0;
thread_local std::int32_t t_pending_socket_error = 0;

}  // namespace

TDataEngineBase::TDataEngineBase() {
  TDataEngineBase* expected = nullptr;
  if (!g_engine.compare_exchange_strong(expected, this)) {
    throw std::logic_error("An engine object already exists");
  }
}

TDataEngineBase::~TDataEngineBase() {
  TDataEngineBase* expected = this;
  g_engine.compare_exchange_strong(expected, nullptr);
}

TDataEngineBase& GetEngineBase() {
  TDataEngineBase* engine = g_engine.load(std::memory_order_acquire);
  if (engine == nullptr) {
    std::fputs("vedrix: no engine object exists\n", stderr);
    std::abort();
  }
  return *engine;
}

void TDataEngineBase::RaiseError(TEngineErrorCode code, const TErrorContext& context) {
  // The guard stays locked until the exception leaves this function, so the
  // exception copies exactly the context recorded here.
  std::lock_guard<std::recursive_mutex> guard(error_section_);
  ClearLastError();
  SetLastError(code, t_pending_os_error, t_pending_socket_error, context);
  t_pending_os_error = 0;
  t_pending_socket_error = 0;
  RaiseEngineError(code);
}

std::string TDataEngineBase::GetErrorString(TEngineErrorCode code) const {
  return FormatErrorMessage(code, last_error_, last_os_error_number_);
}

std::int32_t TDataEngineBase::OSError() {
  t_pending_os_error = GetLastOSError();
  return OSErrorToEngineCode(t_pending_os_error);
}

void TDataEngineBase::SetSocketErrorNumber(std::int32_t value) { t_pending_socket_error = value; }

std::int32_t TDataEngineBase::PendingOSErrorNumber() const { return t_pending_os_error; }

std::int32_t TDataEngineBase::PendingSocketErrorNumber() const { return t_pending_socket_error; }

TEngineErrorCode TDataEngineBase::ConvertExceptionToCode(const std::exception& e) {
  if (const auto* engine_error = dynamic_cast<const EVEDRIXEngineError*>(&e)) {
    return engine_error->ErrorCode();
  }
  return VEDRIX_OSUNKNOWN;
}

std::string TDataEngineBase::TranslateErrorConstant(std::uint16_t value) {
  const TErrorMessageEntry* entry = FindErrorMessageEntry(value);
  return (entry != nullptr && entry->Constant != nullptr) ? entry->Constant : std::string();
}

std::string TDataEngineBase::TranslateRequestConstant(std::uint16_t value) {
  return RequestCodeName(value);
}

void TDataEngineBase::LockLastError() { error_section_.lock(); }

void TDataEngineBase::UnlockLastError() { error_section_.unlock(); }

void TDataEngineBase::ClearLastError() {
  last_error_number_ = 0;
  last_os_error_number_ = 0;
  last_socket_error_number_ = 0;
  last_error_ = TErrorContext{};
}

void TDataEngineBase::SetLastError(TEngineErrorCode code, std::int32_t os_error,
                                   std::int32_t socket_error, const TErrorContext& context) {
  last_error_number_ = code;
  last_os_error_number_ = os_error;
  last_socket_error_number_ = socket_error;
  last_error_ = context;
}

TEngineErrorCode OSErrorToEngineError() {
  return static_cast<TEngineErrorCode>(OSErrorToEngineCode(GetLastOSError()));
}

}  // namespace vedrix
