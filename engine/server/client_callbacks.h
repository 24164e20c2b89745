// The calls a server makes to its client while a request runs (the
// callback types of the message format), and the engine hooks that send a
// long operation's reports to the client of the connection given as their
// client data.
#pragma once

#include <cstdint>
#include <string>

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

// Hooks for engine objects; `client_data` is the request's TConnection.
void ProgressToClient(void* client_data, std::uint16_t percent);
// Asks the client; without an answer the operation aborts.
void AbortProgressToClient(void* client_data, std::uint16_t percent, bool& abort);
void SteppedProgressToClient(void* client_data, const std::string& step, std::uint16_t percent);
void LogToClient(void* client_data, const std::string& text);
// Asks the client; without an answer the operation stops.
void DataLostToClient(void* client_data, std::uint8_t cause, const std::string& context, bool& continue_,
                      bool& stop_asking);

}  // namespace vedrix
