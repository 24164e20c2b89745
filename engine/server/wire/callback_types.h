// The calls a server makes to its client while a request runs: the
// callback types of the message format.
#pragma once

#include <cstdint>

namespace vedrix {

inline constexpr std::uint16_t kPasswordCallback = 0;
inline constexpr std::uint16_t kRecordFilterCallback = 1;
inline constexpr std::uint16_t kProgressCallback = 2;
inline constexpr std::uint16_t kAbortProgressCallback = 3;
inline constexpr std::uint16_t kSteppedProgressCallback = 4;
inline constexpr std::uint16_t kLogCallback = 5;
inline constexpr std::uint16_t kDataLostCallback = 6;
inline constexpr std::uint16_t kProcedureProgressCallback = 7;
inline constexpr std::uint16_t kCachedUpdateErrorCallback = 8;

}  // namespace vedrix
