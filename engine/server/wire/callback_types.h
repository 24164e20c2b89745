// The calls a server makes to its client while a request runs: the
// callback types of the message format.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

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

// The items of a data-lost call: the cause, its context and the answers
// the server proposes (go on, stop asking); the client answers the two flags.
struct TDataLostCallbackItems {
  std::uint8_t Cause = 0;
  std::string Context;
  bool Continue = false;
  bool StopAsking = false;
  bool operator==(const TDataLostCallbackItems&) const = default;
  static constexpr auto kFields = std::tuple{&TDataLostCallbackItems::Cause, &TDataLostCallbackItems::Context,
                                             &TDataLostCallbackItems::Continue, &TDataLostCallbackItems::StopAsking};
};

}  // namespace vedrix
