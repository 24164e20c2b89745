// EVEDRIXEngineError and the raise routine. The exception copies the live
// engine's last-error record; RaiseError holds the record's lock while the
// copy is taken.
#include "engine/lib/engine_error.h"

#include <charconv>

#include "engine/lib/engine_base.h"

namespace vedrix {
namespace {

// "VEDRIX Engine Error # <code> <text>": the text the user sees.
std::string EngineErrorText(TEngineErrorCode code) {
  char digits[8];
  auto result = std::to_chars(digits, digits + sizeof(digits), static_cast<unsigned>(code));
  std::string text = "VEDRIX Engine Error # ";
  text.append(digits, result.ptr);
  text += ' ';
  text += GetEngineBase().GetErrorString(code);
  return text;
}

}  // namespace

EVEDRIXEngineError::EVEDRIXEngineError(TEngineErrorCode code)
    : EDatabaseError(EngineErrorText(code)), error_code_(code) {
  const TDataEngineBase& engine = GetEngineBase();
  context_ = engine.LastErrorContext();
  os_error_code_ = engine.LastOSErrorNumber();
  socket_error_code_ = engine.LastSocketErrorNumber();
}

void RaiseEngineError(TEngineErrorCode code) { throw EVEDRIXEngineError(code); }

}  // namespace vedrix
