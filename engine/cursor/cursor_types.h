// Small types and constants of the cursor that callers name without the
// cursor classes: index positions, name limits and the hooks of long
// operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vedrix {

// Index positions: 0 primary, 1-30 secondary, 31 full text, 255 physical
// record order; 128 until an open has chosen one.
inline constexpr std::uint8_t kPhysicalOrder = 255;
inline constexpr std::uint8_t kNoIndexChosen = 128;
// The longest table name a cursor keeps.
inline constexpr std::size_t kMaxTableNameLength = 60;
// Longest origin texts of a field definition.
inline constexpr std::size_t kMaxOriginLength = 100;

// Hooks of long operations: progress in percent, a step text with its
// percentage and a log line (both in hook.h), and the data-lost question
// (Continue and StopAsking by reference; a missing hook counts as
// Continue).
using TProgressCallback = void (*)(void* ClientData, std::uint16_t PercentDone);
using TDataLostCallback = void (*)(void* ClientData, std::uint8_t Cause,
                                   const std::string& ContextInfo, bool& Continue,
                                   bool& StopAsking);

}  // namespace vedrix
