// The engine hooks that send a long operation's reports to the client of
// the connection given as their client data, as the server's calls to its
// client (callback_types.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "engine/server/server/connection_thread.h"
#include "engine/server/wire/callback_types.h"
#include "engine/server/wire/wire_fields.h"

namespace vedrix {

// Raises 11285 for an answer to the call of `type` that cannot be read.
[[noreturn]] void RaiseUnreadableAnswer(std::uint16_t type);

// Every call the server makes to its client while a request runs goes
// through these two. AskClient sends the call of `type` with the items
// `pack` adds, waits for the answer and reads it as a TAnswer; none when
// no answer came (TConnection::CallClient: the connection then ends, and
// the caller takes the answer that stands for none). An answer that
// cannot be read ends the request with 11285. TellClient sends a call that
// only reports.
template <typename TAnswer>
std::optional<TAnswer> AskClient(TConnection& connection, std::uint16_t type,
                                 const std::function<void(TMessageWriter&)>& pack) {
  const auto answer = connection.CallClient(type, pack, true);
  if (answer == nullptr) return std::nullopt;
  try {
    return UnpackMessage<TAnswer>(*answer, connection.ClientVersion);
  } catch (const std::exception&) {
    RaiseUnreadableAnswer(type);
  }
}
void TellClient(TConnection& connection, std::uint16_t type, const std::function<void(TMessageWriter&)>& pack);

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
