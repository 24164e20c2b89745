// The engine's error table: for every engine error code its constant name and
// its English message template, and the context items that fill the
// template's placeholders in order. The table is the single source of the
// texts; GetErrorString fills it and TranslateErrorConstant reads the names.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "engine/lib/engine_error.h"
#include "engine/lib/error_codes.h"

namespace vedrix {

// One context item of the last-error record that a placeholder takes.
enum class TErrorItem : std::uint8_t {
  kNone = 0,
  kRemote,
  kUser,
  kDatabase,
  kTable,
  kField,
  kIndex,
  kMessage,
  kProcedure,
  kEvent,
  kLine,
  kColumn,
  kOSError,
};

struct TErrorMessageEntry {
  TEngineErrorCode Code;
  const char* Constant;   // constant name, nullptr when the code has none
  const char* Template;   // "%s" takes a text item, "%u" a number; nullptr: no message
  std::array<TErrorItem, 4> Items;  // the items filling the placeholders, in order
};

// Longest message a caller gets; longer filled messages are cut to it.
inline constexpr std::size_t kMaxErrorMessageLength = 254;

// Text of every code without a message of its own.
inline constexpr const char* kUnknownErrorMessage = "An unknown error occurred";

// The whole table in ascending code order.
std::span<const TErrorMessageEntry> ErrorMessageTable();

// The entry of `code`, nullptr when the table has none.
const TErrorMessageEntry* FindErrorMessageEntry(TEngineErrorCode code);

// Fills the template of `code` from `context` and `os_error` and cuts the
// result to kMaxErrorMessageLength characters. Never fails: a code outside the
// table, or one without a message, gives kUnknownErrorMessage.
std::string FormatErrorMessage(TEngineErrorCode code, const TErrorContext& context,
                               std::int32_t os_error);

}  // namespace vedrix
